// The device object of one network VCI (and of a Zephra VCI that the finder reports): what
// discovery and the finder told about it, its state words, board-code rules, visibility and the
// hardware-version query. The device list creates one per VCI and feeds it every answer.
//
// Every exchange with the VCI goes through one comm... wrapper per interface-library export: it
// traces the call with its duration and result, counts itself in the command lock's entry
// counter (so that closing the connection waits for it), keeps display and WLAN commands away
// from boards that are not Podlink VCIs (191 without a call) and returns the reply code (or a
// toolkit code). A result is a success when it is 0 or 100 to 199.
#pragma once
#include "podlink/podlink.h"
#include "tkcommon/c_critical_section.h"
#include "tkcommon/c_string.h"
#include "tkserver/device.h"
#include "tkserver/self_diag.h"
#include "tkserver/update.h"
#include "tkserver/vci_views.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tk {

class CPodlinkCall;

// One entry of the Zephra finder's list (72 bytes, little-endian).
struct ZephraFinderEntry {
    int32_t serialNumber; // 0: entry not used
    int32_t logicalNumber;
    int32_t state; // 1, 2 or another value
    int32_t reserved;
    char address[56];
};
static_assert(sizeof(ZephraFinderEntry) == 72, "ZephraFinderEntry is 72 bytes");

class CDevice_Podlink : public CDevice, public INetworkVci {
  public:
    CDevice_Podlink();
    ~CDevice_Podlink() override;

    void SetVisibility(int32_t count) override;
    void DecrementVisibility() override;
    void ResetVisibility() override;
    int32_t GetPartType() override;
    int32_t GetPowerSource() override;
    int32_t GetWorkingState() override;
    int32_t GetConfigurationState() override;
    // A fresh handle, its target, the attach; 501 when connected, 200 without a target.
    int32_t CmdConnect(const char* testerName, const char* applicationName, bool reattach,
                       bool checkMode, bool internal) override;
    // Urgent: the handle is freed without "CONN CLOSE" (the VCI dropped the reservation).
    int32_t CmdDisconnect(bool urgent) override;
    // "CONN KEEPALIVE" on a copy of the handle; the channel aborts the connection on a failure.
    int32_t CmdKeepalive() override;

    // The server commands of the command table that reach a network VCI; unknown ones go to the
    // base (999). 512 not connected, 502 not reserved by this PC, 513 refused for a BC board.
    int32_t DispatchSetValue(int32_t command, int32_t value) override;
    int32_t DispatchGetValue(int32_t command, int32_t* value) override;
    int32_t DispatchSetString(int32_t command, const char* text) override;
    int32_t DispatchGetString(int32_t command, char* buffer, int32_t size) override;
    int32_t DispatchGetInfoList(int32_t command, C_InfoList& list) override;
    int32_t DispatchValues(int32_t command, int32_t& value1, int32_t& value2, int32_t& value3,
                           C_String& text1, C_String& text2, C_String& text3) override;
    // 302 LAN, 303 WLAN, 304 both with the logical number, from the wanted configuration.
    int32_t DispatchConfiguration(int32_t command, IDeviceData* configuration) override;
    // Connects as "vxserver" for the pairing mode only; the device must not be connected.
    int32_t SetRunMode(int32_t mode) override;

    // INetworkVci
    uint32_t GetIpAddress() const override { return address_; }
    bool CmdGetNetworkInterfaces(bool full, C_IpConfig& lan, C_IpConfig& infra, C_IpConfig& adhoc,
                                 int32_t& wlanMode) override;
    bool GetDefectiveFlag() const override { return defective_; }
    bool IsRemoteDevice() const override { return remote_; }
    C_String GetLocationText() const override { return location_; }
    int32_t GetUpdateBoardCode() const override;
    int32_t GetWlanLinkStatus() const override { return wlanLinkStatus_; }
    int32_t GetUpdateState() const override { return updateState_; }

    // Discovery and finder input; the serial number, 0 when the data were not taken.
    int32_t UpdateFromMulticast(const VciDeviceAnswer& answer, bool lock);
    int32_t UpdateFromMulticastData(const VciDeviceAnswer& answer);
    int32_t UpdateFromZphFind(const ZephraFinderEntry& entry);

    void SetBoardCode(int32_t code);
    void SetLogicalNumber(int32_t n) { logicalNumber_ = n; }
    void SetHwVersion(int32_t v);
    int32_t GetHwVersion() const { return hwVersion_; }
    // Reads the hardware version from the VCI once it is requested and unknown.
    bool QueryHwVersion();
    void RequestHwQuery() { hwQueryRequest_ = true; }
    bool IsHwQueryRequested() const { return hwQueryRequest_; }
    void SetRemoteAddress(bool remote, const char* address, const char* name);
    uint32_t GetNetmask() const { return netmask_; }
    // "a.b.c.d/m.m.m.m" with 32 bytes of room, "a.b.c.d" with 16; the length.
    int32_t GetIpText(char* buffer, int32_t size) const;
    C_String GetMediumText() const;
    int32_t GetWlanModeCode() const;
    bool IsZephraDevice() const { return isZephraSerial(serialNumber_); }
    bool MarkVisible();
    int32_t RunKeyFinder();

    bool IsPodlink() const { return podlinkFlag_; }
    bool IsTarrow() const { return tarrowFlag_; }
    int32_t GetBcValue() const { return bcValue_; }
    int32_t GetReportedState() const { return reportedState_; }
    int32_t GetIgnoreCounter() const { return ignoreCounter_; }
    void SetIgnoreCounter(int32_t n) { ignoreCounter_ = n; }
    // The MAC texts of the last answer; other threads read them (the pool save, the list's
    // trace) while a search of the device's own may take a new answer in.
    C_String GetLanMac() const;
    C_String GetWlanMac() const;
    const VciDeviceAnswer& GetAnswer() const { return answer_; }
    void GetRoamingCounters(int32_t& plug, int32_t& fromPlug, int32_t& byQuality) const;

    // Gives a handle this VCI as its target: its address, else its serial or logical number.
    bool cmdFillCommParameter(VciHandle handle);
    // "CONN ATTACH" (or "CONN REATTACH") on the handle, the serial-number rules, the handshake,
    // the VCI's clock, the update and battery checks; the result in its public form when the
    // attach failed, 533 for a VCI that may not be used, 290 for a failed handshake.
    int32_t cmdAttach(const char* testerName, const char* applicationName, bool reattach,
                      bool internal);
    // "CONN GETSTATUS" while connected and reserved or busy; the reply code (100 otherwise).
    int32_t RefreshConnectionStatus(bool inThread);
    // True once no keep-alive runs; false after 15 checks 1000 ms apart.
    bool WaitKeepaliveIdle();
    bool IsKeepaliveBusy() const { return keepaliveBusy_; }
    // The update record of the last comparison of the VCI's VERSION.TXT.
    CUpdate& GetUpdate() { return update_; }
    // The PC's network state into text (when given) or into the network log.
    static void TraceNetworkState(C_String* text, bool noEvent);

    // ---- LAN and WLAN configuration; 751 to 759 and 723 for the failing part ----
    // reset: a committed change (the VCI restarts its network at the new address).
    int32_t SetConfiguration_LAN(IDeviceData* configuration, bool& reset);
    int32_t SetConfiguration_WLAN(IDeviceData* configuration);

    // ---- software update and application upload ----
    // Uploads and extracts an update package into /_system/update; a VCI that reboots to
    // install it is awaited and attached again.
    int32_t cmdRunUpdate(const char* packagePath);
    // "PM RESET", then the wait for the VCI to come back.
    int32_t cmdRunUpdateWait(bool checkMode);
    // Searches the VCI by its serial number until it answers or ms have passed, then attaches
    // again with the names of the connection; 200 when it did not come back.
    int32_t WaitAfterBoot(uint32_t ms, bool checkMode);
    // Uploads and extracts an application or self-test package into /<application>.
    int32_t UploadApplication(const char* packagePath, const char* application);
    // The report of the last self-test and the package it was started with.
    CSelfDiag& GetSelfDiag() { return selfDiag_; }
    // The progress of a running self-test; once it has ended, its log as a report.
    int32_t SelfTestProgress(int32_t& progress);

    // ---- interface-library call wrappers; each returns the reply code or a toolkit code ----
    int32_t commConnAttach(const char* testerName, const char* applicationName);
    // One attempt only.
    int32_t commConnReattach(const char* testerName, const char* applicationName);
    // Waits (at most 600 x 100 ms) for the wrapper calls in progress; 303 when they do not end.
    int32_t commConnClose();
    // "CONN RESETSTATUS" over a handle of its own.
    int32_t commConnResetStatus();
    // In thread: on a copy of the handle, so the device handle's reply code stays.
    int32_t commConnGetStatus(char* field1, int32_t size1, char* field2, int32_t size2,
                              char* field3, int32_t size3, bool inThread);
    // In thread: on a copy, followed by "WLAN GETLINKSTATUS" for the WLAN link status.
    int32_t commConnKeepAlive(bool inThread);
    int32_t commConnSetDate(int32_t seconds);
    int32_t commConnIsWLan(int32_t& viaWlan);
    // On the handle given, not the device's.
    int32_t commConnGetMcData(VciHandle handle, VciDeviceAnswer& answer);
    // Asks discovery for the VCI's information answer (the answer itself is not kept); the
    // library's result.
    int32_t GetDeviceInfo();

    int32_t commFileUpload(const char* localFile, const char* vciFile);
    int32_t commFileDownload(const char* vciFile, const char* localFile);
    // The file's text in a new buffer (null when nothing came).
    int32_t commFileDownloadBuffer(const char* vciFile, std::unique_ptr<char[]>& text);
    int32_t commFileChDir(const char* folder);
    int32_t commFileMkDir(const char* folder);
    int32_t commFileDeleteDirectory(const char* folder);
    int32_t commFileDelete(const char* name);
    int32_t commFileVersion(const char* name);
    // The longest folder name commFilePwd gives.
    static constexpr int32_t kFolderChars = 260;
    int32_t commFilePwd(char* buffer, int32_t size);
    int32_t commFileList(const char* mask, char* buffer, int32_t size);
    int32_t commFileExtract(const char* name);

    // The connection-quality check first; the reattached flag follows a successful start.
    int32_t commUtaskStart(const char* application, bool detached);
    int32_t commUtaskStop();

    // A symbol naming a readable file sends the file's bytes, otherwise the text itself.
    int32_t commSystemShowSymbol(const char* symbol, int32_t slot);
    int32_t commSystemShowText(int32_t line, const char* text);
    int32_t commSystemShowProgressBar(int32_t percent);
    int32_t commSystemClearScreen();
    int32_t commSystemSetLed(int32_t led, const char* state);
    int32_t commSystemSetBuzzer(int32_t duration);
    int32_t commSystemBlockDisplay(int32_t duration);
    int32_t commSystemSetName(const char* name);
    // "DEFECTIVE" is refused with 301 and not sent.
    int32_t commSystemSetFlag(const char* flag);
    int32_t commSystemGetFlag(char* buffer, int32_t size);
    // Nothing is sent to a VCI with BC value 43 (result 0).
    int32_t commSystemFactoryDefaults();
    // On the handle given, not the device's.
    int32_t commSystemGetHwInfo(VciHandle handle, char* buffer, int32_t size);
    // set false checks the language, true sets it.
    int32_t commSystemSetLanguage(bool set, const char* language);
    int32_t commSystemSetPairingMode(int32_t mode);
    int32_t commSystemGetButtonStatus(int32_t& status);
    int32_t commSystemShowPicture(const char* picture);
    int32_t commSystemSetLedRunMode(int32_t mode);
    // Sets only when the current mode or time differs.
    int32_t commSystemSetCastMode(int32_t mode, int32_t time);

    int32_t commPmGetVoltage(int32_t channel, bool blocking, int32_t& millivolts);
    int32_t commPmReset();

    // An answer "DHCP=DHCP" (no address assigned yet) comes back as "DHCP=".
    int32_t commLanGetIpAddr(char* buffer, int32_t size);
    // The gateway 0.0.0.0 first; the result is the address command's.
    int32_t commLanSetIpAddr(const char* address);
    int32_t commLanGetMacAddr(char* buffer, int32_t size);
    int32_t commLanGetGateway(char* buffer, int32_t size);
    int32_t commLanSetGateway(const char* gateway);
    // Always 180: the VCI closes the connection when it commits.
    int32_t commLanCommit();

    int32_t commWlanGetIpAddr(int32_t mode, char* buffer, int32_t size);
    int32_t commWlanSetIpAddr(int32_t mode, const char* address);
    int32_t commWlanGetGateway(char* buffer, int32_t size);
    int32_t commWlanSetEssid(int32_t mode, const char* ssid);
    int32_t commWlanGetEssid(int32_t mode, char* buffer, int32_t size);
    int32_t commWlanSetRegion(const char* region);
    int32_t commWlanGetRegion(char* buffer, int32_t size);
    // The key is never traced.
    int32_t commWlanSetKey(int32_t mode, const char* key);
    int32_t commWlanSelectKey(int32_t mode, const char* key);
    int32_t commWlanSetMode(int32_t mode);
    int32_t commWlanGetMode(int32_t& mode);
    int32_t commWlanGetMacAddr(char* buffer, int32_t size);
    int32_t commWlanGetLinkStatus(int32_t& status);
    int32_t commWlanCommit();
    int32_t commWlanClear();

    int32_t commSecurityLock(const char* reason);
    int32_t commToolSelfDiagProgress(int32_t& progress);
    // The network analysis (the mode is only traced): the VCI's own analysis, the discovery
    // channels, its pings of this PC's addresses and gateways, its DHCP logs and roaming
    // settings; the reply code of the last command.
    int32_t commAnalyse(int32_t mode, C_String& network, C_String& casting, C_String& ping,
                        C_String& dhcp, C_String& roaming);

    // The wrapper calls in progress.
    int32_t GetCommandCount() { return commandLock_.GetCount(); }
    // Two pings of the VCI; false (and an event-log record) when both are slow or fail.
    // Command 0 stands for an application start, 103 and 111 for an update check.
    bool ConnectionQualityCheck(int32_t command);
    // The network checks of the ping and remote threads: whether the VCI counts as reachable.
    bool PingVerifyIP();
    // Asks a remote VCI for its discovery record ("CONN GETMCINFO") and takes it in.
    bool VerifyRemoteConnection(bool visibleOnly);
    // After an application stop: the VCI's cyclic logs into the log folder, packed; the number
    // of files fetched.
    int32_t FetchCyclicLogs();
    // The trace sink of this class's handles: one line per call of the library; 0 or 1.
    static int32_t PodlinkTrace(int32_t kind, const char* text, int32_t length);

    static bool isZephraSerial(int32_t serial) { return serial >= 400000 && serial <= 499999; }
    static bool isUnidentifiedSerial(int32_t serial) {
        return serial >= 190000 && serial <= 209999;
    }

  protected:
    friend class CPodlinkCall;
    friend class CPodlinkUpdateTarget;
    friend class CPodlinkSelfTestVci;

    int32_t wlanGetLinkStatusOn(VciHandle handle, int32_t& status);
    // Before an attach: the call's arguments and count, the serial filter.
    void prepareAttach(CPodlinkCall& call, const char* testerName, const char* applicationName);
    // After an attach: the address it reached and the welcome line's board code.
    void takeConnectedBoard(CPodlinkCall& call, int32_t attachCode);
    // A connection failure that points to the network: the record, the device list and the
    // PC's network state, as event-log records or into the network log.
    void logNetworkFailure(const char* function, const char* what, const char* text);
    void checkForUpdate(bool reattach, bool internal);
    void checkBattery();
    void UpdateHwVersionFlag();
    void takeAddress(const char* text, const char* traceFormat);
    void applyReportedState();
    int32_t freshPingCounter() const;
    // Where a VCI of this part type answers after a factory reset.
    uint32_t factoryAddress();
    // The handlers' parts of their own.
    bool queryNetworkInterfaces(C_IpConfig& lan, C_IpConfig& infra, C_IpConfig& adhoc,
                                int32_t& wlanMode);
    int32_t factoryReset(const char* text);
    int32_t startApplication(const char* application, bool detached);
    int32_t runSelfTestPackage(const char* packagePath);
    int32_t softwareInfo(C_InfoList& list);
    int32_t downloadFile(const char* vciPath, const char* localPath);
    int32_t stopApplication();
    int32_t restartDevice();
    // UPDATE_RUN and UPDATE_WAIT of the automatic package `index`.
    int32_t automaticUpdateStep(bool wait, int32_t index);
    // The logical number of the configuration: 0 when it names none, 917 when it is no number
    // of 1 or more, else the reply of "SYSTEM SETNAME"; `number` the one set.
    int32_t logicalNumberStep(IDeviceData* configuration, int32_t& number);
    void setCastMode();
    // The new address after a LAN commit: the fixed one, or the VCI searched by its serial.
    uint32_t addressAfterCommit(uint32_t fixed, int32_t& prefix);

    VciHandle handle_ = nullptr;
    VciDeviceAnswer answer_{};
    mutable std::mutex answerLock_; // the answer while it is replaced, against the MAC readers
    std::atomic<uint32_t> address_{0};
    uint32_t netmask_ = 0;
    bool defective_ = false;
    CUpdate update_;
    int32_t updateState_ = -1;
    // Set while the update attaches again to the VCI it restarted: that attach keeps what the
    // last update check chose, so the automatic run and its wait go on.
    bool attachAfterUpdate_ = false;
    uint32_t updateHoldOff_ = 0;
    std::atomic<bool> keepaliveBusy_{false};
    int32_t ignoreCounter_ = 0;
    bool remote_ = false;
    bool podlinkFlag_ = true;
    bool tarrowFlag_ = false;
    int32_t bcValue_ = 0;
    C_String location_;
    CSelfDiag selfDiag_;
    int32_t wlanLinkStatus_ = 0;
    char activeAddress_[16] = {};
    std::atomic<bool> hwQueryRequest_{false};
    C_CriticalSection commandLock_;
    C_CriticalSection connectionLock_;
    int32_t roaming_[3] = {0, 0, 0};
    // The reattach flag of the last successful connect; after an application start, whether
    // it was started detached.
    bool reattached_ = false;
};

} // namespace tk
