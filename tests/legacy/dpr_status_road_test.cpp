// The status and control words of a remote slave against the simulated CS firmware: the
// readings and their waits on the virtual clock, pin levels by letter, counter, heartbeats,
// slave values, control words and flags, host control, the raw blocks and the lock operations.
#include "dpr_cs_fixture.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_si_local.h"
#include "legacydpr/dpr_si_status.h"

#include "legacydrv/si_api.h"

#include <cstring>

namespace dprtest {
namespace {

class Status : public DprCsTest {
  protected:
    void SetUp() override {
        DprCsTest::SetUp();
        ASSERT_TRUE(openScripts());
    }
    void start(CsDevice kind = CsDevice::Card, uint16_t letter = TL_LETTER_MERLIN) {
        ASSERT_TRUE(startCs(kind, 2, false, letter));
    }
    // The slave's words, and a wait until the DPR shows them.
    void words(uint32_t battery, uint32_t pin, uint32_t counter) {
        set(mon().battery, battery);
        set(mon().pin, pin);
        set(mon().counter, counter);
        ASSERT_TRUE(legacytest::waitFor([&] {
            return board_->loadWord(1, DPR_CS_BATTERY) == battery &&
                   board_->loadWord(1, DPR_CS_PIN) == pin &&
                   board_->loadByte(1, DPR_CS_COUNTER) == counter;
        }));
    }
    Bytes statusBytes() {
        Bytes b;
        for (uint32_t at = DPR_CS_SLAVE_FLAGS; at < DPR_CS_STATUS_END; ++at)
            b.push_back(board_->loadByte(1, at));
        return b;
    }
};

// A battery word not measured for 900 ms and then 12,600; one that stays not measured gives -3
// at the sixth poll once 1,000 ms have passed (the polls only yield: just at 1,000 ms).
TEST_F(Status, BatteryVoltageWaitsForTheMeasurement) {
    start();
    words(DPR_CS_NOT_MEASURED, 5000, 0);
    useVirtualClock();
    const uint64_t start = legacytest::g_nowUs.load();
    uint16_t mv = 0;
    auto call = std::async(std::launch::async, [&] { return SIGetBatteryVoltage(dev(), &mv); });
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    legacytest::g_nowUs += 900'000;
    set(mon().battery, 12600);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(call.get(), SI_OK);
    EXPECT_EQ(mv, 12600);
    EXPECT_EQ(legacytest::g_nowUs.load(), start + 900'000);

    words(DPR_CS_NOT_MEASURED, DPR_CS_NOT_MEASURED, 0);
    const uint64_t again = legacytest::g_nowUs.load();
    mv = 0;
    EXPECT_EQ(runOut([&] { return SIACGetBatteryVoltage(dev(), &mv); }, [] { return true; }),
              SI_SLAVE_TIMEOUT);
    EXPECT_EQ(mv, DPR_CS_NOT_MEASURED);
    EXPECT_EQ(legacytest::g_nowUs.load(), again + 1'000'000);
    EXPECT_TRUE(trace_->waitFor("SIAC: voltage at 10 not measured within 1000 ms\n"));
    EXPECT_EQ(runOut([&] { return SIACGetPinVoltage(dev(), &mv); }, [] { return true; }),
              SI_SLAVE_TIMEOUT);
}

// The pin level: above 2,000 mV for a card, above 3,000 mV for the Quasar.
TEST_F(Status, PinLevelByLetter) {
    struct Row {
        CsDevice kind;
        uint16_t letter;
        uint32_t mv;
        uint16_t level;
    };
    const Row rows[] = {{CsDevice::Card, TL_LETTER_FALCON, 2000, 0},
                        {CsDevice::Card, TL_LETTER_FALCON, 2001, 1},
                        {CsDevice::Quasar, TL_LETTER_QUASAR, 2500, 0},
                        {CsDevice::Quasar, TL_LETTER_QUASAR, 3001, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.letter) + " " + std::to_string(r.mv));
        newDevice();
        stopBoards();
        DPRAMDriverClose();
        start(r.kind, r.letter);
        words(12000, r.mv, 0);
        uint16_t level = 9;
        EXPECT_EQ(SIACGetPinLevel(dev(), &level), SI_OK);
        EXPECT_EQ(level, r.level);
        if (r.letter == TL_LETTER_FALCON) {
            EXPECT_EQ(SIGetPinLevel(dev(), &level), SI_OK);
            EXPECT_EQ(level, r.level);
        }
        DPRFreeBootState(dev());
    }
}

// The counter delta counts the events since the last reading, the byte wrapping at 256.
TEST_F(Status, CounterDeltaCountsModulo256) {
    start();
    dev()->previousCounter = 10;
    struct Row {
        uint32_t counter;
        uint16_t mode, value, previousAfter;
    };
    const Row rows[] = {
        {25, 0, 15, 25}, {25, 0, 0, 25}, {30, 1, 30, 25}, {250, 0, 225, 250}, {4, 0, 10, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.counter) + " mode " + std::to_string(r.mode));
        words(12000, 5000, r.counter);
        uint16_t value = 0xFFFF;
        EXPECT_EQ(SIACReadCounterDelta(dev(), r.mode, &value), SI_OK);
        EXPECT_EQ(value, r.value);
        EXPECT_EQ(dev()->previousCounter.load(), r.previousAfter);
    }
}

TEST_F(Status, HostControlModes) {
    start();
    struct Row {
        uint8_t before;
        uint16_t mode;
        uint8_t after;
    };
    const Row rows[] = {{0x7F, 2, 0x80}, {0xFF, 2, 1}, {0, 2, 0},      {5, 0, 0},
                        {5, 1, 1},       {9, 3, 9},    {0x22, 7, 0x22}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.before) + " mode " + std::to_string(r.mode));
        board_->storeByte(1, DPR_CS_HOST_CONTROL, r.before);
        EXPECT_EQ(SIACHostControl(dev(), r.mode), SI_OK);
        EXPECT_EQ(board_->loadByte(1, DPR_CS_HOST_CONTROL), r.after);
    }
}

// A heartbeat byte that moves within the wait: running, long before the wait would end (the
// clock does not move); one that stands still: not running once the wait has passed.
TEST_F(Status, HeartbeatsTellARunningSlave) {
    set(mon().heartbeatMs, 100);
    start();
    useVirtualClock();
    const uint64_t start = legacytest::g_nowUs.load();
    EXPECT_EQ(SIACSlaveRunning2(dev()), 1);
    EXPECT_EQ(SISlaveRunning2(dev()), 1);
    EXPECT_EQ(SIACSlaveRunning(dev(), DPR_RUN_HEARTBEAT), 1);
    EXPECT_EQ(legacytest::g_nowUs.load(), start) << "no wait ran out";
    set(mon().heartbeatMs, 0);
    slaveTurns(); // a beat of the turn that was running has come
    EXPECT_EQ(runOut([&] { return SIACSlaveRunning2(dev()); }, [] { return true; }), 0);
    EXPECT_EQ(legacytest::g_nowUs.load(), start + 1'000'000);
    EXPECT_EQ(SIACSlaveRunning(dev(), 20000), 0) << "no byte there";
}

// Slave values, both control words and the slave flag of a channel; channels above 3 read 0 and
// write nothing.
TEST_F(Status, ValuesControlWordsAndFlagsOfAChannel) {
    set(ch(3).keepFlag, 1);
    start();
    EXPECT_EQ(SISetSlaveValue(dev(), 2, 0x1234), SI_OK);
    EXPECT_EQ(board_->loadWord(1, DPR_CS_SLAVE_VALUES + 4), 0x1234);
    uint16_t value = 0;
    EXPECT_EQ(SIGetSlaveValue(dev(), 2, &value), SI_OK);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(SIACSlaveControl(dev(), 1, 0xBEEF), SI_OK);
    EXPECT_EQ(board_->loadWord(1, DPR_CS_CONTROL_WORDS + 2), 0xBEEF);
    EXPECT_EQ(board_->loadWord(1, DPR_CS_CONTROL_WORDS_2 + 2), 0xBEEF);
    EXPECT_EQ(SISetSlaveFlag(dev(), 3), SI_OK);
    EXPECT_EQ(board_->loadByte(1, DPR_CS_SLAVE_FLAGS + 3), 1);

    const Bytes before = statusBytes();
    board_->clearHostAccesses();
    value = 0xFFFF;
    EXPECT_EQ(SIACGetSlaveValue(dev(), 7, &value), SI_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(SIACSetSlaveValue(dev(), 7, 0x5555), SI_OK);
    EXPECT_EQ(SIACSlaveControl(dev(), 7, 0x5555), SI_OK);
    EXPECT_EQ(SIACSetSlaveFlag(dev(), 7), SI_OK);
    EXPECT_EQ(SIACSlaveRunning(dev(), 20000), 0);
    EXPECT_TRUE(board_->hostAccesses().empty());
    EXPECT_EQ(statusBytes(), before);
}

// A semaphore 1 the slave keeps ends each status access at its 1,000 ms: -3, nothing written.
TEST_F(Status, KeptSemaphoreEndsTheAccessAtItsTime) {
    start();
    words(12000, 5000, 3);
    set(cs_->area().holdSemaphore, DPR_CS_SEM_STATUS + 1);
    ASSERT_TRUE(
        legacytest::waitFor([&] { return dprsim::TlScript::get(cs_->area().semaphoreHeld) == 1; }));
    useVirtualClock();
    uint16_t mv = 0;
    EXPECT_EQ(runOut([&] { return SIACGetBatteryVoltage(dev(), &mv); }, [] { return true; }),
              SI_SLAVE_TIMEOUT);
    EXPECT_EQ(mv, DPR_CS_NOT_MEASURED);
    EXPECT_EQ(runOut([&] { return SIACSetSlaveValue(dev(), 0, 0x4321); }, [] { return true; }),
              SI_SLAVE_TIMEOUT);
    EXPECT_EQ(board_->loadWord(1, DPR_CS_SLAVE_VALUES), 0);
    uint16_t delta = 9;
    EXPECT_EQ(runOut([&] { return SIACReadCounterDelta(dev(), 0, &delta); }, [] { return true; }),
              SI_SLAVE_TIMEOUT);
    EXPECT_EQ(delta, 0);
}

// The raw blocks stay inside the 16 KB; the version, the debug block and the signal word.
TEST_F(Status, BlocksVersionDebugBlockAndSignal) {
    uint8_t debug[80];
    for (int i = 0; i < 80; ++i)
        debug[i] = uint8_t(0xA0 + i);
    dprsim::TlScript::copyIn(boot_->area().boot.debug, debug, sizeof debug);
    set(boot_->area().boot.debugSet, 1);
    start();
    const Bytes ten = counting(10, 1);
    EXPECT_EQ(SIACWriteDprBlock(dev(), 16384 - 10, ten.data(), 10), SI_OK);
    Bytes back(10);
    EXPECT_EQ(SIACReadDprBlock(dev(), 16384 - 10, back.data(), 10), SI_OK);
    EXPECT_EQ(back, ten);
    board_->clearHostAccesses();
    const Bytes eleven(11, 0x77);
    EXPECT_EQ(SIACWriteDprBlock(dev(), 16384 - 10, eleven.data(), 11), SI_INVALID_PARAMETER);
    Bytes out(11, 0);
    EXPECT_EQ(SIACReadDprBlock(dev(), 16384 - 10, out.data(), 11), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACWriteDprBlock(dev(), 0, nullptr, 4), SI_INVALID_PARAMETER);
    EXPECT_TRUE(board_->hostAccesses().empty());
    EXPECT_EQ(out, Bytes(11, 0));
    EXPECT_EQ(board_->loadByte(1, 16384 - 1), 10);

    EXPECT_EQ(DPRReadFirmwareVersion(dev()), 312);
    ASSERT_TRUE(legacytest::waitFor([&] { return board_->loadByte(1, DPR_DEBUG_AREA) == 0xA0; }));
    uint8_t record[SIAC_DEBUG_RECORD_BYTES] = {};
    SIACReadDebugBlock(dev(), record);
    EXPECT_EQ(Bytes(record, record + 80), Bytes(debug, debug + 80));
    // Bytes 0 and 1 are heartbeats; 2 and 3 stand still.
    EXPECT_EQ(record[82], board_->loadByte(1, 2));
    EXPECT_EQ(record[83], board_->loadByte(1, 3));
    const int requests = g_lockRequests.load();
    EXPECT_EQ(DPRSignalSlave(dev()), 0);
    EXPECT_EQ(board_->loadWord(1, DPR_CS_SIGNAL), DPR_CS_SIGNAL_VALUE);
    EXPECT_EQ(g_lockRequests.load(), requests) << "without the lock";
}

// The lock operations: the device's hook with codes 2/3, and 6/7 of the Falcon driver's current
// device (none: nothing).
std::vector<uint16_t> g_requests;
uint16_t recordingLock(TLDeviceContext*, uint16_t request) {
    g_requests.push_back(request);
    return 0;
}

TEST(DprLockOperations, CodesOfTheSecondAndTheServiceLock) {
    TLDeviceContext device{};
    device.dprLock = recordingLock;
    g_requests.clear();
    DPRLockGlobalService();
    DPRUnlockGlobalService();
    EXPECT_TRUE(g_requests.empty());
    DPRLockSecond(&device);
    DPRUnlockSecond(&device);
    DPRSetGlobalServiceDevice(&device);
    DPRLockGlobalService();
    DPRUnlockGlobalService();
    DPRSetGlobalServiceDevice(nullptr);
    EXPECT_EQ(g_requests, (std::vector<uint16_t>{2, 3, 6, 7}));
    EXPECT_EQ(DPRReturnZero(), 0);
}

} // namespace
} // namespace dprtest
