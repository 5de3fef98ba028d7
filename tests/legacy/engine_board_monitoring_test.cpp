// The monitoring thread of a network device: which monitors it records, its recording headers,
// the packed file (unpacked by Python's zlib), a file that cannot be packed, and a stop while it
// packs. The slave link's monitor rings are filled by the test as the response thread would.
#include "legacy_fixture.h"

#include "legacysl/sifs_device.h"
#include "legacysl/sifs_response.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_monitoring.h"

#include "platform/local_time.h"
#include "platform/timed_wait.h"
#include "testkit/ChildProcess.h"

#include <chrono>
#include <fstream>
#include <future>
#include <sys/stat.h>

namespace {

using legacytest::g_nowUs;
using legacytest::LegacyTest;
using legacytest::waitFor;

// The recording's file name in SetUp and the date in the expected header lines are both built from
// these values, so all three change together. The milliseconds appear in neither.
plat::LocalTime fixedTime() {
    plat::LocalTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 4;
    t.hour = 5;
    t.minute = 6;
    t.second = 7;
    t.millisecond = 8;
    return t;
}

// Checks a recording without the product's own code. The last 12 bytes are two marks and the
// unpacked length, and all before them is one zlib stream. In the unpacked bytes a header is known
// by its first six bytes and is 29 long: 6, then 16 of time with the weekday before the day, then
// 7 for switch, ticks and local flag. Anything else is a block: two 16-bit words, bit and length,
// then the data, of which the first byte is printed. A trailer or length that fails its assert
// leaves the output empty, so the comparison in the test fails.
constexpr const char* kUnpack = R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
m1, m2, length = struct.unpack_from('<3I', data, len(data) - 12)
assert (m1, m2) == (0xFE964A22, 0x9C37E86B), 'trailer'
plain = zlib.decompress(data[:-12])
assert len(plain) == length, 'length'
at = 0
while at < len(plain):
    if plain[at:at + 6] == bytes([0x22, 0x4A, 0x6B, 0xE8, 16, 0]):
        year, month, dow, day = struct.unpack_from('<4H', plain, at + 6)
        switch, ticks, local = struct.unpack_from('<HIB', plain, at + 22)
        print('header', year, month, dow, day, switch, ticks, local)
        at += 29
    else:
        bit, n = struct.unpack_from('<2H', plain, at)
        print('block', bit, n, plain[at + 4])
        at += 4 + n
)";

// A test goes through start, MonitoringEnable, feed, a wait for drained rings and MonitoringStop,
// and only then reads the file. The recording thread and the test share the device's rings.
class Monitoring : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        plat::setLocalTimeSource(fixedTime);
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, SIFS_MODE_QUASAR), 0);
        // kind 3 on ring 0, kind 4 on ring 1, kind 1 on ring 2, kind 2 on ring 3
        SIFSSetMonitorSlots(0x23124130, device_);
        // This must match the name the recorder makes from the folder given in start() and the
        // time of fixedTime, with month, day and clock fields padded to two digits.
        name_ = tmp_.file("Physical_2026-03-04_05-06-07.mon");
        std::ofstream(tmp_.file("unpack.py")) << kUnpack;
    }
    void TearDown() override {
        // The hook goes first, because it reaches objects that live on the stack of one test.
        // Clock and pause are real again before the stop, so its waits can run out by themselves.
        MonitoringSetPackHook(nullptr);
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
        // The stop comes before the free, as the thread works on the device's rings. Most tests
        // have stopped already, so a second stop has to be harmless.
        MonitoringStop(device_);
        EXPECT_EQ(SIFSFreeDevice(&device_), 0);
        plat::setLocalTimeSource(nullptr);
        LegacyTest::TearDown();
    }
    // Fills a ring with records whose bytes all carry the record's number added to first: feed(2,
    // 3, 8, 0xC0) writes eight bytes C0, eight C1 and eight C2. The length is passed as 16 bits,
    // so records times size must stay below 65536.
    void feed(uint8_t ring, size_t records, size_t size, uint8_t first) {
        std::vector<uint8_t> b(records * size);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(first + i / size);
        ASSERT_EQ(RingBufWrite(&device_->monitorRings[ring].bytes, b.data(), uint16_t(b.size())),
                  b.size());
    }
    // An empty ring shows that the thread has taken the bytes, not that they are in the file. For
    // that the tests call MonitoringStop before they look.
    bool drained(uint8_t ring) { return RingBufCount(&device_->monitorRings[ring].bytes) == 0; }
    // Valid only after the stop, which has the file packed. The packed file keeps the name of the
    // plain one.
    std::string unpacked() {
        return testkit::runForOutput({"/usr/bin/python3", tmp_.file("unpack.py"), name_});
    }
    // The slash is added here because the file name is put straight behind the configured folder.
    void start(uint32_t monitors) {
        MonitoringConfigure(device_, monitors, (tmp_.path() + "/").c_str());
        ASSERT_EQ(MonitoringStart(device_), 0);
    }

    SIFSDevice* device_ = nullptr;
    std::string name_;
};

TEST_F(Monitoring, SwitchZeroStartsNoThreadAndMakesNoFile) {
    // start() also asserts the result, so a switch of zero counts as a successful start.
    start(0);
    EXPECT_EQ(SIVCIBoardOf(device_)->monitoringThread, nullptr);
    EXPECT_FALSE(MonitoringRunning(device_));
    MonitoringStop(device_);
    struct stat st;
    EXPECT_NE(stat(name_.c_str(), &st), 0);
}

TEST_F(Monitoring, SwitchFiveRecordsTheFirstCanAndTheFirstUartMonitorIntoThePackedFile) {
    feed(0, 2, 18, 0xA0);
    feed(1, 2, 18, 0xB0);
    feed(2, 3, 8, 0xC0);
    feed(3, 3, 8, 0xD0);
    // Switch 5 is bits 1 and 4, which pick rings 0 and 2 here. The expected blocks follow from the
    // feeds: 2 records of 18 bytes are 36 starting with 0xA0 (160), and 3 of 8 are 24 starting
    // with 0xC0 (192).
    start(5);
    MonitoringEnable(device_);
    ASSERT_TRUE(waitFor([&] { return drained(0) && drained(2); }));
    MonitoringStop(device_);
    EXPECT_FALSE(drained(1)) << "the second CAN monitor is not recorded";
    EXPECT_FALSE(drained(3)) << "nor the second UART monitor";
    // 4 March 2026 was a Wednesday (3).
    EXPECT_EQ(unpacked(), "header 2026 3 3 4 5 625000 0\nblock 1 36 160\nblock 4 24 192\n");
    EXPECT_EQ(device_->monitorRings[0].brake.load(), SIFS_BRAKE_ACTIVE) << "switched on to read";
}

TEST_F(Monitoring, ADisableAndAnEnableWriteASecondRecordingHeader) {
    start(1);
    MonitoringEnable(device_);
    feed(0, 1, 18, 0x11);
    ASSERT_TRUE(waitFor([&] { return drained(0); }));
    // The first record was awaited above, so it lies under the first header. The second is fed
    // while recording is off, stays in the ring and comes out under the new header: 0x11 is
    // printed as 17, 0x22 as 34.
    MonitoringDisable(device_);
    feed(0, 1, 18, 0x22);
    MonitoringEnable(device_);
    ASSERT_TRUE(waitFor([&] { return drained(0); }));
    MonitoringStop(device_);
    EXPECT_EQ(unpacked(), "header 2026 3 3 4 1 625000 0\nblock 1 18 17\n"
                          "header 2026 3 3 4 1 625000 0\nblock 1 18 34\n");
}

TEST_F(Monitoring, AFileThatCannotBePackedStaysUnpacked) {
    ASSERT_EQ(mkdir((name_ + ".zip").c_str(), 0700), 0); // no file can be written there
    start(1);
    MonitoringEnable(device_);
    MonitoringStop(device_);
    const std::string plain = testkit::readFile(name_);
    // Nothing was fed, so the plain file is one recording header, the same 29 bytes that kUnpack
    // steps over.
    ASSERT_EQ(plain.size(), 29u);
    EXPECT_EQ(plain.substr(0, 4), std::string("\x22\x4A\x6B\xE8", 4));
}

// The packing of the test, held until the test lets it go.
std::promise<void>* g_packing = nullptr;
// Both pointers refer to locals of the test below and are used only by its hook.
std::shared_future<void>* g_release = nullptr;
// Runs in the thread that packs: it reports that packing has begun, then blocks. A promise takes
// one value only, so the hook serves a single packing.
void holdPacking(const char*) {
    g_packing->set_value();
    g_release->wait();
}

TEST_F(Monitoring, AStopWaitsWhileTheFileIsBeingPacked) {
    start(1);
    MonitoringEnable(device_);
    feed(0, 4, 18, 0x44);
    ASSERT_TRUE(waitFor([&] { return drained(0); }));
    std::promise<void> packing, release;
    std::shared_future<void> released = release.get_future().share();
    g_packing = &packing;
    g_release = &released;
    MonitoringSetPackHook(holdPacking);
    // Switched on only now, after the recording has drained in real time. From here the test moves
    // the stop's timed waits through g_nowUs.
    useVirtualClock();
    // The stop blocks until the packing ends, so it needs a thread of its own while this one moves
    // the clock and lets the packing go.
    auto stop = std::async(std::launch::async, [&] { MonitoringStop(device_); });
    ASSERT_EQ(packing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Long past the half second the stop gives a thread that does not pack.
    ASSERT_TRUE(waitFor([&] { return plat::timedWaiters() > 0; }));
    // Five seconds pass the first, short limit. The stop must then wait again with a deadline more
    // than a minute ahead, which is what the next check looks for.
    g_nowUs += 5'000'000;
    ASSERT_TRUE(waitFor([&] {
        return plat::earliestTimedWaitDeadlineUs() > g_nowUs.load() + 60'000'000;
    })) << "the stop waits for the packing";
    EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(MonitoringRunning(device_));
    // The held packing still gives a whole file: 4 records of 18 bytes are 72, and 0x44 is 68.
    EXPECT_EQ(unpacked(), "header 2026 3 3 4 1 625000 0\nblock 1 72 68\n");
}

} // namespace
