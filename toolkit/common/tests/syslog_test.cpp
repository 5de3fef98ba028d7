/*
 * Runs the static logger C_SysLog against a real TCP listener on the loopback address and against
 * a log file, and compares the records byte for byte. A test writes its own ini file, passes it to
 * Init, sends an event and reads the record back from the socket or the file. The logger's state
 * outlives a single test, so the fixture ends each one with Exit.
 */
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"
#include "tkcommon/c_syslog.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using tk::C_SysLog;

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A monitoring service stand-in: accepts connections and collects what arrives.
class Listener {
  public:
    Listener() {
        port_ = testkit::freeLoopbackPort();
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was picked before this bind, so another process may have taken it since. A
        // constructor can't return that, so tests assert ok() before they use the port.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
    }
    ~Listener() { close(fd_); }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    // Everything the next connections send until `bytes` arrived or 5 s passed.
    std::string receive(size_t bytes) {
        std::string got;
        // Fifty rounds of 100 ms make the 5 s. The length is checked only between connections, so
        // the result can be longer than asked, and a request for 0 bytes returns at once. A
        // connection that brings no data just uses up a round.
        for (int round = 0; round < 50 && got.size() < bytes; ++round) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) continue;
            const int c = accept(fd_, nullptr, nullptr);
            char buf[4096];
            ssize_t n;
            // Reads until the sender closes, so one that kept its connection open would hold the
            // test here beyond the 5 s.
            while ((n = recv(c, buf, sizeof buf, 0)) > 0)
                got.append(buf, size_t(n));
            close(c);
        }
        return got;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
};

class SysLog : public ::testing::Test {
  protected:
    // Init returns 0 while the logger is already set up, so without this the next test's Init
    // would fail, also after an assertion that left a test early.
    void TearDown() override { C_SysLog::Exit(); }
    std::string settings(const std::string& lines) {
        const std::string path = dir_.file("toolkit.ini");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Init reads it.
        std::ofstream(path) << "[SysMon]\n" << lines;
        return path;
    }
    testkit::CTempDir dir_{"tksys_"};
};

TEST_F(SysLog, ServiceGetsUtf8RecordsWithCrLf) {
    Listener service;
    ASSERT_TRUE(service.ok());
    const auto ini =
        settings("SysLogServer=service\nSysLogPort=" + std::to_string(service.port()) + "\n");
    EXPECT_EQ(C_SysLog::Event("running", "f", "a", "b", false, "x.cpp", 1), 0); // not yet
    ASSERT_EQ(C_SysLog::Init("Toolkit", ini.c_str(), "SysMon"), 1);
    service.receive(0); // the probe connection of Init
    EXPECT_EQ(C_SysLog::GetMode(), tk::kSysLogService);
    // The semicolon separates fields, so the one inside "a;b" has to arrive as a comma. The byte
    // E4 becomes C3 A4, and the text's own line feed adds no second line end.
    ASSERT_EQ(C_SysLog::Event("running", "CUserThread::ThreadStart", "a;b", "\xE4\n", true,
                              "C:\\src\\UserThread.cpp", 42),
              1);
    const std::string got = service.receive(10);
    const std::string head = "1.1;Toolkit;running;true;fn:CUserThread::ThreadStart/file:"
                             "UserThread.cpp/line:42/thread:0x";
    ASSERT_EQ(got.rfind(head, 0), 0u) << got;
    EXPECT_NE(got.find(";a,b;\xC3\xA4\r\n"), std::string::npos) << got;
    EXPECT_EQ(C_SysLog::Init("Toolkit", ini.c_str(), "SysMon"), 0); // once only
}

TEST_F(SysLog, OlderFormHasNoLineEndAndNoConversion) {
    Listener service;
    ASSERT_TRUE(service.ok());
    const auto ini = settings("SysLogServer=SERVICE\nSysLogVersion=1.0\nSysLogPort=" +
                              std::to_string(service.port()) + "\n");
    ASSERT_EQ(C_SysLog::Init("Toolkit", ini.c_str(), "SysMon"), 1);
    service.receive(0);
    ASSERT_EQ(C_SysLog::Event(nullptr, nullptr, "\xE4", "", false, nullptr, 0), 1);
    const std::string got = service.receive(10);
    EXPECT_EQ(got.substr(0, 28), "1.0;Toolkit;unknown;false;fn");
    // The last three bytes are the separator, the unconverted E4 and the separator before the
    // empty second text.
    EXPECT_EQ(got.substr(got.size() - 3), ";\xE4;");
}

TEST_F(SysLog, NothingListeningFallsBackToTheFile) {
    // Nobody binds this port, so the connection is refused. Init still returns 1, because the file
    // takes over.
    const uint16_t port = testkit::freeLoopbackPort();
    const auto ini = settings("SysLogServer=SERVICE\nSysLogPort=" + std::to_string(port) +
                              "\nSysLogPath=" + dir_.file("logs") + "\n");
    ASSERT_EQ(C_SysLog::Init("Toolkit", ini.c_str(), "SysMon"), 1);
    EXPECT_EQ(C_SysLog::GetMode(), tk::kSysLogFile);
    char text[64];
    EXPECT_EQ(C_SysLog::GetLastErrorText(text, sizeof text), 2);
    EXPECT_STREQ(text, "SysMon server isn't available");
    ASSERT_EQ(C_SysLog::Event("finishing", "g", "t1", "t2", false, "y.cpp", 7), 1);
    const std::string log = slurp(dir_.file("logs/Toolkit_event.log"));
    EXPECT_NE(log.find(";1.1;Toolkit;finishing;false;fn:g/file:y.cpp/line:7/thread:0x"),
              std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 7), "t1;t2\r\n");
}

TEST_F(SysLog, PortsOutOfRangeGiveTheDefault) {
    // Cut to 16 bits, 100000 would become 34464 and 70000 would become 4464, both usable ports, so
    // the range has to be checked on the full number.
    for (const char* port : {"0", "100000", "70000"}) {
        const auto ini = settings(std::string("SysLogServer=SERVICE\nSysLogPort=") + port +
                                  "\nSysLogIP=127.0.0.1\nSysLogPath=" + dir_.file("p") + "\n");
        ASSERT_EQ(C_SysLog::Init("Toolkit", ini.c_str(), "SysMon"), 1);
        EXPECT_EQ(C_SysLog::GetServerPort(), 34560) << port;
        C_SysLog::Exit();
    }
}

} // namespace
