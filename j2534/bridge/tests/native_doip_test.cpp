// The bridge's own DoIP client against the simulated entity on its own 127.0.0.x address, with
// the fake D-PDU library giving the module that the channel connect brings up first.
#include "channel_connect.h"
#include "fake_dpdu_fixture.h"
#include "link_open.h"
#include "native_doip.h"
#include "read_msgs.h"
#include "settings_loader.h"
#include "write_msgs.h"

#include "doip/doip_header.h"
#include "simdoip/DoipEntity.h"
#include "testkit/ChildProcess.h"
#include "testkit/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using fakefix::FakeDpdu;

struct Sent {
    std::string address;
    uint16_t port;
};
// Guards g_sent, which the sender hook fills during a connect and the tests read afterwards.
std::mutex g_sentLock;
std::vector<Sent> g_sent;

// Records every datagram the client tries; the platform guard then refuses what is not
// loopback.
long Recording(int fd, const uint8_t* bytes, size_t count, uint32_t address, uint16_t port) {
    char text[INET_ADDRSTRLEN] = "";
    // The address arrives in network byte order, which is what inet_ntop expects.
    inet_ntop(AF_INET, &address, text, sizeof text);
    {
        // The attempt is noted before the send, so a datagram that the guard refuses is in the
        // list as well.
        std::lock_guard<std::mutex> g(g_sentLock);
        g_sent.push_back({text, port});
    }
    return ptb::DoipDefaultDatagramSender(fd, bytes, count, address, port);
}

// A loopback address of this process: tests of other processes run beside it.
std::string EntityAddress(int n) {
    // The third octet runs from 20 to 219. Process 4321, for example, gets 4321 % 200 + 20 = 141,
    // so its first entity sits on 127.24.141.1.
    return "127.24." + std::to_string(::getpid() % 200 + 20) + "." + std::to_string(n);
}

const std::string kVin = simecu::kDefaultVin;

// Gives each test an open device and leaves the rest to it: start an entity, write the settings,
// connect, then write and read. The helpers share entity_, address_ and channel_, so
// configureNative needs a started entity, and write and readMsg need a connected channel.
class NativeDoip : public FakeDpdu {
  protected:
    void SetUp() override {
        FakeDpdu::SetUp();
        ptb::SetDoipDatagramSender(Recording);
        {
            std::lock_guard<std::mutex> g(g_sentLock);
            g_sent.clear();
        }
        ptb::SetDoipLogTag("");
        // The link knowledge and the settings are process-wide, so what an earlier test left there
        // would carry over into this one.
        ptb::LinkKnowledge() = {};
        ptb::BridgeSettings& s = ptb::Settings();
        s.SettingsFilePath = dir_ / "ptbridge.ini";
        // A fresh object of the member's own type brings back the defaults of the whole section.
        s.DoIP = decltype(s.DoIP){};
        OpenDeviceForConnect();
        // The fake library hands out these ids for the two names. The 130 comes back in the
        // journal that the direct mode test reads.
        FAKE(fake_set_object_id)("PDU_IOCTL_SET_ETH_SWITCH_STATE", 130);
        FAKE(fake_set_object_id)("PDU_IOCTL_VEHICLE_ID_REQUEST", 18);
    }
    void TearDown() override {
        {
            // The channels go first, under the API lock, while the entity and the sender hook that
            // their sessions use are still in place.
            std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
            ptb::CleanupDeviceStateLocked();
        }
        if (entity_) entity_->stop();
        ptb::SetDoipDatagramSender(nullptr);
        ptb::SetDoipLogTag("");
        FakeDpdu::TearDown();
    }
    // The entity on its own address; `udp13400` for discovery, which always asks port 13400.
    void startEntity(simdoip::EntityConfig c, bool udp13400 = false) {
        // Numbers count up from 1, so a second entity in the same test would get an address of its
        // own.
        c.address = EntityAddress(++entityCount_);
        // Port 0 lets the system choose a free port. It is known only after the start, which is
        // why the settings are written later, from tcpPort().
        c.tcpPort = 0;
        c.udpPort = udp13400 ? doipwire::kDefaultPort : 0;
        entity_ = std::make_unique<simdoip::CDoipEntity>(c);
        std::string why;
        // ASSERT leaves just this function, not the test; callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop there too.
        ASSERT_TRUE(entity_->start(why)) << why;
        address_ = c.address;
    }
    // The [DoIP] header comes last in the text, so the lines passed in land in that section. What
    // the parser logs is dropped.
    void configure(const std::string& doip) {
        std::vector<std::string> log;
        ptb::ParseSettingsText(
            ptb::Settings(), "[Backend]\nType=PDK\n[ResourceIds]\nDoIP=0x300B0203\n[DoIP]\n" + doip,
            log);
    }
    // NativeDoIP towards the entity, with the routing answer's address unless told otherwise.
    void configureNative(const std::string& more = "") {
        configure("NativeDoIP=1\nTargetIp=" + address_ +
                  "\nNativeTargetPort=" + std::to_string(entity_->tcpPort()) + "\n" + more);
    }
    uint32_t connect() {
        // A value that no connect gives out shows that a failed connect sets the channel ID to 0
        // and does not just leave it alone.
        channel_ = 0xDEAD;
        return ptb::ConnectChannel(1, 14, 0, 0, &channel_);
    }
    // Returns a shared copy of the session pointer, so the record itself is not touched after the
    // lock is released. Null when the channel is gone.
    ptb::DoipSessionPtr session() {
        std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
        const ptb::ChannelRecord* r = ptb::FindChannel(channel_);
        return r ? r->doipSession : nullptr;
    }
    // Passes the bare diagnostic bytes. The session puts the source and target address in front,
    // so 3 bytes here travel as a payload of 7.
    uint32_t write(const std::vector<uint8_t>& data) {
        PASSTHRU_MSG m{};
        m.ProtocolID = 14;
        m.DataSize = static_cast<uint32_t>(data.size());
        std::memcpy(m.Data, data.data(), data.size());
        uint32_t n = 1;
        return ptb::WriteMsgs(channel_, &m, &n, 0);
    }
    // One PassThruReadMsgs call: its result, and the message's data when there is one.
    uint32_t readMsg(std::vector<uint8_t>& data, uint32_t timeoutMs) {
        PASSTHRU_MSG m{};
        // The count goes in as the room for one message and comes back as the number read, which
        // must be 0 on a failure.
        uint32_t n = 1;
        const uint32_t rc = ptb::ReadMsgs(channel_, &m, &n, timeoutMs);
        data.clear();
        if (rc == STATUS_NOERROR) {
            EXPECT_EQ(n, 1u);
            EXPECT_EQ(m.ProtocolID, 14u);
            data.assign(m.Data, m.Data + m.DataSize);
        } else {
            EXPECT_EQ(n, 0u);
        }
        return rc;
    }
    // The next diagnostic answer: acknowledges never reach the read path.
    std::vector<uint8_t> read() {
        std::vector<uint8_t> data;
        // A failed read also returns an empty vector. Only the failure recorded here tells it from
        // a real message without data.
        EXPECT_EQ(readMsg(data, 5000), STATUS_NOERROR) << ptb::LastErrorText();
        return data;
    }
    bool logHas(const std::string& line) const {
        // The line breaks on both sides make this a match of the whole line, so a longer line that
        // merely contains the text does not count. A line at the very start of the log has no
        // break before it and is not found.
        return Log().find("\r\n" + line + "\r\n") != std::string::npos;
    }
    std::vector<uint8_t> vinAnswer() const {
        // Sized once: an insert behind the list draws a false bounds warning from GCC 12.
        std::vector<uint8_t> v(3 + kVin.size());
        // The positive answer to service 0x22 is 0x22 + 0x40 = 0x62, followed by the identifier F1
        // 90 that was asked for and then the VIN.
        v[0] = 0x62, v[1] = 0xF1, v[2] = 0x90;
        std::copy(kVin.begin(), kVin.end(), v.begin() + 3);
        return v;
    }

    std::unique_ptr<simdoip::CDoipEntity> entity_;
    // Set at the end of startEntity, so it stays empty if the start fails.
    std::string address_;
    int entityCount_ = 0;
    uint32_t channel_ = 0;
};

std::string RunProgram(const std::vector<std::string>& argv) {
    testkit::CChildProcess p;
    // The text returned here matches none of the expected output, and the failing check prints it.
    if (!p.startPiped(argv)) return "cannot start " + argv[0];
    // The output is read to its end before the wait, because a child blocked on a full pipe would
    // not exit.
    std::string out = p.readAll(30000);
    p.wait(30000);
    return out;
}

TEST_F(NativeDoip, ReadsTheVinAndSpeaksVersionTwoWithASevenByteRoutingRequest) {
    simdoip::EntityConfig c;
    // The entity records its traffic here; tshark reads it back at the end of the test.
    c.pcapPath = dir_ / "entity.pcap";
    ASSERT_NO_FATAL_FAILURE(startEntity(c));
    configureNative("NativeDst=0x1010\n");
    ASSERT_EQ(connect(), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(ptb::LastErrorText(), "OK");
    EXPECT_EQ(FAKE(fake_count)("PDUModuleConnect"), 1) << "the module comes up first";
    EXPECT_EQ(FAKE(fake_count)("PDUCreateComLogicalLink"), 0);
    ASSERT_EQ(write({0x22, 0xF1, 0x90}), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(read(), vinAnswer());
    // An alive check is answered with the tester's address.
    entity_->sendAliveCheck();
    EXPECT_TRUE(entity_->waitAliveResponses(1, 10000));
    {
        std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
        ptb::CleanupDeviceStateLocked();
    }
    // The client has closed and the entity stops before the capture is opened, so tshark does not
    // read a file that is still being written.
    entity_->stop();

    // The payload in the third line is the tester address 0E 80, one byte of activation type and
    // four reserved bytes: 2 + 1 + 4 = 7.
    for (const char* line :
         {"PassThruConnect: DoIP connect requested (proto=0xE): choosing NativeDoIP",
          "Dpdu_OpenLink: bypassed (NativeDoIP)",
          "NativeDoIP: routing activation request "
          "payload=0e 80 00 00 00 00 00",
          "NativeDoIP: routing activation response code=0x10",
          "PassThruConnect: NativeDoIP connected", "NativeDoIP: tx diag #1 size=3 data=22 f1 90"})
        EXPECT_TRUE(logHas(line)) << line << "\n" << Log();

    // tshark's dissector on the entity's capture: every client frame is version 2 (inverse
    // 0xfd), the routing request carries 7 bytes, the alive answer the tester's address.
    const std::string tcp = "tcp.port==" + std::to_string(entity_->tcpPort()) + ",doip";
    // The entity's port is chosen at run time, so -d has to tell tshark that it carries DoIP. The
    // filter on the destination keeps the client's frames and leaves out the entity's answers.
    const std::string out = RunProgram({"/usr/bin/tshark", "-r", c.pcapPath, "-d", tcp, "-Y",
                                        "ip.dst==" + address_ + " && doip", "-T", "fields", "-e",
                                        "doip.version", "-e", "doip.inverse", "-e", "doip.type",
                                        "-e", "doip.length", "-e", "doip.source_address"});
    EXPECT_NE(out.find("0x02\t0xfd\t0x0005\t7\t0x0e80"), std::string::npos) << out;
    // The length of 7 is made of 2 bytes source address, 2 bytes target address and the 3 bytes of
    // the request.
    EXPECT_NE(out.find("0x02\t0xfd\t0x8001\t7\t0x0e80"), std::string::npos) << out;
    EXPECT_NE(out.find("0x02\t0xfd\t0x0008\t2\t0x0e80"), std::string::npos) << out;
    std::istringstream lines(out);
    int frames = 0;
    for (std::string l; std::getline(lines, l); ++frames)
        EXPECT_EQ(l.rfind("0x02\t0xfd\t", 0), 0u) << l;
    // One routing request, one diagnostic request and one alive answer. Anything else the client
    // sent over this connection as DoIP would raise the count.
    EXPECT_EQ(frames, 3) << out;
}

struct RoutingCase {
    // Becomes part of the test's name, where gtest accepts only letters, digits and underscores.
    const char* name;
    // Lines added to the [DoIP] section behind the entity's address and port.
    const char* settings;
    // What the entity answers to routing requests; in this table 0x10 lets the connect succeed and
    // 0x11 makes it fail.
    std::vector<uint8_t> codes;
    uint32_t result;
    const char* logLine; // expected in the session log
    // How many requests the entity must have seen, 0 when routing activation is switched off.
    uint32_t routingRequests;
};

// NativeDoip is a plain fixture, so the parameter comes in through WithParamInterface as a second
// base.
class Routing : public NativeDoip, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(Routing, DecidesTheConnectAndTheEntityAddress) {
    simdoip::EntityConfig c;
    c.routingCodes = GetParam().codes;
    ASSERT_NO_FATAL_FAILURE(startEntity(c));
    configureNative(GetParam().settings);
    const uint32_t rc = connect();
    EXPECT_EQ(rc, GetParam().result) << ptb::LastErrorText();
    EXPECT_TRUE(logHas(GetParam().logLine)) << Log();
    EXPECT_EQ(entity_->routingRequests(), GetParam().routingRequests);
    if (rc != STATUS_NOERROR) {
        EXPECT_EQ(channel_, 0u);
        // The text is fixed because 0x11 is the one failing code in the table. A row with another
        // code needs its own text here.
        EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP: routing activation rejected (code=0x11)");
        EXPECT_TRUE(ptb::Device().channels.empty());
        return;
    }
    // The first request goes out at once and reaches ECU 0x1010.
    ASSERT_EQ(write({0x22, 0xF1, 0x90}), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(read(), vinAnswer());
}

// The entity's routing answer carries 0x1010. With NativeDst=0 that address is taken over by
// itself; a set address such as 0x2000 is replaced in the row that has UseRaEntity=1. The last row
// sends no routing request, so it has to name 0x1010 itself.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        RoutingCase{"Rejected",
                    "",
                    {0x11},
                    ERR_FAILED,
                    "PassThruConnect: NativeDoIP failed: NativeDoIP: routing activation rejected "
                    "(code=0x11)",
                    1},
        RoutingCase{"EntityZeroTakesTheAnswer",
                    "NativeDst=0\n",
                    {0x10},
                    STATUS_NOERROR,
                    "NativeDoIP: RA updated targetAddress=0x1010",
                    1},
        RoutingCase{"UseRaEntity",
                    "NativeDst=0x2000\nUseRaEntity=1\n",
                    {0x10},
                    STATUS_NOERROR,
                    "NativeDoIP: RA updated targetAddress=0x1010 (UseRaEntityAddress=1)",
                    1},
        RoutingCase{"Off",
                    "NativeDst=0x1010\nDoRA=0\n",
                    {0x10},
                    STATUS_NOERROR,
                    "NativeDoIP: routing activation disabled (DoRoutingActivation=0)",
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeDoip, DiscoveryAsksTheUnicastAndBroadcastAddresses) {
    ASSERT_NO_FATAL_FAILURE(startEntity({}, true));
    // There is no TargetIp, so the client has to discover the entity. Both discovery settings name
    // the same loopback address, the second one with blanks that have to be trimmed before it can
    // be used. The bad bind address is logged and does not stop the connect. The TCP port is given
    // because the entity does not listen on a fixed one.
    configure("NativeDoIP=1\nNativeDst=0x1010\nNativeBindIp=not.an.address\nDiscoveryUnicast=" +
              address_ + "\nDiscoveryBroadcast=\" " + address_ +
              " \"\nNativeTargetPort=" + std::to_string(entity_->tcpPort()) + "\n");
    ASSERT_EQ(connect(), STATUS_NOERROR) << ptb::LastErrorText() << "\n" << Log();
    for (const std::string& line : {std::string("NativeDoIP: invalid bindIp 'not.an.address'"),
                                    "NativeDoIP: discovery unicast -> " + address_,
                                    "NativeDoIP: discovery broadcast -> " + address_,
                                    "NativeDoIP: discovery response from " + address_,
                                    "NativeDoIP: using targetIp=" + address_})
        EXPECT_TRUE(logHas(line)) << line << "\n" << Log();
    {
        std::lock_guard<std::mutex> g(g_sentLock);
        // The unicast and the broadcast setting lead to one datagram each, although both name the
        // same address.
        ASSERT_EQ(g_sent.size(), 2u);
        for (const Sent& s : g_sent) {
            EXPECT_EQ(s.address, address_);
            EXPECT_EQ(s.port, 13400);
        }
    }
    ASSERT_EQ(write({0x22, 0xF1, 0x90}), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(read(), vinAnswer());
}

TEST_F(NativeDoip, TheDefaultBroadcastIsTriedButNeverLeavesLoopback) {
    // An invalid target is logged and leads to discovery; the only destination is the default
    // 255.255.255.255, which the guard of the tests refuses.
    configure("NativeDoIP=1\nTargetIp=300.1.1.1\n");
    EXPECT_EQ(connect(), ERR_FAILED);
    EXPECT_EQ(channel_, 0u);
    // The one send was refused, so the connect reports the send and not a missing answer.
    EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP: discovery send failed");
    EXPECT_TRUE(logHas("NativeDoIP: invalid targetIp '300.1.1.1'; falling back to discovery"));
    std::lock_guard<std::mutex> g(g_sentLock);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].address, "255.255.255.255");
    EXPECT_EQ(g_sent[0].port, 13400);
}

// A discovery responder on its own address that answers the first request with the given
// datagrams, in order.
class DiscoveryResponder {
  public:
    // Takes the answers by value and moves them into the thread, which then owns them. Call
    // bound() before relying on the responder.
    DiscoveryResponder(const std::string& address, std::vector<std::vector<uint8_t>> answers) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(13400);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        // The bind comes before the thread starts. A request that arrives before the thread
        // reaches recvfrom then waits in the socket.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Without a bound socket there is no thread, and the destructor has only the descriptor to
        // close.
        if (!bound_) return;
        thread_ = std::thread([this, answers = std::move(answers)] {
            uint8_t b[64];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            // A DoIP header has 8 bytes. Anything shorter, and the -1 of a failed call, ends the
            // thread without an answer.
            if (::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &n) < 8) return;
            for (const auto& m : answers)
                ::sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        });
    }
    ~DiscoveryResponder() {
        // The thread uses fd_, so it is joined before the close. Its recvfrom has no time limit:
        // the connect that sends the request has to run while the responder is in scope.
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::thread thread_;
};

TEST_F(NativeDoip, AFirstDatagramThatIsNoAnnouncementFailsTheConnect) {
    // A responder that answers with a header NACK first and a good announcement after it.
    const std::string address = EntityAddress(90);
    // Both begin with the 8-byte header. The NACK adds its 1-byte code; the announcement adds 17
    // bytes VIN, 2 address, 6 EID, 6 GID and 1 further action, which makes 32. All payload bytes
    // stay zero.
    std::vector<uint8_t> nack(9), good(8 + 32);
    doipwire::writeHeader(nack.data(), 2, doipwire::kHeaderNack, 1);
    doipwire::writeHeader(good.data(), 2, doipwire::kAnnouncement, 32);
    {
        // The inner scope joins the responder's thread before the result is looked at.
        DiscoveryResponder responder(address, {nack, good});
        ASSERT_TRUE(responder.bound()) << std::strerror(errno);
        configure("NativeDoIP=1\nDiscoveryBroadcast=" + address + "\n");
        EXPECT_EQ(connect(), ERR_FAILED);
    }
    // The first datagram decides; the good announcement behind it does not save the connect.
    EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP: unexpected discovery response");
}

// An entity that writes headers the standard does not have: each is answered with a generic
// header NACK 0x00 and the connection is closed; nothing of it reaches the application.
struct HostileHeaderCase {
    const char* name;
    // Each row sets exactly one of the two, and the entity puts that header on the answer
    // concerned. The test reads diagnostic whenever routing is empty, so a row with neither set is
    // not allowed.
    std::optional<simdoip::HeaderBytes> routing, diagnostic;
    // A bad routing answer fails the connect itself. A bad diagnostic answer can come only after a
    // connect that succeeded.
    uint32_t connectResult;
};

class HostileHeader : public NativeDoip, public ::testing::WithParamInterface<HostileHeaderCase> {};

TEST_P(HostileHeader, IsRefusedWithANackAndTheConnectionClosed) {
    simdoip::EntityConfig c;
    c.routingHeader = GetParam().routing;
    c.diagHeader = GetParam().diagnostic;
    ASSERT_NO_FATAL_FAILURE(startEntity(c));
    configureNative("NativeDst=0x1010\n");
    ASSERT_EQ(connect(), GetParam().connectResult) << ptb::LastErrorText();
    if (GetParam().connectResult != STATUS_NOERROR) {
        EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP: routing activation response header invalid");
        EXPECT_TRUE(ptb::Device().channels.empty());
    } else {
        ASSERT_EQ(write({0x22, 0xF1, 0x90}), STATUS_NOERROR) << ptb::LastErrorText();
    }
    // Waiting here first means that the NACK has arrived and the connection is closed before the
    // counter is compared.
    EXPECT_TRUE(entity_->waitClosedAfterNack(1, 10000));
    EXPECT_EQ(entity_->headerNacksReceived(), 1u);
    const simdoip::HeaderBytes& h =
        GetParam().routing ? *GetParam().routing : *GetParam().diagnostic;
    char line[128];
    std::snprintf(line, sizeof line,
                  "NativeDoIP: rx invalid header (version=0x%02x inverse=0x%02x): generic header "
                  "NACK sent, connection closed",
                  h.version, h.inverse);
    EXPECT_TRUE(logHas(line)) << line << "\n" << Log();
    if (GetParam().connectResult == STATUS_NOERROR) {
        std::vector<uint8_t> data;
        // A timeout of 0 is enough: the connection is already closed, so an answer that had been
        // let through would be waiting by now.
        EXPECT_NE(readMsg(data, 0), STATUS_NOERROR) << "the refused answer was delivered";
    }
}

// The second header byte has to be the complement of the first. 0x05 with 0xFA and 0x07 with 0xF8
// are such pairs, so those rows are refused for the version alone. 0x02 would need 0xFD, so 0xFF
// fails on the inverse.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileHeader,
    ::testing::Values(
        HostileHeaderCase{
            "RoutingAnswerInVersion5", simdoip::HeaderBytes{0x05, 0xFA}, {}, ERR_FAILED},
        HostileHeaderCase{
            "RoutingAnswerWithAWrongInverse", simdoip::HeaderBytes{0x02, 0xFF}, {}, ERR_FAILED},
        HostileHeaderCase{
            "DiagnosticAnswerInVersion7", {}, simdoip::HeaderBytes{0x07, 0xF8}, STATUS_NOERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// A discovery answer that is no whole announcement of a known version is dropped: it never
// makes its sender the target.
struct HostileDiscoveryCase {
    const char* name;
    uint8_t version, inverse;
    // The length that the header claims, set apart from datagramSize, the number of bytes really
    // sent.
    uint32_t declaredLength;
    size_t datagramSize;
};

class HostileDiscovery : public NativeDoip,
                         public ::testing::WithParamInterface<HostileDiscoveryCase> {};

TEST_P(HostileDiscovery, AnswerIsDroppedAndTheConnectFails) {
    const HostileDiscoveryCase& c = GetParam();
    // The number 91 stays clear of those that startEntity hands out from 1 upwards.
    const std::string address = EntityAddress(91);
    std::vector<uint8_t> answer(c.datagramSize);
    doipwire::writeHeader(answer.data(), 2, doipwire::kAnnouncement, c.declaredLength);
    // The header was written as a proper version 2 one; replacing its first two bytes leaves type
    // and length as they were.
    answer[0] = c.version;
    answer[1] = c.inverse;
    // The VIN follows the 8-byte header, so a row needs a datagram of at least 8 + 17 = 25 bytes.
    std::memcpy(answer.data() + 8, kVin.data(), 17);
    {
        DiscoveryResponder responder(address, {answer});
        ASSERT_TRUE(responder.bound()) << std::strerror(errno);
        configure("NativeDoIP=1\nDiscoveryBroadcast=" + address + "\n");
        EXPECT_EQ(connect(), ERR_FAILED);
    }
    EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP: unexpected discovery response");
    char line[128];
    std::snprintf(line, sizeof line,
                  "NativeDoIP: discovery response dropped (version=0x%02x inverse=0x%02x payload "
                  "length %u in %zu bytes)",
                  c.version, c.inverse, c.declaredLength, c.datagramSize);
    EXPECT_TRUE(logHas(line)) << line << "\n" << Log();
}

// In the first row the length fits, 41 - 8 = 33, and the version bytes are a matching pair, so
// only the unknown version is wrong. In the second the version is right, but 33 - 8 = 25 bytes
// follow the header. There 8 + 0xFFFFFFFF wraps to 7 in 32 bits, so a check that adds the two in
// that width would let it pass.
INSTANTIATE_TEST_SUITE_P(Table, HostileDiscovery,
                         ::testing::Values(HostileDiscoveryCase{"Version7", 0x07, 0xF8, 33, 41},
                                           HostileDiscoveryCase{"LengthOfFourGigabytesIn33Bytes",
                                                                0x02, 0xFD, 0xFFFFFFFFu, 33}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeDoip, ShortDiagnosticPayloadsAndTheEndOfTheConnection) {
    ASSERT_NO_FATAL_FAILURE(startEntity({}));
    configureNative("NativeDst=0x1010\n");
    ASSERT_EQ(connect(), STATUS_NOERROR) << ptb::LastErrorText();
    std::vector<uint8_t> out;
    const auto started = std::chrono::steady_clock::now();
    // With a timeout of 0 an empty queue has to be reported at once.
    EXPECT_EQ(readMsg(out, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP: timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "no wait";
    // A 3-byte payload is dropped, a 4-byte one is an empty message; then the entity closes.
    entity_->sendRaw({0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 3, 0x10, 0x10, 0x0E});
    // A diagnostic payload opens with 2 bytes source and 2 bytes target address. Length 4
    // therefore leaves no data, length 6 leaves 7E 00, and length 3 cannot hold both addresses.
    entity_->sendRaw({0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 4, 0x10, 0x10, 0x0E, 0x80});
    entity_->sendRaw({0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x10, 0x0E, 0x80, 0x7E, 0x00});
    entity_->closeClients();
    // The message without data is delivered as a success, and being first it shows that the 3-byte
    // payload was skipped.
    EXPECT_EQ(read(), std::vector<uint8_t>{});
    EXPECT_EQ(read(), (std::vector<uint8_t>{0x7E, 0x00})) << "queued before the close";
    // The close shows only after the queued messages are read. It has the same result code as a
    // timeout, so the error text is what tells them apart.
    EXPECT_EQ(readMsg(out, 5000), ERR_BUFFER_EMPTY);
    EXPECT_EQ(ptb::LastErrorText(), "NativeDoIP: connection closed");
    // The 4-byte payload is number 1: the dropped one is not counted.
    EXPECT_TRUE(logHas("NativeDoIP: rx diag #1 size=0 data=")) << Log();
}

TEST_F(NativeDoip, DisconnectWhileAReaderWaitsWakesItAndFreesTheSessionAfterIt) {
    ASSERT_NO_FATAL_FAILURE(startEntity({}));
    configureNative("NativeDst=0x1010\n");
    ASSERT_EQ(connect(), STATUS_NOERROR) << ptb::LastErrorText();
    // A weak pointer lets the test count the owners without being one. The channel record is the
    // first owner, and the second appears when the reader has taken its copy of the record.
    std::weak_ptr<ptb::NativeDoipSession> watch = session();
    std::atomic<uint32_t> result{0xFFFF};
    std::string error;
    std::thread reader([&] {
        std::vector<uint8_t> out;
        // The time limit is far longer than the test should take, so a prompt return means that
        // the disconnect woke the reader.
        result = readMsg(out, 60000);
        error = ptb::LastErrorText();
    });
    // The reader waits in the session of its copy of the record, outside the API lock.
    for (int i = 0; i < 10000 && watch.use_count() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This drops the record's hold on the session. The reader's copy keeps it alive until its call
    // returns.
    EXPECT_EQ(ptb::DisconnectChannel(channel_), STATUS_NOERROR);
    reader.join();
    EXPECT_EQ(result, ERR_BUFFER_EMPTY);
    EXPECT_EQ(error, "NativeDoIP: connection closed");
    // With the record gone and the reader finished, nothing may still own the session.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(write({0x3E, 0x00}), ERR_INVALID_CHANNEL_ID);
}

TEST_F(NativeDoip, DirectModeRunsThePreStepsOnTheModuleFirst) {
    ASSERT_NO_FATAL_FAILURE(startEntity({}));
    configure("Mode=Direct\nTargetIp=" + address_ +
              "\nNativeDst=0x1010\nNativeTargetPort=" + std::to_string(entity_->tcpPort()) + "\n");
    ASSERT_EQ(connect(), STATUS_NOERROR) << ptb::LastErrorText() << "\n" << Log();
    const std::string j = Journal();
    // The 130 is the ETH switch id from SetUp, 4294967295 the undefined link handle and 6145 the
    // item type 0x1801. Value 0 has to come directly before value 1, which is why both calls are
    // matched as one string.
    EXPECT_NE(j.find("PDUIoCtl 3 4294967295 130 6145 0 8\nPDUIoCtl 3 4294967295 130 6145 1 8\n"),
              std::string::npos)
        << j;
    EXPECT_TRUE(logHas("PassThruConnect: DirectDoIP pre-steps (ETH switch / Vehicle ID)"));
    EXPECT_TRUE(logHas("DirectDoIP: TCP connected to " + address_ + ":" +
                       std::to_string(entity_->tcpPort())));
    ASSERT_EQ(write({0x22, 0xF1, 0x90}), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_EQ(read(), vinAnswer());
}

TEST_F(NativeDoip, DirectModeWithoutTargetOrDiscoveryFails) {
    // No entity is started, as the settings alone have to fail the connect: there is no target,
    // and Discovery=0 forbids asking for one.
    configure("Mode=Direct\nDiscovery=0\nSwitchFirst=0\n");
    EXPECT_EQ(connect(), ERR_FAILED);
    EXPECT_EQ(channel_, 0u);
    EXPECT_EQ(ptb::LastErrorText(), "DirectDoIP requires TargetIp when Discovery=0");
    EXPECT_TRUE(logHas("PassThruConnect: DirectDoIP failed: TargetIp is empty and Discovery=0"));
}

TEST_F(NativeDoip, AFailedNativeConnectWithFallbackOpensTheDpduLink) {
    // Nobody listens on the target port; the library exposes a DoIP resource.
    FAKE(fake_set_resource_list)(1, 0x300B0203);
    // The address has no entity and the port was free a moment ago, so the TCP connect is refused.
    configure("NativeDoIP=1\nFallbackEnabled=1\nTargetIp=" + EntityAddress(91) +
              "\nNativeTargetPort=" + std::to_string(testkit::freeLoopbackPort()) + "\n");
    ASSERT_EQ(connect(), STATUS_NOERROR) << ptb::LastErrorText();
    EXPECT_TRUE(logHas("PassThruConnect: NativeDoIP failed: NativeDoIP: TCP connect failed"));
    EXPECT_TRUE(logHas("PassThruConnect: NativeDoIP fallback enabled; continuing with D-PDU"));
    EXPECT_EQ(FAKE(fake_count)("PDUCreateComLogicalLink"), 1);
    // The pointer from FindChannel leads into the shared device state, so the lock is held as long
    // as r is used.
    std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
    const ptb::ChannelRecord* r = ptb::FindChannel(channel_);
    ASSERT_NE(r, nullptr);
    // After the fallback the record has to be that of an ordinary D-PDU channel, with a link
    // handle of its own.
    EXPECT_EQ(r->kind, ptb::ChannelKind::Dpdu);
    EXPECT_NE(r->linkHandle, 0u);
}

} // namespace
