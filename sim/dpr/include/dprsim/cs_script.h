// The script and journal of the simulated CS firmware's runtime (dprfw --personality cs, or the
// CS code the boot starts): a file "dpr<N>.cs" beside the board file, mapped shared by dprfw and
// the test. The test says how the slave behind the slave dialog and the service byte acts and
// which faults it shows; the slave reports what it took. A new file is all zeros: the slave's
// ordinary behaviour (state 3, sub-state 0, cable type 0, every reply at once).
//
// Per channel the slave serves the four dialog rings of its layout (dpr/dpr_cs_area.h):
//   ring A  commands, taken in whole and answered into ring B: 0x09 slave state, 0x0E + 1 byte
//           cable type, 0x0A + 3 bytes multiplexer; any other byte is taken and not answered.
//           Every byte taken is kept in `commandIn`.
//   ring B  the slave's replies, then the bytes the test puts into `replyOut`.
//   ring C  message data, kept in `dataIn`.
//   ring D  the bytes the test puts into `dataOut`.
// The service byte: the request stays in channel 0's mailbox, the slave writes the service's
// scripted reply (or leaves the request as it is), its length word, and clears the byte.
//
// The status area: battery, pin and counter as the script has them, byte 3 beating on its period;
// the monitor slots, their command words (carried out and cleared, or left set), and the monitor
// rings fed with the records of each slot's type: CAN records of what the slave's controllers
// see on canbusd (dprfw --can1/--can2), UART and type-6 records the test queues.
//
// With the semaphore bit in the configuration the slave takes semaphore 2 + c around the indices
// of channel c's rings, semaphore 1 around the status area and semaphore 0 around the monitor
// rings' indices, as the host does.
#pragma once
#include "dprsim/tl_script.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dprsim {

constexpr uint32_t kCsScriptMagic = 0x31535343; // "CSS1"
constexpr uint32_t kCsChannels = 4;
constexpr uint32_t kCsStreamBytes = 16384;

// Bytes from one side to the other: the writer's count, the reader's count; byte i at
// bytes[i % kCsStreamBytes]. A journal (commandIn, dataIn) keeps its last kCsStreamBytes.
struct CsStream {
    uint32_t written;
    uint32_t taken;
    uint8_t bytes[kCsStreamBytes];
};

struct CsChannelScript {
    // ---- the rings, by dialog mode ----
    uint32_t ringSize[4]; // when not 0 at the configuration: the size in place of the layout's
    uint32_t hold[4];     // while 1 the slave leaves the ring alone
    uint32_t badIndex[4]; // while not 0: written (less 1) as the slave's index of the ring
    uint32_t keepFlag;    // while 1 the slave leaves its slave flag set
    // ---- the slave's answers ----
    uint32_t stateSet; // when 1, `state` and `subState`; else 3 and 0
    uint32_t state;
    uint32_t subState;
    uint32_t cableType;
    uint32_t muxStatus; // the second byte of the multiplexer's reply
    uint32_t muxResult; // its u16
    uint32_t silent;    // while 1 commands are taken and not answered
    // ---- what the slave took ----
    uint32_t commands; // commands answered
    uint8_t lastMux[4];
    CsStream commandIn;
    CsStream dataIn;
    // ---- what the test puts out ----
    CsStream replyOut;
    CsStream dataOut;
};

// Flags of a service's script.
constexpr uint32_t kCsReplyData = 0x01;  // `reply` goes into the mailbox's data
constexpr uint32_t kCsNeverClear = 0x02; // the service byte is never cleared

struct CsServiceScript {
    uint32_t flags;
    uint32_t length;  // the reply length word (any value, also beyond the 100 bytes)
    uint32_t delayUs; // before the reply
    uint8_t reply[100];
};

constexpr uint32_t kCsUartQueue = 1024;
constexpr uint32_t kCsType6Queue = 256;
constexpr uint32_t kCsMonitorRings = 5;

// The status area and the bus monitors.
struct CsMonitorScript {
    // ---- the status area, written at every turn ----
    uint32_t battery;     // the u16 at 10 as it stands (0xFFFF: not measured)
    uint32_t pin;         // the u16 at 16
    uint32_t counter;     // the byte at 15
    uint32_t heartbeatMs; // byte 3 counts up every this many ms (0: it stands still)
    // ---- the monitor slots ----
    uint32_t slotsSet;       // when 1 the bytes of `slot`, else CAN1 ring 0, CAN2 ring 1, UART1
    uint32_t slot[4];        // ring 2, UART2 ring 3 (rings that are not laid out stay empty)
    uint32_t keepCommand[4]; // while 1 the slot's command word is left set
    uint32_t commands[4];    // commands carried out, by slot
    uint32_t lastCommand[4];
    // ---- the monitor rings (ring r: ring E of channel r) ----
    uint32_t badIndex[kCsMonitorRings]; // while not 0 written (less 1) as the write index
    uint32_t hold[kCsMonitorRings];     // while 1 nothing goes in
    uint32_t recordsWritten[kCsMonitorRings];
    uint32_t canDropped[2]; // CAN records the slave's own queue lost
    // ---- records the test puts in ----
    uint32_t uartWrite[2];
    uint32_t uartRead[2];
    uint8_t uart[2][kCsUartQueue][8];
    uint32_t type6Write;
    uint32_t type6Read;
    uint8_t type6[kCsType6Queue][18];
};

struct CsScriptArea {
    uint32_t magic;
    // ---- faults of the whole slave ----
    uint32_t holdSemaphore; // while not 0: the slave takes semaphore value - 1 and keeps it
    uint32_t semaphoreHeld; // the slave holds it (1) or has given it back (0)
    // ---- the channels ----
    CsChannelScript channel[kCsChannels];
    // ---- the services ----
    CsServiceScript service[256];
    uint32_t services; // requests answered (or, never cleared, taken)
    uint32_t lastService;
    uint8_t lastRequest[100]; // the mailbox's data when the last request was taken
    // ---- the status area and the monitors ----
    CsMonitorScript monitors;
};

// The script file of a board file ("x/dpr1.mem" -> "x/dpr1.cs").
std::string csScriptPath(const std::string& boardPath);

class CsScript {
  public:
    // The file, made when missing; null when it cannot be had.
    static std::unique_ptr<CsScript> open(const std::string& path);
    ~CsScript();
    CsScript(const CsScript&) = delete;
    CsScript& operator=(const CsScript&) = delete;

    CsScriptArea& area() { return *area_; }
    CsChannelScript& channel(unsigned c) { return area_->channel[c % kCsChannels]; }

    // ---- the test's side ----
    // Bytes for ring B or D; false when the stream has no room for all of them.
    static bool put(CsStream& stream, const std::vector<uint8_t>& bytes);
    // Everything a journal stream holds (its last kCsStreamBytes bytes).
    static std::vector<uint8_t> journal(const CsStream& stream);
    // The script of one service (flags last, so the slave sees it whole).
    void setService(uint8_t service, const CsServiceScript& script);
    // A UART record for UART 1 or 2, a record for the sixth monitor type; false when full.
    bool pushUart(unsigned uart, const uint8_t record[8]);
    bool pushType6(const uint8_t record[18]);

    // ---- the slave's side ----
    // Bytes the test put that are not taken yet, at most `max`; taken when `take`.
    static std::vector<uint8_t> pending(CsStream& stream, size_t max);
    static void take(CsStream& stream, size_t n);
    static void record(CsStream& stream, const uint8_t* bytes, size_t n);

  private:
    CsScript() = default;
    CsScriptArea* area_ = nullptr;
    int fd_ = -1;
};

} // namespace dprsim
