// The Quasar over IP (letter v) against a real simturbine: the operating codes kept at the
// firmware file's versions on the engine board's flash, the boot by slave name, the readings and
// the engine-board requests of the multiplexer and slave services, and the protocol loads.
#include "engine_board_fixture.h"

#include "legacydpr/quasar_device.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"

#include "gpdasm/gpdasm.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;

// Image names that open() hands to SIFSCreateDevice. The names that firmware() packs must be
// spelled as here.
const char* const kImages[] = {"QUASAR_DIAGSERVER_CODE", "", "QUASAR_CS_OPERATING_CODE",
                               "QUASAR_TL_OPERATING_CODE", nullptr};

// Works on one simulated engine board per test. Temporary files of the layer land in a directory
// of the test's own, so a leftover can be found, and the stream runs on a real logon made by
// open().
class QuasarIp : public ebtest::EngineBoardTest {
  protected:
    void SetUp() override {
        EngineBoardTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // looked for here before its results are used.
        if (HasFatalFailure()) return;
        temp_ = tmp_.file("temp");
        fs::create_directories(temp_);
        setenv("TMPDIR", temp_.c_str(), 1);
    }
    void TearDown() override {
        // The list of sent protocols belongs to no device, so it would outlive this one. Without
        // the call a later test in the same process could find a file listed that its own board
        // never got.
        SIQuasarFreeSentProtocols();
        unsetenv("TMPDIR");
        EngineBoardTest::TearDown();
    }
    // A firmware file of the images "NAME version" given (each 64 bytes).
    std::string firmware(const std::vector<std::pair<std::string, int>>& images) {
        std::ofstream table(tmp_.file("fw.table"));
        table << "layout plain\n";
        for (const auto& [name, version] : images)
            table << "image " << name << " version=" << version
                  << " build=0 date=260101\nsegment 0x4000 fill:64:0x5A\n";
        // Closing flushes the table to disk; fwpack is another process and would otherwise read it
        // cut short.
        table.close();
        const std::string file = tmp_.file("pdufw.frm");
        // fwpack prints nothing when it succeeds, so any output is the failure text. EXPECT is
        // used because ASSERT cannot return from a function that has a value.
        EXPECT_EQ(
            testkit::runForOutput({testkit::builtProgram("fwpack"), tmp_.file("fw.table"), file}),
            "");
        return file;
    }
    // A letter-v device logged on to the board, its versions read from `file`.
    void open(const std::string& file = "") {
        // With no file given the device gets a null path, which is enough for the tests that never
        // compare versions.
        ASSERT_EQ(SIFSCreateDevice(&device, file.empty() ? nullptr : file.c_str(), kImages,
                                   SIFS_MODE_QUASAR),
                  0);
        // A long receive time-out: the virtual clock's jumps never end a dialog of the stream.
        VCILocateSettings s = settings();
        s.ipReceiveTimeout = 600000;
        // The logon reports success as 1, unlike the SIQuasar calls below, where 0 is success.
        ASSERT_EQ(SIVCILogon(device, &s), 1);
        SIVCISetTransferActive(device);
        ASSERT_EQ(device->letter, TL_LETTER_QUASAR_IP);
    }
    bool temporaryLeft() const {
        // rfind with position 0 matches only at the start of the name, so this is a prefix test
        // for QZT.
        for (const auto& e : fs::directory_iterator(temp_))
            if (e.path().filename().string().rfind("QZT", 0) == 0) return true;
        return false;
    }
    // The board's requests of a transfer kind so far (name messages and chunks).
    long transfers(int kind) { return board.count(std::to_string(kind)); }
    std::string stored(const std::string& name) {
        return testkit::readFile(board.store + "/" + name);
    }

    std::string temp_;
};

// ---- the operating codes on the board's flash ----

struct VersionRow {
    const char* name;
    int fileCs, fileTl; // 0: the image is not in the file
    // Commands for the board, separated by semicolons. A flash version is the file's version times
    // 100 when the build is 0: 101 in the file equals 10100 here.
    const char* flash;  // flash-put lines
    SIStatus result;    // 1: any failure
    bool cs, tl;        // transferred
};

class QuasarIpVersions : public QuasarIp, public testing::WithParamInterface<VersionRow> {};

TEST_P(QuasarIpVersions, DifferingCodesAreTransferredUnderTheirSlaveNames) {
    const VersionRow& r = GetParam();
    std::vector<std::pair<std::string, int>> images = {{"QUASAR_DIAGSERVER_CODE", 100}};
    // A version of 0 leaves the image out of the file, which is how a row asks for a failing
    // extraction.
    if (r.fileCs) images.push_back({"QUASAR_CS_OPERATING_CODE", r.fileCs});
    if (r.fileTl) images.push_back({"QUASAR_TL_OPERATING_CODE", r.fileTl});
    const std::string file = firmware(images);
    std::istringstream lines(r.flash);
    // The flash is filled before the logon and the check, so the check finds these entries in the
    // directory it reads.
    for (std::string line; std::getline(lines, line, ';');)
        board.ok(line);
    open(file);
    const SIStatus result = SIQuasarCheckFirmwareVersions(device, file.c_str());
    // Here 1 is a marker of the table and not a status: only the sign of the result is checked.
    if (r.result == 1) {
        EXPECT_LT(result, 0);
    } else {
        EXPECT_EQ(result, r.result);
    }
    EXPECT_TRUE(trace.has("VCI KastorEngine firmware version list:\n"));
    // An entry made by flash-put leaves nothing to read under its name in the store, so content
    // there means that a transfer wrote it. The row "equal" depends on this.
    EXPECT_EQ(!stored("KastorGo").empty(), r.cs);
    EXPECT_EQ(!stored("TLSlave").empty(), r.tl);
    if (!r.cs && !r.tl) {
        EXPECT_EQ(transfers(16), 0);
    }
    EXPECT_FALSE(temporaryLeft());
}

// In "both_differ" KastorGo is missing from the flash, which counts as differing, and TLSlave has
// 10000 against 10200. In "cs_extraction_fails" TLSlave is missing too, yet nothing is sent: the
// failure on the CS code ends the check before the TL code's turn.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuasarIpVersions,
    testing::Values(
        VersionRow{"equal", 101, 102, "flash-put KastorGo 10100 8;flash-put TLSlave 10200 8", 0,
                   false, false},
        VersionRow{"names_in_any_case", 101, 102,
                   "flash-put KASTORGO 10100 8;flash-put tlslave 10200 8", 0, false, false},
        VersionRow{"cs_differs", 101, 102, "flash-put KastorGo 10000 8;flash-put TLSlave 10200 8",
                   0, true, false},
        VersionRow{"both_differ", 101, 102, "flash-put TLSlave 10000 8", 0, true, true},
        VersionRow{"cs_extraction_fails", 0, 102, "flash-put KastorGo 10000 8", 1, false, false}),
    [](const testing::TestParamInfo<VersionRow>& i) { return std::string(i.param.name); });

TEST_F(QuasarIp, AFailedDirectoryReadIsTheResultAndLeavesNoTemporaryFile) {
    const std::string file = firmware({{"QUASAR_CS_OPERATING_CODE", 101}});
    open(file);
    board.ok("sl-silent 1");
    // Switched on only after the logon, which therefore ran on real time.
    useVirtualClock();
    // The check blocks until its time-out, so it runs on a thread of its own while this one moves
    // the clock.
    auto call = std::async(std::launch::async,
                           [&] { return SIQuasarCheckFirmwareVersions(device, file.c_str()); });
    // Each round waits 100 ms of real time and then moves the virtual clock 31 s on. One jump
    // might come before the wait has begun, so it is repeated, up to 50 times or 1,550 virtual
    // seconds.
    for (int i = 0;
         i < 50 && call.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
        legacytest::g_nowUs += 31'000'000;
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get(), SI_SLAVE_TIMEOUT);
    EXPECT_EQ(transfers(16), 0);
    EXPECT_FALSE(temporaryLeft());
}

// ---- boot, readings, engine-board requests ----

TEST_F(QuasarIp, TheBootStartsTheSlaveNameOfTheImage) {
    open();
    // The test makes no pdufw.frm, and the boots still succeed: over IP the image's name selects
    // what starts. A name without a known slave name, such as FOO_CODE, is passed on as it is.
    const struct {
        const char* image;
        const char* traced;
    } rows[] = {{"QUASAR_TL_OPERATING_CODE", "Boot TLSlave, configuration=4 0\n"},
                {"QUASAR_CS_OPERATING_CODE", "Boot KastorGo, configuration=4 0\n"},
                {"FOO_CODE", "Boot FOO_CODE, configuration=4 0\n"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.image);
        EXPECT_EQ(SIQuasarBootFirmware(device, "pdufw.frm", r.image, 4, 0), 0);
        EXPECT_TRUE(trace.has(r.traced)) << trace.all();
    }
    // Only the TL code starts the slave's TL personality: [0x14, 1, ...] once.
    EXPECT_EQ(board.ok("sl-log 20"), "5:1401040000 5:1400040000 5:1400040000");
}

TEST_F(QuasarIp, ReadingsComeFromTheEngineBoardsServices) {
    board.ok("analog 12100 11900 7");
    board.ok("cable 16");
    open();
    uint16_t battery = 0, pin = 0, counter = 0, cable = 0;
    EXPECT_EQ(SIQuasarGetBatteryVoltage(device, &battery), 0);
    EXPECT_EQ(SIQuasarGetPinVoltage(device, &pin), 0);
    EXPECT_EQ(SIQuasarReadCounterDelta(device, 0, &counter), 0);
    EXPECT_EQ(SIQuasarGetCableType(device, &cable), 0);
    EXPECT_EQ(battery, 12100);
    EXPECT_EQ(pin, 11900);
    EXPECT_EQ(cable, 16);
    // Service 6 gives all three analog values at once, in the order of the script line: battery,
    // pin, counter.
    uint16_t out[3] = {};
    EXPECT_EQ(SIQuasarControlService(device, 6, 0, nullptr, out), 0);
    EXPECT_EQ(out[0], 12100);
    EXPECT_EQ(out[1], 11900);
    EXPECT_EQ(out[2], 7);
    uint16_t type = 0;
    EXPECT_EQ(SIQuasarControlService(device, 9, 0, nullptr, &type), 0);
    EXPECT_EQ(type, 16);
    // The four bytes follow the service number 8 in the request, giving the five bytes 08 02 01 04
    // 00.
    const uint8_t driver[4] = {2, 1, 4, 0};
    EXPECT_EQ(SIQuasarControlService(device, 8, 0, driver, nullptr), 0);
    EXPECT_NE(board.ok("requests 3.8").find("/5/0802010400"), std::string::npos);
}

TEST_F(QuasarIp, MuxAndSlaveServiceRequestsCarryTheirBytesAndTheReplysValue) {
    open();
    EXPECT_EQ(SIQuasarSelectMux(device, 2, 1, 5, 4), 0);
    // A reply starts with a result word of two bytes, then the value, low byte first: 00 00 is
    // success and 34 12 is 0x1234.
    board.ok("reply 3.7 00003412");
    uint16_t value = 0;
    EXPECT_EQ(SIQuasarSelectMuxPin(device, 1, 2, &value), 0);
    EXPECT_EQ(value, 0x1234);
    board.ok("reply 3.19 00007856");
    EXPECT_EQ(SIQuasarSlaveService(device, 2, 9, &value), 0);
    EXPECT_EQ(value, 0x5678);
    const std::string mux = board.ok("requests 3.7");
    EXPECT_NE(mux.find("/5/0702010505"), std::string::npos) << mux;
    EXPECT_NE(mux.find("/5/0702010002"), std::string::npos) << mux;
    EXPECT_NE(board.ok("requests 3.19").find("/3/130209"), std::string::npos);
    // Lines other than 1 and 2 send nothing.
    const long before = board.count("3");
    EXPECT_EQ(SIQuasarSelectMuxPin(device, 3, 2, &value), 0);
    EXPECT_EQ(board.count("3"), before);
}

TEST_F(QuasarIp, AShortReplyGivesValueZeroAndTheFailureStatus) {
    open();
    // A full reply has four bytes. These stop after the result word or inside it, so there is no
    // value to take even where the word says success.
    const struct {
        const char* script;
        bool mux;
    } rows[] = {{"reply 3.7 0000", true}, {"reply 3.7 00", true}, {"reply 3.19 0000", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        board.ok(r.script);
        // Preset to a pattern so that the 0 expected below proves the call wrote it.
        uint16_t value = 0xAAAA;
        const SIStatus s = r.mux ? SIQuasarSelectMuxPin(device, 1, 2, &value)
                                 : SIQuasarSlaveService(device, 1, 3, &value);
        EXPECT_EQ(s, SI_QUASAR_SHORT_REPLY);
        EXPECT_EQ(value, 0);
    }
    // A reply with its value and a failing result word: the value and the word.
    board.ok("reply 3.7 05003412");
    uint16_t value = 0;
    // The result word 05 00 reads as 5 and is returned as the status, while the value behind it is
    // still delivered.
    EXPECT_EQ(SIQuasarSelectMuxPin(device, 1, 2, &value), 5);
    EXPECT_EQ(value, 0x1234);
}

// ---- protocol descriptions ----

class QuasarIpProtocol : public QuasarIp {
  protected:
    // Writes a small protocol description and returns its path. The same name overwrites the
    // earlier file, which lets a test replace a bad description by a good one.
    std::string description(const std::string& name, bool badCrc = false) {
        gpdasm::Breakage b;
        b.badCrc = badCrc;
        const std::string path = tmp_.file(name);
        gpdasm::writeFile(path, gpdasm::write(gpdasm::assemble(".func main\nret\n"), b));
        return path;
    }
    // Counts the load commands (48 is 0x30). The log gives each command as its length, a colon and
    // its bytes, so there is one colon per command.
    long loads() {
        const std::string log = board.ok("sl-log 48");
        return long(std::count(log.begin(), log.end(), ':'));
    }
};

TEST_F(QuasarIpProtocol, TheSameFileIsTransferredOnceAndLoadedEachTime) {
    open();
    const std::string file = description("iso.gpd");
    EXPECT_EQ(SIQuasarLoadProtocol(3, file.c_str(), "main", device), 0);
    // Protocol descriptions travel as transfer kind 15, the operating codes as 16. The count
    // covers name messages and chunks, so tests compare it before and after instead of expecting a
    // number.
    const long sent = transfers(15);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(stored("iso.gpd"), testkit::readFile(file));
    EXPECT_EQ(SIQuasarLoadProtocol(3, file.c_str(), "main", device), 0);
    EXPECT_EQ(transfers(15), sent);
    EXPECT_EQ(loads(), 2);
    // {0x30, channel, CRC, the name}: 26 bytes.
    const std::string log = board.ok("sl-log 48");
    EXPECT_EQ(log.find("26:3003"), 0u) << log;
}

TEST_F(QuasarIpProtocol, AFileTheFlashHoldsWithItsCrcIsNotTransferredAgain) {
    open();
    const std::string file = description("iso.gpd");
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), 0);
    const long sent = transfers(15);
    SIQuasarFreeSentProtocols(); // as after a close: the list is gone, the flash keeps it
    // With the list empty the flash is what can tell that the file is there. The transfer count
    // stays the same, but the load command is sent again.
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), 0);
    EXPECT_EQ(transfers(15), sent);
    EXPECT_EQ(loads(), 2);
    // Another content under the same name: its CRC differs, so it goes again.
    SIQuasarFreeSentProtocols();
    // The extra ret changes the content and so the CRC, while the name on the flash stays the
    // same.
    gpdasm::writeFile(file, gpdasm::write(gpdasm::assemble(".func main\nret\nret\n")));
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), 0);
    EXPECT_GT(transfers(15), sent);
}

TEST_F(QuasarIpProtocol, ABadFileIsNotListedAndIsCheckedAgainNextTime) {
    open();
    const std::string file = description("bad.gpd", true);
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), -12);
    // The same error again shows that the failed file was not listed; a listed one would skip the
    // check and go on to the load command.
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), -12);
    EXPECT_EQ(transfers(15), 0);
    EXPECT_EQ(loads(), 0) << "no load command for a description never sent";
    description("bad.gpd");
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), 0);
    EXPECT_GT(transfers(15), 0);
    EXPECT_EQ(loads(), 1);
}

TEST_F(QuasarIpProtocol, ARefusedLoadIsMinus245) {
    open();
    const std::string file = description("iso.gpd");
    // Makes the board answer command 48 with status 3. It holds for one command, as the second
    // load succeeds.
    board.ok("flash-status 48 3");
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), SI_QUASAR_LOAD_REFUSED);
    EXPECT_EQ(SIQuasarLoadProtocol(1, file.c_str(), "main", device), 0) << "listed: sent before";
}

TEST_F(QuasarIpProtocol, OtherLettersAreRefused) {
    // A zeroed device without a logon is enough, and x.gpd is never made: the refusal rests on the
    // letter, before a board is needed.
    TLDeviceContext other{};
    other.letter = 'D';
    EXPECT_EQ(SIQuasarLoadProtocol(1, "x.gpd", "main", &other), -7);
}

} // namespace
