// The operating codes of the simulated Osprey behind the frame dialog, and the script of the
// whole slave (osprey_peer.h).
//
// The transport-layer code (request types 2 channels, 1 and 4 transmits, 6 system commands, 7
// receive, 8 monitors, 9 flash-channel poll, 13 the CAN objects of siscansim) runs a loop-back bus:
// every message a channel transmits comes back as the channel's next received message (a flag-0
// event for the poll), and a CAN channel's frame also goes into its controller's monitor as an own
// transmitted frame. The communication-server code (request type 6 with its command table, 14
// monitors, 3 response ring and status block, 7 version word, 1 and 8 writes, 2 and 9 reads)
// answers its slave dialogs: a command written (record 0) is answered in the reply read (record 1),
// host data (record 2) come back as response data (record 3). The slave-link code (started from
// RAM by the slave-link back-end) carries the slave-link stream in request type 1
// (sl_frame_code.h).
//
// Every event is a line: "tl open <option>", "tl channel <number> <kind> <controller> <code>",
// "tl frame <type> <bytes>", "tl message <channel> <length>", "tl uart <controller> <baud>
// only=<flag>", "cs service <code> <length>", ...
#pragma once
#include "sio_frame_peer.h"
#include "sl_frame_code.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simserial {

struct OspreyScript {
    // ---- the slave ----
    bool emptyFlash = false;       // no flash monitor in the flash
    uint16_t monitorVersion = 205; // of the monitor in the flash (high byte 2, low byte 5)
    uint32_t flashBytes = 256 * 1024;
    std::vector<std::string> codes;   // "NAME=PERSONALITY": flash codes there at the start
    std::vector<std::string> entries; // "G:NAME:BYTES" or "B:...": other flash entries
    std::string run;                  // the code running when the line connects: tl, cs, monitor
    bool startAnswer = true;          // a started code answers
    int muteAfter = -1;               // after this many requests nothing answers (-1: never)
    // ---- the transport-layer code ----
    uint16_t cableType = 3;
    uint32_t firmwareVersion = 30012; // major x 10000 + minor
    int channelNumber = -1;           // every channel open answers this (-1: the lowest free)
    int announce = -1;                // monitor and record-list replies announce this count
    uint16_t monitorRecords = 0;      // CAN 1 monitor records waiting at the start
    uint16_t records = 3;             // of the record list
    bool badEcho = false;             // the echo test's bytes come back changed
    int scanAckOpens = 0;             // CAN-object opens (request type 13) only acknowledged
    int scanRxLength = -1;            // every receive message read states this length (-1: its own)
    // ---- the communication-server code ----
    uint16_t battery = 12400;
    uint16_t pin = 3300;
    int notReady = 0; // battery and pin readings answered 0xFFFF first (-1: always)
    uint16_t versionWord = 0x030C;
    int serviceLength = -1;   // the length a service answer states (-1: its data's)
    int servicePolls = 0;     // service answers "not ready" this often first
    int stateChangeAfter = 2; // the state byte changes after this many reads (-1: never)
    // ---- the slave-link code ----
    SlStreamScript stream;
};

class OspreyCode {
  public:
    virtual ~OspreyCode() = default;
    virtual FrameAnswer frame(uint8_t type, bool fresh, const std::vector<uint8_t>& payload) = 0;
    std::vector<std::string> takeEvents();

  protected:
    void say(const std::string& event) { events_.push_back(event); }

  private:
    std::vector<std::string> events_;
};

std::unique_ptr<OspreyCode> makeTlCode(const OspreyScript& script);
std::unique_ptr<OspreyCode> makeCsCode(const OspreyScript& script);
std::unique_ptr<OspreyCode> makeSlCode(const OspreyScript& script);

// Helpers of the codes.
inline void putLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}
inline uint32_t getLE(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | (at + size_t(i) < in.size() ? in[at + size_t(i)] : 0);
    return v;
}
std::string hexOf(const uint8_t* bytes, size_t length);
// The bytes from `at` on ("" when there are none).
inline std::string hexFrom(const std::vector<uint8_t>& bytes, size_t at) {
    return at < bytes.size() ? hexOf(bytes.data() + at, bytes.size() - at) : std::string();
}

} // namespace simserial
