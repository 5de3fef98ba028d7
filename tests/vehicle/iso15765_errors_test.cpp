// How a primitive ends when the bus or the ECU fails it: each transport time-out and each
// refusal of the ECU gives its own code, no earlier than the time set for it.
#include "VehicleTest.h"

#include "cpsets/comparam_sets.h"

#include <ostream>
#include <string>

namespace vtest {
namespace {

// The transport's own codes, passed through to the PC.
constexpr int kTpNoFcOrCf = 1, kTpTooManyWaits = 4, kTpOverflow = 5;

// Every transport time-out of the rows is 150 ms, far from the 1 s defaults, and P2max 500 ms,
// so that the transport's time-out always comes first.
constexpr uint32_t kTpTimeoutMs = 150;
constexpr uint32_t kP2MaxMs = 500;
// The engine's FC after a FF (CP_Br).
constexpr uint32_t kFcDelayMs = 100;
// The FC delay of the row that freezes the bus before the engine's FC: time enough for the
// test to freeze the bus however late it is scheduled after the engine's start-of-message
// event.
constexpr uint32_t kLongFcDelayMs = 1000;

const Bytes kVinRead = {0x22, 0xF1, 0x90}; // answered in 3 frames (FF + 2 CFs)
// A write that needs a FF: the ECU's FC decides how it goes on.
const Bytes kVinWrite = {0x2E, 0xF1, 0x90, 'W', 'V', 'W', 'Z', 'Z', 'Z', '1',
                         'J',  'Z',  '3',  'W', '3', '8', '6', '7', '5', '2'};

enum class Freeze : uint8_t {
    None,
    BeforeRequest, // nothing the engine sends is confirmed
    // The engine's FC to the answer is not confirmed: the bus freezes once the engine reports
    // the answer's FF (its start-of-message event), so the engine has the FF whatever order
    // the daemon writes the frame to its participants in.
    AfterEngineGotFf,
};

struct ErrorCase {
    const char* name;
    std::vector<std::string> ecuArgs;
    Bytes request;
    Freeze freeze;
    int code;       // of the VCI_CMD_ERR between the executing event and the acknowledge
    uint32_t minMs; // from the executing event to the error, at least
    uint32_t fcDelayMs = kFcDelayMs;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class PrimitiveError : public VehicleTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PrimitiveError, EndsWithItsCodeAfterItsTime) {
    const ErrorCase& c = GetParam();
    std::vector<std::string> ecu = {"--n-bs-ms", "3000", "--n-cr-ms", "3000"};
    ecu.insert(ecu.end(), c.ecuArgs.begin(), c.ecuArgs.end());
    startRoad({ecu});
    Bytes altl = isoAltl();
    const uint32_t tp = kTpTimeoutMs * 10, br = c.fcDelayMs * 10; // units of 100 µs
    setAl(&altl, CP15765_3_OFS_P2MAX, 4, kP2MaxMs * 10);
    setTl(&altl, CP15765_2_OFS_AS, 4, tp);
    setTl(&altl, CP15765_2_OFS_AR, 4, tp);
    setTl(&altl, CP15765_2_OFS_BS, 4, tp);
    setTl(&altl, CP15765_2_OFS_CR, 4, tp);
    // The engine's FC waits, time enough to freeze the bus after the answer's FF.
    setTl(&altl, CP15765_2_OFS_BR, 4, br);
    setTl(&altl, CP15765_2_OFS_CANMAXNUMWAITFRAMES, 2, 2);
    if (c.freeze == Freeze::AfterEngineGotFf) setAl(&altl, CP15765_3_OFS_STARTMSGINDENABLE, 1, 1);
    ASSERT_TRUE(road.openIsoLink(0, altl, {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();

    CopRequest s;
    s.hCoP = 40;
    s.request = c.request;
    s.expected.push_back({VCI_RESP_ANY, 1, {}, {}});
    if (c.freeze == Freeze::BeforeRequest) road.freezeBus(true);
    ASSERT_TRUE(road.pc.send(copMsg(s)));
    std::vector<EngineMsg> got;
    std::vector<int> codes = {VCI_EVT_EXECUTING, c.code, VCI_ACK};
    if (c.freeze == Freeze::AfterEngineGotFf) {
        got = road.pc.collect([&](const EngineMsg& m) {
            return m.m.type == VCI_CMD_ERR && m.m.err.code == VCI_EVT_START_OF_MSG;
        });
        ASSERT_NE(findErr(got, VCI_EVT_START_OF_MSG), nullptr) << "the engine got the FF";
        road.freezeBus(true);
        codes.insert(codes.begin() + 1, VCI_EVT_START_OF_MSG);
    }
    std::vector<EngineMsg> rest = road.untilAck(s.hCoP, 5000);
    got.insert(got.end(), rest.begin(), rest.end());
    road.freezeBus(false);
    EXPECT_EQ(errCodes(got), codes);
    EXPECT_TRUE(responses(got).empty());
    const EngineMsg* started = findErr(got, VCI_EVT_EXECUTING);
    const EngineMsg* failed = findErr(got, c.code);
    ASSERT_TRUE(started && failed);
    uint32_t elapsedMs = (failed->m.err.timestamp - started->m.err.timestamp) / 1000;
    // Real processes on the wall clock: a time-out may be reported late, never early (a late
    // turn of the engine's loop makes its owed runs before it takes in what came meanwhile),
    // so only the earliest time is checked.
    EXPECT_GE(elapsedMs, c.minMs);
}

const ErrorCase kErrorCases[] = {
    {"RequestNeverConfirmed",
     {},
     kVinRead,
     Freeze::BeforeRequest,
     VCI_ERR_REQUEST_TIMEOUT,
     kTpTimeoutMs},
    {"OwnFlowControlNeverConfirmed",
     {},
     kVinRead,
     Freeze::AfterEngineGotFf,
     VCI_ERR_RESPONSE_TIMEOUT,
     kLongFcDelayMs + kTpTimeoutMs,
     kLongFcDelayMs},
    {"NoFlowControl", {"--fault", "nofc"}, kVinWrite, Freeze::None, kTpNoFcOrCf, kTpTimeoutMs},
    {"ReservedFlowStatusIsIgnored",
     {"--fault", "badfs"},
     kVinWrite,
     Freeze::None,
     kTpNoFcOrCf,
     kTpTimeoutMs},
    {"ConsecutiveFrameLost",
     {"--fault", "drop:1"},
     kVinRead,
     Freeze::None,
     kTpNoFcOrCf,
     kFcDelayMs + kTpTimeoutMs},
    // A wrong SN is ignored; the CFs after it do not fit either, so N_Cr ends the message.
    {"WrongSequenceNumber",
     {"--fault", "wrongsn:1"},
     kVinRead,
     Freeze::None,
     kTpNoFcOrCf,
     kFcDelayMs + kTpTimeoutMs},
    {"FlowControlOverflow", {"--fault", "overflow"}, kVinWrite, Freeze::None, kTpOverflow, 0},
    // CP_CanMaxNumWaitFrames is 2: the third WAIT (40 ms after the first) ends it.
    {"MoreWaitsThanAllowed",
     {"--fault", "wait:3:20"},
     kVinWrite,
     Freeze::None,
     kTpTooManyWaits,
     40},
    {"NoAnswerAtAll",
     {"--answer", "22F190="},
     kVinRead,
     Freeze::None,
     VCI_ERR_APPL_TIMEOUT,
     kP2MaxMs},
};

INSTANTIATE_TEST_SUITE_P(Iso15765, PrimitiveError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vtest
