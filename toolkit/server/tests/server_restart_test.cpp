// The server stores the selections of its channels when it ends and selects the same VCIs again
// when it starts: channels 0 to 17 only, the VCIs coming back from the device pool.
#include "answers.h"
#include "server_env.h"
#include "testkit/TempDir.h"
#include "tkserver/channel_list.h"
#include "tkserver/device.h"
#include "tkserver/device_list.h"
#include "tkserver/global.h"
#include "tkserver/toolkit_server.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ServerRestart, SelectsChannels0To17Again) {
    testkit::CTempDir files("tkrestart_");
    testenv::ServerWorld world("Multicast_LAN=0\nMulticast_WLAN=0\nBroadcast_LAN=0\n"
                               "Broadcast_WLAN=0\nPingTime=0\nSkipComPorts=ALL\nLoadPools=1\n"
                               "[Directory]\nDevicePool=" +
                               files.file("toolkit_devices.ini") + "\n");
    ASSERT_EQ(tk::TkToolkitServer().RegisterInstance(), 0);
    tk::CGlobal* root = tk::TkGetGlobal();
    ASSERT_NE(root, nullptr);
    for (int32_t i = 0; i < tk::kServerChannels; ++i) {
        servertest::AnswerSpec vci;
        vci.number = i + 1;
        vci.serial = 100000 + i;
        VciDeviceAnswer a = servertest::answer(vci);
        root->GetDeviceList()->UpdateFromMulticastList(&a, 1, vci.number, true);
        int32_t result = 0;
        tk::CDevice* d = root->GetDeviceList()->GetDevice(vci.serial, false, result);
        ASSERT_NE(d, nullptr) << i;
        root->GetChannelList()->GetChannel(i)->SelectDevice(d, false);
    }
    tk::TkToolkitServer().Release();

    ASSERT_EQ(tk::TkToolkitServer().RegisterInstance(), 0);
    root = tk::TkGetGlobal();
    ASSERT_NE(root, nullptr);
    for (int32_t i = 0; i < tk::kServerChannels; ++i) {
        tk::CDevice* d = root->GetChannelList()->GetChannel(i)->GetSelectedDevice(false);
        if (i < 18) {
            ASSERT_NE(d, nullptr) << i;
            EXPECT_EQ(d->GetSerialNumber(), 100000 + i);
        } else {
            EXPECT_EQ(d, nullptr) << i;
        }
    }
    tk::TkToolkitServer().Release();
}

} // namespace
