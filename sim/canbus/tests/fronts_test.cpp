// The text fronts over real loopback TCP, the pcap capture read back by tshark, and the canbusd
// program itself.
#include "FrameOf.h"
#include "TestSupport.h"

#include "canbus/CanBusClient.h"
#include "canbus/CanBusDaemon.h"
#include "testkit/ProcessMemory.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace canbus {
namespace {

using test::mk;

// Runs the daemon inside the test process with a native client, peer, on can0. Each test talks to
// a text front over TCP and uses peer as the other end of the bus: what the socket sends must
// arrive at peer, and what peer sends must come out of the socket as text.
class FrontTest : public ::testing::Test {
  protected:
    // Declared first, so it is destroyed last: the socket and capture files in it are no longer in
    // use when the directory goes.
    testkit::CTempDir dir{"canbus-test-"};
    CCanBusDaemon daemon;
    CanBusDaemonOptions opts;
    CCanBusClient peer;

    void SetUp() override {
        opts.socketPath = dir.file("canbusd.sock");
        opts.buses = {{"can0", 500000}, {"can1", 500000}};
        // Port 0 lets the system pick a free port, so parallel runs do not collide. Tests ask the
        // daemon for the real one after start().
        opts.slcanPorts = {{"can0", 0}};
        opts.socketcandPort = 0;
    }
    void TearDown() override {
        peer.close();
        daemon.stop();
    }
    // Kept apart from SetUp() so that a test can change opts first; the daemon gets them only
    // here. Peer is on the bus before the test opens its TCP connection, so it misses no frame
    // from there.
    void start() {
        ASSERT_TRUE(daemon.start(opts)) << daemon.lastError();
        ASSERT_EQ(peer.openAt(daemon.socketPath(), "can0"), CanResult::Ok);
    }
};

// The parameter is the slcanAck option: true for z and Z answers, false for bare carriage returns.
class SlcanOverTcp : public FrontTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SlcanOverTcp, FramesBothWaysWithOrWithoutAcks) {
    const bool acks = GetParam();
    opts.slcanAck = acks;
    start();
    ASSERT_NE(daemon.slcanPort("can0"), 0);
    const int fd = test::connectTcp(daemon.slcanPort("can0"));
    ASSERT_GE(fd, 0);
    std::string got;
    // Close, bit rate, open and a repeated open each give a bare carriage return, which makes the
    // four before the version reply.
    test::sendText(fd, "C\rS6\rO\rO\rV\r");
    ASSERT_TRUE(test::readUntil(fd, got, "\r\r\r\rV1013\r"));
    got.clear();

    // Cut inside the data bytes: the front has to keep the partial line until the rest comes.
    // Together the pieces give length 8 and data 02 10 03 55 55 55 55 55.
    test::sendText(fd, "t7E08021003");
    plat::sleepMs(20); // the rest in another segment
    test::sendText(fd, "5555555555\rT18DAF1102AABB\rR000007DF0\r");
    // With acks, a standard frame answers z and an extended one Z, remote or not. Without them,
    // three accepted lines give three bare returns.
    ASSERT_TRUE(test::readUntil(fd, got, acks ? "z\rZ\rZ\r" : "\r\r\r"));
    const std::vector<CanFrame> expected = {mk(0x7E0, {2, 0x10, 3, 0x55, 0x55, 0x55, 0x55, 0x55}),
                                            mk(0x18DAF110, {0xAA, 0xBB}, kCanFlagExtended),
                                            mk(0x7DF, {}, kCanFlagExtended | kCanFlagRemote)};
    for (const auto& e : expected) {
        CanFrame f;
        ASSERT_EQ(peer.receiveFrame(f, 2000), CanResult::Ok);
        EXPECT_TRUE(canFrameSameContent(f, e));
        EXPECT_EQ(f.flags, e.flags);
    }

    got.clear();
    ASSERT_EQ(peer.send(mk(0x7E8, {6, 0x50, 3, 0, 0x32, 1, 0xF4, 0xAA})), CanResult::Ok);
    ASSERT_EQ(peer.send(mk(0x18DAF1, {0x01}, kCanFlagExtended)), CanResult::Ok);
    // Waits for the second frame, so both are in got when the whole text is compared. The 29-bit
    // id 18DAF1 is padded to eight digits, followed by length 1 and data 01.
    ASSERT_TRUE(test::readUntil(fd, got, "T0018DAF1101\r"));
    EXPECT_EQ(got, "t7E88065003003201F4AA\rT0018DAF1101\r");

    // A bad line is answered with a bell and the connection goes on.
    got.clear();
    test::sendText(fd, "t12\rV\r");
    ASSERT_TRUE(test::readUntil(fd, got, "V1013\r"));
    EXPECT_EQ(got, "\aV1013\r");
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Acks, SlcanOverTcp, ::testing::Bool());

// The reader must pause when the transmit window is full and resume as frames are confirmed. A
// refusal would show as a bell, a lost frame as a gap in the counter.
TEST_F(FrontTest, AFastSlcanSenderIsSlowedDownNotDropped) {
    opts.txWindow = 4;
    start();
    const int fd = test::connectTcp(daemon.slcanPort("can0"));
    std::string burst = "O\r";
    const int n = 300;
    for (int i = 0; i < n; ++i) {
        char line[32];
        // The counter fills all eight data bytes, high byte first, so its low 16 bits land in
        // bytes 6 and 7. For i = 299 they are 01 and 2B, and 0x01 << 8 | 0x2B gives 299 again.
        std::snprintf(line, sizeof line, "t1238%016X\r", i);
        burst += line;
    }
    test::sendText(fd, burst); // far more than the window, in one go
    for (int i = 0; i < n; ++i) {
        CanFrame f;
        ASSERT_EQ(peer.receiveFrame(f, 3000), CanResult::Ok) << i;
        EXPECT_EQ(f.data[6] << 8 | f.data[7], i);
    }
    std::string got;
    // The first return answers the open command; each of the 300 frames then adds one z.
    std::string acks = "\r";
    for (int i = 0; i < n; ++i)
        acks += "z\r";
    ASSERT_TRUE(test::readUntil(fd, got, acks));
    EXPECT_EQ(got.find('\a'), std::string::npos);
    ::close(fd);
}

// With a window of 2, the socket can close while most of the 50 frames still wait in the daemon.
// Lines already received must go out on the bus all the same.
TEST_F(FrontTest, AnSlcanPeerThatClosesRightAfterSendingGetsAllItsFramesSent) {
    opts.txWindow = 2;
    start();
    const int fd = test::connectTcp(daemon.slcanPort("can0"));
    std::string burst = "O\r";
    const int n = 50;
    for (int i = 0; i < n; ++i) {
        char line[32];
        // These frames have no data, so the id carries the index: i = 49 gives 0x131.
        std::snprintf(line, sizeof line, "T%08X0\r", 0x100 + i);
        burst += line;
    }
    test::sendText(fd, burst);
    ::close(fd);
    for (int i = 0; i < n; ++i) {
        CanFrame f;
        ASSERT_EQ(peer.receiveFrame(f, 3000), CanResult::Ok) << i;
        EXPECT_EQ(f.id, uint32_t(0x100 + i));
    }
}

TEST_F(FrontTest, SocketcandCommandsSplitAndMergedOverTcp) {
    start();
    const int fd = test::connectTcp(daemon.socketcandPort());
    ASSERT_GE(fd, 0);
    std::string got;
    // The daemon greets first; the client has sent nothing yet.
    ASSERT_TRUE(test::readUntil(fd, got, "< hi >"));
    EXPECT_EQ(got, "< hi >");
    got.clear();

    // One command over three segments.
    for (const char* part : {"< op", "en ca", "n0 >"}) {
        test::sendText(fd, part);
        // The pause keeps TCP from merging the pieces, so the parser sees a command cut inside a
        // word.
        plat::sleepMs(15);
    }
    ASSERT_TRUE(test::readUntil(fd, got, "< ok >"));
    got.clear();
    // Three commands in one segment, the last cut in the middle of a data byte.
    test::sendText(fd, "< rawmode >< send 7E0 3 2 10 3 >< send 18DAF110 2 a");
    plat::sleepMs(15);
    // Completes the byte begun as "a", giving AB CD. The last id is only 0x10, but its eight
    // digits make it a 29-bit frame.
    test::sendText(fd, "b cd >< send 00000010 0 >");
    ASSERT_TRUE(test::readUntil(fd, got, "< ok >"));
    const std::vector<CanFrame> expected = {mk(0x7E0, {2, 0x10, 3}),
                                            mk(0x18DAF110, {0xAB, 0xCD}, kCanFlagExtended),
                                            mk(0x10, {}, kCanFlagExtended)};
    for (const auto& e : expected) {
        CanFrame f;
        ASSERT_EQ(peer.receiveFrame(f, 2000), CanResult::Ok);
        EXPECT_TRUE(canFrameSameContent(f, e)) << std::hex << f.id;
        EXPECT_EQ(f.flags, e.flags) << std::hex << f.id;
    }

    got.clear();
    ASSERT_EQ(peer.send(mk(0x7E8, {3, 0x50, 3})), CanResult::Ok);
    ASSERT_EQ(peer.send(mk(0x18DAF1, {}, kCanFlagExtended)), CanResult::Ok);
    // Two waits are needed: the first finds the head of the second frame, the next its end. A
    // frame without data leaves two spaces before the bracket, which the first frame, with data,
    // does not have.
    ASSERT_TRUE(test::readUntil(fd, got, "< frame 0018DAF1 "));
    ASSERT_TRUE(test::readUntil(fd, got, "  >"));
    // "< frame 7E8 SEC.USEC 035003 >< frame 0018DAF1 SEC.USEC  >"
    std::istringstream in(got);
    std::string lt, word, id, ts, data, gt;
    in >> lt >> word >> id >> ts >> data >> gt;
    // The second frame follows without a space, so the token read into gt is "><" and only its
    // first character belongs to this frame.
    EXPECT_EQ(word + id + data + gt.substr(0, 1), "frame7E8035003>");
    EXPECT_NE(ts.find('.'), std::string::npos);
    // The count includes the point itself: one point and six digits make 7.
    EXPECT_EQ(ts.size() - ts.find('.'), 7u); // six digits of microseconds
    const double sec = std::atof(ts.c_str());
    EXPECT_NEAR(sec, double(plat::wallUs()) / 1e6, 5.0); // wall clock, as socketcand
    EXPECT_NE(got.find("< frame 0018DAF1 "), std::string::npos);

    // Malformed commands get an error and the connection stays open.
    got.clear();
    // Length 9 is over the classic CAN limit of 8. The last command has no spaces inside its
    // brackets and is still understood.
    test::sendText(fd, "< send 123 9 >< nonsense ><echo>");
    ASSERT_TRUE(test::readUntil(fd, got, "< echo >"));
    EXPECT_EQ(got, "< error bad length >< error unknown command >< echo >");
    ::close(fd);
}

TEST_F(FrontTest, PcapCaptureReadsBackInTshark) {
    if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = dir.file("can0.pcap");
    opts.pcapFiles = {{"can0", pcap}};
    start();
    // A second receiver on can0. If the capture recorded deliveries instead of bus traffic, each
    // frame would show up more than once.
    CCanBusClient other;
    ASSERT_EQ(other.openAt(daemon.socketPath(), "can0"), CanResult::Ok);
    CanFrame rtr = mk(0x7DF, {}, kCanFlagRemote);
    // A remote frame carries a length but no data, so the length is set by hand after building it
    // from an empty list.
    rtr.len = 8;
    const std::vector<CanFrame> frames = {mk(0x123, {0xDE, 0xAD}),
                                          mk(0x18DAF110, {2, 0x10, 3}, kCanFlagExtended),
                                          mk(0x001, {}, kCanFlagExtended), rtr};
    for (const auto& f : frames)
        ASSERT_EQ(peer.send(f), CanResult::Ok);
    // Stopping earlier could cut off frames that have not crossed the bus yet.
    ASSERT_EQ(peer.waitAllConfirmed(3000), CanResult::Ok);
    other.close();
    peer.close();
    daemon.stop(); // closes the file

    testkit::CChildProcess t;
    ASSERT_TRUE(t.startPiped({"/usr/bin/tshark", "-r", pcap, "-T", "fields", "-e", "can.id", "-e",
                              "can.flags.xtd", "-e", "can.flags.rtr", "-e", "can.len"}));
    const std::string out = t.readAll(60000); // ends with tshark's output; a guard only
    EXPECT_EQ(t.wait(), 0);
    // One line per frame crossing the bus (not one per receiver); ids in decimal.
    EXPECT_EQ(out, "291\t0\t0\t2\n"
                   "417001744\t1\t0\t3\n"
                   "1\t1\t0\t0\n"
                   "2015\t0\t1\t8\n");
}

// canbusd as a program: ready line, clients on it, SIGTERM ends it cleanly.
TEST(CanbusdProgram, ServesUntilSigtermAndCleansUp) {
    testkit::CTempDir dir{"canbus-test-"};
    // Set before the program starts, because both it and the client opened below by bus name
    // locate the socket through this directory.
    ASSERT_EQ(::setenv("VCI_SIM_DIR", dir.path().c_str(), 1), 0);
    testkit::CChildProcess d;
    ASSERT_TRUE(d.startPiped({CANBUSD_PATH, "--bus", "can0:500000", "--bus", "can1:250000",
                              "--unpaced", "--slcan-port", "can1:0", "--socketcand-port", "0"}));
    std::string line;
    ASSERT_TRUE(d.readLine(line)) << "no ready line";
    std::map<std::string, std::string> kv;
    std::istringstream in(line);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "canbusd");
    in >> word;
    EXPECT_EQ(word, "ready");
    // The rest of the line is key=value words. The ports were requested as 0, so this is the only
    // place to learn the real ones.
    while (in >> word) {
        const size_t eq = word.find('=');
        ASSERT_NE(eq, std::string::npos) << word;
        kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    EXPECT_EQ(kv["socket"], dir.file("canbusd.sock"));
    EXPECT_EQ(kv["buses"], "can0:500000,can1:250000");
    EXPECT_EQ(kv["paced"], "0");
    // Checks the prefix that the next line skips: in "can1:40123" the number starts at offset 5.
    ASSERT_EQ(kv["slcan"].rfind("can1:", 0), 0u) << kv["slcan"];
    const int slcanPort = std::atoi(kv["slcan"].c_str() + 5);
    const int scPort = std::atoi(kv["socketcand"].c_str());
    ASSERT_GT(slcanPort, 0);
    ASSERT_GT(scPort, 0);

    CCanBusClient c;
    ASSERT_EQ(c.open("can1"), CanResult::Ok); // found through VCI_SIM_DIR
    EXPECT_EQ(c.info().bitrate, 250000u);
    EXPECT_FALSE(c.info().paced);
    const int fd = test::connectTcp(uint16_t(slcanPort));
    std::string got;
    test::sendText(fd, "O\rt1000\r");
    ASSERT_TRUE(test::readUntil(fd, got, "z\r"));
    CanFrame f;
    ASSERT_EQ(c.receiveFrame(f, 2000), CanResult::Ok);
    EXPECT_EQ(f.id, 0x100u);
    const int sc = test::connectTcp(uint16_t(scPort));
    got.clear();
    // Once the greeting is in, a native, an slcan and a socketcand client are all connected when
    // the signal arrives.
    ASSERT_TRUE(test::readUntil(sc, got, "< hi >"));

    ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
    EXPECT_EQ(d.wait(), 0);
    struct stat st {};
    EXPECT_NE(::stat(dir.file("canbusd.sock").c_str(), &st), 0); // socket file removed
    CanClientEvent ev;
    // The native client must learn of the shutdown as a disconnect, not by running into its
    // timeout.
    EXPECT_EQ(c.receive(ev, 2000), CanResult::Disconnected);
    ::close(fd);
    ::close(sc);

    // Bad options: a message and exit code 2, nothing left behind.
    testkit::CChildProcess bad;
    ASSERT_TRUE(bad.startPiped({CANBUSD_PATH, "--bus", "can0:abc"}));
    EXPECT_EQ(bad.wait(), 2);
    ::unsetenv("VCI_SIM_DIR");
}

// A socketcand client that floods commands answered by longer errors and never reads them:
// canbusd stops reading from it once its unread answers reach the byte bound, stays small and
// serves the next client.
TEST(CanbusdProgram, AmplifiedRepliesToANonReaderStayBounded) {
    testkit::CTempDir dir{"canbus-test-"};
    ASSERT_EQ(::setenv("VCI_SIM_DIR", dir.path().c_str(), 1), 0);
    testkit::CChildProcess d;
    ASSERT_TRUE(d.startPiped(
        {CANBUSD_PATH, "--bus", "can0:500000", "--unpaced", "--socketcand-port", "0"}));
    std::string line;
    ASSERT_TRUE(d.readLine(line)) << "no ready line";
    const size_t at = line.find("socketcand=");
    ASSERT_NE(at, std::string::npos) << line;
    // 11 is the length of "socketcand=".
    const int scPort = std::atoi(line.c_str() + at + 11);
    ASSERT_GT(scPort, 0);
    const long before = testkit::residentKiB(d.pid());

    const int flood = test::connectTcp(uint16_t(scPort));
    ASSERT_GE(flood, 0);
    // A small receive buffer lets the kernel hold few of the unread answers, so they back up into
    // the daemon sooner.
    int small = 4096;
    ::setsockopt(flood, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string junk(65536, '<'); // each '<' is an error answer several times longer
    size_t sent = 0;
    const uint64_t until = plat::monoMs() + 3000;
    // Ends after 64 MiB or three seconds, whichever comes first. A daemon that stops reading leads
    // to the time limit.
    while (sent < (64u << 20) && plat::monoMs() < until) {
        // Must not block: once the daemon stops reading, a blocking send would hang and the time
        // limit would not be checked.
        const ssize_t w = ::send(flood, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0)
            sent += size_t(w);
        else
            plat::sleepMs(5); // the daemon has stopped reading: its buffers are full
    }
    // Measured while the flooding connection is still open, so whatever is buffered for it counts.
    const long after = testkit::residentKiB(d.pid());
    EXPECT_LT(after - before, 32 * 1024)
        << "RSS grew from " << before << " to " << after << " KiB after " << sent << " bytes";

    // Connects while the flooder still holds its connection, to show that one stalled client does
    // not block others.
    const int next = test::connectTcp(uint16_t(scPort));
    std::string got;
    EXPECT_TRUE(test::readUntil(next, got, "< hi >"));
    ::close(next);
    ::close(flood);
    ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
    EXPECT_EQ(d.wait(), 0);
    ::unsetenv("VCI_SIM_DIR");
}

} // namespace
} // namespace canbus
