// Collects vehicle announcements during a discovery window, or hands them one by one to the
// owner's entity callback when no window is open.
#pragma once
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "pdudoip/UDPSocketHandler.h"

namespace pdu {

class CDoIPEntityManager {
  public:
    explicit CDoIPEntityManager(uint16_t remotePort = doipwire::kDefaultPort,
                                uint16_t listenerPort = doipwire::kListenerPort)
        : handler_(remotePort, listenerPort) {}
    ~CDoIPEntityManager();

    bool initSockets();
    bool deinitSockets();
    void setEntityCallback(AFunctor* functor);
    uint32_t sendVehicleIdRequest(CVehicleIDTxMsg& request);
    void takeFoundEntities(std::list<std::unique_ptr<CAnnounceRxMsg>>& out);
    CUDPSocketHandler& handler() { return handler_; }
    // Waits until at least n announcements are collected (tests wait for an event, not a time).
    bool waitCollected(size_t n, int timeoutMs);

    void onAnnouncement(CAnnounceRxMsg* announcement);

  private:
    CUDPSocketHandler handler_;
    std::atomic<bool> collecting_{false};
    std::recursive_mutex lock_;
    std::condition_variable_any collected_;
    std::list<std::unique_ptr<CAnnounceRxMsg>> found_;
    TFunctorImplParam1<CDoIPEntityManager, CAnnounceRxMsg> announceFunctor_{
        this, &CDoIPEntityManager::onAnnouncement};
    std::atomic<AFunctor*> entityCallback_{nullptr};
};

} // namespace pdu
