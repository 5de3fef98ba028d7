// How the Podlink module adapts what the application asks for to what the engine expects,
// against a scripted engine: primitives of the monitoring link, receive cycles of ZW2000
// K-Line primitives, and the filter list IOCTL.
#include "FakeEngineFixture.h"

#include "vcimsg/vci_msg.h"

#include <chrono>
#include <thread>

namespace vtest {
namespace {

class CopAdaptationTest : public FakeEngineFixture {
  protected:
    // The trace level logs the module's acknowledgements, which some tests wait for.
    void SetUp() override { startWith("LogFlush=on\n", "127.0.0.1,Podlink", "TRACE"); }
    // Waits until the API log holds the line (at most 10 s).
    bool logged(const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (host.apiLog().find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A connected link on the named resource.
    uint32_t openOnResource(const char* name, uint32_t* hCll) {
        UNUM32 id = 0;
        uint32_t r = host.api.GetObjectId(PDU_OBJT_RESOURCE, const_cast<CHAR8*>(name), &id);
        if (r != 0) return r;
        UNUM8 flagBytes[4] = {0, 0, 0, 0};
        PDU_FLAG_DATA flags{4, flagBytes};
        r = host.api.CreateComLogicalLink(hMod, nullptr, id, nullptr, hCll, &flags);
        return r != 0 ? r : uint32_t(host.api.Connect(hMod, *hCll));
    }
    uint32_t start(uint32_t hCll, T_PDU_COPT type, int32_t send, int32_t recv, uint32_t* hCoP,
                   std::vector<uint8_t> data = {}) {
        UNUM8 tx[4] = {0, 0, 0, 0};
        UNUM8 mask[1] = {0}, pattern[1] = {0};
        PDU_EXP_RESP_DATA any{0, 1, 1, mask, pattern, 0, nullptr};
        PDU_COP_CTRL_DATA ctrl{0, send, recv, 0, {4, tx}, 1, &any};
        return host.api.StartComPrimitive(hMod, hCll, type, UNUM32(data.size()),
                                          data.empty() ? nullptr : data.data(), &ctrl, nullptr,
                                          hCoP);
    }
    // The primitive message the engine got for hCoP (empty when none came within 5 s).
    Msg copMessage(uint32_t hCoP) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            for (const Msg& m : engine.received())
                if (m.size() >= 29 && m[0] == VCI_CMD_COP && VCI_uiGetBe32(m.data() + 2) == hCoP)
                    return m;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
};

TEST_F(CopAdaptationTest, MonitoringTakesOneEndlessReceiveAsItsStartAndTheStatusRequest) {
    uint32_t hCll = 0, first = 0, h = 0;
    ASSERT_EQ(openOnResource("PODLINK_CAN_MONITOR", &hCll), 0u);
    ASSERT_EQ(start(hCll, PDU_COPT_SENDRECV, 0, -1, &first), 0u);
    const Msg m = copMessage(first);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[19], VCI_COP_START_COMM);
    EXPECT_EQ(VCI_uiGetBe32(m.data() + 14), 0u);
    // Once the engine acknowledged the start, a second endless one is refused.
    ASSERT_TRUE(logged("Acknowledge for Monitor StartComm received"));
    struct Row {
        T_PDU_COPT type;
        int32_t send, recv;
        uint32_t result;
    };
    for (const Row& r : {Row{PDU_COPT_SENDRECV, 0, -1, PDU_ERR_INVALID_PARAMETERS},
                         Row{PDU_COPT_SENDRECV, 1, 1, PDU_ERR_INVALID_PARAMETERS},
                         Row{PDU_COPT_SENDRECV, 0, 2, PDU_ERR_INVALID_PARAMETERS},
                         Row{PDU_COPT_STOPCOMM, 0, 0, PDU_ERR_INVALID_PARAMETERS},
                         Row{PDU_COPT_SENDRECV, 0, 1, PDU_STATUS_NOERROR}}) {
        EXPECT_EQ(start(hCll, r.type, r.send, r.recv, &h), r.result)
            << std::hex << r.type << " " << r.send << "/" << r.recv;
    }
    // The status request goes out as it is.
    const Msg status = copMessage(h);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[19], VCI_COP_SEND_RECV);
    EXPECT_EQ(VCI_uiGetBe32(status.data() + 14), 1u);
    // No message filter on the monitor.
    PDU_IO_FILTER_DATA f{PDU_FLT_PASS, 1, 1, {0xFF}, {0x10}};
    PDU_IO_FILTER_LIST list{1, &f};
    PDU_DATA_ITEM in{PDU_IT_IO_FILTER, &list};
    EXPECT_EQ(host.api.IoCtl(hMod, hCll, ioctlId("PDU_IOCTL_START_MSG_FILTER"), &in, nullptr),
              uint32_t(PDU_ERR_ID_NOT_SUPPORTED));
}

// The stop of a monitoring run (the cancel of its start) waits for the engine's reply to the
// stop primitive: its acknowledge, or the code that refuses it, which the cancel returns at
// once as a failure; the events before either are no reply. The connection stays up.
struct MonitorStopRow {
    const char* name;
    std::vector<uint16_t> codes; // the engine's replies to the stop primitive
    uint32_t result;
};

class MonitorStopTest : public CopAdaptationTest,
                        public ::testing::WithParamInterface<MonitorStopRow> {};

TEST_P(MonitorStopTest, TheEnginesCodeIsTheStopsReply) {
    const MonitorStopRow& row = GetParam();
    engine.setHandler([&](const Msg& m) -> std::vector<Reply> {
        if (m.size() < 29 || m[0] != VCI_CMD_COP) return CFakeEngine::defaultReplies(m);
        const uint32_t hCoP = VCI_uiGetBe32(m.data() + 2);
        std::vector<Reply> replies;
        if (m[19] == VCI_COP_START_COMM) {
            // The start's acknowledge before its executing event: the event tells the test
            // that the module has taken the acknowledge.
            for (uint16_t code : {uint16_t(VCI_ACK), uint16_t(VCI_EVT_EXECUTING)})
                replies.push_back({CFakeEngine::err(m[1], hCoP, code)});
            return replies;
        }
        if (m[19] != VCI_COP_STOP_COMM) return CFakeEngine::defaultReplies(m);
        for (uint16_t code : row.codes)
            replies.push_back({CFakeEngine::err(m[1], hCoP, code)});
        return replies;
    });
    uint32_t hCll = 0, first = 0;
    ASSERT_EQ(openOnResource("PODLINK_CAN_MONITOR", &hCll), 0u);
    ASSERT_EQ(start(hCll, PDU_COPT_SENDRECV, 0, -1, &first), 0u);
    bool executing = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!executing && std::chrono::steady_clock::now() < end) {
        for (const PduEvent& e : host.takeEvents(hMod, hCll))
            executing = executing || (e.itemType == PDU_IT_STATUS && e.hCoP == first &&
                                      e.status == PDU_COPST_EXECUTING);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(executing);
    EXPECT_EQ(host.api.CancelComPrimitive(hMod, hCll, first), row.result);
    T_PDU_STATUS status{};
    UNUM32 t = 0, x = 0;
    ASSERT_EQ(host.api.GetStatus(hMod, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &status, &t, &x), 0u);
    EXPECT_EQ(status, PDU_MODST_READY);
    EXPECT_EQ(host.apiLog().find("COMMLIB_SYNC_SEND_TIMEOUT"), std::string::npos);
    // Monitoring starts again.
    uint32_t second = 0;
    EXPECT_EQ(start(hCll, PDU_COPT_SENDRECV, 0, -1, &second), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MonitorStopTest,
    ::testing::Values(
        MonitorStopRow{"Acknowledged", {VCI_EVT_EXECUTING, VCI_ACK}, PDU_STATUS_NOERROR},
        MonitorStopRow{"Refused", {ERR_COP_CMD_QUEUE_FULL}, PDU_ERR_FCT_FAILED},
        MonitorStopRow{"RefusedAfterAnEvent", {VCI_EVT_EXECUTING, 311}, PDU_ERR_FCT_FAILED}),
    [](const ::testing::TestParamInfo<MonitorStopRow>& info) {
        return std::string(info.param.name);
    });

// CP_EnableConcatenation makes a request collect every answer (-2); CP_InitializationSettings
// 1 (five-baud) makes a start of communication wait for one answer, any other for none.
TEST_F(CopAdaptationTest, Zw2000KlinePrimitivesTakeTheirReceiveCyclesFromTheComParams) {
    uint32_t hCll = 0;
    ASSERT_EQ(openOnResource("PODLINK_ZW2000_ON_KLINE1_07", &hCll), 0u);
    struct Row {
        const char* comParam;
        uint32_t value;
        T_PDU_COPT type;
        int32_t recv;
        int32_t sent;
    };
    for (const Row& r : {Row{"CP_EnableConcatenation", 1, PDU_COPT_SENDRECV, 1, -2},
                         Row{"CP_EnableConcatenation", 0, PDU_COPT_SENDRECV, 1, 1},
                         Row{"CP_InitializationSettings", 1, PDU_COPT_STARTCOMM, 5, 1},
                         Row{"CP_InitializationSettings", 2, PDU_COPT_STARTCOMM, 5, 0}}) {
        SCOPED_TRACE(std::string(r.comParam) + "=" + std::to_string(r.value));
        ASSERT_EQ(host.setU32(hMod, hCll, r.comParam, r.value), 0u);
        uint32_t upd = 0, h = 0;
        ASSERT_EQ(host.api.StartComPrimitive(hMod, hCll, PDU_COPT_UPDATEPARAM, 0, nullptr, nullptr,
                                             nullptr, &upd),
                  0u);
        host.eventsUntilFinished(hMod, hCll, upd);
        const bool request = r.type == PDU_COPT_SENDRECV;
        ASSERT_EQ(start(hCll, r.type, request ? 1 : 0, r.recv, &h,
                        request ? std::vector<uint8_t>{0x10, 0x89} : std::vector<uint8_t>{}),
                  0u);
        const Msg m = copMessage(h);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(int32_t(VCI_uiGetBe32(m.data() + 14)), r.sent);
        host.eventsUntilFinished(hMod, hCll, h);
    }
}

// The filter list goes to the engine as 36-byte records behind the link's ComParams; what is
// no filter list is refused.
TEST_F(CopAdaptationTest, FilterListIoctlSendsTheRecordsAndRefusesWhatIsNoList) {
    uint32_t hCll = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u);
    PDU_IO_FILTER_DATA filters[2] = {
        {PDU_FLT_PASS, 1, 2, {0xFF, 0xF0}, {0x62, 0x10}},
        {PDU_FLT_BLOCK, 2, 1, {0xFF}, {0x7F}},
    };
    PDU_IO_FILTER_LIST two{2, filters}, none{0, filters};
    UNUM32 word = 1;
    PDU_DATA_ITEM list{PDU_IT_IO_FILTER, &two}, empty{PDU_IT_IO_FILTER, &none},
        notAList{PDU_IT_IO_UNUM32, &word};
    const uint32_t id = ioctlId("PDU_IOCTL_START_MSG_FILTER");
    struct Row {
        uint32_t hCll;
        PDU_DATA_ITEM* in;
        uint32_t result;
    };
    for (const Row& r : {Row{PDU_HANDLE_UNDEF, &list, PDU_ERR_INVALID_HANDLE},
                         Row{hCll, nullptr, PDU_ERR_INVALID_PARAMETERS},
                         Row{hCll, &notAList, PDU_ERR_INVALID_PARAMETERS},
                         Row{hCll, &empty, PDU_ERR_FCT_FAILED}, Row{hCll, &list, 0}})
        EXPECT_EQ(host.api.IoCtl(hMod, r.hCll, id, r.in, nullptr), r.result)
            << std::hex << r.hCll << " " << r.in;
    std::vector<Msg> sent;
    for (const Msg& m : engine.received())
        if (m[0] == VCI_CMD_FILTER) sent.push_back(m);
    ASSERT_EQ(sent.size(), 1u);
    Msg want = {VCI_CMD_FILTER,
                uint8_t(hCll & 0xFF),
                0,
                0,
                0,
                0,
                72,
                0,
                0,
                0,
                1,
                0,
                0,
                0,
                1,
                0,
                0,
                0,
                2,
                0xFF,
                0xF0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0x62,
                0x10};
    want.resize(7 + 36, 0);
    ASSERT_EQ(sent[0].size(), 7u + 72u);
    EXPECT_EQ(Msg(sent[0].begin(), sent[0].begin() + want.size()), want);
    EXPECT_EQ(Msg(sent[0].begin() + 43, sent[0].begin() + 55),
              (Msg{0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1}));
}

} // namespace
} // namespace vtest
