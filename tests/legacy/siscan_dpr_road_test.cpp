// The slave-handled CAN objects on a card in TL mode (letter A): the cases of every back-end,
// the two-sided lock held by the slave, and the objects' frames against python-can on canbusd's
// slcan front. canbusd, dprfw's TL slave with 20 channel areas on can0 and can1.
#include "dpr_tl_fixture.h"
#include "siscan_cases.h"
#include "trace_capture.h"

#include "legacysscan/sscan_api.h"
#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacysscan/sscan_objects.h"

#include "canbus/CanBusClient.h"
#include "dpr/dpr_channel_area.h"
#include "siscanwire/siscan_wire.h"

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

namespace {

using dprtest::g_deviceHolders;

constexpr uint16_t kScanAreas = 20;

class ScanDprWorld : public dprtest::DprTlTest, public scantest::ScanWorld {
  protected:
    void TearDown() override {
        SScanReleaseDevice(dev());
        if (peer_.running()) peer_.stop(SIGTERM);
        can_.close();
        DprTlTest::TearDown();
    }
    void start(const std::vector<std::string>& canbusdExtra = {}) {
        std::vector<std::string> args = {"--bus", "can0:500000", "--bus", "can1:500000",
                                         "--unpaced"};
        args.insert(args.end(), canbusdExtra.begin(), canbusdExtra.end());
        ASSERT_TRUE(
            bus_.start(testkit::builtProgram("canbusd"), args, {}, tmp_.file("canbusd.log")) &&
            bus_.waitForLog("canbusd ready", 20000));
        script_ =
            dprsim::TlScript::open(dprsim::tlScriptPath(dprsim::boardFilePath(tmp_.path(), 1)));
        ASSERT_TRUE(script_);
        boards_.emplace_back();
        ASSERT_TRUE(boards_.back().start(
                        testkit::builtProgram("dprfw"),
                        {"--board", "1", "--pages", "1", "--cfg26", "0x08", "--personality", "tl",
                         "--areas", std::to_string(kScanAreas), "--can1", "can0", "--can2", "can1"},
                        {}, tmp_.file("dprfw1.log")) &&
                    boards_.back().waitForLog("dprfw board 1 ready"));
        ASSERT_TRUE(openCard());
        dev()->monitoringDisabled = 1;
        ASSERT_EQ(TLACConfigureSlave(dev(), 0, kScanAreas), SI_OK);
        ASSERT_EQ(can_.open("can0"), canbus::CanResult::Ok);
    }

    TLDeviceContext* scanDevice() override { return dev(); }
    std::string log() override { return testkit::readFile(tmp_.file("dprfw1.log")); }
    void sendFrame(uint32_t id, const std::vector<uint8_t>& data) override {
        canbus::CanFrame f;
        f.id = id;
        f.len = uint8_t(data.size());
        std::copy(data.begin(), data.end(), f.data);
        EXPECT_EQ(can_.send(f, 0, 2000), canbus::CanResult::Ok);
    }
    // The mailbox commands the slave has seen, in order.
    std::vector<uint8_t> mailbox() {
        std::vector<uint8_t> out;
        for (const auto& e : script_->logAfter(0))
            out.push_back(e.command);
        return out;
    }

    canbus::CCanBusClient can_;
    testkit::CChildProcess peer_;
};

class ScanDprCases : public ScanDprWorld,
                     public ::testing::WithParamInterface<scantest::ScanCase> {};

TEST_P(ScanDprCases, Run) {
    ASSERT_NO_FATAL_FAILURE(start());
    GetParam().run(*this);
    EXPECT_EQ(g_deviceHolders.load(), 0);
}
INSTANTIATE_TEST_SUITE_P(Cases, ScanDprCases, ::testing::ValuesIn(scantest::kScanCases),
                         scantest::caseName);

using ScanDprRoad = ScanDprWorld;

// The blocks: the first is the header's, registered once; open and close go through the
// mailbox; when the last object closes every block is a free channel area again.
TEST_F(ScanDprRoad, BlocksComeFromFreeChannelAreasAndGoBackWhenTheLastObjectCloses) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<SScanObject*> h(4, nullptr);
    for (auto& o : h)
        ASSERT_EQ(SScanOpenTxObject(dev(), &o, 1, 0x40, 0), SSCAN_OK);
    // Header block 0 holds two areas, block 1 three: four objects take two blocks.
    auto state = [&](uint16_t block) {
        DPRSelectPage(dev());
        const uint8_t s = DPRRead8(dev(), TLDprAt(dprChannelArea(block)));
        DPRUnlock(dev(), 0);
        return s;
    };
    EXPECT_EQ(state(0), 8);
    EXPECT_EQ(state(1), 8);
    EXPECT_EQ(state(2), 0);
    const std::vector<uint8_t> seen = mailbox();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 15), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 17), 4);
    for (auto* o : h)
        EXPECT_EQ(SScanCloseTxObject(o), SSCAN_OK);
    EXPECT_EQ(state(0), 0);
    EXPECT_EQ(state(1), 0);
    const std::vector<uint8_t> after = mailbox();
    EXPECT_EQ(std::count(after.begin(), after.end(), 18), 4);
    // A channel opened afterwards has all its areas.
    SScanObject* again = nullptr;
    ASSERT_EQ(SScanOpenRxObject(dev(), &again, 2, 0x41, 0), SSCAN_OK);
    EXPECT_EQ(state(0), 8);
    const std::vector<uint8_t> last = mailbox();
    EXPECT_EQ(std::count(last.begin(), last.end(), 15), 2); // a new header, registered anew
    EXPECT_EQ(SScanCloseRxObject(again), SSCAN_OK);
}

// A slave that keeps an area's lock: 5,000 ms on the virtual clock, the trace, result 2, and the
// device lock free afterwards.
TEST_F(ScanDprRoad, SlaveHoldingTheAreaLockEndsTheCallAfter5000MsWithResult2) {
    ASSERT_NO_FATAL_FAILURE(start());
    SScanObject* o = nullptr;
    ASSERT_EQ(SScanOpenTxObject(dev(), &o, 1, 0x42, 0), SSCAN_OK);
    dprsim::TlScript::set(area().scanHoldLocks, 1);
    // The slave shows it holds the lock (its flag) before the clock is switched.
    ASSERT_TRUE(legacytest::waitFor([&] {
        DPRSelectPage(dev());
        const uint8_t flag = DPRRead8(dev(), o->infoArea + siscanwire::kTxSlaveFlag);
        DPRUnlock(dev(), 0);
        return flag == 1;
    }));
    legacytest::TraceCapture trace;
    legacytest::g_nowUs = 1000000;
    plat::setMonoUsSource(legacytest::virtualNowUs);
    const uint64_t before = legacytest::g_nowUs.load();
    // Each wait of the call is run out on the virtual clock as it comes.
    auto call = std::async(std::launch::async, [&] { return SScanControlTxObject2(o); });
    EXPECT_TRUE(legacytest::waitFor(
        [&] {
            if (call.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
            if (plat::timedWaiters() > 0) {
                const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
                if (deadline > legacytest::g_nowUs.load()) legacytest::g_nowUs = deadline;
            }
            return false;
        },
        20000));
    const uint16_t r = call.get();
    EXPECT_EQ(r, SSCAN_COMMUNICATION);
    EXPECT_GE(legacytest::g_nowUs.load() - before, 5000000u);
    EXPECT_TRUE(trace.has("TIMEOUT AWAITING SScanDprTxInfo->Mutex ")) << trace.all();
    EXPECT_TRUE(trace.has(", stat=1\n")) << trace.all();
    EXPECT_EQ(g_deviceHolders.load(), 0);
    // The PC's claim is withdrawn.
    DPRSelectPage(dev());
    EXPECT_EQ(DPRRead8(dev(), o->infoArea + siscanwire::kTxPcFlag), 0);
    DPRUnlock(dev(), 0);
    plat::setMonoUsSource(nullptr);
    dprsim::TlScript::set(area().scanHoldLocks, 0);
}

// python-can on the slcan front: it hears a periodic object's three frames (100 ms apart) with
// their identifier and data, and its own frame is read back from a receive object.
TEST_F(ScanDprRoad, PythonCanHearsThePeriodicObjectAndIsHeardByTheReceiveObject) {
    ASSERT_NO_FATAL_FAILURE(start({"--slcan-port", "can0:0", "--no-slcan-ack"}));
    const std::string canLog = testkit::readFile(tmp_.file("canbusd.log"));
    const size_t at = canLog.find("slcan=can0:");
    ASSERT_NE(at, std::string::npos) << canLog;
    const std::string port = std::to_string(std::atoi(canLog.c_str() + at + 11));
    // The receive object is open before the peer sends its frame.
    SScanObject* r = nullptr;
    ASSERT_EQ(SScanOpenRxObject(dev(), &r, 1, 0x5A5, 0), SSCAN_OK);
    ASSERT_TRUE(said("scan open rx slot=0 channel=1 mode=0 id=5a5"));
    ASSERT_TRUE(peer_.start("/usr/bin/python3", {SISCAN_CAN_PEER, port, "5A5#0102A5"}, {},
                            tmp_.file("peer.log")));
    ASSERT_TRUE(legacytest::waitFor(
        [&] {
            const std::string p = testkit::readFile(tmp_.file("peer.log"));
            return p.find("sent 5A5") != std::string::npos || p.find("SKIP") != std::string::npos;
        },
        20000))
        << testkit::readFile(tmp_.file("peer.log"));
    if (testkit::readFile(tmp_.file("peer.log")).find("SKIP") != std::string::npos)
        GTEST_SKIP() << "python3-can missing";

    SScanObject* t = nullptr;
    ASSERT_EQ(SScanOpenTxObject(dev(), &t, 1, 0x1AB, 10), SSCAN_OK); // 10 x 10 ms
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(SScanSetTxMessage(data, 4, t, 0x1AB, 3, nullptr), SSCAN_OK);
    ASSERT_EQ(SScanControlTxObject2(t), SSCAN_OK);
    uint32_t sent = 0, id = 0;
    EXPECT_TRUE(legacytest::waitFor(
        [&] { return SScanGetTxStatus(t, &sent, &id) == SSCAN_OK && sent == 3; }));
    // A marker behind the three: nothing more of 1AB came between.
    SScanObject* marker = nullptr;
    ASSERT_EQ(SScanOpenTxObject(dev(), &marker, 1, 0x7FF, 0), SSCAN_OK);
    ASSERT_EQ(SScanSetTxMessage(data, 1, marker, 0x7FF, 1, nullptr), SSCAN_OK);
    ASSERT_EQ(SScanControlTxObject8(marker), SSCAN_OK);
    ASSERT_TRUE(peer_.waitForLog("rx 7FF#DE ", 10000)) << testkit::readFile(peer_.logFile());
    const std::string heard = testkit::readFile(peer_.logFile());
    size_t n = 0;
    for (size_t p = heard.find("rx 1AB#DEADBEEF "); p != std::string::npos;
         p = heard.find("rx 1AB#DEADBEEF ", p + 1))
        ++n;
    EXPECT_EQ(n, 3u) << heard;

    uint8_t length = 0;
    uint8_t bytes[8] = {};
    uint32_t frames = 0, rid = 0, stamp = 0;
    EXPECT_TRUE(legacytest::waitFor([&] {
        return SScanReadRxMessage(r, &length, bytes, &frames, &rid, &stamp) == SSCAN_OK &&
               frames == 1;
    }));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{0x01, 0x02, 0xA5}));
    EXPECT_EQ(rid, 0x5A5u);
    for (SScanObject* o : {t, marker})
        EXPECT_EQ(SScanCloseTxObject(o), SSCAN_OK);
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
}

// A receive area whose length byte says 200: the caller gets 8 bytes, no more.
TEST_F(ScanDprRoad, ReceiveLengthFromTheSlaveIsCappedAt8) {
    ASSERT_NO_FATAL_FAILURE(start());
    SScanObject* r = nullptr;
    ASSERT_EQ(SScanOpenRxObject(dev(), &r, 1, 0x21, 0), SSCAN_OK);
    DPRSelectPage(dev());
    DPRWrite8(dev(), r->infoArea + siscanwire::kRxLength, 200);
    DPRUnlock(dev(), 0);
    scantest::expectLengthCapped(r);
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
}

// Callers on several threads: each open, message, send and close goes through whole, and every
// slot is free again at the end.
TEST_F(ScanDprRoad, ThreadsSharingTheDeviceEachGetTheirObjectsWhole) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (uint32_t t = 0; t < 3; ++t)
        callers.emplace_back([&, t] {
            for (uint32_t i = 0; i < 8; ++i) {
                SScanObject* o = nullptr;
                const uint8_t data[] = {uint8_t(t), uint8_t(i)};
                if (SScanOpenTxObject(dev(), &o, 1, 0x600 + t, 0) != SSCAN_OK ||
                    SScanSetTxMessage(data, 2, o, 0, 1, nullptr) != SSCAN_OK ||
                    SScanControlTxObject8(o) != SSCAN_OK ||
                    SScanControlTxGroup4(dev(), uint16_t(2 + t)) != SSCAN_OK ||
                    SScanCloseTxObject(o) != SSCAN_OK)
                    ++failures;
            }
        });
    for (std::thread& c : callers)
        c.join();
    EXPECT_EQ(failures.load(), 0);
    for (uint32_t t = 0; t < 3; ++t)
        EXPECT_TRUE(said("data=" + scantest::hex({uint8_t(t), 7}) + "\n"));
    // Every block went back: the channel areas are free.
    DPRSelectPage(dev());
    for (uint16_t block = 0; block < kScanAreas; ++block)
        EXPECT_EQ(DPRRead8(dev(), TLDprAt(dprChannelArea(block))), 0) << block;
    DPRUnlock(dev(), 0);
}

// The Quasar has no channel areas: an open finds no block.
TEST_F(ScanDprRoad, DeviceWithoutChannelAreasOpensNothing) {
    TLDeviceContext quasar{};
    quasar.letter = TL_LETTER_QUASAR;
    SScanObject* o = nullptr;
    EXPECT_EQ(SScanOpenTxObject(&quasar, &o, 1, 1, 0), SSCAN_COMMUNICATION);
    EXPECT_EQ(o, nullptr);
    uint16_t objects = 0;
    EXPECT_EQ(SScanGetVersion(&quasar, nullptr, nullptr, nullptr, &objects, nullptr), SSCAN_OK);
    EXPECT_EQ(objects, 48);
    SScanReleaseDevice(&quasar);
}

} // namespace
