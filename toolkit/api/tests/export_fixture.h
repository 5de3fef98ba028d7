// What the export tests share: a running in-process server in a private world, a network VCI
// selected on a channel that records every command the server hands it and answers as the
// test says, the pauses the exports make (counted, not slept) and a private current folder.
#pragma once
#include "server_env.h"
#include "test_devices.h"
#include "trace_recorder.h"

#include "platform/timed_wait.h"
#include "testkit/TempDir.h"
#include "tkserver/channel_list.h"
#include "tkserver/device_data.h"
#include "tkserver/global.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "vonda/vonda_toolkit.h"

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace exporttest {

// One command as the device received it.
struct DeviceCall {
    DeviceCall(std::string o = "", int32_t c = 0, int32_t a = 0, int32_t b = 0, int32_t d = 0,
               std::string x = "", std::string y = "", std::string z = "")
        : op(std::move(o)), command(c), v1(a), v2(b), v3(d), t1(std::move(x)), t2(std::move(y)),
          t3(std::move(z)) {}
    std::string op;
    int32_t command;
    int32_t v1, v2, v3;
    std::string t1, t2, t3;
};

inline std::string textOf(tk::IDeviceData& data, int32_t (tk::IDeviceData::*get)(plat::BSTR*)) {
    plat::BSTR text = nullptr;
    (data.*get)(&text);
    const tk::C_String narrow = tk::TkBstrToString(text);
    plat::sysFreeString(text);
    return narrow.GetData();
}

// What a configuration command carried.
struct Configuration {
    int32_t command = 0;
    uint32_t wlanFlags = 0;
    int16_t lanDhcp = 0, infraDhcp = 0;
    std::string logicalName, lanIp, lanMask, lanGateway;
    std::string infraIp, infraMask, infraSsid, infraEncoding, infraKey, wlanMac;
    std::string adhocIp, adhocMask, adhocSsid, adhocEncoding, adhocKey;
};

class RecordingDevice : public testdev::NetworkDevice {
  public:
    RecordingDevice() {
        setConnected(true);
        makeVisible();
        setLogicalNumber(5);
        SetSerialNumber(123456);
    }

    int32_t DispatchSetValue(int32_t command, int32_t value) override {
        calls.push_back({"SetValue", command, value});
        return answer(command);
    }
    int32_t DispatchGetValue(int32_t command, int32_t* value) override {
        calls.push_back({"GetValue", command});
        auto it = values.find(command);
        if (it == values.end()) {
            const int32_t base = NetworkDevice::DispatchGetValue(command, value);
            return results.count(command) ? answer(command) : base;
        }
        // The answers in turn; the last one stays.
        *value = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return answer(command);
    }
    int32_t DispatchSetString(int32_t command, const char* text) override {
        calls.push_back({"SetString", command, 0, 0, 0, text ? text : "<null>"});
        return answer(command);
    }
    int32_t DispatchGetString(int32_t command, char* buffer, int32_t size) override {
        calls.push_back({"GetString", command});
        auto it = strings.find(command);
        if (it == strings.end()) return NetworkDevice::DispatchGetString(command, buffer, size);
        std::snprintf(buffer, size_t(size), "%s", it->second.c_str());
        return answer(command);
    }
    int32_t DispatchValues(int32_t command, int32_t& value1, int32_t& value2, int32_t& value3,
                           tk::C_String& text1, tk::C_String& text2, tk::C_String& text3) override {
        calls.push_back({"Values", command, value1, value2, value3, text1.GetData(),
                         text2.GetData(), text3.GetData()});
        auto it = results.find(command);
        if (it != results.end() && it->second >= 200) return it->second;
        if (command == 189) {
            value1 = selftest[0];
            value2 = selftest[1];
            value3 = selftest[2];
        } else if (command == 181) {
            value1 = flagSet;
        }
        if (!answerText.empty()) text1 = answerText.c_str();
        return answer(command);
    }
    int32_t DispatchConfiguration(int32_t command, tk::IDeviceData* data) override {
        calls.push_back({"Configuration", command});
        Configuration c;
        c.command = command;
        data->GetWlanFlags(&c.wlanFlags);
        data->GetLanDhcp(&c.lanDhcp);
        data->GetWlanInfraDhcp(&c.infraDhcp);
        using D = tk::IDeviceData;
        c.logicalName = textOf(*data, &D::GetLogicalName);
        c.lanIp = textOf(*data, &D::GetLanIpAddress);
        c.lanMask = textOf(*data, &D::GetLanSubnetMask);
        c.lanGateway = textOf(*data, &D::GetLanGateway);
        c.infraIp = textOf(*data, &D::GetWlanInfraIpAddress);
        c.infraMask = textOf(*data, &D::GetWlanInfraSubnetMask);
        c.infraSsid = textOf(*data, &D::GetWlanInfraSsid);
        c.infraEncoding = textOf(*data, &D::GetWlanInfraEncoding);
        c.infraKey = textOf(*data, &D::GetWlanInfraKey);
        c.wlanMac = textOf(*data, &D::GetWlanMacAddress);
        c.adhocIp = textOf(*data, &D::GetWlanAdhocIpAddress);
        c.adhocMask = textOf(*data, &D::GetWlanAdhocSubnetMask);
        c.adhocSsid = textOf(*data, &D::GetWlanAdhocSsid);
        c.adhocEncoding = textOf(*data, &D::GetWlanAdhocEncoding);
        c.adhocKey = textOf(*data, &D::GetWlanAdhocKey);
        configurations.push_back(c);
        return answer(command);
    }
    int32_t CmdConnect(const char* tester, const char* application, bool reattach, bool check,
                       bool internal) override {
        connectApplications.push_back(application ? application : "");
        if (refuseConnect) return 260;
        return NetworkDevice::CmdConnect(tester, application, reattach, check, internal);
    }

    // The calls of one command.
    std::vector<DeviceCall> callsOf(int32_t command) const {
        std::vector<DeviceCall> out;
        for (const DeviceCall& c : calls)
            if (c.command == command) out.push_back(c);
        return out;
    }

    std::vector<DeviceCall> calls;
    std::vector<Configuration> configurations;
    std::vector<std::string> connectApplications;
    // Per command: the result (default 0) and, for value commands, the values in turn.
    std::map<int32_t, int32_t> results;
    std::map<int32_t, std::deque<int32_t>> values;
    std::map<int32_t, std::string> strings;
    int32_t selftest[3] = {0, 0, 0};
    int32_t flagSet = 0;
    std::string answerText;
    bool refuseConnect = true;

  private:
    int32_t answer(int32_t command) const {
        auto it = results.find(command);
        return it == results.end() ? 0 : it->second;
    }
};

// The device saw the expected command with its values and texts.
inline void expectCall(const DeviceCall& got, const DeviceCall& expected) {
    EXPECT_EQ(got.op, expected.op);
    EXPECT_EQ(got.command, expected.command);
    EXPECT_EQ(got.v1, expected.v1);
    EXPECT_EQ(got.v2, expected.v2);
    EXPECT_EQ(got.t1, expected.t1);
    EXPECT_EQ(got.t2, expected.t2);
    EXPECT_EQ(got.t3, expected.t3);
}

// An export that hands out a text: its result and the text ("<none>" for none, "<untouched>"
// when the export left the caller's pointer as it was), freed again.
template <class Call> std::pair<int32_t, std::string> textFrom(Call call) {
    char untouched = 0;
    char* text = &untouched;
    const int32_t result = call(&text);
    if (text == &untouched) return {result, "<untouched>"};
    const std::string copy = text ? text : "<none>";
    VondaToolkitDeleteChar(text);
    return {result, copy};
}

// The pauses the exports asked for, in milliseconds.
inline std::vector<uint64_t>& pauses() {
    static std::vector<uint64_t> p;
    return p;
}

inline std::string realFolder(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A server in a private world, the recording device selected on the channels a test names and
// a private current folder.
class ExportTest : public ::testing::Test {
  protected:
    // Settings added to the world's toolkit.ini before the server reads them.
    virtual std::string extraSettings() { return ""; }

    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        if (const std::string extra = extraSettings(); !extra.empty())
            std::ofstream(world_.file("Corvid Marrow/Toolkit/toolkit.ini"), std::ios::app) << extra;
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        previousFolder_ = cwd;
        ASSERT_EQ(::chdir(folder_.path().c_str()), 0);
        ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
        pauses().clear();
        plat::setPauseHook([](uint64_t us) { pauses().push_back(us / 1000); });
    }
    void TearDown() override {
        for (int32_t channel : selected_)
            tk::TkGetGlobal()->GetChannelList()->GetChannel(channel)->DeselectDevice(false);
        VondaToolkitUnInitialiseToolkit();
        plat::setPauseHook(nullptr);
        EXPECT_EQ(::chdir(previousFolder_.c_str()), 0);
    }
    // Selects the device on the channel.
    void select(int32_t channel) {
        tk::TkGetGlobal()->GetChannelList()->GetChannel(channel)->SelectDevice(&device_, false);
        selected_.push_back(channel);
    }
    // The current folder as the system names it.
    std::string here() const { return realFolder(folder_.path()); }
    std::string writeFile(const std::string& name, const std::string& content) {
        std::ofstream(folder_.file(name), std::ios::binary) << content;
        return realFolder(folder_.file(name));
    }

    // Discovery stays quiet: the VCIs of these tests are selected by hand.
    testenv::ServerWorld world_{"Multicast_LAN=0\nMulticast_WLAN=0\n"};
    TraceRecorder traces_;
    testkit::CTempDir folder_{"tkexp_"};
    RecordingDevice device_;

  private:
    std::string previousFolder_;
    std::vector<int32_t> selected_;
};

} // namespace exporttest
