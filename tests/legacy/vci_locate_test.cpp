// The locate of a network VCI: Podlink (mode 4) with the stand-in toolkit, simturbine as its
// engine board (free ports) and the stand-in progress dialog; the Quasar through the real
// toolkit (mode 5) with simvci running simturbine as its application, the engine's side in a
// process of its own.
#include "engine_board_fixture.h"
#include "toolkit_road_fixture.h"

#include "legacysl/sifs_flash.h"
#include "legacysl/sivci_firmware.h"
#include "legacysl/sivci_locate.h"
#include "legacysl/sivci_monitoring.h"

#include "legacyfw/fw_container.h"

#include "legacydrv/tl_glider.h"

#include "platform/timed_wait.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using legacytest::g_nowUs;
using legacytest::waitFor;
using toolkitroad::occurrences;

// The null ends the list, as SIVCILocate gets no count. The names must match images of
// firmwareTable; its two _H86 images stay out of this list, yet a load into RAM finds them in the
// file by name.
const char* const kPodlinkImages[] = {"VCI_DIAGSERVER_CODE", "VCI_CE_MONITOR_CODE",
                                      "VCI_CS_OPERATING_CODE", "VCI_TL_OPERATING_CODE", nullptr};

// The engine board's codes: version 3.12 (31200) of both operating codes unless told.
std::string firmwareTable(bool withCs = true) {
    // A version here is the table's version times 100 plus the build: 312 and build 0 read back as
    // 31200, the number the flash-put lines and the "Check KastorGo versions" trace use. Change
    // one and the others must follow.
    std::string t = "layout plain\n"
                    "image VCI_DIAGSERVER_CODE version=100 build=0 date=260101\n"
                    "segment 0x4000 fill:64:0x11\n"
                    "image VCI_CE_MONITOR_CODE version=110 build=0 date=260101\n"
                    "segment 0x1000 fill:256:0x77\n";
    // Leaving the CS image out gives the file version zero case of the Versions table. The TL code
    // stays in the file, so that one remains equal to the flash.
    if (withCs)
        t += "image VCI_CS_OPERATING_CODE version=312 build=0 date=260101\n"
             "segment 0x4000 fill:1500:0x33\n";
    // The _H86 pair is packed in both variants of the table. VCI_CS_OPERATING_CODE_H86 is what a
    // KastorGo boot loads into RAM when the boot from flash fails.
    t += "image VCI_TL_OPERATING_CODE version=312 build=0 date=260101\n"
         "segment 0x4000 fill:1200:0x44\n"
         "image VCI_CS_OPERATING_CODE_H86 version=312 build=1 date=260101\n"
         "segment 0x4000 fill:800:0x88\n"
         "image VCI_TL_OPERATING_CODE_H86 version=312 build=1 date=260101\n"
         "segment 0x4000 fill:800:0x99\n";
    return t;
}

// Fixture for a Podlink locate against the scripted engine board. SetUp builds the environment,
// the VCI's files and a firmware file; a test then arranges the flash with board commands, calls
// locate() and judges by result, trace and the commands the board logged. The device lives in
// device_ until SIVCIClose, which TearDown calls in any case.
class Locate : public ebtest::EngineBoardTest {
  protected:
    void SetUp() override {
        EngineBoardTest::SetUp();
        // These variables have to be in place before the first locate. TMPDIR points at a
        // directory of the test's own, so that TearDown can demand it be empty without seeing the
        // files of other processes.
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        setenv("VCI_OUTSIDE_LIB_DIR", SIM_LIB_DIR, 1);
        fs::create_directories(tmp_.file("temp"));
        setenv("TMPDIR", tmp_.file("temp").c_str(), 1);
        std::ofstream(tmp_.file("vxmgr.ini"))
            << "[device]\nPartType=1\nMedium=0\nNumber=07\nLanIp=127.0.0.1\n[results]\n";
        // The VCI's application is the file's: nothing to upload.
        fs::create_directories(tmp_.file("vxmgr_vci/qzt"));
        // The 100 in byte 12 is the same number as version=100 of VCI_DIAGSERVER_CODE in
        // firmwareTable; keep the two equal, or the VCI's application no longer counts as the
        // file's.
        uint8_t version[30] = {};
        version[12] = 100;
        std::ofstream(tmp_.file("vxmgr_vci/qzt/version.cld"), std::ios::binary)
            .write(reinterpret_cast<const char*>(version), sizeof version);
        firmware_ = makeFirmware("pdufw.frm", firmwareTable());
        settings_.controlPort = 1; // whatever the settings say
        settings_.toolkitChannel = 0;
        settings_.toolkitConnectTimeout = 60000;
        // Taken in milliseconds this is 600 s, while the longest run of clock jumps in these tests
        // is five of 31 s, 155 s together. A smaller value could let a jump end a receive that the
        // test does not mean to end.
        settings_.ipReceiveTimeout = 600000; // the virtual clock's jumps end no dialog
    }
    void TearDown() override {
        // The real clock and pauses come back before the close, so that its waits do not depend on
        // a virtual clock nobody moves any more. The close comes before the look at the temporary
        // directory, and the variables go last, after the base class is down. A test that closed
        // already is fine: device_ is null then, which SIVCIClose accepts.
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
        SIVCIClose(&device_);
        EXPECT_TRUE(fs::is_empty(tmp_.file("temp"))) << "no temporary file left";
        EngineBoardTest::TearDown();
        for (const char* v : {"VCI_SIM_DIR", "VCI_OUTSIDE_LIB_DIR", "TMPDIR"})
            unsetenv(v);
    }
    // Writes the table, has fwpack turn it into a firmware file and gives that file's path. The
    // stream is a temporary, closed at the end of its statement, so fwpack reads a complete table.
    // fwpack must print nothing; a failure is an EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    std::string makeFirmware(const std::string& name, const std::string& table) {
        std::ofstream(tmp_.file(name + ".table")) << table;
        EXPECT_EQ(testkit::runForOutput({testkit::builtProgram("fwpack"),
                                         tmp_.file(name + ".table"), tmp_.file(name)}),
                  "");
        return tmp_.file(name);
    }
    // Device, settings and predelete flag go in by address and come back changed: the control port
    // becomes the board's, the channel 1, and an erase clears predelete_. A second locate in the
    // same test starts from what the first one left.
    SIStatus locate() {
        return SIVCILocate(kPodlinkImages, &device_, &settings_, firmware_.c_str(), &predelete_,
                           "qzt", SIFS_MODE_PODLINK);
    }
    // The flash disk as the board holds it: the two codes in the file's version, the key.
    void flashAsTheFile(const char* key = "KEY1") {
        // The versions decide, not the sizes: the Equal case of Versions holds a KastorGo of 100
        // bytes and it is still left alone.
        board.ok("flash-put KastorGo 31200 1500");
        board.ok("flash-put TLSlave 31200 1200");
        board.ok("flash-put #FlashKey# 0 4");
        board.ok(std::string("flash-key #FlashKey# ") + key);
    }
    // Counts the entries the board logged for one slave command. The script takes the number in
    // decimal, so 0x50 is asked as "sl-log 80" and 0x56 as "sl-log 86". The log covers the whole
    // test, which is why tests with more than one step note a count first and compare against it.
    size_t slaveCommands(uint8_t command) {
        std::istringstream in(board.ok("sl-log " + std::to_string(command)));
        size_t n = 0;
        for (std::string e; in >> e;)
            ++n;
        return n;
    }
    // Counts over the whole trace of the test, earlier locates included.
    size_t traced(const std::string& what) { return occurrences(trace.all(), what); }
    // The bytes an image of the firmware file takes in the flash (its header and data).
    std::string stored(const char* image) {
        // Reads from the current firmware_, so a test that swaps the file must do so before it
        // calls this. The opened image is handed to the caller, who has to close it.
        FILE* f = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(FWOpenImage(1, firmware_.c_str(), image, &f, &length, nullptr), 0);
        if (f) std::fclose(f);
        return std::to_string(length);
    }

    VCILocateSettings settings_{};
    // Filled by locate() and owned by the fixture; SIVCIClose frees it and sets it back to null.
    SIFSDevice* device_ = nullptr;
    std::string firmware_;
    // In: a nonzero value asks for an erase. Out: zero once the erase is done.
    uint16_t predelete_ = 0;
};

// Key, KastorGo and TLSlave agree with the file, so the update has no reason to act: no erase
// (0x50) and no store (0x53) may reach the board.
TEST_F(Locate, APodlinkWhoseFlashIsTheFilesBootsWithNothingProgrammed) {
    flashAsTheFile();
    settings_.flashKey = "KEY1";
    EXPECT_EQ(locate(), 0) << trace.all();
    EXPECT_EQ(settings_.controlPort, board.control) << "the board's port, not the settings'";
    EXPECT_EQ(settings_.toolkitChannel, 1);
    EXPECT_NE(testkit::readFile(tmp_.file("vxmgr_calls.log")).find("VondaToolkitConnect 1 qzt"),
              std::string::npos);
    EXPECT_TRUE(trace.has("Locate Podlink\n#---------------#\n"));
    EXPECT_TRUE(trace.has("  FlashKey=KEY1\n"));
    EXPECT_TRUE(trace.has(".. ce key=KEY1\n.. nothing to do\n"));
    EXPECT_TRUE(trace.has("Check KastorGo versions 31200 31200\n")) << trace.all();
    EXPECT_TRUE(trace.has("Check TLSlave versions 31200 31200\n"));
    EXPECT_TRUE(trace.has("Communicate via TCP/IP\n"));
    EXPECT_FALSE(trace.has("LOCATE ERROR"));
    EXPECT_EQ(slaveCommands(0x50), 0u) << "no erase";
    EXPECT_EQ(slaveCommands(0x53), 0u) << "nothing stored";
    EXPECT_FALSE(MonitoringRunning(device_)) << "no switch, no thread";
}

TEST_F(Locate, NoFlashKeyEntryErasesTheFlashAndWritesTheKey) {
    // KastorGo already has the file's version, so by version alone it would stay. That the list at
    // the end shows it with the stored size instead of 1500 proves the erase took place and the
    // code was written anew.
    board.ok("flash-put KastorGo 31200 1500");
    settings_.flashKey = "KEY1";
    predelete_ = 1;
    EXPECT_EQ(locate(), 0) << trace.all();
    EXPECT_TRUE(trace.has(".. delete KastorEngine flash\n"));
    EXPECT_TRUE(trace.has(".. program new flash key\n.. status=0\n"));
    EXPECT_EQ(predelete_, 0) << "the erase cleared it";
    EXPECT_GE(slaveCommands(0x50), 1u);
    // The erased flash then gets both codes of the file.
    EXPECT_EQ(board.ok("flash-list"),
              "#FlashKey#:0:4:key=KEY1 KastorGo:31200:" + stored("VCI_CS_OPERATING_CODE") +
                  " TLSlave:31200:" + stored("VCI_TL_OPERATING_CODE"));
}

// Two locates in one test. The first finds OTHER where KEY1 is wanted and leaves KEY1 behind; so
// the device is closed and the flash set to OTHER again before the second, whose empty key must
// leave even a foreign key alone.
TEST_F(Locate, AnotherKeyErasesAndAnEmptyKeySkipsTheCheck) {
    flashAsTheFile("OTHER");
    settings_.flashKey = "KEY1";
    EXPECT_EQ(locate(), 0) << trace.all();
    EXPECT_TRUE(trace.has(".. ce key=OTHER\n"));
    EXPECT_TRUE(trace.has(".. delete KastorEngine flash\n"));
    SIVCIClose(&device_);
    flashAsTheFile("OTHER");
    const size_t erases = slaveCommands(0x50);
    // The first locate traced its key check too, so the search has to begin where the second one
    // starts.
    const size_t before = trace.all().size();
    settings_.flashKey = "";
    EXPECT_EQ(locate(), 0);
    EXPECT_EQ(trace.all().find("Check flash key", before), std::string::npos);
    EXPECT_EQ(slaveCommands(0x50), erases);
}

TEST_F(Locate, AnUnreadableDirectoryErasesAndWritesTheKey) {
    flashAsTheFile();
    // The locate runs on the real clock with a board that answers; the virtual clock and the
    // dropped answer come after it and so hit the key check alone.
    EXPECT_EQ(locate(), 0);
    useVirtualClock();
    board.ok("sl-drop 1");
    const size_t before = slaveCommands(0x52);
    // The call blocks until its time-out, so it runs on another thread while this one moves the
    // clock. The future of std::async waits for that thread when destroyed, so the captured
    // references stay valid even if an ASSERT leaves the test early.
    auto call = std::async(std::launch::async, [&] {
        return SIVCICheckFlashKey(device_, firmware_.c_str(), 0, "KEY1", &predelete_);
    });
    // The clock may move only after the board has the directory command (0x52); a jump before that
    // would pass without ending the wait for the answer.
    ASSERT_TRUE(waitFor([&] { return slaveCommands(0x52) == before + 1; }));
    // The directory's 30,000 ms pass (once more should the wait have begun after the move).
    for (int i = 0; i < 5; ++i) {
        // 31 s in microseconds, just past the 30 s wait. The loop stops at the trace of the failed
        // read, so that no further jump falls into the erase and the key write that follow.
        g_nowUs += 31'000'000;
        if (trace.waitFor(".. del=1, dirlng=0\n", 2000)) break;
    }
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(call.get(), 0);
    EXPECT_TRUE(trace.has(".. delete KastorEngine flash\n"));
    EXPECT_NE(board.ok("flash-list").find("#FlashKey#:0:4:key=KEY1"), std::string::npos);
}

// One row: the version in the flash against the file's. Programming is due when the file's version
// is not zero and differs, so a missing code (0 against 31200) is written, while 31100 stays when
// the file has no CS code.
struct VersionCase {
    const char* name;
    uint32_t flash; // KastorGo's version in the flash, 0: none
    bool fileHasCs;
    bool programmed;
};

class Versions : public Locate, public testing::WithParamInterface<VersionCase> {};

TEST_P(Versions, OnlyADifferentNonZeroFileVersionIsProgrammed) {
    const VersionCase c = GetParam();
    if (!c.fileHasCs) firmware_ = makeFirmware("nocs.frm", firmwareTable(false));
    // 100 bytes is far from the size of the file's code, so the size in flash-list tells a code
    // that was programmed from one that was left, even where the versions are equal.
    if (c.flash) board.ok("flash-put KastorGo " + std::to_string(c.flash) + " 100");
    board.ok("flash-put TLSlave 31200 1200");
    EXPECT_EQ(locate(), 0) << trace.all();
    const std::string list = board.ok("flash-list");
    // stored() expects the image to be in the file, so without the CS code the version alone is
    // looked for; the flash holds 31100, and 31200 would mean it was programmed.
    const std::string programmed =
        c.fileHasCs ? "KastorGo:31200:" + stored("VCI_CS_OPERATING_CODE") : "KastorGo:31200:";
    EXPECT_EQ(list.find(programmed) != std::string::npos, c.programmed) << list;
    EXPECT_EQ(trace.has(".. firmware not available for download\n"), !c.fileHasCs);
    EXPECT_FALSE(trace.has("Program flash disk with VCI_TL_OPERATING_CODE")) << "equal";
}

INSTANTIATE_TEST_SUITE_P(Table, Versions,
                         testing::Values(VersionCase{"Equal", 31200, true, false},
                                         VersionCase{"Older", 31100, true, true},
                                         VersionCase{"Missing", 0, true, true},
                                         VersionCase{"FileVersionZero", 31100, false, false}),
                         [](const testing::TestParamInfo<VersionCase>& i) {
                             // gtest builds the test's name from this: letters, digits and
                             // underscores, unique within the table.
                             return std::string(i.param.name);
                         });

TEST_F(Locate, AFullFlashMakesRoomAndProgramsOnce) {
    // 1200 and 1000 bytes in use leave at most 800 of 3000, too few for the 1500 data bytes of
    // KastorGo. With OLDCODE gone 1800 are free and it fits. One space command (0x5A) must do.
    board.ok("flash-size 3000");
    board.ok("flash-put TLSlave 31200 1200");
    board.ok("flash-put OLDCODE 1 1000 128"); // unused: the space command deletes it
    EXPECT_EQ(locate(), 0) << trace.all();
    EXPECT_EQ(board.ok("flash-list"),
              "TLSlave:31200:1200 KastorGo:31200:" + stored("VCI_CS_OPERATING_CODE"));
    EXPECT_EQ(slaveCommands(0x5A), 1u);
}

// One row: the status the board gives to the integrity test, whether a corrupt block is to be
// reported, and the locate's result. A slave status comes back as -700 minus the status: 8 gives
// -708, 5 gives -705.
struct IntegrityCase {
    const char* name;
    uint8_t status;
    uint16_t report;
    SIStatus expected;
};

class Integrity : public Locate, public testing::WithParamInterface<IntegrityCase> {};

TEST_P(Integrity, ACorruptBlockCountsOnlyWhenReportedAndOtherErrorsEndTheAttempt) {
    const IntegrityCase c = GetParam();
    flashAsTheFile();
    settings_.flashIntegrityCheck = 1;
    settings_.reportFlashIntegrityFailure = c.report;
    settings_.forceUpdate = 1; // the integrity test of the loop alone
    // One status for each of the three attempts an error leads to; 86 is 0x56, the integrity test.
    // The ignored case needs just the first.
    for (int i = 0; i < 3; ++i)
        board.ok("flash-status 86 " + std::to_string(c.status));
    EXPECT_EQ(locate(), c.expected) << trace.all();
    if (c.expected) {
        // Three attempts, each a new start of the link threads, then the last result.
        EXPECT_EQ(traced("attempt 1 to reboot\n"), 1u);
        EXPECT_EQ(traced("attempt 2 to reboot\n"), 1u);
        EXPECT_EQ(traced("attempt 3 to reboot"), 0u);
        EXPECT_EQ(slaveCommands(0x56), 3u);
        EXPECT_TRUE(trace.has("### LOCATE ERROR " + std::to_string(c.expected)));
    } else {
        EXPECT_EQ(slaveCommands(0x56), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Integrity,
                         testing::Values(IntegrityCase{"CorruptBlockIgnored", 8, 0, 0},
                                         IntegrityCase{"CorruptBlockReported", 8, 1, -708},
                                         IntegrityCase{"OtherError", 5, 0, -705}),
                         [](const testing::TestParamInfo<IntegrityCase>& i) {
                             return std::string(i.param.name);
                         });

// A negative result is tried again, as the Integrity cases show; a positive one ends the locate at
// once. forceUpdate stays unset here, since it is the update's own integrity test that has to
// fail. The reply bytes 05 00 are the word 5, low byte first.
TEST_F(Locate, APositiveUpdateResultEndsTheLocateWithIt) {
    flashAsTheFile();
    // The update's integrity test loads the monitor into RAM: the board answers 5.
    board.ok("reply 8 0500");
    EXPECT_EQ(locate(), 5) << trace.all();
    EXPECT_FALSE(trace.has("Communicate via TCP/IP"));
    EXPECT_FALSE(trace.has("attempt 1 to reboot")) << "no second attempt";
}

TEST_F(Locate, TheMonitoringThreadStartsAfterAPodlinkBoot) {
    flashAsTheFile();
    settings_.monitoringSwitch = 1;
    // The folder needs its closing slash: the log's name, "Physical_" and on, is put directly
    // behind it.
    std::snprintf(settings_.monitoringFolder, sizeof settings_.monitoringFolder, "%s/",
                  tmp_.path().c_str());
    EXPECT_EQ(locate(), 0);
    EXPECT_TRUE(MonitoringRunning(device_));
    // The thread writes this line itself, perhaps after locate() has returned, hence the wait.
    EXPECT_TRUE(trace.waitFor("Monitoring thread: started, log to " + tmp_.path() + "/Physical_"));
}

// ---- boot from flash and RAM loads ----

struct BootCase {
    const char* name;
    const char* script; // what the board does to the boot
    bool fallback;
};

class Boot : public Locate, public testing::WithParamInterface<BootCase> {};

TEST_P(Boot, AFailedBootFromFlashLoadsTheFirmwareIntoRam) {
    const BootCase c = GetParam();
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    // The locate may have loaded the monitor into RAM by the same service 8, so the boot is judged
    // by the increase. The script comes after the locate too, so that it hits the boot and nothing
    // earlier.
    const long ramLoads = board.count("8");
    if (*c.script) board.ok(c.script);
    // The 3 shows up as cfg=03 in the trace of the RAM load, and 0x22 are the flags that follow
    // '=' (0x3D) in the start command, which is the 3D22 looked for below.
    EXPECT_EQ(SIVCIBootFirmware(device_, "KastorGo", 3, 0x22), 0) << trace.all();
    EXPECT_EQ(trace.has("load to RAM\n"), c.fallback);
    EXPECT_EQ(board.count("8") > ramLoads, c.fallback);
    EXPECT_TRUE(trace.has(c.fallback ? "SIVCILoadFirmwareRAM (VCI_CS_OPERATING_CODE_H86), cfg=03"
                                     : ".. check firmware CRC\n"));
    // Started either way: '=' with the flags, then service 11.
    // (the stream takes the command to the board after the call)
    EXPECT_TRUE(waitFor([&] { return board.ok("sl-log 61").find("2:3D22") != std::string::npos; }))
        << board.ok("sl-log 61");
    EXPECT_GE(board.count("3.11"), 1);
    EXPECT_TRUE(trace.has(".. done, status=0\n"));
}

// The reply words are signed 16-bit, low byte first: FC FC is 0xFCFC, 64764 - 65536 = -772; CF FE
// is 0xFECF, 65231 - 65536 = -305. The last row lets the boot service pass and fails the CRC check
// after it.
INSTANTIATE_TEST_SUITE_P(Table, Boot,
                         testing::Values(BootCase{"FromFlash", "", false},
                                         BootCase{"LinkFailedWord", "reply 10 FCFC", true}, // -772
                                         BootCase{"SendFailedWord", "reply 10 CFFE", true}, // -305
                                         BootCase{"CrcCheckFails", "flash-status 96 3", true}),
                         [](const testing::TestParamInfo<BootCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(Locate, ABootWhoseLinkBreaksTriesTheRamLoadAndGivesItsError) {
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    // Service 10, the boot from flash, closes the link, so the RAM load that follows has no link
    // either and the call ends with an error.
    board.ok("fault 10 close");
    const SIStatus r = SIVCIBootFirmware(device_, "KastorGo", 0, 0);
    EXPECT_LT(r, 0);
    EXPECT_TRUE(trace.has("Warning: firmware boot from flash failed (-306, 0), load to RAM\n"))
        << trace.all();
    EXPECT_TRUE(trace.has("SIVCILoadFirmwareRAM (VCI_CS_OPERATING_CODE_H86)"));
}

TEST_F(Locate, TheTlOperatingCodeRunsAsTheDevicesLocalSlave) {
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    // Counted after the locate, so that the increase is this boot's start alone. The flags 0x22
    // are 32 + 2, bits 5 and 1.
    const long starts = board.count("3.11");
    EXPECT_EQ(SIVCIBootFirmware(device_, "TLSlave", 0, 0x22), 0) << trace.all();
    EXPECT_EQ(device_->localSlave, 1);
    EXPECT_NE(device_->tlCard.load(), nullptr) << "its TL card";
    EXPECT_EQ(board.count("3.11"), starts + 1);
    EXPECT_TRUE(trace.has("Local TL slave mode 10\n")) << "bits 5 and 1: 2 + 8";
}

TEST_F(Locate, AFlashStepTheBoardNeverAnswersEndsAtItsTimeOut) {
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    useVirtualClock();
    board.ok("sl-drop 1");
    const size_t before = slaveCommands(0x56);
    // Taken before the call starts, so the difference at the end covers the step's whole wait.
    const uint64_t start = g_nowUs;
    auto call = std::async(std::launch::async,
                           [&] { return SIVCICheckFlashIntegrity(device_, firmware_.c_str(), 1); });
    ASSERT_TRUE(waitFor([&] { return slaveCommands(0x56) == before + 1; }));
    // Once the clock moves the wait's own pauses run it on to its end.
    for (int i = 0; i < 5; ++i) {
        // One second is enough to set the wait going; real waits of up to 2 s between the moves
        // give its own pauses time to run the virtual clock through the 60 s.
        g_nowUs += 1'000'000;
        if (call.wait_for(std::chrono::seconds(2)) == std::future_status::ready) break;
    }
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(call.get(), SI_SLAVE_TIMEOUT);
    // The command was sent once: a time-out is returned to the caller, not answered with a repeat.
    EXPECT_EQ(slaveCommands(0x56), before + 1);
    EXPECT_GE(g_nowUs - start, 60'000'000u) << "the step's 60,000 ms";
    EXPECT_TRUE(trace.has("## SIFSReadControlResponse() timeout 60000\n"));
}

// The restart remembers how the firmware was last started, by flash boot (service 10) or RAM load
// (service 8), and does that again. With nothing started it succeeds without doing anything.
TEST_F(Locate, TheRestartRepeatsTheLastStart) {
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    EXPECT_EQ(SIVCIRestartFirmware(device_), 0) << "nothing started yet";
    ASSERT_EQ(SIVCIBootFirmware(device_, "KastorGo", 1, 0), 0);
    const long boots = board.count("10");
    EXPECT_EQ(SIVCIRestartFirmware(device_), 0);
    EXPECT_TRUE(trace.has("Restart firmware KastorGo\n"));
    EXPECT_EQ(board.count("10"), boots + 1) << "booted from flash again";
    ASSERT_EQ(SIVCILoadFirmwareRAM(device_, "VCI_CS_OPERATING_CODE_H86", firmware_.c_str(), 2, 0),
              0);
    // Taken after the explicit load, so that one more means the restart's own load; the count of
    // service 10 must stand still at the same time.
    const long loads = board.count("8");
    EXPECT_EQ(SIVCIRestartFirmware(device_), 0);
    EXPECT_EQ(board.count("8"), loads + 1) << "loaded into RAM again";
    EXPECT_EQ(board.count("10"), boots + 1);
}

TEST_F(Locate, AnImageWhoseCheckWordsDoNotMatchIsNotProgrammed) {
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    // The file's CS code with one data byte changed behind its check word.
    std::fstream f(firmware_, std::ios::in | std::ios::out | std::ios::binary);
    FILE* image = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(FWOpenImage(0, firmware_.c_str(), "VCI_CS_OPERATING_CODE", &image, &length, nullptr),
              0);
    // FWOpenImage leaves the file at the image's start, and this is the position the edit below
    // counts from.
    const long at = std::ftell(image);
    std::fclose(image);
    f.seekp(at + 6 + 100);
    // The segment is filled with 0x33, so 0x34 is sure to change the byte. The close flushes it to
    // disk before the programming opens the file. The refusal must come before the first store
    // command (0x53), or the flash would hold part of a bad code.
    f.put(char(0x34));
    f.close();
    const size_t stores = slaveCommands(0x53);
    EXPECT_EQ(SIVCIProgramFlash(device_, "VCI_CS_OPERATING_CODE", firmware_.c_str()), -90);
    EXPECT_EQ(slaveCommands(0x53), stores);
}

TEST_F(Locate, TheHarrierDebugDumpTracesTwoBlocks) {
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    SIFSHarrierDebugDump(device_);
    const std::string all = trace.all();
    const size_t at = all.find("HarrierDebug:\n");
    ASSERT_NE(at, std::string::npos);
    const size_t dpr = all.find("\nDprDebug:\n", at);
    ASSERT_NE(dpr, std::string::npos);
    // 14 is the length of "HarrierDebug:" with its newline. 80 bytes at three characters make 240,
    // and the five lines of 16 bytes add one each: 245.
    EXPECT_EQ(dpr - at - 14, 80u * 3 + 5) << "80 bytes, 16 a line";
}

// ---- relocate and close ----

TEST_F(Locate, ARelocateRetriesOnceAfterALinkFailureButNeverAfterAToolkitError) {
    // A directory without the toolkit library makes the locate fail with -752 before any link
    // exists, and a second attempt could not change that.
    setenv("VCI_OUTSIDE_LIB_DIR", tmp_.file("none").c_str(), 1);
    EXPECT_EQ(
        SIVCIRelocate(kPodlinkImages, &device_, &settings_, firmware_.c_str(), &predelete_, "qzt"),
        -752);
    EXPECT_EQ(traced("Locate Podlink\n"), 1u) << "no second attempt";
    SIVCIClose(&device_);
    setenv("VCI_OUTSIDE_LIB_DIR", SIM_LIB_DIR, 1);
    // No board behind the control port: four connects fail (-771).
    const uint16_t closed = testkit::freeLoopbackPort();
    setenv("VCI_ENGINE_BOARD_PORTS", (std::to_string(closed) + ",1").c_str(), 1);
    // The waits between the failing connects then run on the virtual clock and cost the test no
    // real time.
    useVirtualClock();
    EXPECT_EQ(
        SIVCIRelocate(kPodlinkImages, &device_, &settings_, firmware_.c_str(), &predelete_, "qzt"),
        -771);
    EXPECT_TRUE(trace.has("Locate error -771, attempt 1 to relocate\n"));
    // Counts run over the whole test: one locate from the first relocate and two from the second.
    // Of the two closes one is the test's own above, the other belongs to the retry.
    EXPECT_EQ(traced("Locate Podlink\n"), 3u) << "one retry";
    EXPECT_EQ(traced("SIVCIClose()\n"), 2u);
}

TEST_F(Locate, TheCloseTracesTheStatisticsAndUnloadsTheProgressLibrary) {
    flashAsTheFile();
    ASSERT_EQ(locate(), 0);
    // The progress library must be loaded for the close to have something to unload.
    ASSERT_EQ(GliderOpenDialog("title", "text"), 1);
    SIVCIClose(&device_);
    EXPECT_EQ(device_, nullptr);
    const std::string all = trace.all();
    // Each search starts where the one before it hit, so the order is checked too: the close, then
    // the statistics, then the library's end.
    const size_t close = all.find("SIVCIClose()\n");
    ASSERT_NE(close, std::string::npos);
    const size_t stats = all.find("TCP/IP Statistics:\nTransmit no=", close);
    EXPECT_NE(stats, std::string::npos) << all.substr(close);
    EXPECT_NE(all.find("Glider terminate\nGlider close\nFree Glider lib\n.. OK\n", stats),
              std::string::npos);
    EXPECT_NE(testkit::readFile(tmp_.file("glider.log")).find("close "), std::string::npos);
}

// The library belongs to the process, not to a device, so it has to go even when the locate never
// gave one.
TEST_F(Locate, TheCloseOfNoDeviceStillUnloadsTheProgressLibrary) {
    ASSERT_EQ(GliderOpenDialog("title", "text"), 1);
    SIFSDevice* none = nullptr;
    SIVCIClose(&none);
    EXPECT_TRUE(trace.has("SIVCIClose()\n"));
    EXPECT_TRUE(trace.has("Glider terminate\n"));
    EXPECT_TRUE(trace.has("Free Glider lib\n.. OK\n"));
}

// ---- the Quasar through the real toolkit ----

class QuasarLocate : public toolkitroad::ToolkitRoad {};

// The engine's process asks for channel 0, port 1, a key, the integrity test and monitoring. The
// result must still show channel 1 and the control port of simvci, and the board's own logs must
// show that the rest was left out.
TEST_F(QuasarLocate, TheQuasarIsLocatedThroughTheToolkitAndReadsOnlyTheCableType) {
    ASSERT_TRUE(startVci()) << testkit::readFile(tmp_.file("simvci.log"));
    const std::string out = runEngine({"locate", tmp_.file("board.sock")});
    EXPECT_NE(out.find("| Locate Zephra Connect via Toolkit\n"), std::string::npos) << out;
    EXPECT_NE(out.find("locate=0 channel=1 port=" + std::to_string(control_) + " cable="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("end\n"), std::string::npos);
    // The board saw the cable type asked and nothing of a Podlink boot: no monitor in RAM, no
    // directory (so no flash key), no integrity test.
    EXPECT_NE(out.find("board services9=1 ram=0 directory=[] verify=[]\n"), std::string::npos)
        << out;
    // The trace is searched as well as the board's logs: it would show a step that was begun but
    // sent nothing to the board.
    EXPECT_EQ(out.find("| Check flash key"), std::string::npos);
    EXPECT_EQ(out.find("Read KastorEngine flashdisk"), std::string::npos);
    EXPECT_EQ(out.find("Monitoring thread: started"), std::string::npos) << "no monitoring thread";
    EXPECT_EQ(out.find("LOCATE ERROR"), std::string::npos);
}

} // namespace
