// The slave-link firmware of a simulated slave (Plover, Petrel, Condor, Harrier): it reads the
// PC's command stream as a transport hands it over and answers into its output stream, which
// the transport takes from. Commands are split by their lengths (slwire/sl_commands.h); a byte
// that starts no known command is counted and skipped.
//
// Answered here (records of slwire/sl_records.h):
//   0x01  interrogate      [1, u32 kind word]
//   0x02  echo             [2, u16 n, the n bytes]
//   0x03  versions         [3, four u32 versions, 3]
//   0x04  reboot           no answer; the interrogation answers the RAM monitor's kind word
//   0x05  boot guard       [5, 0] for the guard word, [5, 1] for any other
//   0x06  server load      [6, 0]; the operating kind word again (its server code runs)
//   0x10 0x11 image loads  [16, 0], [17, 0]
//   0x07  debug block      [7, the 160 bytes]
//   0x14  boot             [20, 0];  0x15 erase: [21, 0]
//   0x30  protocol load    [48, s] (s scripted as a flash status of command 0x30)
//   0x33  analog values    [51, the 12 bytes]
//   0x34  slave service    [52, n, the service's reply] (none set: n = 0)
//   0x3A  slave value      [58, channel, u16 value]  (0x39 sets it)
//   0x3B  monitor reset    [59, 0] (ring above 5: [59, 1]); the ring's data go, it holds
//   0x3C  monitor switch   no answer; 1 delivers the ring's data as records 146, 0 holds them
//   0x2C  TL monitor reset [44, 0];  0x2D switch: as 0x3C with records 131
//   0x50-0x60 the flash disk: erase 80, delete 81 (2: no such entry), directory [82, 0, u16 n,
//         the 34-byte entries: name, attribute at 21, version at 26 and CRC at 30 or the key text
//         (8 bytes)],
//         upload 83 (the header, then the file's bytes; 3 when they do not fit), download [84, s,
//         u32 n, data], 85, check 86, dump [87, 0, u32 n, bytes], query [88, 0, u32 free], 89,
//         space [90, 0, u32 free before, u32 free after] (deletes the first unused entry), 91,
//         92, key attributes 93 (the entry's attribute byte and key; 2: no such entry), 94,
//         write 95, start 96 (2: no such entry); each status scripted per command
//         (setFlashStatus), the directory's announced length too (setFlashDirectoryLength)
// After a boot with the TL flag (0x14, 1, ...) the TL personality (tl_personality.h) answers the
// TL commands. Every other command of the set is taken and logged without an answer (the
// flash-disk model comes with its back-end).
//
// Monitor data the test feeds go out in records of at most 255 bytes while the ring delivers.
// Faults: silence (nothing more goes out), and per answer: late (held until the platform clock
// has passed a moment), torn (cut after some bytes, the rest never sent), a flipped byte (the
// echo's data), oversized (the echo answers more bytes than it got), dropped. Any bytes at all can
// be put into the output (records out of range, invalid types, lying lengths).
//
// Every member may be called from any thread.
#pragma once
#include "slavelinksim/records.h"
#include "slavelinksim/tl_personality.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace slsim {

constexpr size_t kMonitorRings = 6;
constexpr size_t kDebugBlockBytes = 160;
constexpr size_t kDirectoryEntryBytes = 34;
constexpr size_t kMonitorPiece = 255;
constexpr size_t kMonitorHeldMax = 1u << 20;

struct FlashEntry {
    std::string name;      // at most 20 characters
    uint8_t attribute = 0; // bit 7: unused (the space command may delete it)
    uint32_t version = 0;
    std::string key;  // set by 0x5D: the directory carries it at 26 in place of the version
    uint32_t crc = 0; // at 30: the CRC-32 in the last 4 bytes of the entry's data
};
constexpr uint8_t kFlashEntryUnused = 0x80;

struct SlaveConfig {
    uint32_t kindWord;    // the interrogate answer (slwire::kKindOperating)
    uint32_t versions[4]; // server, monitor, CS and TL operating code
    uint8_t analog[12];   // the analog values' bytes
    uint8_t debugBlock[kDebugBlockBytes];
    std::vector<FlashEntry> flashDisk;
    TlBusConfig tl; // the CAN buses of the TL personality
    SlaveConfig();
};

// What happens to one answer.
struct ReplyFault {
    enum Kind { Late, Torn, Flip, Oversize, Drop };
    Kind kind;
    uint32_t value; // Late: milliseconds; Torn: bytes kept; Flip: data index; Oversize: bytes
};

class SlaveLink {
  public:
    explicit SlaveLink(SlaveConfig config = SlaveConfig());

    // ---- the transport's side ----
    // Takes all the PC's bytes.
    void fromHost(const uint8_t* bytes, size_t length);
    // Copies up to `max` bytes of the output that is due into `to`; the count.
    size_t toHost(uint8_t* to, size_t max);
    // Output bytes due now.
    size_t pending();
    // Called (on the scripting thread, no lock held) when scripting puts output behind the
    // transport's back (send, setSilent), so a transport that sleeps can look again; empty: none.
    void setOutputWaker(std::function<void()> waker);

    // ---- scripting ----
    // Bytes for the output stream behind what is queued.
    void send(const Bytes& bytes);
    // The next answers, one fault each, in order.
    void faultNextReply(ReplyFault fault);
    // A silent slave takes its commands and sends nothing more (queued output included).
    void setSilent(bool silent);
    // Monitor records (any bytes) that the slave holds for ring `ring` until it may deliver.
    void feedMonitor(uint8_t ring, const Bytes& data);
    void setServiceReply(uint8_t service, const Bytes& reply);
    void setFlashDisk(std::vector<FlashEntry> entries);
    // ---- the flash disk (0x50 to 0x60): entries with their data, free space, statuses ----
    void putFlashEntry(const std::string& name, const Bytes& data, uint32_t version,
                       uint8_t attribute = 0);
    Bytes flashData(const std::string& name);
    std::vector<FlashEntry> flashDisk();
    // The next reply to the command carries flash status s (then 0 again).
    void setFlashStatus(uint8_t command, uint8_t status);
    void setFlashSize(uint32_t bytes);
    // The key text of an entry (as 0x5D sets it); false when there is no such entry.
    bool setFlashKey(const std::string& name, const std::string& key);
    // The next directory reply announces this length (whatever entries follow).
    void setFlashDirectoryLength(uint16_t bytes);
    // The TL personality's next n channel frames are answered busy.
    void setTlBusyAcks(uint32_t n);
    // Whether a boot with the TL flag has started the TL personality.
    bool tlRunning();

    // ---- what the slave saw ----
    std::vector<Bytes> commands();        // each command (its first 512 bytes), in order
    size_t commandCount(uint8_t command); // commands of this byte so far
    size_t unknownBytes();                // bytes that started no command of the set
    size_t monitorHolds(uint8_t ring);    // switch commands with value 0 for the ring
    bool monitorDelivering(uint8_t ring);
    size_t monitorHeld(uint8_t ring); // monitor bytes still held
    uint64_t bytesFromHost();

  private:
    struct Chunk {
        uint64_t dueMs;
        Bytes bytes;
        size_t taken;
    };
    struct Monitor {
        bool delivering = false;
        uint8_t recordType = 146;
        std::deque<uint8_t> held;
        size_t holds = 0;
    };

    void handle(const Bytes& command);
    void answer(Bytes reply, bool isEcho);
    void queue(Bytes bytes, uint64_t dueMs);
    void releaseMonitors();

    std::mutex mutex_;
    SlaveConfig config_;
    Bytes input_;
    uint64_t discard_ = 0; // bulk bytes of a command still to come (uploads, writes)
    std::deque<Chunk> output_;
    std::deque<ReplyFault> faults_;
    bool silent_ = false;
    std::array<Monitor, kMonitorRings> monitors_;
    std::function<void()> waker_;
    std::map<uint8_t, Bytes> services_;
    std::map<uint8_t, uint16_t> slaveValues_;
    std::vector<Bytes> commands_;
    std::map<uint8_t, size_t> counts_;
    size_t unknown_ = 0;
    uint64_t fromHost_ = 0;
    uint32_t tlBusy_ = 0;
    // The flash disk's data by entry name, its size, scripted statuses, and the bulk data of an
    // upload or write that is still arriving.
    std::map<std::string, Bytes> flashData_;
    uint32_t flashSize_ = 1u << 20;
    std::map<uint8_t, std::deque<uint8_t>> flashStatus_;
    Bytes bulkCommand_, bulkData_;
    int32_t directoryLength_ = -1; // -1: the entries' own length
    uint8_t flashStatus(uint8_t command);
    uint32_t flashFree() const;
    void bulkDone();
    void handleFlash(const Bytes& c);
    // Last, so that it goes first: its threads may still hand records over.
    std::unique_ptr<CTlPersonality> tl_;
};

} // namespace slsim
