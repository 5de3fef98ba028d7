/*
 * Receives vehicle announcements from the UDP handler and either collects them or passes them on.
 * A request with its collect flag set opens a window in which answers go to found_;
 * takeFoundEntities closes it and hands the list over. Outside the window each announcement goes
 * to the entity callback.
 */
#include "pdudoip/DoIPEntityManager.h"

#include <chrono>

#include <pducore/Logger.h>

namespace pdu {

CDoIPEntityManager::~CDoIPEntityManager() {
    deinitSockets();
}

bool CDoIPEntityManager::initSockets() {
    handler_.setResponseCallback(&announceFunctor_);
    return handler_.open();
}

bool CDoIPEntityManager::deinitSockets() {
    return handler_.close();
}

void CDoIPEntityManager::setEntityCallback(AFunctor* functor) {
    if (functor) entityCallback_ = functor;
}

uint32_t CDoIPEntityManager::sendVehicleIdRequest(CVehicleIDTxMsg& request) {
    // The window opens before the request goes out, so a quick answer is not missed.
    if (request.collect) collecting_ = true;
    return handler_.sendVehicleIdRequest(request);
}

void CDoIPEntityManager::onAnnouncement(CAnnounceRxMsg* announcement) {
    std::unique_ptr<CAnnounceRxMsg> owned(announcement);
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (collecting_) {
            // Answers beyond the bound are deleted and counted; takeFoundEntities logs the number.
            if (found_.size() >= answerBound_) {
                ++droppedAnswers_;
                return;
            }
            found_.push_back(std::move(owned));
            collected_.notify_all();
            return;
        }
    }
    // Invoked without the lock, and the callback becomes the owner. With no callback set, the
    // announcement is deleted here.
    if (AFunctor* cb = entityCallback_) cb->invoke(owned.release());
}

void CDoIPEntityManager::takeFoundEntities(std::list<std::unique_ptr<CAnnounceRxMsg>>& out) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    out.splice(out.end(), found_);
    collecting_ = false;
    if (droppedAnswers_ > 0)
        CLogger::getInstance().log(kLevelWarning,
                                   "Vehicle identification: %u answers past DoIPMaxEntities=%u "
                                   "dropped",
                                   unsigned(droppedAnswers_), unsigned(answerBound_));
    droppedAnswers_ = 0;
}

} // namespace pdu

namespace pdu {

// Waits until n answers are in and returns false on time-out. The calling thread must not already
// hold lock_, since the wait releases one level.
bool CDoIPEntityManager::waitCollected(size_t n, int timeoutMs) {
    std::unique_lock<std::recursive_mutex> g(lock_);
    return collected_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [&] { return found_.size() >= n; });
}

} // namespace pdu
