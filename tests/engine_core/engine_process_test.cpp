// The engine as its own process on loopback: version, clients one after another, stop.
#include "EngineClient.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vtest {
namespace {

class EngineProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        port = testkit::freeLoopbackPort();
        ASSERT_TRUE(dir.ok());
        log = dir.file("engine.log");
        ASSERT_TRUE(engine.start(testkit::builtProgram("pdufw_sim"), {},
                                 {{"PDUFW_PORT", std::to_string(port)},
                                  {"PDUFW_BIND", "127.0.0.1"},
                                  {"VCI_SIM_DIR", dir.path()}},
                                 log));
    }
    void TearDown() override { engine.stop(SIGKILL, 2000); }
    std::string logText() { return testkit::readFile(log); }
    uint16_t port = 0;
    testkit::CTempDir dir{"pdufw_sim_"};
    std::string log;
    testkit::CChildProcess engine;
};

TEST_F(EngineProcess, AnswersTheVersionAndEndsWithZeroOnTerminate) {
    CEngineClient pc;
    ASSERT_TRUE(pc.connect(port));
    VCI_tIor r{};
    ASSERT_TRUE(pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &r));
    EXPECT_EQ(r.result1, 0x01081000u);
    EXPECT_EQ(r.result2, 0x2C050600u);
    EXPECT_EQ(engine.stop(SIGTERM), 0) << logText();
}

TEST_F(EngineProcess, NextClientGetsFreshLinks) {
    {
        CEngineClient first;
        ASSERT_TRUE(first.connect(port));
        // Queued on a link that is not open: it waits there until the client goes.
        CopRequest s;
        s.link = 5;
        s.hCoP = 77;
        s.request = {0x22, 0xF1, 0x90};
        ASSERT_TRUE(first.send(copMsg(s)));
        EXPECT_EQ(first.open(6), 0);
    }
    CEngineClient second;
    ASSERT_TRUE(second.connect(port));
    // The engine pauses 500 ms before it accepts the next client.
    VCI_tIor r{};
    ASSERT_TRUE(second.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &r));
    EXPECT_EQ(second.open(5), 0); // nothing of the first client's primitive is left
    EXPECT_TRUE(second.silent(300));
    EXPECT_EQ(second.open(6), 0); // link 6 was closed with the first client
    EXPECT_TRUE(engine.running());
    EXPECT_NE(logText().find("Connection Closed"), std::string::npos);
}

} // namespace
} // namespace vtest
