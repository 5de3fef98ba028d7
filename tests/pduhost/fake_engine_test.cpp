// pduhost.so against a scripted engine: what the library does with answers a real engine
// rarely gives (a full queue, malformed messages, silence) and with refused arguments.
#include "FakeEngineFixture.h"

#include "testkit/TempDir.h"
#include "vcimsg/vci_msg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <thread>

namespace vtest {
namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// CPU time of the whole process in ms.
int64_t cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

class FakeEngineTest : public FakeEngineFixture {
  protected:
    void SetUp() override { startWith(""); }

    std::vector<PduEvent> results(const std::vector<PduEvent>& ev) {
        std::vector<PduEvent> out;
        for (const PduEvent& e : ev)
            if (e.itemType == PDU_IT_RESULT) out.push_back(e);
        return out;
    }
    uint32_t moduleStatus() {
        T_PDU_STATUS s{};
        UNUM32 t = 0, x = 0;
        const uint32_t r = host.api.GetStatus(hMod, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &s, &t, &x);
        return r == 0 ? uint32_t(s) : r;
    }
};

TEST_F(FakeEngineTest, QueueFullAcknowledgeSendsThePrimitiveAgainAfter80Ms) {
    std::atomic<int> cops{0};
    Clock::time_point first, second;
    engine.setHandler([&](const Msg& m) -> std::vector<Reply> {
        if (m[0] == VCI_CMD_COP) (cops == 0 ? first : second) = Clock::now();
        if (m[0] == VCI_CMD_COP && cops++ == 0)
            return {{CFakeEngine::err(m[1], VCI_uiGetBe32(m.data() + 2), ERR_COP_CMD_QUEUE_FULL)}};
        return CFakeEngine::defaultReplies(m);
    });
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    const std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    ASSERT_EQ(results(ev).size(), 1u);
    EXPECT_EQ(results(ev)[0].data, (Msg{0x62, 0xF1, 0x90}));
    EXPECT_EQ(cops.load(), 2);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(second - first).count(), 80);
}

// Each of these arrives before the proper answer; each is dropped and the primitive ends as if
// it had not come.
TEST_F(FakeEngineTest, MalformedEngineMessagesAreDroppedAndThePrimitiveStillFinishes) {
    engine.setHandler([&](const Msg& m) -> std::vector<Reply> {
        if (m[0] != VCI_CMD_COP) return CFakeEngine::defaultReplies(m);
        const uint32_t h = VCI_uiGetBe32(m.data() + 2);
        Msg err12 = CFakeEngine::err(m[1], h, VCI_ACK);
        err12.pop_back();
        Msg err14 = CFakeEngine::err(m[1], h, VCI_ACK);
        err14.push_back(0);
        Msg footer = CFakeEngine::rsp(m[1], h, {0x7F, 0x22, 0x10});
        footer[28] = 2;
        Msg param = {VCI_CMD_PARAM,
                     m[1],
                     0,
                     0,
                     0,
                     0,
                     VCI_TYP_PARAM_RESTORE_ALTL,
                     0,
                     0,
                     1,
                     0,
                     0,
                     0,
                     0,
                     0,
                     1,
                     2,
                     3};
        VCI_vPutBe32(param.data() + 2, h);
        std::vector<Reply> out = {
            {err12},  {err14}, {CFakeEngine::rsp(m[1], h, {0x7F, 0x22, 0x11}, 9)},
            {footer}, {param}, {Msg{VCI_CMD_RSP}}};
        for (Reply& r : CFakeEngine::defaultReplies(m))
            out.push_back(r);
        return out;
    });
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    const std::vector<PduEvent> ev = host.eventsUntilFinished(hMod, hCll, hCoP);
    ASSERT_EQ(results(ev).size(), 1u);
    EXPECT_EQ(results(ev)[0].data, (Msg{0x62, 0xF1, 0x90}));
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().status, uint32_t(PDU_COPST_FINISHED));
    EXPECT_EQ(moduleStatus(), uint32_t(PDU_MODST_READY));
}

// A raw-CAN response is a row of 21-byte records; one that claims more than its slot is refused
// with the whole message.
TEST_F(FakeEngineTest, RawCanRecordLongerThanItsSlotIsDropped) {
    auto rawRecords = [](uint8_t link, uint32_t h, const std::vector<uint8_t>& lengths) {
        Msg data;
        for (uint8_t len : lengths) {
            Msg rec(21, 0);
            rec[0] = len;
            VCI_vPutBe32(rec.data() + 1, 5000);
            VCI_vPutBe32(rec.data() + 5, 1);
            VCI_vPutBe32(rec.data() + 9, 0x123);
            for (int i = 13; i < 21; ++i)
                rec[i] = uint8_t(i);
            data.insert(data.end(), rec.begin(), rec.end());
        }
        return CFakeEngine::rsp(link, h, data);
    };
    engine.setHandler([&](const Msg& m) -> std::vector<Reply> {
        if (m[0] != VCI_CMD_COP) return CFakeEngine::defaultReplies(m);
        const uint32_t h = VCI_uiGetBe32(m.data() + 2);
        return {{rawRecords(m[1], h, {21, 40})},
                {rawRecords(m[1], h, {21, 15})},
                {CFakeEngine::err(m[1], h, VCI_ACK)}};
    });
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openLink(hMod, "ISO_11898_RAW", &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x01, 0x02}, &hCoP), 0u);
    const std::vector<PduEvent> rs = results(host.eventsUntilFinished(hMod, hCll, hCoP));
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0].data, (Msg{13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(rs[1].data, (Msg{13, 14}));
}

TEST_F(FakeEngineTest, RefusedArgumentsAnswerInvalidParameters) {
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    // The queue properties are read from their own record type only.
    PDU_IO_EVENT_QUEUE_PROPERTY_DATA props{10, PDU_QUE_UNLIMITED};
    PDU_DATA_ITEM wrong{PDU_IT_IO_UNUM32, &props}, right{PDU_IT_IO_EVENT_QUEUE_PROPERTY, &props};
    const uint32_t id13 = ioctlId("PDU_IOCTL_SET_EVENT_QUEUE_PROPERTIES");
    EXPECT_EQ(host.api.IoCtl(hMod, hCll, id13, &wrong, nullptr), 0x50u);
    // The right record reaches the link, which refuses changes while it is connected.
    EXPECT_EQ(host.api.IoCtl(hMod, hCll, id13, &right, nullptr), uint32_t(PDU_ERR_CLL_CONNECTED));
    // The primitive message counts its expected responses in one byte.
    std::vector<PDU_EXP_RESP_DATA> many(256);
    UNUM8 mask = 0xFF, pattern = 0x62;
    for (auto& e : many)
        e = {0, 1, 1, &mask, &pattern, 0, nullptr};
    UNUM8 tx[4] = {};
    UNUM8 req[3] = {0x22, 0xF1, 0x90};
    PDU_COP_CTRL_DATA ctrl{0, 1, 1, 0, {4, tx}, 256, many.data()};
    EXPECT_EQ(
        host.api.StartComPrimitive(hMod, hCll, PDU_COPT_SENDRECV, 3, req, &ctrl, nullptr, &hCoP),
        0x50u);
    ctrl.NumPossibleExpectedResponses = 255;
    EXPECT_EQ(
        host.api.StartComPrimitive(hMod, hCll, PDU_COPT_SENDRECV, 3, req, &ctrl, nullptr, &hCoP),
        0u);
    host.eventsUntilFinished(hMod, hCll, hCoP);
    // A temporary URID table has room for one entry.
    UNUM32 ids[4] = {0x7E0, 0x7E8, 0x7E1, 0x7E9};
    UNUM32 phys = 0, resp = 0;
    host.api.GetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>("CP_CanPhysReqId"), &phys);
    host.api.GetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>("CP_CanRespUSDTId"), &resp);
    PDU_PARAM_ITEM p[4] = {{PDU_IT_PARAM, phys, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &ids[0]},
                           {PDU_IT_PARAM, resp, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &ids[1]},
                           {PDU_IT_PARAM, phys, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &ids[2]},
                           {PDU_IT_PARAM, resp, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &ids[3]}};
    PDU_ECU_UNIQUE_RESP_DATA entries[2] = {{1, 2, p}, {2, 2, p + 2}};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 2, entries};
    ASSERT_EQ(host.api.SetUniqueRespIdTable(hMod, hCll, &table), 0u);
    EXPECT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP, true), 0x50u);
}

TEST_F(FakeEngineTest, ResetOfTheModuleAnswersZeroAndLeavesItConnected) {
    const uint32_t reset = ioctlId("PDU_IOCTL_RESET");
    EXPECT_EQ(reset, 0u);
    EXPECT_EQ(host.api.IoCtl(hMod, PDU_HANDLE_UNDEF, reset, nullptr, nullptr), 0u);
    EXPECT_EQ(moduleStatus(), uint32_t(PDU_MODST_READY));
    uint32_t hCll = 0, hCoP = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
    EXPECT_EQ(results(host.eventsUntilFinished(hMod, hCll, hCoP)).size(), 1u);
}

// Right after a connect the API thread asks for the module's time and queues a primitive while
// the module thread starts its receive thread: both look up that thread's id, which the receive
// thread publishes itself (ThreadSanitizer runs this one).
TEST_F(FakeEngineTest, TheFirstCallsAfterAConnectMeetTheReceiveThreadAsItStarts) {
    for (int i = 0; i < 10 && !HasFailure(); ++i) {
        ASSERT_EQ(host.api.ModuleDisconnect(hMod), 0u);
        ASSERT_EQ(host.api.ModuleConnect(hMod), 0u);
        EXPECT_EQ(moduleStatus(), uint32_t(PDU_MODST_READY));
        uint32_t hCll = 0, hCoP = 0;
        ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
        ASSERT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0u);
        EXPECT_EQ(results(host.eventsUntilFinished(hMod, hCll, hCoP)).size(), 1u);
        EXPECT_EQ(host.api.DestroyComLogicalLink(hMod, hCll), 0u);
    }
}

// The close of one link waits for the engine, which first delivers a message of another link;
// that message is handled meanwhile, so the close ends and the module stays.
TEST_F(FakeEngineTest, ClosingOneLinkWhileAnotherLinksMessageArrivesKeepsTheModule) {
    uint32_t a = 0, b = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &a), 0u);
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E1, 0x7E9, &b), 0u);
    // The handles by value: the engine's thread still answers the close of link b at tear-down.
    engine.setHandler([a, b](const Msg& m) -> std::vector<Reply> {
        if (m[0] != VCI_CMD_CLOSE || m[1] != uint8_t(a)) return CFakeEngine::defaultReplies(m);
        return {{CFakeEngine::err(uint8_t(b), VCI_HCOP_NOT_A_COP, VCI_ERR_TP_NOT_SENT)},
                {CFakeEngine::err(m[1], VCI_HCOP_NONE, VCI_ACK), 300}};
    });
    const auto start = Clock::now();
    EXPECT_EQ(host.api.DestroyComLogicalLink(hMod, a), 0u);
    EXPECT_LT(msSince(start), 5000);
    EXPECT_EQ(moduleStatus(), uint32_t(PDU_MODST_READY));
    bool sawError = false;
    for (const PduEvent& e : host.takeEvents(hMod, b))
        sawError = sawError || (e.itemType == PDU_IT_ERROR && e.extraInfo == 370);
    EXPECT_TRUE(sawError);
}

// A caller that waits for a link while its destroyer, holding it, unregisters it from the
// module's link table: neither waits for the other, and the caller learns that the link is gone.
TEST_F(FakeEngineTest, LookupsOfALinkBeingDestroyedNeverBlockItsDestroyer) {
    std::atomic<uint32_t> hCll{PDU_HANDLE_UNDEF};
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    std::thread looker([&] {
        T_PDU_STATUS s{};
        UNUM32 t = 0, x = 0;
        while (!done.load()) {
            const uint32_t h = hCll.load();
            if (h == PDU_HANDLE_UNDEF) continue;
            const uint32_t r = host.api.GetStatus(hMod, h, PDU_HANDLE_UNDEF, &s, &t, &x);
            EXPECT_TRUE(r == 0 || r == PDU_ERR_INVALID_HANDLE) << r;
            ++lookups;
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < 150 && !HasFailure(); ++i) {
        uint32_t h = 0;
        ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &h), 0u);
        hCll = h;
        ASSERT_EQ(host.api.DestroyComLogicalLink(hMod, h), 0u);
    }
    done = true;
    looker.join();
    EXPECT_LT(msSince(start), 60000);
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(moduleStatus(), uint32_t(PDU_MODST_READY));
}

// An engine that stops answering: the open waits its 10 s, then the module reports the loss in
// order, refuses further work and no thread keeps reading the dead channel.
TEST_F(FakeEngineTest, SilenceOnALinkOpenIsALossReportedOnceAndNothingSpins) {
    engine.setHandler([](const Msg& m) -> std::vector<Reply> {
        if (m[0] == VCI_CMD_OPEN) return {};
        return CFakeEngine::defaultReplies(m);
    });
    UNUM32 hCll = 0;
    UNUM32 protocol = 0, bus = 0;
    host.api.GetObjectId(PDU_OBJT_PROTOCOL, const_cast<CHAR8*>("ISO_15765_3_on_ISO_15765_2"),
                         &protocol);
    host.api.GetObjectId(PDU_OBJT_BUSTYPE, const_cast<CHAR8*>("ISO_11898_2_DWCAN"), &bus);
    PDU_PIN_DATA pins[2] = {{6, 0}, {14, 1}};
    PDU_RSC_DATA rsc{bus, protocol, 2, pins};
    UNUM8 flagBytes[4] = {};
    PDU_FLAG_DATA flags{4, flagBytes};
    ASSERT_EQ(host.api.CreateComLogicalLink(hMod, &rsc, PDU_ID_UNDEF, nullptr, &hCll, &flags), 0u);
    const auto start = Clock::now();
    EXPECT_EQ(host.api.Connect(hMod, hCll), 0x11u);
    EXPECT_GE(msSince(start), 9900);

    std::vector<PduEvent> mod = host.takeEvents(hMod, PDU_HANDLE_UNDEF);
    ASSERT_EQ(mod.size(), 3u);
    EXPECT_EQ(mod[0].itemType, uint32_t(PDU_IT_STATUS));
    EXPECT_EQ(mod[0].status, uint32_t(PDU_MODST_NOT_READY));
    EXPECT_EQ(mod[1].itemType, uint32_t(PDU_IT_ERROR));
    EXPECT_EQ(mod[1].errorCode, uint32_t(PDU_ERR_EVT_LOST_COMM_TO_VCI));
    EXPECT_EQ(mod[2].status, uint32_t(PDU_MODST_NOT_AVAIL));
    std::vector<PduEvent> sys = host.takeEvents(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].itemType, uint32_t(PDU_IT_INFO));
    EXPECT_EQ(sys[0].errorCode, uint32_t(PDU_INFO_MODULE_LIST_CHG));

    EXPECT_EQ(host.api.ModuleConnect(hMod), 0x60u);
    uint32_t hCoP = 0;
    EXPECT_EQ(host.startRequest(hMod, hCll, {0x22, 0xF1, 0x90}, &hCoP), 0x11u);
    EXPECT_EQ(host.api.Connect(hMod, hCll), 0x11u);
    // A thread reading the dead channel in a loop would take about the whole second.
    const int64_t cpu = cpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(cpuMs() - cpu, 500);
}

} // namespace
} // namespace vtest
