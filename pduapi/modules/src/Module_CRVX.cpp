/*
 * Drives an Ethernet vehicle interface, turning D-PDU API operations into messages for the engine
 * behind it. A connect settles the host address, asking the toolkit library unless one was set,
 * opens the channel and starts the module thread, which sends and owns the receive thread. Control
 * requests run through sendFirmWareIoCtl, which keeps request and results in the shared ioctl_
 * member around a synchronous exchange. Connect and disconnect change state under the status lock,
 * while the bus trace starts and stops outside it. Timestamps are extrapolated from one stored
 * pair of engine and PC times.
 */
#include "pdumodules/Module_CRVX.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <platform/clock.h>

#include "pducore/Cop.h"
#include "pducore/Logger.h"
#include "pdumodules/ModuleVersion.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Records.h"
#include "pducore/Settings.h"
#include "pdumodules/CrvxTables.h"
#include "pdumodules/IcmpPing.h"
#include "pdumodules/IoCtlIds.h"
#include "pdutki/Tki.h"

namespace pdu {

namespace {

// Marks a first result that holds no reading. For codes 5, 7, 16, 129 and 131 sendFirmWareIoCtl
// turns it into PDU_ERR_FCT_FAILED instead of handing it out as a value.
constexpr uint32_t kNotAvailable = 0xFFFFFFFEu;
// The VCI's own network address, used when no toolkit library is there to name one.
constexpr const char* kDefaultVciAddress = "192.168.100.1";
constexpr int kPingTries = 6;

uint32_t firstValue(const PDU_DATA_ITEM* in) {
    return in && in->pData ? static_cast<const uint32_t*>(in->pData)[0] : 0;
}

// The second value lies directly behind the first, so a non-null pData must hold at least eight
// bytes here. A missing item reads as 0, just like a real zero, so sendFirmWareIoCtl tests for
// required input before it uses these helpers.
uint32_t secondValue(const PDU_DATA_ITEM* in) {
    return in && in->pData ? static_cast<const uint32_t*>(in->pData)[1] : 0;
}

// Keeps the low 32 bits of the monotonic clock, so the count wraps after about 49.7 days.
uint32_t pcMs() {
    return uint32_t(plat::monoMs());
}

bool containsText(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

} // namespace

CModule_CRVX::CModule_CRVX(const std::string& options, bool refreshStatus)
    : AModule_CommLib(options) {
    buildResourceTable();
    // The firmware name given here is more than display text: toolkitConnect later passes it to
    // the toolkit as the section to connect to.
    setVersionData(moduleVersionData("Corvid Marrow GmbH Podlink", 0x27041800, "Podlink PFW"));
    setModuleData(kModuleTypeId, "VendorName='Corvid Marrow GmbH' MVCIFriendlyName='Podlink'",
                  "Interface='Ethernet'", PDU_MODST_NOT_AVAIL);
    setProtocolTable(kCrvxProtocols, kCrvxProtocolCount);
    setIoCtlTable(kCrvxIoCtls, kCrvxIoCtlCount);
    setMaxLinks(VCI_NUM_LINKS);
    setMaxExecutingCops(10);
    setConnectionState(kConnUp);
    // A missing setting gives channel 1, but text that is not a number gives 0, since strtol
    // reports no digits that way. isAvailable passes the channel to the toolkit, so it has to be
    // set before the status refresh below.
    toolkitChannel_ = int32_t(std::strtol(
        CSettings::getInstance().getValue("SETTING", "ToolkitChannel", "1").c_str(), nullptr, 10));
    if (refreshStatus) refreshModuleStatus();
    monitorHandle_ = kMonitorNeverOpened;
}

// The disconnect returns early when the module is not connected, so the thread is stopped
// separately. It must have ended before the members go, because moduleThread and receiveThread use
// them.
CModule_CRVX::~CModule_CRVX() {
    moduleDisconnect();
    stopModuleThread();
}

std::vector<ResourceRow> CModule_CRVX::createResourceTable() {
    return crvxResourceRows();
}

// PDUFW_PORT overrides the default only if the whole text is a number from 1 to 65535. For
// example, "8080" is taken, while "8080x", "0" and "70000" fall back to kEnginePort.
uint16_t CModule_CRVX::enginePort() {
    const char* p = std::getenv("PDUFW_PORT");
    if (p && *p) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end && *end == '\0' && v > 0 && v < 65536) return uint16_t(v);
    }
    return kEnginePort;
}

// ---- the TargetIP setters ----

void CModule_CRVX::setIpAddress(const std::string& address) {
    // From here on hasIpAddress presumably governs the flow only through this address;
    // connectEngine uses it as the host and leaves the toolkit out.
    address_ = address;
    std::string info = moduleData().pVendorAdditionalInfo;
    if (!containsText(info, "IP='")) info += " IP='" + address + "'";
    setVendorTexts(moduleData().pVendorModuleName, info);
}

// The serial number is shown as a signed value, so 0xFFFFFFFF appears as -1 in the module name.
// The text is added only if the name has no serial number part yet, which keeps repeated calls
// from piling up entries.
void CModule_CRVX::setSerialNumber(uint32_t serial) {
    setHWSerialNumber(serial);
    std::string name = moduleData().pVendorModuleName;
    if (!containsText(name, "SerialNumber='"))
        name += " SerialNumber='" + std::to_string(int32_t(serial)) + "'";
    setVendorTexts(name, moduleData().pVendorAdditionalInfo);
}

void CModule_CRVX::setPersonalVciId(const std::string& id) {
    std::string name = moduleData().pVendorModuleName;
    if (!containsText(name, "PersonalVciID='")) name += " PersonalVciID='" + id + "'";
    setVendorTexts(name, moduleData().pVendorAdditionalInfo);
}

// Rebuilds the additional info from scratch, so the interface text set by the constructor is
// replaced, not extended. The IP part would be lost with it and is therefore added again, which
// lets setIpAddress and this method be called in either order. Names other than the two WLAN ones
// are shown as given.
void CModule_CRVX::setInterface(const std::string& name) {
    std::string shown = name;
    if (strcasecmp(name.c_str(), "WLANP2P") == 0)
        shown = "WLAN Access Point";
    else if (strcasecmp(name.c_str(), "WLAN") == 0)
        shown = "WLAN Infrastructur";
    std::string info = "Interface='" + shown + "'";
    if (hasIpAddress()) info += " IP='" + address_ + "'";
    setVendorTexts(moduleData().pVendorModuleName, info);
}

// With a fixed address the answer is true at once, without asking the toolkit or the device.
// Otherwise three things must hold: the working state call succeeds, a ping is answered, and the
// serial number belongs to this module's device family. The working state value itself is only
// logged.
bool CModule_CRVX::isAvailable() {
    if (hasIpAddress()) return true;
    int32_t workingState = -1;
    const int32_t stateResult = TKI_GetWorkingState(&workingState, toolkitChannel_);
    char* address = nullptr;
    if (TKI_GetIpAddress(&address, toolkitChannel_) != 0)
        CLogger::getInstance().log(kLevelError, "Requesting IP-Address failed");
    const std::string host = address ? address : "";
    // The toolkit hands over an allocated string that the caller releases; the text was copied
    // into host first. free accepts the null left by a failed request.
    std::free(address);
    bool answered = false;
    // The first answer ends the loop, so a reachable device costs one ping and a silent one costs
    // all six.
    for (int i = 0; i < kPingTries && !answered; ++i)
        answered = pingVci(host);
    if (!answered) CLogger::getInstance().log(kLevelError, "ping failed!");
    if (stateResult == 0 && answered) {
        int32_t serial = 0;
        if (TKI_GetSerialnumber(&serial, toolkitChannel_) != 0) {
            CLogger::getInstance().log(kLevelError, "Call of GetSerialNumber failed");
            // A failed read may have left something in serial, so it is put back to 0 before the
            // family comparison below.
            serial = 0;
        } else {
            setHWSerialNumber(uint32_t(serial));
        }
        return uint32_t(deviceFamilyFromSerial(serial)) == getSerialClass();
    }
    CLogger::getInstance().log(
        kLevelWarning, "Device not available (function state: %d working state: %d, ping: %s)",
        int(stateResult), int(workingState), answered ? "TRUE" : "False");
    return false;
}

// Finds the host through the toolkit. A missing toolkit library counts as success with the default
// address, while any other connect error is a failure. The host is written only when true is
// returned.
bool CModule_CRVX::toolkitConnect(std::string* host) {
    const PDU_VERSION_DATA version = versionData();
    const std::string section = reinterpret_cast<const char*>(version.FwName);
    const int32_t r = TKI_Connect(section, toolkitChannel_);
    if (r == kTkiNotInitialised) {
        CLogger::getInstance().log(
            kLevelWarning, "Toolkit interface library not found - default IP-Address will be used");
        *host = kDefaultVciAddress;
        return true;
    }
    if (r != 0) {
        CLogger::getInstance().log(kLevelError,
                                   "Toolkit interface connect failed. (connectResult=%d)", int(r));
        return false;
    }
    CLogger::getInstance().log(kLevelTrace, "Toolkit connection successful");
    char* address = nullptr;
    // The toolkit is already connected here, and a failure does not undo that; the failure path in
    // connectEngine calls TKI_Disconnect. A successful call that yields no address is a failure as
    // well, since there would be nothing to connect to.
    if (TKI_GetIpAddress(&address, toolkitChannel_) != 0 || !address) {
        std::free(address);
        return false;
    }
    *host = address;
    std::free(address);
    return true;
}

void CModule_CRVX::loadCrashLog() {
    TKI_LoadCrashLog(toolkitChannel_);
}

// ---- connect and disconnect ----

T_PDU_ERROR CModule_CRVX::moduleConnect() {
    // Stays false on failure and also when the module was ready before, so the trace is started
    // once per real connect.
    bool connected = false;
    const T_PDU_ERROR r = connectEngine(&connected);
    // The bus trace opens its link through the API operations, outside the status lock; a
    // module that was connected already has its trace running.
    if (connected) busTrace_.start(*this);
    return r;
}

// Holds the status lock exclusively for the whole connect, so two callers cannot both open the
// channel: the second one waits, then finds the module ready and returns success. From a state
// other than ready or available no attempt is made.
T_PDU_ERROR CModule_CRVX::connectEngine(bool* connected) {
    std::unique_lock<std::shared_mutex> w(statusLock_);
    const uint32_t s = getModuleStatus();
    if (s == PDU_MODST_READY) return PDU_STATUS_NOERROR;
    if (s != PDU_MODST_AVAIL) return PDU_ERR_FCT_FAILED;
    std::string host = address_;
    // Shared way out for both failing steps. The toolkit is disconnected only if it was used, that
    // is, when no fixed address was set; the logged 0 otherwise means that there was nothing to
    // disconnect.
    auto failed = [&] {
        setConnectionState(kConnClosed);
        const int32_t r = hasIpAddress() ? 0 : TKI_Disconnect(toolkitChannel_);
        CLogger::getInstance().log(
            kLevelDebug, "CommLib connect failed! Module disconnect performed (%d)", int(r));
        return PDU_ERR_FCT_FAILED;
    };
    if (!hasIpAddress() && !toolkitConnect(&host)) return failed();
    if (connectEngine(host, 1, 0) != PDU_STATUS_NOERROR) return failed();
    CLogger::getInstance().log(kLevelDebug, "module firmware available");
    *connected = true;
    return PDU_STATUS_NOERROR;
}

// Opens the channel, then allocates the link table, then starts the module thread, and reports the
// module ready only when all three have worked. Tries below 1 never open anything and fail. The
// pause follows each failed try, the last one included, when pauseMs is positive.
T_PDU_ERROR CModule_CRVX::connectEngine(const std::string& host, int tries, int pauseMs) {
    // A connect after a disconnect starts from a fresh channel; the old receive thread ended
    // with the module thread.
    setConnectionState(kConnUp);
    bool open = false;
    for (int i = 0; i < tries && !open; ++i) {
        open = openChannel(host, enginePort());
        if (!open && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (!open) {
        setConnectionState(kConnClosed);
        return PDU_ERR_FCT_FAILED;
    }
    // The threads work on the channel and the link table, so both must exist before the start. If
    // either step fails, the channel is closed again and the state returns to closed.
    if (!allocateLinkTable() || !startModuleThread()) {
        closeChannel();
        setConnectionState(kConnClosed);
        return PDU_ERR_FCT_FAILED;
    }
    setModuleStatusQuiet(PDU_MODST_READY);
    {
        // The time base of an earlier connection does not fit the new one. Clearing the flag makes
        // the next getCurrentTimeUs outside the receive thread synchronise again.
        std::lock_guard<std::mutex> g(timeMutex_);
        synchronised_ = false;
    }
    return PDU_STATUS_NOERROR;
}

// Takes the connection down in the reverse order of its use: trace, links, threads, channel,
// toolkit. A lost connection is accepted too, because its links, threads and channel still need
// releasing. The trace stops before the lock is taken, since it works through API operations of
// its own.
T_PDU_ERROR CModule_CRVX::moduleDisconnect() {
    busTrace_.stop();
    std::unique_lock<std::shared_mutex> w(statusLock_);
    if (!isConnected() && connectionState() != kConnLost) return PDU_ERR_MODULE_NOT_CONNECTED;
    // The links close with synchronous exchanges, which the receive thread answers.
    destroyAllLinks();
    freeLinkTable();
    // A loss is remembered because it must stay visible: the connection state remains kConnLost,
    // and the module status is not set back to available below. Only an orderly disconnect does
    // both.
    const bool lost = connectionState() == kConnLost;
    if (!lost) setConnectionState(kConnClosed);
    if (!stopModuleThread())
        CLogger::getInstance().log(kLevelWarning, "Not all Threads were stopped!");
    // The channel closes after the threads were told to stop, so the receive thread is not left
    // reading a channel that is already gone.
    closeChannel();
    CLogger::getInstance().log(kLevelDebug, "module firmware disconnected");
    if (!lost) setModuleStatusQuiet(PDU_MODST_AVAIL);
    if (!hasIpAddress()) TKI_Disconnect(toolkitChannel_);
    return PDU_STATUS_NOERROR;
}

// ---- threads ----

void CModule_CRVX::moduleThread() {
    // Set before the thread is created, because receiveThread leaves its loop at once if it does
    // not find the running state. If the creation fails, the state goes back to stopped and the
    // loop below still sends.
    receiveThreadState_ = kThreadRunning;
    try {
        receiveThread_ = std::thread([this] { receiveThread(); });
    } catch (...) {
        receiveThreadState_ = kThreadStopped;
    }
    while (moduleThreadRunning()) {
        // The timeout bounds the wait, so physical changes are signalled and a stop request is
        // noticed even when nobody sets the event.
        sendEvent_.wait(10);
        // Resetting before the pass keeps a wake-up that arrives during sendPass: the event stays
        // set and the next wait returns at once. A reset after the pass could swallow it.
        sendEvent_.reset();
        signalPhysicalChanges();
        if (moduleThreadRunning()) sendPass();
    }
    // The receive thread lives inside the module thread, so stopping the latter ends both. Joining
    // is needed even if the thread already ended by itself, since destroying or reassigning a
    // joinable std::thread terminates the program.
    if (receiveThreadState_.load() == kThreadRunning) receiveThreadState_ = kThreadStopping;
    if (receiveThread_.joinable()) receiveThread_.join();
}

void CModule_CRVX::receiveThread() {
    // getCurrentTimeUs compares the caller with this id, so that the receive thread never waits
    // for an answer only it could read. The id is cleared at the end of the thread.
    receiveThreadId_ = std::this_thread::get_id();
    while (receiveThreadState_.load() == kThreadRunning) {
        // After a loss the channel is dead: the thread ends instead of reading it again.
        if (!receivePass() || connectionState() == kConnLost) break;
    }
    receiveThreadId_ = std::thread::id();
    receiveThreadState_ = kThreadStopped;
}

// ---- links ----

bool CModule_CRVX::linkRange(uint32_t protocolId, bool second, uint32_t* firstOut,
                             uint32_t* lastOut) const {
    // The ranges do not overlap and together cover 0 to 243, so a link number is unique across
    // protocols and fits the single byte used in messages. For example, protocol 100 has 200 to
    // 204 on the first controller and 205 to 209 on the second. Protocols 200 and 201 have one
    // link each and ignore the controller.
    uint32_t first = 0, last = 0;
    switch (protocolId) {
    case 0:
    case 102:
        first = last = second ? 221 : 220;
        break;
    case 1:
    case 2:
    case 10:
        first = second ? 100 : 0;
        last = first + 99;
        break;
    case 17:
        first = second ? 232 : 222;
        last = first + 9;
        break;
    case 100:
        first = second ? 205 : 200;
        last = first + 4;
        break;
    case 101:
        first = second ? 215 : 210;
        last = first + 4;
        break;
    case 200:
        first = last = 242;
        break;
    case 201:
        first = last = 243;
        break;
    default:
        return false;
    }
    *firstOut = first;
    *lastOut = last;
    return true;
}

// Picks the lowest free number in the range for the row's protocol and controller. If 205 and 206
// are in use for protocol 100 on controller 1, the result is 207. False means an unknown protocol,
// a full range or a broken table, and linkNumber is then untouched.
bool CModule_CRVX::validateLinkTable(const ResourceRow& row, uint32_t* linkNumber) {
    uint32_t first = 0, last = 0;
    if (!linkRange(row.protocolId, row.controllerId == 1, &first, &last)) return false;
    std::lock_guard<std::recursive_mutex> g(linkTableMutex_);
    for (uint32_t n = first; n <= last; ++n) {
        CComLogicalLink* link = nullptr;
        const T_PDU_ERROR r = tryGetLink(n, &link);
        // A successful lookup returns the link locked, and the search wants only to know that it
        // exists. Without this unlock each occupied number would leave a lock behind.
        if (r == PDU_STATUS_NOERROR) link->unlock();
        // An invalid handle is the good case here: nothing is stored under this number, so it can
        // be given out. Results not handled here count as occupied, and the search moves on.
        if (r == PDU_ERR_INVALID_HANDLE) {
            *linkNumber = n;
            return true;
        }
        if (r == PDU_ERR_INVALID_PARAMETERS) {
            CLogger::getInstance().log(kLevelFatal, "Internal error: Invalid LogicalLink table");
            return false;
        }
    }
    return false;
}

uint8_t CModule_CRVX::setOpenFlags(const CComLogicalLink& link) const {
    uint8_t f = 0;
    if (link.getCreateFlags() & 0x80000000u) f |= VCI_OPENFLAG_RAWCAN_FILTER;
    if (link.getProtocolId() == 10) f |= VCI_OPENFLAG_ISO15765_FILTER;
    if (link.getBusTypeId() == 0) f |= VCI_OPENFLAG_HIGHSPEED;
    return f;
}

T_PDU_ERROR CModule_CRVX::onConnectCll(CComLogicalLink& link) {
    const ResourceRow* row = resource(link.getResourceId());
    if (!row) return PDU_ERR_FCT_FAILED;
    // A pin the resource does not name is sent as 255. The first two pins are used in table order,
    // and further ones are ignored.
    const uint8_t pin1 = row->pins.size() > 0 ? uint8_t(row->pins[0].DLCPinNumber) : 255;
    const uint8_t pin2 = row->pins.size() > 1 ? uint8_t(row->pins[1].DLCPinNumber) : 255;
    // The open waits for the engine; the receive pass may need this link meanwhile.
    const bool held = link.unlock();
    const T_PDU_ERROR r = sendOpen(link, pin1, pin2);
    // Relocks only if the lock was held on entry, so the caller gets the link back in the state it
    // was passed in.
    if (held) link.lock();
    // Opening the link of protocol 200 makes a monitoring run possible, since validateMonitorCop
    // accepts an endless receive only while the handle is kMonitorNone.
    if (r == PDU_STATUS_NOERROR && row->protocolId == 200) monitorHandle_ = kMonitorNone;
    return r;
}

T_PDU_ERROR CModule_CRVX::onDisconnectCll(CComLogicalLink& link) {
    // The low byte of the link handle is the link number the engine knows.
    return sendClose(uint8_t(link.getHandle() & 0xFF));
}

// Checks a primitive before it is queued and may rewrite it: monitor primitives can change their
// type, and K-Line ones their receive cycles. A primitive without control data has nothing to
// check and passes, except on the monitor protocol, which has rules of its own.
T_PDU_ERROR CModule_CRVX::validateCop(CComLogicalLink& link, CCop& cop) {
    if (link.getProtocolId() == kMonitorProtocol) return validateMonitorCop(cop);
    const PDU_COP_CTRL_DATA* ctrl = cop.getCopCtrlData();
    if (!ctrl) return PDU_STATUS_NOERROR;
    // A temporary block has room for one URID record, and the engine takes one.
    const ComParamsPtr working = link.getComParams();
    if (ctrl->TempParamUpdate == 1 && working && working->isLayerChanged(kCpLayerUrid) &&
        working->getURIDTableSize() > 1) {
        CLogger::getInstance().log(kLevelError,
                                   "Temporary URID table with %u entries; one is allowed",
                                   unsigned(working->getURIDTableSize()));
        return PDU_ERR_INVALID_PARAMETERS;
    }
    // The primitive message carries the count of expected responses in one byte.
    if (ctrl->NumPossibleExpectedResponses > 255) {
        CLogger::getInstance().log(kLevelError, "Too many expected responses (%u)",
                                   unsigned(ctrl->NumPossibleExpectedResponses));
        return PDU_ERR_INVALID_PARAMETERS;
    }
    if (link.getProtocolId() == kZw2000KlineProtocol) adaptKlineCop(link, cop);
    return PDU_STATUS_NOERROR;
}

// One monitoring run at a time: its endless receive primitive starts the engine's monitor.
T_PDU_ERROR CModule_CRVX::validateMonitorCop(CCop& cop) {
    // Parameter updates pass unchanged. Apart from them, only a send-receive primitive with no
    // send cycles is accepted: one receive cycle passes as it is, and -1 starts the monitor.
    // Everything else, missing control data included, ends in the error at the bottom.
    const T_PDU_COPT type = cop.getType();
    if (type == PDU_COPT_UPDATEPARAM || type == PDU_COPT_RESTORE_PARAM) return PDU_STATUS_NOERROR;
    PDU_COP_CTRL_DATA* ctrl = cop.mutableCtrlData();
    if (type == PDU_COPT_SENDRECV && ctrl && ctrl->NumSendCycles == 0) {
        if (ctrl->NumReceiveCycles == 1) return PDU_STATUS_NOERROR;
        if (ctrl->NumReceiveCycles == -1) {
            if (monitorHandle_.load() == kMonitorNone) {
                // The endless receive becomes a start-communication primitive with no receive
                // cycles. cancelCop later recognises the monitor run by this type, so the two
                // places must agree.
                cop.setType(PDU_COPT_STARTCOMM);
                ctrl->NumReceiveCycles = 0;
                return PDU_STATUS_NOERROR;
            }
            CLogger::getInstance().log(kLevelWarning, "Monitoring link already open");
        }
    }
    CLogger::getInstance().log(kLevelError, "Given ComPrimitive not valid for monitoring protocol");
    return PDU_ERR_INVALID_PARAMETERS;
}

// The engine's K-Line channel decides from the receive cycles how it collects an answer.
void CModule_CRVX::adaptKlineCop(CComLogicalLink& link, CCop& cop) {
    // No null check is needed, as validateCop returns before this call when there is no control
    // data.
    PDU_COP_CTRL_DATA* ctrl = cop.mutableCtrlData();
    // The primitive's temporary ComParams are the link's working set until it is queued.
    const ComParamsPtr cp =
        ctrl->TempParamUpdate == 1 ? link.getComParams() : link.getActiveComParams();
    // Reports false when there is no parameter set or the parameter cannot be read, so v is looked
    // at only after a successful read.
    auto comParam = [&](uint32_t id, uint32_t* value) {
        return cp && cp->getUNUM32(id, value) == PDU_STATUS_NOERROR;
    };
    uint32_t v = 0;
    // A caller who already asks for -2 is left alone; other receive cycle values, endless ones
    // included, are replaced if concatenation is on.
    if (cop.getType() == PDU_COPT_SENDRECV && ctrl->NumSendCycles > 0 &&
        ctrl->NumReceiveCycles != -2) {
        if (comParam(kCpEnableConcatenation, &v) && v == 1) {
            ctrl->NumReceiveCycles = -2;
            CLogger::getInstance().log(
                kLevelDebug, "VW2000LP kline, CP_EnableConcatenation=1 force NumReceiceCycles=-2");
        }
    } else if (cop.getType() == PDU_COPT_STARTCOMM) {
        // Receive cycles are overwritten whatever the caller gave: 1 if the initialization setting
        // is 1, otherwise 0. An unreadable setting takes the second branch.
        if (comParam(kCpInitializationSettings, &v) && v == 1) {
            ctrl->NumReceiveCycles = 1;
            CLogger::getInstance().log(
                kLevelDebug, "VW2000LP kline, force NumReceiceCycles=1 in 5Baud-Initialization");
        } else {
            ctrl->NumReceiveCycles = 0;
            CLogger::getInstance().log(
                kLevelDebug,
                "VW2000LP kline, force NumReceiceCycles=0 in other StartCom procedures");
        }
    }
}

// Success for an ordinary primitive means only that the cancel request was handed to the send
// side, not that the primitive has ended. A monitor run is stopped synchronously instead.
T_PDU_ERROR CModule_CRVX::cancelCop(CComLogicalLink& link, CCop* cop) {
    if (!cop) return PDU_ERR_INVALID_PARAMETERS;
    if (link.getProtocolId() == kMonitorProtocol && cop->getType() == PDU_COPT_STARTCOMM) {
        // The monitor stops with a primitive of its own, whose acknowledge ends the wait.
        CCop stop(PDU_COPT_STOPCOMM);
        // The handle and the stopping mark are set before the send, because the acknowledge can
        // arrive while sendShortCop is still waiting.
        monitorHandle_ = stop.getHandle();
        monitorStopping_ = true;
        const T_PDU_ERROR r = sendShortCop(uint8_t(link.getHandle() & 0xFF), stop);
        monitorStopping_ = false;
        return r;
    }
    uint32_t h = cop->getHandle();
    PDU_DATA_ITEM in{PDU_IT_IO_UNUM32, &h};
    const T_PDU_ERROR r = sendAsyncIoCtl(link.getHandle(), QCL_IOCTL_CANCEL_COP, &in);
    if (r != PDU_STATUS_NOERROR)
        CLogger::getInstance().log(kLevelError, "sending async IoCtl failed");
    return r;
}

// ---- IOCTLs ----

T_PDU_ERROR CModule_CRVX::sendIoCtl(uint8_t link, uint8_t code, uint32_t input1, uint32_t input2) {
    uint8_t msg[VCI_LEN_IOCTL];
    const size_t n = VCI_uiEncodeIoctl(msg, sizeof msg, VCI_tIoctl{link, code, input1, input2});
    CLogger::getInstance().log(kLevelTrace, "sending IOCTL (%d) with input1=%d input2=%d ...",
                               int(code), int(input1), int(input2));
    return sendSync(uint32_t(n), msg);
}

// Runs in four steps: reset ioctl_, check and copy the input, exchange, translate the results.
// Clearing the results first keeps an earlier answer from being read as this one's. Records placed
// in out belong to the caller, who releases them as checkVersion does with freeRecord.
T_PDU_ERROR CModule_CRVX::sendFirmWareIoCtl(uint32_t hCll, uint32_t code, PDU_DATA_ITEM* in,
                                            PDU_DATA_ITEM** out) {
    if (getModuleStatus() != PDU_MODST_READY) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    ioctl_.link = VCI_LINK_ENGINE;
    ioctl_.code = uint8_t(code);
    ioctl_.input1 = ioctl_.input2 = 0;
    ioctl_.result1 = ioctl_.result2 = 0;
    // Codes 6 and 131 read two values, the others in this list one. The check covers only null
    // pointers, so the caller must supply enough data behind pData.
    const bool needsIn = code == 6 || code == 11 || code == 16 || code == 129 || code == 130 ||
                         code == 131 || code == 133;
    const bool needsOut =
        code == 5 || code == 7 || code == 14 || code == 16 || code == 128 || code == 129;
    if ((needsIn && (!in || !in->pData)) || (needsOut && !out)) return PDU_ERR_INVALID_PARAMETERS;
    // Only codes 11, 12, 15, 129 and 133 address a single link; the rest keep VCI_LINK_ENGINE, and
    // hCll has no effect on them.
    const uint8_t linkByte = uint8_t(hCll & 0xFF);
    switch (code) {
    case 6:
    case 131:
        ioctl_.input1 = firstValue(in);
        ioctl_.input2 = secondValue(in);
        break;
    case 11:
    case 129:
        ioctl_.link = linkByte;
        ioctl_.input1 = firstValue(in);
        break;
    case 12:
    case 15:
        ioctl_.link = linkByte;
        break;
    case 16:
        ioctl_.input1 = firstValue(in);
        break;
    case 130:
        ioctl_.input1 = firstValue(in);
        if (ioctl_.input1 > 1) {
            CLogger::getInstance().log(kLevelError,
                                       "IOCTL_SET_ETH_SWITCH_STATE with invalid input value (%d)",
                                       int(ioctl_.input1));
            return PDU_ERR_INVALID_PARAMETERS;
        }
        break;
    case 133:
        ioctl_.link = linkByte;
        ioctl_.input1 = firstValue(in);
        break;
    default:
        break;
    }
    const T_PDU_ERROR r = sendIoCtl(ioctl_.link, ioctl_.code, ioctl_.input1, ioctl_.input2);
    // An error of the exchange itself ends here, leaving out untouched. Past this point the engine
    // has answered, and its results decide.
    if (r != PDU_STATUS_NOERROR) return r;
    uint32_t r1 = ioctl_.result1.load();
    const uint32_t r2 = ioctl_.result2.load();
    switch (code) {
    case 5:
        if (r1 == kNotAvailable) return PDU_ERR_FCT_FAILED;
        // Optional rounding to three supply levels: 18000 and above gives 24000, below 8000 gives
        // 0, and the rest gives 12000. A reading of 13800 thus becomes 12000, and 7999 becomes 0.
        // The sentinel is tested first, since as a large number it would round to 24000.
        if (CSettings::getInstance().isDiscretizeVBatt())
            r1 = r1 >= 18000 ? 24000 : r1 < 8000 ? 0 : 12000;
        *out = newIoUnum32Item(r1);
        return PDU_STATUS_NOERROR;
    case 6:
    case 15:
        // For these codes the first result is itself an API error code, so a completed exchange
        // can still report a failure.
        return T_PDU_ERROR(r1);
    case 7:
    case 16:
    case 129:
    case 131:
        if (r1 == kNotAvailable) return PDU_ERR_FCT_FAILED;
        // An output pointer is optional for code 131, which is not among the codes that require
        // one.
        if (out) *out = newIoUnum32Item(r1);
        return PDU_STATUS_NOERROR;
    case 14:
    case 133:
        if (out) *out = newIoUnum32Item(r1);
        return PDU_STATUS_NOERROR;
    case 128:
        *out = newIoByteArrayItem(r1, r2);
        return PDU_STATUS_NOERROR;
    default:
        return PDU_STATUS_NOERROR;
    }
}

// Sends without waiting for the engine's answer, so the result tells only whether the message was
// accepted for sending. Only the cancel request needs input and addresses a link; other codes go
// to the engine itself, with 0 for missing input.
T_PDU_ERROR CModule_CRVX::sendAsyncIoCtl(uint32_t hCll, uint32_t code, PDU_DATA_ITEM* in) {
    if (getModuleStatus() != PDU_MODST_READY) return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    if (code == QCL_IOCTL_CANCEL_COP && (!in || !in->pData)) return PDU_ERR_INVALID_PARAMETERS;
    uint8_t msg[VCI_LEN_IOCTL];
    const uint8_t link = code == QCL_IOCTL_CANCEL_COP ? uint8_t(hCll & 0xFF) : VCI_LINK_ENGINE;
    const uint32_t input1 = firstValue(in);
    const size_t n = VCI_uiEncodeIoctl(msg, sizeof msg, VCI_tIoctl{link, uint8_t(code), input1, 0});
    CLogger::getInstance().log(kLevelTrace, "sending async IOCTL (%d) with input1=%d input2=%d ...",
                               int(code), int(input1), 0);
    return sendAsync(uint32_t(n), msg) ? PDU_STATUS_NOERROR : PDU_ERR_FCT_FAILED;
}

// Sorts requests by target: a handle of PDU_HANDLE_UNDEF means the module, and a request for the
// wrong kind of target gets PDU_ERR_INVALID_HANDLE. Link requests are checked against the link's
// protocol and bus before anything is sent.
T_PDU_ERROR CModule_CRVX::moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                                      PDU_DATA_ITEM** out) {
    if (getModuleStatus() != PDU_MODST_READY) return notReadyIoCtlResult();
    const bool module = hCll == PDU_HANDLE_UNDEF;
    switch (id) {
    case kIoCtlReadVBatt:
    case kIoCtlSetProgVoltage:
    case kIoCtlReadProgVoltage:
    case kIoCtlGetCableId:
    case kIoCtlReadIgnitionSenseState:
    case kIoCtlSetEthSwitchState:
        return module ? sendFirmWareIoCtl(hCll, id, in, out) : PDU_ERR_INVALID_HANDLE;
    case kIoCtlGeneric:
        // Nothing is sent for this request; the module accepts it and leaves the output alone.
        return module ? PDU_STATUS_NOERROR : PDU_ERR_INVALID_HANDLE;
    case kIoCtlStopMsgFilter:
    case kIoCtlClearMsgFilter:
    case kIoCtlSendBreak: {
        if (module) return PDU_ERR_INVALID_HANDLE;
        CComLogicalLink* link = nullptr;
        if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
        const uint32_t protocol = link->getProtocolId();
        const uint32_t bus = link->getBusTypeId();
        // The needed values are copied and the link released before the exchange, because the
        // receive pass may need the link while this thread waits.
        link->unlock();
        if (id == kIoCtlSendBreak && bus != 2) return PDU_ERR_FCT_FAILED;
        if (id != kIoCtlSendBreak && protocol == kMonitorProtocol) return PDU_ERR_ID_NOT_SUPPORTED;
        // Filter changes must not overtake ComParams still on their way to the engine, so the
        // update is awaited first. A break does not depend on it.
        if (id != kIoCtlSendBreak) waitForUpdateComplete(hCll);
        return sendFirmWareIoCtl(hCll, id, in, out);
    }
    case kIoCtlStartMsgFilter:
        return module ? PDU_ERR_INVALID_HANDLE : startMsgFilter(hCll, in);
    default:
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
}

// Polls the link for up to 500 ms and returns no result: after a timeout, or when the link has
// gone, the callers continue and only the log tells. The steady clock keeps the limit independent
// of changes to the system time.
void CModule_CRVX::waitForUpdateComplete(uint32_t hCll) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    bool done = false;
    while (!done) {
        CComLogicalLink* link = nullptr;
        if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) break;
        done = link->isUpdateDone();
        // The link is fetched and released in each round, so it stays free during the sleep for
        // whoever completes the update, and no pointer is kept to a link that may be destroyed
        // meanwhile.
        link->unlock();
        if (done || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CLogger::getInstance().log(kLevelInfo, "update complete event=%x", done ? 0u : 0x102u);
    if (!done) CLogger::getInstance().log(kLevelError, "no update complete event received");
}

// The filter list travels after the link's ComParams, as 36-byte records.
T_PDU_ERROR CModule_CRVX::startMsgFilter(uint32_t hCll, const PDU_DATA_ITEM* in,
                                         bool waitForUpdate) {
    if (!in) return PDU_ERR_INVALID_PARAMETERS;
    CComLogicalLink* link = nullptr;
    if (getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR) return PDU_ERR_INVALID_HANDLE;
    const uint32_t protocol = link->getProtocolId();
    link->unlock();
    if (protocol == kMonitorProtocol) return PDU_ERR_ID_NOT_SUPPORTED;
    // Only a filter item is read as a filter list.
    if (in->ItemType != PDU_IT_IO_FILTER) return PDU_ERR_INVALID_PARAMETERS;
    const auto* list = static_cast<const PDU_IO_FILTER_LIST*>(in->pData);
    // The item type was checked above, so the cast is valid by now. An empty list is an error, not
    // a request to clear the filters.
    if (!list || list->NumFilterEntries == 0 || !list->pFilterData) return PDU_ERR_FCT_FAILED;
    std::vector<VCI_tFilterRecord> records;
    records.reserve(list->NumFilterEntries);
    for (uint32_t i = 0; i < list->NumFilterEntries; ++i) {
        const PDU_IO_FILTER_DATA& f = list->pFilterData[i];
        CLogger::getInstance().dumpBytes(kLevelDebug, "> FilterMaskMessage", 12,
                                         f.FilterMaskMessage);
        CLogger::getInstance().dumpBytes(kLevelDebug, "> FilterPatternMessage", 12,
                                         f.FilterPatternMessage);
        records.push_back(VCI_tFilterRecord{uint32_t(f.FilterType), f.FilterNumber,
                                            f.FilterCompareSize, f.FilterMaskMessage,
                                            f.FilterPatternMessage});
    }
    // A caller can pass false to send the filters without waiting for the ComParam update.
    if (waitForUpdate) waitForUpdateComplete(hCll);
    return sendFilters(uint8_t(hCll & 0xFF), records);
}

// ---- after connect ----

T_PDU_ERROR CModule_CRVX::checkVersion() {
    // With no connection set up there is no version to compare, and the check passes. Otherwise
    // the local library is compared first, unless kVersionCheckOff disables that, and only then is
    // the engine asked.
    if (connectionState() == kConnNone) return PDU_STATUS_NOERROR;
    if (qclGetVersion() != expectedFwVersion_ && expectedFwVersion_ != kVersionCheckOff) {
        CLogger::getInstance().log(kLevelError, "Invalid local qclCommLib version");
        return PDU_ERR_API_SW_OUT_OF_DATE;
    }
    PDU_DATA_ITEM* answer = nullptr;
    const T_PDU_ERROR r = sendFirmWareIoCtl(0, VCI_IOCTL_VERSION, nullptr, &answer);
    // Passed on unchanged so that the caller can tell a request the engine does not know from a
    // failed one, which becomes PDU_ERR_FCT_FAILED.
    if (r == PDU_ERR_ID_NOT_SUPPORTED) return r;
    if (r != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelError,
                                   "Update of Firmware version data failed; Result=0x%02X", r);
        return PDU_ERR_FCT_FAILED;
    }
    if (answer && answer->ItemType == PDU_IT_IO_BYTEARRAY && answer->pData) {
        auto* b = static_cast<PDU_IO_BYTEARRAY_DATA*>(answer->pData);
        // The answer holds two big-endian 32-bit numbers, four bytes each. With another size the
        // stored firmware version stays as it was, and the verdict below rests on that.
        if (b->DataSize == 8 && b->pData)
            setFirmwareVersion(readBigEndian(b->pData, 4), readBigEndian(b->pData + 4, 4));
    }
    if (answer) freeRecord(answer->ItemType, answer);
    return judgeFirmwareVersion(0xFFFF0000u, "D-PDUAPI");
}

T_PDU_ERROR CModule_CRVX::updateCableId() {
    int32_t id = cableId();
    // A known cable is not asked for again. The two placeholder values lead to a new request, so a
    // cable plugged in later is found by the next call.
    if (id != kCableUnread && id != CResourceTable::kCableNone) return PDU_STATUS_NOERROR;
    PDU_DATA_ITEM* answer = nullptr;
    T_PDU_ERROR r = sendFirmWareIoCtl(0, kIoCtlGetCableId, nullptr, &answer);
    if (r == PDU_STATUS_NOERROR && answer && answer->pData) {
        id = int32_t(*static_cast<uint32_t*>(answer->pData));
        cableId_ = id;
        CLogger::getInstance().log(kLevelTrace, "IoCtl PDU_IOCTL_GET_CABLE_ID  CableId=%d",
                                   int(id));
    }
    if (answer) freeRecord(answer->ItemType, answer);
    // A completed exchange may still bring a placeholder instead of a cable, which becomes an
    // error of its own here. An exchange error is kept as it is.
    if (r == PDU_STATUS_NOERROR) {
        if (id == kCableUnread)
            r = PDU_ERR_CABLE_UNKNOWN;
        else if (id == CResourceTable::kCableNone)
            r = PDU_ERR_NO_CABLE_DETECTED;
    }
    if (r == PDU_STATUS_NOERROR)
        CLogger::getInstance().log(kLevelDebug, "Update of CableId succeeded (CableId=%d)",
                                   int(id));
    else
        CLogger::getInstance().log(kLevelError, "Update of CableId failed Result=0x%02X", r);
    return r;
}

T_PDU_ERROR CModule_CRVX::initAfterConnect(uint32_t engineLogMask, bool kl15ViaCan2) {
    // The terminal 15 choice travels as bit 1 of the log mask: mask 1 with kl15ViaCan2 set gives
    // 3. The caller's mask should leave that bit free.
    uint32_t flags = engineLogMask | (kl15ViaCan2 ? 2u : 0u);
    PDU_DATA_ITEM in{PDU_IT_IO_UNUM32, &flags};
    PDU_DATA_ITEM* answer = nullptr;
    const T_PDU_ERROR r = sendFirmWareIoCtl(0, VCI_IOCTL_TRACE_LEVELS, &in, &answer);
    // The engine tells whether controller 1's high-speed CAN is taken by the board; terminal 15
    // measured over CAN2 takes all of controller 1's CAN.
    if (CResourceTable* table = resourceTable()) {
        // Starts from a full table, so that restrictions from an earlier connect do not linger
        // when the board or the settings differ now.
        table->markAllAvailable();
        if (r == PDU_STATUS_NOERROR && answer && answer->pData &&
            *static_cast<const uint32_t*>(answer->pData) == 1)
            table->markUnavailable(1, 0);
        if (kl15ViaCan2) table->markUnavailable(1, 1);
    }
    if (answer) freeRecord(answer->ItemType, answer);
    // Synchronise the clocks now, while no link is held: a first timestamp asked for under a
    // link's lock would otherwise wait on an exchange the receive side must answer.
    syncTime();
    // Only the first exchange decides the result; a failed time synchronisation is logged by
    // syncTime and does not fail the initialisation.
    return r;
}

// ---- time ----

void CModule_CRVX::setTimeBase(uint32_t engineUs) {
    // An engine without a timestamp leaves the present base in force.
    if (engineUs == VCI_TIMESTAMP_NONE) return;
    // The engine time and the PC time form a pair that is valid only together, so both change
    // under one lock.
    std::lock_guard<std::mutex> g(timeMutex_);
    engineTimeUs_ = engineUs;
    pcTimeMs_ = pcMs();
    synchronised_ = true;
}

// Tells the engine the time and takes its counter in return as the base for later timestamps. It
// waits for an exchange answered by the receive thread, so it must not be called from there.
T_PDU_ERROR CModule_CRVX::syncTime() {
    if (getModuleStatus() != PDU_MODST_READY) return PDU_ERR_FCT_FAILED;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_isdst = 0;
    // timegm reads the local clock fields as if they were UTC, so the engine gets local wall-clock
    // seconds. At two hours ahead of UTC the value is 7200 larger than the plain UTC time.
    const uint32_t seconds = uint32_t(timegm(&local));
    uint32_t values[2] = {seconds, seconds};
    PDU_DATA_ITEM in{PDU_IT_IO_UNUM32, values};
    PDU_DATA_ITEM* answer = nullptr;
    const T_PDU_ERROR r = sendFirmWareIoCtl(PDU_HANDLE_UNDEF, VCI_IOCTL_TIMESTAMP, &in, &answer);
    const bool ok =
        r == PDU_STATUS_NOERROR && answer && answer->ItemType == PDU_IT_IO_UNUM32 && answer->pData;
    if (ok) setTimeBase(*static_cast<uint32_t*>(answer->pData));
    if (answer) freeRecord(answer->ItemType, answer);
    if (ok) return PDU_STATUS_NOERROR;
    CLogger::getInstance().log(kLevelWarning, "VCI time sync failed");
    // Locked only here, because setTimeBase takes the same non-recursive mutex. The flag stays set
    // until the next connect clears it, which spares each later timestamp a failing exchange.
    std::lock_guard<std::mutex> g(timeMutex_);
    synchronised_ = true; // no further attempt
    return PDU_ERR_FCT_FAILED;
}

// Gives the engine's microsecond time without asking the engine each time, by adding the PC time
// passed since the last synchronisation. 0xFFFFFFFF means that no base exists yet.
uint32_t CModule_CRVX::getCurrentTimeUs() {
    bool synced;
    {
        // The lock is released before syncTime runs, as that call locks the same mutex again and
        // would block itself.
        std::lock_guard<std::mutex> g(timeMutex_);
        synced = synchronised_;
    }
    // The receive thread answers the synchronising exchange, so it never starts one itself.
    if (!synced && std::this_thread::get_id() != receiveThreadId_.load()) syncTime();
    std::lock_guard<std::mutex> g(timeMutex_);
    if (!synchronised_) return 0xFFFFFFFFu;
    const uint32_t now = pcMs();
    // With an engine time of 5000000 taken at PC time 2000, a call at 2003 gives 5003000. The sum
    // is unsigned 32-bit and wraps after about 71.6 minutes of microseconds.
    if (now > pcTimeMs_) return engineTimeUs_ + 1000u * (now - pcTimeMs_);
    return engineTimeUs_ + 0xFFFFFFFFu - 1000u * (pcTimeMs_ - now);
}

} // namespace pdu
