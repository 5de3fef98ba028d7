// The ECU side of ISO 15765-2 on classic CAN with normal addressing: receives requests on the
// physical and the functional request identifier (answering a FF with its own FC) and sends
// responses, honouring the tester's FC. A pure state machine: each step takes a frame, a
// confirmation or the time and returns the frames to send; it never touches a bus or a clock,
// so a thin driver runs it on the simulated bus and tests run it on a manual clock.
//
// Reception and transmission are independent (a request may arrive while a response is sent).
// Every frame returned carries a tag; the driver reports its confirmation with that tag. Times
// that a peer measures run from confirmations, so that they hold as lower bounds on the bus:
// with an STmin the next CF waits for the previous one's confirmation plus STmin, the next WAIT
// FC for the previous one's plus its spacing, and N_Cr restarts when our FC is on the bus. At
// STmin 0 the CFs go back to back as from a controller with several transmit buffers: up to
// cfWindow of them wait for the bus at once, each confirmation making room for the next.
#pragma once
#include "canbus/CanFrame.h"
#include "simecu/TpFault.h"
#include "simecu/TpResult.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace simecu {

struct IsoTpServerConfig {
    uint32_t reqId = 0x7E0;                 // physical requests from the tester; its FCs
    uint32_t respId = 0x7E8;                // everything we send
    std::optional<uint32_t> funcId = 0x7DF; // functional requests (SF only)
    bool extended = false;                  // all three identifiers are 29-bit
    uint8_t bs = 0;                         // BS of our FC (0: no further FC)
    uint8_t stmin = 0;                      // STmin byte of our FC, sent as it stands
    bool padding = true;                    // every frame we send has DLC 8
    uint8_t padByte = 0xCC;
    uint32_t nAsUs = 1000000;   // our frame on the bus (N_As; N_Ar for our FC)
    uint32_t nBsUs = 1000000;   // FC from the tester after a FF or a block
    uint32_t nCrUs = 1000000;   // next CF from the tester
    uint16_t maxRequest = 4095; // longer FF_DL gets FC overflow
    uint8_t cfWindow = 16;      // CFs queued at once at STmin 0 (1: each from the last one's
                                // confirmation)
};

// Identifiers in range for their format and distinct, maxRequest 1..4095.
bool isoTpConfigValid(const IsoTpServerConfig& c, std::string& why);

struct TpTxFrame {
    canbus::CanFrame frame;
    uint32_t tag = 0;
};

// A complete request with the frames that carried it (bus timestamps kept).
struct TpRequest {
    std::vector<uint8_t> data;
    bool functional = false;
    std::vector<canbus::CanFrame> frames;
};

struct TpStep {
    std::vector<TpTxFrame> tx;         // to send now, in this order
    std::optional<TpRequest> request;  // a request completed
    std::vector<TpIncident> incidents; // receptions dropped, transfers aborted
    std::optional<TpResult> txEnded;   // the response transfer ended (N_OK or why not)
};

class CIsoTpServer {
  public:
    explicit CIsoTpServer(const IsoTpServerConfig& config);
    const IsoTpServerConfig& config() const { return cfg_; }

    // Any frame seen on the bus; frames not addressed to us are ignored.
    TpStep onFrame(const canbus::CanFrame& f, uint64_t nowUs);
    // Our frame with this tag completed on the bus / was refused.
    TpStep onTxConfirmed(uint32_t tag, uint64_t nowUs);
    TpStep onTxFailed(uint32_t tag, uint64_t nowUs);
    // Runs the deadlines that are due.
    TpStep onTick(uint64_t nowUs);
    // The earliest pending deadline.
    std::optional<uint64_t> nextDeadlineUs() const;

    // Starts sending a response (1..4095 bytes); BUSY while one is being sent.
    TpResult startResponse(const std::vector<uint8_t>& data, uint64_t nowUs, TpStep& out);
    bool txBusy() const { return tx_.state != TxState::Idle; }
    bool rxBusy() const { return rx_.state != RxState::Idle; }

    void queueFault(const TpFault& f) { faults_.push_back(f); }
    void clearFaults() { faults_.clear(); }
    const std::deque<TpFault>& faults() const { return faults_; }

  private:
    enum class RxState : uint8_t { Idle, SendingWait, WaitCf };
    enum class TxState : uint8_t { Idle, WaitConfirm, WaitFc, WaitStMin };

    struct Rx {
        RxState state = RxState::Idle;
        std::vector<uint8_t> buf;
        uint16_t total = 0;
        uint8_t sn = 0;
        uint8_t blockCount = 0;
        uint16_t waitsLeft = 0;
        uint32_t waitSpacingUs = 0;
        uint32_t fcTag = 0; // our last FC; its confirmation starts the next wait
        bool fcOnBus = false;
        uint64_t deadlineUs = 0;
        std::vector<canbus::CanFrame> frames;
    };
    struct Tx {
        TxState state = TxState::Idle;
        std::vector<uint8_t> data;
        size_t offset = 0;
        uint8_t sn = 0;
        uint16_t frameIndex = 0; // of the next frame
        uint8_t bs = 0;          // of the tester's last FC
        uint8_t blockCount = 0;
        uint32_t stminUs = 0;
        uint64_t deadlineUs = 0;
        uint32_t awaitTag = 0;          // the SF, the FF or the latest CF
        std::deque<uint32_t> cfsQueued; // CFs sent and not yet confirmed, oldest first
        std::vector<TpFault> faults;    // those acting on this transfer
    };

    bool addressedToUs(const canbus::CanFrame& f, bool& functional) const;
    void onRequestFrame(const canbus::CanFrame& f, bool functional, uint64_t nowUs, TpStep& out);
    void onFirstFrame(const canbus::CanFrame& f, uint16_t total, const uint8_t* payload,
                      uint8_t payloadLen, uint64_t nowUs, TpStep& out);
    void onConsecutiveFrame(const canbus::CanFrame& f, uint8_t sn, const uint8_t* payload,
                            uint8_t payloadLen, uint64_t nowUs, TpStep& out);
    void onFlowControl(uint8_t fs, uint8_t bs, uint8_t stmin, uint64_t nowUs, TpStep& out);
    void dropRx(TpResult why, uint64_t nowUs, TpStep& out);
    void endTx(TpResult result, uint64_t nowUs, TpStep& out);
    void afterCfOnBus(uint64_t nowUs, TpStep& out);
    void sendNextCf(uint64_t nowUs, TpStep& out);
    // Sends CFs until the window is full, the block or the message ends, or STmin applies.
    void fillCfWindow(uint64_t nowUs, TpStep& out);
    bool cfsLeftInBlock() const;
    void sendFc(uint8_t fs, TpStep& out);
    // Applies this transfer's faults to the frame; false when it is to be dropped.
    bool applyTxFaults(uint8_t* frame, uint8_t n, uint8_t pciLen);
    uint32_t push(uint8_t* frame, uint8_t n, TpStep& out);
    std::vector<TpFault> takeResponseFaults(uint16_t frames);

    IsoTpServerConfig cfg_;
    Rx rx_;
    Tx tx_;
    std::deque<TpFault> faults_;
    uint32_t nextTag_ = 1;
};

} // namespace simecu
