/*
 * Runs the update procedure against a scripted device and compares the commands it sends, in
 * order. FakeTarget appends voltage reads, file commands, hold-offs and waits to one log string,
 * so sequence and arguments are checked as plain text, while state queries leave no mark there.
 * The reply fields are set before a run, and 100 is the reply after which the procedure carries
 * on. The UpdateRun fixture supplies a small real package for TkRunUpdate, whereas
 * TkUploadApplication is called with made-up paths.
 */
#include "testkit/TempDir.h"
#include "tkserver/update_run.h"
#include "zip_fixture.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>

namespace {

// A VCI that answers from scripted replies and writes down every command.
class FakeTarget final : public tk::IUpdateTarget {
  public:
    bool IsConnected() override { return connected; }
    int32_t GetWorkingState() override { return workingState; }
    int32_t GetUpdateBoardCode() override { return boardCode; }
    bool IsPodlink() override { return podlink; }
    int32_t GetBcValue() override { return bcValue; }
    // The voltage is stored even when the reply is an error, so a test can pair a good reading
    // with a failed reply and see which of the two decides.
    int32_t GetVoltage(int32_t channelId, uint32_t& millivolts) override {
        log += "VOLTAGE " + std::to_string(channelId) + ";";
        millivolts = channelId == tk::kVoltageVehicleSupply ? vext : vbatt;
        return channelId == tk::kVoltageVehicleSupply ? vextReply : vbattReply;
    }
    void SetUpdateHoldOff(uint32_t ms) override { log += "HOLDOFF " + std::to_string(ms) + ";"; }
    int32_t FileChangeDir(const char* f) override { return reply("CHDIR", f); }
    int32_t FileMakeDir(const char* f) override { return reply("MKDIR", f, mkdirReply); }
    // The local path is left out of the log because it lies in a temporary folder whose name is
    // not fixed.
    int32_t FileUpload(const char*, const char* name) override {
        return reply("UPLOAD", name, uploadReply);
    }
    int32_t FileDelete(const char* name) override { return reply("DELETE", name); }
    int32_t FileExtract(const char* name) override {
        int32_t rc = 100;
        // Scripted replies are used up from the front; once none are left, each further extract
        // succeeds with 100.
        if (!extractReplies.empty()) {
            rc = extractReplies.front();
            extractReplies.pop_front();
        }
        return reply("EXTRACT", name, rc);
    }
    // Nothing really sleeps, so the 20 second pause after a reboot costs the test no time.
    void Sleep(uint32_t ms) override { log += "SLEEP " + std::to_string(ms) + ";"; }
    int32_t WaitAfterBoot(uint32_t ms, bool check) override {
        log += "WAIT " + std::to_string(ms) + (check ? " check;" : ";");
        return 100;
    }

    // A run with these defaults succeeds, so a test sets only the fields it is about.
    bool connected = true, podlink = true;
    int32_t workingState = 1, boardCode = 25, bcValue = 0;
    uint32_t vext = 12500, vbatt = 8000;
    int32_t vextReply = 100, vbattReply = 100, uploadReply = 100, mkdirReply = 100;
    std::deque<int32_t> extractReplies;
    std::string log;

  private:
    int32_t reply(const char* cmd, const char* arg, int32_t rc = 100) {
        // The code is logged only when it is not 100: a good upload reads "UPLOAD update.zip;", a
        // failed one "UPLOAD update.zip 203;".
        log += std::string(cmd) + " " + arg + (rc == 100 ? "" : " " + std::to_string(rc)) + ";";
        return rc;
    }
};

TEST(UpdateRunName, TargetNames) {
    const std::string longName = "/p/" + std::string(50, 'a') + ".tgz"; // its "." at 50
    // Only the extension of the package reaches the target name, in lower case and taken from the
    // last dot, as in PKG_2.3.ZIP. Without a usable extension the name is update.zip, which also
    // holds for longName although it ends in .tgz.
    struct Row {
        const char* path;
        const char* name;
    } rows[] = {{"/pkgs/PKG_2.3.ZIP", "update.zip"},
                {"C:\\pkgs\\PKG_2.3.ZIP", "update.zip"},
                {"/pkgs/package", "update.zip"},
                {"/pkgs.d/package", "update.zip"}, // a dot of the folder is no extension
                {"/pkgs/.zip", "update.zip"},
                {"/pkgs/Firmware.TGZ", "update.tgz"},
                {longName.c_str(), "update.zip"}};
    for (const Row& r : rows)
        EXPECT_STREQ(tk::TkUpdateTargetName(r.path), r.name) << r.path;
}

class UpdateRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ziptest::writeZip(pkg_, {{"update.ini", "[appl]\nHWID=25,36\n"}}));
    }
    int32_t run() { return tk::TkRunUpdate(vci_, supply_, pkg_.c_str()); }

    testkit::CTempDir dir_{"h37run_"};
    // Initialized from dir_, which therefore has to be declared before it.
    const std::string pkg_ = dir_.file("PKG_2.3.ZIP");
    FakeTarget vci_;
    tk::UpdateSupplySettings supply_;
};

TEST_F(UpdateRun, UploadsExtractsAndCleansUp) {
    EXPECT_EQ(run(), 100);
    // VERSION.TXT is deleted after the upload and before the extract, so a failed upload leaves it
    // in place. The uploaded archive is removed again and the root folder restored at the end.
    EXPECT_EQ(vci_.log, "VOLTAGE 107;VOLTAGE 111;HOLDOFF 200000;CHDIR /_system/update;"
                        "UPLOAD update.zip;DELETE VERSION.TXT;EXTRACT update.zip;"
                        "DELETE update.zip;CHDIR /;");
}

TEST_F(UpdateRun, RefusalsBeforeAnythingIsUploaded) {
    EXPECT_EQ(tk::TkRunUpdate(vci_, supply_, ""), 599);
    EXPECT_EQ(tk::TkRunUpdate(vci_, supply_, dir_.file("missing.zip").c_str()), 603);
    // The package lists boards 25 and 36 only.
    vci_.boardCode = 26;
    EXPECT_EQ(run(), 661);
    vci_.boardCode = 36;
    vci_.workingState = 2;
    EXPECT_EQ(run(), 502);
    // The working state is still 2 here, so 512 instead of 502 shows that the connection is
    // checked first.
    vci_.connected = false;
    EXPECT_EQ(run(), 512);
    // Not even a voltage has been read: these refusals all come before the first logged command.
    EXPECT_EQ(vci_.log, "");
}

TEST_F(UpdateRun, SupplyChecks) {
    // A voltage under its limit refuses the update, and so does a supply that cannot be read, even
    // with a good 12000 stored. Reply 257 is the exception and passes with 0 mV. Limits of 0 and
    // 1000 let 0 mV through, and with podlink false the limits are not applied at all.
    struct Row {
        const char* what;
        uint32_t vext;
        int32_t vextReply;
        uint32_t vbatt;
        int32_t minVExt, minVBatt;
        bool podlink;
        int32_t result;
    } rows[] = {
        {"VExt 10500 under 11000", 10500, 100, 9000, 11000, 7200, true, 646},
        {"VExt not readable", 12000, 242, 9000, 11000, 7200, true, 646},
        {"PIC error lets it go on", 0, 257, 9000, 11000, 7200, true, 100},
        {"battery low", 12000, 100, 7000, 11000, 7200, true, 645},
        {"checks off by settings", 0, 100, 0, 0, 1000, true, 100},
        {"only for this family", 0, 100, 0, 11000, 7200, false, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh target drops the replies and the log of the previous row; otherwise an old
        // UPLOAD would be found below.
        vci_ = FakeTarget();
        vci_.vext = r.vext;
        vci_.vextReply = r.vextReply;
        vci_.vbatt = r.vbatt;
        vci_.podlink = r.podlink;
        supply_.minVoltageVExt = r.minVExt;
        supply_.minVoltageVBatt = r.minVBatt;
        EXPECT_EQ(run(), r.result);
        EXPECT_EQ(vci_.log.find("UPLOAD") != std::string::npos, r.result == 100);
    }
}

TEST_F(UpdateRun, ExtractRetriesAndReboot) {
    // The sixth reply would succeed, so the result 280 proves that it is never asked for.
    vci_.extractReplies = {280, 280, 280, 280, 280, 100};
    EXPECT_EQ(run(), 280); // given up after five attempts
    EXPECT_NE(vci_.log.find("DELETE VERSION.TXT;EXTRACT update.zip 280;EXTRACT update.zip 280;"
                            "EXTRACT update.zip 280;EXTRACT update.zip 280;EXTRACT update.zip 280;"
                            "DELETE update.zip;CHDIR /;"),
              std::string::npos)
        << vci_.log;

    vci_ = FakeTarget();
    // 185 ends the retries at once and is followed by the wait for the reboot. It also stays the
    // result of the run, although the wait itself returns 100.
    vci_.extractReplies = {280, 185};
    EXPECT_EQ(run(), 185);
    EXPECT_NE(vci_.log.find("EXTRACT update.zip 280;EXTRACT update.zip 185;SLEEP 20000;"
                            "WAIT 60000 check;"),
              std::string::npos)
        << vci_.log;
    // On this path the run sends no delete for the archive, unlike after success or a final
    // failure.
    EXPECT_EQ(vci_.log.find("DELETE update.zip"), std::string::npos);

    vci_ = FakeTarget();
    // After a failed upload neither VERSION.TXT nor the extract is touched, but the cleanup still
    // runs.
    vci_.uploadReply = 203;
    EXPECT_EQ(run(), 203);
    EXPECT_NE(vci_.log.find("UPLOAD update.zip 203;DELETE update.zip;CHDIR /;"), std::string::npos)
        << vci_.log;
}

TEST(UpdateRunApplication, UploadsIntoItsFolder) {
    FakeTarget vci;
    // The name on the target comes from the folder argument, not from the package: App.ZIP arrives
    // as APP.zip.
    EXPECT_EQ(tk::TkUploadApplication(vci, "/p/App.ZIP", "APP"), 100);
    EXPECT_EQ(vci.log,
              "CHDIR /;MKDIR APP;CHDIR APP;UPLOAD APP.zip;EXTRACT APP.zip;DELETE APP.zip;");

    vci = FakeTarget();
    // An existing folder is no error, but it is emptied with DELETE * before the upload; a newly
    // made one is not. The path has no extension, so .zip is used.
    vci.mkdirReply = tk::kUpdateDirExists;
    EXPECT_EQ(tk::TkUploadApplication(vci, "/p/selftest", "selftest"), 100);
    EXPECT_EQ(vci.log, "CHDIR /;MKDIR selftest 245;CHDIR selftest;DELETE *;"
                       "UPLOAD selftest.zip;EXTRACT selftest.zip;DELETE selftest.zip;");

    // An application built into the VCI is only entered.
    vci = FakeTarget();
    vci.bcValue = 43;
    // The result is 0 and not 100 when nothing had to be uploaded, so callers can tell the two
    // apart.
    EXPECT_EQ(tk::TkUploadApplication(vci, "/p/pdufw.zip", "PDUFW"), 0);
    EXPECT_EQ(vci.log, "CHDIR /;CHDIR PDUFW;");

    vci = FakeTarget();
    vci.connected = false;
    EXPECT_EQ(tk::TkUploadApplication(vci, "/p/pdufw.zip", "pdufw"), 512);
}

} // namespace
