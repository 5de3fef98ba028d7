// Link commands, IOCTLs, the queue limit and trace gating of the engine core.
#include "EngineFixture.h"

#include "engsim/SimCan.h"
#include "pdu_engine.h"

#include <algorithm>

namespace vtest {
namespace {

using LinkCommands = EngineFixture;

// No link is opened first: the engine's own link answers IOCTLs without it.
TEST_F(LinkCommands, VersionIoctlAnswersVersionAndDateWord) {
    VCI_tIor r{};
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, &r));
    EXPECT_EQ(r.link, VCI_LINK_ENGINE);
    EXPECT_EQ(r.result1, 0x01081000u);
    EXPECT_EQ(r.result2, 0x2C050600u);
}

TEST_F(LinkCommands, OpenAnswersZeroOrFifteenWhenTheControllerIsRefused) {
    EXPECT_EQ(openLink(0), 0);
    EXPECT_EQ(openLink(0), 0); // already open: nothing changes
    engsim::SimCan::setInitRefused(1, true);
    // The refusal must leave link 1 closed and reusable, so the same open succeeds once the
    // controller accepts again.
    EXPECT_EQ(openLink(1, VCI_OPENFLAG_HIGHSPEED, 1), VCI_ERR_OPEN_REFUSED);
    engsim::SimCan::setInitRefused(1, false);
    EXPECT_EQ(openLink(1, VCI_OPENFLAG_HIGHSPEED, 1), 0);
    sendAndPump(closeMsg(0));
    EXPECT_EQ(codes(drain()), std::vector<int>{0});
    sendAndPump(closeMsg(0)); // a closed link: still 0
    EXPECT_EQ(codes(drain()), std::vector<int>{0});
}

TEST_F(LinkCommands, QueueHoldsTwoHundredFiftySixAndRefusesTheNext) {
    // The link is not open, so nothing is executed and everything stays queued.
    for (uint32_t h = 1; h <= 256; ++h) {
        // Handles run from 1 to 256, so a later message shows by its handle which queue entry it
        // belongs to.
        CopRequest s;
        s.link = 3;
        s.hCoP = h;
        s.request = {0x3E, 0x00};
        ASSERT_TRUE(pc.send(copMsg(s)));
    }
    pump();
    // Queuing itself is silent: a primitive reports nothing before it starts or is refused.
    EXPECT_TRUE(drain().empty());
    for (uint32_t h : {257u, 258u}) {
        CopRequest s;
        s.link = 3;
        s.hCoP = h;
        s.request = {0x3E, 0x00};
        sendAndPump(copMsg(s));
        std::vector<EngineMsg> got = drain();
        // A refusal is a single message, with no executing event before it and no acknowledge
        // after it. Trying two handles shows that the first refusal did not free a place.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].m.err.code, ERR_COP_CMD_QUEUE_FULL);
        EXPECT_EQ(got[0].m.err.hCoP, h);
        EXPECT_EQ(got[0].m.err.timestamp, VCI_TIMESTAMP_NONE);
    }
    // Opening the link starts the first of the 256, which are still intact.
    EXPECT_EQ(openLink(3), 0);
    // openLink() has already drained the answer to the open, so the first message read here comes
    // from the queue. Handle 1 shows that the oldest entry starts first.
    run(2);
    std::vector<EngineMsg> got = drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].m.err.code, VCI_EVT_EXECUTING);
    EXPECT_EQ(got[0].m.err.hCoP, 1u);
}

TEST_F(LinkCommands, MessagesThatGetNoAnswerBreakNothing) {
    const Bytes silent[] = {
        closeMsg(245),
        closeMsg(254),
        openMsg(250),
        ioctlMsg(247, VCI_IOCTL_VERSION),
        Bytes{0x07, 0x00},                    // not a command of the PC
        Bytes{0x0A, 0x00, 1, 2, 3},           // unknown command
        Bytes{VCI_CMD_OPEN, 255, 0, 0, 0, 0}, // link 255 only for IOCTLs
        ioctlMsg(VCI_LINK_ENGINE, 77),        // unknown IOCTL
        ioctlMsg(0, 200),
        Bytes{VCI_CMD_COP, 0, 1, 2}, // shorter than its header
        Bytes{},                     // zero-length chunk
    };
    // The messages are sent back to back before the engine takes a step, so it meets them as one
    // run of input.
    for (const Bytes& m : silent)
        ASSERT_TRUE(pc.send(m));
    run(5);
    EXPECT_TRUE(drain().empty());
    VCI_tIor r{};
    // A correct answer now proves that the bad lengths above did not put the engine out of step
    // with the message stream.
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, &r));
    EXPECT_EQ(r.result1, 0x01081000u);
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_NOP, 0, &r)); // answered, no values
}

// Builds one 36-byte filter record of big-endian words: type at 0, number at 4, an all-ones word
// at 12 and the identifier at 24. The words not written stay zero. In the traces below, type 1
// shows up as a pass filter and type 2 as a block filter.
Bytes filterRecord(uint32_t type, uint32_t number, uint32_t id) {
    Bytes r(36, 0);
    VCI_vPutBe32(r.data(), type);
    VCI_vPutBe32(r.data() + 4, number);
    VCI_vPutBe32(r.data() + 8, 4);
    VCI_vPutBe32(r.data() + 12, 0xFFFFFFFF);
    VCI_vPutBe32(r.data() + 24, id);
    return r;
}

// Needs messages drained with keepInfo set; otherwise the result is empty whatever the engine
// traced.
std::vector<std::string> infoTexts(const std::vector<EngineMsg>& msgs) {
    std::vector<std::string> t;
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_INFO) t.push_back(m.m.info.text);
    return t;
}

// The trace lines that name a filter list's new length.
std::vector<std::string> filterCounts(const std::vector<EngineMsg>& msgs) {
    std::vector<std::string> t;
    for (const std::string& text : infoTexts(msgs))
        if (text.find(" filter no. ") != std::string::npos) t.push_back(text);
    return t;
}

// The 37-byte list is one byte longer than a single record, so its length fits no whole number of
// records. Links 200 and 242 get a well-formed record, so their refusal can only come from the
// kind of link.
TEST_F(LinkCommands, FilterListsByLinkTypeAndLength) {
    struct Row {
        const char* name;
        uint8_t link;
        Bytes records;
        int code;
    } rows[] = {
        {"iso15765", 0, filterRecord(1, 1, 0x7E8), 0},
        {"rawcan", 222, filterRecord(2, 1, 0x100), 0},
        {"empty", 0, {}, 0},
        {"wrong length", 0, Bytes(37, 0), VCI_ERR_INVALID_FILTER_LIST},
        {"tp20 link", 200, filterRecord(1, 1, 0x300), VCI_ERR_FILTERS_NOT_SUPPORTED},
        {"monitor link", 242, filterRecord(1, 1, 0x300), VCI_ERR_FILTERS_NOT_SUPPORTED},
    };
    // The engine names each list's new length in its level-0 trace.
    VCI_tIor traceOn{};
    // Tracing has to be on before the first list is sent, because the counts checked below exist
    // only as trace texts.
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 1, &traceOn));
    std::vector<EngineMsg> all;
    for (const Row& r : rows) {
        sendAndPump(filterMsg(r.link, r.records));
        std::vector<EngineMsg> got = drain(true);
        // Exactly one code per list is expected, so an accepted list answers 0 and a refused one
        // gives its error without a further acknowledge.
        EXPECT_EQ(codes(got), std::vector<int>{r.code}) << r.name;
        all.insert(all.end(), got.begin(), got.end());
    }
    sendAndPump(filterMsg(0, filterRecord(1, 1, 0x7E8), 1)); // selector byte not 0: ignored
    std::vector<EngineMsg> ignored = drain(true);
    // No code may come back at all; only trace texts are tolerated, and an empty result passes
    // too.
    EXPECT_TRUE(std::all_of(ignored.begin(), ignored.end(),
                            [](const EngineMsg& m) { return m.m.type == VCI_CMD_INFO; }));
    all.insert(all.end(), ignored.begin(), ignored.end());
    // Just the two accepted one-record lists name a new length. The empty, refused and ignored
    // lists add no line, and the leading number is the link.
    EXPECT_EQ(filterCounts(all), (std::vector<std::string>{"0 pass filter no. + set to 1",
                                                           "222 block filter no. + set to 1"}));
    // Sent by hand instead of through ioctl(), which would drain the trace texts and throw them
    // away.
    sendAndPump(ioctlMsg(0, VCI_IOCTL_REMOVE_FILTER, 1));
    std::vector<EngineMsg> removed = drain(true);
    EXPECT_EQ(filterCounts(removed), std::vector<std::string>{"0 pass filter no. - set to 0"});
    ASSERT_FALSE(removed.empty());
    // The IOCTL's answer comes last, after the trace of the removal it caused.
    EXPECT_EQ(removed.back().m.type, VCI_CMD_IOR);
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 0, &traceOn));
}

TEST_F(LinkCommands, TraceIoctlGatesLevels) {
    sendAndPump(openMsg(0));
    EXPECT_TRUE(infoTexts(drain(true)).empty()); // tracing starts off

    VCI_tIor r{};
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 1, &r));
    sendAndPump(openMsg(1));
    std::vector<std::string> t = infoTexts(drain(true));
    ASSERT_FALSE(t.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t[0].rfind("1 ", 0), 0u) << t[0]; // texts begin with the link number

    // Level-0 texts pass with every mask; levels 13 and 15 only with protocol 5 allowed.
    EXPECT_TRUE(PDU_PutUserMsg_INFO(0, "plain") == false);
    // The test calls the engine's trace function directly, as both share one process. The texts
    // reach the client without a pump() in between.
    PDU_PutUserMsg_INFO(13, "level thirteen");
    PDU_PutUserMsg_INFO(15, "level fifteen");
    t = infoTexts(drain(true));
    EXPECT_EQ(t, std::vector<std::string>{"plain"});

    // Protocol 4 has bits 8 and 9 of the mask and protocol 5 bits 10 and 11: 0x301 is 1 | (3 <<
    // 8), so level 10 passes while level 13 is still held back.
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 0x301, &r)); // protocol 4 up to 3
    PDU_PutUserMsg_INFO(10, "protocol four");
    PDU_PutUserMsg_INFO(13, "protocol five");
    EXPECT_EQ(infoTexts(drain(true)), std::vector<std::string>{"protocol four"});

    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 1u | (3u << 10), &r));
    PDU_PutUserMsg_INFO(13, "protocol five");
    // A text of 120 characters arrives cut to 100. It also shows that the value 3 lets level 15
    // through along with level 13.
    PDU_PutUserMsg_INFO(15, "%s", std::string(120, 'x').c_str());
    t = infoTexts(drain(true));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].size(), 100u);

    // Mask 0 turns tracing off altogether, level 0 included.
    ASSERT_TRUE(ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 0, &r));
    PDU_PutUserMsg_INFO(0, "off again");
    EXPECT_TRUE(infoTexts(drain(true)).empty());
}

} // namespace
} // namespace vtest
