// DoIP vehicles through pduhost.so: identification into modules, links to simulated entities,
// and the exchange rules of the UDS link, proven on the wire and by tshark reading the
// entities' captures.
#include "CallbackPairs.h"
#include "Occurrences.h"
#include "DoipRoad.h"

#include <testkit/ChildProcess.h>
#include <testkit/RealClock.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace vtest {
namespace {

// A UDS ReadDataByIdentifier request (0x22) for identifier 0xF190, the VIN. The positive answer
// carries the service plus 0x40, hence the 0x62 in vinAnswer.
const std::vector<uint8_t> kReadVin = {0x22, 0xF1, 0x90};

// The expected answer is 20 bytes: the service, the two identifier bytes and 17 VIN characters.
// The range stops at 17, so no string terminator gets into the comparison.
std::vector<uint8_t> vinAnswer() {
    std::vector<uint8_t> a = {0x62, 0xF1, 0x90};
    a.insert(a.end(), kVin, kVin + 17);
    return a;
}

// Events of the link until the primitive finished or the time is up.
std::vector<PduEvent> untilFinished(CDoipRoad& road, uint32_t hMod, uint32_t hCll, uint32_t hCoP,
                                    int timeoutMs = 10000) {
    // The list can also hold events of other primitives on the link. The restore test relies on
    // this: it waits for the read and then looks up the statuses of the restore in the same list.
    return road.host.eventsUntilFinished(hMod, hCll, hCoP, timeoutMs);
}

// Statuses of one primitive in the order they were reported, so back() is its last state. The list
// is empty if the primitive reported none; back() needs at least one entry.
std::vector<uint32_t> statuses(const std::vector<PduEvent>& events, uint32_t hCoP) {
    std::vector<uint32_t> out;
    for (const PduEvent& e : events)
        if (e.itemType == PDU_IT_STATUS && e.hCoP == hCoP) out.push_back(e.status);
    return out;
}

TEST(DoipRoad, IdentificationMergesOneVinIntoOneModuleAndFollowsItsEntities) {
    CDoipRoad road;
    ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error;
    ASSERT_TRUE(road.startEntity({"127.0.0.181", 0x1001, {}})) << road.error;
    ASSERT_TRUE(road.startEntity({"127.0.0.182", 0x1010, {}})) << road.error;
    const std::vector<std::string> both = {"127.0.0.181", "127.0.0.182"};
    // Every answer must come within each window, as each round replaces what the last found:
    // the window leaves room for a loaded machine.
    const uint32_t kWindowMs = 1000;

    UNUM32 id = 0;
    // The IOCTL is looked up by name and its number is then pinned to 18. The cast is there
    // because the API takes a non-const string.
    ASSERT_EQ(road.host.api.GetObjectId(PDU_OBJT_IO_CTRL,
                                        const_cast<CHAR8*>("PDU_IOCTL_VEHICLE_ID_REQUEST"), &id),
              0u);
    EXPECT_EQ(id, 18u);
    EXPECT_TRUE(road.doipModules().empty());

    ASSERT_EQ(road.identify(both, kWindowMs), 0u);
    auto events = road.systemEvents();
    // Two entities answer but one list change is reported, as both carry the same VIN and end up
    // in one module.
    ASSERT_EQ(countItems(events, PDU_IT_INFO), 1u);
    EXPECT_EQ(events.front().errorCode, uint32_t(PDU_INFO_MODULE_LIST_CHG));
    std::vector<std::string> names, infos;
    auto modules = road.doipModules(&names, &infos);
    ASSERT_EQ(modules.size(), 1u);
    // Only the upper half of the handle is fixed; the lower half may be any value, so 0x10040001
    // would pass.
    EXPECT_EQ(modules[0].hMod & 0xFFFF0000u, 0x10040000u);
    EXPECT_EQ(modules[0].ModuleStatus, PDU_MODST_AVAIL);
    EXPECT_EQ(names[0], std::string("Type='MVCI_ISO_13400_DoIP_Vehicle' VIN='") + kVin + "'");
    // Entities in the order their answers came in.
    EXPECT_EQ(infos[0].rfind("Count='2' LA0='0x", 0), 0u) << infos[0];
    // "Count='2' " is ten characters long, so the first entity's fields start at position 10.
    // Either entity may answer first; whichever it is, the other one must follow as number 1.
    const bool gatewayFirst = infos[0].find("LA0='0x1001' IP0='127.0.0.181' EID0='") == 10;
    const std::string second = gatewayFirst ? "LA1='0x1010' IP1='127.0.0.182' EID1='"
                                            : "LA1='0x1001' IP1='127.0.0.181' EID1='";
    EXPECT_NE(infos[0].find(second), std::string::npos) << infos[0];
    if (!gatewayFirst) {
        EXPECT_EQ(infos[0].find("LA0='0x1010' IP0='127.0.0.182' EID0='"), 10u) << infos[0];
    }

    // The same answers again change nothing; no waiting sends and returns at once.
    ASSERT_EQ(road.identify(both, kWindowMs), 0u);
    // The events of the first round were taken above, so anything here would come from the second
    // round. An unchanged set of entities must not be reported as a list change.
    EXPECT_TRUE(road.systemEvents().empty());
    const uint64_t before = testkit::realMs();
    // With a window of 0 the call does not wait for answers. The 250 ms limit is far below the
    // 1000 ms window, so a call that still waited would fail, and the module must survive such a
    // round.
    ASSERT_EQ(road.identify(both, 0), 0u);
    EXPECT_LT(testkit::realMs() - before, 250u);
    EXPECT_EQ(road.doipModules().size(), 1u);

    // While connected the module keeps an entity that went; disconnected it loses it, and
    // with the last one it is no longer available.
    const uint32_t hMod = modules[0].hMod;
    // The order matters: the module is connected before its second entity stops, so the next round
    // finds one entity fewer while the connection holds the list at two.
    ASSERT_EQ(road.host.api.ModuleConnect(hMod), 0u);
    ASSERT_TRUE(road.stopEntity(1));
    ASSERT_EQ(road.identify(both, kWindowMs), 0u);
    infos.clear();
    road.doipModules(nullptr, &infos);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].rfind("Count='2'", 0), 0u) << infos[0];
    ASSERT_EQ(road.host.api.ModuleDisconnect(hMod), 0u);
    // Takes whatever the connect and disconnect left queued, so that the count after the next
    // round covers that round alone.
    road.systemEvents();
    ASSERT_EQ(road.identify(both, kWindowMs), 0u);
    EXPECT_EQ(countItems(road.systemEvents(), PDU_IT_INFO), 1u);
    infos.clear();
    road.doipModules(nullptr, &infos);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].rfind("Count='1' LA0='0x1001'", 0), 0u) << infos[0];
    // The last entity goes while the module is disconnected, so the round removes the module from
    // the list and reports one change.
    ASSERT_TRUE(road.stopEntity(0));
    ASSERT_EQ(road.identify(both, kWindowMs), 0u);
    EXPECT_EQ(countItems(road.systemEvents(), PDU_IT_INFO), 1u);
    EXPECT_TRUE(road.doipModules().empty());
    T_PDU_STATUS status{};
    UNUM32 timestamp = 0, extra = 0;
    // The old handle is still accepted after the module has left the list: the call itself
    // succeeds and the status tells that the module is not available.
    ASSERT_EQ(road.host.api.GetStatus(hMod, PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &status, &timestamp,
                                      &extra),
              0u);
    EXPECT_EQ(status, PDU_MODST_NOT_AVAIL);

    // What the entity saw, decoded by tshark: requests and answers of version 0x01.
    const std::string port = std::to_string(road.udpPort);
    // The road chooses the UDP port, so tshark is told to decode it as DoIP. The fields come out
    // as tab-separated columns, one line per packet, which the searches below depend on.
    const std::string out = testkit::runForOutput(
        {"/usr/bin/tshark", "-r", road.pcapOf(0), "-d", "udp.port==" + port + ",doip", "-T",
         "fields", "-e", "doip.version", "-e", "doip.type", "-e", "doip.vin"});
    // Type 0x0001 is the vehicle identification request and 0x0004 the answer with the VIN.
    EXPECT_NE(out.find("0x01\t0x0001"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("0x01\t0x0004\t") + kVin), std::string::npos) << out;
    // Types are printed with four digits, so a type such as 0x0002 does not match "0x02"; a
    // version column of 0x02 would.
    EXPECT_EQ(out.find("0x02"), std::string::npos) << out;
}

TEST(DoipRoad, ReadsTheVinAndGoesOfflineWhenTheEntityCloses) {
    CDoipRoad road;
    ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error;
    // The entity leaves just the request 31 01 FF 00 unanswered. The VIN read is still answered,
    // while the second request stays pending until the connection is closed under it.
    ASSERT_TRUE(road.startEntity({"127.0.0.183", 0x1001, {"--unanswered", "3101FF00"}}))
        << road.error;
    uint32_t hMod = 0, hCll = 0;
    ASSERT_EQ(road.connectModule(&hMod), 0u);

    // The one resource serves only its own protocol.
    UNUM32 protocol = 0, bus = 0;
    // Valid identifiers of a CAN protocol and bus are fetched, so the refusal below is due to the
    // resource not fitting a DoIP module and not to unknown numbers.
    road.host.api.GetObjectId(PDU_OBJT_PROTOCOL, const_cast<CHAR8*>("ISO_15765_3_on_ISO_15765_2"),
                              &protocol);
    road.host.api.GetObjectId(PDU_OBJT_BUSTYPE, const_cast<CHAR8*>("ISO_11898_2_DWCAN"), &bus);
    PDU_PIN_DATA pins[2] = {{12, 4}, {3, 5}};
    PDU_RSC_DATA other{bus, protocol, 2, pins};
    UNUM8 flagBytes[4] = {0, 0, 0, 0};
    PDU_FLAG_DATA flags{4, flagBytes};
    uint32_t refused = 0;
    EXPECT_NE(
        road.host.api.CreateComLogicalLink(hMod, &other, PDU_ID_UNDEF, nullptr, &refused, &flags),
        0u);

    // An empty LinkSpec takes the defaults of the road.
    ASSERT_EQ(road.openLink(hMod, {}, &hCll), 0u);
    uint32_t hCoP = 0;
    ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, kReadVin, 1, 1, 0, &hCoP), 0u);
    auto events = untilFinished(road, hMod, hCll, hCoP);
    ASSERT_EQ(countItems(events, PDU_IT_RESULT), 1u);
    for (const PduEvent& e : events) {
        if (e.itemType != PDU_IT_RESULT) continue;
        EXPECT_EQ(e.data, vinAnswer());
    }
    const auto s = statuses(events, hCoP);
    // Executing may stand anywhere in the list, but finished must come last.
    EXPECT_NE(std::find(s.begin(), s.end(), uint32_t(PDU_COPST_EXECUTING)), s.end());
    EXPECT_EQ(s.back(), uint32_t(PDU_COPST_FINISHED));

    // A request that gets no answer is cut off by the close: it ends with an error item and
    // the link goes offline.
    ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, {0x31, 0x01, 0xFF, 0x00}, 1, 1, 0, &hCoP),
              0u);
    // Sent (it executes) before the entity closes its connections.
    std::vector<PduEvent> after;
    // The deadline keeps the loop from hanging if the request is not sent; the assertion after the
    // loop then reports it.
    const auto sentBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Searches everything collected so far, not just the newest batch. The same list is carried on
    // into the wait for the error item, so nothing that arrives early is lost.
    auto executing = [&] {
        const auto s = statuses(after, hCoP);
        return std::find(s.begin(), s.end(), uint32_t(PDU_COPST_EXECUTING)) != s.end();
    };
    while (!executing() && std::chrono::steady_clock::now() < sentBy) {
        auto more = road.host.takeEvents(hMod, hCll);
        after.insert(after.end(), more.begin(), more.end());
        if (!executing()) testkit::realSleepMs(5);
    }
    ASSERT_TRUE(executing());
    ASSERT_EQ(::kill(road.entity(0).pid(), SIGUSR2), 0); // the entity closes its connections
    T_PDU_STATUS status{};
    UNUM32 timestamp = 0, extra = 0;
    // Waits up to about 4 s (400 rounds of 10 ms). The offline status and the error item may show
    // up in different rounds, so the loop ends only when both are there.
    for (int i = 0; i < 400; ++i) {
        auto more = road.host.takeEvents(hMod, hCll);
        after.insert(after.end(), more.begin(), more.end());
        road.host.api.GetStatus(hMod, hCll, PDU_HANDLE_UNDEF, &status, &timestamp, &extra);
        if (status == PDU_CLLST_OFFLINE && firstError(after)) break;
        testkit::realSleepMs(10);
    }
    EXPECT_EQ(status, PDU_CLLST_OFFLINE);
    // Points into the collected events, so the list must not grow while the pointer is in use.
    const PduEvent* error = firstError(after);
    ASSERT_NE(error, nullptr);
    // hCoP was overwritten by the second start, so this ties the error to the unanswered request
    // and not to the finished VIN read.
    EXPECT_EQ(error->hCoP, hCoP);
}

// One row of the exchange test: how the simulated entity behaves, how the link is set, what is
// sent and what must come back. A row may expect results and an error together, as the functional
// request does.
struct ExchangeCase {
    const char* name;
    std::vector<std::string> entity; // simdoip options
    LinkSpec link;
    std::vector<uint8_t> request;
    // A positive receive count ends the exchange after that many answers. With -2 it goes on
    // taking answers until the receive timeout.
    int32_t sendCycles, receiveCycles;
    uint32_t timeMs;
    size_t results;
    uint32_t error, extra; // first error item, 0: none
    // The last statuses in order; an empty list skips this check and the minimum time that goes
    // with it.
    std::vector<uint32_t> statusTail;
};

TEST(DoipRoad, ExchangesFollowTheTimingAndErrorRules) {
    // ComParam times are in microseconds, so this is 300 ms. It keeps the rows that run into the
    // timeout short.
    const uint32_t p6 = 300000;
    // Functional row traced: the request goes to three ECUs and gives three results. As the
    // receive count is -2, the link keeps listening until the timeout, so the row also expects
    // PDU_ERR_EVT_RX_TIMEOUT.
    const ExchangeCase cases[] = {
        {"no answer: P2 runs out",
         {"--unanswered", "22F190"},
         {0x1001, 0x0E80, {0x1001}, {{"CP_P6Max", p6}}},
         kReadVin,
         1,
         1,
         0,
         0,
         PDU_ERR_EVT_RX_TIMEOUT,
         4,
         {}},
        {"two 0x78 then the answer",
         {"--nrc", "78:2:0:22"},
         {0x1001, 0x0E80, {0x1001}, {{"CP_P6Max", p6}}},
         kReadVin,
         1,
         1,
         0,
         1,
         0,
         0,
         {}},
        {"0x21 repeated until the completion timeout",
         {"--nrc", "21:60000:0:31"},
         {0x1001,
          0x0E80,
          {0x1001},
          {{"CP_RC21Handling", 1},
           {"CP_RC21CompletionTimeout", 600000},
           {"CP_RC21RequestTime", 100000},
           {"CP_P6Max", p6}}},
         {0x31, 0x01, 0xFF, 0x00},
         1,
         1,
         0,
         0,
         PDU_ERR_EVT_RX_TIMEOUT,
         3,
         {}},
        {"functional request, three ECUs",
         {"--ecu", "1001", "--ecu", "1002", "--ecu", "1003"},
         {0x1001, 0x0E80, {0x1001, 0x1002, 0x1003}, {{"CP_RequestAddrMode", 2}, {"CP_P6Max", p6}}},
         kReadVin,
         1,
         -2,
         0,
         3,
         PDU_ERR_EVT_RX_TIMEOUT,
         4,
         {}},
        {"three cycles 100 ms apart",
         {},
         {0x1001, 0x0E80, {0x1001}, {}},
         kReadVin,
         3,
         1,
         100,
         3,
         0,
         0,
         {PDU_COPST_WAITING, PDU_COPST_EXECUTING, PDU_COPST_WAITING, PDU_COPST_EXECUTING,
          PDU_COPST_FINISHED}},
        {"no acknowledge",
         {"--diag", "silent"},
         {0x1001, 0x0E80, {0x1001}, {{"CP_DoIPDiagnosticAckTimeout", 200000}}},
         kReadVin,
         1,
         1,
         0,
         0,
         PDU_ERR_EVT_TX_ERROR,
         1,
         {}},
    };
    // Last octet of the entity's loopback address. The six rows take 184 to 189, which no other
    // test here uses.
    uint8_t last = 184;
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new road for each row, so library, entity and link start without state from the row
        // before. The trace above names the row in a failure message.
        CDoipRoad road;
        ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error;
        ASSERT_TRUE(road.startEntity({"127.0.0." + std::to_string(last++), 0x1001, c.entity}))
            << road.error;
        uint32_t hMod = 0, hCll = 0, hCoP = 0;
        ASSERT_EQ(road.connectModule(&hMod), 0u);
        ASSERT_EQ(road.openLink(hMod, c.link, &hCll), 0u);
        // Taken before the start, so the measured time covers the whole exchange including the
        // waits between cycles.
        const uint64_t begin = testkit::realMs();
        ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, c.request, c.sendCycles,
                             c.receiveCycles, c.timeMs, &hCoP),
                  0u);
        const auto events = untilFinished(road, hMod, hCll, hCoP);
        const uint64_t took = testkit::realMs() - begin;
        EXPECT_EQ(countItems(events, PDU_IT_RESULT), c.results);
        const PduEvent* error = firstError(events);
        if (c.error == 0) {
            // The message is evaluated only when the check fails, and then the pointer is not
            // null.
            EXPECT_EQ(error, nullptr) << error->errorCode;
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->errorCode, c.error);
            EXPECT_EQ(error->extraInfo, c.extra);
        }
        const auto s = statuses(events, hCoP);
        // Guards the back() below, which needs at least one status.
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back(), uint32_t(PDU_COPST_FINISHED));
        if (!c.statusTail.empty()) {
            // The comparison runs over the length of the expected tail, so the reported list must
            // be at least as long or it would read past its start.
            ASSERT_GE(s.size(), c.statusTail.size());
            // Both lists are compared from the end backwards. Statuses before the tail, such as
            // those of the first cycle, are left unchecked.
            EXPECT_TRUE(std::equal(c.statusTail.rbegin(), c.statusTail.rend(), s.rbegin()));
            EXPECT_GE(took, 200u); // two waits of 100 ms between the cycles
        }
        // The extra value 3 occurs only in the row that repeats on 0x21. Its completion timeout is
        // 600000 microseconds, so 550 ms leaves 50 ms of slack while still catching a link that
        // gives up early.
        if (c.extra == 3) {
            EXPECT_GE(took, 550u); // repeated for the whole completion time
        }
    }
}

// One row of the connect test. The result is what opening the link returns; 0 means that the link
// must also carry a request.
struct ConnectCase {
    const char* name;
    std::vector<DoipEntitySpec> entities;
    LinkSpec link;
    uint32_t result;
};

TEST(DoipRoad, ConnectReportsRoutingAndAddressOutcomes) {
    // First row traced: the entity answers the activations with codes 11, 11 and 10. Two retries
    // after the first attempt make three attempts, so the third one gets the 10 and the link
    // opens. The two last rows fail on the address instead: 0x2222 matches no entity, and 0x1001
    // matches two.
    const ConnectCase cases[] = {
        {"confirmation asked twice, then routed",
         {{"127.0.0.191", 0x1001, {"--routing-codes", "11,11,10"}}},
         {0x1001, 0x0E80, {0x1001}, {{"CP_DoIPNumberOfNAckRetries", 2}}},
         0},
        {"authentication missing",
         {{"127.0.0.192", 0x1001, {"--routing-codes", "04"}}},
         {0x1001, 0x0E80, {0x1001}, {}},
         PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED},
        {"denied",
         {{"127.0.0.193", 0x1001, {"--routing-codes", "06"}}},
         {0x1001, 0x0E80, {0x1001}, {}},
         PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED},
        {"no entity with the gateway address",
         {{"127.0.0.194", 0x1001, {}}},
         {0x2222, 0x0E80, {0x1001}, {}},
         PDU_ERR_COMM_PC_TO_VCI_FAILED},
        {"two entities with the gateway address",
         {{"127.0.0.195", 0x1001, {}}, {"127.0.0.196", 0x1001, {}}},
         {0x1001, 0x0E80, {0x1001}, {}},
         PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDoipRoad road;
        ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error;
        for (const DoipEntitySpec& e : c.entities)
            ASSERT_TRUE(road.startEntity(e)) << road.error;
        uint32_t hMod = 0, hCll = 0;
        // Connecting the module must succeed in the failing rows too; the outcome under test
        // belongs to opening the link.
        ASSERT_EQ(road.connectModule(&hMod), 0u);
        EXPECT_EQ(road.openLink(hMod, c.link, &hCll), c.result);
        // A refused link gives no handle to work with, so the row ends here.
        if (c.result != 0) continue;
        uint32_t hCoP = 0;
        ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, kReadVin, 1, 1, 0, &hCoP), 0u);
        // The VIN read proves that the link is really routed and not just reported as open.
        EXPECT_EQ(countItems(untilFinished(road, hMod, hCll, hCoP), PDU_IT_RESULT), 1u);
    }
}

TEST(DoipRoad, RestoreAndTesterPresentPrimitivesRunOnTheLink) {
    CDoipRoad road;
    ASSERT_TRUE(road.setUp(PDUHOST_SO)) << road.error;
    ASSERT_TRUE(road.startEntity({"127.0.0.197", 0x1001, {}})) << road.error;
    uint32_t hMod = 0, hCll = 0, restore = 0, read = 0, startComm = 0;
    ASSERT_EQ(road.connectModule(&hMod), 0u);
    // Functional requests asking tester present answers: refused with a warning.
    ASSERT_EQ(
        road.openLink(
            hMod,
            {0x1001, 0x0E80, {0x1001}, {{"CP_RequestAddrMode", 2}, {"CP_TesterPresentReqRsp", 1}}},
            &hCll),
        0u);

    // A restore no longer blocks the queue: it finishes and the next primitive runs.
    ASSERT_EQ(road.host.api.StartComPrimitive(hMod, hCll, PDU_COPT_RESTORE_PARAM, 0, nullptr,
                                              nullptr, nullptr, &restore),
              0u);
    // Queued behind the restore on the same link. If the restore held up the queue, this read
    // would not finish and the wait below would run out.
    ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, kReadVin, 1, -2, 0, &read), 0u);
    auto events = untilFinished(road, hMod, hCll, read);
    // The restore's statuses are in the list collected while waiting for the read.
    EXPECT_EQ(statuses(events, restore).back(), uint32_t(PDU_COPST_FINISHED));
    EXPECT_EQ(countItems(events, PDU_IT_RESULT), 1u);

    // Starting communication carries no data and no cycles here; its effect is seen in the link
    // status below.
    ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_STARTCOMM, {}, 0, 0, 0, &startComm), 0u);
    untilFinished(road, hMod, hCll, startComm);
    T_PDU_STATUS status{};
    UNUM32 timestamp = 0, extra = 0;
    road.host.api.GetStatus(hMod, hCll, PDU_HANDLE_UNDEF, &status, &timestamp, &extra);
    EXPECT_EQ(status, PDU_CLLST_COMM_STARTED);
    const char* warning = "WARNING: Tester-Present ResponseRequired not supported for functional";
    bool seen = false;
    // The warning may reach the log file late, so it is looked for up to 200 times, 10 ms apart,
    // about 2 s in all.
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = road.host.apiLog().find(warning) != std::string::npos;
        if (!seen) testkit::realSleepMs(10);
    }
    EXPECT_TRUE(seen);
}

// The sockets this process holds open.
size_t openSockets() {
    // On Linux the entries of /proc/self/fd are links, and a socket's link reads
    // "socket:[number]". Regular files, pipes and the directory handle of this loop have other
    // targets and are not counted.
    size_t n = 0;
    std::error_code ec;
    // The error code form does not throw: if the directory cannot be opened the loop is empty and
    // the count is 0.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code rec;
        // A descriptor may be closed between listing and reading it; the entry is then skipped.
        const auto target = std::filesystem::read_symlink(e.path(), rec);
        n += !rec && target.string().rfind("socket:", 0) == 0 ? 1 : 0;
    }
    return n;
}

// An application may unload the library without PDUDestruct while a DoIP link is connected:
// the unload closes the link, its connection to the entity and the identification sockets with
// the one API object it tears down (none is built anew on the way and lost), and frees the
// connection table the link was in.
TEST(DoipRoad, AnUnloadWithoutDestructClosesTheConnectedLinks) {
    // Taken before the road exists, so the count has none of the sockets that the library opens.
    const size_t before = openSockets();
    // Set before setUp loads the library, and capturing begins before it too, so the message of
    // the API object's creation is caught.
    setenv("VCI_DEBUG_OUTPUT", "1", 1); // the API object's life on stderr
    testing::internal::CaptureStderr();
    CDoipRoad road;
    ASSERT_TRUE(road.setUp(PDUHOST_SO, "ERROR")) << road.error;
    ASSERT_TRUE(road.startEntity({"127.0.0.199", 0x1001, {}})) << road.error;
    uint32_t hMod = 0, hCll = 0, hCoP = 0;
    ASSERT_EQ(road.connectModule(&hMod), 0u);
    ASSERT_EQ(road.openLink(hMod, {}, &hCll), 0u);
    ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, kReadVin, 1, 1, 0, &hCoP), 0u);
    ASSERT_EQ(countItems(untilFinished(road, hMod, hCll, hCoP), PDU_IT_RESULT), 1u);
    // Shows that the count does see the link's sockets. Without it, the equality after the unload
    // could hold without proving anything.
    EXPECT_GT(openSockets(), before);
    road.unloadWithoutDestruct();
    // Read only after the unload, since the teardown message is written during it.
    const std::string debug = testing::internal::GetCapturedStderr();
    unsetenv("VCI_DEBUG_OUTPUT");
    EXPECT_EQ(openSockets(), before);
    // A second creation message would mean that the teardown had built a new API object on its
    // way.
    EXPECT_EQ(occurrences(debug, "Initialize D-PDU API singelton"), 1u) << debug;
    EXPECT_EQ(occurrences(debug, "Destroy D-PDU API singelton"), 1u) << debug;
}

// What the destroying callback did, for the test to see; it outlives the test's link, as a
// callback queued before the last one may still come. Each run starts it afresh (the road's end
// unloads the library, so no callback of an earlier run comes later).
struct DestroyInCallback {
    CDoipRoad* road = nullptr;
    uint32_t hMod = 0, hCll = 0;
    // Atomic because the callback may run on a thread of the library. The first call to exchange
    // it wins.
    std::atomic<bool> once{false};
    // Carries the return code from the callback to the waiting test. A promise takes one value
    // only, and setting it again would throw; the flag above prevents that.
    std::promise<uint32_t> result;
} gDestroy;

void destroyTheLink(T_PDU_EVT_DATA event, UNUM32, UNUM32, void*, void*) {
    // The event type is tested first, so that other events do not use up the single run.
    if (event != PDU_EVT_DATA_AVAILABLE || gDestroy.once.exchange(true)) return;
    gDestroy.result.set_value(
        gDestroy.road->host.api.DestroyComLogicalLink(gDestroy.hMod, gDestroy.hCll));
}

// An application may call the exports from its callback: pairs started there one after the
// other all finish, and the link may be destroyed there while a primitive is on it.
TEST(DoipRoad, TheDataAvailableCallbackMayStartPrimitivesAndDestroyTheLink) {
    CDoipRoad road;
    ASSERT_TRUE(road.setUp(PDUHOST_SO, "ERROR")) << road.error;
    ASSERT_TRUE(road.startEntity({"127.0.0.198", 0x1001, {}})) << road.error;
    uint32_t hMod = 0, hCll = 0;
    ASSERT_EQ(road.connectModule(&hMod), 0u);
    ASSERT_EQ(road.openLink(hMod, {}, &hCll), 0u);
    // Runs 200 pairs on the link with this lambda as the starter. The link is still usable
    // afterwards and serves the second half of the test.
    const CallbackPairsResult run =
        CCallbackPairs::run(road.host, hMod, hCll, 200, [&](uint32_t* hCoP) {
            return road.start(hMod, hCll, PDU_COPT_SENDRECV, kReadVin, 1, 1, 0, hCoP);
        });
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.pairs, 200);
    EXPECT_EQ(run.errors, 0);

    gDestroy.once = false;
    // A promise that has delivered its value cannot be used again, so a repeated run needs a new
    // one.
    gDestroy.result = std::promise<uint32_t>();
    gDestroy.road = &road;
    gDestroy.hMod = hMod;
    gDestroy.hCll = hCll;
    // The future is taken and the handles are filled in before the callback is registered, as it
    // may be called from then on.
    std::future<uint32_t> destroyed = gDestroy.result.get_future();
    ASSERT_EQ(road.host.api.RegisterEventCallback(hMod, PDU_HANDLE_UNDEF, destroyTheLink), 0u);
    uint32_t hCoP = 0;
    ASSERT_EQ(road.start(hMod, hCll, PDU_COPT_SENDRECV, kReadVin, 1, 1, 0, &hCoP), 0u);
    // Asserted before get(), which would block without limit if the callback did not come.
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(destroyed.get(), 0u);
    T_PDU_STATUS status{};
    UNUM32 timestamp = 0, extra = 0;
    // The destroyed link's handle must be refused, which shows that the destroy took effect and
    // did not just return 0.
    EXPECT_EQ(road.host.api.GetStatus(hMod, hCll, PDU_HANDLE_UNDEF, &status, &timestamp, &extra),
              uint32_t(PDU_ERR_INVALID_HANDLE));
}

} // namespace
} // namespace vtest
