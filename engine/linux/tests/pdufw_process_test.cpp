// pdufw as its own process beside canbusd: the engine link on a free loopback port, the CAN
// driver stand-in on the daemon of a private VCI_SIM_DIR, the signals and the crash report.
#include "EngineClient.h"

#include "canbus/CanBusClient.h"
#include "cpsets/comparam_sets.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/ProcessMemory.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vtest {
namespace {

namespace fs = std::filesystem;

using testkit::builtProgram;
using testkit::readFile;

// Runs the engine and a CAN bus daemon as real child processes and drives them from outside,
// through a TCP port on the loopback address and through the simulated bus. SetUp gives each test
// its own folder, port and running daemon; the test starts the engine itself, so it can first join
// the bus, leave an old crash log or occupy the port. Requests carry a number, hCoP, by which
// acknowledges and refusals are matched to them. Tests that strain the engine end by connecting a
// fresh client, which shows that the process still serves.
class PdufwProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        // An empty root, so that the engine does not find board files of the machine the test runs
        // on.
        fs::create_directories(dir + "/root");
        port = testkit::freeLoopbackPort();
        ASSERT_TRUE(canbusd.start(builtProgram("canbusd"),
                                  {"--bus", "can0:500000", "--bus", "can1:500000", "--unpaced"},
                                  {{"VCI_SIM_DIR", dir}}, dir + "/canbusd.log"));
        // A started process need not have its buses up yet, so the test goes on only after the
        // daemon reports ready.
        ASSERT_TRUE(canbusd.waitForLog("canbusd ready")) << readFile(dir + "/canbusd.log");
    }
    void TearDown() override {
        // SIGKILL ends the engine even if a test stopped half-way. Exit codes are checked in the
        // tests themselves, before this point.
        engine.stop(SIGKILL, 2000);
        canbusd.stop(SIGTERM, 2000);
    }
    // Starts pdufw in the private folder (its working directory holds crash.log).
    void startEngine(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env = {{"PDUFW_PORT", std::to_string(port)},
                                                  {"PDUFW_BIND", "127.0.0.1"},
                                                  {"VCI_SIM_DIR", dir},
                                                  {"VCI_ROOT", dir + "/root"}};
        // Applied after the defaults, so an extra variable of the same name replaces the default.
        for (auto& [k, v] : extra)
            env[k] = v;
        std::string cwd = fs::current_path();
        // A child inherits the working directory, which belongs to the whole test process. It is
        // restored before the assertion, because a failing ASSERT returns at once and would leave
        // the test process in the temporary folder.
        fs::current_path(dir);
        bool started = engine.start(builtProgram("pdufw"), {}, env, dir + "/pdufw.log");
        fs::current_path(cwd);
        ASSERT_TRUE(started);
    }
    std::string log() { return readFile(dir + "/pdufw.log"); }

    // Opens link 0 with its URID table and reads a tester-present answer the test's ECU
    // (a participant of can0) gives, across the simulated bus.
    void roundTrip(CEngineClient& pc, canbus::CCanBusClient& ecu) {
        ASSERT_EQ(pc.open(0), 0);
        // As the PC does after an open: the URID table makes the transport listen.
        ASSERT_TRUE(pc.send(paramMsg(
            0, 19, VCI_TYP_PARAM_URID,
            Bytes(ISOTP_DEFAULT_URID_TABLE, ISOTP_DEFAULT_URID_TABLE + CPURID_ISOTP_SIZE), 1)));
        auto got = pc.collect(acked(19), 3000);
        // Collecting may also end by the timeout, so the last message has to be checked to know
        // that the acknowledge came.
        ASSERT_TRUE(!got.empty() && acked(19)(got.back())) << log();
        CopRequest s;
        s.hCoP = 20;
        s.request = {0x3E, 0x00};
        s.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x7E}, {}});
        ASSERT_TRUE(pc.send(copMsg(s)));
        canbus::CanFrame req;
        ASSERT_EQ(ecu.receiveFrame(req, 3000), canbus::CanResult::Ok) << log();
        // The request arrives as an ISO-TP single frame: the first byte, 02, is the payload
        // length, and the two bytes of the request follow it.
        EXPECT_EQ(req.id, 0x7E0u);
        EXPECT_EQ(req.data[0], 0x02);
        EXPECT_EQ(req.data[1], 0x3E);
        // The positive answer to service 3E is 7E, the service number plus 0x40. Again 02 is the
        // length, and the AA bytes only fill the frame up to eight.
        const uint8_t answer[8] = {0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        ASSERT_EQ(ecu.send(canbus::makeCanFrame(0x7E8, answer, 8)), canbus::CanResult::Ok);
        bool gotAnswer = false;
        pc.collect(
            [&](const EngineMsg& m) {
                // A length of 2 shows that the transport removed the length byte and the filling
                // before passing the answer on.
                if (m.m.type == VCI_CMD_RSP && m.m.rsp.dataLen == 2 && m.m.rsp.data[0] == 0x7E)
                    gotAnswer = true;
                return gotAnswer;
            },
            3000);
        EXPECT_TRUE(gotAnswer) << log();
    }
    // Acknowledges travel in the same message type as errors, so the code has to be compared too.
    // The number is captured by value, which lets the returned function outlive this call.
    static std::function<bool(const EngineMsg&)> acked(uint32_t hCoP) {
        return [hCoP](const EngineMsg& m) {
            return m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK;
        };
    }
    // A fresh client after an abusive one: the engine answers it.
    void expectFreshClientServed() {
        CEngineClient pc;
        ASSERT_TRUE(pc.connect(port, 15000)) << log();
        VCI_tIor r{};
        ASSERT_TRUE(pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &r)) << log();
        EXPECT_EQ(r.result1, 0x01081000u);
    }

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
    // A signal is delivered before the process next runs its own code, so an answer after the
    // hang-up shows the engine outlived it.
    ASSERT_EQ(kill(engine.pid(), SIGHUP), 0);
    ASSERT_TRUE(pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &r)) << log();
    EXPECT_TRUE(engine.running());
    // An exit code of 0 together with the close line in the log shows that the signal led to an
    // orderly shutdown instead of just killing the process.
    EXPECT_EQ(engine.stop(SIGTERM), 0) << log();
    std::string text = log();
    EXPECT_NE(text.find("version CAN0 0x01081000: return value 0"), std::string::npos) << text;
    EXPECT_NE(text.find("close CAN2"), std::string::npos) << text;
}

TEST_F(PdufwProcess, RequestOfAnIso15765LinkCrossesTheSimulatedBus) {
    canbus::CCanBusClient ecu;
    // The ECU client lives in the test process and finds the daemon through this process's
    // environment; the engine gets its own copy in startEngine().
    setenv("VCI_SIM_DIR", dir.c_str(), 1);
    ASSERT_EQ(ecu.open("can0"), canbus::CanResult::Ok);
    startEngine();
    CEngineClient pc;
    ASSERT_TRUE(pc.connect(port)) << log();
    roundTrip(pc, ecu);
    EXPECT_EQ(engine.stop(SIGTERM), 0);
}

TEST_F(PdufwProcess, SegmentationFaultLeavesCrashLogAndExitCodeOne) {
    // An old report lies ready, so the test can tell that the new one replaces it and is not
    // appended to it.
    std::ofstream(dir + "/crash.log") << "report of an earlier crash\n";
    startEngine({{"PDUFW_TEST_CRASH", "1"}});
    // The code is the engine's own exit after reporting signal 11.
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
    // On Linux a listening socket keeps others from binding the same address and port even if they
    // set SO_REUSEADDR. It must stay open until the engine has given up.
    ASSERT_EQ(listen(fd, 1), 0);
    startEngine();
    EXPECT_EQ(engine.wait(15000), 3) << log();
    close(fd);
    EXPECT_NE(log().find("doServerInstall failed"), std::string::npos) << log();
}

// ---- abusive clients and a bus daemon restart ----

int rawConnect(uint16_t port) {
    // The result is -1 if either the socket or the connection fails; otherwise the caller has to
    // close the descriptor.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until the engine closes its end of fd (nothing read counts, data is discarded).
bool closedByPeer(int fd, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Short waits of 100 ms let the loop look at its deadline even if nothing arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0) return true;
    }
    return false;
}

// Puts the length in front as four bytes, highest first. It counts the message without these four
// bytes: 100 bytes give 0, 0, 0, 100.
Bytes framed(const Bytes& msg) {
    uint32_t n = uint32_t(msg.size());
    Bytes out = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), msg.begin(), msg.end());
    return out;
}

TEST_F(PdufwProcess, TrickledChunkEndsTheClientWithinOneBoundThenServesTheNext) {
    startEngine();
    ASSERT_TRUE(engine.waitForLog("engine listening")) << log();
    int fd = rawConnect(port);
    ASSERT_GE(fd, 0);
    // A length of 100 then one byte a second: without one bound per chunk this takes minutes.
    const uint8_t header[4] = {0, 0, 0, 100};
    ASSERT_EQ(send(fd, header, 4, MSG_NOSIGNAL), 4);
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // closedByPeer() doubles as the pause of up to a second between two bytes. At most 30 of the
    // announced 100 bytes are sent, so the chunk never completes and the close must come from the
    // engine's time limit.
    for (int i = 0; i < 30 && !closed; ++i) {
        uint8_t b = 0;
        if (send(fd, &b, 1, MSG_NOSIGNAL) != 1) break;
        closed = closedByPeer(fd, 1000);
    }
    auto took = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_TRUE(closed) << log();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_NE(log().find("An error occured while reading receive-queue"), std::string::npos);
    expectFreshClientServed();
}

TEST_F(PdufwProcess, ClientThatNeverReadsIsEndedThenTheNextIsServed) {
    startEngine();
    ASSERT_TRUE(engine.waitForLog("engine listening")) << log();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    // The small buffer fills after few answers, so the engine soon cannot send any more. It is set
    // before connecting because the receive window is agreed while the connection is set up, which
    // is why rawConnect() does not fit here.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Version requests without ever reading an answer, until the engine takes no more.
    Bytes one = framed(ioctlMsg(VCI_LINK_ENGINE, VCI_IOCTL_VERSION));
    Bytes batch;
    for (int i = 0; i < 4096; ++i)
        batch.insert(batch.end(), one.begin(), one.end());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (std::chrono::steady_clock::now() < until && !ended) {
        // Without MSG_DONTWAIT a full connection would block here past the 20 seconds.
        // MSG_NOSIGNAL turns a send on a closed connection into an error instead of a SIGPIPE that
        // would end the test process.
        ssize_t w = send(fd, batch.data(), batch.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            ended = true; // reset by the engine
        else if (w < 0)
            ended = log().find("SOCKET ERROR") != std::string::npos ||
                    (std::this_thread::sleep_for(std::chrono::milliseconds(50)), false);
    }
    EXPECT_TRUE(ended) << log();
    expectFreshClientServed();
    // Closed only after the next client was served, so it was not the test's own hang-up that
    // freed the engine.
    close(fd);
}

TEST_F(PdufwProcess, FloodOfQueuedPrimitivesIsRefusedBeyondTheBudgetAndMemoryStaysBounded) {
    // Under the address sanitizer freed chunks would stay resident in its quarantine.
    const char* asan = getenv("ASAN_OPTIONS");
    startEngine({{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}});
    CEngineClient pc;
    ASSERT_TRUE(pc.connect(port)) << log();
    VCI_tIor r{};
    // One answered request first, so that the memory taken for the session itself is already part
    // of the starting value.
    ASSERT_TRUE(pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_VERSION, 0, 0, &r));
    long before = testkit::residentKiB(engine.pid());
    // Near-largest chunks to links that are not open: each is queued unless refused.
    constexpr int kFlood = 64;
    for (int i = 0; i < kFlood; ++i) {
        CopRequest c;
        c.link = uint8_t(i % 4);
        c.hCoP = uint32_t(100 + i);
        c.request = {0x3E, 0x00};
        Bytes msg = copMsg(c);
        // Zero bytes after a valid message bring it close to the largest payload, so the queue is
        // charged for size and not just for the number of entries.
        msg.resize(QCL_MAX_PAYLOAD - 16, 0);
        ASSERT_TRUE(pc.send(msg));
    }
    int refused = 0;
    pc.collect(
        [&](const EngineMsg& m) {
            if (m.m.type == VCI_CMD_ERR && m.m.err.code == ERR_COP_CMD_QUEUE_FULL) ++refused;
            // Never satisfied, so collecting runs for the full 3 seconds and counts the refusals
            // that arrive in that time.
            return false;
        },
        3000);
    long after = testkit::residentKiB(engine.pid());
    // The budget holds 4 of these; the rest are refused like a full queue.
    EXPECT_GE(refused, kFlood - 5) << log();
    EXPECT_LT(after - before, 24 * 1024) << before << " -> " << after << " KiB";
    pc.close();
    expectFreshClientServed();
}

TEST_F(PdufwProcess, BusDaemonRestartedWhileTheEngineWaitsThenRequestsCrossTheNewBus) {
    startEngine();
    // The engine has to reach its driver on the first daemon before that one is stopped; otherwise
    // this would test a late start and not a restart.
    ASSERT_TRUE(engine.waitForLog("bse_tb_can open code")) << log();
    ASSERT_EQ(canbusd.stop(SIGTERM, 2000), 0);
    testkit::CChildProcess again;
    ASSERT_TRUE(again.start(builtProgram("canbusd"),
                            {"--bus", "can0:500000", "--bus", "can1:500000", "--unpaced"},
                            {{"VCI_SIM_DIR", dir}}, dir + "/canbusd2.log"));
    // The second daemon uses the same folder but its own log, so the ready line cannot be that of
    // the first. The ECU joins afterwards and is thus on the new bus.
    ASSERT_TRUE(again.waitForLog("canbusd ready")) << readFile(dir + "/canbusd2.log");
    canbus::CCanBusClient ecu;
    setenv("VCI_SIM_DIR", dir.c_str(), 1);
    ASSERT_EQ(ecu.open("can0"), canbus::CanResult::Ok);
    CEngineClient pc;
    ASSERT_TRUE(pc.connect(port)) << log();
    roundTrip(pc, ecu);
    EXPECT_EQ(engine.stop(SIGTERM), 0);
    // This daemon is local to the test, and TearDown stops only the one of the fixture.
    again.stop(SIGTERM, 2000);
}

TEST_F(PdufwProcess, UridTableOfMoreThanTenEntriesIsRefused) {
    startEngine();
    CEngineClient pc;
    ASSERT_TRUE(pc.connect(port)) << log();
    ASSERT_EQ(pc.open(0), 0);
    // Repeats one valid entry n times, so the tables differ in nothing but their number of
    // entries.
    auto table = [](uint32_t n) {
        Bytes t;
        for (uint32_t i = 0; i < n; ++i)
            t.insert(t.end(), ISOTP_DEFAULT_URID_TABLE,
                     ISOTP_DEFAULT_URID_TABLE + CPURID_ISOTP_SIZE);
        return t;
    };
    struct Row {
        uint32_t entries;
        int code;
    };
    // A new number for each table keeps a late answer to one row from being taken for the next.
    uint32_t hCoP = 30;
    for (Row row :
         {Row{10, VCI_ACK}, Row{11, VCI_ERR_URID_REJECTED}, Row{245, VCI_ERR_URID_REJECTED}}) {
        ASSERT_TRUE(
            pc.send(paramMsg(0, hCoP, VCI_TYP_PARAM_URID, table(row.entries), row.entries)));
        // The first answer to the table: its acknowledge, or the refusal.
        int code = -1;
        pc.collect(
            [&](const EngineMsg& m) {
                // The executing event only reports progress and is skipped. If no answer comes,
                // code stays -1 and the comparison below fails.
                if (m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP &&
                    m.m.err.code != VCI_EVT_EXECUTING)
                    code = int(m.m.err.code);
                return code != -1;
            },
            3000);
        EXPECT_EQ(code, row.code) << row.entries << " entries\n" << log();
        ++hCoP;
    }
    // The three tables went over one connection, so an answer to the 245 entries also shows that
    // the refusal of 11 did not end the session.
    pc.close();
    expectFreshClientServed();
}

} // namespace
} // namespace vtest
