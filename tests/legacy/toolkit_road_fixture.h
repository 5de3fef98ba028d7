// The main road of the toolkit client: simvci on its own loopback address, found by the real
// toolkit's discovery, with simturbine as the VCI's application; the engine's side runs in a
// process of its own (toolkit_road_peer).
#pragma once
#include "discovery_ports.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace toolkitroad {

namespace fs = std::filesystem;

// The engine's side runs in a process of its own (toolkit_road_peer): the toolkit library chooses
// its settings file and starts its discovery once a process.
class ToolkitRoad : public testing::Test {
  protected:
    void SetUp() override {
        const std::string data = tmp_.file("programdata");
        fs::create_directories(data + "/Corvid Marrow/Toolkit");
        fs::create_directories(tmp_.file("run"));
        fs::create_directories(tmp_.file("temp"));
        std::ofstream(data + "/Corvid Marrow/Toolkit/toolkit.ini")
            << "[COMServer Settings]\nDoTracing=0\nZipLogFiles=0\nMulticastTime=120\n"
               "Multicast_LAN=1\nMulticast_WLAN=1\nBroadcast_LAN=1\nBroadcast_WLAN=1\n"
            << ports_.sections();
        control_ = testkit::freeLoopbackPort();
        debug_ = testkit::freeLoopbackPort();
        // The toolkit unpacks the package on the VCI: the server image's data is a zip archive
        // holding the application and its version.cld (version 100, build 0: 10000).
        ASSERT_EQ(testkit::runForOutput(
                      {"/usr/bin/python3", "-c",
                       "import sys, zipfile\n"
                       "h = bytearray(30); h[12] = 100\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "    z.writestr('version.cld', bytes(h))\n"
                       "    z.writestr('qzt.bin', b'engine board' * 100)\n",
                       tmp_.file("qzt_package.zip")}),
                  "");
        std::ofstream(tmp_.file("road.table"))
            << "layout plain\n"
               "image QUASAR_DIAGSERVER_CODE version=100 build=0 date=260101\n"
               "segment 0 file:qzt_package.zip\n"
               "image QUASAR_TL_OPERATING_CODE version=100 build=0 date=260101\n"
               "segment 0x4000 fill:64:0x5A\n";
        ASSERT_EQ(testkit::runForOutput({testkit::builtProgram("fwpack"), tmp_.file("road.table"),
                                         tmp_.file("pdufw.frm")}),
                  "");
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", testkit::readFile(tmp_.file("simvci.log")).c_str());
        vci_.stop(SIGTERM);
    }
    bool startVci() {
        const std::string task = testkit::builtProgram("simturbine") + " --control-port " +
                                 std::to_string(control_) + " --debug-port " +
                                 std::to_string(debug_) + " --script " + tmp_.file("board.sock") +
                                 taskExtra_;
        const std::vector<std::string> args = {"--address",
                                               "any",
                                               "--port",
                                               "4349",
                                               "--conn-state",
                                               "on",
                                               "--discovery-ports",
                                               ports_.list(),
                                               "--selftest-port",
                                               std::to_string(testkit::freeLoopbackPort()),
                                               "--task",
                                               "qzt=>" + task,
                                               "--task-port",
                                               "qzt=>" + std::to_string(control_)};
        if (!vci_.start(testkit::builtProgram("simvci"), args, {}, tmp_.file("simvci.log")) ||
            !vci_.waitForLog("simvci ready", 10000))
            return false;
        const std::string log = testkit::readFile(tmp_.file("simvci.log"));
        const size_t at = log.find("address=");
        if (at == std::string::npos) return false;
        address_ = log.substr(at + 8, log.find_first_of(" \n", at) - at - 8);
        // The toolkit pings the VCI before it connects: the simulated network answers this one.
        std::ofstream(tmp_.file("icmp_hosts")) << address_ << "\n";
        return true;
    }
    // The engine's side against the VCI: its output (results and trace).
    std::string runEngine(const std::vector<std::string>& extra = {},
                          const std::string& program = "toolkit_road_peer") {
        testkit::CChildProcess engine;
        const std::map<std::string, std::string> env = {
            {"VCI_PROGRAMDATA", tmp_.file("programdata")},
            {"VCI_GLOBAL_RUNTIME_DIR", tmp_.file("run")},
            {"VCI_RUNTIME_DIR", tmp_.file("run")},
            {"VCI_SIM_DIR", tmp_.path()},
            {"VCI_OUTSIDE_LIB_DIR", VXMGR_DIR},
            {"TMPDIR", tmp_.file("temp")},
            {"VCI_ENGINE_BOARD_PORTS", std::to_string(control_) + "," + std::to_string(debug_)}};
        std::vector<std::string> args = {tmp_.file("pdufw.frm"), "qzt", std::to_string(control_)};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!engine.start(testkit::builtProgram(program), args, env, tmp_.file("engine.out")))
            return "";
        EXPECT_EQ(engine.wait(90000), 0);
        return testkit::readFile(tmp_.file("engine.out"));
    }
    testkit::CTempDir tmp_{"toolkit_road_"};
    servertest::DiscoveryPorts ports_;
    testkit::CChildProcess vci_;
    std::string address_;
    std::string taskExtra_; // more arguments of the VCI's application (simturbine)
    uint16_t control_ = 0, debug_ = 0;
};

inline size_t occurrences(const std::string& all, const std::string& what) {
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
        ++n;
    return n;
}

} // namespace toolkitroad
