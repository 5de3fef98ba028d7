// The engine's toolkit client: on the main road the real vxmgr.so selects and connects a simvci
// VCI found by discovery, uploads the application package and starts it (simturbine as the VCI
// application), and the engine board is reached at the address the toolkit told; against the
// stand-in vxmgr.so the toolkit's results and records of the fault table.
#include "engine_board_fixture.h"

#include "discovery_ports.h"
#include "toolkit_road_fixture.h"
#include "legacysl/toolkit_client.h"

#include "legacydrv/os_layer.h"

#include "platform/timed_wait.h"

#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using legacytest::waitFor;

// Image names handed to SIFSCreateDevice without a count, so the closing nullptr marks the end.
// start() picks this list for SIFS_MODE_QUASAR and kPodlinkImages for every other mode.
const char* const kQuasarImages[] = {"QUASAR_DIAGSERVER_CODE", "", "QUASAR_CS_OPERATING_CODE",
                                     "QUASAR_TL_OPERATING_CODE", nullptr};
const char* const kPodlinkImages[] = {"VCI_DIAGSERVER_CODE", "VCI_CE_MONITOR_CODE",
                                      "VCI_CS_OPERATING_CODE", "VCI_TL_OPERATING_CODE", nullptr};

// Base of the tests that run the client inside the test process. It holds one device, the settings
// the client reads and fills, and the trace text collected through keep(). start() creates the
// device and starts the client, and TearDown() undoes both, so a test has to clean up itself only
// when it starts a second time or creates a device of its own.
class ToolkitTest : public legacytest::LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        TraceSetHook(keep, this);
        fs::create_directories(tmp_.file("temp"));
        // Set before any start, so the package's temporary file lands in this empty folder and
        // TearDown() can tell whether one was left behind.
        setenv("TMPDIR", tmp_.file("temp").c_str(), 1);
        // The firmware file in the test's folder: version.cld comes beside it.
        firmware_ = tmp_.file("pdufw.frm");
        // A copy, because the test may write beside it and must not touch the shared firmware
        // folder.
        fs::copy_file(FIRMWARE_DIR "/pdufw.frm", firmware_);
    }
    // Stops the client before freeing the device it belongs to. Several tests arrive here with a
    // client that was already stopped or whose start failed, so ToolkitStop has to accept a device
    // without a running client.
    void TearDown() override {
        if (device_) {
            ToolkitStop(device_);
            EXPECT_EQ(SIFSFreeDevice(&device_), 0);
        }
        // Checked after the stop, when no client can still be holding a temporary file.
        EXPECT_TRUE(fs::is_empty(tmp_.file("temp"))) << "no temporary file left";
        unsetenv("TMPDIR");
        unsetenv("VCI_OUTSIDE_LIB_DIR");
        LegacyTest::TearDown();
    }
    // Static because the hook takes a plain function; self is the `this` given to TraceSetHook.
    // The lines are joined into one string, which the tests search for whole messages.
    static void keep(void* self, const char* line) {
        static_cast<ToolkitTest*>(self)->trace_ += line;
    }
    // Creates the device for the mode and returns ToolkitStart's status unchanged. device_ is
    // overwritten, so a test that starts again must stop and free the first device before. A
    // firmware path given here stays in firmware_ for later starts too.
    SIStatus start(uint16_t mode = SIFS_MODE_QUASAR, const std::string& firmware = "") {
        if (!firmware.empty()) firmware_ = firmware;
        EXPECT_EQ(SIFSCreateDevice(&device_, firmware_.c_str(),
                                   mode == SIFS_MODE_QUASAR ? kQuasarImages : kPodlinkImages, mode),
                  0);
        return ToolkitStart(device_, &settings_, "qzt", firmware_.c_str());
    }

    static VCILocateSettings defaults() {
        VCILocateSettings s{};
        s.controlPort = 4000;
        s.toolkitChannel = 1;
        s.toolkitConnectTimeout = 60000;
        return s;
    }
    VCILocateSettings settings_ = defaults();
    SIFSDevice* device_ = nullptr;
    std::string firmware_;
    std::string trace_;
};

// ---- the stand-in ----

class StandIn : public ToolkitTest {
  protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        setenv("VCI_OUTSIDE_LIB_DIR", SIM_VXMGR_DIR, 1);
        device("PartType=1\nMedium=0\nNumber=07\nLanIp=127.0.0.9\n");
    }
    void TearDown() override {
        ToolkitTest::TearDown();
        unsetenv("VCI_SIM_DIR");
    }
    // Replaces the whole vxmgr.ini, so nothing of an earlier device or result remains. A line such
    // as VondaToolkitConnect=506 makes that call answer 506. The stream is a temporary and closes
    // at the end of the statement, so the file is complete when the function returns.
    void device(const std::string& lines, const std::string& results = "") {
        std::ofstream(tmp_.file("vxmgr.ini")) << "[device]\n" << lines << "[results]\n" << results;
    }
    std::string calls() const { return file("vxmgr_calls.log"); }
    // Counts matches of a plain substring over the log of the whole test. The log is not cleared
    // between starts, so a count after a second start includes the calls of the first.
    size_t count(const std::string& what) const {
        size_t n = 0;
        const std::string all = calls();
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }
    // A VCI whose version.cld carries this version and build.
    void versionFile(uint16_t version, uint8_t build) {
        // The fields the version check reads: the version in bytes 12 and 13, low byte first, and
        // the build in byte 20. Version 300 would be stored as 44 and 1 (1 * 256 + 44).
        uint8_t header[30] = {};
        header[12] = uint8_t(version);
        header[13] = uint8_t(version >> 8);
        header[20] = build;
        fs::create_directories(tmp_.file("vxmgr_vci/qzt"));
        std::ofstream(tmp_.file("vxmgr_vci/qzt/version.cld"), std::ios::binary)
            .write(reinterpret_cast<const char*>(header), sizeof header);
    }
};

TEST_F(StandIn, ConnectLearnsTheAddressUploadsAndStartsTheApplication) {
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(settings_.vciAddress, 0x7F000009u);
    EXPECT_EQ(count("VondaToolkitApplicationUpload 1"), 1u) << "no version.cld: upload";
    EXPECT_NE(calls().find("VondaToolkitApplicationStart 1 qzt 0"), std::string::npos);
    const ToolkitClient* c = ToolkitClientOf(device_);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->running.load(), 1);
    EXPECT_EQ(c->started.load(), 1);
    // The package was the image's data, under a name of its own in the temporary folder.
    EXPECT_GT(fs::file_size(tmp_.file("vxmgr_vci/qzt/package.zip")), 512u);
    // The records are checked right after this call without waiting, so ToolkitStop must return
    // only once the thread has written its last trace line.
    ToolkitStop(device_);
    EXPECT_NE(calls().find("VondaToolkitApplicationStop 1"), std::string::npos);
    EXPECT_NE(calls().find("VondaToolkitDisconnect 1"), std::string::npos);
    EXPECT_NE(trace_.find("Toolkit thread terminated\n"), std::string::npos);
}

TEST_F(StandIn, TheThreadWatchesThePresenceEverySecondUntilTheDeviceIsGone) {
    // Before start(), so that the client's thread waits on the virtual clock from its first wait.
    useVirtualClock();
    ASSERT_EQ(start(), 0);
    const ToolkitClient* c = ToolkitClientOf(device_);
    ASSERT_NE(c, nullptr);
    // One second on: the thread's loop has run once when it waits again, from the new time (the
    // call's log line is written before the call's work, so it alone does not say so).
    auto nextSecond = [] {
        auto waitsFromNow = [] {
            // True only while the thread waits for a moment still ahead. Once the clock stands on
            // the deadline this is false until the thread has done its loop and set a new one.
            return plat::earliestTimedWaitDeadlineUs() > legacytest::g_nowUs.load();
        };
        ASSERT_TRUE(waitFor(waitsFromNow));
        // Moves the clock exactly onto the deadline. With the thread waiting at T for T+1 s, the
        // clock becomes T+1 s, and the next waitFor ends when the thread waits for T+2 s.
        legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
        ASSERT_TRUE(waitFor(waitsFromNow));
    };
    // One look a second while the device is there.
    for (size_t looks = 1; looks <= 2; ++looks) {
        // An ASSERT inside the lambda only leaves the lambda; this wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(nextSecond());
        EXPECT_EQ(count("VondaToolkitIsDevicePresent"), looks);
        EXPECT_EQ(c->present.load(), 1);
    }
    // The thread is parked on the virtual clock here, so the file is changed between two looks and
    // not during one.
    device("Number=07\nLanIp=127.0.0.9\nPresent=0\n");
    ASSERT_NO_FATAL_FAILURE(nextSecond());
    EXPECT_EQ(c->present.load(), 0);
    EXPECT_EQ(c->watch.load(), 0) << "the watch ends with the device";
    // This also shows that the thread keeps its timed wait after the watch has ended; without it
    // nextSecond() would fail.
    ASSERT_NO_FATAL_FAILURE(nextSecond());
    EXPECT_EQ(count("VondaToolkitIsDevicePresent"), 3u) << "no look after it";
}

struct ResultCase {
    const char* name;
    const char* device;
    const char* results;
    SIStatus expected;
    uint32_t vendor;
};

class ToolkitResults : public StandIn, public testing::WithParamInterface<ResultCase> {};

TEST_P(ToolkitResults, EachToolkitAnswerHasItsCode) {
    const ResultCase c = GetParam();
    // Replaces the device written by SetUp(), so a row has to name all the fields it depends on.
    device(c.device, c.results);
    EXPECT_EQ(start(), c.expected);
    if (c.vendor) {
        EXPECT_EQ(ToolkitVendorCode(), c.vendor);
    }
    // Two results keep the client: success and -761, the PartType=0 row. Every other code must
    // leave no client on the device.
    if (c.expected != 0 && c.expected != -761) {
        EXPECT_EQ(ToolkitClientOf(device_), nullptr) << "the client went with its failure";
    } else {
        ASSERT_NE(ToolkitClientOf(device_), nullptr);
        EXPECT_EQ(ToolkitClientOf(device_)->running.load(), 1) << "the Osprey keeps its thread";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolkitResults,
    testing::Values(
        ResultCase{"Locked", "Number=07\nLanIp=127.0.0.9\n", "VondaToolkitConnect=506\n", -763,
                   506},
        ResultCase{"SameName", "Number=07\nLanIp=127.0.0.9\n", "VondaToolkitConnect=930\n", -765,
                   930},
        ResultCase{"SameAddress", "Number=07\nLanIp=127.0.0.9\n", "VondaToolkitConnect=931\n", -764,
                   931},
        ResultCase{"Other", "Number=07\nLanIp=127.0.0.9\n", "VondaToolkitConnect=749\n", -751, 749},
        ResultCase{"Initialise", "Number=07\n", "VondaToolkitInitialiseToolkit=17\n", -751, 17},
        ResultCase{"Osprey", "PartType=0\nNumber=07\n", "", -761, 0},
        ResultCase{"NoName", "Number=\nLanIp=127.0.0.9\n", "", -760, 0},
        ResultCase{"AddressOver255", "Number=07\nLanIp=300.1.1.1\n", "", -759, 0},
        ResultCase{"AddressWithText", "Number=07\nLanIp=127.0.0.9x\n", "", -759, 0},
        ResultCase{"AddressEmpty", "Number=07\n", "", -759, 0},
        ResultCase{"AddressZero", "Number=07\nLanIp=0.0.0.0\n", "", -777, 0},
        ResultCase{"WlanStreet", "Number=07\nMedium=1\nAdhocIp=127.0.0.12\n", "", 0, 0},
        ResultCase{"WlanMode", "Number=07\nMedium=1\nWlanMode=3\n", "", -758, 0},
        ResultCase{"NotStarted", "Number=07\nLanIp=127.0.0.9\n",
                   "VondaToolkitApplicationStart=99\n", -756, 0},
        ResultCase{"UploadFails", "Number=07\nLanIp=127.0.0.9\n",
                   "VondaToolkitApplicationUpload=603\n", -757, 0}),
    [](const testing::TestParamInfo<ResultCase>& i) { return std::string(i.param.name); });

TEST_F(StandIn, AnApplicationMissingTwiceIsUploadedOnceAndNeverStartedAThirdTime) {
    versionFile(100, 0); // equal to the file's: no upload before the start
    // Start answers 613 each time: the first one leads to an upload and a second start, and the
    // second 613 ends in -756. As the versions are equal, the one upload counted can only come
    // from this retry.
    device("Number=07\nLanIp=127.0.0.9\n", "VondaToolkitApplicationStart=613\n");
    EXPECT_EQ(start(), -756);
    EXPECT_EQ(count("VondaToolkitApplicationStart"), 2u);
    EXPECT_EQ(count("VondaToolkitApplicationUpload"), 1u);
}

TEST_F(StandIn, AChannelThatAnotherClientHoldsGivesMinus762) {
    ASSERT_EQ(start(), 0);
    SIFSDevice* second = nullptr;
    ASSERT_EQ(SIFSCreateDevice(&second, firmware_.c_str(), kQuasarImages, SIFS_MODE_QUASAR), 0);
    // Fresh settings with the same channel as the first client; settings_ stays with the holder.
    VCILocateSettings s = defaults();
    EXPECT_EQ(ToolkitStart(second, &s, "qzt", firmware_.c_str()), -762);
    EXPECT_EQ(ToolkitClientOf(second), nullptr);
    // TearDown() knows only device_, so the second device is freed here.
    EXPECT_EQ(SIFSFreeDevice(&second), 0);
    EXPECT_EQ(ToolkitClientOf(device_)->running.load(), 1) << "the holder goes on";
}

TEST_F(StandIn, TheServerVersionDecidesTheUpload) {
    // pdufw.frm's QUASAR_DIAGSERVER_CODE: version 100, build 0 (10000).
    versionFile(100, 0);
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(count("VondaToolkitApplicationUpload"), 0u) << "equal: no upload";
    EXPECT_NE(trace_.find("Check server versions VCI=10000, file=10000\n"), std::string::npos);
    ToolkitStop(device_);
    EXPECT_EQ(SIFSFreeDevice(&device_), 0);
    // Only the build differs from the file's now. The count was 0 after the first start, so the 1
    // below belongs to this one.
    versionFile(100, 1);
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(count("VondaToolkitApplicationUpload"), 1u) << "another build: upload";
}

TEST_F(StandIn, LetterWComparesWithoutTheBuildAndAFileBelow200AlwaysUploads) {
    // pdufw.frm's VCI_DIAGSERVER_CODE: version 100, build 0.
    versionFile(100, 7);
    EXPECT_EQ(start(SIFS_MODE_PODLINK), 0);
    EXPECT_EQ(count("VondaToolkitApplicationUpload"), 0u) << "W: the build byte does not count";
    ToolkitStop(device_);
    EXPECT_EQ(SIFSFreeDevice(&device_), 0);
    // A firmware file whose server code is version 1 (100 < 200).
    const std::string table = tmp_.file("low.table");
    // The temporary stream closes with the statement, so fwpack reads a complete table.
    std::ofstream(table)
        << "layout plain\nimage VCI_DIAGSERVER_CODE version=1 build=0 date=260101\n"
           "segment 0x4000 fill:16:0xAB\n";
    ASSERT_EQ(testkit::runForOutput({testkit::builtProgram("fwpack"), table, tmp_.file("low.frm")}),
              "");
    // Equal to the file's version, so a comparison alone would skip the upload; only the rule for
    // files below 200 brings it about.
    versionFile(1, 0);
    EXPECT_EQ(start(SIFS_MODE_PODLINK, tmp_.file("low.frm")), 0);
    EXPECT_EQ(count("VondaToolkitApplicationUpload"), 1u) << "below 200: always";
}

TEST_F(StandIn, WithoutTheLibraryOrWithOneExportMissingTheStartFailsAtOnce) {
    setenv("VCI_OUTSIDE_LIB_DIR", tmp_.file("none").c_str(), 1);
    // A long time-out on a clock that moves only when told: had the client waited for it, the
    // start would hang or the clock would have changed.
    settings_.toolkitConnectTimeout = 600000;
    useVirtualClock();
    const uint64_t before = legacytest::g_nowUs;
    EXPECT_EQ(start(), -752);
    EXPECT_EQ(legacytest::g_nowUs.load(), before) << "no wait for the time-out";
    ToolkitStop(device_);
    EXPECT_EQ(SIFSFreeDevice(&device_), 0);
    // This folder's library loads but lacks VondadevicePutValue, which gives -753 and a trace line
    // naming the export, instead of the -752 for no library.
    setenv("VCI_OUTSIDE_LIB_DIR", SIM_VXMGR_NOPUTVALUE_DIR, 1);
    EXPECT_EQ(start(), -753);
    EXPECT_NE(trace_.find("Missing VondadevicePutValue"), std::string::npos);
}

TEST_F(StandIn, AToolkitLibraryInTheWorkingFolderIsNotLoaded) {
    // The working folder holds a library of that name; the outside-library folder has none.
    fs::copy_file(SIM_VXMGR_DIR "/vxmgr.so", tmp_.file("vxmgr.so"));
    setenv("VCI_OUTSIDE_LIB_DIR", tmp_.file("elsewhere").c_str(), 1);
    EXPECT_EQ(start(), -752);
    EXPECT_EQ(calls(), "") << "nothing of the planted library ran";
    ToolkitStop(device_);
    EXPECT_EQ(SIFSFreeDevice(&device_), 0);
    // The library can be found again, so the -750 below comes from channel 0 and not from the
    // library search.
    settings_.toolkitChannel = 0;
    setenv("VCI_OUTSIDE_LIB_DIR", SIM_VXMGR_DIR, 1);
    EXPECT_EQ(start(), -750);
}

// ---- the real toolkit and simvci ----

using toolkitroad::occurrences;
using toolkitroad::ToolkitRoad;

// Runs the engine's side twice against one simvci. The first run has to upload the package, the
// second finds it there and only starts it.
TEST_F(ToolkitRoad, TheToolkitConnectsUploadsAndStartsTheBoardThatTheLinkThenReaches) {
    // Must come first: it also fills address_, which the checks below compare with the address the
    // engine reports.
    ASSERT_TRUE(startVci()) << testkit::readFile(tmp_.file("simvci.log"));
    const std::string first = runEngine();
    // Connected, the address from field 22, the package uploaded and unpacked, the board started
    // and the link logged on to it.
    EXPECT_NE(first.find("start=0 address=" + address_ + "\n"), std::string::npos) << first;
    EXPECT_NE(first.find("| ** VondaToolkitApplicationUpload()"), std::string::npos) << first;
    EXPECT_NE(first.find("logon=1\n"), std::string::npos) << first;
    // The unpacked version.cld, read through the toolkit's download, equals the file's.
    EXPECT_NE(first.find("| Check server versions VCI=10000, file=10000\n"), std::string::npos)
        << first;
    EXPECT_NE(first.find("check=0\n"), std::string::npos) << first;
    EXPECT_NE(first.find("end\n"), std::string::npos) << first;
    std::string vci = testkit::readFile(tmp_.file("simvci.log"));
    EXPECT_EQ(occurrences(vci, "FILE UPLOAD qzt.zip"), 1u) << vci;
    EXPECT_EQ(occurrences(vci, "FILE EXTRACT qzt.zip"), 1u);
    EXPECT_EQ(occurrences(vci, "UTASK START qzt"), 1u);
    // Names each leftover file, where a plain emptiness check would only say that there was one.
    for (const auto& left : fs::directory_iterator(tmp_.file("temp")))
        ADD_FAILURE() << "left in the temporary folder: " << left.path();

    // Again: the application on the VCI is the file's, nothing is uploaded.
    const std::string second = runEngine();
    EXPECT_NE(second.find("start=0 address=" + address_ + "\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("VondaToolkitApplicationUpload"), std::string::npos) << second;
    EXPECT_NE(second.find("logon=1\n"), std::string::npos) << second;
    vci = testkit::readFile(tmp_.file("simvci.log"));
    // simvci's log covers both runs, so the upload count stays at 1 while the starts go from 1 to
    // 2.
    EXPECT_EQ(occurrences(vci, "FILE UPLOAD qzt.zip"), 1u) << vci;
    EXPECT_EQ(occurrences(vci, "UTASK START qzt"), 2u);
}

} // namespace
