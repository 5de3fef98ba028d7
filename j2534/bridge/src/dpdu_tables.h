// The bridge's own handles for D-PDU modules and logical links: small numbers counted from 1
// and never reused; the D-PDU handles live only inside the entries. The module table is used
// under the API lock; the link table has a lock of its own, because the message paths look
// links up outside the API lock.
#pragma once
#include "pduapi/pdu_api.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ptb {

// The create flag handed to the library: four zero bytes that its record points at. Shared
// by the open and the link so it lives as long as the link.
struct CreateFlagStorage {
    PDU_FLAG_DATA flag{4, nullptr};
    UNUM8 bytes[4] = {0, 0, 0, 0};
    CreateFlagStorage() { flag.pFlagData = bytes; }
    CreateFlagStorage(const CreateFlagStorage&) = delete;
    CreateFlagStorage& operator=(const CreateFlagStorage&) = delete;
};

// One open logical link. The fixed fields are written before the link enters the table; the
// atomic ones change while transfers on other threads hold the entry.
struct BridgeLink {
    uint32_t hMod = 0;
    uint32_t hCll = 0;
    bool dpduRawMode = false; // CP_RawMode was set to 1 after connect
    bool trx4410Can = false;
    std::atomic<bool> idsSetByScan{false};
    bool iso15765 = false;
    std::shared_ptr<CreateFlagStorage> createFlag;
    std::atomic<uint32_t> lastPrimitiveHandle{0};
    std::atomic<uint64_t> lastSendTimeMs{0};
    uint32_t resourceId = 0;
    std::string logicalLinkName;
    std::atomic<bool> resourceIdLogged{false};
    // The library tells the bridge of the link's events (WatchLinkEvents), so a receive waits
    // for the next one instead of sleeping; the link keeps the bridge loaded meanwhile.
    bool eventsWatched = false;
    std::shared_ptr<void> ownLibrary;
};

using LinkPtr = std::shared_ptr<BridgeLink>;

class CBridgeLinkTable {
  public:
    // A share of the entry, or null: a close on another thread never frees it under a user.
    LinkPtr find(uint32_t handle) const;
    void insert(uint32_t handle, LinkPtr link);
    // Removes the entry and hands it out (null when absent).
    LinkPtr take(uint32_t handle);
    // Removes every entry whose hMod is `hMod` (every entry for PDU_HANDLE_UNDEF), in handle
    // order.
    std::vector<std::pair<uint32_t, LinkPtr>> takeAll(uint32_t hMod = PDU_HANDLE_UNDEF);
    size_t size() const;
    bool empty() const { return size() == 0; }
    void clear() { takeAll(); }

  private:
    mutable std::mutex lock_;
    std::map<uint32_t, LinkPtr> links_;
};

std::map<uint32_t, uint32_t>& DpduModuleTable(); // bridge module handle -> hMod
CBridgeLinkTable& BridgeLinkTable();             // bridge link handle -> link
uint32_t NextModuleHandle();
uint32_t NextLinkHandle();

bool GetLinkRawMode(uint32_t linkHandle, uint8_t& rawMode);

} // namespace ptb
