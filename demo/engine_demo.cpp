// The main job on the simulated vehicle: start the engine, read its version over the engine
// link, open an ISO 15765 link and read the vehicle identification number from the ECU.
#include "EngineClient.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace vtest;

int main() {
    char tmpl[] = "/tmp/vdiag_demo_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The simulated ECU's answers: the VIN, and tester present.
    std::ofstream(dir + "/ecu.rules") << "22F190 -> 62F190 57564D5A5A5A31465A3235393733323130\n"
                                          "3E00 -> 7E00\n";
    uint16_t port = freeLoopbackPort();
    CChildProcess engine;
    if (!engine.start(binPath("pdufw_sim"), {},
                      {{"PDUFW_PORT", std::to_string(port)}, {"PDUFW_BIND", "127.0.0.1"},
                       {"ENGSIM_SCRIPT", dir + "/ecu.rules"}},
                      dir + "/engine.log")) {
        fprintf(stderr, "cannot start the engine\n");
        return 1;
    }
    int rc = 1;
    CEngineClient pc;
    VCI_tIor ver{};
    if (pc.connect(port) && pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &ver)) {
        printf("engine on 127.0.0.1:%u: version 0x%08X, date word 0x%08X\n", port, ver.result1,
               ver.result2);
        if (pc.open(0) == 0) {
            CopSpec s;
            s.hCoP = 1;
            s.request = {0x22, 0xF1, 0x90};
            s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x62, 0xFF, 0xF1, 0xFF, 0x90}, {}});
            pc.send(copMsg(s));
            for (const EngineMsg& m : pc.collect([](const EngineMsg& m) {
                     return m.m.type == VCI_CMD_ERR && m.m.err.hCoP == 1 && m.m.err.code == 0;
                 })) {
                if (m.m.type == VCI_CMD_RSP && m.m.rsp.dataLen > 3) {
                    std::string vin(reinterpret_cast<const char*>(m.m.rsp.data) + 3,
                                    m.m.rsp.dataLen - 3);
                    printf("VIN read from the ECU (22 F1 90): %s\n", vin.c_str());
                    rc = 0;
                } else if (m.m.type == VCI_CMD_ERR && m.m.err.code != 0 && m.m.err.code < 200) {
                    printf("engine reported error %u\n", m.m.err.code);
                }
            }
        }
    }
    pc.close();
    engine.stop(SIGTERM);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", dir.c_str());
    if (rc != 0)
        fprintf(stderr, "the demo did not complete\n");
    return rc;
}
