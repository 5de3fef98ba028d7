// The frame of the Petrel link's tests: a private application-data folder with the logon
// settings file, a firmware file, the simulated slave (simpetrel) as a child process with its
// event log, a Petrel device, and a collector of the layer's trace lines.
#pragma once
#include "trace_capture.h"
#include "container_bytes.h"
#include "legacy_fixture.h"

#include "legacysl/sifs_tcp.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace petreltest {

using legacytest::waitFor;

constexpr const char* kKeyText = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
constexpr uint8_t kKey[16] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18,
                              0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90};
constexpr uint16_t kEnterDiagWord = 0x5A17;
constexpr uint32_t kLoopback = 0x7F000001;

inline size_t countIn(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using TraceCollector = legacytest::TraceCapture;

// Two free loopback TCP ports one after the other: the data ports of two modules.
inline uint16_t freePortPair() {
    for (int tries = 0; tries < 50; ++tries) {
        const uint16_t p = testkit::freeLoopbackPort();
        if (p == 0 || p == 0xFFFF) continue;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(uint16_t(p + 1));
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free && testkit::reserveLoopbackPort(uint16_t(p + 1))) return p;
    }
    return 0;
}

// A listening socket of the test on a free loopback port (a slave the test plays itself).
struct RawListener {
    int fd = -1;
    uint16_t port = 0;
    RawListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0) {
            socklen_t n = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
            port = ntohs(a.sin_port);
        }
    }
    ~RawListener() {
        if (fd >= 0) close(fd);
    }
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// Blocking reads and writes of the test's own peer.
inline bool readAll(int fd, uint8_t* to, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, to + got, n - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}
inline bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

class PetrelTest : public legacytest::LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        data_ = tmp_.file("data");
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        setenv("VCI_PROGRAMDATA", data_.c_str(), 1);
        writeKeys(data_ + "/slavelink.keys", kKeyText, 0600);
        trace_ = std::make_unique<TraceCollector>();
        firmware_ = tmp_.file("firmware.frm");
        writeFirmware(400, 120, 3000);
        dataBase_ = freePortPair();
        ASSERT_NE(dataBase_, 0);
        ASSERT_EQ(SIFSCreateDevice(&modules_[0], nullptr, nullptr, SIFS_MODE_PETREL), 0);
    }
    void TearDown() override {
        // The closes still on the test's clock: a close request's retry pauses on it.
        for (SIFSDevice*& d : modules_) {
            SIFSCloseTcp(d);
            EXPECT_EQ(SIFSFreeDevice(&d), 0);
        }
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
        if (slave_) slave_->stop(SIGTERM);
        trace_.reset();
        unsetenv("VCI_PROGRAMDATA");
        LegacyTest::TearDown();
    }

    static void writeKeys(const std::string& path, const char* key, mode_t mode) {
        std::ofstream(path, std::ios::trunc)
            << "# the slaves' logon\nLogonKey=" << key << "\nEnterDiagWord=0x5A17\n";
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // The firmware file: the Petrel and Condor images at these versions (x 100, build 0), the
    // Petrel server image `serverBytes` long with its header.
    void writeFirmware(uint16_t server, uint16_t bios, size_t serverBytes) {
        // An image `bytes` long with its header (30) and closing segment (8): segments of at
        // most 10,000 data bytes, each with its head and check word (8).
        auto sized = [](uint16_t version, size_t bytes) {
            std::vector<fwtest::Seg> segments;
            for (size_t left = bytes - 38; left > 8;) {
                const size_t n = std::min<size_t>(left - 8, 10000);
                segments.push_back({0x8000, std::vector<uint8_t>(n, 0x5A), 0});
                left -= n + 8;
            }
            return fwtest::image(version, 0, 260115, segments);
        };
        std::vector<std::pair<std::string, std::vector<uint8_t>>> images = {
            {"CS_X_SERVER_CODE", sized(server, serverBytes)},
            {"CS_X_BIOS_CODE", sized(bios, 1000)},
            {"CS_X_OPERATING_CODE", sized(400, 100)},
            {"TL_X_OPERATING_CODE", sized(400, 100)},
            {"CS_AC_MONITOR_CODE", sized(205, 100)},
            {"CS_S_SERVER_CODE", sized(server, 3000)},
            {"CS_S_OPERATING_CODE", sized(400, 100)},
            {"TL_S_OPERATING_CODE", sized(400, 100)},
        };
        ASSERT_TRUE(fwtest::writeFile(firmware_, fwtest::plainContainer(images)));
    }

    // Starts simpetrel with these options; its control port.
    uint16_t startSlave(std::vector<std::string> args) {
        args.insert(args.begin(), {"--key-file", data_ + "/slavelink.keys"});
        slave_ = std::make_unique<testkit::CChildProcess>();
        slaveLog_ = tmp_.file("simpetrel.log");
        EXPECT_TRUE(slave_->start(testkit::builtProgram("simpetrel"), args, {}, slaveLog_));
        EXPECT_TRUE(slave_->waitForLog("simpetrel ready port=", 10000))
            << testkit::readFile(slaveLog_);
        const std::string log = testkit::readFile(slaveLog_);
        const size_t at = log.find("port=");
        return at == std::string::npos ? 0 : uint16_t(std::stoi(log.substr(at + 5)));
    }
    std::string slaveLog() { return testkit::readFile(slaveLog_); }
    size_t slaveEvents(const std::string& what) { return countIn(slaveLog(), what); }
    bool slaveSays(const std::string& what, size_t times = 1) {
        return waitFor([&] { return slaveEvents(what) >= times; });
    }

    SIFSLogonParameters parameters(uint16_t controlPort) const {
        SIFSLogonParameters p{};
        p.address = kLoopback;
        p.controlPort = controlPort;
        p.dataPortBase = dataBase_;
        p.channels = 4;
        p.packetDelay = 0;
        p.firmwareFile = firmware_.c_str();
        return p;
    }
    SIStatus logon(uint16_t controlPort) {
        const SIFSLogonParameters p = parameters(controlPort);
        return SIFSLogon(modules_, &p);
    }

    std::string data_;
    std::string firmware_;
    uint16_t dataBase_ = 0;
    SIFSDevice* modules_[SIFS_TCP_MODULES] = {};
    std::unique_ptr<TraceCollector> trace_;
    std::unique_ptr<testkit::CChildProcess> slave_;
    std::string slaveLog_;
};

} // namespace petreltest
