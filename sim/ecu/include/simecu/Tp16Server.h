// The control unit's side of TP 1.6 as pure step functions: frames and time in, frames out.
// It answers the channel setup and the parameter exchange, plays the K-Line start (key bytes
// after the 5-baud address, address invitation after the key inversion), takes KWP2000
// requests with header and checksum and answers them from CTp16Kwp, with scriptable faults.
#pragma once
#include "canbus/CanFrame.h"
#include "simecu/Tp16Kwp.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace simecu {

struct Tp16ServerConfig {
    uint8_t ecuAddr = 0x01;    // the setup's destination it answers
    uint8_t testerAddr = 0x00; // first byte of its setup reply
    uint32_t setupReqId = 0x200, setupRespId = 0x201;
    uint8_t replyAddr = 0x41;   // its connection identifier is 0x700 + this
    uint32_t conIdBase = 0x700; // the tester's identifier: this + byte 2 of the setup
    uint8_t keyByte1 = 0x6B, keyByte2 = 0x8F;
    uint8_t syncByte = 0x55;
    uint8_t blockSize = 0x0F;                                           // in its parameter reply
    uint8_t t1Code = 0xCA, t2Code = 0x72, t3Code = 0x32, t4Code = 0xCA; // its A1 times
    bool controlAskAck = false;     // key bytes and invitation ask for an acknowledge
    bool dataAskAck = true;         // the last frame of its answers asks for one
    bool requestsHaveHeader = true; // false: requests carry no KWP2000 header
    uint8_t kwpTester = 0xF1, kwpEcu = 0x10;
    uint32_t answerDelayUs = 2000; // from a request (or the previous message) to the answer
    // Fixed answers to exact service bytes.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> scripted;
};

// One-shot faults, counted down as they act.
struct Tp16Faults {
    int notReadyAtSetup = 0;      // not-ready frames before the setup reply
    int wrongChecksum = 0;        // answers with a wrong checksum byte
    int notReadyAtBlock = 0;      // not-ready in place of a block's acknowledge
    int pending = 0;              // a 7F sid 78 before the answer
    uint32_t segmentBytes = 0;    // answers in "fast" segments of this many data bytes
    bool noTesterService = false; // tester present answered negatively
};

class CTp16Server {
  public:
    explicit CTp16Server(const Tp16ServerConfig& config = {});

    std::vector<canbus::CanFrame> onFrame(const canbus::CanFrame& f, uint64_t nowUs);
    std::vector<canbus::CanFrame> onTick(uint64_t nowUs);
    std::optional<uint64_t> nextDeadlineUs() const;
    // A disconnect [A8] now, in any state.
    std::vector<canbus::CanFrame> disconnect();

    void setFaults(const Tp16Faults& f) { faults_ = f; }
    CTp16Kwp& kwp() { return kwp_; }
    bool connected() const { return state_ == State::Connected; }
    // The service data of every request taken (tester presents included).
    const std::vector<std::vector<uint8_t>>& requests() const { return requests_; }
    const Tp16ServerConfig& config() const { return cfg_; }
    uint32_t connectionId() const { return cfg_.conIdBase + cfg_.replyAddr; }

  private:
    enum class State { Idle, WaitParams, Wait5Baud, WaitKeyInv, Connected };
    struct Outgoing {
        std::vector<uint8_t> msg; // header, data, checksum
        bool last;                // of a segmented answer (or a whole one)
    };
    canbus::CanFrame frame(uint32_t id, std::initializer_list<uint8_t> bytes) const;
    canbus::CanFrame frame(uint32_t id, const uint8_t* bytes, size_t n) const;
    void onRequestFrame(const canbus::CanFrame& f, uint64_t nowUs,
                        std::vector<canbus::CanFrame>& out);
    void takeRequest(uint64_t nowUs);
    std::vector<uint8_t> message(const std::vector<uint8_t>& data) const;
    void queueAnswer(const std::vector<uint8_t>& answer, uint64_t nowUs);
    void sendMore(std::vector<canbus::CanFrame>& out);
    void finishMessage(uint64_t nowUs);
    uint8_t lastOp(bool ask) const { return ask ? 0x10 : 0x30; }

    Tp16ServerConfig cfg_;
    Tp16Faults faults_;
    CTp16Kwp kwp_;
    State state_ = State::Idle;
    uint32_t testerId_ = 0;
    uint8_t engineBlockSize_ = 0x0F;
    // Receiving a request.
    std::vector<uint8_t> rx_;
    uint8_t rxSn_ = 0;
    size_t rxBlockStart_ = 0;
    uint8_t rxBlockStartSn_ = 0;
    // Sending answers.
    std::deque<Outgoing> queue_;
    uint64_t sendAtUs_ = 0;
    bool sending_ = false;
    bool waitAck_ = false;
    size_t txIndex_ = 0;
    uint8_t txSn_ = 0;
    uint32_t txBlockFrames_ = 0;
    uint64_t ackDeadlineUs_ = 0;
    uint8_t fiveBaud_ = 0;
    std::vector<std::vector<uint8_t>> requests_;
};

} // namespace simecu
