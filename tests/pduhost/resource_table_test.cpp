// The resource table of the Podlink module in pduhost.so, with two and three links against the
// scripted engine: the two locks and what they do to the other links of the channel, the
// resource status, the conflicting resources, the shared physical ComParams and the link
// capacity of a resource and of a link group.
#include "FakeEngineFixture.h"

#include "vcimsg/vci_msg.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vtest {
namespace {

using Clock = std::chrono::steady_clock;

class ResourceTableTest : public FakeEngineFixture {
  protected:
    void SetUp() override {
        startWith("");
        can1Uds = host.resourceId("PODLINK_UDS_ON_CAN1_HS");
        can1Raw = host.resourceId("PODLINK_RAWCAN_ON_CAN1_HS");
        can2Uds = host.resourceId("PODLINK_UDS_ON_CAN2_HS");
        ASSERT_NE(can1Uds, PDU_ID_UNDEF);
        ASSERT_NE(can1Raw, PDU_ID_UNDEF);
        ASSERT_NE(can2Uds, PDU_ID_UNDEF);
    }
    // A (UDS) and B (raw CAN) on CAN1, C (UDS) on CAN2, all connected.
    void openThree() {
        ASSERT_EQ(host.createLinkOn(hMod, can1Uds, &a), 0u);
        ASSERT_EQ(host.createLinkOn(hMod, can1Raw, &b), 0u);
        ASSERT_EQ(host.createLinkOn(hMod, can2Uds, &c), 0u);
        for (uint32_t h : {a, b, c})
            ASSERT_EQ(host.api.Connect(hMod, h), 0u) << host.apiLog();
        for (uint32_t h : {a, b, c})
            host.takeEvents(hMod, h); // the status changes of the connect
    }
    size_t infos(uint32_t hCll, uint32_t code) {
        size_t n = 0;
        for (const PduEvent& e : host.takeEvents(hMod, hCll))
            n += e.itemType == PDU_IT_INFO && e.errorCode == code;
        return n;
    }
    // Waits (at most 5 s) for an information item of the code on the link.
    bool waitForInfo(uint32_t hCll, uint32_t code) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            if (infos(hCll, code) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    uint32_t readU32(uint32_t hCll, const char* name) {
        UNUM32 id = 0;
        host.api.GetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>(name), &id);
        PDU_PARAM_ITEM* item = nullptr;
        if (host.api.GetComParam(hMod, hCll, id, &item) != 0 || !item) return 0xFFFFFFFFu;
        const uint32_t v = *static_cast<UNUM32*>(item->pComParamData);
        host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        return v;
    }
    // An update primitive: the link's ComParams turn active.
    uint32_t updateParams(uint32_t hCll, uint32_t* hCoP) {
        return host.api.StartComPrimitive(hMod, hCll, PDU_COPT_UPDATEPARAM, 0, nullptr, nullptr,
                                          nullptr, hCoP);
    }
    size_t cops() {
        size_t n = 0;
        for (const Msg& m : engine.received())
            n += !m.empty() && m[0] == VCI_CMD_COP;
        return n;
    }

    uint32_t can1Uds = 0, can1Raw = 0, can2Uds = 0;
    uint32_t a = 0, b = 0, c = 0;
};

// Each lock taken through one link of a channel: the other link of the channel is refused and
// told, the link of the other channel neither; the status of every resource of the channel
// shows the lock, and only the owner unlocks.
struct LockRow {
    const char* name;
    uint32_t mask;
    uint32_t statusBit;
};

class ResourceLockTest : public ResourceTableTest, public ::testing::WithParamInterface<LockRow> {};

TEST_P(ResourceLockTest, OneLinkLocksTheChannelAndOnlyItUnlocks) {
    const LockRow& row = GetParam();
    openThree();
    ASSERT_EQ(host.api.LockResource(hMod, a, row.mask), 0u);
    EXPECT_EQ(infos(a, PDU_INFO_RSC_LOCK_CHG), 0u);
    EXPECT_EQ(infos(b, PDU_INFO_RSC_LOCK_CHG), 1u);
    EXPECT_EQ(infos(c, PDU_INFO_RSC_LOCK_CHG), 0u);
    EXPECT_EQ(host.resourceStatus(hMod, can1Uds), 1u | row.statusBit);
    EXPECT_EQ(host.resourceStatus(hMod, can1Raw), 1u | row.statusBit);
    EXPECT_EQ(host.resourceStatus(hMod, can2Uds), 1u);

    EXPECT_EQ(host.api.LockResource(hMod, b, row.mask), uint32_t(PDU_ERR_RSC_LOCKED));
    EXPECT_EQ(host.api.LockResource(hMod, c, row.mask), 0u); // another channel
    EXPECT_EQ(host.api.UnlockResource(hMod, b, row.mask),
              uint32_t(PDU_ERR_RSC_LOCKED_BY_OTHER_CLL));
    EXPECT_EQ(infos(a, PDU_INFO_RSC_LOCK_CHG), 0u);
    EXPECT_EQ(infos(b, PDU_INFO_RSC_LOCK_CHG), 0u);

    ASSERT_EQ(host.api.UnlockResource(hMod, a, row.mask), 0u);
    EXPECT_EQ(infos(b, PDU_INFO_RSC_LOCK_CHG), 1u);
    EXPECT_EQ(host.resourceStatus(hMod, can1Raw), 1u);
    EXPECT_EQ(host.api.UnlockResource(hMod, a, row.mask), uint32_t(PDU_ERR_RSC_NOT_LOCKED));
    EXPECT_EQ(host.api.UnlockResource(hMod, c, row.mask), 0u);
    EXPECT_EQ(host.resourceStatus(hMod, can2Uds), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceLockTest,
                         ::testing::Values(LockRow{"PhysicalComParams", 1, 8},
                                           LockRow{"TransmitQueue", 2, 4}),
                         [](const ::testing::TestParamInfo<LockRow>& info) {
                             return std::string(info.param.name);
                         });

// While one link holds the transmit queue, the other link's primitives are refused; the
// owner's own go, and after the unlock the other link's go again.
TEST_F(ResourceTableTest, TheTransmitLockRefusesTheOtherLinksPrimitives) {
    uint32_t hA = 0, hB = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hA), 0u) << host.apiLog();
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E1, 0x7E9, &hB), 0u) << host.apiLog();
    ASSERT_EQ(host.api.LockResource(hMod, hA, 2), 0u);
    const size_t before = cops();
    uint32_t copB = 0, copA = 0;
    EXPECT_EQ(host.startRequest(hMod, hB, {0x22, 0xF1, 0x90}, &copB),
              uint32_t(PDU_ERR_RSC_LOCKED_BY_OTHER_CLL));
    ASSERT_EQ(host.startRequest(hMod, hA, {0x22, 0xF1, 0x91}, &copA), 0u);
    ASSERT_TRUE(engine.waitForCommand(VCI_CMD_COP, before + 1));
    ASSERT_EQ(host.api.UnlockResource(hMod, hA, 2), 0u);
    ASSERT_EQ(host.startRequest(hMod, hB, {0x22, 0xF1, 0x90}, &copB), 0u);
    ASSERT_TRUE(engine.waitForCommand(VCI_CMD_COP, before + 2));
    const std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hB, copB);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().status, uint32_t(PDU_COPST_FINISHED));
}

// A physical ComParam written through one link reaches the shared set of its channel and,
// through the module thread, the other link of the channel (with an information item); the
// link of the other channel keeps its own. With the physical lock held by another link the
// write is refused with an error item.
TEST_F(ResourceTableTest, PhysicalComParamsAreSharedOnTheirChannelUnlessLocked) {
    openThree();
    const uint32_t initial = readU32(b, "CP_Baudrate");
    ASSERT_NE(initial, 0xFFFFFFFFu);
    const uint32_t changed = initial == 250000 ? 125000 : 250000;
    ASSERT_EQ(host.setU32(hMod, a, "CP_Baudrate", changed), 0u);
    uint32_t hCoP = 0;
    ASSERT_EQ(updateParams(a, &hCoP), 0u);
    ASSERT_TRUE(waitForInfo(b, PDU_INFO_PHYS_COMPARAM_CHG)) << host.apiLog();
    EXPECT_EQ(readU32(b, "CP_Baudrate"), changed);
    EXPECT_EQ(readU32(c, "CP_Baudrate"), initial);
    EXPECT_EQ(infos(a, PDU_INFO_PHYS_COMPARAM_CHG), 0u);

    // B holds the physical lock: A's next value is refused and A reads the shared one again.
    ASSERT_EQ(host.api.LockResource(hMod, b, 1), 0u);
    host.eventsUntilFinished(hMod, a, hCoP);
    ASSERT_EQ(host.setU32(hMod, a, "CP_Baudrate", initial), 0u);
    ASSERT_EQ(updateParams(a, &hCoP), 0u);
    bool refused = false;
    for (const PduEvent& e : host.eventsUntilFinished(hMod, a, hCoP))
        refused = refused || (e.itemType == PDU_IT_ERROR && e.errorCode == PDU_ERR_EVT_RSC_LOCKED);
    EXPECT_TRUE(refused);
    EXPECT_EQ(readU32(b, "CP_Baudrate"), changed);
    EXPECT_EQ(infos(b, PDU_INFO_PHYS_COMPARAM_CHG), 0u);
}

// The resources that conflict with CAN1's UDS resource: those of another channel on one of its
// pins (the K-Lines on pins 6 and 14 of both controllers), in table order; CAN2 shares neither
// channel nor pin. An unknown resource gives 0x50.
TEST_F(ResourceTableTest, ConflictingResourcesShareAPinOnAnotherChannel) {
    PDU_MODULE_ITEM* modules = nullptr;
    ASSERT_EQ(host.api.GetModuleIds(&modules), 0u);
    PDU_RSC_CONFLICT_ITEM* conflicts = nullptr;
    ASSERT_EQ(host.api.GetConflictingResources(can1Uds, modules, &conflicts), 0u);
    ASSERT_NE(conflicts, nullptr);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < conflicts->NumEntries; ++i) {
        EXPECT_EQ(conflicts->pRscConflictData[i].hMod, hMod);
        ids.push_back(conflicts->pRscConflictData[i].ResourceId);
    }
    host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(conflicts));
    std::vector<uint32_t> expected;
    for (const char* name : {"PODLINK_KWP2000_ON_KLINE1_06", "PODLINK_KWP2000_ON_KLINE1_14",
                             "PODLINK_ZW2000_ON_KLINE1_06", "PODLINK_ZW2000_ON_KLINE1_14",
                             "PODLINK_KWP2000_ON_KLINE2_06", "PODLINK_KWP2000_ON_KLINE2_14",
                             "PODLINK_ZW2000_ON_KLINE2_06", "PODLINK_ZW2000_ON_KLINE2_14"})
        expected.push_back(host.resourceId(name));
    EXPECT_EQ(ids, expected);
    conflicts = nullptr;
    EXPECT_EQ(host.api.GetConflictingResources(0x3001FFFFu, modules, &conflicts),
              uint32_t(PDU_ERR_INVALID_PARAMETERS));
    host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(modules));
}

// Link capacity: a resource of one link refuses the second and reports itself full; the five
// links of the TP 2.0 and TP 1.6 group on CAN1 are shared by both resources when links are
// opened by their data; a destroyed link frees its place.
TEST_F(ResourceTableTest, LinkCapacityOfAResourceAndOfALinkGroup) {
    const uint32_t dgr = host.resourceId("PODLINK_DGRCTRLX_ON_CAN1_HS");
    const uint32_t tp20 = host.resourceId("PODLINK_TP20_ON_CAN1_HS");
    constexpr const char* kTp20 = "MSP_ZW2000LP_on_TP20";
    constexpr const char* kTp16 = "MSP_ZW2000LP_on_TP16";
    uint32_t one = 0, refused = 0;
    ASSERT_EQ(host.createLinkOn(hMod, dgr, &one), 0u);
    EXPECT_EQ(host.resourceStatus(hMod, dgr), 1u | 2u);
    EXPECT_EQ(host.createLinkOn(hMod, dgr, &refused), uint32_t(PDU_ERR_RESOURCE_BUSY));

    std::vector<uint32_t> group;
    for (int i = 0; i < 5; ++i) {
        uint32_t h = 0;
        ASSERT_EQ(host.createCanLink(hMod, i % 2 ? kTp16 : kTp20, 6, 14, &h), 0u) << i;
        group.push_back(h);
    }
    EXPECT_EQ(host.resourceStatus(hMod, tp20), 1u);
    EXPECT_EQ(host.createCanLink(hMod, kTp20, 6, 14, &refused), uint32_t(PDU_ERR_RESOURCE_BUSY));
    EXPECT_EQ(host.createCanLink(hMod, kTp16, 6, 14, &refused), uint32_t(PDU_ERR_RESOURCE_BUSY));
    ASSERT_EQ(host.api.DestroyComLogicalLink(hMod, group.back()), 0u);
    uint32_t again = 0;
    EXPECT_EQ(host.createCanLink(hMod, kTp16, 6, 14, &again), 0u);
    ASSERT_EQ(host.api.DestroyComLogicalLink(hMod, one), 0u);
    EXPECT_EQ(host.resourceStatus(hMod, dgr), 0u);
}

// The link table's lock order under two threads: one destroys a link of CAN1 that holds the
// channel's physical lock, holding the link while it tells the others and while the table lets
// it go; the other locks and unlocks the transmit queue through another link of the channel,
// each time walking the channel's links, the one being destroyed among them. A walk only tries
// a link while it holds the table, so both threads always end.
TEST_F(ResourceTableTest, ADestroyAndTheWalksOfTheChannelsOtherLinkNeverWaitForEachOther) {
    constexpr int kRounds = 30;
    uint32_t walker = 0;
    ASSERT_EQ(host.createLinkOn(hMod, can1Raw, &walker), 0u);
    ASSERT_EQ(host.api.Connect(hMod, walker), 0u) << host.apiLog();
    std::atomic<bool> destroying{true};
    std::atomic<int> walks{0};
    auto walk = std::async(std::launch::async, [&] {
        uint32_t failed = 0;
        while (destroying.load() || walks.load() < kRounds) {
            if (const uint32_t r = host.api.LockResource(hMod, walker, 2)) failed = r;
            if (const uint32_t r = host.api.UnlockResource(hMod, walker, 2)) failed = r;
            ++walks;
        }
        return failed;
    });
    auto destroy = std::async(std::launch::async, [&] {
        uint32_t failed = 0;
        for (int round = 0; round < kRounds && failed == 0; ++round) {
            uint32_t link = 0;
            failed = host.createLinkOn(hMod, can1Uds, &link);
            if (failed == 0) failed = host.api.Connect(hMod, link);
            if (failed == 0) failed = host.api.LockResource(hMod, link, 1);
            if (failed == 0) failed = host.api.DestroyComLogicalLink(hMod, link);
        }
        destroying = false;
        return failed;
    });
    ASSERT_EQ(destroy.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(walk.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(destroy.get(), 0u) << host.apiLog();
    EXPECT_EQ(walk.get(), 0u) << host.apiLog();
    EXPECT_EQ(host.resourceStatus(hMod, can1Uds), 0u);
    EXPECT_EQ(host.resourceStatus(hMod, can1Raw), 1u) << "the walker's link is left";
    EXPECT_EQ(host.api.DestroyComLogicalLink(hMod, walker), 0u);
    EXPECT_EQ(host.resourceStatus(hMod, can1Raw), 0u);
}

} // namespace
} // namespace vtest
