// Primitives per second through the engine program and its scripted transport on loopback:
// one single-frame request, answered at once, acknowledged, then the next.
#include "EngineClient.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "cpsets/comparam_sets.h"

using namespace vtest;

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 5000;
    testkit::CTempDir tmp("bench_engine_");
    const std::string& dir = tmp.path();
    std::string rules = dir + "/ecu.rules";
    std::ofstream(rules) << "3E00 -> 7E00\n";
    uint16_t port = testkit::freeLoopbackPort();
    testkit::CChildProcess engine;
    if (!engine.start(testkit::builtProgram("pdufw_sim"), {},
                      {{"PDUFW_PORT", std::to_string(port)},
                       {"PDUFW_BIND", "127.0.0.1"},
                       {"ENGSIM_SCRIPT", rules}},
                      dir + "/engine.log")) {
        fprintf(stderr, "cannot start pdufw_sim\n");
        return 1;
    }
    CEngineClient pc;
    if (!pc.connect(port) || pc.open(0) != 0) {
        fprintf(stderr, "engine not reachable\n");
        return 1;
    }
    // No P3 gap between an answer and the next request: the bench measures the engine.
    // Both blocks in one vector sized once (an insert after the range construction draws a
    // false bounds warning from GCC 12).
    Bytes block(CP15765_3_SIZE + CP15765_2_SIZE);
    std::copy(ISO_15765_3_DEFAULT, ISO_15765_3_DEFAULT + CP15765_3_SIZE, block.begin());
    std::copy(ISO_15765_2_DEFAULT, ISO_15765_2_DEFAULT + CP15765_2_SIZE,
              block.begin() + CP15765_3_SIZE);
    VCI_vPutBe32(block.data() + CP15765_3_OFS_P3PHYS, 0);
    VCI_vPutBe32(block.data() + CP15765_3_OFS_P3FUNC, 0);
    VCI_vPutBe32(block.data() + CP15765_3_OFS_P3MIN, 0xFFFFFFFFu); // as the PC sends it
    pc.send(paramMsg(0, 0xFFFF0000u, VCI_TYP_PARAM_ALTL, block));
    pc.collect([](const EngineMsg& m) { return m.m.type == VCI_CMD_ERR && m.m.err.code == 0; });
    bool trace = getenv("BENCH_TRACE") != nullptr;
    if (trace) {
        VCI_tIor r{};
        pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 0xFFFFFFFFu, 0, &r);
    }
    auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (uint32_t h = 1; h <= uint32_t(rounds); ++h) {
        CopRequest s;
        s.hCoP = h;
        s.request = {0x3E, 0x00};
        s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x7E}, {}});
        pc.send(copMsg(s));
        EngineMsg m;
        bool acked = false;
        while (!acked && pc.next(&m, 2000, trace)) {
            if (trace && m.m.type == VCI_CMD_INFO)
                printf("%8.3f %s\n",
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                               .count() *
                           1000,
                       m.m.info.text);
            acked = m.m.type == VCI_CMD_ERR && m.m.err.hCoP == h && m.m.err.code == VCI_ACK;
        }
        if (!acked) break;
        ++done;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%d primitives in %.3f s: %.0f primitives/s (%.1f us each)\n", done, s, done / s,
           1e6 * s / (done ? done : 1));
    engine.stop(SIGTERM);
    return done == rounds ? 0 : 1;
}
