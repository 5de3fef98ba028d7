// The resources of one module: bus type, protocol and pins of each, how many links each may
// carry, which share one physical channel (and so one physical ComParam set and the two API
// locks), and the creation and removal of the links on them.
//
// Lock order: a link's lock, then a resource entry's lock, then the shared physical set of the
// entry's channel, then the channel's lock state. The table takes other links (to suspend or
// resume their transmission, to queue lock and ComParam events) only while it holds no entry
// lock, one link at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pduapi/pdu_api.h>

#include "pdusets/AComParamSet.h"

namespace pdu {

class AModuleBase;
class CComLogicalLink;

// One row of a module's resource table as the module class defines it.
struct ResourceRow {
    uint32_t resourceId;
    std::string name;
    uint8_t controllerId; // 0xFF: the CAN monitor
    uint32_t busTypeId;
    uint32_t protocolId;
    uint32_t linkGroup;
    uint32_t maxLinks;
    std::vector<PDU_PIN_DATA> pins;
};

class CResourceTable {
  public:
    static constexpr uint32_t kNoOwner = 0xFFFFFFFFu;
    static constexpr int32_t kCableNone = -1; // no cable: nothing is found by data or id

    CResourceTable(AModuleBase& owner, std::vector<ResourceRow> rows);
    ~CResourceTable();
    CResourceTable(const CResourceTable&) = delete;
    CResourceTable& operator=(const CResourceTable&) = delete;

    const ResourceRow* findResource(uint32_t resourceId) const;
    uint32_t getResourceIdByName(const std::string& name) const;
    uint32_t size() const { return uint32_t(entries_.size()); }
    const ResourceRow& row(uint32_t index) const { return entries_[index]->row; }

    // Creates and registers a link on the resource; 0, 0x50, 0x30 or 1.
    T_PDU_ERROR registerLink(uint32_t resourceId, int32_t linkOption, void* tag,
                             const PDU_FLAG_DATA* flags, CComLogicalLink** out);
    // Removes the link from the module's table (which deletes it); 0, 0x60 or 1.
    T_PDU_ERROR unregisterLink(uint32_t hCll, uint32_t resourceId);

    T_PDU_ERROR getResourceStatus(PDU_RSC_STATUS_DATA* entry) const;
    // Turns the resources of the controller into not available (no link opens on them, and
    // their status tells so): those of the bus type, and for bus type 1 those of bus type 0 too.
    // A controller id of 0xFFFFFFFF matches nothing, a bus type of 0xFFFFFFFF only bus type 0
    // never.
    void markUnavailable(uint32_t controllerId, uint32_t busType);
    // Every resource available again (before the marks of a new connection).
    void markAllAvailable();
    std::vector<uint32_t> findMatchingResources(int32_t cableId, const PDU_RSC_DATA& data) const;
    T_PDU_ERROR selectResource(int32_t cableId, const PDU_RSC_DATA& data, uint32_t* out) const;
    std::vector<uint32_t> getConflictingResources(uint32_t resourceId, bool* known) const;

    T_PDU_ERROR lockResource(uint32_t resourceId, uint32_t hCll, uint32_t mask);
    T_PDU_ERROR unlockResource(uint32_t resourceId, uint32_t hCll, uint32_t mask);
    bool mayTransmit(uint32_t hCll, uint32_t resourceId) const;
    bool mayWritePhysical(uint32_t hCll, uint32_t resourceId) const;

    // Copies the shared physical set of the resource's channel into a link's set (change marks
    // cleared), under the resource's entry lock; false when the resource has no set.
    bool copyPhysicalComParams(uint32_t resourceId, AComParamSet& linkSet) const;
    // Copies the link's physical set into its channel's set when no other link holds the
    // physical lock; false (and the link's set reset to the channel's) when one does.
    bool applyPhysicalComParams(uint32_t hCll, uint32_t resourceId, AComParamSet& linkSet);

  private:
    struct Controller {
        uint32_t busTypeId;
        uint32_t controllerId;
        // The channel's two locks and the links that hold them: every entry of the channel
        // reads and sets them, so they have a lock of their own, not an entry's.
        mutable std::mutex stateLock;
        bool txLocked = false;
        bool physLocked = false;
        uint32_t physOwner = kNoOwner;
        uint32_t txOwner = kNoOwner;
        std::mutex setLock; // the physical set, shared by the entries of the channel
        std::unique_ptr<AComParamSet> physical;
    };
    struct Entry {
        ResourceRow row;
        Controller* controller = nullptr;
        uint32_t linkCount = 0;
        bool unavailable = false;
        mutable std::recursive_mutex lock;
    };

    Entry* entryOf(uint32_t resourceId) const;
    bool hasLinkCapacity(const Entry& e) const;
    void createControllers();
    void notifyTransmitQueue(const Entry& e, uint32_t hCll, bool locked);
    void signalLockChange(const Entry& e, uint32_t hCll);
    // Runs fn on every other link of the module on the entry's channel, each under its own lock.
    template <class Fn> void forOtherLinksOnChannel(const Entry& e, uint32_t hCll, Fn fn);

    AModuleBase& owner_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<Controller>> controllers_;
};

// Two pin sets are the same when every pin of one is in the other (number and type).
bool samePins(const std::vector<PDU_PIN_DATA>& a, uint32_t count, const PDU_PIN_DATA* b);

} // namespace pdu
