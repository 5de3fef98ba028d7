#include "EngineFixture.h"

#include "engine_main.h"
#include "pdu_engine.h"
#include "engsim/SimCan.h"
#include "engsim/SimClock.h"

#include <poll.h>

namespace vtest {

void EngineFixture::SetUp() {
    CSocket_SetPrinter(nullptr);
    engsim::SimClock::useVirtual(1'000'000, true);
    engsim::SimCan::reset();
    ASSERT_EQ(ENG_iOpenServer(0, "127.0.0.1"), 0);
    ASSERT_TRUE(pc.connect(ENG_uiServerPort()));
    ASSERT_EQ(ENG_iAcceptClient(), 0);
}

void EngineFixture::TearDown() {
    pc.close();
    ENG_vEndClient(false);
    ENG_vCloseServer();
    engsim::SimClock::useReal();
}

void EngineFixture::pump() {
    // Each step takes one waiting chunk, or ticks when none waits; a few idle steps make sure
    // what was sent has arrived.
    for (int idle = 0; idle < 3;) {
        pollfd p{PDU_pstClientChannel()->hSocket, POLLIN, 0};
        bool waiting = poll(&p, 1, idle == 0 ? 2 : 0) > 0;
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
    while (pc.next(&m, 20, keepInfo))
        all.push_back(m);
    return all;
}

std::vector<int> EngineFixture::codes(const std::vector<EngineMsg>& msgs) {
    std::vector<int> c;
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_ERR)
            c.push_back(m.m.err.code);
    return c;
}

std::vector<EngineMsg> EngineFixture::runUntilAck(uint32_t hCoP, int ms, bool keepInfo) {
    std::vector<EngineMsg> all;
    for (int i = 0; i < ms; ++i) {
        run(1);
        EngineMsg m;
        while (pc.next(&m, 0, keepInfo)) {
            all.push_back(m);
            if (m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK)
                return all;
        }
    }
    return all;
}

int EngineFixture::openLink(uint8_t link, uint8_t flags, uint8_t controller) {
    sendAndPump(openMsg(link, flags, controller));
    for (const EngineMsg& m : drain())
        if (m.m.type == VCI_CMD_ERR && m.m.err.link == link && m.m.err.hCoP == VCI_HCOP_NONE)
            return m.m.err.code;
    return -1;
}

bool EngineFixture::ioctl(uint8_t link, uint8_t code, uint32_t in1, VCI_tIor* out) {
    sendAndPump(ioctlMsg(link, code, in1));
    for (const EngineMsg& m : drain())
        if (m.m.type == VCI_CMD_IOR && m.m.ior.code == code) {
            *out = m.m.ior;
            return true;
        }
    return false;
}

} // namespace vtest
