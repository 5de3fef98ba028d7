// The simulated entity program against peers the project did not write: the client of this
// library, scapy's UDS_DoIPSocket, and tshark's DoIP dissector reading the entity's capture.
#include "pdudoip/DoIPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include <testkit/BuiltProgram.h>
#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include "LogCapture.h"

using namespace pdu;

namespace {

constexpr const char* kEntityIp = "127.0.0.26";

class PeersTest : public testing::Test {
  protected:
    // Starts simdoip on free ports and reads them from its ready line.
    void startEntity(std::vector<std::string> extra) {
        std::vector<std::string> argv = {testkit::builtProgram("simdoip"),
                                         "--address",
                                         kEntityIp,
                                         "--port",
                                         "0",
                                         "--udp-port",
                                         "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(entity.startPiped(argv));
        std::string line;
        ASSERT_TRUE(entity.readLine(line));
        std::istringstream in(line);
        std::string w1, w2, w3, address, tcp, udp;
        in >> w1 >> w2 >> w3 >> address >> tcp >> tcpPort >> udp >> udpPort;
        ASSERT_EQ(address, kEntityIp) << line;
        ASSERT_NE(tcpPort, 0u) << line;
    }
    std::string run(const std::vector<std::string>& argv) { return testkit::runForOutput(argv); }

    testkit::CTempDir dir{"doippeer_"};
    testkit::CChildProcess entity;
    uint32_t tcpPort = 0, udpPort = 0;
};

TEST_F(PeersTest, TsharkDecodesEveryMessageOfTheCapture) {
    doiptest::LogCapture log;
    std::string pcap = dir.file("entity.pcap");
    startEntity({"--pcap", pcap, "--split", "5"});

    CDoIPSocket s(0x0E80, 0, IpAddressRecord::fromIpv4Text(kEntityIp));
    s.setPort(tcpPort);
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.connect());
    uint32_t code = 0;
    ASSERT_EQ(s.routingActivation(2000000, code), 1u);
    EXPECT_EQ(code, 0x10u);
    const uint8_t req[] = {0x22, 0xF1, 0x90};
    CDiagnosticTxMsg m(0x0E80, 0x1010, 3, req);
    ASSERT_TRUE(s.sendMessage(m));
    // The answer arrives split; reading it synchronously proves it is complete before stopping.
    uint8_t buffer[1024];
    size_t got = 0, n = 0;
    bool closed = false;
    while (got < 16 + 32 && s.receive(buffer, sizeof buffer, n, closed) && !closed)
        got += n;
    EXPECT_EQ(got, 16u + 32u);

    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(udpPort));
    inet_pton(AF_INET, kEntityIp, &to.sin_addr);
    const uint8_t idReq[] = {0x02, 0xFD, 0x00, 0x01, 0, 0, 0, 0};
    ASSERT_EQ(::sendto(u, idReq, sizeof idReq, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
    uint8_t answer[64];
    EXPECT_EQ(::recv(u, answer, sizeof answer, 0), 40);
    ::close(u);
    s.disconnect();
    ASSERT_EQ(entity.stop(SIGTERM), 0);

    std::string ports = std::to_string(tcpPort);
    std::vector<std::string> tshark = {"/usr/bin/tshark",
                                       "-r",
                                       pcap,
                                       "-d",
                                       "tcp.port==" + ports + ",doip",
                                       "-d",
                                       "udp.port==" + std::to_string(udpPort) + ",doip",
                                       "-T",
                                       "fields",
                                       "-e",
                                       "doip.type",
                                       "-e",
                                       "_ws.malformed"};
    std::string out = run(tshark);
    // Routing request and answer, the diagnostic message, its acknowledge and the answer, then
    // identification request and response; the split answer reassembled, nothing malformed.
    for (const char* type : {"0x0005", "0x0006", "0x8001", "0x8002", "0x0001", "0x0004"})
        EXPECT_NE(out.find(type), std::string::npos) << type << "\n" << out;
    tshark.resize(7);
    tshark.insert(tshark.end(), {"-Y", "_ws.malformed || _ws.expert.severity >= error"});
    EXPECT_EQ(run(tshark), "");
}

TEST_F(PeersTest, ScapyReadsTheVin) {
    // scapy's socket reads an acknowledge's previous data up to the end of what it peeked, which
    // swallows an answer sent right behind it: the entity answers without acknowledges here.
    startEntity({"--diag", "silent"});
    std::string script = std::string(VDIAG_DOIP_PEERS) + "/scapy_read_vin.py";
    std::string out = run({"/usr/bin/python3", script, kEntityIp, std::to_string(tcpPort), "1010"});
    EXPECT_NE(out.find("VIN SMECUTEST12345678"), std::string::npos) << out;
    EXPECT_EQ(entity.stop(SIGTERM), 0);
}

} // namespace
