// Collects vehicle announcements during a discovery window, or hands them one by one to the
// owner's entity callback when no window is open. A window keeps at most answerBound()
// announcements; the rest are counted, dropped and logged once when the window closes.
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
    // What a workshop meets: the default of [SETTING] DoIPMaxEntities.
    static constexpr size_t kDefaultMaxEntities = 256;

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
    void setAnswerBound(size_t bound) { answerBound_ = bound ? bound : kDefaultMaxEntities; }
    size_t answerBound() const { return answerBound_; }

    void onAnnouncement(CAnnounceRxMsg* announcement);

  private:
    CUDPSocketHandler handler_;
    std::atomic<bool> collecting_{false};
    std::recursive_mutex lock_;
    std::condition_variable_any collected_;
    std::list<std::unique_ptr<CAnnounceRxMsg>> found_;
    std::atomic<size_t> answerBound_{kDefaultMaxEntities};
    size_t droppedAnswers_ = 0;
    TFunctorImplParam1<CDoIPEntityManager, CAnnounceRxMsg> announceFunctor_{
        this, &CDoIPEntityManager::onAnnouncement};
    std::atomic<AFunctor*> entityCallback_{nullptr};
};

} // namespace pdu
