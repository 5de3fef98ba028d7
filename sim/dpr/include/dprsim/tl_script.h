// The script and journal of the simulated TL slave (dprfw --personality tl): a small file
// "dpr<N>.tl" beside the board file, mapped shared by dprfw and the test that drives it. The test
// writes what the slave is to do (its start-up, its answer to each mailbox command, the words it
// keeps, records for its monitors) and reads what the slave saw (the start-up, every command
// with its parameters). Either side may create the file; a new file is all zeros, which is the
// slave's ordinary behaviour.
//
// Every field is a plain 32-bit word or byte, reached through atomic_ref (both ends run on this
// machine, in other processes): the slave writes a journal entry before it completes the
// command, so a test that saw the completion sees the entry.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dprsim {

constexpr uint32_t kTlScriptMagic = 0x31534C54; // "TLS1"

// How the slave starts when its reset line is released.
enum class TlStart : uint32_t {
    Normal = 0,         // ready word, channel count, start word, command 5, identity
    Silent = 1,         // writes nothing
    StartWordFirst = 2, // the start word, then the ready word; takes the count, nothing more
    NoStartWord = 3,    // the ready word, takes the count, never the start word
};

// Flags of a command's script.
constexpr uint32_t kTlSilent = 0x01;      // the command is never completed (while the flag stays)
constexpr uint32_t kTlReplyData = 0x02;   // `reply` goes into the data field
constexpr uint32_t kTlReplyLength = 0x04; // `replyLength` goes to the reply-length byte
constexpr uint32_t kTlParameter = 0x08;   // `parameter` goes to the u32 at 94

// What the slave does with one mailbox command; all zeros: complete it at once with status 0,
// the data field as the command's own reply leaves it.
struct TlCommandScript {
    uint32_t flags;
    uint32_t status;      // the status byte
    uint32_t replyLength; // with kTlReplyLength (any byte value, also beyond the data field)
    uint32_t delayUs;     // before the completion
    uint32_t parameter;   // with kTlParameter
    uint8_t reply[80];    // with kTlReplyData
};

// One command as the slave took it, before it answered.
struct TlLogEntry {
    uint32_t seq; // 1, 2, ...; 0 for an empty entry
    uint8_t command;
    uint8_t areasInUse; // system-area byte 98
    uint8_t reserved[2];
    uint32_t parameter; // the u32 at 94
    uint8_t data[80];   // the data field
};

constexpr uint32_t kTlLogEntries = 512;
constexpr uint32_t kTlUartQueue = 1024;
constexpr uint32_t kTlTxQueue = 64;
constexpr uint32_t kTlMonitors = 4; // CAN1, CAN2, UART1, UART2

// A frame the slave is to send on its CAN controller; it comes back as a record of kind 1 (or
// kind 2 when the bus refuses it).
struct TlTxRequest {
    uint32_t controller; // 1 or 2
    uint32_t id;
    uint32_t flags; // canbus::kCanFlag*
    uint32_t length;
    uint8_t data[8];
};

// One command record as the Quasar slave took it from its command ring.
struct TlQuasarRecord {
    uint32_t seq; // 1, 2, ...
    uint8_t command;
    uint8_t byte1; // the code length, or a piece's offset / 256
    uint16_t length;
    uint16_t channel;
    uint16_t codeLength;
    uint8_t code[100];
    uint8_t data[256]; // the record's data (at most 256 bytes)
};

constexpr uint32_t kTlQuasarRecords = 64;
constexpr uint32_t kTlQuasarInjectBytes = 16384;

// The Quasar's transport layer (dprfw --personality quasar-tl): the faults a test asks for and
// what the slave reports of its rings.
struct TlQuasarScript {
    // ---- faults ----
    uint32_t stallCommands;    // while 1 the command ring is not read
    uint32_t badCommandRead;   // while not 0 written as the command ring's read index
    uint32_t badResponseWrite; // while not 0 written as the response ring's write index
    // Bytes the test puts into the response stream between the slave's own records (whole
    // records: the slave takes what is there when it is between records).
    uint32_t injectWrite; // the test's count of bytes put in
    uint32_t injectRead;  // the slave's count of bytes taken
    uint8_t inject[kTlQuasarInjectBytes];
    // ---- what the slave saw and did ----
    uint32_t recordNext; // the seq of the last record taken
    TlQuasarRecord records[kTlQuasarRecords];
    uint32_t responseBytes; // written into the response ring so far
    // These three count once the records that report them are all in the response ring.
    uint32_t functionalComplete; // functional entries reported complete
    uint32_t functionalEnded;    // functional requests ended
    uint32_t messagesSent;       // requests wholly on the bus
    uint32_t testerPresentSent;  // tester-present messages sent
    uint32_t testerPresentEvents;
};

// One segment as the RAM loader took it.
struct TlBootSegment {
    uint32_t address;
    uint32_t words;
    uint32_t sum;
};
constexpr uint32_t kTlBootSegments = 64;
constexpr uint32_t kTlTraceQueue = 256;

// The boot of a slave (dprfw --personality boot: the preload names what runs): the RAM loader's
// faults and what it took, the CS firmware's configuration and trace ring.
struct TlBootScript {
    // ---- the RAM loader's faults ----
    uint32_t wrongSum;       // it answers its sum + 1
    uint32_t silentChecksum; // it never touches the checksum cell
    uint32_t failFirst;      // its first N runs answer a wrong sum
    uint32_t mailbox;        // the offset W it writes (0: 0x0100)
    uint32_t badRead;        // when not 0: written as its read index
    uint32_t info;           // its information word
    // ---- what the loader saw ----
    uint32_t loaderRuns;
    uint32_t closings;     // closing exchanges answered
    uint32_t endSignals;   // end signals seen (after the answer, or none, is in the cell)
    uint32_t segmentCount; // segments of the last load
    TlBootSegment segments[kTlBootSegments];
    uint32_t hostSum;    // the host's sum of the last load (from the checksum cell)
    uint32_t codeStarts; // codes started after a load
    char started[32];    // the personality of the last one started
    // ---- the CS firmware ----
    uint32_t csRuns;
    uint32_t refuseConfig; // it never accepts the configuration
    uint32_t accepted;     // configurations accepted
    uint32_t config;       // the configuration byte of the last one
    uint32_t channels;     // and its channel count
    uint32_t laidOut;      // the channels it laid out
    uint32_t traceRing;    // 1 when the layout has the trace ring
    uint32_t traceQueued;  // the test's count of records in `trace`
    uint32_t traceTaken;   // the firmware's count of records written into the ring
    uint8_t trace[kTlTraceQueue][8];
    uint32_t badTraceWrite; // when not 0: written as the trace ring's write index
    uint32_t debugSet;      // the debug area holds `debug` while set
    uint8_t debug[80];
};

constexpr uint32_t kTlAreaScripts = 8; // the channel areas a test scripts (the first ones)
constexpr uint32_t kTlAreaJournal = 1024;
constexpr uint32_t kTlAreaMessageBytes = 4096;
constexpr uint32_t kTlAreaMessages = 16;

// What one channel area of the TL slave does (dprfw --personality tl --areas N).
struct TlAreaScript {
    uint32_t stall;        // while 1 the area is not served at all
    uint32_t holdCommands; // while 1 its commands are not taken (the window and modes are)
    uint32_t delayUs;      // before each hand-over the slave answers on the area
    uint32_t windowCount;  // when not 0: the count it writes for every chunk it gives the PC
    uint32_t blockResult;  // the result of a block transfer (u16)
    // A message for the PC, as if received: the test fills it and counts injectWrite up once
    // the slave has counted injectRead up to the last one.
    uint32_t injectLength;
    uint8_t inject[kTlAreaMessageBytes];
    uint32_t injectWrite;
    uint32_t injectRead;
    // Flags the test posts the same way: bit 0..3 flag byte 118..121, the code at 122 first.
    uint32_t postFlags;
    uint32_t postCode;
    uint32_t postWrite;
    uint32_t postRead;
    // ---- what the slave saw ----
    uint32_t deliveredBytes;    // bytes of received messages the PC took from the window
    uint32_t deliveredMessages; // received messages the PC read to their end
};

// One step of a channel area as the slave took it.
enum TlAreaStep : uint8_t {
    kTlAreaCommand = 1, // value: the command (3, 4, 5, 7, 9, 10); code and message with it
    kTlAreaMode = 2,    // value: the window mode taken
    kTlAreaHalf = 3,    // value: the length in 65 of a split code's second half
    kTlAreaChunk = 4,   // value: the count of a chunk the PC wrote (length: the bytes taken)
};

struct TlAreaEntry {
    uint32_t seq; // 1, 2, ...; 0 for an empty entry
    uint8_t area;
    uint8_t step;
    uint8_t value;
    uint8_t areasInUse; // system-area byte 98 when the step was taken
    uint16_t length;    // commands 4, 5, 10: the message's bytes; 7: the length at 66
    uint16_t codeLength;
    uint8_t code[100]; // commands 3, 4, 5: the control code as the slave put it together
    uint32_t message;  // commands 4, 5, 10: the seq of its entry in the message journal
};

// The bytes of a message the PC sent (commands 4, 5) or of a block (10).
struct TlAreaMessage {
    uint32_t seq;
    uint32_t length;
    uint8_t data[kTlAreaMessageBytes]; // the first kTlAreaMessageBytes
};

struct TlAreaScripts {
    TlAreaScript area[kTlAreaScripts];
    uint32_t journalNext;
    TlAreaEntry journal[kTlAreaJournal];
    uint32_t messageNext;
    TlAreaMessage messages[kTlAreaMessages];
    uint32_t served; // the channel areas the slave serves since its start
};

struct TlScriptArea {
    uint32_t magic;
    uint32_t startMode; // TlStart
    // ---- what the slave saw at its start (set by the slave) ----
    uint32_t starts;     // how often it began a start-up
    uint32_t readyShown; // it wrote the ready word
    uint32_t countSeen;  // the PC wrote the channel count
    uint32_t countValue;
    uint32_t countBytes; // 2 when written as u16 (the Quasar's layout), 1 as a byte (a card's)
    uint32_t started;    // command 5 done
    uint32_t startFlags;
    // ---- the identity the slave reports (Quasar layout); used when identitySet ----
    uint32_t identitySet;
    uint8_t identity[40];
    // ---- the words of the system area, written there at every turn ----
    uint32_t battery; // each: DPR_TL_NOT_MEASURED until "measured"
    uint32_t pin;
    uint32_t counter;
    uint32_t generation; // the test counts its changes up ...
    uint32_t applied;    // ... and the slave says which it has applied
    // ---- monitors ----
    uint32_t monitorsStopped;             // set by commands 49/48
    uint32_t countOverride[kTlMonitors];  // one shot: the next fill writes this count word
    uint32_t recordsWritten[kTlMonitors]; // into the DPR buffers so far
    uint32_t recordsDropped[2];           // CAN records the slave's own queue lost
    uint32_t errorRecords[2];             // the test counts up: error-frame records to add
    uint32_t uartWrite[2];                // the test's position in uart[]
    uint32_t uartRead[2];                 // the slave's
    uint8_t uart[2][kTlUartQueue][8];
    uint32_t txWrite;
    uint32_t txRead;
    TlTxRequest tx[kTlTxQueue];
    // ---- the mailbox ----
    uint32_t logNext; // the seq of the last entry (0: none yet)
    TlLogEntry log[kTlLogEntries];
    TlCommandScript command[256];
    // ---- a bare one-word exchange: the slave copies ping to pong ----
    uint32_t ping;
    uint32_t pong;
    // ---- the Quasar's transport layer ----
    TlQuasarScript quasar;
    // ---- the boot ----
    TlBootScript boot;
    // ---- the channel areas of a card's layout ----
    TlAreaScripts areas;
    // ---- the slave-handled CAN objects in the card's blocks ----
    uint32_t scanHoldLocks; // set: the slave takes every lock of its blocks and keeps it
};

// The script file of a board file ("x/dpr1.mem" -> "x/dpr1.tl").
std::string tlScriptPath(const std::string& boardPath);

class TlScript {
  public:
    // The file, made when missing; null when it cannot be had.
    static std::unique_ptr<TlScript> open(const std::string& path);
    ~TlScript();
    TlScript(const TlScript&) = delete;
    TlScript& operator=(const TlScript&) = delete;

    TlScriptArea& area() { return *area_; }

    static uint32_t get(const uint32_t& field) {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field))
            .load(std::memory_order_acquire);
    }
    static void set(uint32_t& field, uint32_t value) {
        std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
    }
    static uint32_t add(uint32_t& field, uint32_t n) {
        return std::atomic_ref<uint32_t>(field).fetch_add(n, std::memory_order_acq_rel) + n;
    }
    static void copyIn(uint8_t* to, const uint8_t* from, size_t n);
    static void copyOut(uint8_t* to, const uint8_t* from, size_t n);

    // ---- the test's side ----
    // The script of one command (flags last, so the slave sees it whole).
    void setCommand(uint8_t command, const TlCommandScript& script);
    void clearCommands();
    // The words the slave keeps; returns once the slave has written them (false after 5 s).
    bool setWords(uint32_t battery, uint32_t pin, uint32_t counter);
    // Queues a UART record for the slave's UART 1 or 2; false when the queue is full.
    bool pushUart(unsigned uart, const uint8_t record[8]);
    bool pushTx(const TlTxRequest& request);
    // A trace record for the CS firmware's trace ring; false when the queue is full.
    bool pushTrace(const uint8_t record[8]);
    // Whole response records for the Quasar slave's response stream; false when they do not fit.
    bool injectResponse(const std::vector<uint8_t>& bytes);
    // The Quasar slave's command records after `seq`, oldest first (the last 64 at most).
    std::vector<TlQuasarRecord> quasarRecordsAfter(uint32_t seq) const;
    // The journal entries after `seq`, oldest first.
    std::vector<TlLogEntry> logAfter(uint32_t seq) const;
    // ---- the channel areas ----
    // A message for area `area`'s PC; returns once the slave has taken it (false when the area
    // has no script, the message does not fit or the slave did not take it within 5 s).
    bool injectMessage(unsigned area, const std::vector<uint8_t>& bytes);
    // Flag bytes (bit 0 = 118 ... bit 3 = 121) and the code at 122 for area `area`, all in
    // place when it returns; false as above.
    bool postFlags(unsigned area, uint32_t flags, uint16_t code);
    // The area steps after `seq`, oldest first (the last kTlAreaJournal at most).
    std::vector<TlAreaEntry> areaStepsAfter(uint32_t seq) const;
    uint32_t lastAreaStep() const { return get(area_->areas.journalNext); }
    // The message of seq `seq`; its bytes (at most kTlAreaMessageBytes) and its length.
    bool areaMessage(uint32_t seq, std::vector<uint8_t>* bytes, uint32_t* length) const;
    // ---- the slave's side of the channel areas ----
    void logAreaStep(const TlAreaEntry& entry);
    uint32_t logAreaMessage(const uint8_t* data, uint32_t length);
    uint32_t lastSeq() const { return get(area_->logNext); }

    // ---- the slave's side ----
    void logCommand(uint8_t command, uint8_t areasInUse, uint32_t parameter,
                    const uint8_t data[80]);

  private:
    TlScript() = default;
    TlScriptArea* area_ = nullptr;
    int fd_ = -1;
};

} // namespace dprsim
