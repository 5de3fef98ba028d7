// The process-wide API object behind the exports: construction and destruction of the library,
// the argument tests of every export, the system event queue, the callback queue and the
// callback thread. Its methods run under the API lock, which the exports take (shared, or
// exclusive for construct and destruct) and which lives as long as the library.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "pducore/RwLock.h"
#include <string>
#include <thread>
#include <vector>

#include <platform/sync.h>

#include <pduapi/pdu_api.h>

#include "pducore/Callback.h"
#include "pducore/Event.h"
#include "pducore/ItemQueue.h"
#include "pducore/ModuleManager.h"
#include "pducore/Toolkit.h"

namespace pdu {

class CPduApi {
  public:
    // Library-lifetime locks. Order: callback lock, then API lock.
    static CRwLock& apiLock();
    static std::recursive_mutex& callbackLock();

    // The object, created on first use; call with the API lock held.
    static CPduApi& instance();
    // Discards the object (its teardown destructs what is left); API lock held exclusively.
    static void discard();

    CPduApi();
    ~CPduApi();
    CPduApi(const CPduApi&) = delete;
    CPduApi& operator=(const CPduApi&) = delete;

    bool isConstructed() const { return constructed_; }

    T_PDU_ERROR construct(const char* options, void* apiTag);
    T_PDU_ERROR destruct();
    T_PDU_ERROR ioCtl(UNUM32 hMod, UNUM32 hCll, UNUM32 id, PDU_DATA_ITEM* in, PDU_DATA_ITEM** out);
    T_PDU_ERROR getVersion(UNUM32 hMod, PDU_VERSION_DATA* v);
    T_PDU_ERROR getStatus(UNUM32 hMod, UNUM32 hCll, UNUM32 hCoP, T_PDU_STATUS* status,
                          UNUM32* timestamp, UNUM32* extra);
    T_PDU_ERROR getLastError(UNUM32 hMod, UNUM32 hCll, T_PDU_ERR_EVT* code, UNUM32* hCoP,
                             UNUM32* timestamp, UNUM32* extra);
    T_PDU_ERROR getResourceStatus(PDU_RSC_STATUS_ITEM* item);
    T_PDU_ERROR createComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* rsc, UNUM32 rscId, void* tag,
                                     UNUM32* phCll, PDU_FLAG_DATA* flags);
    T_PDU_ERROR destroyComLogicalLink(UNUM32 hMod, UNUM32 hCll);
    T_PDU_ERROR connect(UNUM32 hMod, UNUM32 hCll);
    T_PDU_ERROR disconnect(UNUM32 hMod, UNUM32 hCll);
    T_PDU_ERROR lockResource(UNUM32 hMod, UNUM32 hCll, UNUM32 mask);
    T_PDU_ERROR unlockResource(UNUM32 hMod, UNUM32 hCll, UNUM32 mask);
    T_PDU_ERROR getComParam(UNUM32 hMod, UNUM32 hCll, UNUM32 id, PDU_PARAM_ITEM** out);
    T_PDU_ERROR setComParam(UNUM32 hMod, UNUM32 hCll, PDU_PARAM_ITEM* item);
    T_PDU_ERROR startComPrimitive(UNUM32 hMod, UNUM32 hCll, T_PDU_COPT type, UNUM32 size,
                                  UNUM8* data, PDU_COP_CTRL_DATA* ctrl, void* tag, UNUM32* phCoP);
    T_PDU_ERROR cancelComPrimitive(UNUM32 hMod, UNUM32 hCll, UNUM32 hCoP);
    T_PDU_ERROR getEventItem(UNUM32 hMod, UNUM32 hCll, PDU_EVENT_ITEM** out);
    T_PDU_ERROR destroyItem(PDU_ITEM* item);
    T_PDU_ERROR registerEventCallback(UNUM32 hMod, UNUM32 hCll, CALLBACKFNC fn);
    T_PDU_ERROR getObjectId(T_PDU_OBJT type, const char* name, UNUM32* id);
    T_PDU_ERROR getModuleIds(PDU_MODULE_ITEM** out);
    T_PDU_ERROR getResourceIds(UNUM32 hMod, PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM** out);
    T_PDU_ERROR getConflictingResources(UNUM32 rscId, PDU_MODULE_ITEM* modules,
                                        PDU_RSC_CONFLICT_ITEM** out);
    T_PDU_ERROR getUniqueRespIdTable(UNUM32 hMod, UNUM32 hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM** out);
    T_PDU_ERROR setUniqueRespIdTable(UNUM32 hMod, UNUM32 hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM* t);
    T_PDU_ERROR moduleConnect(UNUM32 hMod);
    T_PDU_ERROR moduleDisconnect(UNUM32 hMod);
    T_PDU_ERROR getTimestamp(UNUM32 hMod, UNUM32* out);

    // Events and callbacks of the whole library.
    void pushCallback(CALLBACKFNC fn, uint32_t level, T_PDU_EVT_DATA event, uint32_t hMod,
                      uint32_t hCll, void* cllTag);
    void cleanLinkCallbacks(uint32_t hMod, uint32_t hCll);
    // Takes the event; true when it was queued (else it was destroyed).
    bool putSystemEvent(CEvent* event);
    T_PDU_ERROR getSystemEvent(PDU_EVENT_ITEM** out);
    void notifySystemEvent(T_PDU_EVT_DATA event);
    // While one is alive on a thread, the callback thread is woken for what that thread queues
    // only when the last one ends: a primitive goes out before the wake can take its processor.
    class CHeldCallbackWake {
      public:
        CHeldCallbackWake();
        ~CHeldCallbackWake();
        // A copy holds as long as it lives, too.
        CHeldCallbackWake(const CHeldCallbackWake&) : CHeldCallbackWake() {}
    };
    bool startCallbackThread();
    bool stopCallbackThread();
    bool isCallbackThread() const;
    // A module that lost its VCI asks for its kind to be created anew.
    void recreateModules(int32_t kind, const std::string& options);
    IModuleManager* moduleManager() { return manager_.get(); }

  private:
    // For this long after its last callbacks the callback thread polls for its next wake-up.
    static constexpr uint64_t kCallbackPollUs = 200;
    void callbackThread();
    // The callback thread's wait for its wake event (at most 100 ms); false when it came not.
    bool awaitWake(uint64_t lastCallbacksUs);
    AModule* findModule(UNUM32 hMod);
    T_PDU_ERROR connectOneModule(UNUM32 hMod);

    std::thread thread_;
    plat::Event wake_{false, false};
    // The threads holding the callback wake (CHeldCallbackWake): how many holds each has and
    // whether it queued a callback meanwhile. A table of the API object, not thread-local
    // state: a library loaded at run time keeps thread-locals in dynamic TLS, whose first use
    // on a module's receive thread crashes the ThreadSanitizer runtime of gcc 12.
    struct WakeHold {
        std::thread::id thread;
        int holds;
        bool held;
    };
    std::mutex wakeHoldsLock_;
    std::vector<WakeHold> wakeHolds_;
    plat::Event threadEnded_{true, false};
    std::atomic<int> threadState_{2}; // 2 stopped, 0 running, 1 stop requested
    std::atomic<long> threadId_{0};
    CItemQueue<CEvent> systemEvents_{100, PDU_QUE_CIRCULAR};
    CItemQueue<CCallback> callbacks_{0, PDU_QUE_UNLIMITED};
    std::unique_ptr<IModuleManager> manager_;
    std::unique_ptr<IToolkit> toolkit_;
    bool constructed_ = false;
    void* apiTag_ = nullptr;
    uint64_t counterFrequency_ = 0;
    std::atomic<CALLBACKFNC> systemCallback_{nullptr};
};

} // namespace pdu
