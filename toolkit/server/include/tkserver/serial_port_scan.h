// The serial-port scan: a worker thread that looks for a serial VCI on the PC's COM ports every
// 5 s, remembers the port where one was found and reports each pass (port, found, active) to
// whoever is set as the receiver. While a serial VCI is connected the scan stays off its port.
#pragma once
#include "tkcommon/c_mutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tk {

class CConfigurationBase;
class CUserThread;

class CStatePort {
  public:
    // Receives each pass's result: the active port (0 none), found (state 1 or 2), active (2).
    using Report = std::function<void(int32_t port, bool found, bool active)>;

    CStatePort();
    virtual ~CStatePort();
    CStatePort(const CStatePort&) = delete;
    CStatePort& operator=(const CStatePort&) = delete;

    // Set before Init; a missing configuration means empty port lists and the power check on.
    void SetConfiguration(const CConfigurationBase* configuration) {
        configuration_ = configuration;
    }
    void SetReport(Report report) { report_ = std::move(report); }

    // Whether the skip list switches the scan off altogether (it holds "ALL", any case): the
    // server root then does not start it.
    static bool IsSwitchedOff(const char* skipList);

    void Init();
    void Stop();
    bool WaitFirstPass();
    // One pass for argument 0; any other argument only takes and releases the update mutex.
    int32_t updateVciTable(int32_t argument);
    void DoPerform(int32_t argument);
    bool LockUpdate(const char* requester);
    bool UnlockUpdate();

    // Set while a serial VCI is connected: every pass then only traces.
    void SetDisabled(bool on) { disabled_ = on; }
    bool IsDisabled() const { return disabled_; }

    int32_t ActivePort() const { return activePort_; }
    int32_t PreferredPort() const { return preferredPort_; }

    static constexpr uint32_t kIntervalMs = 5000;
    static constexpr uint32_t kFirstIntervalMs = 10;

  private:
    static bool threadFunction(void* self, void* parameter, int32_t reason);
    int32_t probe(int32_t port);
    const char* setting(bool skipList) const;

    const CConfigurationBase* configuration_ = nullptr;
    Report report_;
    C_Mutex performMutex_;
    C_Mutex updateMutex_;
    std::unique_ptr<CUserThread> thread_;
    int32_t requestedArgument_ = 0;
    int32_t* portList_ = nullptr;
    int32_t passCounter_ = 0;
    int32_t activePort_ = 0;
    int32_t preferredPort_ = 0;
    std::atomic<bool> disabled_{false};
    std::atomic<bool> firstPassDone_{false};
};

} // namespace tk
