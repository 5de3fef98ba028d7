// One simulated ECU without its bus: the transport, the services and the answers that wait for
// their time or for the transport. The answers to one request form a chain: each one leaves its
// gap after the previous one ended on the bus; chains of different requests share the transport
// one transfer at a time, the earliest due first. Pure like its parts: the driver hands in frames,
// confirmations and the time, and sends what comes back. It also keeps what tests observe:
// the requests received (with the frames that carried them) and the transport's incidents.
#pragma once
#include "simecu/IsoTpServer.h"
#include "simecu/KwpServices.h"
#include "simecu/Tp20Server.h"
#include "simecu/UdsResponder.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace simecu {

struct EcuCoreConfig {
    IsoTpServerConfig tp;
    UdsResponderConfig uds;
    std::vector<TpFault> faults; // queued at the start
    // Set: the ECU speaks KWP2000 over TP 2.0 instead of UDS over ISO 15765 (tp, uds and
    // faults are then unused).
    std::optional<Tp20ServerConfig> tp20;
    KwpServicesConfig kwp;
};

struct ObservedRequest {
    std::vector<uint8_t> data;
    bool functional = false;
    std::vector<canbus::CanFrame> frames; // as received, bus timestamps included
    uint64_t completedUs = 0;             // the driver's time when the last frame arrived
};

struct SentResponse {
    std::vector<uint8_t> data;
    uint64_t startedUs = 0;
    TpResult result = TpResult::N_OK; // how the transfer ended
};

class CEcuCore {
  public:
    explicit CEcuCore(const EcuCoreConfig& config);

    std::vector<TpTxFrame> onFrame(const canbus::CanFrame& f, uint64_t nowUs);
    std::vector<TpTxFrame> onTxConfirmed(uint32_t tag, uint64_t nowUs);
    std::vector<TpTxFrame> onTxFailed(uint32_t tag, uint64_t nowUs);
    std::vector<TpTxFrame> onTick(uint64_t nowUs);
    std::optional<uint64_t> nextDeadlineUs() const;

    // Sends these bytes as a response at atUs (or as soon after as the transport is free),
    // whether asked or not (1..4095 bytes).
    bool queueResponse(const std::vector<uint8_t>& data, uint64_t atUs);

    // The services and the transport of the ECU's kind; uds() and tp() are those of an
    // ISO 15765 ECU, kwp() and tp20() those of a TP 2.0 one (tp20() null otherwise).
    CServiceResponder& services();
    CUdsResponder& uds() { return uds_; }
    CIsoTpServer& tp() { return tp_; }
    CKwpServices& kwp() { return kwp_; }
    CTp20Server* tp20() { return tp20_ ? &*tp20_ : nullptr; }
    // A TP 2.0 ECU's disconnect of its own.
    std::vector<TpTxFrame> disconnect(uint64_t nowUs);

    const std::vector<ObservedRequest>& requests() const { return requests_; }
    const std::vector<TpIncident>& incidents() const { return incidents_; }
    // Responses whose transfer ended, in order.
    const std::vector<SentResponse>& responses() const { return responses_; }
    void clearObservations();

  private:
    struct Chain {
        std::deque<UdsAnswer> answers; // the front one is due at dueUs
        uint64_t dueUs = 0;
        uint64_t order = 0; // ties go to the older chain
        bool sending = false;
    };
    std::vector<TpTxFrame> absorb(TpStep&& step, uint64_t nowUs);
    void addChain(std::vector<UdsAnswer> answers, uint64_t nowUs);
    // The transfer of the sending chain ended: its next answer waits its gap from now.
    void transferEnded(TpResult result, uint64_t nowUs);
    void startDue(uint64_t nowUs, std::vector<TpTxFrame>& out);
    // The chain due first that is not sending, or chains_.end().
    std::vector<Chain>::const_iterator firstDue() const;

    bool txBusy() const { return tp20_ ? tp20_->txBusy() : tp_.txBusy(); }

    CIsoTpServer tp_;
    std::optional<CTp20Server> tp20_;
    CUdsResponder uds_;
    CKwpServices kwp_;
    std::vector<Chain> chains_;
    uint64_t nextOrder_ = 0;
    std::optional<SentResponse> current_;
    std::vector<ObservedRequest> requests_;
    std::vector<TpIncident> incidents_;
    std::vector<SentResponse> responses_;
};

} // namespace simecu
