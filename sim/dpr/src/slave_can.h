// A simulated slave's CAN controllers on canbusd: the bus-monitor records of what each
// controller sees and sends, and, for a transport on the slave, every frame received and every
// send confirmed or refused.
#pragma once
#include "canbus/CanBusClient.h"
#include "dpr/dpr_tl_area.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace dprsim {

using CanRecord = std::array<uint8_t, DPR_TL_CAN_RECORD_BYTES>;

// A monitor record: kind 0 received, 1 sent by the slave, 2 refused or lost.
CanRecord makeCanRecord(const canbus::CanFrame& f, uint8_t kind);

// The records of one CAN controller waiting for room in its DPR buffer.
struct CanQueue {
    static constexpr size_t kMax = 65536;
    std::mutex m;
    std::deque<CanRecord> records;
    uint32_t dropped = 0;
    void push(const CanRecord& r);
};

// What a transport on the slave hears of a controller (called on the controller's thread).
class CanListener {
  public:
    virtual ~CanListener() = default;
    virtual void received(unsigned controller, const canbus::CanFrame& frame) = 0;
    // A frame sent with `tag`: on the bus at `timestampUs`, or refused.
    virtual void sent(unsigned controller, uint32_t tag, bool ok, uint64_t timestampUs) = 0;
};

// A listener that keeps what the controllers' threads hear until the slave's own thread takes
// it, in the order it came.
class HeardQueue : public CanListener {
  public:
    void received(unsigned controller, const canbus::CanFrame& frame) override;
    void sent(unsigned controller, uint32_t tag, bool ok, uint64_t timestampUs) override;
    // Each frame to `frame(controller, f)`, each confirmation to `confirm(controller, tag, ok)`;
    // true when there was anything.
    template <class Frame, class Confirm> bool drainHeard(Frame frame, Confirm confirm) {
        std::deque<Heard> heard;
        {
            std::lock_guard<std::mutex> g(m_);
            heard.swap(heard_);
        }
        for (const Heard& h : heard) {
            if (h.isFrame)
                frame(h.controller, h.frame);
            else
                confirm(h.controller, h.tag, h.ok);
        }
        return !heard.empty();
    }
    void clearHeard();

  private:
    struct Heard {
        bool isFrame;
        unsigned controller;
        canbus::CanFrame frame;
        uint32_t tag;
        bool ok;
    };
    std::mutex m_;
    std::deque<Heard> heard_;
};

// One controller (1 or 2) on a canbusd bus.
class CanPort {
  public:
    CanPort(unsigned controller, CanQueue& queue, const std::atomic<bool>& stop)
        : controller_(controller), queue_(queue), stop_(stop) {}
    ~CanPort();
    CanPort(const CanPort&) = delete;
    CanPort& operator=(const CanPort&) = delete;

    // Set before open.
    void setListener(CanListener* listener) { listener_ = listener; }
    bool open(const std::string& bus);
    bool isOpen() const { return client_.isOpen(); }
    // Queues the frame; its tag (0 when the controller is on no bus).
    uint32_t send(const canbus::CanFrame& f);
    // Frames sent and not yet confirmed.
    uint32_t unconfirmed() const { return client_.unconfirmed(); }

  private:
    void receive();

    unsigned controller_;
    CanQueue& queue_;
    const std::atomic<bool>& stop_;
    CanListener* listener_ = nullptr;
    canbus::CCanBusClient client_;
    std::thread rx_;
    std::mutex m_;
    uint32_t tag_ = 0;
    std::map<uint32_t, canbus::CanFrame> sent_;
};

} // namespace dprsim
