/*
 * Presents a set of announced DoIP entities as one module and drives the UDS links opened on it.
 * The entity list, guarded by entityLock_, feeds the module's texts and gives a link the IP
 * address for a gateway address. Each logical link gets a CUDSLink on creation and loses it on
 * destruction. Queued primitives reach that object through stepLink, called by the module thread
 * or directly from onCopQueued and the link's receive callback. Results and status come back
 * through RxDataCB and RxStatusCB, which find the primitive by its handle.
 */
#include "pdudoip/Module_DOIP.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <platform/clock.h>
#include <pducore/Cop.h>
#include <pducore/Logger.h>
#include <pducore/PduApi.h>
#include <pdumodules/IoCtlIds.h>

#include "pdudoip/UDSLink.h"

namespace pdu {

namespace {

constexpr uint32_t kNoHandle = 0xFFFFFFFFu;
constexpr uint32_t kCopsPerStep = 10;
constexpr uint32_t kLinkEventQueueSize = 100;

const NameIdRow kDoipProtocols[] = {{"ISO_14229_5_on_ISO_13400_2", CModule_DOIP::kProtocolId}};

const NameIdRow kDoipIoCtls[] = {
    {"PDU_IOCTL_RESET", kIoCtlReset},
    {"PDU_IOCTL_CLEAR_TX_QUEUE", kIoCtlClearTxQueue},
    {"PDU_IOCTL_SUSPEND_TX_QUEUE", kIoCtlSuspendTxQueue},
    {"PDU_IOCTL_RESUME_TX_QUEUE", kIoCtlResumeTxQueue},
    {"PDU_IOCTL_CLEAR_RX_QUEUE", kIoCtlClearRxQueue},
    {"PDU_IOCTL_START_MSG_FILTER", kIoCtlStartMsgFilter},
    {"PDU_IOCTL_STOP_MSG_FILTER", kIoCtlStopMsgFilter},
    {"PDU_IOCTL_CLEAR_MSG_FILTER", kIoCtlClearMsgFilter},
    {"PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES", kIoCtlSetEventQueueProperties},
    {"PDU_IOCTL_GET_CABLE_ID", kIoCtlGetCableId},
    {"PDU_IOCTL_VEHICLE_ID_REQUEST", kIoCtlVehicleIdRequest},
};

// Indexed by the module kind, so the order must match the values of kEntity, kVehicle, kGroup and
// kCollection.
const char* const kKindNames[] = {"MVCI_ISO_13400_DoIP_Entity", "MVCI_ISO_13400_DoIP_Vehicle",
                                  "MVCI_ISO_13400_DoIP_Group", "MVCI_ISO_13400_DoIP_Collection"};

// A 64-byte text field: the text, a zero byte, blanks up to the last byte, which is zero.
void textField(CHAR8 (&field)[64], const char* text) {
    std::memset(field, ' ', sizeof field);
    // At most 62 characters are kept: a text of 70 is cut to 62, with its zero byte at index 62
    // and the fixed one at 63.
    const size_t n = std::min(std::strlen(text), sizeof field - 2);
    std::memcpy(field, text, n);
    field[n] = 0;
    field[sizeof field - 1] = 0;
}

PDU_VERSION_DATA doipVersion() {
    PDU_VERSION_DATA v{};
    v.MVCI_Part1StandardVersion = 0x02010100;
    v.MVCI_Part2StandardVersion = 0x02010100;
    v.HwSerialNumber = 0;
    textField(v.HwName, "ISO_13400_DoIP_Vehicle");
    v.HwVersion = 0x01000000;
    v.HwDate = 0x26010100;
    v.HwInterface = 1;
    textField(v.FwName, "DOIP PFW");
    v.FwVersion = 0xFFFFFFFE;
    v.FwDate = 0;
    textField(v.VendorName, "Corvid Marrow GmbH");
    textField(v.PDUApiSwName, "ISO22900-2 MVCI D-PDU-API");
    v.PDUApiSwVersion = 0x02010100;
    v.PDUApiSwDate = 0x2C050600;
    return v;
}

std::string hex6(const uint8_t* b) {
    char t[24];
    std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return t;
}

std::string vinText(const char* vin) {
    // A VIN that fills all 17 characters need not have a zero byte after it, so the length is
    // capped here.
    return std::string(vin, strnlen(vin, 17));
}

} // namespace

CModule_DOIP::CModule_DOIP(uint32_t kind, const char* vin) : AModuleBase(""), kind_(kind) {
    if (vin) {
        // Copies the full array size whatever the text length, so the caller's buffer must be at
        // least that long.
        std::memcpy(vin_, vin, sizeof vin_);
        haveVin_ = true;
    }
    buildResourceTable();
    setVersionData(doipVersion());
    setModuleData(kModuleTypeId, "VendorName='Corvid Marrow GmbH' MVCIFriendlyName='DOIP'",
                  "Interface='Ethernet'", PDU_MODST_NOT_AVAIL);
    setProtocolTable(kDoipProtocols, uint32_t(std::size(kDoipProtocols)));
    setIoCtlTable(kDoipIoCtls, uint32_t(std::size(kDoipIoCtls)));
    setMaxLinks(kMaxLinks);
    setLinkOption(10);
    // Cyclic primitives stay executing between their cycles beside the one being sent.
    setMaxExecutingCops(kCopsPerStep);
    setConnectionState(kConnNone);
    refreshModuleStatus();
}

CModule_DOIP::~CModule_DOIP() {
    moduleDisconnect();
    // The thread's loop uses the wake lock and flag of this class, so it must have ended before
    // these members are destroyed.
    stopModuleThread();
}

std::vector<ResourceRow> CModule_DOIP::createResourceTable() {
    return {{kResourceId,
             "ISO_13400_on_IEEE_802_3",
             0,
             3,
             kProtocolId,
             0,
             kMaxLinks,
             {{12, 4}, {3, 5}}}};
}

// ---- entities ----

bool CModule_DOIP::matchesVIN(const char* vin) const {
    return vin && haveVin_ && std::memcmp(vin, vin_, sizeof vin_) == 0;
}

// Hands out a pointer to the stored entry, which the list still owns: it dies when removeEntity
// erases that entry. Pass null for out to test only for presence.
bool CModule_DOIP::findEntityByAddress(const IpAddressRecord& address, CAnnounceRxMsg** out) {
    std::lock_guard<std::recursive_mutex> g(entityLock_);
    for (auto& e : entities_)
        if (e->senderAddress == address) {
            if (out) *out = e.get();
            return true;
        }
    return false;
}

// Takes ownership of the announcement. Duplicates are not looked for here, so a caller that wants
// one entry per address has to ask findEntityByAddress first.
bool CModule_DOIP::addEntity(CAnnounceRxMsg* announcement) {
    {
        std::lock_guard<std::recursive_mutex> g(entityLock_);
        entities_.emplace_back(announcement);
    }
    updateModuleTexts();
    return true;
}

bool CModule_DOIP::removeEntity(const CAnnounceRxMsg& announcement) {
    if (isConnected()) return false;
    bool empty = false;
    {
        std::lock_guard<std::recursive_mutex> g(entityLock_);
        auto it = std::find_if(entities_.begin(), entities_.end(),
                               [&](const auto& e) { return *e == announcement; });
        if (it == entities_.end()) return false;
        entities_.erase(it);
        empty = entities_.empty();
    }
    if (empty) setModuleStatus(PDU_MODST_NOT_AVAIL);
    updateModuleTexts();
    return true;
}

// Overwrites the entry in place, so pointers from findEntityByAddress stay valid; stored must be
// an entry of this module's list for the lock to protect it.
void CModule_DOIP::replaceEntity(CAnnounceRxMsg& stored, const CAnnounceRxMsg& announcement) {
    {
        std::lock_guard<std::recursive_mutex> g(entityLock_);
        stored = announcement;
    }
    updateModuleTexts();
}

size_t CModule_DOIP::entityCount() {
    std::lock_guard<std::recursive_mutex> g(entityLock_);
    return entities_.size();
}

bool CModule_DOIP::isAvailable() {
    return entityCount() > 0;
}

void CModule_DOIP::updateModuleTexts() {
    // Held until the texts are set, so two updates cannot finish out of order and leave the texts
    // of an older list.
    std::lock_guard<std::recursive_mutex> g(entityLock_);
    const uint32_t kind = kind_ <= kCollection ? kind_ : kCollection;
    std::string name = std::string("Type='") + kKindNames[kind] + "' ";
    if (!entities_.empty()) {
        const CAnnounceRxMsg& first = *entities_.front();
        if (kind == kEntity) name += "EID='" + hex6(first.eid) + "'";
        if (kind == kVehicle) name += "VIN='" + vinText(first.vin) + "'";
        if (kind == kGroup) name += "GroupID='" + hex6(first.gid) + "'";
    }
    std::string info;
    if (kind != kEntity) info = "Count='" + std::to_string(entities_.size()) + "' ";
    size_t i = 0;
    for (const auto& e : entities_) {
        // Only a single entity's keys go without a number. A group of two at 0x1000 and 0x1001
        // gives Count='2', then LA0='0x1000' with its fields, then LA1='0x1001' with its own.
        const std::string n = kind == kEntity ? "" : std::to_string(i);
        char la[8];
        std::snprintf(la, sizeof la, "0x%04X", e->logicalAddress);
        info += "LA" + n + "='" + la + "' ";
        info += "IP" + n + "='" + ipAddressToString(e->senderAddress) + "' ";
        const std::string eid = hex6(e->eid), gid = hex6(e->gid), vin = vinText(e->vin);
        switch (kind) {
        case kEntity:
            info += "VIN='" + vin + "' GroupID='" + gid + "' ";
            break;
        case kVehicle:
            info += "EID" + n + "='" + eid + "' GroupID" + n + "='" + gid + "' ";
            break;
        case kGroup:
            info += "EID" + n + "='" + eid + "' VIN" + n + "='" + vin + "' ";
            break;
        default:
            info += "EID" + n + "='" + eid + "' VIN" + n + "='" + vin + "' GroupID" + n + "='" +
                    gid + "' ";
            break;
        }
        ++i;
    }
    setVendorTexts(name, info);
}

// Fills out and leaves result at 0 only if exactly one entity has the logical address. The search
// goes on after the first match to notice a second: with 0x1000 announced by two entities, the
// caller gets the ambiguity error and out stays as it was.
void CModule_DOIP::getEntityAddress(uint32_t gatewayAddress, IpAddressRecord& out,
                                    uint32_t& result) {
    std::lock_guard<std::recursive_mutex> g(entityLock_);
    const CAnnounceRxMsg* found = nullptr;
    result = 0;
    for (const auto& e : entities_) {
        if (e->logicalAddress != gatewayAddress) continue;
        if (found) {
            result = PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS;
            return;
        }
        found = e.get();
    }
    if (!found) {
        result = PDU_ERR_COMM_PC_TO_VCI_FAILED;
        return;
    }
    out = found->senderAddress;
}

// ---- links ----

uint32_t CModule_DOIP::getCurrentTimeUs() {
    // A millisecond clock scaled to microseconds: it moves in steps of 1000 and wraps after 2^32
    // microseconds, about 71.6 minutes, so compare two values by their unsigned difference.
    return uint32_t(plat::monoMs() * 1000);
}

bool CModule_DOIP::validateLinkTable(const ResourceRow& row, uint32_t* linkNumber) {
    if (row.protocolId != kProtocolId) return false;
    return AModuleBase::validateLinkTable(row, linkNumber);
}

T_PDU_ERROR CModule_DOIP::onCreateCll(CComLogicalLink& link) {
    CComLogicalLink* l = &link;
    // Held as the link's protocol object until onDestroyCll deletes it. The callbacks keep a bare
    // pointer to the link, so the link must outlive this object.
    auto* uds = new CUDSLink(
        [this, l](uint32_t h, CDiagnosticRxMsg& m) { return RxDataCB(*l, h, m); },
        [this, l](uint32_t h, uint32_t code, uint32_t t) { RxStatusCB(*l, h, code, t); },
        [this](uint32_t gw, IpAddressRecord& a, uint32_t& r) { getEntityAddress(gw, a, r); },
        // A message for the link is handled on the thread that received it.
        [this, n = link.getHandle() & 0xFFFFu] {
            // Declared before hold and so destroyed after it: the held wake ends while this step
            // still exists.
            CDoIPChannel::ReceiveThreadStep step;
            CPduApi::CHeldCallbackWake hold; // the result and its end go out as one
            stepOrWake(n);
            if (step.lossLeft()) wakeSendThread();
        });
    link.setProtocolObject(uds);
    return link.setEventQueueProperties(kLinkEventQueueSize, link.getEventQueueMode());
}

T_PDU_ERROR CModule_DOIP::onDestroyCll(CComLogicalLink& link) {
    CUDSLink* uds = udsLinkOf(link);
    link.setProtocolObject(nullptr);
    delete uds;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModule_DOIP::onConnectCll(CComLogicalLink& link) {
    CUDSLink* uds = udsLinkOf(link);
    if (!uds) return PDU_ERR_FCT_FAILED;
    // Goes before connect, so the connection is made with the link's current parameters.
    uds->setComParams(link.getComParams(), true);
    return T_PDU_ERROR(uds->connect());
}

T_PDU_ERROR CModule_DOIP::onDisconnectCll(CComLogicalLink& link) {
    CUDSLink* uds = udsLinkOf(link);
    if (!uds) return PDU_ERR_FCT_FAILED;
    uds->disconnect();
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModule_DOIP::cancelCop(CComLogicalLink& link, CCop* cop) {
    // The link released its lock for this call: take it again so the module thread's step
    // cannot run beside the cancel.
    link.lock();
    CUDSLink* uds = udsLinkOf(link);
    const uint32_t r = uds && cop ? uds->cancelCop(cop->getHandle()) : 1;
    link.unlock();
    return r == 0 ? PDU_STATUS_NOERROR : PDU_ERR_FCT_FAILED;
}

void CModule_DOIP::wakeSendThread() {
    {
        // The flag is set under the lock that the module thread sleeps with; a wake that comes
        // just before it sleeps is then seen by its predicate and not lost.
        std::lock_guard<std::mutex> g(wakeLock_);
        woken_ = true;
    }
    wakeSignal_.notify_one();
}

void CModule_DOIP::onCopQueued(uint32_t hCll) {
    stepOrWake(hCll & 0xFFFFu);
}

// Returns false only when the link is busy (PDU_ERR_FCT_FAILED); any other lookup error counts as
// done, with nothing to retry. It may set more to true but never resets it, so callers start it at
// false and can share it across links.
bool CModule_DOIP::stepLink(uint32_t n, bool* more) {
    CComLogicalLink* link = nullptr;
    // Never wait for a link here: a connection's receive thread steps with the connection's lock
    // held, which the link's holder may be waiting for (to register or release a channel).
    const T_PDU_ERROR r = tryGetLink(n, &link);
    if (r != PDU_STATUS_NOERROR) return r != PDU_ERR_FCT_FAILED;
    CUDSLink* uds = udsLinkOf(*link);
    if (uds && link->getStatus() > PDU_CLLST_OFFLINE &&
        link->getStatus() != CComLogicalLink::kStatusDisconnecting) {
        CCop* cop = nullptr;
        // New primitives go in before process runs, so this step can already act on them. process
        // stands first in the || so that it runs even if more is already true.
        for (uint32_t i = 0; i < kCopsPerStep && link->executeNextCop(&cop); ++i)
            uds->addCop(cop);
        *more = uds->process() || *more;
    }
    link->unlock();
    return true;
}

// Steps the link on the calling thread and returns without a wake once nothing more is waiting. A
// busy link, work left after eight steps or a module thread that is not running ends in a wake
// instead.
void CModule_DOIP::stepOrWake(uint32_t n) {
    // A step takes one received message: the ones already waiting (an acknowledge before its
    // response) are taken here too, a few at most before the module thread goes on.
    for (int i = 0; i < 8 && moduleThreadRunning(); ++i) {
        bool more = false;
        if (!stepLink(n, &more)) break;
        if (!more) return;
    }
    wakeSendThread();
}

void CModule_DOIP::moduleThread() {
    while (moduleThreadRunning()) {
        bool more = false, busy = false;
        // Every link gets its turn even if an earlier one was busy, since stepLink stands before
        // the ||. One busy link is enough to shorten the wait below from 1000 to 50 microseconds.
        for (uint32_t n = 0; n < kMaxLinks && moduleThreadRunning(); ++n)
            busy = !stepLink(n, &more) || busy;
        if (more) continue; // a message is already waiting: no reason to sleep
        // A link that was busy is tried again soon, not after a whole round.
        const auto wait = busy ? std::chrono::microseconds(50) : std::chrono::microseconds(1000);
        std::unique_lock<std::mutex> g(wakeLock_);
        // Returns at once if a wake came during the round above; clearing the flag under the same
        // lock leaves later wakes for the next sleep.
        wakeSignal_.wait_for(g, wait, [this] { return woken_; });
        woken_ = false;
    }
}

// ---- what the UDS links report ----

uint32_t CModule_DOIP::RxDataCB(CComLogicalLink& link, uint32_t hCoP, CDiagnosticRxMsg& m) {
    CCop* cop = nullptr;
    const uint8_t r = link.findExecutingCop(hCoP, &cop);
    if (r != 0 || !cop) return r;
    link.queueResult(cop, 0, m.getResponseId(), m.getAcceptanceId(), 0xFFFFFFFFu, m.receiveTimeUs,
                     0, nullptr, 0, nullptr, m.getDataLength(), m.getData());
    return 0;
}

// Without a primitive handle the code concerns the link: a tester present error, or a closed
// connection, which takes an online link down. With one, it becomes an error event, an end or a
// status change of that primitive.
void CModule_DOIP::RxStatusCB(CComLogicalLink& link, uint32_t hCoP, uint32_t code,
                              uint32_t timeMs) {
    // Milliseconds to microseconds, 1500 becoming 1500000. 0xFFFFFFFF is passed on unscaled, as
    // the product would wrap to 0xFFFFFC18 and look like an ordinary time.
    const uint32_t ts = timeMs == 0xFFFFFFFFu ? timeMs : timeMs * 1000u;
    if (hCoP == kNoHandle) {
        if (code >= CUDSLink::kCodeResend && code <= CUDSLink::kCodeTpOther) {
            link.queueError(PDU_ERR_EVT_TESTER_PRESENT_ERROR, code, ts, nullptr);
        } else if (code == CUDSLink::kCodeConnectionClosed) {
            const uint32_t s = link.getStatus();
            if (s == PDU_CLLST_ONLINE || s == PDU_CLLST_COMM_STARTED) {
                // Read before the disconnect; the resource is unlocked only if that succeeds.
                const uint32_t resourceId = link.getResourceId();
                if (link.disconnect() == PDU_STATUS_NOERROR && resourceTable())
                    resourceTable()->unlockResource(resourceId, link.getHandle(), 3);
            }
        } else {
            CLogger::getInstance().log(
                kLevelDebug, "RxStatusCB: Unknown link specific error or status received (%d)",
                int(code));
        }
        return;
    }
    CCop* cop = nullptr;
    if (link.findExecutingCop(hCoP, &cop) != 0 || !cop) return;
    switch (code) {
    case CUDSLink::kCodeNoAck:
        link.queueError(PDU_ERR_EVT_TX_ERROR, 1, ts, cop);
        break;
    case CUDSLink::kCodeResponseTimeout:
    case CUDSLink::kCodeCompletionTimeout:
    case CUDSLink::kCodeP2Expired:
        link.queueError(PDU_ERR_EVT_RX_TIMEOUT, code, ts, cop);
        break;
    // A cyclic timeout ends the primitive just as a normal finish does; no error event is queued
    // for it here.
    case CUDSLink::kCodeCyclicTimeout:
    case CUDSLink::kCodeFinished:
        link.onCopAcknowledged(cop);
        break;
    case CUDSLink::kCodeStarted:
        if (cop->setStatus(PDU_COPST_EXECUTING)) link.queueCopStatus(cop, PDU_COPST_EXECUTING);
        break;
    case CUDSLink::kCodeCycleDone:
        if (cop->setStatus(PDU_COPST_WAITING)) link.queueCopStatus(cop, PDU_COPST_WAITING);
        break;
    default:
        CLogger::getInstance().log(
            kLevelDebug, "RxStatusCB: Unknown error or status %d for hCop=0x%02X received",
            int(code), hCoP);
        break;
    }
}

} // namespace pdu
