// The base of every VCI module: module data and version record, status and connection state,
// the table of logical links by engine link number, the resource table, the module event
// queue and the module thread. It answers the module side of the API calls once for all module
// classes (status lock, connection check, link lookup, then the link) and is the module every
// logical link talks to.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <pduapi/pdu_api.h>

#include "pducore/Event.h"
#include "pducore/ItemQueue.h"
#include "pducore/Module.h"
#include "pdulink/ComLogicalLink.h"
#include "pdulink/LinkModule.h"
#include "pdumodules/ResourceTable.h"

namespace pdu {

struct NameIdRow {
    const char* name;
    uint32_t id;
};

// A physical ComParam change for the module thread: {resource id, hCll}.
class CMessage final : public IQueueAble {
  public:
    CMessage(uint32_t resourceId, uint32_t hCll) : resourceId(resourceId), hCll(hCll) {}
    uint32_t resourceId;
    uint32_t hCll;
};

class AModuleBase : public AModule, public ILinkModule {
  public:
    enum ConnectionState : int32_t { kConnNone = 0, kConnUp = 1, kConnClosed = 2, kConnLost = 3 };
    enum ThreadState : int32_t { kThreadRunning = 0, kThreadStopping = 1, kThreadStopped = 2 };
    static constexpr int32_t kCableUnread = -2;
    static constexpr uint32_t kVersionCheckOff = 0xFFFFFFFEu;

    explicit AModuleBase(const std::string& options);
    ~AModuleBase() override;
    AModuleBase(const AModuleBase&) = delete;
    AModuleBase& operator=(const AModuleBase&) = delete;

    // ---- the class's own hooks ----
    virtual std::vector<ResourceRow> createResourceTable() = 0;
    virtual bool refreshModuleStatus();
    virtual T_PDU_ERROR onModuleConnect() { return PDU_STATUS_NOERROR; }
    virtual T_PDU_ERROR onModuleDisconnect() { return PDU_STATUS_NOERROR; }
    virtual T_PDU_ERROR onCreateCll(CComLogicalLink&) { return PDU_STATUS_NOERROR; }
    virtual T_PDU_ERROR onDestroyCll(CComLogicalLink&) { return PDU_STATUS_NOERROR; }
    virtual T_PDU_ERROR validateCop(CComLogicalLink&, CCop&) { return PDU_STATUS_NOERROR; }
    virtual T_PDU_ERROR moduleIoCtl(uint32_t, uint32_t, PDU_DATA_ITEM*, PDU_DATA_ITEM**) {
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
    // A free engine link number for a link on the resource.
    virtual bool validateLinkTable(const ResourceRow& row, uint32_t* linkNumber);
    virtual void onConnectionLost();
    virtual void loadCrashLog() {}
    virtual bool isAvailable() { return true; }
    virtual T_PDU_ERROR sendFirmWareIoCtl(uint32_t, uint32_t, PDU_DATA_ITEM*, PDU_DATA_ITEM**) {
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
    virtual T_PDU_ERROR syncTime() { return PDU_STATUS_NOERROR; }
    virtual void wakeReceiveThread() {}

    // ---- AModule (what the API front calls) ----
    int32_t connectionState() const override { return connection_.load(); }
    T_PDU_ERROR moduleConnect() override;
    T_PDU_ERROR moduleDisconnect() override;
    T_PDU_ERROR checkVersion() override;
    T_PDU_ERROR updateCableId() override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR initAfterConnect(uint32_t, bool) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR ioCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in, PDU_DATA_ITEM** out) override;
    T_PDU_ERROR getVersion(PDU_VERSION_DATA* out) override;
    T_PDU_ERROR getStatus(uint32_t hCll, uint32_t hCoP, T_PDU_STATUS* status, UNUM32* timestamp,
                          UNUM32* extra) override;
    T_PDU_ERROR getLastError(uint32_t hCll, T_PDU_ERR_EVT* code, UNUM32* hCoP, UNUM32* timestamp,
                             UNUM32* extra) override;
    T_PDU_ERROR getResourceStatus(PDU_RSC_STATUS_DATA* entry) override;
    T_PDU_ERROR createComLogicalLink(PDU_RSC_DATA* rsc, uint32_t rscId, void* tag, UNUM32* phCll,
                                     PDU_FLAG_DATA* flags) override;
    T_PDU_ERROR destroyComLogicalLink(uint32_t hCll) override;
    T_PDU_ERROR connectCll(uint32_t hCll) override;
    T_PDU_ERROR disconnectCll(uint32_t hCll) override;
    T_PDU_ERROR lockResource(uint32_t hCll, uint32_t mask) override;
    T_PDU_ERROR unlockResource(uint32_t hCll, uint32_t mask) override;
    T_PDU_ERROR getComParam(uint32_t hCll, uint32_t id, PDU_PARAM_ITEM** out) override;
    T_PDU_ERROR setComParam(uint32_t hCll, PDU_PARAM_ITEM* item) override;
    T_PDU_ERROR startComPrimitive(uint32_t hCll, CCop* cop) override;
    T_PDU_ERROR cancelComPrimitive(uint32_t hCll, uint32_t hCoP) override;
    T_PDU_ERROR getEventItem(uint32_t hCll, PDU_EVENT_ITEM** out) override;
    T_PDU_ERROR registerEventCallback(uint32_t hCll, CALLBACKFNC fn) override;
    T_PDU_ERROR getResourceIds(PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM_DATA* out) override;
    T_PDU_ERROR getUniqueRespIdTable(uint32_t hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) override;
    T_PDU_ERROR setUniqueRespIdTable(uint32_t hCll, PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) override;
    T_PDU_ERROR getTimestamp(UNUM32* out) override;

    // ---- ILinkModule (what the links call) ----
    uint32_t getModuleHandle() const override { return data_.hMod; }
    uint32_t getMaxExecutingCops() const override { return maxExecutingCops_; }
    uint32_t getCurrentTimeUs() override { return 0xFFFFFFFFu; }
    T_PDU_ERROR onConnectCll(CComLogicalLink&) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR onDisconnectCll(CComLogicalLink&) override { return PDU_STATUS_NOERROR; }
    T_PDU_ERROR cancelCop(CComLogicalLink&, CCop*) override { return PDU_STATUS_NOERROR; }
    void pushCallback(CALLBACKFNC fn, uint32_t level, T_PDU_EVT_DATA event, uint32_t hCll,
                      void* cllTag) override;
    void wakeSendThread() override {}
    // A primitive was queued (status lock held shared): by default the module thread sends it.
    virtual void onCopQueued(uint32_t /*hCll*/) { wakeSendThread(); }
    bool mayTransmit(uint32_t resourceId, const CComLogicalLink& link) override;
    bool applyPhysicalComParams(CComLogicalLink& link, CComParams& active) override;
    uint32_t getProtocolId(uint32_t resourceId) const override;
    uint32_t getBusTypeId(uint32_t resourceId) const override;

    // ---- the rest of the module ----
    T_PDU_ERROR getObjectId(T_PDU_OBJT type, const char* name, UNUM32* id) const;
    T_PDU_ERROR getConflictingResources(uint32_t resourceId, std::vector<uint32_t>* out) const;
    const PDU_MODULE_DATA& moduleData() const { return data_; }
    uint32_t getModuleTypeId() const { return data_.ModuleTypeId; }
    uint32_t getModuleStatus() const { return status_.load(); }
    bool isConnected() const;
    void setModuleHandle(uint32_t slot);
    const std::string& options() const { return options_; }
    bool isIoCtlSupported(uint32_t id) const;
    const ResourceRow* resource(uint32_t resourceId) const;
    CResourceTable* resourceTable() { return resources_.get(); }
    int32_t cableId() const { return cableId_.load(); }
    uint32_t getMaxLinks() const { return maxLinks_; }

    // Link table. Lookups lock the link (the caller unlocks it). The order is link, then table:
    // with the table held a link is only tried (tryLock), never waited for, so a link's holder
    // may take the table (to unregister the link, or to look up another one).
    T_PDU_ERROR getLockedLink(uint32_t linkNumber, CComLogicalLink** out);
    T_PDU_ERROR getLockedLinkByHandle(uint32_t hCll, CComLogicalLink** out);
    // 0 locked, 1 busy, 0x60 empty, without waiting for the link.
    T_PDU_ERROR tryGetLink(uint32_t linkNumber, CComLogicalLink** out);
    // The numbers of the links in the table now, in ascending order.
    std::vector<uint32_t> linkNumbers();
    bool registerLink(uint32_t linkNumber, CComLogicalLink* link);
    bool unregisterLink(uint32_t linkNumber);

    bool putModuleEvent(CEvent* event);
    void queueModuleError(uint32_t code, uint32_t extra);
    void notifyModuleEvent(T_PDU_EVT_DATA event);
    bool setModuleStatus(uint32_t status);
    void setModuleStatusQuiet(uint32_t status) { status_ = status; }
    void queuePhysicalChange(uint32_t resourceId, uint32_t hCll);

  protected:
    // What the derived constructor fills in.
    void setVersionData(const PDU_VERSION_DATA& v);
    void setModuleData(uint32_t typeId, const std::string& name, const std::string& info,
                       uint32_t status);
    void setVendorTexts(const std::string& name, const std::string& info);
    void setProtocolTable(const NameIdRow* rows, uint32_t count);
    void setIoCtlTable(const NameIdRow* rows, uint32_t count);
    void setMaxLinks(uint32_t n) { maxLinks_ = n; }
    void setMaxExecutingCops(uint32_t n) { maxExecutingCops_ = n; }
    void setLinkOption(int32_t v) { linkOption_ = v; }
    void setConnectionState(int32_t s) { connection_ = s; }
    void buildResourceTable();
    // The version record: a status refresh writes the serial number from whichever thread runs
    // it (the API thread's module list, the receive thread's new module), under versionLock_.
    void setHWSerialNumber(uint32_t serial) {
        std::lock_guard<std::mutex> g(versionLock_);
        version_.HwSerialNumber = serial;
    }
    void setFirmwareVersion(uint32_t v, uint32_t date) {
        std::lock_guard<std::mutex> g(versionLock_);
        version_.FwVersion = v;
        version_.FwDate = date;
    }
    void setHwVersion(uint32_t v, uint32_t date) {
        std::lock_guard<std::mutex> g(versionLock_);
        version_.HwVersion = v;
        version_.HwDate = date;
    }
    PDU_VERSION_DATA versionData() const {
        std::lock_guard<std::mutex> g(versionLock_);
        return version_;
    }

    // Threads: the module thread runs moduleThread() until asked to stop.
    bool startModuleThread();
    bool stopModuleThread();
    virtual void moduleThread() {}
    void signalPhysicalChanges();
    bool hasPhysicalChanges() const { return !physicalChanges_.isEmpty(); }
    bool moduleThreadRunning() const { return moduleThreadState_.load() == kThreadRunning; }

    // Link-table life (under linkTableMutex_ only for the table itself).
    bool allocateLinkTable();
    void freeLinkTable();
    // Destroys every link without holding the link-table mutex while a link closes.
    void destroyAllLinks();
    T_PDU_ERROR destroyLink(uint32_t hCll);
    void disconnectAllLinks();
    T_PDU_ERROR connectionCheck() const;
    // The firmware version against the expected one, compared under mask; apiName names this
    // side in the message of a firmware that is newer.
    T_PDU_ERROR judgeFirmwareVersion(uint32_t mask, const char* apiName) const;
    // Runs f on the link of hCll, locked for the call; 0x60 when there is no such link.
    template <class F> T_PDU_ERROR onLockedLink(uint32_t hCll, F f) {
        CComLogicalLink* link = nullptr;
        if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
        const T_PDU_ERROR r = f(*link);
        link->unlock();
        return r;
    }

    std::shared_mutex statusLock_;
    std::recursive_mutex moduleMutex_;
    std::recursive_mutex linkTableMutex_;
    std::atomic<int32_t> moduleThreadState_{kThreadStopped};
    std::atomic<int32_t> receiveThreadState_{kThreadStopped};
    std::atomic<int32_t> cableId_{kCableUnread};
    mutable std::mutex versionLock_; // a leaf: held for a copy or one field's write
    PDU_VERSION_DATA version_{};
    uint32_t expectedFwVersion_ = kVersionCheckOff;

  private:
    PDU_MODULE_DATA data_{};
    std::string vendorName_, vendorInfo_;
    std::string options_;
    std::atomic<uint32_t> status_{PDU_MODST_NOT_AVAIL};
    std::atomic<int32_t> connection_{kConnNone};
    const NameIdRow* protocols_ = nullptr;
    uint32_t protocolCount_ = 0;
    const NameIdRow* ioctls_ = nullptr;
    uint32_t ioctlCount_ = 0;
    uint32_t maxLinks_ = 245;
    uint32_t maxExecutingCops_ = 1;
    int32_t linkOption_ = -2;
    std::unique_ptr<CResourceTable> resources_;
    std::vector<CComLogicalLink*> links_;
    // The numbers of the links there are, in order: a send pass looks at these only.
    std::vector<uint32_t> present_;
    bool haveLinkTable_ = false;
    // Lookups waiting for a link's lock, per link: it is not deleted before they are done.
    void unpinLink(const CComLogicalLink* link);
    void awaitUnpinned(const CComLogicalLink* link);
    std::mutex pinLock_;
    std::condition_variable unpinned_;
    std::map<const CComLogicalLink*, uint32_t> pins_;
    CItemQueue<CEvent> events_{100, PDU_QUE_CIRCULAR};
    CItemQueue<CMessage> physicalChanges_{0, PDU_QUE_UNLIMITED};
    std::atomic<CALLBACKFNC> callback_{nullptr};
    std::mutex lastErrorMutex_;
    uint32_t lastError_ = 0, lastErrorTime_ = 0xFFFFFFFFu, lastErrorExtra_ = 0;
    std::thread moduleThread_;
};

} // namespace pdu
