// The software update and application uploads of a network VCI against simvci processes: the
// supply checks, the upload into the update folder, the extract and its repeats, the VCI that
// restarts to install and is awaited and attached again, and the reset after the last package.
#include "podlink_command_fixture.h"

namespace podlink_device_test {
namespace {

class Update : public RootedCommands {
  protected:
    // A connected VCI whose battery passes the update's check unless the test says otherwise.
    CommandDevice& charged(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--voltage", "VIB=8000"});
        return connected(std::move(args));
    }
    // A package that fits every board.
    std::string package(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(ziptest::writeZip(
            path, {{"update.ini", "[appl]\nMODE=AUTO\nPROVIDES=2.1.0\nHWID=99999\n"},
                   {"appl.bin", std::string(3000, 'a')}}));
        return path;
    }
    // UPDATE_MANUAL without the reset afterwards.
    static int32_t manualUpdate(CommandDevice& d, const std::string& path) {
        int32_t noWait = 1, v2 = 0, v3 = 0;
        tk::C_String t1(path.c_str()), t2, t3;
        return d.DispatchValues(tk::UPDATE_MANUAL, noWait, v2, v3, t1, t2, t3);
    }
    // The lines without the voltage readings before the upload.
    static Lines withoutVoltages(const Lines& all) {
        Lines out;
        for (const std::string& l : all)
            if (l.rfind("PM GETVOLTAGE", 0) != 0) out.push_back(l);
        return out;
    }
};

TEST_F(Update, ThePackageGoesIntoTheUpdateFolderAsUpdateWithItsExtension) {
    for (const char* name : {"PKG_2.3.ZIP", "package"}) {
        SCOPED_TRACE(name);
        const std::string path = package(name);
        CommandDevice& d = charged();
        EXPECT_EQ(manualUpdate(d, path), 100);
        EXPECT_EQ(sent(), (Lines{"PM GETVOLTAGE OBD16 BLOCKING", "PM GETVOLTAGE VIB BLOCKING",
                                 "FILE CHDIR /_system/update", "FILE UPLOAD update.zip",
                                 "FILE DELETE VERSION.TXT", "FILE EXTRACT update.zip",
                                 "FILE DELETE update.zip", "FILE CHDIR /"}));
        // Without the reset the hold-off ends at once.
        EXPECT_EQ(d.holdOff(), 0u);
        // The archive was unpacked in the update folder.
        ASSERT_EQ(d.commFileChDir("/_system/update"), 100);
        EXPECT_EQ(d.commFileDelete("appl.bin"), 100);
        device_.reset();
    }
}

TEST_F(Update, TheSupplyIsCheckedBeforeAnythingIsUploaded) {
    struct Case {
        const char* name;
        std::vector<std::string> vci;
        int32_t result;
        Lines voltages;
        bool uploaded;
    } cases[] = {
        // The battery would pass: the vehicle supply alone stops it.
        {"LowVehicleSupply",
         {"--voltage", "OBD16=10500"},
         646,
         {"PM GETVOLTAGE OBD16 BLOCKING"},
         false},
        {"LowBattery",
         {"--voltage", "VIB=7000"},
         645,
         {"PM GETVOLTAGE OBD16 BLOCKING", "PM GETVOLTAGE VIB BLOCKING"},
         false},
        {"SupplyUnreadable",
         {"--reply", "PM GETVOLTAGE OBD16 BLOCKING=>203 no"},
         646,
         {"PM GETVOLTAGE OBD16 BLOCKING"},
         false},
        // The board could not measure: that counts as passed.
        {"PicError",
         {"--reply", "PM GETVOLTAGE OBD16 BLOCKING=>257 PIC error"},
         100,
         {"PM GETVOLTAGE OBD16 BLOCKING", "PM GETVOLTAGE VIB BLOCKING"},
         true},
    };
    const std::string path = package("appl.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandDevice& d = charged(c.vci);
        EXPECT_EQ(manualUpdate(d, path), c.result);
        const Lines lines = sent();
        Lines voltages;
        for (const std::string& l : lines)
            if (l.rfind("PM GETVOLTAGE", 0) == 0) voltages.push_back(l);
        EXPECT_EQ(voltages, c.voltages);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "FILE UPLOAD update.zip"),
                  c.uploaded ? 1 : 0);
        device_.reset();
    }
}

TEST_F(Update, AnExtractThatKeepsAskingForPowerIsGivenUpAfterFiveTries) {
    CommandDevice& d = charged({"--reply", "FILE EXTRACT=>280 external power"});
    EXPECT_EQ(manualUpdate(d, package("appl.zip")), 280);
    EXPECT_EQ(
        withoutVoltages(sent()),
        (Lines{"FILE CHDIR /_system/update", "FILE UPLOAD update.zip", "FILE DELETE VERSION.TXT",
               "FILE EXTRACT update.zip", "FILE EXTRACT update.zip", "FILE EXTRACT update.zip",
               "FILE EXTRACT update.zip", "FILE EXTRACT update.zip", "FILE DELETE update.zip",
               "FILE CHDIR /"}));
}

TEST_F(Update, RefusedUpdatesTouchNothing) {
    CommandDevice& d = charged();
    EXPECT_EQ(manualUpdate(d, ""), 599);
    EXPECT_EQ(manualUpdate(d, dir_ + "/none.zip"), 603);
    // A package for other boards.
    const std::string other = dir_ + "/other.zip";
    ASSERT_TRUE(ziptest::writeZip(other, {{"update.ini", "[appl]\nPROVIDES=2.1.0\nHWID=7\n"}}));
    EXPECT_EQ(manualUpdate(d, other), 661);
    d.setWorkingState(2);
    EXPECT_EQ(manualUpdate(d, package("appl.zip")), 502);
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(Update, AVciThatRestartsToInstallIsAwaitedAndAttachedAgain) {
    CommandDevice& d = charged({"--extract-drops", "on"});
    EXPECT_EQ(manualUpdate(d, package("appl.zip")), 185);
    // 20 s for the installation, then the VCI answered the first search.
    EXPECT_TRUE(paused(20000));
    EXPECT_TRUE(paused(1000));
    EXPECT_TRUE(vci_->waitForLogPart("discovery: "));
    Lines lines = sentUntil("PM GETVOLTAGE VIB BLOCKING", 3);
    const auto extract = std::find(lines.begin(), lines.end(), "FILE EXTRACT update.zip");
    ASSERT_NE(extract, lines.end());
    lines.erase(lines.begin(), extract + 1);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4), reattach());
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 1);
    EXPECT_EQ(d.GetIgnoreCounter(), 1);
}

TEST_F(Update, AVciThatDoesNotComeBackIsReleased) {
    // It installs and never answers a search again.
    CommandDevice& d = charged({"--extract-drops", "on", "--discovery", "off"});
    const uint64_t before = plat::monoMs();
    EXPECT_EQ(manualUpdate(d, package("appl.zip")), 185);
    EXPECT_GE(plat::monoMs() - before, 80000u);
    EXPECT_FALSE(d.IsConnected());
}

TEST_F(Update, TheLastAutomaticPackageResetsTheVciAndWaitsForIt) {
    Packages packages(dir_ + "/packages");
    packages.add("auto", "appl_2.1.0.zip", "appl", "2.1.0");
    packages.load();
    CommandDevice& d = charged();
    d.setVersionText("appl:x:2:0:9\n");
    ASSERT_EQ(d.GetUpdate().GetAutoCount(), 1);
    EXPECT_EQ(d.DispatchSetValue(tk::UPDATE_RUN, 0), 100);
    EXPECT_EQ(
        withoutVoltages(sent()),
        (Lines{"FILE CHDIR /_system/update", "FILE UPLOAD update.zip", "FILE DELETE VERSION.TXT",
               "FILE EXTRACT update.zip", "FILE DELETE update.zip", "FILE CHDIR /"}));
    EXPECT_NE(d.holdOff(), 0u);
    // The VCI's address as the reset found it.
    const std::string address = vci_->address();
    forgetPauses();
    EXPECT_EQ(d.DispatchSetValue(tk::UPDATE_WAIT, 0), 100);
    EXPECT_TRUE(paused(20000));
    EXPECT_NE(std::find(net_.arpCleared.begin(), net_.arpCleared.end(), address),
              net_.arpCleared.end());
    Lines lines = sentUntil("PM GETVOLTAGE VIB BLOCKING", 3);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "PM RESET");
    const auto attach = std::find(lines.begin(), lines.end(), "CONN ATTACH bench App");
    ASSERT_NE(attach, lines.end());
    EXPECT_EQ(Lines(attach, attach + 4), reattach());
    EXPECT_TRUE(d.IsConnected());
    EXPECT_TRUE(d.IsVisible());
    // Nothing is offered any more.
    int32_t count = -1;
    EXPECT_EQ(d.DispatchGetValue(tk::UPDATE_COUNTAUTO, &count), 0);
    EXPECT_EQ(count, 0);
}

// An automatic package whose install restarted the VCI (the extract's 185): the update's own
// attach afterwards keeps what the check chose, so the wait after the last package resets the
// VCI and waits for it as after an install that did not restart it.
TEST_F(Update, TheWaitAfterAnInstallThatRestartedTheVciStillWaits) {
    Packages packages(dir_ + "/packages");
    packages.add("auto", "appl_2.1.0.zip", "appl", "2.1.0");
    packages.load();
    CommandDevice& d = charged({"--extract-drops", "on"});
    d.setVersionText("appl:x:2:0:9\n");
    ASSERT_EQ(d.GetUpdate().GetAutoCount(), 1);
    EXPECT_EQ(d.DispatchSetValue(tk::UPDATE_RUN, 0), 185);
    EXPECT_TRUE(paused(20000));
    ASSERT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetUpdate().GetAutoCount(), 1);
    sentUntil("PM GETVOLTAGE VIB BLOCKING", 3);
    forgetPauses();
    EXPECT_EQ(d.DispatchSetValue(tk::UPDATE_WAIT, 0), 100);
    EXPECT_TRUE(paused(20000));
    const Lines lines = sentUntil("PM GETVOLTAGE VIB BLOCKING", 4);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "PM RESET"), lines.end());
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetUpdate().GetAutoCount(), 0);
}

TEST_F(Update, AnApplicationIsUnpackedIntoAFreshFolderOfItsName) {
    CommandDevice& d = charged();
    const std::string path = package("App.ZIP");
    int32_t v1 = 0, v2 = 0, v3 = 0;
    tk::C_String t1(path.c_str()), t2("APP"), t3;
    EXPECT_EQ(d.DispatchValues(tk::UPLOAD_APP, v1, v2, v3, t1, t2, t3), 100);
    EXPECT_EQ(sent(),
              (Lines{"FILE CHDIR /", "FILE MKDIR APP", "FILE CHDIR APP", "FILE UPLOAD APP.zip",
                     "FILE EXTRACT APP.zip", "FILE DELETE APP.zip"}));
    // Again: the folder is there and emptied first.
    EXPECT_EQ(d.DispatchValues(tk::UPLOAD_APP, v1, v2, v3, t1, t2, t3), 100);
    EXPECT_EQ(sent(),
              (Lines{"FILE CHDIR /", "FILE MKDIR APP", "FILE CHDIR APP", "FILE DELETE *",
                     "FILE UPLOAD APP.zip", "FILE EXTRACT APP.zip", "FILE DELETE APP.zip"}));
}

TEST_F(Update, ASelfTestPackageIsUnpackedAndItsApplicationStarted) {
    CommandDevice& d = charged({"--selftest-port", "4002", "--selftest", "PS=10,PS=60,END",
                                "--reply", "UTASK START none=>242 no such task"});
    const std::string path = dir_ + "/st.zip";
    ASSERT_TRUE(ziptest::writeZip(path, {{"selftest.ini", "[general]\napplication=selfDiag\n"}}));
    EXPECT_EQ(d.DispatchSetString(tk::SELFTEST_EXECUTE, path.c_str()), 100);
    EXPECT_EQ(sent(), (Lines{"FILE CHDIR /_system/update", "FILE VERSION", "FILE CHDIR /",
                             "FILE MKDIR st", "FILE CHDIR st", "FILE UPLOAD st.zip",
                             "FILE EXTRACT st.zip", "FILE DELETE st.zip", "UTASK START selfDiag"}));
    EXPECT_EQ(d.GetWorkingState(), 2);
    int32_t progress = -1;
    EXPECT_EQ(d.DispatchGetValue(tk::SELFTEST_PROGRESS, &progress), 100);
    EXPECT_EQ(progress, 10);
    // A package whose application does not start runs the VCI's own self-test.
    d.setWorkingState(1);
    const std::string other = dir_ + "/other.zip";
    ASSERT_TRUE(ziptest::writeZip(other, {{"selftest.ini", "[general]\napplication=none\n"}}));
    EXPECT_EQ(d.DispatchSetString(tk::SELFTEST_EXECUTE, other.c_str()), 100);
    const Lines lines = sent();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"UTASK START none", "UTASK START selfDiag"}));
}

TEST_F(Update, ABoardWithBcValueHasItsBuiltInApplications) {
    CommandDevice& d = charged({"--welcome", "100 LAN 07 123456 available V12 43"});
    ASSERT_EQ(d.GetBcValue(), 43);
    ASSERT_EQ(d.commFileMkDir("/PDUFW"), 100);
    sent();
    int32_t v1 = 0, v2 = 0, v3 = 0;
    tk::C_String t1("/nowhere/pdufw.zip"), t2("PDUFW"), t3;
    EXPECT_EQ(d.DispatchValues(tk::UPLOAD_APP, v1, v2, v3, t1, t2, t3), 0);
    EXPECT_EQ(sent(), (Lines{"FILE CHDIR /", "FILE CHDIR PDUFW"}));
}

} // namespace
} // namespace podlink_device_test
