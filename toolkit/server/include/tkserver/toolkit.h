// The server object through which every export reaches the in-process server: 19 operations
// in a fixed slot order. Most address a channel (0 to 19) and act on the device selected there;
// channel -1 addresses the server itself. Texts cross as BSTRs; every operation returns the raw
// internal result of its call record.
#pragma once
#include "platform/bstr.h"
#include "tkcommon/c_api_call.h"
#include "tkcommon/c_string.h"
#include "tkcommon/information_data.h"
#include "tkserver/device_data.h"

#include <cstdint>

namespace tk {

class CChannel;
class CDevice;
class CGlobal;
class CZephraConnectFind;

class IToolkit {
  public:
    virtual int32_t GetVersion(plat::BSTR* out) = 0;
    virtual int32_t GetFilePath(int32_t id, plat::BSTR* out) = 0;
    virtual int32_t GetDeviceList(int32_t channel, int32_t device, int32_t onlyActive,
                                  int32_t discoveryPasses, int32_t network, IDeviceData*** out) = 0;
    virtual int32_t GetInfoList(int32_t channel, int32_t mode, IInformationData*** out) = 0;
    virtual int32_t DoKeyFinder(int32_t device) = 0;
    virtual int32_t DeviceSelect(int32_t channel, int32_t device, int32_t type, int32_t wlan) = 0;
    virtual int32_t DeviceConnect(int32_t channel, int32_t reattach, uint32_t processId,
                                  plat::BSTR application) = 0;
    virtual int32_t DeviceDisconnect(int32_t channel) = 0;
    virtual int32_t SetValue(int32_t channel, int32_t command, int32_t value) = 0;
    virtual int32_t GetValue(int32_t channel, int32_t command, int32_t* value) = 0;
    virtual int32_t SetString(int32_t channel, int32_t command, plat::BSTR text) = 0;
    virtual int32_t GetString(int32_t channel, int32_t command, plat::BSTR* out) = 0;
    virtual int32_t GetTranslation(int32_t category, plat::BSTR widget, plat::BSTR* out) = 0;
    // Each value pointer may be null (read as 0); each text slot holds a BSTR or null, which
    // the operation may replace (freeing the one it replaces).
    virtual int32_t DispatchValues(int32_t channel, int32_t command, int32_t* value1,
                                   int32_t* value2, int32_t* value3, plat::BSTR* text1,
                                   plat::BSTR* text2, plat::BSTR* text3) = 0;
    virtual int32_t GetIconInformation(int32_t channel, int32_t* value1, int32_t* value2,
                                       int32_t* value3, int32_t* value4, int32_t* value5) = 0;
    virtual int32_t DeviceConfiguration(int32_t channel, int32_t command, IDeviceData* data) = 0;
    virtual int32_t GetVciInfo(int32_t device, int32_t mode, IDeviceData*** devices,
                               IInformationData*** infos) = 0;
    virtual int32_t GetServerVersion(uint32_t* version) = 0;
    virtual int32_t Reserved() = 0;

  protected:
    ~IToolkit() = default;
};

// One server command: its number and its name in traces.
struct ServerCommandName {
    int32_t number;
    const char* name;
};

class CToolkit final : public IToolkit {
  public:
    CToolkit();
    ~CToolkit();
    CToolkit(const CToolkit&) = delete;
    CToolkit& operator=(const CToolkit&) = delete;

    int32_t GetVersion(plat::BSTR* out) override;
    int32_t GetFilePath(int32_t id, plat::BSTR* out) override;
    int32_t GetDeviceList(int32_t channel, int32_t device, int32_t onlyActive,
                          int32_t discoveryPasses, int32_t network, IDeviceData*** out) override;
    int32_t GetInfoList(int32_t channel, int32_t mode, IInformationData*** out) override;
    int32_t DoKeyFinder(int32_t device) override;
    int32_t DeviceSelect(int32_t channel, int32_t device, int32_t type, int32_t wlan) override;
    int32_t DeviceConnect(int32_t channel, int32_t reattach, uint32_t processId,
                          plat::BSTR application) override;
    int32_t DeviceDisconnect(int32_t channel) override;
    int32_t SetValue(int32_t channel, int32_t command, int32_t value) override;
    int32_t GetValue(int32_t channel, int32_t command, int32_t* value) override;
    int32_t SetString(int32_t channel, int32_t command, plat::BSTR text) override;
    int32_t GetString(int32_t channel, int32_t command, plat::BSTR* out) override;
    int32_t GetTranslation(int32_t category, plat::BSTR widget, plat::BSTR* out) override;
    int32_t DispatchValues(int32_t channel, int32_t command, int32_t* value1, int32_t* value2,
                           int32_t* value3, plat::BSTR* text1, plat::BSTR* text2,
                           plat::BSTR* text3) override;
    int32_t GetIconInformation(int32_t channel, int32_t* value1, int32_t* value2, int32_t* value3,
                               int32_t* value4, int32_t* value5) override;
    int32_t DeviceConfiguration(int32_t channel, int32_t command, IDeviceData* data) override;
    int32_t GetVciInfo(int32_t device, int32_t mode, IDeviceData*** devices,
                       IInformationData*** infos) override;
    int32_t GetServerVersion(uint32_t* version) override;
    int32_t Reserved() override;

    // The command's name, or its number as "%d" when the table does not hold it.
    static C_String GetCommandName(int32_t number);
    static const ServerCommandName* GetCommandTable(int32_t& count);
    // The channel object and, when asked for, its device (autoselected first); 0, else 599.
    int32_t GetChannelDevice(int32_t channel, CChannel** outChannel, CDevice** outDevice);

    // The tester computer's WLAN mode through the program "wlanswitch" of the library's folder:
    // 0 cable, 1 ad hoc, 2 infrastructure (599 for another mode; 758, 759 or 720 when the
    // program does not run).
    int32_t SetTesterWlanMode(int32_t mode);
    int32_t GetTesterWlanMode(int32_t* mode);
    // Runs a program of the library's folder (the command text names it first); true when it
    // started and, with wait, ended; its exit code then goes to exitCode when given.
    bool RunToolkitProgram(const char* command, bool wait, uint32_t* exitCode);

    // Internal result codes of the server object's own answers.
    enum Code : int32_t {
        kCodeDeviceConnected = 501,
        kCodeNotReserved = 502,
        kCodeNotConnected = 512,
        kCodeNoChannelDevice = 530,
        kCodeNotNetworkVci = 531,
        kCodeInvalid = 599,
        kCodeZephraStart = 615,
        kCodeNoDevice = 701,
        kCodeBadSerial = 702,
        kCodeTesterWlanRead = 720,
        kCodeTesterWlanAdhoc = 758,
        kCodeTesterWlanInfra = 759,
        kCodeLockFailed = 804
    };
    // Channels 18 and 19 belong to the toolkit's own programs: no last-use stamp, no pool save,
    // no update or language set after a connect; 19 connects with the internal flag.
    static bool IsInternalChannel(int32_t channel) { return channel == 18 || channel == 19; }
    static constexpr int32_t kInternalFlagChannel = 19;
    // How long an operation waits for a device's lock.
    static constexpr uint32_t kDeviceLockMs = 5000;
    // The computer's host name as the VCIs see the tester (at most 79 characters).
    static C_String HostName();

    // The 2 s steps of the wait for a channel's first device (tests count them).
    static constexpr uint32_t kDeviceWaitStepMs = 2000;

  private:
    // The device operation of a channel command under the device's lock: 701, 804 or its result.
    template <class Call>
    void onChannelDevice(int32_t channel, C_ApiCall& record, const char* requester, Call call,
                         bool* hadDevice = nullptr);
    // The device of a list or record command: 599 for channel -1 or an unknown channel, 530
    // without a device (stored in record); true when there is one.
    bool recordDevice(int32_t channel, C_ApiCall& record, CDevice*& device);
    // The Zephra VCI's command server is started through the finder and awaited by discovery;
    // 615 when the application does not start, else 0.
    int32_t startZephraServer(CDevice& device, CZephraConnectFind* finder);
    int32_t serverDispatch(int32_t command, int32_t& value1, int32_t& value2, C_String& text1,
                           C_String& text2, C_String& text3, C_ApiCall& record);

    CGlobal* root_ = nullptr;
};

// A BSTR being built; the caller gets it with Detach.
class TkBstr {
  public:
    explicit TkBstr(const char* text) : text_(C_String(text ? text : "").AllocSysString()) {}
    ~TkBstr() { plat::sysFreeString(text_); }
    TkBstr(const TkBstr&) = delete;
    TkBstr& operator=(const TkBstr&) = delete;
    plat::BSTR Detach() {
        plat::BSTR t = text_;
        text_ = nullptr;
        return t;
    }
    plat::BSTR Get() const { return text_; }

  private:
    plat::BSTR text_;
};

// The narrow text of a BSTR (null is the empty text).
C_String TkBstrToString(const char16_t* text);

} // namespace tk
