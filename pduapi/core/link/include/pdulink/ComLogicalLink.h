// One ComLogicalLink: its handle and status, the working and active ComParams, the idle,
// execute and finish queues of its primitives and its event queue with the callback.
#pragma once
#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <thread>

#include <pduapi/pdu_api.h>

#include "pducore/Cop.h"
#include "pducore/Event.h"
#include "pducore/ItemQueue.h"
#include "pdulink/LinkModule.h"
#include "pdusets/ComParams.h"

namespace pdu {

// Carries communication primitives from the application to the module and events back. A primitive
// enters through startCop into the idle queue, executeNextCop moves it to the execute queue, and
// onCopAcknowledged or a cancel moves it to the finish queue, where it stays until getEventItem
// hands out its final status event. ComParams exist twice: edits go to the working set, and
// primitives run with the active set unless they ask for a temporary update. Apart from unlocked,
// which restores what it released, the methods do not take the mutex themselves; lock, tryLock and
// unlock are for the callers.
class CComLogicalLink {
  public:
    // Held only while disconnect runs. It is written without a status event, and because it
    // differs from offline, connect and the setup calls keep refusing.
    static constexpr uint32_t kStatusDisconnecting = 0x8053;
    // Stands for "no primitive" in events and in the last error; getStatusOf takes it as a
    // question about the link itself.
    static constexpr uint32_t kNoCop = 0xFFFFFFFFu;

    // `flags` is deep-copied; `comParams` are the link's first working set (the resource table
    // hands them over at registration).
    CComLogicalLink(ILinkModule* module, uint32_t resourceId, uint32_t linkIndex, void* cllTag,
                    const PDU_FLAG_DATA* flags, ComParamsPtr comParams);
    ~CComLogicalLink();
    CComLogicalLink(const CComLogicalLink&) = delete;
    CComLogicalLink& operator=(const CComLogicalLink&) = delete;

    // Recursive: each successful lock or tryLock needs one unlock by the same thread.
    void lock();
    bool tryLock();
    // False when the calling thread did not hold the mutex (nothing is released then).
    bool unlock();

    uint32_t getHandle() const { return hCll_; }
    uint32_t getResourceId() const { return resourceId_; }
    void* getTag() const { return tag_; }
    uint32_t getStatus() const { return status_; }
    // Queues no status event, unlike changeStatus.
    void setStatusRaw(uint32_t s) { status_ = s; }
    bool changeStatus(uint32_t s);
    bool changeStatusIf(uint32_t expected, uint32_t s);
    uint32_t getCreateFlags() const { return createFlags_; }
    uint32_t getProtocolId() const;
    uint32_t getBusTypeId() const;
    // Set on the creating thread while the module's threads may already step the link.
    void setProtocolObject(void* p) { protocolObject_.store(p, std::memory_order_release); }
    // The acquire load pairs with the release store in setProtocolObject, so a thread that sees
    // the pointer also sees the object's earlier initialisation.
    void* getProtocolObject() const { return protocolObject_.load(std::memory_order_acquire); }
    // Becomes true when an application's parameter update finishes without error, and stays true
    // until resetUpdateEvent.
    bool isUpdateDone() const { return updateDone_; }
    void resetUpdateEvent() { updateDone_ = false; }

    T_PDU_ERROR setEventQueueProperties(uint32_t size, uint32_t mode);
    uint32_t getEventQueueSize() const { return eventQueueSize_; }
    uint32_t getEventQueueMode() const { return eventQueueMode_; }
    T_PDU_ERROR connect();
    T_PDU_ERROR disconnect();
    // Takes the primitive over on success; on failure the caller keeps it.
    T_PDU_ERROR startCop(CCop* cop);
    T_PDU_ERROR cancelCop(uint32_t hCoP);
    bool executeNextCop(CCop** out);
    uint8_t findExecutingCop(uint32_t hCoP, CCop** out) {
        return execute_->findByHandle(hCoP, out);
    }
    void onCopAcknowledged(CCop* cop);
    void cancelAndFinish(CCop*& cop);
    void finish(CCop*& cop);

    bool queueEvent(CEvent* event);
    uint32_t queueCopStatus(CCop* cop, uint32_t status);
    void queueError(uint32_t code, uint32_t extra, uint32_t timestamp, CCop* cop);
    void queueResult(CCop* cop, uint32_t rxFlag, uint32_t uniqueRespId, uint32_t acceptanceId,
                     uint32_t txMsgDone, uint32_t startMsg, uint32_t headerLength,
                     const uint8_t* header, uint32_t footerLength, const uint8_t* footer,
                     uint32_t dataLength, const uint8_t* data);
    T_PDU_ERROR getEventItem(PDU_EVENT_ITEM** out);
    T_PDU_ERROR registerEventCallback(CALLBACKFNC fn);
    void notify(T_PDU_EVT_DATA event);
    T_PDU_ERROR getStatusOf(uint32_t hCoP, T_PDU_STATUS* status, uint32_t* timestamp,
                            uint32_t* extraInfo);
    void setLastError(uint32_t code, uint32_t hCoP, uint32_t extra);
    void getLastError(uint32_t* code, uint32_t* hCoP, uint32_t* timestamp, uint32_t* extra) const;

    // The working set can be replaced by startCop and setActiveComParams, so a pointer kept from
    // here may no longer be the one the link edits.
    ComParamsPtr getComParams() const { return working_; }
    ComParamsPtr getActiveComParams() const { return active_; }
    void setActiveComParams(ComParamsPtr cp);
    T_PDU_ERROR getComParam(uint32_t id, PDU_PARAM_ITEM** out) const;
    T_PDU_ERROR setComParam(const PDU_PARAM_ITEM* item);
    T_PDU_ERROR getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const;
    T_PDU_ERROR setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table);
    T_PDU_ERROR getActiveUNUM32(uint32_t id, uint32_t* value) const;

    // Primitives can still be queued; they wait until resumeTransmission reopens the queue.
    void suspendTransmission() { idle_->closeForReading(); }
    void resumeTransmission();
    uint8_t clearCopQueues();
    uint8_t clearEventQueue() { return events_->clear(); }
    void closeForDestroy();

    uint32_t idleCount() const { return idle_->size(); }
    uint32_t executeCount() const { return execute_->size(); }
    uint32_t finishCount() const { return finish_->size(); }
    uint32_t eventCount() const { return events_->size(); }

  private:
    static void disposeIdle(void* owner, CCop* cop);
    static void disposeExecuting(void* owner, CCop* cop);
    void makeActive(CCop* cop);
    bool removeFromExecute(CCop*& cop);
    uint32_t now() const { return module_ ? module_->getCurrentTimeUs() : 0xFFFFFFFFu; }
    // Releases the mutex around a call into the module when this thread held it.
    template <class F> auto unlocked(F f);

    // Not owned and may be null; it has to outlive the link.
    ILinkModule* module_;
    uint32_t hCll_;
    uint32_t resourceId_;
    uint32_t eventQueueSize_ = 0;
    uint32_t eventQueueMode_ = PDU_QUE_UNLIMITED;
    uint32_t status_ = PDU_CLLST_OFFLINE;
    uint32_t createFlags_ = 0;
    // The link's own deep copy, freed in the destructor.
    PDU_FLAG_DATA* flags_ = nullptr;
    void* tag_;
    std::atomic<void*> protocolObject_{nullptr};
    CALLBACKFNC callback_ = nullptr;
    uint32_t lastError_ = 0, lastErrorTime_ = 0xFFFFFFFFu, lastErrorExtra_ = 0,
             lastErrorCop_ = kNoCop;
    std::unique_ptr<CItemQueue<CEvent>> events_;
    std::unique_ptr<CItemQueue<CCop>> idle_;
    std::unique_ptr<CItemQueue<CCop>> execute_;
    std::unique_ptr<CItemQueue<CCop>> finish_;
    ComParamsPtr working_;
    ComParamsPtr active_;
    std::recursive_mutex mutex_;
    // Atomic because unlock reads it before it is known whether the calling thread holds the
    // mutex.
    std::atomic<std::thread::id> owner_{};
    // Read and written only by the thread that holds the mutex, so it needs no atomic.
    uint32_t depth_ = 0;
    bool updateDone_ = false;
};

} // namespace pdu
