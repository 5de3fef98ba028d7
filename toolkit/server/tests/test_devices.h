// Device classes of the tests: a plain device, a network VCI and a serial VCI, each with its
// fields open to the test.
#pragma once
#include "tkserver/device.h"
#include "tkserver/vci_views.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testdev {

// One CmdConnect as the device received it.
struct ConnectCall {
    // A null name handed to CmdConnect is stored here as an empty string, so a test cannot tell
    // the two apart.
    std::string tester, application;
    bool reattach = false, checkMode = false, internal = false;
};

// Each override records its call first and then either gives the answer the test configured or
// forwards to the base class, so calls that end in a failure are recorded as well.
class PlainDevice : public tk::CDevice {
  public:
    PlainDevice() = default;
    explicit PlainDevice(int32_t kind) : tk::CDevice(kind) {}

    // The connection commands and values the server sent are recorded; a connectResult other
    // than 0 is the answer of a connection that fails.
    int32_t CmdConnect(const char* tester, const char* application, bool reattach, bool checkMode,
                       bool internal) override {
        {
            // The lock covers just the recording and is released before the base runs. The mutex
            // is not recursive, so a base call that came back into one of the recording overrides
            // would otherwise deadlock.
            std::lock_guard<std::mutex> g(calls_);
            connects_.push_back({tester ? tester : "", application ? application : "", reattach,
                                 checkMode, internal});
        }
        // A configured failure returns before the base is reached, so the base's own connection
        // handling does not run. With connectResult 210 the caller gets 210, and connectCalls()
        // has still grown by one.
        if (connectResult != 0) return connectResult;
        return tk::CDevice::CmdConnect(tester, application, reattach, checkMode, internal);
    }
    // There is no configurable answer here: the result is the one the base gives.
    int32_t CmdDisconnect(bool urgent) override {
        {
            std::lock_guard<std::mutex> g(calls_);
            disconnects_.push_back(urgent);
        }
        return tk::CDevice::CmdDisconnect(urgent);
    }
    int32_t DispatchSetValue(int32_t command, int32_t value) override {
        {
            std::lock_guard<std::mutex> g(calls_);
            setValues_.emplace_back(command, value);
        }
        // The map is read outside the lock, so a test fills it before another thread can send
        // values.
        const auto answer = setValueAnswers.find(command);
        // Having an entry is what counts, not its value: an entry of 0 also keeps the value from
        // reaching the base.
        if (answer != setValueAnswers.end()) return answer->second;
        return tk::CDevice::DispatchSetValue(command, value);
    }
    std::vector<ConnectCall> connectCalls() {
        // The result is a copy made under the lock, so it does not grow with later calls. An
        // element must be copied out before the temporary vector ends.
        std::lock_guard<std::mutex> g(calls_);
        return connects_;
    }
    std::vector<bool> disconnectCalls() {
        std::lock_guard<std::mutex> g(calls_);
        return disconnects_;
    }
    // The values sent with one command.
    std::vector<int32_t> valuesSent(int32_t command) {
        std::lock_guard<std::mutex> g(calls_);
        std::vector<int32_t> out;
        // Keeps the order of sending. After the pairs (5,1), (6,9), (5,2), asking for command 5
        // gives 1, 2.
        for (const auto& [c, v] : setValues_)
            if (c == command) out.push_back(v);
        return out;
    }
    // 0 lets the base decide; another value is returned as it stands.
    int32_t connectResult = 0;
    // Answers of DispatchSetValue by command, in place of the base's.
    std::map<int32_t, int32_t> setValueAnswers;

    // These setters write the base's fields directly and without a lock, so they skip whatever the
    // base does on a real change of state.
    void setLogicalNumber(int32_t n) { logicalNumber_ = n; }
    void setConnected(bool on) { connected_ = on; }
    void setWorkingState(int32_t s) { workingState_ = s; }
    void setAccessMedium(int32_t m) { accessMedium_ = m; }
    void setBoardCode(int32_t c) { boardCode_ = c; }
    void setHwVersion(int32_t v, int32_t flag) {
        hwVersion_ = v;
        hwVersionFlag_ = flag;
    }
    void setWlanRegion(const char* r) { wlanRegion_ = r; }
    void setTester(const char* t, const char* a) {
        testerName_ = t;
        applicationName_ = a;
    }
    // Visible: counted by discovery and answered its ping.
    void makeVisible() {
        SetVisibility(2);
        SetPingCounter(1);
    }
    // The derived classes overwrite this default in their constructors: 1 for the network device,
    // 0 for the serial one.
    int32_t partType = 2;
    int32_t GetPartType() override { return partType; }

  private:
    // Guards the three recording vectors below. The public settings such as connectResult are not
    // covered by it.
    std::mutex calls_;
    std::vector<ConnectCall> connects_;
    std::vector<bool> disconnects_;
    std::vector<std::pair<int32_t, int32_t>> setValues_;
};

class NetworkDevice : public PlainDevice, public tk::INetworkVci {
  public:
    NetworkDevice() : PlainDevice(tk::kDeviceNetwork) { partType = 1; }
    uint32_t GetIpAddress() const override { return address; }
    bool CmdGetNetworkInterfaces(bool full, tk::C_IpConfig& l, tk::C_IpConfig& i, tk::C_IpConfig& a,
                                 int32_t& mode) override {
        // Recorded ahead of the refusal below, so a refused full query shows up in the list too.
        queries.push_back(full);
        // Refuses the full form while the short one still succeeds. On refusal the caller's three
        // configurations and the mode stay untouched.
        if (full && !answersFullQuery) return false;
        l = lan;
        i = infra;
        a = adhoc;
        mode = wlanMode;
        return true;
    }
    bool GetDefectiveFlag() const override { return defective; }
    bool IsRemoteDevice() const override { return remote; }
    tk::C_String GetLocationText() const override { return location; }
    int32_t GetUpdateBoardCode() const override { return updateBoardCode; }
    int32_t GetWlanLinkStatus() const override { return linkStatus; }
    int32_t GetUpdateState() const override { return updateState; }
    int32_t GetPowerSource() override { return powerSource; }
    // The remote-device flag (110) and the selected serial number (107) as the VCI tells them.
    int32_t DispatchGetValue(int32_t command, int32_t* value) override {
        // These two are answered from the test's own fields without asking the base. With remote
        // set, 110 gives 1; 107 gives the serial number whatever the flag says.
        if (command == 110 || command == 107) {
            *value = command == 110 ? (remote ? 1 : 0) : GetSerialNumber();
            return 0;
        }
        return PlainDevice::DispatchGetValue(command, value);
    }
    // The software list (301): the pairs of software, or the failure softwareResult.
    int32_t DispatchGetInfoList(int32_t command, tk::C_InfoList& list) override {
        if (command != 301) return PlainDevice::DispatchGetInfoList(command, list);
        // Counted before the failure is returned, so softwareQueries includes failed queries;
        // other list commands are not counted.
        ++softwareQueries;
        if (softwareResult != 0) return softwareResult;
        // Items are added to what the list already holds, since nothing is cleared here. An empty
        // software vector is a success that adds nothing.
        for (const auto& [name, version] : software) {
            tk::C_InfoItem item;
            item.SetKey(name.c_str());
            item.SetValue(version.c_str());
            list.Add(item);
        }
        return 0;
    }

    // These fields are read without a lock, so a test sets them before the server can query the
    // device from another thread.
    uint32_t address = 0;
    tk::C_IpConfig lan, infra, adhoc;
    int32_t wlanMode = 0;
    bool answersFullQuery = true;
    std::vector<bool> queries;
    bool defective = false, remote = false;
    tk::C_String location;
    int32_t updateBoardCode = 25, linkStatus = 0, updateState = 0, powerSource = 0;
    std::vector<std::pair<std::string, std::string>> software;
    int32_t softwareResult = 0;
    int softwareQueries = 0;
};

class SerialDevice : public PlainDevice, public tk::ISerialVci {
  public:
    SerialDevice() : PlainDevice(tk::kDeviceSerial) {
        partType = 0;
        // The icon test relies on this -1: a serial VCI with it is shown under the number -2.
        setLogicalNumber(-1);
    }
    int32_t GetComPort() const override { return port; }
    int32_t port = 3;
};

} // namespace testdev
