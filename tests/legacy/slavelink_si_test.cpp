// The slave link's system interface and its TL receive against the simulated slave behind the
// loop transfer: monitor slots and brakes, long service replies, voltages that never come, a
// dialog read without an answer, the boot's TL resources, and entries that claim too much.
#include "legacy_fixture.h"
#include "support/sl_loop_transfer.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_monitor.h"
#include "legacysl/sifs_response.h"
#include "legacysl/sifs_row.h"
#include "legacysl/sifs_si.h"
#include "legacysl/tlfs_api.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/os_layer.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_trace.h"

#include "platform/timed_wait.h"
#include "slavelinksim/slave_link.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"

#include <chrono>
#include <future>
#include <memory>

namespace {

using legacytest::g_nowUs;
using legacytest::waitFor;

// Both bytes are 0xFF, so the battery reading is 255 * 256 + 255 = 65535. The battery test uses
// this as the value that keeps the call asking until its time runs out.
slsim::SlaveConfig noMeasurement() {
    slsim::SlaveConfig c;
    c.analog[4] = c.analog[5] = 0xFF; // battery 65535
    return c;
}

// Fixture for a device wired to a simulated slave in the same process. open() builds the slave,
// the device, the loop between them and then the link threads; a test that needs only the device's
// own tables can leave open() out, and slave_ and loop_ then stay null. Link trace lines collect
// in trace_ for the tests to search.
class SlaveSI : public legacytest::LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        SIFSInstallLayerRow();
        TraceSetHook(keep, this);
    }
    // The order matters. The real clock comes back first, so that stopping the threads does not
    // depend on a virtual clock nobody moves any more. The threads run LoopTransfer::thread, so
    // they end before loop_ is destroyed, and the device, whose pointer the loop was given, is
    // freed after both.
    void TearDown() override {
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
        if (device_) {
            EXPECT_EQ(SIFSStopLinkThreads(device_), 0);
            loop_.reset();
            EXPECT_EQ(SIFSFreeDevice(&device_), 0);
        }
        TLSetSlaveLinkRow(nullptr);
        // Repeated here although the boot test undoes its own failure setting: a test that ends
        // early must not leave later ones without memory.
        OSAllowAllAllocations();
        LegacyTest::TearDown();
    }
    // A Harrier (letter Y) over the loop to the slave.
    void open(slsim::SlaveConfig config = slsim::SlaveConfig()) {
        // The loop takes raw pointers to the device and the slave, so both exist before it, and
        // the threads start last because their function works through the loop.
        slave_ = std::make_unique<slsim::SlaveLink>(config);
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, 0), 0);
        loop_ = std::make_unique<sltest::LoopTransfer>(device_, slave_.get());
        ASSERT_EQ(SIFSStartLinkThreads(device_, sltest::LoopTransfer::thread), 0);
    }
    static void keep(void* self, const char* line) { static_cast<SlaveSI*>(self)->trace_ += line; }
    // The try runs on a thread of its own: if the lock lets its owner enter twice, a try from the
    // test's thread would succeed even with the lock left held. A lock gained here is given back
    // at once, so the check changes nothing.
    bool lockFree() {
        return std::async(std::launch::async,
                          [&] {
                              const bool free = device_->link->monitorLock->tryEnter();
                              if (free) device_->link->monitorLock->leave();
                              return free;
                          })
            .get();
    }

    std::unique_ptr<slsim::SlaveLink> slave_;
    std::unique_ptr<sltest::LoopTransfer> loop_;
    SIFSDevice* device_ = nullptr;
    std::string trace_;
};

TEST_F(SlaveSI, AUartReadOnACanSlotGivesNothingAndLeavesTheLockFree) {
    open();
    SIFSSetMonitorSlots(0x30, device_); // slot 0: kind 3 (CAN) on ring 0
    uint8_t bytes[36] = {};
    // 36 bytes are two CAN records of 18. The refused UART read must leave them in the ring, since
    // the CAN read further down asks for 8 and has to find exactly 2. The count goes in as the
    // room in records and comes back as the number delivered.
    RingBufWrite(&device_->monitorRings[0].bytes, bytes, 36);
    uint8_t out[64];
    uint16_t count = 8;
    EXPECT_EQ(SIFSReadUartMonitorEx(device_, 0, &count, 0, out), 0);
    EXPECT_EQ(count, 0);
    // The refusal has to pass the same clean-up as a successful read: a lock or busy mark left
    // behind would block the next reader of the slot.
    EXPECT_TRUE(lockFree());
    EXPECT_EQ(device_->monitorBusy[0].load(), 0);
    count = 8;
    EXPECT_EQ(SIFSReadCanMonitorEx(device_, 0, &count, 0, out), 0);
    EXPECT_EQ(count, 2) << "the CAN read takes it";
}

TEST_F(SlaveSI, ASlotNamingRing12GivesNoRecordsAndLeavesTheLockFree) {
    open();
    SIFSSetMonitorSlots(0x3C, device_); // kind 3 on ring 12: no ring of the device
    uint8_t out[64];
    uint16_t count = 3;
    EXPECT_EQ(SIFSReadCanMonitorEx(device_, 0, &count, 0, out), 0);
    EXPECT_EQ(count, 0);
    count = 3;
    // With the fourth argument 1, the 3 is taken as a kind to look for and not as a slot number,
    // so the search meets the same slot and must refuse ring 12 as well.
    EXPECT_EQ(SIFSReadCanMonitorEx(device_, 3, &count, 1, out), 0) << "by kind as well";
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(lockFree());
}

TEST_F(SlaveSI, ABrakedRingDrainedToOneRecordIsSwitchedOnAgain) {
    open();
    SIFSSetMonitorSlots(0x31, device_); // kind 3 on ring 1
    // The braked state is set by hand, with no need to fill the ring first. The single 18-byte
    // record is then all there is, so a read with room for 4 returns 1 and leaves the ring empty
    // enough to lift the brake.
    device_->monitorRings[1].brake = SIFS_BRAKE_BRAKED;
    uint8_t record[18] = {0x11};
    RingBufWrite(&device_->monitorRings[1].bytes, record, 18);
    uint8_t out[18 * 4];
    uint16_t count = 4;
    EXPECT_EQ(SIFSReadCanMonitorEx(device_, 0, &count, 0, out), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(device_->monitorRings[1].brake.load(), SIFS_BRAKE_ACTIVE);
    // The device's own state changes within the read, but the slave learns of it through the link
    // threads, so its side is waited for.
    ASSERT_TRUE(waitFor([&] { return slave_->monitorDelivering(1); }));
    EXPECT_NE(trace_.find("ACTIVATE MONITORING on SIFSReadMonitor\n"), std::string::npos);
}

TEST_F(SlaveSI, AServiceReplyLongerThanTheRoomIsReadWhole) {
    open();
    std::vector<uint8_t> reply(30);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = uint8_t(i + 1);
    // The reply holds 1 to 30 and the room is 10, so out[9] is 10 and 20 bytes do not fit. Those
    // must still be taken off the link, or the next service would read them as the start of its
    // own reply; the one-byte reply 0xAB below shows that it does not.
    slave_->setServiceReply(9, reply);
    uint8_t out[10];
    uint16_t room = sizeof out;
    EXPECT_EQ(SIFSSlaveService(device_, 9, nullptr, 0, out, &room), 0);
    EXPECT_EQ(room, 10);
    EXPECT_EQ(out[9], 10);
    slave_->setServiceReply(3, {0xAB});
    room = sizeof out;
    EXPECT_EQ(SIFSSlaveService(device_, 3, nullptr, 0, out, &room), 0) << "the stream in step";
    EXPECT_EQ(room, 1);
    EXPECT_EQ(out[0], 0xAB);
}

TEST_F(SlaveSI, ABatteryThatStaysUnmeasuredGivesMinus9AfterASecond) {
    open(noMeasurement());
    useVirtualClock();
    // Only the test moves the clock: the reply waits' own pauses, many on a busy machine,
    // would otherwise carry it past their 20 s time-out before the second the rule is about.
    plat::setPauseHook(nullptr);
    uint16_t mv = 0;
    auto call = std::async(std::launch::async, [&] { return SIFSGetBatteryVoltage(device_, &mv); });
    // Three requests prove that the call is inside its repeat loop and has its start time. Moving
    // the clock earlier could put the step before that start, and the second would then never be
    // seen to pass.
    ASSERT_TRUE(waitFor([&] { return slave_->commandCount(0x33) >= 3; }));
    // While the virtual clock stands still the call must stay pending, however much real time goes
    // by. The ten real seconds further down only bound the wait for the thread to finish.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    g_nowUs += 1'000'000;
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get(), SIFS_DIALOG_TIMEOUT);
}

TEST_F(SlaveSI, ADialogReadWithoutAnswerEndsAfter15Seconds) {
    open();
    useVirtualClock();
    const uint64_t start = g_nowUs;
    uint8_t buffer[4];
    const uint64_t rounds = loop_->rounds();
    auto call = std::async(std::launch::async,
                           [&] { return SIFSReadSlaveData(device_, 1, 3, buffer, sizeof buffer); });
    // Its empty looks wake the transfer: once they do, the read stands in its wait.
    ASSERT_TRUE(waitFor([&] { return loop_->rounds() > rounds + 2; }));
    // From here its own pauses (at most 2 ms each) carry the clock to its deadline.
    g_nowUs += 14'990'000;
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get(), SIFS_DIALOG_TIMEOUT);
    EXPECT_GE(g_nowUs.load() - start, 15'000'000u);
    EXPECT_LE(g_nowUs.load() - start, 15'002'000u) << "no look slept more than 2 ms";
}

TEST_F(SlaveSI, ABootWhoseTlResourcesFailSendsNothing) {
    open();
    const size_t before = slave_->commandCount(0x14);
    // The very next allocation fails. The boot has to obtain its resources before it sends command
    // 0x14, so the slave's count of that command stays as it was and a later boot can start
    // afresh.
    OSFailAllocationsAfter(0);
    EXPECT_EQ(SIFSBootSlave(device_, "TLSlave", 0, 0), SI_NO_MEMORY);
    OSAllowAllAllocations();
    EXPECT_EQ(slave_->commandCount(0x14), before);
    EXPECT_EQ(SIFSBootSlave(device_, "TLSlave", 0, 0x20), 0);
    EXPECT_EQ(slave_->commands().back(), (slsim::Bytes{0x14, 1, 0, 0x20, 0}));
    EXPECT_TRUE(slave_->tlRunning());
}

// The TL personality of the slave behind the loop, on a bus of canbusd: the loop has no time-out
// of its own, so the virtual clock runs only the waits of the transport layer.
class LoopTl : public SlaveSI {
  protected:
    void SetUp() override {
        SlaveSI::SetUp();
        // Set before the bus daemon and the slave start, so that both find the test's own
        // directory. The daemon's first output line is then awaited before the slave opens can0.
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        ASSERT_TRUE(canbusd_.startPiped(
            {testkit::builtProgram("canbusd"), "--bus", "can0:500000", "--unpaced"}));
        std::string line;
        ASSERT_TRUE(canbusd_.readLine(line, 10000));
        slsim::SlaveConfig config;
        config.tl.bus[0] = "can0";
        open(config);
        ASSERT_EQ(SIFSBootSlave(device_, "TLSlave", 0, 0), 0);
        handle_ = BICAllocChannelTL(device_, 0, TL_CHANNEL_KIND_CAN, 1);
        ASSERT_NE(handle_, nullptr);
    }
    // The channel is freed while the device and its link threads still exist, which the base
    // TearDown ends. The response time-out is set without naming a device, so it would otherwise
    // carry over into later tests.
    void TearDown() override {
        SIFSSetResponseTimeout(SIFS_DEFAULT_RESPONSE_TIMEOUT_MS);
        BICFreeChannelTL(handle_);
        SlaveSI::TearDown();
        unsetenv("VCI_SIM_DIR");
    }
    testkit::CChildProcess canbusd_;
    TLChannelHandle* handle_ = nullptr;
};

TEST_F(LoopTl, ASlaveThatStaysBusyEndsTheTransmitAfter20Seconds) {
    const uint8_t code[] = {12, 100, 0, 0, 0,   100, 0,    0,    2, 100,  0,    100, 0,
                            0,  0,   0, 0, 205, 2,   0xE0, 0x07, 6, 0xE8, 0x07, 0};
    const TLStatus number = BICOpenChannelTL(handle_, code);
    ASSERT_LT(number, TL_FIRST_ERROR);
    // A count no test run can use up, so the slave answers busy for as long as the transmit keeps
    // trying.
    slave_->setTlBusyAcks(1000000000);
    // Each acknowledgement wait may take ten minutes: the waits' own pauses after a step of the
    // clock cannot end them, only the resend rule can end the transmit.
    SIFSSetResponseTimeout(600000);
    useVirtualClock();
    const uint8_t rq[] = {0x22, 0xF1, 0x90};
    auto call = std::async(std::launch::async, [&] {
        return BICTransmitMessageTL(handle_, number, nullptr, rq, 3, nullptr, 0);
    });
    const uint64_t start = g_nowUs;
    ASSERT_TRUE(waitFor([&] { return slave_->commandCount(0x2B) >= 3; })) << "resent while busy";
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The clock in steps of a second until the resend rule gives up.
    ASSERT_TRUE(waitFor([&] {
        if (call.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return true;
        g_nowUs += 1'000'000;
        return false;
    }));
    EXPECT_EQ(call.get(), TL_TIMEOUT);
    EXPECT_GE(g_nowUs.load() - start, 20'000'000u);
    EXPECT_NE(trace_.find("## nTransmit(), timeout awaiting command transfer\n"),
              std::string::npos);
    // The slave stops answering busy before TearDown, so that the clean-up is not held up by it.
    slave_->setTlBusyAcks(0);
}

// The TL receive of entries the event scan made current, written here as the response thread
// would.
class TlReceive : public SlaveSI {
  protected:
    // open() is not called, so no link thread runs and the test is the sole writer of the event
    // area. Area 3 is the one the tests name in the second argument of TLFSReceive.
    void SetUp() override {
        SlaveSI::SetUp();
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, SIFS_MODE_QUASAR), 0);
        ASSERT_EQ(SIFSAllocateTLResources(device_), 0);
        card_ = device_->cardSlaveLink;
        ASSERT_NE(card_, nullptr);
        channel_ = &card_->channels[0];
        area_ = &card_->eventAreas[3];
    }
    // Describes the current entry as the receive expects it: the offset of its first byte in the
    // data ring, then its length.
    void entry(uint16_t offset, uint16_t length) {
        area_->lastEvent[0] = offset;
        area_->lastEvent[1] = length;
    }
    TLCardContext* card_ = nullptr;
    TLChannelContext* channel_ = nullptr;
    TLEventArea* area_ = nullptr;
};

TEST_F(TlReceive, AShortBufferGetsItsSizeAndTheNextEntryStartsBehindTheWholeOne) {
    for (uint16_t i = 0; i < 30; ++i)
        area_->data[i] = uint8_t(i);
    entry(0, 20);
    uint8_t buffer[8];
    uint16_t length = sizeof buffer;
    EXPECT_EQ(TLFSReceive(channel_, 3, buffer, &length), 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(buffer[7], 7);
    EXPECT_NE(trace_.find("#### Warning, TLFSReceive() is truncating data 20->8!\n"),
              std::string::npos);
    // The read position moves by the entry's 20 bytes and not by the 8 copied. The next entry
    // starts at offset 20, where the data byte is 20; a position of 8 would no longer match it.
    EXPECT_EQ(area_->dataRead.load(), 20) << "the whole entry is consumed";
    entry(20, 4);
    length = sizeof buffer;
    EXPECT_EQ(TLFSReceive(channel_, 3, buffer, &length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(buffer[0], 20);
}

TEST_F(TlReceive, AnEntryClaiming9000BytesCopiesAtMost5000) {
    for (uint16_t i = 0; i < TL_EVENT_DATA_BYTES; ++i)
        area_->data[i] = uint8_t(i * 3);
    // The length is cut to the ring's 5,000 bytes. Offsets 4990 to 4999 fill buffer[0] to
    // buffer[9], the first being 14970 mod 256 = 122, and buffer[10] comes from offset 0 again,
    // where the byte is 0.
    entry(4990, 9000);
    std::vector<uint8_t> buffer(9000, 0xEE);
    uint16_t length = uint16_t(buffer.size());
    EXPECT_EQ(TLFSReceive(channel_, 3, buffer.data(), &length), 0);
    EXPECT_EQ(length, TL_EVENT_DATA_BYTES);
    EXPECT_EQ(buffer[0], uint8_t(4990 * 3)) << "from the entry's offset";
    EXPECT_EQ(buffer[10], 0) << "wrapped at 5,000";
    EXPECT_EQ(buffer[5000], 0xEE) << "nothing beyond the ring";
    uint16_t none = 4;
    // 0xFFFE is not taken as a length: otherwise the room of 4 would be filled and the length
    // would come back as 4.
    entry(0, 0xFFFE);
    EXPECT_EQ(TLFSReceive(channel_, 3, buffer.data(), &none), 0);
    EXPECT_EQ(none, 0) << "an event without data";
}

TEST_F(TlReceive, AMonitorRingThatNeverDrainsEndsTheWaitAtTheResponseTimeOut) {
    useVirtualClock();
    channel_->kind = TL_CHANNEL_KIND_CAN;
    // A CAN channel with index 2 waits on monitorRings[1], one lower, which is why the record is
    // put there. With no thread to drain it, the wait can end only by its time-out.
    channel_->index = 2;
    uint8_t record[18] = {};
    RingBufWrite(&device_->monitorRings[1].bytes, record, 18);
    const uint64_t start = g_nowUs;
    EXPECT_EQ(TLFSWaitSlaveTicks(channel_), TL_TIMEOUT);
    EXPECT_GE(g_nowUs.load() - start, 20'000'000u);
    // Looks 100 ms apart can pass the 20 s limit by about one interval; the bound leaves room for
    // two.
    EXPECT_LT(g_nowUs.load() - start, 20'200'000u) << "looked every 100 ms";
    RingBufClear(&device_->monitorRings[1].bytes);
    EXPECT_EQ(TLFSWaitSlaveTicks(channel_), 0) << "an empty ring returns at once";
}

TEST(SlaveTables, HashTableSizesAndLookups) {
    EXPECT_EQ(SIHashTableSize(0), 3u);
    EXPECT_EQ(SIHashTableSize(10), 23u) << "the first prime not below 19";
    EXPECT_EQ(SIHashTableSize(30000), 0u);
    // The next index wraps at the table size: 4 is the last of 5 places, so 0 follows.
    EXPECT_EQ(SINextIndex(4, 5), 0u);
    EXPECT_EQ(SINextIndex(3, 5), 4u);
    static const char kOne[] = "Alpha";
    // The entry {0, 0} ends the list, and 0 is also the answer for an id or a name that is not
    // found. The lookup by name ignores case, so "ALPHA" finds "Alpha".
    const SIIdEntry entries[] = {{uintptr_t(kOne), 7}, {0, 0}};
    EXPECT_EQ(SIFindById(entries, 7), uintptr_t(kOne));
    EXPECT_EQ(SIFindById(entries, 8), 0u);
    EXPECT_EQ(SIFindByName(entries, "ALPHA"), 7);
    EXPECT_EQ(SIFindByName(entries, "Beta"), 0);
}

} // namespace
