/*
 * Holds the server's root object, which owns the configuration, the device and channel lists and
 * the search threads, and ties their lifetime to a connection count. The constructor prepares
 * settings, event log, trace and mutexes; the first Connect builds and starts the parts through
 * Init, and the Release that brings the count to zero stops them through Deinit. Stored devices
 * and channel selections are loaded during Init and written back in Deinit, under a mutex of their
 * own. Two helper threads call back into the root, one to pack log files once and one to trace a
 * state line at intervals, so they are stopped before the parts they use are deleted.
 */
#include "tkserver/global.h"

#include "platform/local_time.h"
#include "podlink/podlink.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/channel_list.h"
#include "tkserver/configuration.h"
#include "tkserver/device.h"
#include "tkserver/device_list.h"
#include "tkserver/device_osprey.h"
#include "tkserver/multicast.h"
#include "tkserver/serial_port_scan.h"
#include "tkserver/vci_views.h"
#include "tkserver/zephra_find.h"
#include "vxtrace/vxtrace.h"

#include <dlfcn.h>
#include <new>

namespace tk {
namespace {

// Longest waits for the two mutexes. A method that does not get its lock in time gives up without
// doing its work.
constexpr uint32_t kGlobalWaitMs = 8000;
constexpr uint32_t kPoolWaitMs = 3000;
constexpr uint32_t kPackingIntervalMs = 200;
constexpr uint32_t kLifeInfoIntervalMs = 5000;
constexpr uint32_t kRemoteIntervalMs = 5000;
constexpr uint32_t kDeviceLockMs = 5000;
// Passes of the life info thread in a cycle: 12 passes of 5 s make an unchanged state line appear
// about once a minute.
constexpr int32_t kLifeInfoCycle = 12;
constexpr int32_t kAllCastModes = 0xFFFF;

// Called by the helper threads as they start. The trace control may have no setModule, and the
// name is then left out.
void setThreadTraceModule() {
    if (const auto setModule = TkTraceControl().setModule) setModule("ToolkitServer");
}

// The date as one number: year 2024, month 3, day 7 give 20240307. It is compared for equality
// only, and since it is never 0, 0 can stand for no day yet.
uint32_t today() {
    const plat::LocalTime t = plat::localNow();
    return uint32_t(t.year * 10000 + t.month * 100 + t.day);
}

// The interface library loaded with this one, by one of its exports.
void traceInterfaceLibrary(CConfigurationBase& configuration) {
    // dladdr finds the library that holds the address of an exported function, with its file name
    // and load address. info starts zeroed, so a failed lookup passes a null base on.
    Dl_info info{};
    const bool named = dladdr(reinterpret_cast<const void*>(&vciNetHostName), &info) != 0 &&
                       info.dli_fname && *info.dli_fname;
    C_String version;
    if (configuration.GetModuleVersion(version, false, info.dli_fbase) <= 0) return;
    TkTrace(kTraceInformation, "Use version %s of %s", version.GetData(),
            named ? info.dli_fname : "podlink.dll filename not available");
}

const char* wlanModeText(int32_t mode) {
    switch (mode) {
    case 0:
        return "Cable";
    case 1:
        return "WLAN Adhoc";
    case 2:
        return "WLAN Infra";
    default:
        return "WLAN unknown";
    }
}

} // namespace

// The order matters: the settings give the event log its file, the event log mode goes into the
// trace setup, and the instance mutex must exist before IsFirstInstance is asked. Devices and
// threads are left to Init.
CGlobal::CGlobal() {
    configuration_.reset(new (std::nothrow) CConfiguration());
    if (configuration_) configuration_->ReadSettings();
    const C_String settings = configuration_ ? configuration_->GetFilePath(kFileSettings) : "";
    C_SysLog::Init("Toolkit", settings.GetData(), "SysMon");
    // setupTrace passes this on, so it is set before the first call.
    eventLogActive_ = C_SysLog::GetMode() != kSysLogOff;
    TK_SYSLOG_EVENT("starting", "CGlobal::CGlobal", "Start of server", "true", true);
    instanceMutex_.reset(new C_Mutex("ToolkitServerInstance"));
    // Later instances skip the trace setup here, but still write their start lines.
    if (IsFirstInstance()) setupTrace(true);
    TkTrace(kTraceInformation, "Start ToolkitServer");
    if (configuration_) {
        traceInterfaceLibrary(*configuration_);
        configuration_->TraceStartInfo(true);
    }
    globalMutex_.reset(new C_Mutex("ToolkitGlobal", true));
    poolMutex_.reset(new C_Mutex("ToolkitPool", true));
    // The former root is kept, and the destructor puts it back.
    previousRoot_ = TkSetServerRoot(this);
}

// Ends the server even when clients have not released it. The mutexes go after Release, which
// needs both, and the configuration goes last because the steps before it read it.
CGlobal::~CGlobal() {
    // Done here as well as in Deinit, because Deinit does not run when the count is already 0 or
    // the lock is not obtained.
    stopPackingThread();
    TK_SYSLOG_EVENT("finishing", "CGlobal::~CGlobal", "End of server", "true", true);
    C_SysLog::Exit();
    // Brings a higher count down to 1, so that the single Release below reaches 0 and runs Deinit:
    // 5 open connections become 1, then 0. A count of 0 stays, and Release then does nothing.
    if (connections_ > 1) connections_ = 1;
    Release();
    // Only while this object is still the root; a root set later is left in place.
    if (TkGetServerRoot() == this) TkSetServerRoot(previousRoot_);
    globalMutex_.reset();
    poolMutex_.reset();
    instanceMutex_.reset();
    TkTrace(kTraceInformation, "End ToolkitServer");
    if (configuration_) configuration_->FreeUpdatePackages();
    configuration_.reset();
}

// Decides who sets up the trace at start and who packs the log files, so that several processes do
// not do it at once.
bool CGlobal::IsFirstInstance() const {
    return instanceMutex_ && instanceMutex_->IsValid() && instanceMutex_->IsCreated();
}

// Off passes false for every option; on takes them from the current settings, with the event log
// state found in the constructor.
void CGlobal::setupTrace(bool on) {
    if (!configuration_) return;
    const auto& v = configuration_->values;
    if (!on) {
        configuration_->SetupTrace(false, false, false, false);
        return;
    }
    configuration_->SetupTrace(v.doTracing != 0, v.traceNoFile != 0, v.traceNoTraceWin != 0,
                               eventLogActive_);
}

// Returns this in every case, also when the lock was not obtained within 8 s; the count is then
// not raised and Init does not run.
CGlobal* CGlobal::Connect() {
    if (!globalMutex_ || !globalMutex_->Lock(kGlobalWaitMs, "CGlobal::Connect")) return this;
    ++connections_;
    TkTrace(kTraceDebug1, "Connect to ToolkitServer %p (counter:%d)", static_cast<void*>(this),
            int(connections_));
    // Init runs with the mutex held, so a second caller waits until the parts are ready or its own
    // time is up.
    if (connections_ == 1) {
        TkTrace(kTraceDebug1, "Init ToolkitServer %p instance", static_cast<void*>(this));
        Init();
    } else {
        CheckDayChange();
    }
    globalMutex_->UnLock();
    return this;
}

// Counterpart of Connect. A call with a count of 0 is ignored, so the count cannot become
// negative.
void CGlobal::Release() {
    if (!globalMutex_ || !globalMutex_->Lock(kGlobalWaitMs, "CGlobal::Release")) return;
    if (connections_ > 0) {
        TkTrace(kTraceDebug1, "Disconnect from ToolkitServer %p (counter:%d)",
                static_cast<void*>(this), int(connections_));
        if (--connections_ == 0) {
            TkTrace(kTraceDebug1, "Deinit ToolkitServer %p instance", static_cast<void*>(this));
            Deinit();
        }
    }
    globalMutex_->UnLock();
}

// The allocations return null instead of throwing, and one missing part makes the result false.
// Parts already made stay until the caller runs deleteParts.
bool CGlobal::createParts() {
    channelList_.reset(new (std::nothrow) CChannelList(kServerChannels));
    deviceList_.reset(new (std::nothrow) CDeviceList());
    multicast_.reset(new (std::nothrow) CMulticast());
    statePort_.reset(new (std::nothrow) CStatePort());
    zephraFind_.reset(new (std::nothrow) CZephraConnectFind());
    return channelList_ && deviceList_ && multicast_ && statePort_ && zephraFind_;
}

// The device list goes last, since other parts were handed its pointer.
void CGlobal::deleteParts() {
    statePort_.reset();
    multicast_.reset();
    zephraFind_.reset();
    channelList_.reset();
    deviceList_.reset();
}

// Creates and links the parts, starts their threads, then waits for first results. Linking comes
// before starting, so that no thread runs without its device list, and the stored selections come
// last, when the devices have had a chance to be found.
void CGlobal::Init() {
    if (!configuration_) return;
    CConfiguration& c = *configuration_;
    // Read again although the constructor did so: Init also runs when clients return after a
    // Deinit, and the settings may have changed since.
    c.ReadSettings();
    c.LoadUpdatePackages();
    c.ReadLanguageFile();
    c.TraceStartInfo(false);
    // The connection stays counted but the server has no parts, which is why the methods that use
    // parts test them for null.
    if (!createParts()) {
        deleteParts();
        return;
    }
    const auto& v = c.values;
    // ALL may stand anywhere in the text and in either case: "all" is found at position 0 and
    // skips the scan, while a text without it gives a negative position.
    skipSerialScan_ = c.skipComPorts.FindNoCase("ALL") >= 0;
    PoolDataLoad();
    multicast_->SetMcBcMode(v.castFlags);
    // The parts that keep the device list are handed it; the serial scan reports into it.
    multicast_->SetDeviceList(deviceList_.get());
    channelList_->SetDeviceList(deviceList_.get());
    statePort_->SetConfiguration(configuration_.get());
    zephraFind_->SetDeviceList(deviceList_.get());
    CDevice_Osprey::InstallInDeviceList();
    // The report keeps this bare pointer. It stays valid because Deinit stops and deletes
    // statePort_ before the device list.
    CDeviceList* list = deviceList_.get();
    statePort_->SetReport([list](int32_t port, bool found, bool active) {
        list->UpdateSerialPort(port, found, active);
    });
    if (v.autoSelection && v.autoSelectChannel >= 0 && v.autoSelectChannel <= 10) {
        // Orders the two preferences: with preferOsprey set the arguments are 1 and 2, otherwise 2
        // and 1. A channel outside 0 to 10 switches autoselection off.
        const int32_t p = v.preferOsprey ? 1 : 0;
        channelList_->SetAutoselection(v.autoSelectChannel, 2 - p, p + 1);
    } else {
        channelList_->ResetAutoselection();
    }
    if (v.zipLogFiles) startPackingThread("CGlobal:Startup");
    deviceList_->StartHwInfo();
    channelList_->StartProcessCheck();
    multicast_->Start(uint32_t(v.multicastTime), v.multicastObserver != 0);
    if (!skipSerialScan_) {
        statePort_->Init();
        // The serial scan is waited for here, while the first multicast and remote passes run
        // beside the remaining starts and are waited for further down.
        statePort_->WaitFirstPass();
    }
    // A setting of 5 is handed over as 5000; 0 or less means no ping.
    if (v.pingTime > 0) deviceList_->StartPing(uint32_t(v.pingTime) * 1000u);
    zephraFind_->Start(uint32_t(v.zphFindTime));
    deviceList_->StartRemote(kRemoteIntervalMs);
    multicast_->WaitFirstPass();
    deviceList_->WaitForRemoteCheck();
    // Only after the waits above, because a stored device that is not in the list cannot be
    // selected.
    PoolDataLoadSelected();
    if (v.doTracing) {
        // From 0 the first pass calls CheckDayChange, which notes the current day.
        lifeInfoPasses_ = 0;
        lifeInfoThread_.reset(new (std::nothrow) CUserThread(lifeInfoFunction, "CGlobal:Startup",
                                                             kLifeInfoIntervalMs, 0, 0));
        if (lifeInfoThread_) lifeInfoThread_->ThreadStart(this, nullptr);
    }
}

// Stops the threads before deleting what they use. The parts are tested for null because Init may
// have given up before creating them.
void CGlobal::Deinit() {
    stopPackingThread();
    if (lifeInfoThread_) lifeInfoThread_->ThreadStop();
    lifeInfoThread_.reset();
    if (statePort_) statePort_->Stop();
    statePort_.reset();
    if (multicast_) multicast_->Stop();
    multicast_.reset();
    if (zephraFind_) zephraFind_->Stop();
    zephraFind_.reset();
    if (deviceList_) deviceList_->StopThreads();
    // Saved at the one point where the device threads have stopped but both lists still exist.
    PoolDataSave(true, true);
    if (channelList_) channelList_->StopProcessCheck();
    channelList_.reset();
    deviceList_.reset();
}

// A thread from an earlier start is stopped first, so at most one packing thread exists.
void CGlobal::startPackingThread(const char* name) {
    stopPackingThread();
    packingThread_.reset(new (std::nothrow)
                             CUserThread(packingFunction, name, kPackingIntervalMs, 0, 0));
    if (packingThread_) packingThread_->ThreadStart(this, nullptr);
}

void CGlobal::stopPackingThread() {
    if (packingThread_) packingThread_->ThreadStop();
    packingThread_.reset();
}

// Thread callback: the start call sets the trace module, the first interval call packs the files
// and ends the thread by returning false. Other reasons keep it going.
bool CGlobal::packingFunction(void* self, void*, int32_t reason) {
    auto* root = static_cast<CGlobal*>(self);
    if (reason == kReasonStart) {
        setThreadTraceModule();
        return true;
    }
    if (reason != kReasonInterval) return true;
    if (root->IsFirstInstance() && root->configuration_) {
        TkTrace(kTraceDebug1, "CGlobal::Startup: packlogfiles");
        tracePackLogfilesA(root->configuration_->values.zipLogDayCount,
                           root->configuration_->zipLogPath.GetData());
    }
    // One run only.
    return false;
}

bool CGlobal::lifeInfoFunction(void* self, void*, int32_t reason) {
    if (reason == kReasonStart) setThreadTraceModule();
    if (reason == kReasonInterval) static_cast<CGlobal*>(self)->TraceLifeInfo();
    return true;
}

// Builds one line on the device counts and on the channel set for autoselection, and traces it
// when it changed or the cycle is over. Runs on the life info thread, so device locks are waited
// for only a limited time.
void CGlobal::TraceLifeInfo() {
    if (!configuration_ || !deviceList_ || !channelList_) return;
    // Once per cycle, so a new day is noticed within about a minute even if no client connects.
    if (lifeInfoPasses_ == 0) CheckDayChange();
    int32_t serial = 0, lan = 0, wlan = 0, eflo = 0;
    deviceList_->CountDeviceTypes(serial, lan, wlan, eflo);
    const int32_t autoChannel = configuration_->values.autoSelectChannel;
    const char* select = "";
    C_String name = "--";
    int32_t serialNumber = 0;
    const char* state = "unknown";
    const char* connection = "unknown";
    int32_t used = 0;
    for (int32_t i = 0; i < kServerChannels; ++i) {
        CChannel* channel = channelList_->GetChannel(i);
        if (!channel) continue;
        if (i == autoChannel)
            select = channel->HasAutoselection()    ? "Auto"
                     : channel->HasSelectedDevice() ? "Manual"
                                                    : "None";
        CDevice* device = channel->GetSelectedDevice(true);
        if (!device) continue;
        ++used;
        // used counts channels with a selected device, so it is raised before this test. If the
        // lock is not obtained, the line keeps the default texts for the device.
        if (i != autoChannel || !device->Lock("TraceLifeInfo", kDeviceLockMs)) continue;
        const int32_t working = device->GetWorkingState();
        if (device->IsKind(kDeviceNetwork)) {
            name.Format("%02d", int(device->GetLogicalNumber()));
            serialNumber = device->GetSerialNumber();
            // A network device that is visible but not connected counts as available in working
            // state 0 or 3; a serial one further down only in state 0.
            state = device->IsConnected()                                   ? "Connected"
                    : device->IsVisible() && (working == 0 || working == 3) ? "Available"
                                                                            : "Offline";
            // Stays -1 when the device is no INetworkVci, which wlanModeText turns into "WLAN
            // unknown". The three address sets are required by the call, but only the mode is
            // used.
            int32_t mode = -1;
            if (auto* vci = dynamic_cast<INetworkVci*>(device)) {
                C_IpConfig l, n, a;
                vci->CmdGetNetworkInterfaces(false, l, n, a, mode);
            }
            connection = wlanModeText(mode);
        } else if (device->IsKind(kDeviceSerial)) {
            name = "D";
            serialNumber = 0;
            connection = "Cable";
            state = device->IsConnected()                 ? "Connected"
                    : device->IsVisible() && working == 0 ? "Available"
                                                          : "Offline";
        }
        device->Unlock();
    }
    C_String line;
    line.Format("Instances:%d,UsedChannels:%d,Osprey:%d,PDK Lan:%d,PDK WLAN:%d,EFLO:%d / "
                "Channel:%d,Select:%s,Name:%s,Serial:%d,State:%s,Connection:%s",
                int(connections_), int(used), int(serial), int(lan), int(wlan), int(eflo),
                int(autoChannel), select, name.GetData(), int(serialNumber), state, connection);
    ++lifeInfoPasses_;
    // An unchanged line is dropped until the twelfth pass. A changed line goes out at once but
    // does not restart the cycle, so a change on pass 5 is followed by the regular line on pass
    // 12.
    if (lifeInfoPasses_ < kLifeInfoCycle && line == lastLine_) return;
    lastLine_ = line;
    if (lifeInfoPasses_ >= kLifeInfoCycle) lifeInfoPasses_ = 0;
    TkTrace(kTraceInformation, "%s", line.GetData());
    // The duplicate check runs only when the event call returns 1.
    if (TK_SYSLOG_EVENT("running", "CGlobal::TraceLifeInfo", "VCI overview", line.GetData(),
                        true) != 1)
        return;
    int32_t duplicates = 0;
    deviceList_->CheckDuplicates(255, true, duplicates);
    if (duplicates == 930)
        TK_SYSLOG_EVENT("running", "CGlobal::TraceLifeInfo", "Configuration error",
                        "Duplicate logical name", true);
    else if (duplicates == 931)
        TK_SYSLOG_EVENT("running", "CGlobal::TraceLifeInfo", "Configuration error",
                        "Duplicate ip address", true);
}

// Restarts the trace and packs the log files when the date differs from the last one seen:
// 20240307 followed by 20240308 does, the same number does not. The first call only stores the
// day. Needs both tracing and log packing switched on.
void CGlobal::CheckDayChange() {
    if (!configuration_) return;
    const auto& v = configuration_->values;
    if (!v.doTracing || !v.zipLogFiles) return;
    const uint32_t now = today();
    if (lastTraceDay_ != 0 && lastTraceDay_ != now) {
        setupTrace(false);
        setupTrace(true);
        startPackingThread("CGlobal:Startup (Restart)");
    }
    lastTraceDay_ = now;
}

// Hands the stored devices to the device list. The records come from the configuration and go back
// to it through PoolFree before the lock is released.
void CGlobal::PoolDataLoad() {
    if (!configuration_ || !deviceList_ || !poolMutex_) return;
    if (!poolMutex_->Lock(kPoolWaitMs, "CGlobal::PoolDataLoad")) return;
    DevicePoolRecord* records = nullptr;
    int32_t count = 0;
    configuration_->PoolLoad(records, count);
    if (records) {
        deviceList_->SetPoolData(records, count);
        configuration_->PoolFree(records);
    }
    poolMutex_->UnLock();
}

// Restores the device of each channel from the values PoolDataSave writes: 0 or less is no device,
// 1 the serial one, which is looked up as -1, and a higher value a serial number. A device that is
// not found is recorded in the call result, and the loop goes on.
void CGlobal::PoolDataLoadSelected() {
    if (!configuration_ || !deviceList_ || !channelList_ || !poolMutex_) return;
    if (!poolMutex_->Lock(kPoolWaitMs, "CGlobal::PoolDataLoadSelected")) return;
    C_ApiCall record("CGlobal::PoolDataLoadSelected", false);
    for (int32_t i = 0; i < kServerChannels; ++i) {
        const int32_t stored = configuration_->ReadSelectedDevice(i);
        if (stored <= 0) continue;
        int32_t found = 0;
        CDevice* device = deviceList_->GetDevice(stored == 1 ? -1 : stored, false, found);
        if (!device) record.SetResult(uint32_t(found));
        CChannel* channel = channelList_->GetChannel(i);
        if (device && channel) channel->SelectDevice(device, false);
    }
    poolMutex_->UnLock();
}

void CGlobal::PoolDataSave(bool savePool, bool saveSelection) {
    if (!deviceList_ || !configuration_ || !poolMutex_) return;
    if (!poolMutex_->Lock(kPoolWaitMs, "CGlobal::PoolDataSave")) return;
    if (savePool) {
        const int32_t n = deviceList_->GetPoolData(nullptr, 0);
        // An empty list writes nothing, so the stored pool stays as it was.
        if (n > 0) {
            // The list may grow between the counting and the filling call, hence 10 spare records.
            // With 4 devices there is room for 14; should the second call report 16, 14 are saved.
            const int32_t room = n + 10;
            if (DevicePoolRecord* records = configuration_->PoolAlloc(room)) {
                const int32_t filled = deviceList_->GetPoolData(records, room);
                configuration_->PoolSave(records, filled < room ? filled : room);
                configuration_->PoolFree(records);
            }
        }
    }
    if (saveSelection && channelList_) {
        configuration_->SaveSelectedDevice(-1, -1);
        for (int32_t i = 0; i < kStoredChannels; ++i) {
            CChannel* channel = channelList_->GetChannel(i);
            if (!channel) continue;
            CDevice* device = channel->GetSelectedDevice(false);
            // A network device is stored by its serial number, another kind as 1, and no device as
            // 0, so that an old selection does not come back.
            const int32_t value = !device                          ? 0
                                  : device->IsKind(kDeviceNetwork) ? device->GetSerialNumber()
                                                                   : 1;
            configuration_->SaveSelectedDevice(i, value);
        }
    }
    poolMutex_->UnLock();
}

// Opens all cast modes for administration, or goes back to the configured ones from castFlagsCopy,
// which is not changed here. Before Init there is no multicast part, and only the setting changes.
void CGlobal::SetAdminMode(bool on) {
    if (!configuration_) return;
    auto& v = configuration_->values;
    v.castFlags = on ? kAllCastModes : v.castFlagsCopy;
    if (!multicast_) return;
    multicast_->SetMcBcMode(v.castFlags);
    // Switching on searches again and waits for the pass, so the caller finds devices that the
    // wider modes reach. Switching off needs no new search.
    if (on) {
        multicast_->Refresh();
        multicast_->WaitFirstPass();
    }
}

} // namespace tk
