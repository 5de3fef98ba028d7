/*
 * Connects to a Zephra Connect engine in one of three ways: at a given IP address, through the
 * toolkit, or, when the vireo driver is present, in a process started on this computer.
 * moduleConnect() chooses the way and leaves the rest to connectEngine(); afterwards moduleIoCtl()
 * serves requests from the engine or the local driver. enginePid_ holds the started process, which
 * is stopped before a new start, after a failed connect, on disconnect and in the destructor. For
 * a locally started engine, serial number and hardware version are read through the guard library.
 */
#include "pdumodules/Module_ZephraConnect.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>

#include <platform/paths.h>
#include <platform/process.h>
#include <platform/vireo_device.h>

#include "pducore/LibraryPath.h"
#include "pducore/Logger.h"
#include "pdumodules/ModuleVersion.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Records.h"
#include "pducore/Settings.h"
#include "pdumodules/EngineModuleLinkOps.h"
#include "pdumodules/EngineModuleTables.h"
#include "pdumodules/IoCtlIds.h"
#include "pdutki/Tki.h"

namespace pdu {

namespace {

// The part type isAvailable() accepts from the toolkit.
constexpr int32_t kPartTypeZephra = 4;

// The hardware guard library, loaded for one query and released after it.
class CGuardLibrary {
  public:
    // RTLD_NOW makes unresolved symbols fail here rather than at the first call, and RTLD_LOCAL
    // keeps the library's symbols from serving others. After a failed load handle_ stays null and
    // function() returns null.
    CGuardLibrary()
        : handle_(dlopen(toolkitLibraryPath("ioGuard.dll", libraryPath()).c_str(),
                         RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) CLogger::getInstance().log(kLevelWarning, "LoadLibrary ioGuard.dll failed!");
    }
    ~CGuardLibrary() {
        if (handle_) dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    CGuardLibrary(const CGuardLibrary&) = delete;
    CGuardLibrary& operator=(const CGuardLibrary&) = delete;
    // The returned pointer is good only while this object lives, because the destructor unloads
    // the library. F must match the real signature exactly: the cast can't check it.
    template <class F> F function(const char* name) {
        if (!handle_) return nullptr;
        auto f = reinterpret_cast<F>(dlsym(handle_, name));
        if (!f)
            CLogger::getInstance().log(kLevelError, "GetProcAddress ioGuard.dll/%s failed!", name);
        return f;
    }

  private:
    void* handle_;
};

} // namespace

CModule_ZephraConnect::CModule_ZephraConnect(const std::string& options)
    : CModule_CRVX(options, false) {
    buildResourceTable();
    setVersionData(
        moduleVersionData("Corvid Marrow GmbH ZEPHRA CONNECT", 0x290A0100, "Zephra Connect PFW"));
    setModuleData(kModuleTypeId,
                  "VendorName='Corvid Marrow GmbH' MVCIFriendlyName='Zephra Connect'",
                  "Interface='Ethernet'", PDU_MODST_NOT_AVAIL);
    setProtocolTable(kZephraProtocols, kZephraProtocolCount);
    setIoCtlTable(kZephraIoCtls, kZephraIoCtlCount);
    // Opened just to learn whether the driver exists; the result stays in vireo_, and
    // setEthSwitch() opens a device of its own.
    plat::VireoDevice device;
    if (device.open()) {
        CLogger::getInstance().log(kLevelInfo, "vireo driver found!");
        vireo_ = true;
    } else {
        CLogger::getInstance().log(kLevelInfo, "vireo driver not found");
    }
    setMaxExecutingCops(256);
    refreshModuleStatus();
}

CModule_ZephraConnect::~CModule_ZephraConnect() {
    CLogger::getInstance().log(kLevelInfo, "deleting zephra connect module");
    // moduleDisconnect() leaves the engine running when the base reports an error or an IP address
    // is set, so the process is stopped here once more. If it is already gone, the second call
    // does nothing.
    moduleDisconnect();
    stopEngineProcess();
}

std::vector<ResourceRow> CModule_ZephraConnect::createResourceTable() {
    return zephraResourceRows();
}

bool CModule_ZephraConnect::linkRange(uint32_t protocolId, bool second, uint32_t* first,
                                      uint32_t* last) const {
    // Protocol 10 has no links on this module; false leaves first and last unwritten.
    if (protocolId == 10) return false;
    return CModule_CRVX::linkRange(protocolId, second, first, last);
}

bool CModule_ZephraConnect::isAvailable() {
    // An address or the driver settles the question without a toolkit query. Otherwise partType
    // starts at 0, so a query that doesn't fill it in counts as not available.
    if (hasIpAddress() || vireo_) return true;
    int32_t partType = 0;
    TKI_GetPartType(&partType, toolkitChannel());
    return partType == kPartTypeZephra;
}

T_PDU_ERROR CModule_ZephraConnect::moduleConnect() {
    // Held until the return, through engine start and connection tries. A second caller waits here
    // and then judges the status afresh instead of starting another engine in parallel.
    std::unique_lock<std::shared_mutex> w(statusLock_);
    const uint32_t s = getModuleStatus();
    if (s == PDU_MODST_READY) return PDU_STATUS_NOERROR;
    if (s != PDU_MODST_AVAIL) return PDU_ERR_FCT_FAILED;
    // The loopback address serves the locally started engine; the other two ways overwrite it.
    std::string host = "127.0.0.1";
    T_PDU_ERROR result = PDU_STATUS_NOERROR;
    // A given address wins even when the driver is present. The toolkit is used when both are
    // absent, so an engine is started only with the driver and no address.
    if (hasIpAddress()) {
        host = ipAddress();
    } else if (!vireo_) {
        if (!toolkitConnect(&host)) {
            CLogger::getInstance().log(kLevelInfo, "toolkit connect failed");
            return PDU_ERR_FCT_FAILED;
        }
        // The serial number is a side result: if the request fails, the connect still goes on.
        int32_t serial = 0;
        if (TKI_GetSerialnumber(&serial, toolkitChannel()) == 0)
            setHWSerialNumber(uint32_t(serial));
        else
            CLogger::getInstance().log(kLevelError, "serial number request failed");
    } else if (!startEngine()) {
        result = PDU_ERR_FCT_FAILED;
    }
    // Several tries with pauses, as an engine spawned a moment ago may not listen yet.
    if (result == PDU_STATUS_NOERROR) result = connectEngine(host, kConnectTries, kConnectPauseMs);
    if (result == PDU_STATUS_NOERROR) {
        setConnectionState(kConnUp);
        CLogger::getInstance().log(kLevelDebug, "Zephra Connect firmware available");
    } else {
        // Has an effect only if this module started an engine; one reached by address or toolkit
        // is left alone.
        stopEngineProcess();
        CLogger::getInstance().log(kLevelDebug, "connect failed!");
    }
    return result;
}

bool CModule_ZephraConnect::startEngine() {
    // enginePid_ has room for one process, so an earlier engine must end before its number is
    // overwritten, or nobody could stop it later.
    stopEngineProcess();
    // The engine program is expected beside this library, and that folder is its working directory
    // as well.
    const std::string folder = plat::dirName(libraryPath());
    const std::string program = plat::joinPath(folder, "pdufw_win");
    plat::SpawnOptions options;
    options.workingDir = folder;
    options.stdinFd = plat::kNullFd;
    const int pid = plat::spawnProcess({program}, options);
    if (pid < 0) {
        CLogger::getInstance().log(kLevelInfo, "PQJ start failed! Error:%d", errno);
        return false;
    }
    // Success means that the process exists, not that it accepts connections. The two reads below
    // only log their failures and don't undo the start.
    enginePid_ = pid;
    readSerialNumber();
    readHwVersion();
    CLogger::getInstance().log(kLevelInfo, "PQJ started ...");
    return true;
}

bool CModule_ZephraConnect::stopEngineProcess() {
    // Only the engine this module started: other programs' engines are none of its business.
    if (enginePid_ < 0) return false;
    const int pid = enginePid_;
    // SIGTERM lets the engine shut down by itself within kStopWaitMs; after that SIGKILL ends it.
    // The second waitChild() collects the killed child, which would otherwise remain as a zombie.
    kill(pid, SIGTERM);
    if (plat::waitChild(pid, kStopWaitMs)) {
        CLogger::getInstance().log(kLevelInfo, "PQJ terminated successfully!");
    } else {
        kill(pid, SIGKILL);
        plat::waitChild(pid, -1);
    }
    CLogger::getInstance().log(kLevelDebug, "process '%s' (PID: %u) terminated", "pdufw_win",
                               unsigned(pid));
    enginePid_ = -1;
    return true;
}

T_PDU_ERROR CModule_ZephraConnect::moduleDisconnect() {
    // The switch goes off before the base disconnects, since moduleIoCtl() refuses calls once the
    // module isn't ready. Its result is ignored so that it can't block the disconnect.
    if (isConnected()) {
        uint32_t off = 0;
        PDU_DATA_ITEM in{PDU_IT_IO_UNUM32, &off};
        moduleIoCtl(PDU_HANDLE_UNDEF, kIoCtlSetEthSwitchState, &in, nullptr);
    }
    const T_PDU_ERROR r = CModule_CRVX::moduleDisconnect();
    // Stopped only after a successful disconnect; with an address, or without the driver, the
    // connection didn't come from an engine started here.
    if (r == PDU_STATUS_NOERROR && !hasIpAddress() && vireo_) stopEngineProcess();
    return r;
}

T_PDU_ERROR CModule_ZephraConnect::setComParam(uint32_t hCll, PDU_PARAM_ITEM* item) {
    return setComParamOnLink(*this, hCll, item);
}

T_PDU_ERROR CModule_ZephraConnect::setUniqueRespIdTable(uint32_t hCll,
                                                        PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    return setUniqueRespIdTableOnLink(*this, hCll, table);
}

// Works on the local driver without the engine. A missing item, another item type or a null data
// pointer gives PDU_ERR_FCT_FAILED before the driver receives a control call.
T_PDU_ERROR CModule_ZephraConnect::setEthSwitch(PDU_DATA_ITEM* in) {
    plat::VireoDevice device;
    if (!device.open()) {
        CLogger::getInstance().log(kLevelDebug, "Could not initiate vireo driver");
        return PDU_ERR_FCT_FAILED;
    }
    if (!in || in->ItemType != PDU_IT_IO_UNUM32 || !in->pData) {
        CLogger::getInstance().log(kLevelDebug, "Invalid input type");
        return PDU_ERR_FCT_FAILED;
    }
    device.control(kEthSwitchControl, *static_cast<uint32_t*>(in->pData));
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModule_ZephraConnect::moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                                               PDU_DATA_ITEM** out) {
    if (getModuleStatus() != PDU_MODST_READY) return notReadyIoCtlResult();
    const bool module = hCll == PDU_HANDLE_UNDEF;
    // Module and link ids are separated by the handle. The cable id is asked from the engine here,
    // whereas the Ethernet switch is handled on this computer by setEthSwitch().
    switch (id) {
    case kIoCtlReadVBatt:
    case kIoCtlGetCableId:
    case kIoCtlReadIgnitionSenseState:
        return module ? sendFirmWareIoCtl(hCll, id, in, out) : PDU_ERR_INVALID_HANDLE;
    case kIoCtlGeneric:
        return module ? PDU_STATUS_NOERROR : PDU_ERR_INVALID_HANDLE;
    case kIoCtlSetEthSwitchState:
        return module ? setEthSwitch(in) : PDU_ERR_INVALID_HANDLE;
    case kIoCtlStartMsgFilter:
        // The filter records go out as soon as they are converted.
        return module ? PDU_ERR_INVALID_HANDLE : startMsgFilter(hCll, in, false);
    case kIoCtlStopMsgFilter:
    case kIoCtlClearMsgFilter:
        return module ? PDU_ERR_INVALID_HANDLE : stopOrClearFilters(*this, hCll, id, in, out);
    default:
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
}

T_PDU_ERROR CModule_ZephraConnect::updateHWSerial() {
    PDU_DATA_ITEM* answer = nullptr;
    const T_PDU_ERROR r = sendFirmWareIoCtl(0, kIoCtlHwSerial, nullptr, &answer);
    T_PDU_ERROR result = PDU_STATUS_NOERROR;
    if (r != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(
            kLevelError, "CModule_ZephraConnect::updateHWSerial() --> sendFirmWareIoCtl failed");
        result = r;
    } else if (answer && answer->ItemType == PDU_IT_IO_UNUM32 && answer->pData) {
        const uint32_t serial = *static_cast<uint32_t*>(answer->pData);
        CLogger::getInstance().log(
            kLevelTrace,
            "CModule_ZephraConnect::updateHWSerial succeeded (determined serial "
            "number=0x%02X)",
            serial);
        setHWSerialNumber(serial);
    } else {
        CLogger::getInstance().log(
            kLevelError, "CModule_ZephraConnect::updateHWSerial() failed --> "
                         "sendFirmWareIoCtl returned wrongly formated value (pOutputData)");
        result = PDU_ERR_VALUE_NOT_SUPPORTED;
    }
    // Reached on success and failure alike, after the value has been copied out.
    if (answer) freeRecord(answer->ItemType, answer);
    return result;
}

void CModule_ZephraConnect::readSerialNumber() {
    CGuardLibrary guard;
    auto read = guard.function<int32_t (*)(char*)>("getSerialNumberPod");
    if (!read) return;
    // Eight characters and a terminator. The terminator is set again after the call, so strtoul()
    // stops inside the buffer even if the library wrote to the last byte.
    char text[9] = {0};
    const int32_t r = read(text);
    if (r != 0) {
        CLogger::getInstance().log(
            kLevelError, "unknown error (%d) during requsting the serial number!", int(r));
        return;
    }
    text[8] = '\0';
    CLogger::getInstance().log(kLevelInfo, "retrieved serial number: %c%c%c%c%c%c", text[0],
                               text[1], text[2], text[3], text[4], text[5]);
    // Base 10 keeps leading zeros from meaning octal: "00123456" is stored as 123456.
    setHWSerialNumber(uint32_t(std::strtoul(text, nullptr, 10)));
}

void CModule_ZephraConnect::readHwVersion() {
    CGuardLibrary guard;
    auto read = guard.function<int32_t (*)(uint8_t*)>("read_I2Cinfo");
    if (!read) return;
    uint8_t record[32] = {0};
    const int32_t r = read(record);
    if (r != 0) {
        CLogger::getInstance().log(
            kLevelError, "unknown error (%d) during requsting the version and date!", int(r));
        return;
    }
    uint32_t hwVersion = 0, hwDate = 0;
    // Version and date are the last two 4-byte fields of the 32-byte record, at 24 and 28. They
    // are taken in the byte order of this computer: on a little-endian one, 01 02 00 00 reads as
    // 0x201.
    std::memcpy(&hwVersion, record + 24, 4);
    std::memcpy(&hwDate, record + 28, 4);
    CLogger::getInstance().log(kLevelInfo, "retrieved hw version: %x, hw date: %x", hwVersion,
                               hwDate);
    setHwVersion(hwVersion, hwDate);
}

} // namespace pdu
