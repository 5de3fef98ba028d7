// TP 1.6 transport on its injected port: literal frames on a tick-driven clock (one tick is
// 1 ms), each series ending with a check that no further frame follows.
#include "tp16_bench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace tp16test;

// The sum wraps at eight bits, as the cast drops the carry of each addition: 0x02, 0x21 and 0x01
// give 0x24, the closing byte of the short request used further down.
uint8_t sum(const Bytes& b) {
    uint8_t s = 0;
    for (uint8_t x : b)
        s = uint8_t(s + x);
    return s;
}
// Works on its own copy, so the caller's bytes stay as they were. The sum is taken before the
// append and so does not cover itself: {0x02, 0x01, 0x02} becomes {0x02, 0x01, 0x02, 0x05}.
Bytes withChecksum(Bytes b) {
    b.push_back(sum(b));
    return b;
}

// Drives the channel from the unit's side: tick() is the clock, rx() delivers the unit's frames,
// and expectSent() takes and confirms what the engine sent. Time passes only through tick(), so a
// test has to tick, directly or through a helper, before a timer can expire.
class Tp16Test : public CTp16Fixture {
  protected:
    // Needed for parameters wider than a byte, such as the retry limit of 300 in
    // DataRetryCountAsWideAsMnt, which setByte would cut.
    void setDword(uint16_t ofs, uint32_t v) { CPS_vPutHost(tp16()->cp + ofs, 4, v); }

    void tick(int n = 1) {
        for (int i = 0; i < n; ++i)
            TP16_vTask(&ch, true);
    }
    // Ticks until the channel sends (at most limit); the silent ticks before it.
    int ticksUntilSent(int limit = 100000) {
        for (int i = 0; i < limit; ++i) {
            tick();
            // The sending tick is not counted: a frame leaving on the first tick gives 0, and one
            // that leaves after 100 silent ticks gives 100. The queue is looked at only after a
            // tick, so every call moves the clock by at least 1 ms, even with a frame already
            // waiting.
            if (!bench.sent.empty()) return i;
        }
        return -1;
    }
    void rx(const Bytes& f) { TP16_ubCanInd(f.data(), &ch, uint8_t(f.size()), 1234); }
    // Waits for the next frame, checks it and confirms it.
    void expectSent(uint32_t id, const Bytes& data) {
        // The fatal check protects front() below, which must not be called on an empty queue. It
        // leaves only this helper, not the calling test, so a loop that must stop on it needs
        // ASSERT_NO_FATAL_FAILURE around the call.
        ASSERT_GE(ticksUntilSent(), 0) << "nothing sent";
        SentFrame f = bench.sent.front();
        bench.sent.pop_front();
        EXPECT_EQ(f.id, id);
        EXPECT_EQ(f.data, data);
        // Without the confirmation the channel would still regard the frame as on its way. The
        // frame is already off the queue here, so whatever the channel sends in reply becomes the
        // next one expected.
        TP16_vCanCon(&ch, uint8_t(f.data.size()), 0);
    }
    // The default of 50 ms stays well below the 1 s after which an open channel sends its tester
    // present unasked, so that frame is not taken for an extra one. The message reads sent[0] only
    // when the check has failed, when there is a frame to read.
    void expectNothingMore(int ticks = 50) {
        tick(ticks);
        EXPECT_TRUE(bench.sent.empty()) << "extra frame " << std::hex << int(bench.sent[0].data[0]);
    }
    // The default connect up to the key bytes.
    void connectToKeyBytes() {
        // The setup carries the low byte of the engine's own identifier, 0x40 for 0x740, and the
        // reply's 0x41 makes the channel listen on 0x741. Then come the parameter exchange (0xA0,
        // 0xA1) and the engine's first data frame. It stops there so that each test can supply its
        // own key bytes.
        TP16_vOpen(&ch);
        TP16_InitCom(&ch);
        ASSERT_TRUE(TP16_vConReq(&ch));
        expectSent(0x200, {0x01, 0xC0, 0x40});
        rx({0x00, 0xD0, 0x41});
        expectSent(0x740, {0xA0, 0x0F, 0xCA, 0x72, 0x32, 0xCA});
        rx({0xA1, 0x0F, 0xCA, 0x72, 0x32, 0xCA});
        expectSent(0x740, {0x30, 0x01});
    }
    void connect() {
        connectToKeyBytes();
        // The 0x70 the engine returns is the bitwise complement of the last key byte 0x8F, and the
        // unit's 0xFE that of the 0x01 sent before. Every message starts again at sequence number
        // 0, which is why frames in both directions begin with 0x30.
        rx({0x30, 0x55, 0x6B, 0x8F});
        expectSent(0x740, {0x30, 0x70});
        rx({0x30, 0xFE});
        ASSERT_EQ(tp16()->tpState, TP16_OPENED);
        ASSERT_EQ(appInd(), TP16_APP_READY);
    }
};

// The two cases differ in the first byte only: 0x30 closes a message without asking for anything,
// 0x10 asks for an acknowledge. That is 0xB0 plus the next sequence number, here 0xB1, and it has
// to leave before the complement frame.
TEST_F(Tp16Test, DefaultConnectIndicatesTheKeyBytesAndMovesToTheConnectionIdentifier) {
    struct Case {
        const char* name;
        Bytes keyBytes;
        Bytes ackSent; // the engine's acknowledge, if the frame asks for one
    };
    const Case cases[] = {
        {"key bytes without acknowledge", {0x30, 0x55, 0x6B, 0x8F}, {}},
        {"key bytes asking for an acknowledge", {0x10, 0x55, 0x6B, 0x8F}, {0xB1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        connectToKeyBytes();
        // Opening registered 0x201 for the setup reply. By now 0x741 has taken its place, so a
        // late setup reply would no longer reach the channel.
        EXPECT_EQ(bench.rxIds, (std::vector<uint32_t>{0x741}));
        rx(c.keyBytes);
        if (!c.ackSent.empty()) expectSent(0x740, c.ackSent);
        expectSent(0x740, {0x30, 0x70});
        rx({0x30, 0xFE});
        uint16_t len = 0;
        EXPECT_EQ(appInd(&len), TP16_APP_READY);
        // Fatal, since the next check reads six bytes from the buffer. The key bytes 0x55, 0x6B
        // and 0x8F stand there at 0, 2 and 3, and the unit's closing 0xFE at 4.
        ASSERT_EQ(len, 6);
        EXPECT_EQ(Bytes(tp16()->buffer, tp16()->buffer + 6),
                  (Bytes{0x55, 0x01, 0x6B, 0x8F, 0xFE, 0x02}));
        EXPECT_EQ(tp16()->tpState, TP16_OPENED);
        expectNothingMore();
    }
}

// With 0x01 and 0x8A in place of 0x6B and 0x8F the engine answers with the disconnect 0xA8 instead
// of the complement. The loss is reported with 0xFFFE where a length would otherwise stand, so a
// reader must look at the state before using the length.
TEST_F(Tp16Test, RefusedKeyBytesDisconnectAndReportTheLoss) {
    connectToKeyBytes();
    rx({0x30, 0x55, 0x01, 0x8A});
    expectSent(0x740, {0xA8});
    EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP16_APP_DISCONNECT);
    EXPECT_EQ(len, 0xFFFE);
    expectNothingMore();
}

TEST_F(Tp16Test, NotReadyDuringSetupIsToleratedTwice) {
    TP16_vOpen(&ch);
    TP16_vConReq(&ch);
    expectSent(0x200, {0x01, 0xC0, 0x40});
    rx({0x90});
    rx({0x90});
    EXPECT_EQ(tp16()->tpState, TP16_WAIT_CHA_IND);
    // The third 0x90 ends the attempt inside the receive call, without a tick. No disconnect frame
    // follows it, as the last check shows.
    rx({0x90});
    EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
    EXPECT_EQ(appInd(), TP16_APP_ERR_SETUP);
    expectNothingMore();
}

TEST_F(Tp16Test, SilentUnitGetsTheSetupMntcPlusOneTimes) {
    TP16_vOpen(&ch);
    TP16_vConReq(&ch);
    expectSent(0x200, {0x01, 0xC0, 0x40});
    // TE + TN = 100 ms (its expiry and the send take a tick each), then once more (MNTC 1).
    EXPECT_EQ(ticksUntilSent(), 101);
    expectSent(0x200, {0x01, 0xC0, 0x40});
    // 200 ticks outlast the second wait of about 100, so the retry limit is reached before the
    // state is read.
    tick(200);
    EXPECT_EQ(appInd(), TP16_APP_ERR_SETUP);
    EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
}

TEST_F(Tp16Test, ComfortDiagnosisIdentifiersByBusTypeClass) {
    struct Case {
        uint8_t cls, dest;
        uint32_t error, reqCon, reqSetup, respSetup;
    };
    // In class 1 the destination is added to fixed bases: 0x05 gives 0x305 and 0x2E5. In class 2
    // 0x30 is accepted, while 0x2F and 0x40 lie outside the range. A refused combination registers
    // no identifier and sends nothing, hence the zeros.
    const Case cases[] = {
        {1, 0x05, 0, 0x305, 0x2D0, 0x2E5},
        {1, 0x20, TP16_APP_ERR_DEST_CLASS1, 0, 0, 0},
        {2, 0x30, 0, 0x4E0, 0x2D0, 0x4D0},
        {2, 0x2F, TP16_APP_ERR_DEST_CLASS2, 0, 0, 0},
        {2, 0x40, TP16_APP_ERR_DEST_CLASS2, 0, 0, 0},
        {7, 0x01, TP16_APP_ERR_CONFIG, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "class " << int(c.cls) << " dest " << int(c.dest));
        reset();
        // Set before the open, because TP16_vOpen already registers an identifier for the setup
        // reply.
        setByte(CPTP16_OFS_ZWTP_BUSTYPECLASS, c.cls);
        setByte(CPTP16_OFS_ZWTP_DESTADDR, c.dest);
        TP16_vOpen(&ch);
        TP16_vConReq(&ch);
        if (c.error != 0) {
            EXPECT_TRUE(bench.rxIds.empty());
            EXPECT_EQ(appInd(), c.error);
            expectNothingMore();
            continue;
        }
        EXPECT_EQ(bench.rxIds, (std::vector<uint32_t>{c.respSetup}));
        // Only the low byte of the connection identifier travels in the setup: 0x05 for 0x305,
        // 0xE0 for 0x4E0.
        expectSent(c.reqSetup, {c.dest, 0xC0, uint8_t(c.reqCon)});
    }
}

// Link status 2 lets both calls through, and 1 turns each into a call without effect. Closing at
// status 1 therefore leaves the identifier registered, and only the second close removes it.
TEST_F(Tp16Test, OpenAndCloseOnlyOnAnOpenLink) {
    bench.linkStatus = 1;
    TP16_vOpen(&ch);
    EXPECT_TRUE(bench.rxIds.empty());
    bench.linkStatus = 2;
    TP16_vOpen(&ch);
    EXPECT_EQ(bench.rxIds, (std::vector<uint32_t>{0x201}));
    bench.linkStatus = 1;
    TP16_vClose(&ch);
    EXPECT_EQ(bench.rxIds.size(), 1u);
    bench.linkStatus = 2;
    TP16_vClose(&ch);
    EXPECT_TRUE(bench.rxIds.empty());
}

TEST_F(Tp16Test, RequestHeadersByFormat) {
    struct Case {
        const char* name;
        uint8_t format;
        size_t n;
        Bytes header; // empty: refused with application state 5
        bool refused;
    };
    // Formats 0 and 1 keep the length in the low six bits of the first byte as long as it fits: 2
    // gives 0x82 or 0x02. 64 no longer fits, so those bits become zero and a length byte of 0x40
    // follows. That byte ends at 255, which is why 256 and 300 bytes are refused.
    const Case cases[] = {
        {"format 1, short", 1, 2, {0x02}, false},
        {"format 1, 64 bytes", 1, 64, {0x00, 0x40}, false},
        {"format 3 always has the length byte", 3, 2, {0x00, 0x02}, false},
        {"format 0, short", 0, 2, {0x82, 0x10, 0xF1}, false},
        {"format 0, 64 bytes", 0, 64, {0x80, 0x10, 0xF1, 0x40}, false},
        {"format 6 always has the length byte", 6, 2, {0x80, 0x10, 0xF1, 0x02}, false},
        {"format 8 has no header", 8, 2, {}, false},
        {"format 0 cannot carry 256 bytes", 0, 256, {}, true},
        {"format 1 cannot carry 300 bytes", 1, 300, {}, true},
        {"format 7 is unknown", 7, 2, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        connect();
        setByte(CPTP16_OFS_HEADERFORMATKW, c.format);
        Bytes data(c.n);
        for (size_t i = 0; i < c.n; ++i)
            data[i] = uint8_t(i + 1);
        uint8_t ok = TP16_ubAppReq(data.data(), uint32_t(data.size()), &ch);
        if (c.refused) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(appInd(), TP16_APP_ERR_CONFIG);
            expectNothingMore();
            continue;
        }
        ASSERT_EQ(ok, 1);
        // The expected message is header, data and one checksum over both. It is compared with the
        // buffer before any tick, so the engine must have built it completely within
        // TP16_ubAppReq.
        Bytes msg = c.header;
        msg.insert(msg.end(), data.begin(), data.end());
        msg = withChecksum(msg);
        EXPECT_EQ(tp16()->msgLength, msg.size());
        EXPECT_EQ(Bytes(tp16()->buffer, tp16()->buffer + msg.size()), msg);
        // This case alone is followed onto the bus. Its single frame starts with 0x30 and asks for
        // no acknowledge, so the confirmation is enough to finish the request and start waiting
        // for the answer.
        if (c.n == 2 && c.format == 1) {
            expectSent(0x740, {0x30, 0x02, 0x01, 0x02, 0x05}); // one last frame
            EXPECT_EQ(bench.dataCons, 1);
            EXPECT_EQ(tp16()->tpState, TP16_WAIT_DATA_IND);
        }
    }
}

// The last byte is held against the sum of those before it: 0x01 + 0x02 matches 0x03, while with
// two bytes 0x01 does not match 0x02. Length 0 has no last byte to compare and must give false.
TEST_F(Tp16Test, ChecksumOfAnEmptyMessageFails) {
    const uint8_t b[3] = {0x01, 0x02, 0x03};
    EXPECT_FALSE(TP16_CheckSum(b, 0));
    EXPECT_TRUE(TP16_CheckSum(b, 3));
    EXPECT_FALSE(TP16_CheckSum(b, 2));
}

// Frames of n message bytes with block size bs (the engine's own numbering).
std::vector<Bytes> framesOf(const Bytes& msg, uint8_t eom, uint32_t bs, uint8_t firstSn = 0) {
    std::vector<Bytes> out;
    uint8_t sn = firstSn;
    uint32_t inBlock = 0;
    for (size_t i = 0; i < msg.size(); i += 7) {
        size_t n = std::min<size_t>(7, msg.size() - i);
        bool last = i + n >= msg.size();
        // Seven message bytes go into each frame. 22 bytes in blocks of 2 with eom 0x30 start with
        // 0x20, 0x01, 0x22 and 0x33: more to come, block end, more to come, last. The last frame
        // takes eom even where a block would end, and the number in the low four bits wraps from
        // 15 to 0.
        uint8_t op = last ? eom : (++inBlock >= bs ? 0x00 : 0x20);
        if (op == 0x00) inBlock = 0;
        Bytes f{uint8_t(op | sn)};
        f.insert(f.end(), msg.begin() + long(i), msg.begin() + long(i + n));
        out.push_back(f);
        sn = uint8_t((sn + 1) & 0x0F);
    }
    return out;
}

TEST_F(Tp16Test, LongRequestWithARepeatedBlockRestartsAtItsOwnByte) {
    connect();
    setByte(CPTP16_OFS_HEADERFORMATKW, 8);
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(TP16_ubAppReq(data.data(), 300, &ch), 1);
    Bytes msg = withChecksum(data);
    ASSERT_EQ(tp16()->msgLength, 301);
    // Changed after the connect and before the first tick, so blocks of 3 apply from the first
    // frame on. The 301 bytes make 43 frames: 14 full blocks and one closing frame.
    setByte(CPTP16_OFS_ZWTP_BLOCKSIZE, 3);
    std::vector<Bytes> frames = framesOf(msg, 0x30, 3);
    // Blocks of 3 frames (21 bytes); the ECU acknowledges each, except that it reports not
    // ready once after the block that starts at byte 273, so the engine repeats that block
    // after T1 + TN from its first byte.
    size_t f = 0, block = 0;
    bool retried = false;
    while (f < frames.size()) {
        size_t start = f;
        for (; f < frames.size(); ++f) {
            ASSERT_NO_FATAL_FAILURE(expectSent(0x740, frames[f]));
            // Leaves f on the frame that ends the block, not behind it, since the code below reads
            // that frame's number to form the reply.
            if ((frames[f][0] & 0xF0) != 0x20) break;
        }
        if (f >= frames.size()) break;
        if ((frames[f][0] & 0xF0) == 0x30) break;
        uint8_t next = uint8_t((frames[f][0] + 1) & 0x0F);
        // Block 13, counted from 0, starts at 13 * 21 = 273. A start offset cut to eight bits
        // would give 17 and show as wrong data in the repeat. The block counter stands still on
        // this path, so retried is what keeps the refusal from coming again. The repeated frames
        // keep their old sequence numbers.
        if (block == 13 && !retried) {
            rx({uint8_t(0x90 | next)});
            retried = true;
            f = start;
            continue;
        }
        rx({uint8_t(0xB0 | next)});
        ++f;
        ++block;
    }
    EXPECT_TRUE(retried);
    EXPECT_EQ(bench.dataCons, 1);
    EXPECT_EQ(tp16()->tpState, TP16_WAIT_DATA_IND);
    expectNothingMore(5);
}

TEST_F(Tp16Test, DataRetryCountAsWideAsMnt) {
    connect();
    setDword(CPTP16_OFS_ZWTP_MNT, 300);
    setByte(CPTP16_OFS_ZWTP_EOMACKHANDLING, 0); // last frame asks for an acknowledge
    setByte(CPTP16_OFS_HEADERFORMATKW, 1);
    const uint8_t req[2] = {0x21, 0x01};
    ASSERT_EQ(TP16_ubAppReq(req, 2, &ch), 1);
    int sent = 0;
    // Each frame confirmed, never acknowledged: resent after every T1 + TN.
    for (int i = 0; i < 400 * 1100 && tp16()->appState != TP16_APP_ERR_RETRIES; ++i) {
        tick();
        if (bench.sent.empty()) continue;
        bench.sent.pop_front();
        // The length 5 is that of the request frame: 0x10, its header 0x02, the two data bytes and
        // the checksum. With the sending confirmed, the missing acknowledge is what uses up the
        // retries.
        TP16_vCanCon(&ch, 5, 0);
        ++sent;
    }
    // One first sending and 300 repeats. A counter of eight bits would wrap before reaching 300
    // and never end the series; the tick limit of the loop would then stop it with another count.
    EXPECT_EQ(sent, 301);
    EXPECT_EQ(appInd(), TP16_APP_ERR_RETRIES);
}

class Tp16ResponseTest : public Tp16Test {
  protected:
    // Leaves the channel waiting for the answer to the request 0x21 0x01, so a test can feed the
    // unit's frames at once. Header format 1 shapes the request only; the answers below carry a
    // three-byte header.
    void SetUp() override {
        Tp16Test::SetUp();
        connect();
        setByte(CPTP16_OFS_HEADERFORMATKW, 1);
        const uint8_t req[2] = {0x21, 0x01};
        ASSERT_EQ(TP16_ubAppReq(req, 2, &ch), 1);
        expectSent(0x740, {0x30, 0x02, 0x21, 0x01, 0x24});
    }
};

TEST_F(Tp16ResponseTest, AnswersByChecksumAndKind) {
    struct Case {
        const char* name;
        Bytes msg;    // as the unit sends it
        uint32_t app; // application state afterwards
        bool acked;   // the engine acknowledges the last frame
    };
    Bytes good = withChecksum({0x83, 0xF1, 0x10, 0x61, 0x01, 0xAA});
    // The sum of the good message is 0x90, so flipping bits with 0x55 leaves 0xC5. The negative
    // response would need 0x55 at its end but carries 0x00, and is still taken.
    Bytes bad = good;
    bad.back() ^= 0x55;
    Bytes negative = {0x83, 0xF1, 0x10, 0x7F, 0x21, 0x31, 0x00}; // checksum not tested
    const Case cases[] = {
        {"good checksum", good, TP16_APP_READY, true},
        {"wrong checksum", bad, TP16_APP_ERR_CHECKSUM, false},
        {"negative response untested", negative, TP16_APP_READY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The frames follow reset() directly, so each case relies on reset() leaving the channel
        // where SetUp leaves it, waiting for data.
        for (const Bytes& f : framesOf(c.msg, 0x10, 15))
            rx(f);
        uint16_t len = 0;
        EXPECT_EQ(appInd(&len), c.app);
        if (c.app == TP16_APP_READY) {
            EXPECT_EQ(bench.accepted, c.msg);
            // The reported length leaves out the checksum, while the bytes handed over for
            // acceptance still include it.
            EXPECT_EQ(len, c.msg.size() - 1);
        }
        if (c.acked) expectSent(0x740, {0xB1});
        expectNothingMore();
    }
}

TEST_F(Tp16ResponseTest, ResponsePendingThenTheAnswer) {
    Bytes pending = withChecksum({0x83, 0xF1, 0x10, 0x7F, 0x21, 0x78});
    for (const Bytes& f : framesOf(pending, 0x10, 15))
        rx(f);
    EXPECT_EQ(bench.acceptedCount, 0);
    tp16()->appState = TP16_APP_PROCESS; // the core keeps the request waiting
    expectSent(0x740, {0xB1});
    EXPECT_EQ(tp16()->tpState, TP16_WAIT_DATA_IND);
    Bytes answer = withChecksum({0x83, 0xF1, 0x10, 0x61, 0x01, 0xAA});
    // The answer starts again at number 0 although a message came before it, so its acknowledge is
    // 0xB1 once more.
    for (const Bytes& f : framesOf(answer, 0x10, 15))
        rx(f);
    EXPECT_EQ(appInd(), TP16_APP_READY);
    EXPECT_EQ(bench.accepted, answer);
    expectSent(0x740, {0xB1});
    expectNothingMore();
}

// A segment closed with 0x30 is answered by an empty 0x30 frame instead of an acknowledge. Joining
// keeps the first header unchanged, drops the second header and both checksums (0x1A and 0x50),
// and closes with a new sum over the whole, 0xE6.
TEST_F(Tp16ResponseTest, FastSegmentsAreJoinedWithOneChecksum) {
    Bytes first = withChecksum({0x84, 0xF1, 0x10, 0x61, 0x01, 0x11, 0x22});
    Bytes second = withChecksum({0x83, 0xF1, 0x10, 0x33, 0x44, 0x55});
    for (const Bytes& f : framesOf(first, 0x30, 15))
        rx(f);
    EXPECT_EQ(bench.acceptedCount, 0);
    expectSent(0x740, {0x30});
    for (const Bytes& f : framesOf(second, 0x10, 15))
        rx(f);
    EXPECT_EQ(appInd(), TP16_APP_READY);
    EXPECT_EQ(bench.accepted,
              withChecksum({0x84, 0xF1, 0x10, 0x61, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55}));
    expectSent(0x740, {0xB1});
    expectNothingMore();
}

TEST_F(Tp16ResponseTest, AFastSegmentNotContinuedIsDeliveredAfterTheWait) {
    Bytes only = withChecksum({0x83, 0xF1, 0x10, 0x61, 0x01, 0x11});
    for (const Bytes& f : framesOf(only, 0x30, 15))
        rx(f);
    expectSent(0x740, {0x30});
    EXPECT_EQ(bench.acceptedCount, 0);
    tick(1100); // T1 + TN
    EXPECT_EQ(appInd(), TP16_APP_READY);
    EXPECT_EQ(bench.accepted, only);
}

TEST_F(Tp16ResponseTest, AMessagePastTheBufferEndsInAnErrorState) {
    // The opcode 0x20 promises more frames, so this message never ends by itself. The number is
    // renewed in the loop to keep the frames in sequence. The channel must stop on its own and
    // stays opened, not closed.
    Bytes f{0x20, 0x80, 0xF1, 0x10, 0xFF, 1, 2, 3};
    uint8_t sn = 0;
    for (int i = 0; i < 700 && tp16()->tpState == TP16_WAIT_DATA_IND; ++i) {
        f[0] = uint8_t(0x20 | sn);
        rx(f);
        sn = uint8_t((sn + 1) & 0x0F);
    }
    EXPECT_EQ(tp16()->tpState, TP16_OPENED);
    EXPECT_EQ(appInd(), TP16_APP_ERR_OVERFLOW);
    EXPECT_LT(tp16()->index, TP16_BUFFER_SIZE);
}

TEST_F(Tp16Test, TesterPresentEveryT4AndARequestPostponedBehindIt) {
    connect();
    // T4 = 1 s after the connect.
    EXPECT_EQ(ticksUntilSent(), 1000);
    // The frame is read but neither taken off nor confirmed yet, so the tester present is still
    // under way when the request arrives. The call must return 1 and hold the request back until
    // the answer to the tester present has been acknowledged.
    SentFrame tpFrame = bench.sent.front();
    EXPECT_EQ(tpFrame.data, (Bytes{0x30, 0x81, 0x10, 0xF1, 0x3E, 0xC0}));
    const uint8_t req[2] = {0x21, 0x01};
    setByte(CPTP16_OFS_HEADERFORMATKW, 1);
    ASSERT_EQ(TP16_ubAppReq(req, 2, &ch), 1); // while the tester present is out
    bench.sent.pop_front();
    TP16_vCanCon(&ch, 6, 0);
    rx({0x10, 0x01, 0x7E, 0x7F}); // asks for an acknowledge
    expectSent(0x740, {0xB1});
    expectSent(0x740, {0x30, 0x02, 0x21, 0x01, 0x24});
    EXPECT_NE(std::find(bench.traces.begin(), bench.traces.end(), "Postponed request send now"),
              bench.traces.end());
}

TEST_F(Tp16Test, TesterPresentAnsweredWithoutItsServiceDisconnects) {
    connect();
    ASSERT_GE(ticksUntilSent(), 0);
    bench.sent.pop_front();
    TP16_vCanCon(&ch, 6, 0);
    rx({0x30, 0x03, 0x7F, 0x3E, 0x12, 0xD0});
    expectSent(0x740, {0xA8});
    EXPECT_EQ(appInd(), TP16_APP_ERR_TESTER);
    EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
}

// TP16_vDisConReq gives the unit the chance to disconnect first. When its 0xA8 comes, the channel
// closes within the receive call and sends no 0xA8 of its own.
TEST_F(Tp16Test, DisconnectFromTheUnitWhileWaitingForItEndsAtOnce) {
    connect();
    TP16_vDisConReq(&ch);
    EXPECT_EQ(tp16()->tpState, TP16_WAIT_DC_ECU);
    rx({0xA8});
    EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
    EXPECT_EQ(appInd(), TP16_APP_ERR_ECU_DC);
    expectNothingMore();
}

TEST_F(Tp16Test, OwnDisconnectWhenTheUnitStaysSilent) {
    connect();
    TP16_vDisConReq(&ch);
    // With no 0xA8 from the unit the wait runs out and the engine sends its own. This counts as a
    // regular end: ready with length 1 and no identifier left registered.
    expectSent(0x740, {0xA8});
    uint16_t len = 0;
    EXPECT_EQ(appInd(&len), TP16_APP_READY);
    EXPECT_EQ(len, 1);
    EXPECT_EQ(tp16()->tpState, TP16_CLOSED);
    EXPECT_TRUE(bench.rxIds.empty());
}

TEST_F(Tp16Test, RequestOnAClosedChannelIsRefused) {
    const uint8_t req[1] = {0x3E};
    EXPECT_EQ(TP16_ubAppReq(req, 1, &ch), 0);
    EXPECT_FALSE(TP16_vDisConReq(nullptr));
}

} // namespace
