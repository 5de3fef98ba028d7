// A simulated ECU on a bus of canbusd: CEcuCore driven by one thread that joins the bus, hands
// in every frame, confirmation and deadline, and sends what the core returns. Tests script it
// through the methods below (all thread-safe; changes act on the next request) and observe the
// requests it received.
#pragma once
#include "canbus/CanBusClient.h"
#include "simecu/EcuCore.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simecu {

struct SimEcuConfig : EcuCoreConfig {
    std::string bus = "can0";
    std::string socketPath; // empty: $VCI_SIM_DIR/canbusd.sock
};

// Transport identifiers valid and a 17-character VIN; otherwise false with a reason.
bool simEcuConfigValid(const SimEcuConfig& c, std::string& why);

class CSimEcu {
  public:
    explicit CSimEcu(const SimEcuConfig& config);
    ~CSimEcu();
    CSimEcu(const CSimEcu&) = delete;
    CSimEcu& operator=(const CSimEcu&) = delete;

    // Joins the bus and starts answering; false with lastError() (bad configuration, no bus).
    bool start();
    // Leaves the bus; a transfer under way is cut off. Safe to call twice.
    void stop();
    // False before start, after stop and once the bus connection was lost.
    bool running() const { return running_.load(); }
    std::string lastError() const;
    const SimEcuConfig& config() const { return cfg_; }
    // "simecu ready bus=can0 req=7E0 resp=7E8 func=7DF" (8 digits for 29-bit identifiers), or
    // "simecu ready bus=can0 tp20 address=01 setup=201 rx=740".
    std::string readyLine() const;

    // ---- scripting ----
    bool setAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer);
    bool setNoAnswer(const std::vector<uint8_t>& request);
    bool removeAnswer(const std::vector<uint8_t>& request);
    bool setDid(uint16_t did, const std::vector<uint8_t>& data);
    void queueNrc(const NrcSequence& s);
    void queueFault(const TpFault& f);
    void clearFaults();
    void setResponseDelayMs(uint32_t ms);
    // A TP 2.0 ECU sends A8 now; false for an ISO 15765 ECU or when the bus refused it.
    bool disconnect();
    // Sends a response nobody asked for, afterMs from now.
    bool sendUnsolicited(const std::vector<uint8_t>& data, uint32_t afterMs = 0);

    // ---- observation ----
    std::vector<ObservedRequest> requests() const;
    std::vector<TpIncident> incidents() const;
    std::vector<SentResponse> responses() const;
    // Wait until at least n are there; false on time-out.
    bool waitForRequests(size_t n, int timeoutMs) const;
    bool waitForIncidents(size_t n, int timeoutMs) const;
    bool waitForResponses(size_t n, int timeoutMs) const;
    void clearObservations();

    // Anything else of the core, under the ECU's lock; f must not block.
    template <class F> auto withCore(F&& f) {
        std::lock_guard<std::mutex> lock(m_);
        struct Wake {
            CSimEcu* self;
            ~Wake() { self->wake(); }
        } w{this};
        return f(core_);
    }

  private:
    void run();
    // Sends frames; a refused one goes back to the core at once.
    bool sendFrames(std::vector<TpTxFrame> frames);
    void fail(const std::string& why);
    void wake();
    template <class Pred> bool waitFor(Pred p, int timeoutMs) const;

    SimEcuConfig cfg_;
    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    CEcuCore core_;
    canbus::CCanBusClient client_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1;
    std::string lastError_;
};

} // namespace simecu
