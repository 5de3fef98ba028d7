// The communication-server code of the simulated Osprey.
#include "osprey_code.h"

#include <algorithm>
#include <deque>

namespace simserial {
namespace {

// Largest data part of a service answer: two head bytes and up to 248 bytes of content.
constexpr size_t kCsFrameData = 250;
// Both ring positions are counted modulo this size, and it is also reported to the PC as the third
// word of the ring state.
constexpr uint16_t kRingSize = 8192;
constexpr uint16_t kNotReady = 0xFFFF;
constexpr uint8_t kMuxService = 10;
constexpr uint8_t kRecordListService = 5;

// Two byte queues carry the dialogs: answers_ holds command replies until a type 2 read, and ring_
// hands the bytes of type 8 back to type 9 reads, so data written is looped back. The system
// requests keep their own counters, because several answers depend on how often the PC has already
// asked.
class CsCode : public OspreyCode {
  public:
    // Fills the monitor with 18-byte records of running numbers, cut to eight bits: record 1
    // starts at 18, and record 14 starts at 252 and passes through 0 after four bytes.
    explicit CsCode(const OspreyScript& script) : script_(script) {
        for (uint16_t i = 0; i < script.monitorRecords; ++i)
            for (uint8_t b = 0; b < 18; ++b)
                monitor_.push_back(uint8_t(i * 18 + b));
    }

    FrameAnswer frame(uint8_t type, bool, const std::vector<uint8_t>& p) override {
        switch (type) {
        case 1:
            command(p);
            return data({});
        case 2:
            return take(answers_, p);
        case 8:
            say("cs data " + std::to_string(p.size()));
            ring_.insert(ring_.end(), p.begin(), p.end());
            return data({});
        // Only ring reads move read_. The reply queue has no position to report.
        case 9:
            return take(ring_, p, true);
        case 3:
            return ringState(p);
        case 7: {
            std::vector<uint8_t> r;
            putLE(r, script_.versionWord, 2);
            return data(r);
        }
        case 6:
            return system(p);
        case 14:
            return monitors(p);
        default:
            return data({});
        }
    }

  private:
    static FrameAnswer data(std::vector<uint8_t> bytes) {
        FrameAnswer a;
        a.data = std::move(bytes);
        return a;
    }
    static FrameAnswer ack() {
        FrameAnswer a;
        a.kind = FrameAnswer::Ack;
        return a;
    }
    static std::vector<uint8_t> word(uint16_t v) {
        std::vector<uint8_t> r;
        putLE(r, v, 2);
        return r;
    }

    // A command of the slave dialog (record 0); its answer waits for the reply read.
    void command(const std::vector<uint8_t>& p) {
        if (p.empty()) return;
        say("cs command " + hexOf(p.data(), p.size()));
        if (p[0] == kMuxService && p.size() >= 4) {
            // The second request byte becomes the low byte under a fixed high byte 2: a 5 gives
            // 0x0205, queued as 10, 0, 5, 2.
            const uint16_t value = uint16_t(0x0200 | (p.size() > 1 ? p[1] : 0));
            answers_.insert(answers_.end(), {kMuxService, 0, uint8_t(value), uint8_t(value >> 8)});
            return;
        }
        // Other commands are confirmed with their own code and a 0. Replies are queued without
        // separators, so those of two commands run together if the PC reads late.
        answers_.insert(answers_.end(), {p[0], 0});
    }

    // Up to the byte count asked of the bytes waiting; an acknowledge while none do.
    FrameAnswer take(std::deque<uint8_t>& from, const std::vector<uint8_t>& p,
                     bool counted = false) {
        // The first payload byte is the most the PC will take. An empty payload counts as 0 and
        // gets the acknowledge, even with bytes waiting.
        const size_t want = p.empty() ? 0 : p[0];
        if (from.empty() || want == 0) return ack();
        const size_t n = std::min(want, from.size());
        std::vector<uint8_t> r(from.begin(), from.begin() + long(n));
        from.erase(from.begin(), from.begin() + long(n));
        // With read_ at 8190, taking 5 bytes leaves it at 3.
        if (counted) read_ = uint16_t((read_ + n) % kRingSize);
        return data(r);
    }

    FrameAnswer ringState(const std::vector<uint8_t>& p) {
        // Selector 8 gives the write position, the read position and the size. The write position
        // is derived from the bytes still waiting: read_ 8000 with 300 waiting gives 8300 % 8192 =
        // 108.
        if (!p.empty() && p[0] == 8) {
            std::vector<uint8_t> r;
            putLE(r, uint32_t((read_ + ring_.size()) % kRingSize), 2);
            putLE(r, read_, 2);
            putLE(r, kRingSize, 2);
            return data(r);
        }
        // Any other selector gets a fixed pattern of 88 bytes, which passes 0xFF after 80 of them
        // and ends with 0 to 7.
        std::vector<uint8_t> block(88);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(0xB0 + i);
        return data(block);
    }

    // Counts the reads of one value and holds it back at first: with notReady 2 the first two
    // reads give 0xFFFF and the third the value. A negative notReady keeps it back for good.
    // Battery and pin pass separate counters, so reading one does not ready the other.
    uint16_t reading(uint16_t value, int& taken) {
        ++taken;
        if (script_.notReady < 0 || taken <= script_.notReady) return kNotReady;
        return value;
    }

    FrameAnswer system(const std::vector<uint8_t>& p) {
        if (p.empty()) return data({});
        switch (p[0]) {
        case 4:
            return data(word(reading(script_.battery, batteryReads_)));
        case 8:
            return data(word(reading(script_.pin, pinReads_)));
        case 5:
            return data(word(value_));
        case 7:
            value_ = uint16_t(getLE(p, 1, 2));
            say("cs value " + std::to_string(value_));
            return data({});
        case 6:
            say("cs flag");
            return data({});
        case 12:
            say("cs control " + std::to_string(getLE(p, 1, 2)));
            return data({});
        case ' ':
            return data({uint8_t(script_.cableType)});
        case '!': {
            ++stateReads_;
            // With stateChangeAfter 3, reads one to three answer 0 and later ones 1. A negative
            // setting never reports a change.
            const bool changed =
                script_.stateChangeAfter >= 0 && stateReads_ > script_.stateChangeAfter;
            return data({uint8_t(changed ? 1 : 0)});
        }
        case '$':
            // Steps by 7 and wraps at 256, so successive reads differ: 7, 14 and so on, with 252
            // followed by 3.
            counter_ = uint8_t(counter_ + 7);
            return data({counter_});
        case '%':
            // A new request replaces one not yet fetched and restarts the count of busy polls. The
            // min keeps the start of the data inside a payload shorter than two bytes.
            serviceCode_ = p.size() > 1 ? p[1] : 0;
            serviceData_.assign(p.begin() + std::min<long>(2, long(p.size())), p.end());
            serviceAsked_ = true;
            servicePolls_ = script_.servicePolls;
            say("cs service " + std::to_string(serviceCode_) + " " +
                std::to_string(serviceData_.size()));
            return data({});
        case '&':
            return serviceAnswer();
        default:
            return data({});
        }
    }

    FrameAnswer serviceAnswer() {
        // A first byte of 1 means no answer yet. With servicePolls 2 the first two polls get it
        // and the third gets the answer. A negative count is never lowered, so the answer never
        // comes.
        if (!serviceAsked_ || servicePolls_ != 0) {
            if (servicePolls_ > 0) --servicePolls_;
            return data({1, 0});
        }
        // An answer is given once. Later polls get 1, 0 until another service is requested.
        serviceAsked_ = false;
        std::vector<uint8_t> answer = serviceData_;
        if (serviceCode_ == kRecordListService) {
            answer.clear();
            for (size_t i = 0; i < kCsFrameData - 2; ++i)
                answer.push_back(uint8_t(i));
        }
        answer.resize(std::min(answer.size(), kCsFrameData - 2));
        // The stated length can be scripted apart from the bytes really sent, to show the PC a
        // frame whose length byte disagrees with its content.
        const size_t stated =
            script_.serviceLength >= 0 ? size_t(script_.serviceLength) : answer.size();
        std::vector<uint8_t> r(2 + answer.size());
        r[1] = uint8_t(stated); // r[0] 0: ready
        std::copy(answer.begin(), answer.end(), r.begin() + 2);
        return data(r);
    }

    FrameAnswer monitors(const std::vector<uint8_t>& p) {
        if (p.empty()) return data({});
        switch (p[0]) {
        case 1:
            return data(word(uint16_t(std::min<size_t>(monitor_.size(), 0xFFFF))));
        case 2: {
            // The count is in bytes, not records, and is cut to what is left. The bytes handed
            // over leave the monitor.
            const size_t n = std::min<size_t>(p.size() > 1 ? p[1] : 0, monitor_.size());
            std::vector<uint8_t> r(monitor_.begin(), monitor_.begin() + long(n));
            monitor_.erase(monitor_.begin(), monitor_.begin() + long(n));
            return data(r);
        }
        case 4:
            return data(word(0));
        case 6:
        case 7:
        case 8:
            say("cs monitor reset " + std::to_string(p[0]));
            monitor_.clear();
            // After a reset the next two polls with selector 9 answer 1, and those after them 0.
            resetPolls_ = 2;
            return data({});
        case 9:
            if (resetPolls_ > 0) {
                --resetPolls_;
                return data(word(1));
            }
            return data(word(0));
        default:
            return data({});
        }
    }

    OspreyScript script_;
    std::deque<uint8_t> answers_;
    std::deque<uint8_t> ring_;
    uint16_t read_ = 0;
    std::deque<uint8_t> monitor_;
    int batteryReads_ = 0, pinReads_ = 0, stateReads_ = 0;
    uint16_t value_ = 0;
    uint8_t counter_ = 0;
    uint8_t serviceCode_ = 0;
    std::vector<uint8_t> serviceData_;
    bool serviceAsked_ = false;
    int servicePolls_ = 0;
    int resetPolls_ = 0;
};

} // namespace

std::unique_ptr<OspreyCode> makeCsCode(const OspreyScript& script) {
    return std::make_unique<CsCode>(script);
}

} // namespace simserial
