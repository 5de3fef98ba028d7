// Daemon-internal: one named bus and what its participants may ask of the daemon.
#pragma once
#include "canbus/CanBusDaemon.h"
#include "canbus/CanBusSchedule.h"
#include "canbus/CanPcapWriter.h"
#include "canbus/CanResult.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace canbus {

class AParticipant;

struct CDaemonBus {
    CDaemonBus(std::string n, uint32_t bitrate, bool paced)
        : name(std::move(n)), schedule(bitrate, paced) {}
    std::string name;
    CCanBusSchedule schedule;
    std::vector<AParticipant*> members;
    std::unique_ptr<CCanPcapWriter> pcap;
    bool pcapDirty = false;
    // The members that got the frame on the bus early (at its start), and whether it was
    // offered yet.
    std::vector<uint32_t> earlyTo;
    bool earlyOffered = false;
};

// The daemon as its participants see it. Everything runs on the daemon thread.
class IBusHub {
  public:
    virtual ~IBusHub() = default;
    virtual CDaemonBus* findBus(std::string_view name) = 0;
    virtual void attach(AParticipant& p, CDaemonBus& bus) = 0;
    // Ok when queued on the participant's bus; QueueFull beyond the tx window; Closed without bus.
    virtual CanResult submit(AParticipant& p, uint32_t tag, const CanFrame& f) = 0;
    // Whether the participant's bus would take another frame now.
    virtual bool hasRoom(const AParticipant& p) const = 0;
    // Frames of the participant waiting for or on the bus.
    virtual size_t pendingTx(const AParticipant& p) const = 0;
    virtual uint64_t wallUs(uint64_t monoUs) const = 0;
    virtual const CanBusDaemonOptions& options() const = 0;
};

} // namespace canbus
