// Which frame holds one bus when: a FIFO transmit queue per participant (a controller sends its
// own frames in order), arbitration among the heads of those queues, and pacing at the bit rate.
// It never reads a clock: the owner passes the time in and delivers what completed, so tests
// step it exactly.
//
// A frame arriving at time A competes once the bus is free at F: it starts at max(F, A), against
// every head that had arrived by then. Because start and end are computed from these times, not
// from when the owner gets round to calling next(), a late owner does not lose bus time.
// Unpaced, frames take no time, but frames that arrived together still go in arbitration order.
#pragma once
#include "canbus/CanFrame.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace canbus {

class CCanBusSchedule {
  public:
    struct Completed {
        uint32_t participant = 0;
        uint32_t tag = 0;
        CanFrame frame;          // timestampUs: the end of the frame on the bus
        uint64_t startNs = 0;    // start of frame
        bool senderGone = false; // the sender left while the frame was on the bus
    };

    CCanBusSchedule(uint32_t bitrate, bool paced) : bitrate_(bitrate), paced_(paced) {}

    void enqueue(uint32_t participant, uint32_t tag, const CanFrame& frame, uint64_t arrivalNs);
    // The next frame that has completed by nowNs; call until it returns false.
    bool next(uint64_t nowNs, Completed& out);
    // The frame on the bus since the last next() (timestampUs: where it will end); false when
    // the bus is idle.
    bool onBus(Completed& out) const;
    // When next() will next have something to hand out; UINT64_MAX when nothing waits.
    uint64_t nextEventNs() const;
    // Its waiting frames are discarded; a frame of it already on the bus still completes.
    void removeParticipant(uint32_t participant);
    // Frames of the participant waiting or on the bus.
    size_t pending(uint32_t participant) const;

    uint32_t bitrate() const { return bitrate_; }
    bool paced() const { return paced_; }

  private:
    struct Waiting {
        uint32_t tag;
        CanFrame frame;
        uint64_t arrivalNs;
        uint64_t seq;
    };
    struct OnBus {
        uint32_t participant;
        uint32_t tag;
        CanFrame frame;
        uint64_t startNs;
        uint64_t endNs;
        bool senderGone;
    };

    // Starts the winner of arbitration; false when nothing waits.
    bool startNext();

    uint32_t bitrate_;
    bool paced_;
    uint64_t busFreeNs_ = 0;
    uint64_t seq_ = 0;
    std::map<uint32_t, std::deque<Waiting>> queues_; // only non-empty queues are kept
    std::optional<OnBus> onBus_;
};

} // namespace canbus
