// The engine's TP 1.6 module against the simulated TP 1.6 control unit, both as pure step
// functions on one virtual clock (1 ms a tick): every frame of one goes to the other, and the
// bus confirms each engine frame as it is delivered.
#include "simecu/Tp16Server.h"
#include "tp16_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace tp16test;
using simecu::CTp16Server;
using simecu::Tp16Faults;
using simecu::Tp16ServerConfig;

// One frame as it crossed the bus. Both directions share one log, so `fromEngine` is what tells
// them apart.
struct BusFrame {
    uint32_t id;
    Bytes data;
    bool fromEngine;
};

// Joins the two step functions: `run` advances the clock, `carry` empties the engine's send queue
// into the unit, and `deliver` passes the unit's frames back. Nothing happens between calls, so a
// test must call `run` for any timer to expire.
class Tp16PairTest : public CTp16Fixture {
  protected:
    // Builds a fresh unit with its faults in place before the first frame. The log is left as it
    // is, so a test looping over cases clears it itself.
    void startServer(const Tp16ServerConfig& c = {}, const Tp16Faults& f = {}) {
        server = std::make_unique<CTp16Server>(c);
        server->setFaults(f);
    }
    // Carries frames both ways until nothing moves.
    void carry() {
        // The bound stops the test from hanging should the two sides answer each other without
        // end.
        for (int guard = 0; guard < 1000; ++guard) {
            bool moved = false;
            while (!bench.sent.empty()) {
                SentFrame f = bench.sent.front();
                // The frame is copied and taken off the queue first, because the confirmation and
                // the unit's reply below may make the engine queue more.
                bench.sent.pop_front();
                log.push_back({f.id, f.data, true});
                // The confirmation comes before the unit sees the frame, so the engine knows its
                // frame is out before any reply to it arrives.
                TP16_vCanCon(&ch, uint8_t(f.data.size()), 0);
                canbus::CanFrame cf;
                cf.id = f.id;
                cf.len = uint8_t(f.data.size());
                std::copy(f.data.begin(), f.data.end(), cf.data);
                deliver(server->onFrame(cf, nowUs));
                moved = true;
            }
            if (!moved) return;
        }
    }
    void deliver(const std::vector<canbus::CanFrame>& frames) {
        for (const canbus::CanFrame& f : frames) {
            // Every frame of the unit is logged, but the engine gets only those whose id is
            // registered in `rxIds`.
            log.push_back({f.id, Bytes(f.data, f.data + f.len), false});
            if (std::find(bench.rxIds.begin(), bench.rxIds.end(), f.id) != bench.rxIds.end())
                TP16_ubCanInd(f.data, &ch, f.len, uint32_t(nowUs));
        }
    }
    // Each tick moves the clock first, then steps the engine, then the unit. Carrying after each
    // step lets replies arrive within the same millisecond.
    void run(int ms) {
        for (int i = 0; i < ms; ++i) {
            nowUs += 1000;
            TP16_vTask(&ch, true);
            carry();
            deliver(server->onTick(nowUs));
            carry();
        }
    }
    // Runs until the application state is no longer "in process" and reads it.
    uint32_t runUntilIndication(int maxMs, uint16_t* len = nullptr) {
        // The state is checked before each tick, so an indication that is already there costs no
        // time. If `maxMs` runs out, the state is read as it stands and the caller's comparison
        // fails.
        for (int i = 0; i < maxMs; ++i) {
            if (tp16()->appState != TP16_APP_PROCESS && tp16()->appState != TP16_APP_IDLE) break;
            run(1);
        }
        return appInd(len);
    }
    uint32_t connect() {
        TP16_vOpen(&ch);
        TP16_InitCom(&ch);
        TP16_vConReq(&ch);
        return runUntilIndication(5000);
    }
    // Returns the answer without its header, or nothing unless the state is ready. `len` counts
    // from the start of the buffer, header included, so it serves as the end offset.
    Bytes request(const Bytes& service, uint32_t* state, int maxMs = 10000) {
        EXPECT_EQ(TP16_ubAppReq(service.data(), uint32_t(service.size()), &ch), 1);
        uint16_t len = 0;
        *state = runUntilIndication(maxMs, &len);
        if (*state != TP16_APP_READY) return {};
        return Bytes(tp16()->buffer + header, tp16()->buffer + len);
    }
    std::vector<Bytes> engineFrames() const {
        std::vector<Bytes> v;
        for (const BusFrame& f : log)
            if (f.fromEngine) v.push_back(f.data);
        return v;
    }

    std::unique_ptr<CTp16Server> server;
    // Microseconds, shared by both sides. It runs on from case to case within a test.
    uint64_t nowUs = 1000000;
    std::vector<BusFrame> log;
};

TEST_F(Tp16PairTest, ConnectionStartsByTheUnitsHandshake) {
    struct Case {
        const char* name;
        bool controlAck;
        int notReady;
        Bytes keyBytes;
        uint32_t result;
    };
    const Case cases[] = {
        {"default", false, 0, {0x6B, 0x8F}, TP16_APP_READY},
        {"acknowledged key bytes and invitation", true, 0, {0x6B, 0x8F}, TP16_APP_READY},
        {"two not-ready setup replies", false, 2, {0x6B, 0x8F}, TP16_APP_READY},
        {"three not-ready setup replies", false, 3, {0x6B, 0x8F}, TP16_APP_ERR_SETUP},
        {"refused key bytes", false, 0, {0x01, 0x8A}, TP16_APP_DISCONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all cases, so the channel and log start anew here; the checks by
        // frame index below depend on it.
        reset();
        log.clear();
        Tp16ServerConfig cfg;
        cfg.controlAskAck = c.controlAck;
        cfg.keyByte1 = c.keyBytes[0];
        cfg.keyByte2 = c.keyBytes[1];
        Tp16Faults f;
        f.notReadyAtSetup = c.notReady;
        startServer(cfg, f);
        uint16_t len = 0;
        // The steps of the connection are called directly because `connect` does not hand out the
        // length checked below.
        TP16_vOpen(&ch);
        TP16_vConReq(&ch);
        uint32_t st = runUntilIndication(5000, &len);
        EXPECT_EQ(st, c.result);
        std::vector<Bytes> sent = engineFrames();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0], (Bytes{0x01, 0xC0, 0x40}));
        if (c.result == TP16_APP_READY) {
            ASSERT_EQ(len, 6);
            // The third and fourth bytes are the key bytes configured for the unit, here 0x6B and
            // 0x8F.
            EXPECT_EQ(Bytes(tp16()->buffer, tp16()->buffer + 6),
                      (Bytes{0x55, 0x01, 0x6B, 0x8F, 0xFE, 0x02}));
            EXPECT_EQ(sent[1], (Bytes{0xA0, 0x0F, 0xCA, 0x72, 0x32, 0xCA}));
            EXPECT_EQ(sent[2], (Bytes{0x30, 0x01}));
            EXPECT_NE(std::find(sent.begin(), sent.end(), Bytes{0x30, 0x70}), sent.end());
            EXPECT_TRUE(server->connected());
        }
        if (c.result == TP16_APP_DISCONNECT) {
            EXPECT_EQ(sent.back(), (Bytes{0xA8}));
        }
    }
}

TEST_F(Tp16PairTest, RequestsAndAnswersByFault) {
    struct Case {
        const char* name;
        Tp16Faults faults;
        uint8_t format;
        Bytes service;
        uint32_t result;
    };
    Tp16Faults none, checksum, pending, segments, notReadyBlock;
    checksum.wrongChecksum = 1;
    pending.pending = 1;
    segments.segmentBytes = 100;
    notReadyBlock.notReadyAtBlock = 1;
    Bytes write(300, 0x5A);
    write[0] = 0x3B;
    write[1] = 0x07;
    const Case cases[] = {
        {"255-byte block", none, 0, {0x21, 0x01}, TP16_APP_READY},
        {"2-byte request in format 1", none, 1, {0x1A, 0x9B}, TP16_APP_READY},
        {"wrong checksum", checksum, 0, {0x21, 0x01}, TP16_APP_ERR_CHECKSUM},
        {"response pending first", pending, 0, {0x21, 0x01}, TP16_APP_READY},
        {"answer in fast segments", segments, 0, {0x21, 0x01}, TP16_APP_READY},
        {"300 bytes in format 8 with a repeated block", notReadyBlock, 8, write, TP16_APP_READY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        log.clear();
        Tp16ServerConfig cfg;
        cfg.requestsHaveHeader = c.format != 8;
        startServer(cfg, c.faults);
        ASSERT_EQ(connect(), TP16_APP_READY);
        // Set only after the connection is up, so the format applies to the request and not to the
        // handshake.
        setByte(CPTP16_OFS_HEADERFORMATKW, c.format);
        uint32_t st = 0;
        Bytes answer = request(c.service, &st);
        ASSERT_EQ(st, c.result);
        ASSERT_FALSE(server->requests().empty());
        // Checked for the failing row too: with a wrong checksum the request still reached the
        // unit, and only the answer was bad.
        EXPECT_EQ(server->requests().back(), c.service);
        if (c.result != TP16_APP_READY) continue;
        // The unit's own service code gives the expected answer, so the pending row must end with
        // the final answer and not the pending reply.
        Bytes expected = server->kwp().answer(c.service);
        EXPECT_EQ(answer, expected);
    }
}

TEST_F(Tp16PairTest, TesterPresentKeepsTheChannelOrEndsIt) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "answered negatively");
        reset();
        log.clear();
        Tp16Faults f;
        f.noTesterService = !answered;
        startServer({}, f);
        ASSERT_EQ(connect(), TP16_APP_READY);
        // 3.5 s leaves room for three periods of 1 s but not a fourth. When the first is refused
        // the channel closes, so the count stays at one.
        run(3500); // T4 is 1 s
        size_t testers =
            size_t(std::count(server->requests().begin(), server->requests().end(), Bytes{0x3E}));
        if (answered) {
            EXPECT_EQ(testers, 3u);
            EXPECT_EQ(tp16()->tpState, TP16_OPENED);
        } else {
            EXPECT_EQ(testers, 1u);
            EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
            EXPECT_EQ(TP16_GetAppState(&ch), TP16_APP_ERR_TESTER);
        }
    }
}

TEST_F(Tp16PairTest, DisconnectFromTheUnitEndsTheChannel) {
    startServer();
    ASSERT_EQ(connect(), TP16_APP_READY);
    // No tick follows: the channel must close while the frame is being received.
    deliver(server->disconnect());
    EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
    EXPECT_EQ(TP16_GetAppState(&ch), TP16_APP_ERR_ECU_DC);
}

} // namespace
