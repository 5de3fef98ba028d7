/*
 * Drives the simulated CAN controllers, clock, board values and protocol table through the
 * functions the engine calls, and reads the outcome back through SimCan, SimClock and SimBoard.
 * That state is shared by the whole process, so the Can fixture resets it, installs the link
 * mapping and opens CAN before each of its tests. The board test resets its own values at both
 * ends, and the protocol table test only looks rows up.
 */
#include "FakeCore.h"

#include "engsim/SimBoard.h"
#include "engsim/SimCan.h"
#include "raw_can.h"
#include "engsim/SimClock.h"
#include "engsim/SimTransport.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace engsim;

namespace {

// Links 0 to 99 on CAN1, the others on CAN2, 150 names a controller the VCI lacks.
uint8_t testController(uint16_t link) {
    // The result is a controller index counted from zero: link 1 gives 0, link 120 gives 1. Link
    // 150 is tested first because the range check would otherwise give it 1.
    return link == 150 ? 7 : link < 100 ? 0 : 1;
}

ProtocolChannel channelOf(uint16_t link) {
    ProtocolChannel ch{};
    ch.link = link;
    return ch;
}

// The mapping is installed after reset() and before can_iOpen(); RefusedOpens repeats this order
// for every row. A failed open in SetUp ends the test before its body runs.
struct Can : ::testing::Test {
    void SetUp() override {
        g_core.clear();
        SimCan::reset();
        SimCan::setControllerOf(testController);
        ASSERT_EQ(can_iOpen(), 0);
    }
    void TearDown() override { SimCan::reset(); }
};

// Links 1 and 2 share controller 0 and link 120 takes controller 1, so the counts start at 2 and
// 1. References are held per link: a repeated release by link 1 still returns true but must not
// use up the reference of link 2.
TEST_F(Can, ReferencesAreCountedPerController) {
    ProtocolChannel a = channelOf(1), b = channelOf(2), c = channelOf(120);
    EXPECT_TRUE(can_bInit(&a, 0, 0, 0));
    EXPECT_TRUE(can_bInit(&b, 0, 0, 0));
    EXPECT_TRUE(can_bInit(&c, 0, 0, 0));
    EXPECT_EQ(SimCan::controller(0).references, 2u);
    EXPECT_EQ(SimCan::controller(1).references, 1u);
    EXPECT_TRUE(can_bDeinit(1, &a));
    EXPECT_TRUE(can_bDeinit(1, &a)); // released already: nothing more
    EXPECT_EQ(SimCan::controller(0).references, 1u);
    // A link whose channel was replaced still releases its own reference.
    ProtocolChannel b2 = channelOf(2);
    EXPECT_TRUE(can_bDeinit(1, &b2));
    EXPECT_EQ(SimCan::controller(0).references, 0u);
    EXPECT_EQ(SimCan::controller(1).references, 1u);
    ASSERT_EQ(can_iOpen(), 0); // a new start drops every reference
    EXPECT_EQ(SimCan::controller(1).references, 0u);
}

TEST_F(Can, RefusedOpens) {
    struct Row {
        const char* name;
        uint16_t link;
        uint8_t lowSpeed;
        bool refuseController;
        bool opened;
    } rows[] = {
        {"high speed on CAN1", 1, 0, false, true},
        {"low speed on CAN1", 1, 1, false, false},
        {"low speed on CAN2", 120, 1, false, true},
        {"refused controller", 1, 0, true, false},
        {"controller the VCI lacks", 150, 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Without a reset the reference of an opened row would carry over and spoil the sum
        // checked below.
        SimCan::reset();
        SimCan::setControllerOf(testController);
        SimCan::setInitRefused(0, r.refuseController);
        ASSERT_EQ(can_iOpen(), 0); // refusals outlive a new start
        ProtocolChannel ch = channelOf(r.link);
        EXPECT_EQ(can_bInit(&ch, 0, 0, r.lowSpeed), r.opened);
        // Adding up both controllers also catches a reference booked on the wrong one, and shows
        // that a refused open leaves none behind.
        uint32_t refs = SimCan::controller(0).references + SimCan::controller(1).references;
        EXPECT_EQ(refs, r.opened ? 1u : 0u);
    }
    // The row for link 150 runs after the refused controller, yet the last trace still names CAN0,
    // so that later row must not add a different trace.
    EXPECT_EQ(g_core.traces.back(), "SIQuasarControlService CAN0 failed with -1");
}

// The first link fixes the speed of controller 1 at low speed. Link 111 is refused at high speed,
// but the refusal does not block it from trying again at the matching speed.
TEST_F(Can, SecondLinkMustRunAtTheSpeedTheControllerRuns) {
    ProtocolChannel a = channelOf(110), b = channelOf(111);
    ASSERT_TRUE(can_bInit(&a, 0, 0, 1));
    EXPECT_FALSE(can_bInit(&b, 0, 0, 0));
    EXPECT_TRUE(can_bInit(&b, 0, 0, 1));
    EXPECT_TRUE(SimCan::controller(1).lowSpeed);
}

TEST_F(Can, PhysicalSetChangesOnlyWhileNoOtherLinkUsesTheController) {
    const CanPhysParams fast{0, 500000, 80, 15, 0, 0};
    const CanPhysParams slow{0, 250000, 75, 10, 1, 0};
    CanPhysParams listen = slow;
    listen.listenOnly = 1;
    ProtocolChannel a = channelOf(1), b = channelOf(2);
    ASSERT_TRUE(can_bInit(&a, 0, 0, 0));
    EXPECT_EQ(can_uiSetComParams(&slow, 1, &a), 1u);
    CanPhysParams out{};
    // Link 2 has not been opened yet. The read finds controller 0 through the link number and
    // returns what link 1 has set.
    can_uiGetComParams(&b, &out);
    EXPECT_EQ(out.baudrate, 250000u);
    EXPECT_EQ(out.samplePoint, 75);
    EXPECT_TRUE(SimCan::controller(0).paramsSet);

    ASSERT_TRUE(can_bInit(&b, 0, 0, 0));
    EXPECT_EQ(can_uiSetComParams(&fast, 1, &b), 0u);   // would break link 1's traffic
    EXPECT_EQ(can_uiSetComParams(&listen, 1, &b), 0u); // so would listening only
    EXPECT_EQ(can_uiSetComParams(&slow, 1, &b), 1u);   // the same values are fine
    EXPECT_EQ(SimCan::controller(0).params.baudrate, 250000u);
    // Having set the values first gives link 1 no privilege: while link 2 holds a reference,
    // neither of them may change the controller.
    EXPECT_EQ(can_uiSetComParams(&fast, 1, &a), 0u); // for either link

    // With link 1 gone, link 2 is the only user and the change refused above now goes through.
    can_bDeinit(1, &a);
    EXPECT_EQ(can_uiSetComParams(&fast, 1, &b), 1u);
    EXPECT_EQ(SimCan::controller(0).params.baudrate, 500000u);
    // Link 2 is still the only user here, so these refusals come from the parameters: a baud rate
    // of 0 and a null pointer are turned down whoever asks.
    const CanPhysParams zero{0, 0, 80, 15, 0, 0};
    EXPECT_EQ(can_uiSetComParams(&zero, 1, &b), 0u);
    EXPECT_EQ(can_uiSetComParams(nullptr, 1, &b), 0u);
}

TEST_F(Can, FiltersAreRecordedPerChannelAndKind) {
    ProtocolChannel raw = channelOf(130);
    FilterRecord pass[2] = {{1, 1, 4, {}, {}}, {1, 2, 4, {}, {}}};
    // The second value of a record is its number, so the block filter is number 3, which is
    // checked in the ISO 15765 entry below.
    FilterRecord block[1] = {{2, 3, 4, {}, {}}};
    can_insertFilters(PDU_FILTER_RAWCAN, &raw, 2, pass, 1, block);
    can_insertFilters(PDU_FILTER_RAWCAN, &raw, 1, pass, 0, nullptr); // again: replaces
    can_insertFilters(PDU_FILTER_ISO15765, &raw, 0, nullptr, 1, block);
    // This is a copy, so it has to be fetched again after can_removeFilters(). The raw CAN entry
    // is stored as kind 3 and the ISO 15765 entry as kind 1; the second raw CAN insert leaves one
    // pass filter and no block filter in the same entry.
    std::vector<SimCanFilterEntry> f = SimCan::controller(1).filters;
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].kind, 3u);
    EXPECT_EQ(f[0].pass.size(), 1u);
    EXPECT_TRUE(f[0].block.empty());
    EXPECT_EQ(f[1].kind, 1u);
    EXPECT_EQ(f[1].block[0].number, 3u);
    can_removeFilters(PDU_FILTER_RAWCAN, &raw);
    f = SimCan::controller(1).filters;
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, 1u);
}

TEST_F(Can, TimestampFollowsTheVirtualClock) {
    SimClock::useVirtual(1000, true);
    EXPECT_EQ(can_getTimestamp(), 1000u);
    SimClock::advanceUs(250);
    EXPECT_EQ(can_getTimestamp(), 1250u);
    EXPECT_EQ(plat::monoUs(), 1250u); // the platform clock follows when asked to
    // Back to real time, which also keeps the virtual clock from reaching into later tests.
    SimClock::useReal();
    EXPECT_FALSE(SimClock::isVirtual());
    uint64_t a = plat::monoUs();
    EXPECT_GT(a, 1250u);
    // The platform clock was read first, so the simulation clock may be equal or later but not
    // earlier.
    EXPECT_GE(SimClock::nowUs(), a);
}

TEST_F(Can, MonitoringAndTerminal15) {
    EXPECT_TRUE(can_bInitCan4Mon());
    EXPECT_TRUE(SimCan::monitoringOpen());
    EXPECT_TRUE(can_bDeinitCan4Mon());
    SimCan::setMonitorInitRefused(true);
    EXPECT_FALSE(can_bInitCan4Mon());
    // Until a test sets a value, terminal 15 reads as -1, which keeps "unknown" apart from a real
    // 0 or 1.
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), -1);
    SimCan::setKL15Value(1);
    EXPECT_EQ(can_KL15ViaCAN2GetValue(), 1);
    can_clear_pending_tx(1);
    can_acquireBusState(1);
    can_acquireBusState(9); // no such controller: ignored
    // A count of exactly 1 shows that the call for controller 9 was not redirected to controller
    // 1.
    EXPECT_EQ(SimCan::controller(1).clearPendingTxCalls, 1u);
    EXPECT_EQ(SimCan::controller(1).acquireBusStateCalls, 1u);
}

TEST(Board, DefaultsAndSettableValues) {
    SimBoard::reset();
    EXPECT_EQ(PDU_GetVBAT(), 12000u);
    EXPECT_EQ(PDU_GetProgVoltage(), 12000u);
    EXPECT_EQ(PDU_GetCableID(), 8016u);
    EXPECT_EQ(PDU_GetIgnitionSenseSate(0), 1u);
    EXPECT_EQ(PDU_GetFwVersion(), 0x01081000u);
    EXPECT_TRUE(initModule());
    EXPECT_EQ(PDU_SetProgVoltage(8000), 1u);
    EXPECT_EQ(SimBoard::lastProgVoltageRequest(), 8000u);

    // 65535 is the largest 16-bit value, so it must come back whole.
    SimBoard::setVbat(65535);
    SimBoard::setIgnition(8, 0);
    SimBoard::setCableId(8003);
    SimBoard::setModuleInitResult(false);
    EXPECT_EQ(PDU_GetVBAT(), 65535u);
    EXPECT_EQ(PDU_GetIgnitionSenseSate(8), 0u);
    // Pin 0 still has its default of 1. Setting pin 8 to 0 must not change it.
    EXPECT_EQ(PDU_GetIgnitionSenseSate(3), 1u); // read as pin 0
    EXPECT_EQ(PDU_GetCableID(), 8003u);
    EXPECT_FALSE(initModule());
    deinitModule(); // switches the Ethernet switch off
    EXPECT_EQ(SimBoard::lastEthSwitchState(), 0);
    // Restores the defaults, since the changed values would otherwise outlive this test.
    SimBoard::reset();
}

// The simulation carries the ISO 15765 transport only: every other protocol has no row, so the
// core refuses its requests.
TEST(ProtocolTable, CarriesTheIso15765Tp20Tp16AndRawCanRows) {
    // TP20 and TP16 match none of the branches; their rows are checked after the loop by their
    // entry points instead of by address.
    for (uint32_t type = 0; type < PDU_PROTOCOL_TYPES; ++type) {
        if (type == VCI_PROT_ISO15765) {
            EXPECT_EQ(PDU_pstProtocolOps(type), &SIM_stIso15765Ops);
        } else if (type == VCI_PROT_RAWCAN) {
            EXPECT_EQ(PDU_pstProtocolOps(type), &RawCan_stOps);
        } else if (type != VCI_PROT_TP20 && type != VCI_PROT_TP16) {
            EXPECT_EQ(PDU_pstProtocolOps(type), nullptr) << "protocol type " << type;
        }
    }
    const PDU_tProtocolOps* tp20 = PDU_pstProtocolOps(VCI_PROT_TP20);
    ASSERT_NE(tp20, nullptr);
    EXPECT_NE(tp20->vConnect, nullptr);
    EXPECT_NE(tp20->bRequest, nullptr);
    EXPECT_NE(tp20->vInit, nullptr);
    const PDU_tProtocolOps* tp16 = PDU_pstProtocolOps(VCI_PROT_TP16);
    ASSERT_NE(tp16, nullptr);
    EXPECT_NE(tp16->vConnect, nullptr);
    EXPECT_NE(tp16->bLockResource, nullptr);
    // The first number past the valid types must give null, so the lookup has to check its range
    // before it uses the type as an index.
    EXPECT_EQ(PDU_pstProtocolOps(PDU_PROTOCOL_TYPES), nullptr);
}

} // namespace
