// Faults the simulated ECU injects into its own ISO 15765-2 frames, so that a tester's error
// paths can be exercised.
//
// Faults on a response transfer name a frame by its index in the transfer: 0 is the SF or the
// FF, n the n-th CF. They act on the next transfer that has a frame with that index; several
// may act on one transfer. Faults on the ECU's flow control act on the next FF received, one
// per FF, in the order queued. Each fault acts on `transfers` transfers (0: on every one).
//
// Text form (command line): KIND[:ARG[:ARG]][@TRANSFERS]
//   drop:INDEX           the frame is not sent (the transfer goes on as if it had been)
//   corrupt:INDEX        the data bytes after the PCI are inverted
//   wrongsn:INDEX[:SN]   the CF carries SN (default: the right one + 1)
//   wait:COUNT[:MS]      COUNT FC WAIT before the FC CTS, MS apart (default 10)
//   overflow             FC overflow; the request is dropped
//   nofc                 no FC at all; the request is dropped
//   badfs[:FS]           FC with a reserved flow status (default 7); the request is dropped
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace simecu {

enum class TpFaultKind : uint8_t {
    DropFrame,
    CorruptFrame,
    WrongSn,
    SendWait,
    OverflowFc,
    NoFc,
    BadFlowStatus,
};

struct TpFault {
    TpFaultKind kind = TpFaultKind::DropFrame;
    uint16_t frameIndex = 0;     // DropFrame, CorruptFrame, WrongSn
    int16_t sn = -1;             // WrongSn: the SN sent, -1 for the right one + 1
    uint16_t waitCount = 1;      // SendWait
    uint32_t waitSpacingMs = 10; // SendWait
    uint8_t flowStatus = 7;      // BadFlowStatus
    uint16_t transfers = 1;      // transfers it acts on, 0 every one

    // Faults on the response transfer (the others act on our FC).
    bool onResponse() const {
        return kind == TpFaultKind::DropFrame || kind == TpFaultKind::CorruptFrame ||
               kind == TpFaultKind::WrongSn;
    }
};

// Reads the text form; false with a reason when it is not one.
bool parseTpFault(std::string_view text, TpFault& out, std::string& why);
std::string formatTpFault(const TpFault& f);

} // namespace simecu
