// The simulated slave firmware on its own: the answers it writes for the commands of the set,
// however the transport cuts the command stream, its monitors and its scripted faults. The
// expected records are written out as bytes.
#include "slavelinksim/slave_link.h"

#include "platform/clock.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

using slsim::Bytes;

// The clock the fault test installs as its time source. It stands still until the test adds to it,
// so a delay in milliseconds can be checked without sleeping.
std::atomic<uint64_t> g_nowUs{0};
uint64_t virtualNow() {
    return g_nowUs.load();
}

// Takes what the slave will deliver now with a single toHost call and shrinks the buffer to the
// count returned. An empty result therefore means nothing was due at this moment, not that nothing
// is held.
Bytes drain(slsim::SlaveLink& s) {
    Bytes out(200000);
    out.resize(s.toHost(out.data(), out.size()));
    return out;
}

// Hands the bytes over in pieces of at most chunk bytes, the last one shorter: 12 bytes with chunk
// 5 arrive as 5, 5 and 2. The default passes each stream of these tests in one piece.
void feed(slsim::SlaveLink& s, const Bytes& b, size_t chunk = 1000000) {
    for (size_t at = 0; at < b.size(); at += chunk)
        s.fromHost(b.data() + at, std::min(chunk, b.size() - at));
}

TEST(SlaveLinkSim, AnswersTheCommandsOfTheSet) {
    struct Case {
        const char* name;
        Bytes command;
        Bytes answer;
    };
    // Four different values, so that the versions case shows both their order and the byte order:
    // 0x01020304 must come back as 4, 3, 2, 1.
    slsim::SlaveConfig config;
    config.versions[0] = 0x01020304;
    config.versions[1] = 5;
    config.versions[2] = 6;
    config.versions[3] = 7;
    // The slave value case holds two commands: 0x39 stores 0x1234 without an answer and 0x3A reads
    // it back, so the expected bytes belong to the second alone.
    const Case cases[] = {
        {"interrogate", {0x01, 0, 0}, {0x01, 0xA3, 0x89, 0x67, 0x5F}},
        {"echo", {0x02, 3, 0, 9, 8, 7}, {0x02, 3, 0, 9, 8, 7}},
        {"echo of nothing", {0x02, 0, 0}, {0x02, 0, 0}},
        {"versions", {0x03}, {0x03, 4, 3, 2, 1, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0x03}},
        {"guard word", {0x05, 0x5A, 0xA5, 0x53, 0x4B}, {0x05, 0}},
        {"wrong guard word", {0x05, 1, 2, 3, 4}, {0x05, 1}},
        {"boot", {0x14, 1, 1, 0, 0}, {0x14, 0}},
        {"monitor reset", {0x3B, 2, 1}, {0x3B, 0}},
        {"monitor reset of ring 9", {0x3B, 9, 1}, {0x3B, 1}},
        {"TL monitor reset", {0x2C, 0, 0}, {0x2C, 0}},
        {"slave value", {0x39, 4, 0x34, 0x12, 0x3A, 4}, {0x3A, 4, 0x34, 0x12}},
        {"service without reply", {0x34, 7, 0}, {0x34, 0}},
        {"no answer: open channel", {0x26, 0, 2, 1, 0, 1, 0}, {}},
        {"no answer: slave flag", {0x37, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh slave for each case keeps a value or monitor setting of one case out of the
        // next.
        slsim::SlaveLink slave(config);
        feed(slave, c.command);
        EXPECT_EQ(drain(slave), c.answer);
        // For the cases with an empty answer this is what tells a command that was recognised from
        // bytes that were merely skipped.
        EXPECT_EQ(slave.unknownBytes(), 0u);
    }
}

TEST(SlaveLinkSim, DebugBlockDirectoryAndAnalogValues) {
    slsim::SlaveLink slave;
    slave.setFlashDisk({{"KastorGo", 0x47, 40001, ""}});
    feed(slave, {0x07, 0x52, 0x33});
    const Bytes out = drain(slave);
    // Three answers in a row: 161 bytes for 0x07, a 4-byte head with one 34-byte entry for 0x52,
    // and 13 bytes for 0x33, which start at index 161 + 38 = 199.
    ASSERT_EQ(out.size(), 161u + 4 + 34 + 13);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 1); // the block's first byte
    EXPECT_EQ(out[160], uint8_t(159 * 7 + 1));
    const uint8_t* dir = out.data() + 161;
    EXPECT_EQ(Bytes(dir, dir + 4), (Bytes{0x52, 0, 34, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dir + 4)), "KastorGo");
    EXPECT_EQ(dir[4 + 21], 0x47);
    // The size is stored in three bytes, lowest first: 40001 is 0x9C41, so 0x41, 0x9C, 0.
    EXPECT_EQ(dir[4 + 26] | dir[4 + 27] << 8 | dir[4 + 28] << 16, 40001);
    EXPECT_EQ(out[161 + 38], 51);
}

TEST(SlaveLinkSim, CommandsCutAnywhereGiveTheSameAnswers) {
    Bytes stream = {0x01, 0, 0, 0x02, 5, 0, 1, 2, 3, 4, 5, 0x03};
    // An upload's file bytes pass without an answer, whatever they hold.
    const Bytes upload = {0x53, 4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 'a', 0};
    stream.insert(stream.end(), upload.begin(), upload.end());
    // These four bytes are the upload's content. Read as commands, each would ask for the
    // versions, which the count of 1 for 0x03 below rules out.
    stream.insert(stream.end(), {0x03, 0x03, 0x03, 0x03});
    stream.insert(stream.end(), {0x01, 0, 0});
    slsim::SlaveLink whole;
    feed(whole, stream);
    const Bytes expected = drain(whole);
    for (size_t chunk : {1, 2, 5, 7}) {
        SCOPED_TRACE(chunk);
        slsim::SlaveLink cut;
        feed(cut, stream, chunk);
        EXPECT_EQ(drain(cut), expected);
        EXPECT_EQ(cut.commandCount(0x03), 1u);
        // The second 0x01 stands behind the upload, so a count of 2 shows that parsing resumes at
        // the right byte.
        EXPECT_EQ(cut.commandCount(0x01), 2u);
        EXPECT_EQ(cut.unknownBytes(), 0u);
    }
}

TEST(SlaveLinkSim, AByteThatStartsNoCommandIsCountedAndSkipped) {
    slsim::SlaveLink slave;
    feed(slave, {0x40, 0xEE, 0x01, 0, 0});
    EXPECT_EQ(slave.unknownBytes(), 2u);
    EXPECT_EQ(drain(slave).size(), 5u);
}

TEST(SlaveLinkSim, MonitorDeliversUntilHeldAndResetDropsItsData) {
    slsim::SlaveLink slave;
    slave.feedMonitor(2, Bytes(600, 0x11));
    EXPECT_TRUE(drain(slave).empty()) << "a ring not switched on holds its data";
    feed(slave, {0x3C, 2, 1});
    Bytes first(300);
    // Room for exactly one full record, 3 bytes of head and 255 of data, which leaves 600 - 255 =
    // 345 bytes in the ring.
    first.resize(slave.toHost(first.data(), 258));
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 3), (Bytes{146, 2, 255}));
    feed(slave, {0x3C, 2, 0});
    EXPECT_EQ(slave.monitorHolds(2), 1u);
    EXPECT_TRUE(drain(slave).empty());
    EXPECT_EQ(slave.monitorHeld(2), 345u);
    feed(slave, {0x2D, 2, 1}); // the TL switch delivers as record 131
    const Bytes rest = drain(slave);
    // The 345 held bytes leave as a full record of 255 and a last one of 90, each with its own
    // 3-byte head.
    ASSERT_EQ(rest.size(), 3u + 255 + 3 + 90);
    EXPECT_EQ(rest[0], 131);
    EXPECT_EQ(Bytes(rest.begin() + 258, rest.begin() + 261), (Bytes{131, 2, 90}));
    // The ring is still switched on here, so the reset has to drop these 10 bytes before the next
    // drain could deliver them.
    slave.feedMonitor(2, Bytes(10, 0x22));
    feed(slave, {0x3B, 2, 1});
    EXPECT_EQ(drain(slave), (Bytes{59, 0}));
    EXPECT_EQ(slave.monitorHeld(2), 0u);
}

TEST(SlaveLinkSim, ScriptedFaultsOfTheAnswers) {
    plat::setMonoUsSource(virtualNow);
    g_nowUs = 5'000'000;
    slsim::SlaveLink slave;
    // Faults queue up and each answer uses one, in order. Five faults meet six echoes: the dropped
    // one leaves no trace, and the sixth is plain.
    slave.faultNextReply({slsim::ReplyFault::Late, 100});
    slave.faultNextReply({slsim::ReplyFault::Torn, 2});
    slave.faultNextReply({slsim::ReplyFault::Flip, 4});
    slave.faultNextReply({slsim::ReplyFault::Oversize, 2});
    slave.faultNextReply({slsim::ReplyFault::Drop, 0});
    for (int i = 0; i < 6; ++i)
        feed(slave, {0x02, 2, 0, 0x10, 0x20});
    EXPECT_TRUE(drain(slave).empty()) << "the late answer holds back what follows";
    g_nowUs += 100'000;
    EXPECT_EQ(drain(slave), (Bytes{2, 2, 0, 0x10, 0x20,             // late
                                   2, 2,                            // torn
                                   2, 2, 0, 0x10, 0xDF,             // flipped
                                   2, 4, 0, 0x10, 0x20, 0xA5, 0xA5, // oversized
                                   2, 2, 0, 0x10, 0x20}));          // dropped, then plain
    slave.setSilent(true);
    feed(slave, {0x01, 0, 0});
    slave.send({160, 0});
    EXPECT_EQ(slave.pending(), 0u);
    EXPECT_TRUE(drain(slave).empty());
    slave.setSilent(false);
    EXPECT_EQ(drain(slave), (Bytes{160, 0})) << "answers of the silence are lost, sent bytes wait";
    plat::setMonoUsSource(nullptr);
}

} // namespace
