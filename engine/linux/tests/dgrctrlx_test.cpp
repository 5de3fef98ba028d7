// Drive control without a bus: the commands as the core hands them over, the task run once per
// millisecond, and a CAN layer that records what the unit sends and registers.
#include "dgrctrlx.h"

#include "dgrframe/dgr_access.h"
#include "dgrframe/dgr_commands.h"
#include "dgrframe/dgr_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <set>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Frame = std::array<uint8_t, 8>;

// ---- the trace and the CAN layer this unit uses ----
namespace {
// Kept so that the access test can search the trace texts for words that must not appear there.
std::vector<std::string> g_traces;
// A copy of one transmitted frame. With one task call per millisecond, the difference of two
// atCall values is the time between the frames in milliseconds.
struct SentFrame {
    uint32_t id;
    Frame data;
    uint32_t atCall; // task calls since the test began
};
std::vector<SentFrame> g_sent;
// A set, so inserting an identifier twice or removing an absent one shows in the return value of
// the two functions below.
std::set<uint32_t> g_rxIds;
uint32_t g_calls = 0;
} // namespace

// Defined here so that the unit under test links against it in place of a bus. The eight bytes are
// copied, so the record does not depend on the caller's buffer, and a wrong protocol type or
// length fails the running test.
uint8_t can_vTransmit(uint8_t protocolType, uint8_t, uint8_t, uint32_t id, const uint8_t* data,
                      uint8_t length, ProtocolChannel*, uint8_t) {
    EXPECT_EQ(protocolType, 6);
    EXPECT_EQ(length, 8);
    SentFrame f{id, {}, g_calls};
    std::copy(data, data + 8, f.data.begin());
    g_sent.push_back(f);
    return 0;
}
// False for an identifier that is registered already.
bool can_insertRxID(uint8_t, uint32_t id, ProtocolChannel*) {
    return g_rxIds.insert(id).second;
}
bool can_removeRxID(uint8_t, uint32_t id, ProtocolChannel*) {
    return g_rxIds.erase(id) == 1;
}
uint32_t can_getTimestamp() {
    return 1234;
}
// Texts longer than 511 characters are cut off by vsnprintf.
bool PDU_PutUserMsg_INFO(int, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    g_traces.emplace_back(text);
    return false;
}

namespace {

// The test's side of the key calculation. It has to equal the value the unit uses after
// DGRCTRLX_vSetSecret(nullptr), or unlock() fails and with it nearly every test here.
constexpr uint8_t SHIPPED_SECRET[16] = {0x3A, 0x91, 0x5C, 0x07, 0xE4, 0x28, 0xB6, 0x4D,
                                        0x72, 0x1F, 0xC8, 0x65, 0x0B, 0xD3, 0x9E, 0x40};
constexpr uint32_t REQ_ID = 0x100, RSP_ID = 0x101, SPEED_ID = 0x102;

using Answer = DGR_tAnswer;

uint32_t dword(const uint8_t* p) {
    return DGR_uiGetLe32(p);
}
Bytes words(std::initializer_list<uint16_t> ws) {
    return DGR_words(ws);
}

// The defaults form a set that INIT accepts, so a test changes just the field it is about.
struct InitArgs {
    uint16_t msrSrc = 0, cycleMs = 20, reqId = REQ_ID, rspId = RSP_ID, speedId = SPEED_ID;
    uint16_t maxBrk = 4000, maxEng = 8190, gradBrk = 100, gradEng = 8190, testMode = 0;
    int arch = -1, trans = -1; // -1: word absent
};

// Plays both partners of the unit: command() is the application's side and respond() the CAN side,
// while run() lets time pass. Nothing happens in the unit between these calls, so the tests can
// count frames exactly.
class DriveControl : public ::testing::Test {
  protected:
    // Tests also call this in the middle to begin again, so it has to reset the recorders and the
    // call count as well as the unit.
    void SetUp() override {
        g_traces.clear();
        g_sent.clear();
        g_rxIds.clear();
        g_calls = 0;
        channel = ProtocolChannel{};
        channel.link = 243;
        DGRCTRLX_vSetSecret(nullptr);
        DGRCTRLX_vInit();
    }

    Answer command(uint16_t id, const Bytes& params, uint32_t cmdId = 0x11223344) {
        return raw(DGR_command(id, cmdId, params));
    }
    // One full exchange. The request returns 1 even for a command that is refused; the verdict is
    // in the error field of the answer. The bytes are read after the second, empty fetch, so that
    // fetch must leave them in place.
    Answer raw(const Bytes& msg) {
        EXPECT_EQ(DGRCTRLX_ubDGRAppReq(msg.data(), ch, uint32_t(msg.size()), 0), 1);
        uint16_t len = 0;
        uint32_t ts = 0;
        EXPECT_GE(DGRCTRLX_ubDGRAppDataInd(&len, ch, &ts), 10);
        uint16_t again = 0;
        EXPECT_EQ(DGRCTRLX_ubDGRAppDataInd(&again, ch, &ts), 0) << "an answer is fetched once";
        Answer r;
        EXPECT_TRUE(DGR_bParseAnswer(DGRCTRLX_pubAnswer(), len, &r));
        return r;
    }

    // Fetches a seed, derives the key from it and sends the key back. A failed assertion leaves
    // only this function, hence the ASSERT_NO_FATAL_FAILURE around its callers.
    void unlock() {
        Answer seed = command(0x0F1C, {});
        ASSERT_EQ(seed.error, 0u);
        ASSERT_EQ(seed.data.size(), 8u);
        uint8_t key[8];
        DGR_vDeriveKey(seed.data.data(), SHIPPED_SECRET, key);
        ASSERT_EQ(command(0x102D, Bytes(key, key + 8)).error, 0u);
    }
    uint32_t init(const InitArgs& a) {
        // The order of the words is the layout of the command: ten words, 20 bytes.
        Bytes p = words({a.msrSrc, a.cycleMs, a.reqId, a.rspId, a.speedId, a.maxBrk, a.maxEng,
                         a.gradBrk, a.gradEng, a.testMode});
        // The optional words are told apart by position, so the loop ends at the first absent one:
        // arch 1 and trans 3 give 24 bytes, and trans without arch is not sent.
        for (int w : {a.arch, a.trans}) {
            if (w < 0) break;
            Bytes b = words({uint16_t(w)});
            p.insert(p.end(), b.begin(), b.end());
        }
        return command(0x1C2B, p).error;
    }
    // The unit's response: run state 3 (engine running), gear 4.
    void respond(uint8_t enable, uint8_t pedal, uint16_t arch = 1, uint8_t dlc = 8) {
        // Builds the frame in the given layout and hands it straight to the receive function. dlc
        // can be made smaller than 8 to act out a short frame.
        DGR_tResponse r{};
        r.runState = 3;
        r.enable = enable;
        r.brakePedal = pedal;
        r.engineSpeed = 800;
        r.gear = 4;
        uint8_t f[8];
        DGR_vEncodeResponse(arch, r, f);
        DGRCTRLX_vCanDataInd(ch, RSP_ID, f, dlc, 0, 0);
    }
    // Task calls (1 ms each); the unit answers every 20 ms unless silent.
    void run(uint32_t calls, bool unitAnswers = true, uint8_t enable = 1, uint16_t arch = 1) {
        for (uint32_t i = 0; i < calls; ++i) {
            // Counted before the task runs, so a frame sent in the first call has atCall 1. The
            // count goes on over several run() calls, and the answers fall on multiples of 20
            // since SetUp.
            ++g_calls;
            DGRCTRLX_vTask(ch);
            if (unitAnswers && g_calls % 20 == 0) respond(enable, 0, arch);
        }
    }
    uint32_t getStatus(uint32_t engine, uint32_t brake, Answer* out = nullptr) {
        // GETSTATUS is not only a query: its second and third values are the engine and brake
        // torque wanted for the coming request frames. It also restarts the 2 s supervision.
        Answer a = command(0x6B7A, DGR_dwords({0, engine, brake}));
        if (out) *out = a;
        return a.error;
    }
    // Unlocked, initialised, answering and driving under control.
    void startControl(const InitArgs& args = {}) {
        ASSERT_NO_FATAL_FAILURE(unlock());
        ASSERT_EQ(init(args), 0u);
        // The response must use the layout chosen at INIT, because the two architectures keep
        // their CRC in different bytes. An absent word counts as architecture 1.
        uint16_t arch = args.arch == 2 ? 2 : 1;
        respond(1, 0, arch);
        respond(1, 0, arch);
        // Parameter 1 goes on into control, state 12; with 0 the unit stays in state 6.
        ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
        ASSERT_EQ(DGRCTRLX_ubControlState(), 12);
        // Drops what was sent on the way here, so the tests count only frames sent under control.
        g_sent.clear();
    }
    std::vector<uint16_t> brakeTorques(uint16_t arch = 1) {
        std::vector<uint16_t> out;
        for (const SentFrame& f : g_sent)
            out.push_back(DGR_stDecodeRequest(arch, 2, f.data.data()).brakeTorque);
        return out;
    }

    ProtocolChannel channel{};
    ProtocolChannel* ch = &channel;
};

TEST_F(DriveControl, AccessCheckAndMalformedCommands) {
    // A key before any seed proves nothing.
    EXPECT_EQ(command(0x102D, Bytes(8, 0)).error, 8224u);
    EXPECT_EQ(init({}), 8224u) << "INIT needs a valid key";
    Answer seed1 = command(0x0F1C, {});
    Answer seed2 = command(0x0F1C, {});
    // A new seed replaces the older one, so a key made from seed1 is refused below.
    EXPECT_NE(seed1.data, seed2.data) << "seeds come from the random source";
    uint8_t key[8];
    DGR_vDeriveKey(seed1.data.data(), SHIPPED_SECRET, key);
    EXPECT_EQ(command(0x102D, Bytes(key, key + 8)).error, 8224u) << "the key of an older seed";
    DGR_vDeriveKey(seed2.data.data(), SHIPPED_SECRET, key);
    // Neither the wrong key before nor this one, a byte short, uses up the seed: the right key is
    // still accepted afterwards.
    EXPECT_EQ(command(0x102D, Bytes(key, key + 7)).error, 8208u);
    EXPECT_EQ(command(0x102D, Bytes(key, key + 8)).error, 0u);
    EXPECT_EQ(init({}), 0u);
    for (const std::string& t : g_traces)
        EXPECT_EQ(t.find("Secret"), std::string::npos) << t;

    // Too short for its header: 8208 with zero ids.
    Answer shortOne = raw({0x2B, 0x1C, 0x01});
    EXPECT_EQ(shortOne.error, 8208u);
    EXPECT_EQ(shortOne.messageId, 0);
    EXPECT_EQ(shortOne.commandId, 0u);
    // The answer repeats message id and command id even when the message is unknown, so the caller
    // can match the refusal to its command.
    Answer unknown = command(0x1234, {}, 0xCAFEBABE);
    EXPECT_EQ(unknown.error, 8209u);
    EXPECT_EQ(unknown.messageId, 0x1234);
    EXPECT_EQ(unknown.commandId, 0xCAFEBABEu);
    // One byte short of the three values. The refusal still carries 18 zero bytes of data, where a
    // status in the watchdog test has 30.
    Answer badStatus = command(0x6B7A, Bytes(11, 0));
    EXPECT_EQ(badStatus.error, 8208u);
    EXPECT_EQ(badStatus.data, Bytes(18, 0));
}

TEST_F(DriveControl, InitChecksItsParameters) {
    ASSERT_NO_FATAL_FAILURE(unlock());
    struct Case {
        const char* what;
        InitArgs args;
        uint32_t error;
    };
    // Each set breaks a single rule, mostly by the smallest step, such as a brake limit of 4095 or
    // a response id of 2048.
    InitArgs cycle9, cycle281, sameIds, reqIdLow, rspIdHigh, brk4095, eng8191, test2, src3;
    cycle9.cycleMs = 9;
    cycle281.cycleMs = 281;
    sameIds.rspId = REQ_ID;
    reqIdLow.reqId = 1;
    rspIdHigh.rspId = 2048;
    brk4095.maxBrk = 4095;
    eng8191.gradEng = 8191;
    test2.testMode = 2;
    src3.msrSrc = 3;
    const Case cases[] = {
        {"cycle 9 ms", cycle9, 8260},
        {"cycle 281 ms", cycle281, 8260},
        {"equal ids", sameIds, 8260},
        {"request id 1", reqIdLow, 8260},
        {"response id 2048", rspIdHigh, 8260},
        {"max brake 4095", brk4095, 8260},
        {"engine gradient 8191", eng8191, 8260},
        {"test mode 2", test2, 8260},
        {"source 3", src3, 8260},
    };
    // A refused INIT must leave nothing behind: the state stays 0 and no identifier is registered.
    // The access is kept, so one unlock serves the whole loop and the good INIT after it.
    for (const Case& c : cases) {
        EXPECT_EQ(init(c.args), c.error) << c.what;
        EXPECT_EQ(DGRCTRLX_ubControlState(), 0) << c.what;
        EXPECT_TRUE(g_rxIds.empty()) << c.what;
    }
    // One byte short of the ten required words, which is a length error and not a range error.
    EXPECT_EQ(command(0x1C2B, Bytes(19, 0)).error, 8208u);
    EXPECT_EQ(init({}), 0u);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 3);
    // Besides the response and speed identifiers the unit registers identifier 1, the value
    // refused above as a request id.
    EXPECT_EQ(g_rxIds, (std::set<uint32_t>{RSP_ID, SPEED_ID, 1}));
    EXPECT_EQ(command(0xBACD, {}).error, 0u);
    EXPECT_TRUE(g_rxIds.empty()) << "EXIT removes the identifiers";
    EXPECT_EQ(DGRCTRLX_ubControlState(), 0);
}

TEST_F(DriveControl, RequestFrameEveryCycleWithCounterAndCrc) {
    ASSERT_NO_FATAL_FAILURE(unlock());
    ASSERT_EQ(init({}), 0u);
    run(200);
    // 200 ms at the default cycle of 20 ms.
    ASSERT_EQ(g_sent.size(), 10u);
    for (size_t i = 0; i < g_sent.size(); ++i) {
        const SentFrame& f = g_sent[i];
        EXPECT_EQ(f.id, REQ_ID);
        if (i > 0) {
            EXPECT_EQ(f.atCall - g_sent[i - 1].atCall, 20u);
        }
        // The counter sits in the upper half of byte 6 and starts at 1 with the first frame; the
        // mask allows for its wrap after 15.
        EXPECT_EQ(f.data[6] >> 4, (i + 1) & 0x0F) << "counter";
        // In this layout the CRC is the last byte and covers the seven before it, so it has to be
        // formed after the counter is set.
        EXPECT_EQ(f.data[7], DGR_crc8(f.data.data(), 7));
        EXPECT_EQ(f.data[0], 0x01) << "ok bit only: initialised, no drive";
    }
}

TEST_F(DriveControl, OnlyRunsOfAnElapsedMillisecondCountTime) {
    ASSERT_NO_FATAL_FAILURE(unlock());
    ASSERT_EQ(init({}), 0u);
    // Goes through the table the core uses instead of calling the task directly: vEngineTask is
    // told the elapsed time, then vTask does the work for the channel.
    const PDU_tProtocolOps& row = DGRCTRLX_stOps;
    ASSERT_TRUE(row.vEngineTask && row.vTask);
    for (int i = 0; i < 40; ++i) {
        row.vEngineTask(0); // a run for a command that just arrived
        row.vTask(ch, 0);
    }
    // Forty runs without elapsed time send nothing, while forty runs of 1 ms give two frames. If
    // runs were counted instead of time, a burst of commands would shorten the cycle.
    EXPECT_TRUE(g_sent.empty());
    for (int i = 0; i < 40; ++i) {
        row.vEngineTask(1);
        row.vTask(ch, 0);
    }
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(DriveControl, TorqueLimitsAndGearBits) {
    ASSERT_NO_FATAL_FAILURE(startControl());
    ASSERT_EQ(getStatus(0, 1000), 0u);
    run(60);
    // The default brake gradient of 100 holds per frame, so three frames climb 100, 200, 300
    // towards the wanted 1000.
    EXPECT_EQ(brakeTorques(), (std::vector<uint16_t>{100, 200, 300}));
    // 9000 is above the engine limit of 8190. The engine gradient is also 8190, so the first frame
    // reaches the limit in one step.
    ASSERT_EQ(getStatus(9000, 0), 0u);
    g_sent.clear();
    run(20);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(DGR_stDecodeRequest(1, 2, g_sent[0].data.data()).engineTorque, 8190);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 12) << "outside test mode a limit does not stop";

    // Architecture 1, transmission 3: gear min in byte 3 bits 4-7, gear max in byte 6 bits 0-3.
    SetUp();
    InitArgs t3;
    t3.arch = 1;
    t3.trans = 3;
    ASSERT_NO_FATAL_FAILURE(startControl(t3));
    // A minimum gear of 8 with a maximum of 5 is refused; 2 and 5 are taken and show up in the
    // next frame.
    EXPECT_EQ(command(0x2A3E, words({8, 5})).error, 8260u);
    ASSERT_EQ(command(0x2A3E, words({2, 5})).error, 0u);
    run(20);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].data[3] >> 4, 2);
    EXPECT_EQ(g_sent[0].data[6] & 0x0F, 5);
}

TEST_F(DriveControl, TestModeStopsAtTheFirstLimitedFrame) {
    InitArgs test;
    test.testMode = 1;
    ASSERT_NO_FATAL_FAILURE(startControl(test));
    // 1000 with a gradient of 100 means that the first frame would have to be limited, which is
    // what test mode does not tolerate.
    ASSERT_EQ(getStatus(0, 1000), 0u);
    run(20);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(DGRCTRLX_uiLastError(), 8457u);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 3);
    // The frame of that same cycle is still sent, but already with torque 0, so the limited value
    // of 100 never reaches the bus.
    EXPECT_EQ(brakeTorques(), (std::vector<uint16_t>{0}));
    EXPECT_EQ(g_sent[0].data[0] & 0x02, 0) << "control no longer active";
}

TEST_F(DriveControl, RefusedInitKeepsTheLayoutOfTheDrive) {
    InitArgs a2;
    a2.arch = 2;
    ASSERT_NO_FATAL_FAILURE(startControl(a2));
    ASSERT_EQ(getStatus(0, 100), 0u);
    // These arguments name no architecture. Had the refused command stored its parameters, the
    // frames of the running drive would change layout.
    EXPECT_EQ(init({}), 8211u) << "INIT during a drive";
    run(20, true, 1, 2);
    ASSERT_EQ(g_sent.size(), 1u);
    const Frame& f = g_sent[0].data;
    // Architecture 2 has the CRC in byte 0, over bytes 1 to 7; architecture 1 has it in byte 7.
    EXPECT_EQ(f[0], DGR_crc8(f.data() + 1, 7)) << "still architecture 2";
    EXPECT_EQ(DGR_stDecodeRequest(2, 2, f.data()).brakeTorque, 100);
}

TEST_F(DriveControl, WatchdogsStopTheDrive) {
    // No GETSTATUS for 2 s.
    ASSERT_NO_FATAL_FAILURE(startControl());
    // No GETSTATUS is sent in this time. 1980 ms are still within the 2 s, and the 40 ms after
    // them pass the limit, though the response frames keep coming.
    run(1980);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 12);
    run(40);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 3);
    Answer st;
    ASSERT_EQ(getStatus(0, 0, &st), 0u);
    // The first four bytes of the status hold the reason of the last stop, so the caller learns it
    // from its next GETSTATUS.
    EXPECT_EQ(dword(st.data.data()), 8464u);

    // No response frame for 300 ms: 8465, and the status shows the CRC error bit (5).
    SetUp();
    ASSERT_NO_FATAL_FAILURE(startControl());
    ASSERT_EQ(getStatus(0, 0), 0u);
    // 280 ms of silence are still allowed, and 320 ms are past the 300 ms limit.
    run(280, false);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 12);
    run(40, false);
    EXPECT_EQ(DGRCTRLX_uiLastError(), 8465u);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 3);
    ASSERT_EQ(getStatus(0, 0, &st), 0u);
    ASSERT_EQ(st.data.size(), 30u);
    EXPECT_EQ(st.data[13] & 0x20, 0x20);
    EXPECT_EQ(st.data[13] & 0x10, 0) << "no longer connected";
    // Bytes 22 to 29 must hold this fixed pattern once the connection is lost, not values from the
    // last response frame.
    EXPECT_EQ(Bytes(st.data.begin() + 22, st.data.end()),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0x0F, 0xFF}));
}

TEST_F(DriveControl, ResponseFramesStopTheDrive) {
    struct Case {
        const char* what;
        uint8_t enable, pedal;
        uint32_t reason;
    };
    const Case cases[] = {
        {"enable clear twice", 0, 0, 8450},
        {"pedal pressed without start sequence", 1, 1, 8451},
        {"pedal not available ten times", 1, 3, 8460},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_NO_FATAL_FAILURE(startControl());
        // Ten frames are what the last case needs. The other two stop the drive earlier, so the
        // frames that follow must not replace the first reason.
        for (int i = 0; i < 10; ++i)
            respond(c.enable, c.pedal);
        EXPECT_EQ(DGRCTRLX_ubControlState(), 3) << c.what;
        EXPECT_EQ(DGRCTRLX_uiLastError(), c.reason) << c.what;
    }
    // Short response frames carry nothing.
    SetUp();
    ASSERT_NO_FATAL_FAILURE(startControl());
    // With enable clear and the pedal pressed, these frames would stop the drive if their contents
    // were used.
    for (int i = 0; i < 3; ++i)
        respond(0, 1, 1, 7);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 12);
    EXPECT_EQ(command(0x6E55, {}).data, words({1})) << "enable as the last full frame had it";
}

TEST_F(DriveControl, CommandsInTheWrongState) {
    // state 0 (not initialised), 3 (initialised), 6 (drive), 12 (control).
    struct Case {
        uint16_t id;
        Bytes params;
        uint32_t in0, in3, in6, in12;
    };
    // One expected error per starting state, with 0 for accepted. STARTDRIVE, for example, gives
    // 8256 before INIT, 0 once initialised and 8211 during a drive.
    const Case cases[] = {
        {0x4F5E, words({0}), 8256, 0, 8211, 8211},    // STARTDRIVE
        {0xCBDE, {}, 8256, 8219, 0, 8223},            // STARTCONTROL
        {0xBACD, {}, 8211, 0, 8211, 8211},            // EXIT
        {0x2A3E, words({1, 2}), 8222, 8222, 8222, 0}, // SETGEAR
        {0x3B2D, words({3}), 8222, 8222, 8222, 0},    // RQACTV
        {0x4C3E, words({1}), 8222, 8222, 8222, 0},    // SETFLDSSUP
        {0x5D4F, words({10}), 8222, 8222, 8222, 0},   // SETSHIFTCHR
        {0xFE0B, {}, 8222, 8222, 8222, 0},            // ENDPHASE
        {0xEDFA, {}, 8222, 8222, 8222, 0},            // STOPCONTROL
        {0xDCEF, {}, 8222, 8222, 8222, 0},            // HOLD
    };
    // Builds the wanted state from a fresh SetUp. This is done for each pair of command and state,
    // because an accepted command may change the state for the next one.
    auto enter = [&](int state) {
        SetUp();
        if (state == 0) return;
        unlock();
        ASSERT_EQ(init({}), 0u);
        respond(1, 0);
        respond(1, 0);
        if (state == 6) {
            ASSERT_EQ(command(0x4F5E, words({0})).error, 0u);
        }
        if (state == 12) {
            ASSERT_EQ(command(0x4F5E, words({1})).error, 0u);
        }
        ASSERT_EQ(DGRCTRLX_ubControlState(), state);
    };
    for (const Case& c : cases) {
        const uint32_t expected[] = {c.in0, c.in3, c.in6, c.in12};
        const int states[] = {0, 3, 6, 12};
        for (int i = 0; i < 4; ++i) {
            ASSERT_NO_FATAL_FAILURE(enter(states[i]));
            EXPECT_EQ(command(c.id, c.params).error, expected[i])
                << std::hex << "message 0x" << c.id << std::dec << " in state " << states[i];
            // A refused command must leave the state as it was. Accepted ones may change it, so
            // they are not checked here.
            if (expected[i] != 0) {
                EXPECT_EQ(DGRCTRLX_ubControlState(), states[i]);
            }
        }
    }
    // Range checks and the unit's bits.
    ASSERT_NO_FATAL_FAILURE(enter(12));
    // 2 and 11 lie just above the values 1 and 10 that the table sends with success; the state is
    // right, so only the range is refused.
    EXPECT_EQ(command(0x4C3E, words({2})).error, 8260u);
    EXPECT_EQ(command(0x5D4F, words({11})).error, 8260u);
    ASSERT_NO_FATAL_FAILURE(enter(3));
    respond(0, 0);
    EXPECT_EQ(command(0x4F5E, words({1})).error, 8214u) << "enable bit clear";
    // Enable is set again here, so the refusal below is due to the pedal and not to the enable bit
    // of the check before.
    respond(1, 1);
    respond(1, 1);
    EXPECT_EQ(command(0x4F5E, words({1})).error, 8215u) << "brake pedal pressed";
    EXPECT_EQ(DGRCTRLX_ubControlState(), 3);
}

TEST_F(DriveControl, StopDriveAndHoldTakeTheirReasons) {
    ASSERT_NO_FATAL_FAILURE(startControl());
    // The missing reason bytes do not make the command invalid; HOLD enters state 96 with 8448 as
    // its reason.
    EXPECT_EQ(command(0xDCEF, {}).error, 0u) << "HOLD without its reason bytes";
    EXPECT_EQ(DGRCTRLX_ubControlState(), 96);
    EXPECT_EQ(DGRCTRLX_uiLastError(), 8448u);
    // STOPDRIVE also ends a hold. Its single byte is too short for a four-byte reason and is still
    // accepted.
    EXPECT_EQ(command(0x5A6F, {0x01}).error, 0u);
    EXPECT_EQ(DGRCTRLX_ubControlState(), 3);
    EXPECT_EQ(DGRCTRLX_uiLastError(), 8448u) << "STOPDRIVE keeps an earlier reason";

    SetUp();
    ASSERT_NO_FATAL_FAILURE(startControl());
    // Without parameters and without an earlier reason the unit enters 8449 itself.
    EXPECT_EQ(command(0x5A6F, {}).error, 0u);
    EXPECT_EQ(DGRCTRLX_uiLastError(), 8449u);
    SetUp();
    ASSERT_NO_FATAL_FAILURE(startControl());
    // A full four-byte reason is taken over as it is and can be read back.
    EXPECT_EQ(command(0x5A6F, DGR_dwords({4711})).error, 0u);
    EXPECT_EQ(DGRCTRLX_uiLastError(), 4711u);
}

} // namespace
