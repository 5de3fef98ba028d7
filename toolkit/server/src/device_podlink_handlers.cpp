// The server commands of a network VCI: what each command of the command table sends to the
// VCI, what it answers and how it changes the device.
#include "device_podlink_call.h"

#include "platform/timed_wait.h"
#include "tkcommon/c_ip_config.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/configuration.h"
#include "tkserver/multicast.h"
#include "tkserver/server_commands.h"
#include "tkserver/server_root.h"
#include "tkserver/update_run.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tk {
namespace {

// Three VCI answers that are not plain failures here: stopApplication turns 221 into done,
// softwareInfo gives 257 a treatment of its own, and queryNetworkInterfaces takes 260 for a VCI
// without WLAN.
constexpr int32_t kNotBusy = 221;
constexpr int32_t kPicError = 257;
constexpr int32_t kNotSupportedByVci = 260;
// A progress value, not a return code: SELFTEST_PROGRESS stores it in the value while returning
// kDeviceNotConnected.
constexpr int32_t kSelfTestNotConnected = 102;
constexpr int32_t kBrandTarrow = 36;
constexpr uint32_t kRestartPauseMs = 5000;
constexpr int32_t kMaxSpecialPackages = 99;
// The lengths from here on leave out the terminating zero; the buffers are declared one character
// longer.
constexpr int32_t kRegionChars = 20;
constexpr int32_t kFlagChars = 256;
constexpr int32_t kHwInfoChars = 1024;
constexpr int32_t kInfoRegionChars = 128;
constexpr int32_t kNetworkChars = 64;
constexpr const char* kVersionFile = "/_system/update/VERSION.TXT";
// Started when the application named by the self-test package does not start.
constexpr const char* kSelfTestFallback = "selfDiag";

// Lets the handlers treat a null text as an empty one, without a test at each use.
const char* textOf(const char* text) {
    return text ? text : "";
}

// The folder portion of a VCI path ("" when it has none), and the file name behind it.
void splitVciPath(const char* path, C_String& folder, C_String& name) {
    const C_String whole = textOf(path);
    folder = whole.GetPath();
    name = whole.GetFileName();
}

} // namespace

// ---- values ----

int32_t CDevice_Podlink::DispatchSetValue(int32_t command, int32_t value) {
    // Most commands need a connection and answer kDeviceNotConnected without sending. The language
    // and update commands are not tested for one here. Unknown commands go to the base class.
    switch (command) {
    case SET_BUZZER:
        return connected_ ? commSystemSetBuzzer(value) : kDeviceNotConnected;
    case APPLICATION_STOP:
        return connected_ ? stopApplication() : kDeviceNotConnected;
    case WLAN_MODE_DEVICE:
    case WLAN_MODE_BOTH: {
        // Both WLAN commands take the same path; the mode comes from value, not from the command.
        if (!connected_) return kDeviceNotConnected;
        const int32_t code = commWlanSetMode(value);
        // Setting and committing are two steps. An answer of 200 or more ends the command with
        // that code, and nothing is committed.
        return code < 200 ? commWlanCommit() : code;
    }
    case CHECK_LANGUAGE:
    case SET_LANGUAGE: {
        // Nothing is sent for these devices, and the caller sees success rather than an error.
        if (bcValue_ != 0 || IsZephraDevice()) return kDeviceOk;
        CConfiguration* c = TkRootConfiguration();
        // Without a configuration the language falls back to German.
        const C_String language = c ? c->deviceLanguage : C_String("de");
        // Checking and setting share one exchange, and the first argument tells them apart.
        return commSystemSetLanguage(command == SET_LANGUAGE, language);
    }
    case UPDATE_RUN:
    case UPDATE_WAIT:
        return automaticUpdateStep(command == UPDATE_WAIT, value);
    case SET_LEDSTATE:
        return connected_ ? commSystemSetLedRunMode(value) : kDeviceNotConnected;
    case SHOW_PROGRESS:
        return connected_ ? commSystemShowProgressBar(value) : kDeviceNotConnected;
    case BLOCK_DISPLAY:
        return connected_ ? commSystemBlockDisplay(value) : kDeviceNotConnected;
    case RESTART_DEVICE:
        return connected_ ? restartDevice() : kDeviceNotConnected;
    default:
        return CDevice::DispatchSetValue(command, value);
    }
}

// The code of the stop is kept while the logs are fetched, so a failed fetch cannot change the
// answer. workingState_ returns to 1 whatever the VCI replied.
int32_t CDevice_Podlink::stopApplication() {
    connectionLock_.Lock("CDevice_Podlink::TK_APPLICATION_STOP");
    int32_t code = commUtaskStop();
    CConfiguration* c = TkRootConfiguration();
    if (!IsZephraDevice() && c && c->values.tracePodlink) FetchCyclicLogs();
    // The VCI ran no application: nothing was left to stop.
    if (code == kNotBusy) code = kDeviceDone;
    workingState_ = 1;
    connectionLock_.UnLock();
    return code;
}

// The lock is held through the five-second pause, so a CmdConnect started meanwhile waits until
// the VCI has had time to go down. The result is that of the reset command.
int32_t CDevice_Podlink::restartDevice() {
    connectionLock_.Lock("CDevice_Podlink::TK_RESTART_DEVICE");
    const int32_t code = commPmReset();
    // The lists must not show the VCI at its old state while it restarts.
    SetVisibility(0);
    workingState_ = reportedState_ = 8;
    plat::pauseMs(kRestartPauseMs);
    connectionLock_.UnLock();
    // Set a second time because visibility and state can change during the pause: CmdKeepalive
    // does not take this lock and may mark the VCI visible.
    SetVisibility(0);
    workingState_ = reportedState_ = 8;
    return code;
}

// Handles one package of the automatic update. The caller starts a package and waits for it in two
// calls with the same zero-based index. With three packages 0 to 2 are valid, and index 3 returns
// success without doing anything.
int32_t CDevice_Podlink::automaticUpdateStep(bool wait, int32_t index) {
    if (bcValue_ != 0) return kDeviceRefusedForBc;
    if (IsZephraDevice()) return kDeviceOk;
    // The packages are counted for the current board, so its code has to be set before the count
    // is taken.
    update_.SetBoardCode(GetUpdateBoardCode());
    const int32_t count = update_.GetAutoCount();
    if (count <= 0 || index >= count) return kDeviceOk;
    if (!wait) {
        C_String path;
        update_.GetAutoPackagePath(path, index);
        return path.IsEmpty() ? kDeviceNoUpdatePath : cmdRunUpdate(path);
    }
    // After the last package nothing is offered any more.
    if (index == count - 1) update_.Clear(true);
    return cmdRunUpdateWait(true);
}

int32_t CDevice_Podlink::DispatchGetValue(int32_t command, int32_t* value) {
    // Lets the cases below write without testing for null. The base class still receives the
    // caller's own pointer.
    int32_t ignored = 0;
    int32_t& v = value ? *value : ignored;
    v = 0;
    switch (command) {
    case UPDATE_COUNTAUTO:
    case UPDATE_COUNTSPECIAL:
        // Devices without updates, and connections that fail the quality check, report a count of
        // 0 together with success.
        if (bcValue_ != 0 || IsZephraDevice() || !ConnectionQualityCheck(command)) return kDeviceOk;
        update_.SetBoardCode(GetUpdateBoardCode());
        if (command == UPDATE_COUNTAUTO) {
            v = update_.GetAutoCount();
        } else {
            v = update_.GetSpecialCount();
            // The WLAN question is put to the VCI only if there are packages and the VCI is a
            // Tarrow. Four packages over WLAN give -4; if the question fails, the count stays 4.
            int32_t viaWlan = 0;
            // A Tarrow VCI on WLAN takes its special packages as a negative count.
            if (v > 0 && tarrowFlag_ && TkIsReplySuccess(commConnIsWLan(viaWlan)) && viaWlan)
                v = -v;
        }
        return kDeviceOk;
    case SELFTEST_PROGRESS:
        if (!connected_) {
            v = kSelfTestNotConnected;
            return kDeviceNotConnected;
        }
        return SelfTestProgress(v);
    case GET_KEYSTATE:
        return connected_ ? commSystemGetButtonStatus(v) : kDeviceNotConnected;
    case GET_SEL_SN:
        // The serial and logical numbers come from the stored data and need no connection.
        v = serialNumber_;
        return kDeviceOk;
    case GET_SEL_NAME:
        v = logicalNumber_;
        return kDeviceOk;
    case GET_BRAND:
        // Board code 36 yields brand 2, and other codes yield 1.
        v = GetUpdateBoardCode() == kBrandTarrow ? 2 : 1;
        return kDeviceOk;
    case IS_REMOTE_DEVICE:
        // The condition covers both parts: a remote VCI that is not visible gives 0.
        v = IsVisible() && remote_ ? 1 : 0;
        return kDeviceOk;
    case WLAN_MODE_DEVICE: {
        if (!connected_) {
            // Without a connection the mode comes from the stored answer, and is 0 for a VCI that
            // is not visible.
            v = IsVisible() ? answer_.wlanMode : 0;
            return kDeviceOk;
        }
        const int32_t code = commWlanGetMode(v);
        // A failed query must not leave a partly read mode with the caller.
        if (!TkIsReplySuccess(code)) v = 0;
        return code;
    }
    default:
        return CDevice::DispatchGetValue(command, value);
    }
}

// ---- texts ----

int32_t CDevice_Podlink::DispatchSetString(int32_t command, const char* text) {
    // The handlers below can rely on a text that is not null. The base class gets the original
    // pointer.
    const char* t = textOf(text);
    switch (command) {
    case FACTORY_RESET:
        if (!connected_) return kDeviceNotConnected;
        // State 1 means reserved with no application running. In states 2 and 3 the command is
        // refused instead of disturbing the application.
        return workingState_ == 1 ? factoryReset(t) : kDeviceNotReserved;
    case APPLICATION_NORMAL:
        if (!connected_) return kDeviceNotConnected;
        return workingState_ == 1 ? startApplication(t, false) : kDeviceNotReserved;
    case APPLICATION_DETACH:
        // Unlike the normal start, a detached start is not tied to state 1.
        return connected_ ? startApplication(t, true) : kDeviceNotConnected;
    case WLAN_REGION: {
        if (!connected_) return kDeviceNotConnected;
        const int32_t code = commWlanSetRegion(t);
        // A region the VCI rejected is neither logged nor committed.
        if (!TkIsReplySuccess(code)) return code;
        C_String change(" REGION:");
        change.Append(t);
        TK_SYSLOG_EVENT("running", "CDevice_Podlink::DispatchSetString", "ConfigWLAN", change,
                        false);
        return commWlanCommit();
    }
    case SELFTEST_EXECUTE:
        // The order of these tests decides the answer: not connected comes before not reserved,
        // and both come before the refusal because of bcValue_.
        if (!connected_) return kDeviceNotConnected;
        if (workingState_ != 1) return kDeviceNotReserved;
        return bcValue_ != 0 ? kDeviceRefusedForBc : runSelfTestPackage(t);
    case DIRECTORY_DELETE: {
        if (!connected_) return kDeviceNotConnected;
        if (bcValue_ != 0) return kDeviceOk;
        // Going to the root first makes a relative folder name count from there, wherever an
        // earlier command left the current folder.
        const int32_t code = commFileChDir("/");
        return TkIsReplySuccess(code) ? commFileDeleteDirectory(t) : code;
    }
    case FILE_DELETE:
        return connected_ ? commFileDelete(t) : kDeviceNotConnected;
    case SET_FLAG:
        return connected_ ? commSystemSetFlag(t) : kDeviceNotConnected;
    case SHOW_PICTURE:
        return connected_ ? commSystemShowPicture(t) : kDeviceNotConnected;
    default:
        return CDevice::DispatchSetString(command, text);
    }
}

// Resets the VCI only if the text names this device, then brings the local record into line with
// what the VCI will be after its restart. It does not wait for the restart. A failed command
// leaves the record unchanged.
int32_t CDevice_Podlink::factoryReset(const char* text) {
    // A number of 1000 or more is a serial number, a smaller one a logical number.
    const long n = std::strtol(text, nullptr, 10);
    // With 123456 the serial number has to match, with 12 the logical number.
    if (n >= 1000 ? n != serialNumber_ : n != logicalNumber_) return kDeviceNotThisDevice;
    TK_SYSLOG_EVENT("running", "CDevice_Podlink::DispatchSetString", "Configuration",
                    "FactoryReset", false);
    const int32_t code = commSystemFactoryDefaults();
    if (!TkIsReplySuccess(code)) return code;
    // An answer sent before the reset would bring back the old data, so the next one is ignored.
    // State 8 is the one restartDevice uses as well.
    ignoreCounter_ = 1;
    reportedState_ = workingState_ = 8;
    SetVisibility(0);
    pingCounter_ = 0;
    logicalNumber_ = 0;
    // The VCI comes back at the factory address of its kind, without a logical number.
    address_ = factoryAddress();
    return code;
}

// Changes to the root, then into the application's folder, and starts it from there. The first
// step that fails ends the chain, and its code is returned with workingState_ unchanged.
int32_t CDevice_Podlink::startApplication(const char* application, bool detached) {
    int32_t code = commFileChDir("/");
    if (TkIsReplySuccess(code)) code = commFileChDir(application);
    if (TkIsReplySuccess(code)) code = commUtaskStart(application, detached);
    if (!TkIsReplySuccess(code)) return code;
    // 2 stands for a normal start and 3 for a detached one. CmdKeepalive sets both back to 1 once
    // the VCI reports the end of the application.
    workingState_ = detached ? 3 : 2;
    // A search running now may still see the VCI as it was before the start.
    CMulticast* mc = TkRootMulticast();
    if (mc && mc->IsSearchRunning()) ignoreCounter_ = 1;
    return code;
}

// Uploads the package into a folder named after its file and starts the application the package
// names. Earlier results are cleared first, because SELFTEST_RESULT reads them from selfDiag_.
int32_t CDevice_Podlink::runSelfTestPackage(const char* packagePath) {
    selfDiag_.Clear();
    C_String folder = C_String(packagePath).GetFileName();
    // Cuts at the last dot only: diag.v2.pkg becomes diag.v2. A name without a dot is kept whole.
    const int32_t dot = folder.ReverseFind(".");
    if (dot >= 0) folder.Truncate(dot);
    C_String application;
    if (selfDiag_.ReadPackage(packagePath))
        selfDiag_.GetIniValue(application, "general", "application");
    // Covers both a package that could not be read and one without an application entry: the
    // folder name is then used as the application.
    if (application.IsEmpty()) application = folder;
    // The outcome is ignored, and the upload goes ahead even if the update folder cannot be
    // entered.
    if (TkIsReplySuccess(commFileChDir("/_system/update"))) commFileVersion("");
    int32_t code = UploadApplication(packagePath, folder);
    if (!TkIsReplySuccess(code)) return code;
    TK_SYSLOG_EVENT("running", "CDevice_Podlink::DispatchSetString", "Selftest", packagePath,
                    false);
    code = commUtaskStart(application, false);
    // The second attempt overwrites the code of the first, so the caller learns only how the
    // fallback went.
    if (!TkIsReplySuccess(code)) code = commUtaskStart(kSelfTestFallback, false);
    if (TkIsReplySuccess(code)) workingState_ = 2;
    return code;
}

int32_t CDevice_Podlink::DispatchGetString(int32_t command, char* buffer, int32_t size) {
    switch (command) {
    case UPDATE_FILE_SPECIAL: {
        if (!connected_) return kDeviceNotConnected;
        if (!buffer || size < 1) return kDeviceBufferTooSmall;
        *buffer = 0;
        // Whole names only: a cut path would name another file.
        int32_t used = 0;
        // Joins the package paths, each followed by a semicolon. It ends at the first empty path,
        // at the first one that does not fit, or after 99 packages. Shorter paths behind one that
        // does not fit are not tried.
        for (int32_t i = 0; update_.GetSpecialCount() > 0 && i < kMaxSpecialPackages; ++i) {
            C_String path;
            update_.GetSpecialPackagePath(path, i);
            if (path.IsEmpty()) break;
            const int32_t n = path.GetLength() + 1;
            // n includes the semicolon, and the comparison keeps one byte for the terminating
            // zero. With size 10 a path of 8 characters fits (8 + 1 + 1), one of 9 does not.
            if (used + n >= size) break;
            std::memcpy(buffer + used, path.GetData(), size_t(path.GetLength()));
            buffer[used + n - 1] = ';';
            used += n;
            buffer[used] = 0;
        }
        return kDeviceOk;
    }
    case WLAN_REGION:
        if (!connected_) return kDeviceNotConnected;
        // Limits the length to the smaller of the caller's size and 21, which is 20 characters and
        // the terminating zero.
        return commWlanGetRegion(buffer, size < kRegionChars + 1 ? size : kRegionChars + 1);
    default:
        return CDevice::DispatchGetString(command, buffer, size);
    }
}

// ---- lists ----

int32_t CDevice_Podlink::DispatchGetInfoList(int32_t command, C_InfoList& list) {
    if (command != SOFTWARE_INFO) return CDevice::DispatchGetInfoList(command, list);
    return connected_ ? softwareInfo(list) : kDeviceNotConnected;
}

// Collects the version entries, hardware information, voltages and WLAN region in one list. Only a
// missing version file ends it early; the other parts are left out or replaced by zeros when their
// query fails.
int32_t CDevice_Podlink::softwareInfo(C_InfoList& list) {
    // A version text already held from the update check saves the download.
    if (!update_.GetVersionText().IsEmpty()) {
        list.ParseKeyValueText(update_.GetVersionText());
    } else {
        std::unique_ptr<char[]> text;
        const int32_t code = commFileDownloadBuffer(kVersionFile, text);
        if (!TkIsReplySuccess(code) || !text || !*text.get()) return kDeviceNoVersionFile;
        list.ParseKeyValueText(text.get());
    }
    char info[kHwInfoChars + 1] = "";
    if (TkIsReplySuccess(commSystemGetHwInfo(handle_, info, kHwInfoChars))) list.ParseHwInfo(info);
    int32_t supply = 0, battery = 0;
    int32_t code = commPmGetVoltage(kVoltageVehicleSupply, true, supply);
    // The battery is measured only after the supply succeeded. If either fails, both are entered
    // as 0, so a single valid value is not shown on its own.
    if (TkIsReplySuccess(code)) code = commPmGetVoltage(kVoltageInternalBattery, true, battery);
    if (TkIsReplySuccess(code)) {
        list.AddPowerValues(supply, battery);
    } else {
        list.AddPowerValues(0, 0);
        // The board could not measure: the rest of the list still tells.
        if (code == kPicError) code = kDeviceDone;
    }
    char region[kInfoRegionChars + 1] = "";
    const int32_t regionCode = commWlanGetRegion(region, kInfoRegionChars);
    if (TkIsReplySuccess(regionCode)) {
        C_InfoItem item;
        item.SetKey("WLANREGION:INF");
        item.SetValue(region);
        list.Add(item);
    }
    return regionCode;
}

// ---- numbers and texts ----

int32_t CDevice_Podlink::DispatchValues(int32_t command, int32_t& value1, int32_t& value2,
                                        int32_t& value3, C_String& text1, C_String& text2,
                                        C_String& text3) {
    // The three numbers and texts serve as input or output depending on the command, so a caller
    // has to fill them for the command it sends. value1, for example, is a package index, a
    // voltage channel or a result.
    switch (command) {
    case GET_FLAG: {
        if (!connected_) {
            // What was known about a defect is dropped with the connection.
            defective_ = false;
            return kDeviceNotConnected;
        }
        char s1[128] = "", s2[128] = "", s3[128] = "";
        // The status texts are not used. The query only has to succeed before the flags are read,
        // and its failure is returned with value1 untouched.
        int32_t code = commConnGetStatus(s1, sizeof s1, s2, sizeof s2, s3, sizeof s3, false);
        if (!TkIsReplySuccess(code)) return code;
        value1 = 0;
        char flags[kFlagChars + 1] = "";
        code = commSystemGetFlag(flags, kFlagChars);
        // The flag is looked for in the whole flag text without regard to case. An empty text1 is
        // excluded because it would be found in any text.
        if (TkIsReplySuccess(code) && !text1.IsEmpty() && strcasestr(flags, text1)) value1 = 1;
        // Asking for another flag does not touch defective_.
        if (text1.CompareNoCase("DEFECTIVE") == 0) defective_ = value1 == 1;
        return code;
    }
    case UPLOAD_APP:
    case UPLOAD_ARCHIVE:
        return connected_ ? UploadApplication(text1, text2) : kDeviceNotConnected;
    case DOWNLOAD_FILE: {
        if (!connected_) return kDeviceNotConnected;
        char s1[128] = "", s2[128] = "", s3[128] = "";
        const int32_t code = commConnGetStatus(s1, sizeof s1, s2, sizeof s2, s3, sizeof s3, false);
        return TkIsReplySuccess(code) ? downloadFile(text1, text2) : code;
    }
    case UPDATE_PACKET: {
        update_.SetBoardCode(GetUpdateBoardCode());
        C_String path;
        // value1 is a zero-based index. One beyond the last package leaves the path empty, and the
        // caller gets an empty name with success.
        if (update_.GetAutoCount() > 0 && update_.GetAutoCount() > value1)
            update_.GetAutoPackagePath(path, value1);
        text1 = path.GetFileName();
        return kDeviceOk;
    }
    case UPDATE_MANUAL: {
        if (bcValue_ != 0) return kDeviceRefusedForBc;
        int32_t code = cmdRunUpdate(text1);
        // With value1 at 0 the command returns after the update has finished, and a failed start
        // skips the wait. With another value it returns right after the start and ends the
        // hold-off.
        if (value1 == 0 && TkIsReplySuccess(code))
            code = cmdRunUpdateWait(true);
        else if (value1 != 0)
            updateHoldOff_ = 0;
        return code;
    }
    case GET_VOLTAGE: {
        if (!connected_) return kDeviceNotConnected;
        // Zero is the answer for a failed measurement. value1 selects the channel and value2 is
        // passed on as a flag.
        value3 = 0;
        int32_t mv = 0;
        const int32_t code = commPmGetVoltage(value1, value2 != 0, mv);
        if (TkIsReplySuccess(code)) value3 = mv;
        return code;
    }
    case SELFTEST_RESULT:
        if (!connected_)
            return CDevice::DispatchValues(command, value1, value2, value3, text1, text2, text3);
        // The counts come from the result held in selfDiag_; nothing is asked from the VCI.
        value1 = selfDiag_.GetResultCode();
        value2 = selfDiag_.CountErrors();
        value3 = selfDiag_.CountWarnings();
        return kDeviceOk;
    case LOCK_PODLINK:
        return connected_ ? commSecurityLock(text1) : kDeviceNotConnected;
    case MMI_SHOWSYMBOL:
        return connected_ ? commSystemShowSymbol(text1, value1) : kDeviceNotConnected;
    case MMI_SHOWTEXT:
        return connected_ ? commSystemShowText(value1, text1) : kDeviceNotConnected;
    case MMI_CLEARSCREEN:
        return connected_ ? commSystemClearScreen() : kDeviceNotConnected;
    case MMI_SHOWLED:
        return connected_ ? commSystemSetLed(value1, value2 != 0 ? "ON" : "OFF")
                          : kDeviceNotConnected;
    default:
        return CDevice::DispatchValues(command, value1, value2, value3, text1, text2, text3);
    }
}

// Enters the file's folder, fetches the file by its bare name and returns to the former folder. A
// path without a folder is fetched directly from the current one.
int32_t CDevice_Podlink::downloadFile(const char* vciPath, const char* localPath) {
    C_String folder, name;
    splitVciPath(vciPath, folder, name);
    if (folder.IsEmpty()) return commFileDownload(vciPath, localPath);
    // Stays empty if the current folder cannot be read, and the way back is then skipped.
    char before[kFolderChars + 1] = "";
    commFilePwd(before, kFolderChars);
    int32_t code = 0;
    // A relative folder counts from the root: for log/a.txt the VCI goes to the root, then to the
    // folder, and a.txt is fetched. An absolute one is entered directly.
    if (folder.GetData()[0] != '/') code = commFileChDir("/");
    if (TkIsReplySuccess(code)) code = commFileChDir(folder);
    if (TkIsReplySuccess(code)) code = commFileDownload(name, localPath);
    // The caller learns how the download went, not how the way back did.
    if (*before) commFileChDir(before);
    return code;
}

// ---- run mode ----

int32_t CDevice_Podlink::SetRunMode(int32_t mode) {
    char host[81] = "";
    // One byte less than the array is offered, so the zero in the last place remains.
    vciNetHostName(host, sizeof host - 1);
    // Opens a connection just for this command. Being internal, it does not download the version
    // file in checkForUpdate. If it fails, its code is returned and no mode is sent.
    const int32_t connect = CmdConnect(host, "vxserver", false, false, true);
    if (!TkIsReplySuccess(connect)) return connect;
    // The code is kept across the disconnect, so the caller learns how setting the mode went.
    const int32_t code = commSystemSetPairingMode(mode);
    CmdDisconnect(false);
    CDevice::SetRunMode(mode);
    return code;
}

// ---- network interfaces ----

bool CDevice_Podlink::queryNetworkInterfaces(C_IpConfig& lan, C_IpConfig& infra, C_IpConfig& adhoc,
                                             int32_t& wlanMode) {
    char s1[128] = "", s2[128] = "", s3[128] = "";
    // Neither the code nor the texts are evaluated; the first LAN query decides whether the VCI
    // answers.
    commConnGetStatus(s1, sizeof s1, s2, sizeof s2, s3, sizeof s3, false);
    char text[kNetworkChars + 1] = "";
    // Each step only while all before it succeeded.
    int32_t code = commLanGetMacAddr(text, kNetworkChars);
    if (TkIsReplySuccess(code)) {
        lan.SetMac(text);
        code = commLanGetIpAddr(text, kNetworkChars);
    }
    if (TkIsReplySuccess(code)) {
        lan.SetAddress(text);
        code = commLanGetGateway(text, kNetworkChars);
    }
    if (TkIsReplySuccess(code)) {
        lan.SetGateway(text);
        code = commWlanGetMode(wlanMode);
    }
    // When podlinkFlag_ is cleared the query ends here with success, and infra and adhoc stay as
    // the caller passed them.
    if (!TkIsReplySuccess(code) || !podlinkFlag_) return TkIsReplySuccess(code);

    code = commWlanGetRegion(text, kNetworkChars);
    if (TkIsReplySuccess(code)) {
        wlanRegion_ = text;
        code = commWlanGetMacAddr(text, kNetworkChars);
        if (TkIsReplySuccess(code)) {
            // Both WLAN modes share one adapter, so the same MAC goes into both records.
            infra.SetMac(text);
            adhoc.SetMac(text);
        }
        // A VCI without WLAN (an all-zero MAC reads as empty).
        if (code == kNotSupportedByVci || (TkIsReplySuccess(code) && infra.GetMac().IsEmpty())) {
            // A missing WLAN is a valid configuration, not an error: the mode is set to 0 and the
            // LAN data read so far stands. If the region query itself failed, this block is not
            // reached and the result is false.
            wlanMode = 0;
            return true;
        }
    }
    // The first argument selects the WLAN record: 2 reads the values for infra, 1 those for adhoc.
    // A gateway is read for infra only.
    if (TkIsReplySuccess(code)) code = commWlanGetIpAddr(2, text, kNetworkChars);
    if (TkIsReplySuccess(code)) {
        infra.SetAddress(text);
        code = commWlanGetGateway(text, kNetworkChars);
    }
    if (TkIsReplySuccess(code)) {
        infra.SetGateway(text);
        code = commWlanGetEssid(2, text, kNetworkChars);
    }
    if (TkIsReplySuccess(code)) {
        infra.SetSsid(text);
        code = commWlanGetIpAddr(1, text, kNetworkChars);
    }
    if (TkIsReplySuccess(code)) {
        adhoc.SetAddress(text);
        code = commWlanGetEssid(1, text, kNetworkChars);
    }
    if (TkIsReplySuccess(code)) adhoc.SetSsid(text);
    // False means some step failed, but the values read before that step are already in the
    // caller's records.
    return TkIsReplySuccess(code);
}

} // namespace tk
