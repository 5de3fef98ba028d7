// What the tests of the selection and list exports share: an initialised toolkit in a world of
// its own (silent discovery unless the test names its ports, a private device pool), channels
// to put the recording test devices on, recorded pauses of the test's thread, and a way to put
// a test device into the server's device list.
#pragma once
#include "platform/timed_wait.h"
#include "podlink/podlink.h"
#include "server_env.h"
#include "test_devices.h"
#include "testkit/TempDir.h"
#include "tkserver/channel_list.h"
#include "tkserver/device_list.h"
#include "tkserver/global.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/toolkit_ui.h"
#include "trace_recorder.h"
#include "vonda/vonda_toolkit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace exporttest {

// Pauses of the test's own thread are recorded and skipped; other threads sleep as usual.
struct Pauses {
    static std::thread::id& owner() {
        static std::thread::id id;
        return id;
    }
    static std::vector<uint64_t>& seen() {
        static std::vector<uint64_t> v;
        return v;
    }
    static void record(uint64_t us) {
        if (std::this_thread::get_id() != owner()) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            return;
        }
        seen().push_back(us);
    }
    static void install() {
        owner() = std::this_thread::get_id();
        seen().clear();
        plat::setPauseHook(record);
    }
};

// The device list takes a test device in through its serial-port entry, which makes whatever
// device the hook gives; the list owns it from then on.
inline testdev::NetworkDevice* addToDeviceList(int32_t port, int32_t number, int32_t serial) {
    static testdev::NetworkDevice* made = nullptr;
    static int32_t nextNumber = 0, nextSerial = 0;
    nextNumber = number;
    nextSerial = serial;
    tk::CDeviceList::SetSerialVciHooks({[](int32_t) -> tk::CDevice* {
                                            made = new testdev::NetworkDevice;
                                            made->setLogicalNumber(nextNumber);
                                            made->SetSerialNumber(nextSerial);
                                            made->makeVisible();
                                            return made;
                                        },
                                        nullptr});
    made = nullptr;
    tk::TkGetGlobal()->GetDeviceList()->UpdateSerialPort(port, true, true);
    tk::CDeviceList::SetSerialVciHooks({});
    return made;
}

inline std::string hostName() {
    char name[80] = {};
    vciNetHostName(name, sizeof name);
    return name;
}

class ExportTest : public ::testing::Test {
  protected:
    // A world of the test's own with silent discovery.
    ExportTest()
        : world_(std::make_unique<testenv::ServerWorld>(
              silentDiscovery() + "[Directory]\nDevicePool=" + files_.file("toolkit_devices.ini") +
              "\n")) {}
    // The program's world, set up by the fixture that derives.
    struct SharedWorld {};
    explicit ExportTest(SharedWorld) {}
    static std::string silentDiscovery() {
        return "Multicast_LAN=0\nMulticast_WLAN=0\nBroadcast_LAN=0\nBroadcast_WLAN=0\n"
               "PingTime=0\n";
    }
    void SetUp() override { ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0); }
    void TearDown() override {
        plat::setPauseHook(nullptr);
        tk::TkSetToolkitUi(nullptr);
        for (int32_t i = 0; i < tk::kServerChannels; ++i)
            if (tk::CChannel* c = channel(i)) {
                c->Connection(0, true, false);
                c->DeselectDevice(false);
                c->DeselectDevice(true);
            }
        for (int32_t c = tk::TkToolkitServer().GetNextActiveChannel(); c >= 0;
             c = tk::TkToolkitServer().GetNextActiveChannel())
            tk::TkToolkitServer().SetChannel(c, false);
        EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
    }
    static tk::CChannel* channel(int32_t n) {
        return tk::TkGetGlobal()->GetChannelList()->GetChannel(n);
    }
    static int32_t activeChannel() { return tk::TkToolkitServer().GetNextActiveChannel(); }

    testkit::CTempDir files_{"tkexp_"};
    std::unique_ptr<testenv::ServerWorld> world_;
    TraceRecorder traces_;
    // Devices outlive the channels' bindings, which TearDown ends.
    testdev::NetworkDevice vci_, other_;
};

} // namespace exporttest
