// The network VCI device's diagnostic duties against simvci processes: the ping and remote
// checks of the device list's threads, the quality check before an application start and the
// cyclic logs fetched after an application stop.
#include "podlink_device_fixture.h"
#include "zip_fixture.h"

#include "platform/local_time.h"
#include "testkit/ChildProcess.h"
#include "tkserver/configuration.h"
#include "tkserver/server_root.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace podlink_device_test {
namespace {

// The configuration of one test, read from a toolkit.ini of its own.
class ConfigRoot : public tk::IServerRoot {
  public:
    // The order matters: ReadSettings finds the file through VCI_PROGRAMDATA, so variable, folders
    // and file must be there first. mkdir makes one level at a time, and its result is ignored
    // because a second root in the same test finds the folders already made.
    explicit ConfigRoot(const std::string& dir, const std::string& ini) {
        setenv("VCI_PROGRAMDATA", dir.c_str(), 1);
        ::mkdir((dir + "/Corvid Marrow").c_str(), 0700);
        ::mkdir((dir + "/Corvid Marrow/Toolkit").c_str(), 0700);
        // Replaces the file of an earlier root in the same folder, and is closed at the end of the
        // statement, before the settings are read.
        std::ofstream(dir + "/Corvid Marrow/Toolkit/toolkit.ini") << ini;
        config.ReadSettings();
        // Installed last, with the configuration already filled. The root before it is kept so
        // that the destructor can put it back.
        previous_ = tk::TkSetServerRoot(this);
    }
    // Takes the root out of use before its configuration is destroyed, as members go after this
    // body.
    ~ConfigRoot() override {
        tk::TkSetServerRoot(previous_);
        unsetenv("VCI_PROGRAMDATA");
    }
    // The one service this root offers; the other getters answer null, so it suits code paths that
    // need nothing but settings.
    tk::CConfiguration* GetConfiguration() override { return &config; }
    tk::CChannelList* GetChannelList() override { return nullptr; }
    tk::CDeviceList* GetDeviceList() override { return nullptr; }
    tk::CMulticast* GetMulticast() override { return nullptr; }
    tk::CStatePort* GetStatePort() override { return nullptr; }
    tk::CZephraConnectFind* GetZephraFind() override { return nullptr; }
    void PoolDataSave(bool, bool) override {}
    tk::CConfiguration config;

  private:
    tk::IServerRoot* previous_ = nullptr;
};

// Names starting with a dot are skipped, which covers "." and "..". The result is sorted because
// readdir promises no order. A folder that cannot be opened gives the same empty list as an empty
// one.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A fixed moment, so that file names can be compared: 2026-03-04 05:06:07 becomes 20260304_050607
// in the names.
plat::LocalTime fetchMoment() {
    return plat::LocalTime{2026, 3, 4, 5, 6, 7};
}

class Checks : public PodlinkDevice {};

TEST_F(Checks, CyclicLogsAreFetchedDeletedOnTheVciAndPacked) {
    const std::string logs = dir_ + "/logs";
    ::mkdir(logs.c_str(), 0700);
    ConfigRoot root(dir_, "[Directory]\nLogfilesPodlink=" + logs + "\n");
    plat::setLocalTimeSource(fetchMoment);
    // The VCI offers cyclic_0.log to cyclic_3.log, and the fetch answers the number of files it
    // brought over.
    Device& d = attached({"--cyclic-logs", "4"});
    d.SetSerialNumber(123456);
    EXPECT_EQ(d.FetchCyclicLogs(), 4);
    // The real clock is back before anything is compared.
    plat::setLocalTimeSource(nullptr);
    const std::string archive = "Podlink_123456_20260304_050607.zip";
    // The archive must be the sole file left, so the fetched logs have to be gone from the folder
    // once they are packed.
    EXPECT_EQ(filesIn(logs), (std::vector<std::string>{archive}));
    // The -t option checks the contents of the archive and lists its entries, so one run serves
    // both the integrity check and the search for the names.
    const std::string listing =
        testkit::runForOutput({"/usr/bin/unzip", "-t", logs + "/" + archive});
    EXPECT_NE(listing.find("No errors detected"), std::string::npos) << listing;
    for (int n = 0; n < 4; ++n)
        EXPECT_NE(listing.find("Podlink_123456_20260304_050607_" + std::to_string(n) + ".log"),
                  std::string::npos)
            << listing;
    // Each file is fetched and deleted; the fifth is missing and ends the fetch.
    std::vector<std::string> expected, transfers;
    // For each number the download comes before the delete, so a log is removed from the VCI only
    // after it was fetched. Comparing the whole list also checks this order.
    for (int n = 0; n < 4; ++n) {
        expected.push_back("FILE DOWNLOAD cyclic_" + std::to_string(n) + ".log");
        expected.push_back("FILE DELETE cyclic_" + std::to_string(n) + ".log");
    }
    for (const std::string& l : linesSoFar())
        if (l.rfind("FILE DOWNLOAD", 0) == 0 || l.rfind("FILE DELETE", 0) == 0)
            transfers.push_back(l);
    EXPECT_EQ(transfers, expected);
}

// Either condition stops the fetch before it sends anything: the result is 0, and the attach stays
// the only command the VCI saw.
TEST_F(Checks, CyclicLogsNeedTheirFolderAndTheSetting) {
    struct Case {
        const char* name;
        std::string ini;
        const char* trace;
    } cases[] = {
        {"missing folder", "[Directory]\nLogfilesPodlink=" + dir_ + "/none\n",
         "Path for logfiles of cyclic logger doesn't exist: "},
        {"setting off", "[COMServer Settings]\nTracePodlink=0\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRoot root(dir_, c.ini);
        Device& d = attached({"--cyclic-logs", "2"});
        EXPECT_EQ(d.FetchCyclicLogs(), 0);
        // Null stands for a case in which no message is looked for.
        if (c.trace) {
            EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, c.trace));
        }
        // The logs stay on the VCI.
        EXPECT_EQ(linesSoFar(), (std::vector<std::string>{"CONN ATTACH bench App"}));
        // The device goes while this case's root is still installed; the root itself is destroyed
        // at the end of the round.
        device_.reset();
        markers_ = 0;
    }
}

// One successful check fills the device from the VCI's record: serial number, logical number and
// address, with visibility and ping counter at 2. A second call answers false although the VCI is
// still there, so false does not by itself mean unreachable.
TEST_F(Checks, ARemoteVciIsSeenThroughTheRecordItGivesOfItself) {
    Device& d = deviceFor({});
    d.SetRemoteAddress(true, vci_->address().c_str(), "Bench 3");
    EXPECT_TRUE(d.VerifyRemoteConnection(false));
    EXPECT_EQ(d.GetVisibility(), 2);
    EXPECT_EQ(d.GetPingCounter(), 2);
    EXPECT_EQ(d.GetSerialNumber(), 123456);
    EXPECT_EQ(d.GetLogicalNumber(), 7);
    EXPECT_STREQ(d.GetAnswer().address, vci_->address().c_str());
    // Visible now: the check of invisible ones passes it by.
    EXPECT_FALSE(d.VerifyRemoteConnection(false));
    EXPECT_EQ(d.GetVisibility(), 2);
}

TEST_F(Checks, AnInvisibleRemoteVciThatDoesNotAnswerStaysHidden) {
    // The refusal 204 replaces the record that the check asks for, so the device keeps visibility
    // and ping counter at 0.
    Device& d = deviceFor({"--reply", "CONN GETMCINFO=>204 unknown"});
    d.SetRemoteAddress(true, vci_->address().c_str(), "Bench 3");
    EXPECT_FALSE(d.VerifyRemoteConnection(false));
    EXPECT_EQ(d.GetVisibility(), 0);
    EXPECT_EQ(d.GetPingCounter(), 0);
}

TEST_F(Checks, APingVerifiesAVisibleDeviceOnce) {
    Device& d = deviceFor({});
    d.setVisibility(1);
    d.SetPingCounter(-1);
    EXPECT_TRUE(d.PingVerifyIP());
    EXPECT_EQ(d.GetPingCounter(), 2);
    echo_.silence(vci_->address());
    // The success above left the counter at 2. It is set to -1 again so that the failed ping can
    // be seen to leave it untouched.
    d.SetPingCounter(-1);
    EXPECT_FALSE(d.PingVerifyIP());
    EXPECT_EQ(d.GetPingCounter(), -1);
}

TEST_F(Checks, AnApplicationStartsDetachedEvenOverALinkThatFailsTheQualityCheck) {
    Device& d = attached();
    // Silenced after the attach, so that the connection exists and the dead echo meets the start
    // of the application. The start still answers 100 and goes out as STARTDETACHED.
    echo_.silence(vci_->address());
    EXPECT_EQ(d.commUtaskStart("demoApp", true), 100);
    EXPECT_TRUE(d.reattached());
    EXPECT_EQ(d.commUtaskStop(), 100);
    EXPECT_FALSE(d.reattached());
    EXPECT_EQ(linesSoFar(),
              (std::vector<std::string>{"CONN ATTACH bench App", "UTASK STARTDETACHED demoApp",
                                        "UTASK STOP"}));
}

} // namespace
} // namespace podlink_device_test
