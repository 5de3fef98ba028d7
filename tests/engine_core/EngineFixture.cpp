/*
 * Starts the engine's server in the test process, connects pc to it, and gives tests helpers that
 * send commands, step the engine and collect the answers. A command leaves through pc, pump() lets
 * the engine handle it, run() adds clock ticks, and drain() or runUntilAck() reads what came back.
 * Nothing runs in the background, so an answer exists only after the engine has been stepped.
 * Clock, trace switch and server are process-wide, so TearDown() puts them back for the next test.
 */
#include "EngineFixture.h"

#include "engine_main.h"
#include "pdu_engine.h"
#include "engsim/SimCan.h"
#include "engsim/SimClock.h"

#include "cpsets/comparam_sets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace vtest {

Bytes isoAltl(const std::vector<std::pair<size_t, uint8_t>>& alBytes) {
    Bytes al(ISO_15765_3_DEFAULT, ISO_15765_3_DEFAULT + CP15765_3_SIZE);
    // Offsets count from the start of the application set and must stay below CP15765_3_SIZE,
    // because the transport set is appended only afterwards.
    for (auto [ofs, v] : alBytes)
        al[ofs] = v;
    al.insert(al.end(), ISO_15765_2_DEFAULT, ISO_15765_2_DEFAULT + CP15765_2_SIZE);
    return al;
}

void putBe32(Bytes* b, size_t ofs, uint32_t v) {
    VCI_vPutBe32(b->data() + ofs, v);
}

// Reads in host byte order, unlike putBe32(); memcpy allows p to be unaligned.
uint32_t hostU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

CopRequest readVin(uint32_t hCoP, int32_t recvCycles) {
    CopRequest s;
    s.hCoP = hCoP;
    s.recvCycles = recvCycles;
    s.request = {0x22, 0xF1, 0x90};
    // 0x62 is the request's service 0x22 plus 0x40, the positive answer; 0x7F opens a negative
    // one.
    s.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x62}, {}});
    s.expected.push_back({VCI_RESP_NEGATIVE, 8, {0xFF, 0x7F}, {}});
    return s;
}

void EngineFixture::setAltl(uint8_t link, const Bytes& block) {
    sendAndPump(paramMsg(link, 900, VCI_TYP_PARAM_ALTL, block));
    run(1);
    // The comparison is exact, so a code left over from an earlier command fails it; drain before
    // calling.
    EXPECT_EQ(codes(drain()), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
}

Bytes EngineFixture::readAltl(uint8_t link) {
    sendAndPump(paramMsg(link, 899, VCI_TYP_PARAM_RESTORE_ALTL, {}));
    run(1);
    // Handle 899 tells the readback from other parameter messages; whatever else was waiting is
    // dropped.
    for (const EngineMsg& m : drain())
        if (m.m.type == VCI_CMD_PARAM && m.m.param.hCoP == 899)
            return Bytes(m.m.param.data, m.m.param.data + m.m.param.setSize);
    return {};
}

bool EngineFixture::hasInfo(const std::vector<EngineMsg>& msgs, const std::string& text) {
    // Finds texts only in messages collected with keepInfo set, since drain() otherwise leaves
    // them out.
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_INFO && std::string(m.m.info.text).find(text) != std::string::npos)
            return true;
    return false;
}

void EngineFixture::SetUp() {
    CSocket_SetPrinter(nullptr);
    engsim::SimClock::useVirtual(1'000'000, true);
    engsim::SimCan::reset();
    ASSERT_EQ(ENG_iOpenServer(0, "127.0.0.1"), 0);
    // The connection completes in the listening socket's backlog, so connecting before the accept
    // does not block this single thread.
    ASSERT_TRUE(pc.connect(ENG_uiServerPort()));
    ASSERT_EQ(ENG_iAcceptClient(), 0);
    // ENGINE_TRACE=1 shows the engine's trace texts on standard error while a test runs.
    traceToStderr = getenv("ENGINE_TRACE") != nullptr;
    if (traceToStderr) PDU_vSetTraceLevels(0xFFFFFFFFu);
}

void EngineFixture::TearDown() {
    // The trace switch outlives the client: the next test starts with tracing off, as the
    // engine itself does.
    PDU_vSetTraceLevels(0);
    pc.close();
    ENG_vEndClient(false);
    ENG_vCloseServer();
    engsim::SimClock::useReal();
}

void EngineFixture::pump() {
    // Each step takes one waiting chunk, or ticks when none waits; a few idle steps make sure
    // what was sent has arrived.
    for (int idle = 0; idle < 3;) {
        // The socket is checked before the step, because the step may consume the chunk that was
        // waiting.
        pollfd p{PDU_pstClientChannel()->hSocket, POLLIN, 0};
        bool waiting = poll(&p, 1, 0) > 0;
        ENG_iStep();
        idle = waiting ? 0 : idle + 1;
    }
}

void EngineFixture::run(int ms) {
    pump();
    for (int i = 0; i < ms; ++i) {
        engsim::SimClock::advanceUs(1000);
        pump();
    }
}

void EngineFixture::sendAndPump(const Bytes& msg) {
    ASSERT_TRUE(pc.send(msg));
    pump();
}

std::vector<EngineMsg> EngineFixture::drain(bool keepInfo) {
    std::vector<EngineMsg> all;
    EngineMsg m;
    // Trace texts are also fetched when they are only to be printed; keep() then holds them back
    // from the caller.
    while (pc.next(&m, 20, keepInfo || traceToStderr))
        keep(m, keepInfo, &all);
    return all;
}

std::vector<int> EngineFixture::codes(const std::vector<EngineMsg>& msgs) {
    std::vector<int> c;
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_ERR) c.push_back(m.m.err.code);
    return c;
}

std::vector<EngineMsg> EngineFixture::runUntilAck(uint32_t hCoP, int ms, bool keepInfo) {
    std::vector<EngineMsg> all;
    for (int i = 0; i < ms; ++i) {
        run(1);
        EngineMsg m;
        while (pc.next(&m, 0, keepInfo || traceToStderr)) {
            if (!keep(m, keepInfo, &all)) continue;
            // Messages behind the acknowledge stay unread for the next drain(). Without an
            // acknowledge the caller gets what arrived in time and has to check the codes.
            if (m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK)
                return all;
        }
    }
    return all;
}

bool EngineFixture::keep(const EngineMsg& m, bool keepInfo, std::vector<EngineMsg>* all) {
    if (m.m.type == VCI_CMD_INFO) {
        // Microseconds print as milliseconds with three decimals: 1234567 becomes 1234.567.
        if (traceToStderr)
            fprintf(stderr, "[%8.3f] %s\n", double(engsim::SimClock::nowUs()) / 1000.0,
                    m.m.info.text);
        if (!keepInfo) return false;
    }
    all->push_back(m);
    return true;
}

int EngineFixture::openLink(uint8_t link, uint8_t flags, uint8_t controller) {
    sendAndPump(openMsg(link, flags, controller));
    // Codes that belong to a primitive are skipped; -1 means that no answer to the open came.
    for (const EngineMsg& m : drain())
        if (m.m.type == VCI_CMD_ERR && m.m.err.link == link && m.m.err.hCoP == VCI_HCOP_NONE)
            return m.m.err.code;
    return -1;
}

bool EngineFixture::ioctl(uint8_t link, uint8_t code, uint32_t in1, VCI_tIor* out) {
    sendAndPump(ioctlMsg(link, code, in1));
    // Only the code is matched, not the link. On false, *out is untouched, and other drained
    // messages are lost either way.
    for (const EngineMsg& m : drain())
        if (m.m.type == VCI_CMD_IOR && m.m.ior.code == code) {
            *out = m.m.ior;
            return true;
        }
    return false;
}

} // namespace vtest
