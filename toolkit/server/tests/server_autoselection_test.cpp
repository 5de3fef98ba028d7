// The automatic selection as the server sets it up from its settings: the channel that
// AutoSelection and AutoSelectChannel name (0 to 10, else none), and the preference that
// PreferOsprey gives a serial VCI over a LAN VCI when both are the only candidates.
#include "answers.h"
#include "server_env.h"
#include "testkit/TempDir.h"
#include "tkserver/channel_list.h"
#include "tkserver/device_list.h"
#include "tkserver/global.h"
#include "tkserver/toolkit_server.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

enum class Winner { None, Lan, Serial };

struct AutoRow {
    const char* settings;
    int32_t channel; // the automatic-selection channel, -1 for none
    Winner winner;
};

void PrintTo(const AutoRow& row, std::ostream* os) {
    for (const char* c = row.settings; *c; ++c)
        *os << (*c == '\n' ? ' ' : *c);
}

class ServerAutoselection : public ::testing::TestWithParam<AutoRow> {
  protected:
    void SetUp() override {
        world_ = std::make_unique<testenv::ServerWorld>(
            std::string("Multicast_LAN=0\nMulticast_WLAN=0\nBroadcast_LAN=0\nBroadcast_WLAN=0\n"
                        "PingTime=0\nSkipComPorts=ALL\n") +
            GetParam().settings + "[Directory]\nDevicePool=" + files_.file("toolkit_devices.ini") +
            "\n");
        ASSERT_EQ(tk::TkToolkitServer().RegisterInstance(), 0);
        root_ = tk::TkGetGlobal();
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        if (root_)
            for (int32_t i = 0; i < tk::kServerChannels; ++i)
                root_->GetChannelList()->GetChannel(i)->DeselectDevice(true);
        tk::TkToolkitServer().Release();
    }

    testkit::CTempDir files_{"tkauto_"};
    std::unique_ptr<testenv::ServerWorld> world_;
    tk::CGlobal* root_ = nullptr;
};

TEST_P(ServerAutoselection, TheSettingsNameTheChannelAndTheWeights) {
    const AutoRow& row = GetParam();
    tk::CChannelList* channels = root_->GetChannelList();
    tk::CDeviceList* list = root_->GetDeviceList();
    EXPECT_EQ(channels->GetAutoselectionChannel(), row.channel);
    // A LAN VCI that a targeted search found, and a serial VCI on COM3 (the scan is off): one
    // candidate each.
    servertest::AnswerSpec lan;
    lan.number = 4;
    lan.serial = 123456;
    VciDeviceAnswer a = servertest::answer(lan);
    list->UpdateFromMulticastList(&a, 1, lan.number, true);
    list->UpdateSerialPort(3, true, true);
    int32_t result = 0;
    tk::CDevice* lanVci = list->GetDevice(lan.serial, false, result);
    tk::CDevice* serialVci = list->GetDevice(-1, false, result);
    ASSERT_NE(lanVci, nullptr);
    ASSERT_NE(serialVci, nullptr);
    channels->CheckAutoselection();
    for (int32_t i = 0; i < tk::kServerChannels; ++i) {
        tk::CDevice* chosen = channels->GetChannel(i)->GetSelectedDevice(true);
        if (i != row.channel) {
            EXPECT_EQ(chosen, nullptr) << "channel " << i;
            continue;
        }
        EXPECT_EQ(chosen, row.winner == Winner::Lan ? lanVci : serialVci) << "channel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ServerAutoselection,
    ::testing::Values(AutoRow{"", 1, Winner::Lan}, AutoRow{"AutoSelectChannel=0\n", 0, Winner::Lan},
                      AutoRow{"AutoSelectChannel=10\nPreferOsprey=1\n", 10, Winner::Serial},
                      AutoRow{"AutoSelectChannel=11\n", -1, Winner::None},
                      AutoRow{"AutoSelectChannel=-1\n", -1, Winner::None},
                      AutoRow{"AutoSelection=0\nAutoSelectChannel=3\n", -1, Winner::None}));

} // namespace
