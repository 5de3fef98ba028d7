// The simulated CAN layer's frames: a transmit list that tests confirm one frame at a time and
// a receive-identifier table through which tests deliver frames to the protocol rows.
#include "engsim/SimCanFrames.h"
#include "engsim/SimClock.h"

#include <algorithm>
#include <deque>

// The core's accessor, when the core is linked in (as in sim_can.cpp).
uint8_t getControlerNumber(uint8_t link) __attribute__((weak));

namespace engsim {
namespace {

// One registered identifier: frames whose key matches go to this channel through the operations
// row of protocolType.
struct RxEntry {
    uint8_t protocolType;
    uint32_t key; // identifier with CAN_ID_29BIT
    ProtocolChannel* channel;
};

// The layer's whole state sits in one value, so that reset() can replace it at once and no list
// keeps indexes into another that was cleared.
struct FrameState {
    std::vector<SimCanTxFrame> sent;
    // The indexes stay valid because sent only grows between resets; erasing from it would shift
    // them.
    std::deque<size_t> pending; // indexes into sent
    std::vector<RxEntry> rx;
    bool refused = false;
    // Confirmations still owed to runTask(), one for each confirmInTask() call.
    size_t confirmInTask = 0;
    ProtocolChannel* monitor[2] = {}; // by controller, while monitored
};

FrameState g_frames;

// The frame refers to the caller's data8, which must outlive every callback that gets the frame.
// The time is cut to 32 bits of microseconds and so wraps after about 71.6 minutes.
PDU_tCanFrame frameOf(uint32_t id, bool is29Bit, const uint8_t* data8, uint8_t length) {
    return PDU_tCanFrame{id, uint8_t(is29Bit ? 1 : 0), length, data8, uint32_t(SimClock::nowUs())};
}

// A monitored controller shows the frame to the monitoring row: direction 0 sent, 1 received.
void showMonitor(uint8_t controller, const PDU_tCanFrame& f, uint8_t direction, bool remote) {
    if (controller >= 2 || !g_frames.monitor[controller]) return;
    const PDU_tProtocolOps* ops = PDU_pstProtocolOps(VCI_PROT_MONITOR);
    uint8_t flags =
        uint8_t((f.is29Bit ? PDU_CAN_FLAG_29BIT : 0) | (remote ? PDU_CAN_FLAG_REMOTE : 0));
    if (ops && ops->vCanMonitorInd)
        ops->vCanMonitorInd(g_frames.monitor[controller], f, direction, controller, flags);
}

// A weak function that was not linked in has a null address, hence the test before the call.
// Without it, or with a null channel or a link out of range, controller 0 is assumed.
uint8_t controllerOfLink(const ProtocolChannel* ch) {
    return getControlerNumber && ch && ch->link < PDU_NUM_LINKS
               ? getControlerNumber(uint8_t(ch->link))
               : 0;
}

} // namespace

void SimCanFrames::reset() {
    g_frames = FrameState{};
}

void SimCanFrames::setTransmitRefused(bool refused) {
    g_frames.refused = refused;
}

std::vector<SimCanTxFrame> SimCanFrames::sent() {
    return g_frames.sent;
}

size_t SimCanFrames::pending() {
    return g_frames.pending.size();
}

// Confirms the oldest pending frame: its protocol row hears of it first, then the monitor. False
// means that nothing was pending.
bool SimCanFrames::confirmNext() {
    if (g_frames.pending.empty()) return false;
    // A copy, taken off the list before the callbacks: a row may transmit from its confirmation,
    // which can reallocate sent and append to pending.
    SimCanTxFrame f = g_frames.sent[g_frames.pending.front()];
    g_frames.pending.pop_front();
    uint8_t data8[8] = {};
    // Fits because can_vTransmit stores at most 8 bytes.
    std::copy(f.data.begin(), f.data.end(), data8);
    PDU_tCanFrame frame = frameOf(f.id, f.is29Bit, data8, uint8_t(f.data.size()));
    const PDU_tProtocolOps* ops = PDU_pstProtocolOps(f.protocolType);
    if (ops && ops->vCanDataCon) ops->vCanDataCon(f.channel, frame);
    showMonitor(controllerOfLink(f.channel), frame, 0, f.isRemote != 0);
    return true;
}

void SimCanFrames::confirmInTask() {
    ++g_frames.confirmInTask;
}

// Each request is used up even when no frame is pending, so none carries over to a later run.
void SimCanFrames::runTask() {
    for (; g_frames.confirmInTask > 0; --g_frames.confirmInTask)
        confirmNext();
}

// Data beyond 8 bytes is dropped. The monitor sees the frame even when no channel has registered
// its identifier.
void SimCanFrames::receive(uint32_t id, bool is29Bit, const std::vector<uint8_t>& data, bool remote,
                           uint8_t controller) {
    uint8_t data8[8] = {};
    size_t n = std::min<size_t>(data.size(), 8);
    std::copy_n(data.begin(), n, data8);
    showMonitor(controller, frameOf(id, is29Bit, data8, uint8_t(n)), 1, remote);
    uint32_t key = is29Bit ? (id | CAN_ID_29BIT) : id;
    // A copy: a row may withdraw identifiers while it handles the frame.
    std::vector<RxEntry> entries = g_frames.rx;
    // An identifier entered twice gets the frame twice, as the table keeps duplicates.
    for (const RxEntry& e : entries) {
        if (e.key != key) continue;
        const PDU_tProtocolOps* ops = PDU_pstProtocolOps(e.protocolType);
        if (!ops) continue;
        PDU_tCanFrame f = frameOf(id, is29Bit, data8, uint8_t(n));
        if (remote && ops->vCanRemoteFrameInd)
            ops->vCanRemoteFrameInd(e.channel, f);
        else if (!remote && ops->vCanDataInd)
            ops->vCanDataInd(e.channel, f);
    }
}

size_t SimCanFrames::rxIdCount() {
    return g_frames.rx.size();
}

} // namespace engsim

using engsim::g_frames;

// Returns 0 when the frame is taken and 1 when it is refused; a refused frame is not recorded.
uint8_t can_vTransmit(uint8_t protocolType, uint8_t is29Bit, uint8_t isRemote, uint32_t id,
                      const uint8_t* data, uint8_t length, ProtocolChannel* ch,
                      uint8_t unconfirmed) {
    if (g_frames.refused || !ch) return 1;
    length = std::min<uint8_t>(length, 8);
    engsim::SimCanTxFrame f{protocolType, is29Bit,
                            isRemote,     unconfirmed,
                            id,           std::vector<uint8_t>(data, data + (data ? length : 0)),
                            ch,           engsim::SimClock::nowUs()};
    g_frames.sent.push_back(f);
    // An unconfirmed frame shows up in sent() but never waits for confirmNext().
    if (!unconfirmed) g_frames.pending.push_back(g_frames.sent.size() - 1);
    return 0;
}

void can_StopTxErrRetry(uint32_t, ProtocolChannel*) {}

bool can_insertRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    if (!ch) return false;
    g_frames.rx.push_back({protocolType, id, ch});
    return true;
}

// Removes one matching entry per call, so a caller that may have entered duplicates repeats it
// until it returns false. The id must carry CAN_ID_29BIT if it was entered with it.
bool can_removeRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    auto& rx = g_frames.rx;
    auto it = std::find_if(rx.begin(), rx.end(), [&](const engsim::RxEntry& e) {
        return e.protocolType == protocolType && e.key == id && e.channel == ch;
    });
    if (it == rx.end()) return false;
    rx.erase(it);
    return true;
}

// Each call sets both controllers: mask 2 gives controller 1 the monitor and takes it from
// controller 0.
uint8_t can_setMonitoring(uint8_t mask, ProtocolChannel* monitor) {
    for (uint8_t c = 0; c < 2; ++c)
        g_frames.monitor[c] = (mask & (1u << c)) ? monitor : nullptr;
    return g_frames.monitor[0] ? 1 : 0;
}
