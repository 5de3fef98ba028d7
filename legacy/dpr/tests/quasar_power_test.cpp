// The Quasar's power library (the ioPower stand-in, scripted by "iopower.ini"): its loader and
// the wait for it, the voltage reads and their time limits, the readings before the boot, the
// cable type with its cache, and the control services that need no slave. Times run on the
// virtual clock.
#include "legacy_fixture.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/quasar_device.h"

#include "legacydrv/bic_api.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>

using legacytest::LegacyTest;

namespace {

// Atomic because the test thread clears it while another thread may still be spinning on it in the
// hook.
std::atomic<bool> g_holdLoader{false};
void holdingLoader() {
    // Sleeps in real time, so moving the virtual clock does not end the hold; only clearing the
    // flag does.
    while (g_holdLoader.load())
        usleep(1000);
}

// Ties each test to its own folder: the library's script and its call log both live in tmp_, which
// VCI_SIM_DIR names. The power library's state belongs to the process, not to the device, so it is
// reset before and after each test; otherwise a loaded library or a cached cable type would reach
// the next one.
class QuasarPower : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        viewer_ = openViewer();
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        setenv("VCI_OUTSIDE_LIB_DIR", IOPOWER_DIR, 1);
        SIQuasarResetProcessState();
        DPRInstallBackendRows();
        device_.letter = TL_LETTER_QUASAR;
    }
    void TearDown() override {
        // The order matters: a loader still held in the hook has to be let go before it can be
        // waited for, and the process state is reset only once that wait is over.
        g_holdLoader = false;
        awaitLoader();
        SIQuasarResetProcessState();
        unsetenv("VCI_SIM_DIR");
        unsetenv("VCI_OUTSIDE_LIB_DIR");
        LegacyTest::TearDown();
    }
    void board(const std::string& channels, const std::string& behaviour = "") {
        // Opening the file truncates it, so each call replaces the whole script and a channel left
        // out is gone. The temporary stream closes at the end of the statement, so the file is
        // complete before the next reading.
        std::ofstream(tmp_.file("iopower.ini")) << "[Channels]\n"
                                                << channels << "\n[Behaviour]\n"
                                                << behaviour << "\n";
    }
    void cable(int a, int b) {
        // The coding voltages are channels 8 and 9; channels 3 (pin) and 7 (battery) get ordinary
        // values.
        board("3=12000\n7=12600\n8=" + std::to_string(a) + "\n9=" + std::to_string(b));
    }
    // Starts the loader and waits for its end.
    void loaded(int expected = SI_OK) {
        SIQuasarStartPowerLoader();
        awaitLoader();
        // A failed ASSERT here leaves only this helper; the calling test runs on.
        ASSERT_EQ(SIQuasarPowerState(), expected);
    }
    static void awaitLoader() {
        // State 1 means the loader is still running; any other value is its final status. The
        // result of the wait is dropped, so callers that care check the state afterwards.
        legacytest::waitFor([] { return SIQuasarPowerState() != 1; });
    }
    // Counts the lines of the library's log, one for each channel read. A log that does not exist
    // counts as 0, so removing the file restarts the count.
    int calls() {
        std::ifstream log(tmp_.file("iopower.log"));
        int n = 0;
        for (std::string line; std::getline(log, line);)
            ++n;
        return n;
    }
    uint64_t elapsedUs(uint64_t since) const { return legacytest::g_nowUs.load() - since; }

    std::unique_ptr<plat::WindowMessageReceiver> viewer_;
    TLDeviceContext device_{};
};

} // namespace

TEST_F(QuasarPower, CableTypeFollowsTheQuantisedCodingVoltages) {
    useVirtualClock();
    loaded();
    struct Row {
        int a, b;
        uint16_t type;
    };
    // The last two rows pin a rounding edge: 501 and 1500 mV give 81 just as 1000 and 1000 do,
    // while 1501 mV already counts as 2000 and gives 82.
    const Row rows[] = {{1000, 1000, 81}, {2000, 1000, 82}, {2000, 2000, 16}, {3000, 3000, 5},
                        {2000, 3000, 6},  {3000, 2000, 7},  {400, 3600, 0},   {1000, 3600, 1},
                        {2000, 3600, 2},  {3000, 3600, 3},  {3600, 3600, 4},  {501, 1500, 81},
                        {1501, 1500, 82}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.a) + " " + std::to_string(r.b));
        cable(r.a, r.b);
        legacytest::advanceUs(uint64_t(SI_QUASAR_CABLE_CACHE_MS) * 1000); // past any cache
        // 99 is no type in the table, so an output left unwritten fails the row, even where type 0
        // is expected.
        uint16_t type = 99;
        EXPECT_EQ(SIQuasarGetCableType(&device_, &type), SI_OK);
        EXPECT_EQ(type, r.type);
    }
    EXPECT_EQ(SIQuasarQuantise(500), 0);
    EXPECT_EQ(SIQuasarQuantise(3501), 4);
    EXPECT_EQ(SIQuasarCableTypeOf(0, 0), 7);
}

TEST_F(QuasarPower, KnownCableTypeIsCachedFiveSecondsAndNoneIsReadAgain) {
    useVirtualClock();
    loaded();
    cable(1000, 1000);
    uint16_t type = 0;
    ASSERT_EQ(SIQuasarGetCableType(&device_, &type), SI_OK);
    ASSERT_EQ(type, 81);
    const int read = calls();
    // The board changes while the cache is still valid, so the type itself tells whether it was
    // cached (81) or read anew (16).
    cable(2000, 2000);
    legacytest::advanceUs(4999'000);
    ASSERT_EQ(SIQuasarGetCableType(&device_, &type), SI_OK);
    EXPECT_EQ(type, 81) << "from the cache";
    EXPECT_EQ(calls(), read);
    // This makes exactly 5,000 ms since the first read: the cache is valid below that age and no
    // longer at it.
    legacytest::advanceUs(1000);
    ASSERT_EQ(SIQuasarGetCableType(&device_, &type), SI_OK);
    EXPECT_EQ(type, 16);
    // No cable (7) is looked for at every call.
    cable(3000, 2000);
    legacytest::advanceUs(5000'000);
    // The clock stands still in this loop, so only the missing cache explains the two new reads,
    // channels 8 and 9, at each call.
    for (int i = 0; i < 3; ++i) {
        const int before = calls();
        ASSERT_EQ(SIQuasarGetCableType(&device_, &type), SI_OK);
        EXPECT_EQ(type, 7);
        EXPECT_EQ(calls(), before + 2);
    }
    // A failed read is -792 and leaves no cache.
    board("8=1000");
    EXPECT_EQ(SIQuasarGetCableType(&device_, &type), SI_QUASAR_NO_CABLE);
    EXPECT_EQ(type, 7);
}

// While the loader has not finished a reading waits for it, at most 5,000 ms; a library that is
// not in the outside-library folder is -791 then, at once.
TEST_F(QuasarPower, MissingLibraryFailsAfterTheWaitThenAtOnce) {
    useVirtualClock();
    setenv("VCI_OUTSIDE_LIB_DIR", tmp_.file("none").c_str(), 1);
    board("7=12600");
    g_holdLoader = true;
    // The hook has to be in place before the start, so that the loader is still unfinished when
    // the first reading begins.
    SIQuasarSetLoaderHook(holdingLoader);
    SIQuasarStartPowerLoader();
    const uint64_t start = legacytest::g_nowUs;
    uint16_t mv = 0;
    EXPECT_EQ(SIQuasarGetBatteryVoltage(&device_, &mv), SI_QUASAR_NO_POWER);
    EXPECT_EQ(elapsedUs(start), uint64_t(SI_QUASAR_POWER_WAIT_MS) * 1000);
    // A reading that fails for want of the library still writes its output, with 12345, so a
    // caller must check the status before using the value.
    EXPECT_EQ(mv, 12345);
    g_holdLoader = false;
    awaitLoader();
    EXPECT_EQ(SIQuasarPowerState(), SI_QUASAR_NO_POWER);
    // The loader has now ended with its error, so the three calls below must leave the virtual
    // clock where it is.
    const uint64_t later = legacytest::g_nowUs;
    EXPECT_EQ(SIQuasarGetBatteryVoltage(&device_, &mv), SI_QUASAR_NO_POWER);
    EXPECT_EQ(SIQuasarGetPinVoltage(&device_, &mv), SI_QUASAR_NO_POWER);
    uint16_t type = 0;
    EXPECT_EQ(SIQuasarGetCableType(&device_, &type), SI_QUASAR_NO_CABLE);
    EXPECT_EQ(legacytest::g_nowUs.load(), later) << "no wait";
    const std::string trace = drain(*viewer_);
    EXPECT_NE(trace.find("Timeout awaiting PIC DLL\n"), std::string::npos);
    EXPECT_NE(trace.find("Cannot load DLL ioPower.DLL\n"), std::string::npos);
    EXPECT_NE(trace.find(".. power PIC DLL status=-791\n"), std::string::npos);
}

TEST_F(QuasarPower, LibraryInTheWorkingFolderIsNotLoaded) {
    unsetenv("VCI_OUTSIDE_LIB_DIR");
    std::string library = IOPOWER_DIR;
    library += "/ioPower.so";
    // The link offers a library under the right name in the test's folder, so the expected failure
    // comes from where the loader looks, not from a missing file.
    ASSERT_EQ(symlink(library.c_str(), tmp_.file("ioPower.so").c_str()), 0);
    loaded(SI_QUASAR_NO_POWER);
}

TEST_F(QuasarPower, ReadingsBeforeTheBootComeFromTheLibrary) {
    useVirtualClock();
    board("3=11900\n7=12600");
    loaded();
    uint16_t mv = 0;
    EXPECT_EQ(SIQuasarGetBatteryVoltage(&device_, &mv), SI_OK);
    EXPECT_EQ(mv, 12600);
    EXPECT_EQ(SIQuasarGetPinVoltage(&device_, &mv), SI_OK);
    EXPECT_EQ(mv, 11900);
    // Starts at 9 so that the 0 below proves the call wrote it.
    uint16_t counter = 9;
    EXPECT_EQ(SIQuasarReadCounterDelta(&device_, 0, &counter), SI_OK);
    EXPECT_EQ(counter, 0);
    // A missing device and a device of another letter are told apart: the first is reported as no
    // power library, the second as a bad parameter.
    EXPECT_EQ(SIQuasarGetBatteryVoltage(nullptr, &mv), SI_QUASAR_NO_POWER);
    TLDeviceContext other{};
    other.letter = TL_LETTER_MERLIN;
    EXPECT_EQ(SIQuasarGetBatteryVoltage(&other, &mv), SI_INVALID_PARAMETER);
    // The same through the layer's dispatch.
    EXPECT_EQ(BICGetBatteryVoltage(&device_, &mv), TL_OK);
    EXPECT_EQ(mv, 12600);
}

// A read is tried every 10 ms until it answers; after a failure it has 1,000 ms from its
// start, and an answer that took its first call more than 3,000 ms is none.
TEST_F(QuasarPower, VoltageReadIsRetriedWithinItsTimeLimits) {
    useVirtualClock();
    loaded();
    struct Row {
        const char* behaviour;
        SIStatus result;
        int calls;
        uint64_t elapsedMs;
    };
    // Three failures, each followed by 10 ms, put the answer at the fourth call after 30 ms. With
    // every call failing, calls at 0, 10, and so on to 1,000 ms make 101.
    for (const Row& r :
         {Row{"FailCalls=3", SI_OK, 4, 30}, Row{"Fail=1", SI_QUASAR_NO_ANSWER, 101, 1000}}) {
        SCOPED_TRACE(r.behaviour);
        std::remove(tmp_.file("iopower.log").c_str());
        board("7=12600", r.behaviour);
        const uint64_t start = legacytest::g_nowUs;
        // Starts at 1, so the 0 expected after a failure shows that the output is cleared.
        uint16_t mv = 1;
        EXPECT_EQ(SIQuasarGetVoltage(SI_QUASAR_ANALOG_BATTERY, &mv), r.result);
        EXPECT_EQ(mv, r.result == SI_OK ? 12600 : 0);
        EXPECT_EQ(calls(), r.calls);
        EXPECT_EQ(elapsedUs(start), r.elapsedMs * 1000);
    }
    // A first call that takes long: 2,000 ms is a late answer, 3,500 ms none.
    for (const auto& [ms, result, text] :
         {std::tuple{2000, SI_OK, "returns with timeout (but ok) 12600 mV"},
          std::tuple{3500, SI_QUASAR_NO_ANSWER, "returns with timeout error 0 mV"}}) {
        SCOPED_TRACE(ms);
        board("7=12600");
        std::remove(tmp_.file("iopower.log").c_str());
        // While this file exists the library keeps its call from returning. It must be there
        // before the read starts.
        std::ofstream(tmp_.file("iopower.hold")) << "";
        // Runs on its own thread because the call blocks while this one moves the clock.
        auto read = std::async(std::launch::async, [] {
            uint16_t mv = 0;
            return SIQuasarGetVoltage(SI_QUASAR_ANALOG_BATTERY, &mv);
        });
        // The logged call shows that the read has begun; moving the clock earlier would shift its
        // start as well, and no time would seem to pass.
        ASSERT_TRUE(legacytest::waitFor([&] { return calls() == 1; }));
        // The clock moves before the hold is lifted, so the call appears to have lasted this long.
        // 2,000 ms is past the 1,000 ms limit but still accepted, because that limit ends the
        // retries after a failure, not a first call that succeeds.
        legacytest::advanceUs(uint64_t(ms) * 1000);
        std::remove(tmp_.file("iopower.hold").c_str());
        EXPECT_EQ(read.get(), result);
        EXPECT_NE(drain(*viewer_).find(text), std::string::npos);
    }
}

TEST_F(QuasarPower, ControlServicesWithoutASlave) {
    useVirtualClock();
    board("3=11900\n7=12600\n8=1000\n9=1000");
    loaded();
    uint16_t out[3] = {};
    EXPECT_EQ(SIQuasarControlService(&device_, 12, 5, nullptr, out), SI_OK) << "no such service";
    // Service 3 returns the booted flag itself, 0 or 1, in place of a status, and needs no output
    // buffer.
    EXPECT_EQ(SIQuasarControlService(&device_, 3, 0, nullptr, nullptr), 0) << "not booted";
    SIQuasarSetBooted(1);
    EXPECT_EQ(SIQuasarControlService(&device_, 3, 0, nullptr, nullptr), 1);
    SIQuasarSetBooted(0);
    // Service 6 fills three words: battery, pin and a third that is 0 here, so the buffer must
    // hold all three.
    EXPECT_EQ(SIQuasarControlService(&device_, 6, 0, nullptr, out), SI_OK);
    EXPECT_EQ(out[0], 12600);
    EXPECT_EQ(out[1], 11900);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(SIQuasarControlService(&device_, 9, 0, nullptr, out), SI_OK);
    EXPECT_EQ(out[0], 81);
    EXPECT_EQ(SIQuasarControlService(&device_, 1, 7, nullptr, out), SI_OK) << "no local slave";
    EXPECT_EQ(SIQuasarControlService(&device_, 7, 0, nullptr, out), SI_INVALID_PARAMETER);
    // Service 9 has a result to store and refuses a null buffer, unlike service 3.
    EXPECT_EQ(SIQuasarControlService(&device_, 9, 0, nullptr, nullptr), SI_INVALID_PARAMETER);
    TLDeviceContext other{};
    other.letter = TL_LETTER_FALCON;
    // The device's letter is checked even for a number that is no service: 12 is SI_OK on the
    // Quasar but refused here.
    EXPECT_EQ(SIQuasarControlService(&other, 12, 0, nullptr, out), SI_INVALID_PARAMETER);
    // The dispatch's cable type.
    uint16_t type = 0;
    EXPECT_EQ(BICGetCableType(&device_, &type), TL_OK);
    EXPECT_EQ(type, 81);
}
