// The simulated CAN layer's frames: a transmit list that tests confirm one frame at a time and
// a receive-identifier table through which tests deliver frames to the protocol rows.
#include "engsim/SimCanFrames.h"
#include "engsim/SimClock.h"

#include <algorithm>
#include <deque>

namespace engsim {
namespace {

struct RxEntry {
    uint8_t protocolType;
    uint32_t key; // identifier with CAN_ID_29BIT
    ProtocolChannel* channel;
};

struct FrameState {
    std::vector<SimCanTxFrame> sent;
    std::deque<size_t> pending; // indexes into sent
    std::vector<RxEntry> rx;
    bool refused = false;
};

FrameState g_frames;

PDU_tCanFrame frameOf(uint32_t id, bool is29Bit, const uint8_t* data8, uint8_t length) {
    return PDU_tCanFrame{id, uint8_t(is29Bit ? 1 : 0), length, data8, uint32_t(SimClock::nowUs())};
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

bool SimCanFrames::confirmNext() {
    if (g_frames.pending.empty()) return false;
    SimCanTxFrame f = g_frames.sent[g_frames.pending.front()];
    g_frames.pending.pop_front();
    uint8_t data8[8] = {};
    std::copy(f.data.begin(), f.data.end(), data8);
    const PDU_tProtocolOps* ops = PDU_pstProtocolOps(f.protocolType);
    if (ops && ops->vCanDataCon)
        ops->vCanDataCon(f.channel, frameOf(f.id, f.is29Bit, data8, uint8_t(f.data.size())));
    return true;
}

void SimCanFrames::receive(uint32_t id, bool is29Bit, const std::vector<uint8_t>& data,
                           bool remote) {
    uint8_t data8[8] = {};
    size_t n = std::min<size_t>(data.size(), 8);
    std::copy_n(data.begin(), n, data8);
    uint32_t key = is29Bit ? (id | CAN_ID_29BIT) : id;
    // A copy: a row may withdraw identifiers while it handles the frame.
    std::vector<RxEntry> entries = g_frames.rx;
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
    if (!unconfirmed) g_frames.pending.push_back(g_frames.sent.size() - 1);
    return 0;
}

void can_StopTxErrRetry(uint32_t, ProtocolChannel*) {}

bool can_insertRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    if (!ch) return false;
    g_frames.rx.push_back({protocolType, id, ch});
    return true;
}

bool can_removeRxID(uint8_t protocolType, uint32_t id, ProtocolChannel* ch) {
    auto& rx = g_frames.rx;
    auto it = std::find_if(rx.begin(), rx.end(), [&](const engsim::RxEntry& e) {
        return e.protocolType == protocolType && e.key == id && e.channel == ch;
    });
    if (it == rx.end()) return false;
    rx.erase(it);
    return true;
}
