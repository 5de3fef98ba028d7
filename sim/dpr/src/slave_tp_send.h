// The sending side of an ISO 15765 message on a simulated slave's CAN controller, which the
// Quasar's transport layer and the channel areas of a card share: the state behind the first
// frame, the peer's flow control, the consecutive frames as they fall due (wire/isotp's codec).
#pragma once
#include "quasar_code.h"

#include "canbus/CanBusClient.h"
#include "dpr/quasar_tl.h"
#include "isotp/tp_codec.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace dprsim {

using SlaveClock = std::chrono::steady_clock;

// A time of a control code (10 ms units; 0: 1,000 ms).
std::chrono::milliseconds slaveCodeMs(uint16_t tenths);
// Whether the frame carries the address (identifier, its form, the extended address byte).
bool slaveAddressed(const QtlAddress& a, const canbus::CanFrame& f);

struct SlaveTpSend {
    enum class Phase { Idle, WaitFc, SendCf, WaitDone };
    Phase phase = Phase::Idle;
    std::vector<uint8_t> data;
    size_t offset = 0;
    uint8_t sn = 1;
    unsigned blockSize = 0;
    unsigned blockLeft = 0;
    uint64_t stminUs = 0;
    unsigned waits = 0;
    SlaveClock::time_point nextAt{};
    SlaveClock::time_point deadline{};
    uint32_t lastTag = 0;
    QtlAddress to;
};

// Starts the message in tx.data to tx.to: a single frame (then its confirmation is awaited) or
// the first frame (then the peer's flow control, within Bs). `send(frame, length, first)` puts a
// frame on the bus and gives its tag, 0 when the bus refused it. 0, QTL_ERR_NOT_SENT, or
// QTL_ERR_BAD_REQUEST for a message beyond one frame when `singleOnly`.
template <class Send>
uint16_t slaveStartSend(SlaveTpSend& tx, const QtlCode& code, bool singleOnly, Send send) {
    const TpAddr to{tx.to.ext, tx.to.extAddr};
    uint8_t frame[8];
    if (tx.data.size() <= TPC_uiSfCapacity(tx.to.ext)) {
        const uint8_t n = TPC_uiBuildSf(frame, to, tx.data.data(), uint16_t(tx.data.size()));
        tx.lastTag = send(frame, n, false);
        if (!tx.lastTag) return QTL_ERR_NOT_SENT;
        tx.phase = SlaveTpSend::Phase::WaitDone;
        return 0;
    }
    if (singleOnly) return QTL_ERR_BAD_REQUEST;
    const uint8_t n = TPC_uiBuildFf(frame, to, uint16_t(tx.data.size()), tx.data.data());
    if (!send(frame, n, true)) return QTL_ERR_NOT_SENT;
    tx.offset = TPC_uiFfPayload(tx.to.ext);
    tx.sn = 1;
    tx.phase = SlaveTpSend::Phase::WaitFc;
    tx.deadline = SlaveClock::now() + slaveCodeMs(code.bsTimeout);
    return 0;
}

// The peer's flow control, its PCI byte at pci[0] with BS and STmin behind: 0 (sending goes on,
// or waits longer), or the channel error (QTL_ERR_*) that ends the message.
uint16_t slaveFlowControl(SlaveTpSend& tx, const uint8_t* pci, const QtlCode& code);

// The consecutive frames that are due, while the controller has fewer than `window` frames
// unconfirmed: `send(frame, length, last)` puts one on the bus and gives its tag, 0 when the bus
// refused it (then `*refused` is set and sending stops). True when it sent anything.
template <class Unconfirmed, class Send>
bool slaveSendConsecutive(SlaveTpSend& tx, const QtlCode& code, uint32_t window,
                          Unconfirmed unconfirmed, Send send, bool* refused) {
    bool busy = false;
    while (tx.phase == SlaveTpSend::Phase::SendCf && SlaveClock::now() >= tx.nextAt &&
           unconfirmed() < window) {
        uint8_t frame[8];
        uint8_t taken = 0;
        const uint8_t n =
            TPC_uiBuildCf(frame, TpAddr{tx.to.ext, tx.to.extAddr}, tx.sn,
                          tx.data.data() + tx.offset, uint16_t(tx.data.size() - tx.offset), &taken);
        tx.offset += taken;
        tx.sn = uint8_t((tx.sn + 1) & 0x0F);
        const bool last = tx.offset >= tx.data.size();
        const uint32_t tag = send(frame, n, last);
        busy = true;
        if (!tag) {
            *refused = true;
            break;
        }
        if (last) {
            tx.lastTag = tag;
            tx.phase = SlaveTpSend::Phase::WaitDone;
            break;
        }
        if (tx.blockSize && --tx.blockLeft == 0) {
            tx.phase = SlaveTpSend::Phase::WaitFc;
            tx.deadline = SlaveClock::now() + slaveCodeMs(code.bsTimeout);
            break;
        }
        if (tx.stminUs) {
            tx.nextAt = SlaveClock::now() + std::chrono::microseconds(tx.stminUs);
            break;
        }
    }
    return busy;
}

} // namespace dprsim
