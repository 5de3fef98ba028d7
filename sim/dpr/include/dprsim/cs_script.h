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
// With the semaphore bit in the configuration the slave takes semaphore 2 + c around the indices
// of channel c's rings and semaphore 1 around the status area, as the host does.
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
