// Frames on the simulation platform's CAN layer: what the protocol rows queue with
// can_vTransmit, the receive identifiers they enter, and a test's hand on the bus (confirm a
// queued frame, deliver a received one) on the virtual clock. Frames of ISO 15765 links do not
// come here; their traffic is the transport double's.
#pragma once
#include "pdu_platform.h"

#include <cstdint>
#include <vector>

namespace engsim {

struct SimCanTxFrame {
    uint8_t protocolType;
    uint8_t is29Bit;
    uint8_t isRemote;
    uint8_t unconfirmed;
    uint32_t id;
    std::vector<uint8_t> data;
    ProtocolChannel* channel;
    uint64_t queuedUs; // the virtual clock when it was queued
};

class SimCanFrames {
  public:
    // Nothing queued, no receive identifiers, transmission allowed.
    static void reset();
    // While set, can_vTransmit refuses every frame (a full ring).
    static void setTransmitRefused(bool refused);
    static std::vector<SimCanTxFrame> sent();
    // Frames queued and not yet confirmed.
    static size_t pending();
    // Confirms the oldest pending frame to its row with the clock as timestamp; false when
    // nothing is pending.
    static bool confirmNext();
    // The oldest pending frame is confirmed by the next run of the CAN task, as the device
    // layer hands on what the bus reported meanwhile (the clock then as timestamp).
    static void confirmInTask();
    // The CAN task's part: the confirmations asked for with confirmInTask.
    static void runTask();
    // A frame from another participant on a controller, to every channel that entered its
    // identifier and to the controller's monitor. Confirmed frames are shown to the monitor
    // of their link's controller.
    static void receive(uint32_t id, bool is29Bit, const std::vector<uint8_t>& data,
                        bool remote = false, uint8_t controller = 0);
    static size_t rxIdCount();
};

} // namespace engsim
