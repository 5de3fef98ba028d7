// pdufw as its own process beside canbusd: the engine link on a free loopback port, the CAN
// driver stand-in on the daemon of a private VCI_SIM_DIR, the signals and the crash report.
#include "EngineClient.h"

#include "canbus/CanBusClient.h"
#include "cpsets/comparam_sets.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vtest {
namespace {

namespace fs = std::filesystem;

using testkit::builtProgram;
using testkit::readFile;

class PdufwProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        fs::create_directories(dir + "/root");
        port = testkit::freeLoopbackPort();
        ASSERT_TRUE(canbusd.start(builtProgram("canbusd"),
                                  {"--bus", "can0:500000", "--bus", "can1:500000", "--unpaced"},
                                  {{"VCI_SIM_DIR", dir}}, dir + "/canbusd.log"));
        ASSERT_TRUE(canbusd.waitForLog("canbusd ready")) << readFile(dir + "/canbusd.log");
    }
    void TearDown() override {
        engine.stop(SIGKILL, 2000);
        canbusd.stop(SIGTERM, 2000);
    }
    // Starts pdufw in the private folder (its working directory holds crash.log).
    void startEngine(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env = {{"PDUFW_PORT", std::to_string(port)},
                                                  {"PDUFW_BIND", "127.0.0.1"},
                                                  {"VCI_SIM_DIR", dir},
                                                  {"VCI_ROOT", dir + "/root"}};
        for (auto& [k, v] : extra)
            env[k] = v;
        std::string cwd = fs::current_path();
        fs::current_path(dir);
        bool started = engine.start(builtProgram("pdufw"), {}, env, dir + "/pdufw.log");
        fs::current_path(cwd);
        ASSERT_TRUE(started);
    }
    std::string log() { return readFile(dir + "/pdufw.log"); }

    testkit::CTempDir tmp{"pdufw_"};
    std::string dir;
    uint16_t port = 0;
    testkit::CChildProcess canbusd, engine;
};

TEST_F(PdufwProcess, AnswersOverTheChunkChannelIgnoresHangUpAndEndsWithZeroOnTerminate) {
    startEngine();
    CEngineClient pc;
    ASSERT_TRUE(pc.connect(port)) << log();
    VCI_tIor r{};
    ASSERT_TRUE(pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &r));
    EXPECT_EQ(r.result1, 0x01081000u);
    EXPECT_EQ(r.result2, 0x2C050600u);
    ASSERT_TRUE(pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TIMESTAMP, 0, 0, &r));
    EXPECT_NE(r.result1, 0xFFFFFFFFu); // the driver's clock answered
    kill(engine.pid(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(engine.running());
    ASSERT_TRUE(pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &r));
    EXPECT_EQ(engine.stop(SIGTERM), 0) << log();
    std::string text = log();
    EXPECT_NE(text.find("version CAN0 0x01081000: return value 0"), std::string::npos) << text;
    EXPECT_NE(text.find("close CAN2"), std::string::npos) << text;
}

TEST_F(PdufwProcess, RequestOfAnIso15765LinkCrossesTheSimulatedBus) {
    canbus::CCanBusClient ecu;
    setenv("VCI_SIM_DIR", dir.c_str(), 1);
    ASSERT_EQ(ecu.open("can0"), canbus::CanResult::Ok);
    startEngine();
    CEngineClient pc;
    ASSERT_TRUE(pc.connect(port)) << log();
    ASSERT_EQ(pc.open(0), 0);
    // As the PC does after an open: the URID table makes the transport listen.
    ASSERT_TRUE(pc.send(paramMsg(0, 19, VCI_TYP_PARAM_URID,
                                 Bytes(ISOTP_DEFAULT_URID_TABLE,
                                       ISOTP_DEFAULT_URID_TABLE + CPURID_ISOTP_SIZE),
                                 1)));
    auto acked = [](uint32_t hCoP) {
        return [hCoP](const EngineMsg& m) {
            return m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK;
        };
    };
    auto got = pc.collect(acked(19), 3000);
    ASSERT_TRUE(!got.empty() && acked(19)(got.back())) << log();
    CopRequest s;
    s.hCoP = 20;
    s.request = {0x3E, 0x00};
    s.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x7E}, {}});
    ASSERT_TRUE(pc.send(copMsg(s)));
    canbus::CanFrame req;
    ASSERT_EQ(ecu.receiveFrame(req, 3000), canbus::CanResult::Ok) << log();
    EXPECT_EQ(req.id, 0x7E0u);
    EXPECT_EQ(req.data[0], 0x02);
    EXPECT_EQ(req.data[1], 0x3E);
    const uint8_t answer[8] = {0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(ecu.send(canbus::makeCanFrame(0x7E8, answer, 8)), canbus::CanResult::Ok);
    bool gotAnswer = false;
    pc.collect(
        [&](const EngineMsg& m) {
            if (m.m.type == VCI_CMD_RSP && m.m.rsp.dataLen == 2 && m.m.rsp.data[0] == 0x7E)
                gotAnswer = true;
            return gotAnswer;
        },
        3000);
    EXPECT_TRUE(gotAnswer) << log();
    EXPECT_EQ(engine.stop(SIGTERM), 0);
}

TEST_F(PdufwProcess, SegmentationFaultLeavesCrashLogAndExitCodeOne) {
    std::ofstream(dir + "/crash.log") << "report of an earlier crash\n";
    startEngine({{"PDUFW_TEST_CRASH", "1"}});
    EXPECT_EQ(engine.wait(10000), 1) << log();
    std::string text = log();
    EXPECT_NE(text.find("removing previous created crash log"), std::string::npos) << text;
    EXPECT_NE(text.find("Error: signal 11:"), std::string::npos) << text;
    std::string report = readFile(dir + "/crash.log");
    EXPECT_EQ(report.find("earlier crash"), std::string::npos);
    EXPECT_NE(report.find("[0x"), std::string::npos) << report; // frames of the call stack
}

TEST_F(PdufwProcess, PortInUseEndsWithThree) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    startEngine();
    EXPECT_EQ(engine.wait(15000), 3) << log();
    close(fd);
    EXPECT_NE(log().find("doServerInstall failed"), std::string::npos) << log();
}

} // namespace
} // namespace vtest
