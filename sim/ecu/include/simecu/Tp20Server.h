// The control unit's side of TP 2.0 on 11-bit identifiers: answers channel setups addressed to
// it, the tester's parameter frame and connection tests, receives requests in numbered data
// frames with acknowledges and sends responses in blocks, waiting for the tester's acknowledge
// after each. A pure state machine with the step interface of the ISO 15765 server: each step
// takes a frame, a confirmation or the time and returns the frames to send.
//
// Frames: setup [our address] C0 00 10 [tester rx id low] [bits 10..8] [application type] on
// 0x200 + tester address, answered on 0x200 + our address with [tester address] D0 [tester rx
// id] [our rx id] [application type] (D8: no resources); parameters A0 / A1 [block size] [T1]
// FF [T3] FF; connection test A3 (answered A1); disconnect A8; data [0x20|0x00|0x10|0x30 + SN]
// [up to 7 bytes], a message's first frame starting with its two length bytes; acknowledge
// [B0 + next SN] ready, [90 + next SN] not ready.
//
// Scripting: setups left unanswered, answered D8, or with A8; its own A1 values; acknowledges
// sent not ready; our own connection tests; a disconnect after a silence of the tester or at
// once (disconnect()).
#pragma once
#include "simecu/IsoTpServer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace simecu {

struct Tp20ServerConfig {
    uint8_t address = 0x01;       // first byte of the setups meant for us
    uint32_t setupBaseId = 0x200; // setups on base + tester address, replies on base + ours
    uint32_t rxId = 0x740;        // where the tester sends once the channel is set up
    uint8_t applicationType = 0x01;
    uint8_t blockSize = 0x0F; // our A1: the tester's block size towards us
    uint8_t t1Code = 0x8A;
    uint8_t t3Code = 0x32;     // the gap we want between the tester's data frames
    uint16_t silentSetups = 0; // the first setups get no answer
    uint16_t noResourceSetups = 0;
    uint16_t disconnectSetups = 0; // then setups answered with A8
    uint16_t notReadyAcks = 0;     // the first acknowledges go out not ready
    uint32_t silenceUs = 0;        // A8 after this long without a frame of the tester; 0 never
    uint32_t testIntervalUs = 0;   // our A3 this often while the channel is open; 0 never
    uint32_t ackTimeoutUs = 1000000;
    uint32_t notReadyWaitUs = 10000; // before a block the tester did not take is sent again
};

// The time codes of parameter frames: bits 7..6 the unit (100 us, 1 ms, 10 ms, 100 ms), bits
// 5..0 the count.
uint32_t tp20TimeCodeUs(uint8_t code);

class CTp20Server {
  public:
    enum class Channel : uint8_t { Closed, AwaitParams, Open };

    explicit CTp20Server(const Tp20ServerConfig& config);
    const Tp20ServerConfig& config() const { return cfg_; }

    TpStep onFrame(const canbus::CanFrame& f, uint64_t nowUs);
    TpStep onTxConfirmed(uint32_t tag, uint64_t nowUs);
    TpStep onTxFailed(uint32_t tag, uint64_t nowUs);
    TpStep onTick(uint64_t nowUs);
    std::optional<uint64_t> nextDeadlineUs() const;
    // A response (1..4094 bytes) on the open channel; BUSY while one is sent, N_ERROR while
    // the channel is not open. `continued`: the message announces that another one continues
    // it (bit 7 of its first length byte).
    TpResult startResponse(const std::vector<uint8_t>& data, uint64_t nowUs, TpStep& out,
                           bool continued = false);
    bool txBusy() const { return tx_.state != TxState::Idle; }

    // Sends A8 now (on the setup reply identifier while no channel is set up).
    TpStep disconnect(uint64_t nowUs);

    Channel channel() const { return channel_; }
    uint32_t testerRxId() const { return testerRxId_; }
    // The tester's parameter frame: its block size and the gap it wants between our frames.
    uint8_t testerBlockSize() const { return testerBs_; }
    uint32_t testerGapUs() const { return testerGapUs_; }
    uint32_t setupsSeen() const { return setupsSeen_; }

  private:
    enum class TxState : uint8_t { Idle, WaitGap, WaitConfirm, WaitAck };
    struct Rx {
        std::vector<uint8_t> buf; // the message with its two length bytes
        uint8_t sn = 0;
        uint8_t blockSn = 0;
        size_t blockLen = 0, blockFrames = 0;
        std::vector<canbus::CanFrame> frames;
    };
    struct Tx {
        TxState state = TxState::Idle;
        std::vector<uint8_t> buf; // length bytes and data
        size_t offset = 0, blockOffset = 0;
        uint8_t sn = 0, blockSn = 0, inBlock = 0;
        bool askedAck = false;
        uint32_t tag = 0;
        uint64_t deadlineUs = 0;
        uint8_t retries = 0;
    };

    void onSetup(const canbus::CanFrame& f, uint64_t nowUs, TpStep& out);
    void onChannelFrame(const canbus::CanFrame& f, uint64_t nowUs, TpStep& out);
    void onData(const canbus::CanFrame& f, uint64_t nowUs, TpStep& out);
    void restartRx();
    void onAck(uint8_t op, uint8_t sn, uint64_t nowUs, TpStep& out);
    void sendParams(TpStep& out);
    void sendDataFrame(TpStep& out);
    void close(TpStep& out);
    uint32_t push(uint32_t id, std::vector<uint8_t> bytes, TpStep& out);

    Tp20ServerConfig cfg_;
    Channel channel_ = Channel::Closed;
    uint32_t testerRxId_ = 0;
    uint8_t testerBs_ = 0x0F;
    uint32_t testerGapUs_ = 0;
    uint64_t lastTesterUs_ = 0;
    uint64_t nextTestUs_ = 0;
    uint32_t setupsSeen_ = 0;
    uint16_t silentLeft_, noResourceLeft_, disconnectLeft_, notReadyLeft_;
    Rx rx_;
    Tx tx_;
    uint32_t nextTag_ = 1;
};

} // namespace simecu
