// The programs canbusd and simecu against each other: the ready line, a multi-frame exchange
// with the tester, two ECUs answering one functional request, refusals and a clean exit.
#include "TestBytes.h"
#include "TestSupport.h"

#include "canbus/CanBusClient.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <signal.h>

namespace simecu::test {
namespace {

// Gives each test its own bus daemon on a socket in its own temporary directory, with the tester
// as one client and any simecu started by the test as others. Members are destroyed in reverse
// order, so dir, declared first, outlives the processes and connections that use the socket in it.
class Programs : public ::testing::Test {
  protected:
    testkit::CTempDir dir{"simecu-test-"};
    testkit::CChildProcess bus;
    canbus::CCanBusClient tester;
    std::string socket;

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        socket = dir.file("canbusd.sock");
        // Output is piped because the ready line is the signal to go on; connecting before it
        // could find no socket yet.
        ASSERT_TRUE(bus.startPiped(
            {CANBUSD_PATH, "--bus", "can0:500000", "--unpaced", "--socket", socket}));
        std::string line;
        ASSERT_TRUE(bus.readLine(line)) << "canbusd did not start";
        // Only the start of the line is checked, so the daemon may add details after it.
        ASSERT_EQ(line.rfind("canbusd ready", 0), 0u) << line;
        ASSERT_EQ(tester.openAt(socket, "can0"), canbus::CanResult::Ok);
    }
    // GoogleTest calls this even when SetUp failed, so the daemon may never have started. The pid
    // check matters because kill with 0 or -1 would signal a whole group of processes, the test
    // among them.
    void TearDown() override {
        tester.close();
        if (bus.pid() > 0) {
            ::kill(bus.pid(), SIGTERM);
            bus.wait(5000);
        }
    }
    // A started simecu with these options on our bus; its ready line is checked.
    void startEcu(testkit::CChildProcess& ecu, std::vector<std::string> args,
                  const std::string& ready) {
        args.insert(args.begin(), {SIMECU_PATH, "--socket", socket});
        // A failed ASSERT leaves only this helper; the calling test carries on, and its later
        // checks fail too.
        ASSERT_TRUE(ecu.startPiped(args));
        std::string line;
        ASSERT_TRUE(ecu.readLine(line)) << "simecu did not start";
        EXPECT_EQ(line, ready);
    }
    // On a timeout this records a failure and returns an empty frame. It can't use ASSERT, which
    // needs a function returning void.
    canbus::CanFrame next(int timeoutMs = 3000) {
        canbus::CanFrame f;
        EXPECT_EQ(tester.receiveFrame(f, timeoutMs), canbus::CanResult::Ok);
        return f;
    }
    void send(uint32_t id, const char* data, bool ext = false) {
        ASSERT_EQ(tester.send(frame(id, hex(data), ext), 0, 1000), canbus::CanResult::Ok);
    }
};

// The answer is 3 + 17 = 20 bytes (hex 14): six in the first frame, then seven and seven.
TEST_F(Programs, ServesTheVinWithItsFlowControlAndExitsOnSigterm) {
    testkit::CChildProcess ecu;
    startEcu(ecu, {"--bs", "1", "--stmin", "F3", "--pad", "AA", "--vin", "ABCDEFGH123456789"},
             "simecu ready bus=can0 req=7E0 resp=7E8 func=7DF");
    send(0x7E0, "03 22 F1 90");
    EXPECT_EQ(describe(next()), "7E8#10 14 62 F1 90 41 42 43");
    // Block size 1 allows a single consecutive frame, so the ECU must wait for another flow
    // control before it sends the 22 frame.
    send(0x7E0, "30 01 00");
    EXPECT_EQ(describe(next()), "7E8#21 44 45 46 47 48 31 32");
    send(0x7E0, "30 01 00");
    EXPECT_EQ(describe(next()), "7E8#22 33 34 35 36 37 38 39");
    // Its own FC carries --bs and --stmin.
    send(0x7E0, "10 09 2E 01 00 01 02 03");
    EXPECT_EQ(describe(next()), "7E8#30 01 F3 AA AA AA AA AA");
    ::kill(ecu.pid(), SIGTERM);
    EXPECT_EQ(ecu.wait(5000), 0);
}

// Three frames are due: one from a, and two from b, whose --nrc option puts one 78 refusal for
// service 3E before its answer.
TEST_F(Programs, TwoEcusAnswerOneFunctionalRequest) {
    testkit::CChildProcess a, b;
    startEcu(a, {}, "simecu ready bus=can0 req=7E0 resp=7E8 func=7DF");
    startEcu(b, {"--req", "7E1", "--resp", "7E9", "--nrc", "78:1:20:3E"},
             "simecu ready bus=can0 req=7E1 resp=7E9 func=7DF");
    send(0x7DF, "02 3E 00");
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i)
        got.push_back(describe(next()));
    // The two processes run independently, so their frames may interleave in any order; sorting
    // makes the comparison stable.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(
        got, (std::vector<std::string>{"7E8#02 7E 00 CC CC CC CC CC", "7E9#02 7E 00 CC CC CC CC CC",
                                       "7E9#03 7F 3E 78 CC CC CC CC"}));
    ::kill(a.pid(), SIGINT);
    ::kill(b.pid(), SIGTERM);
    EXPECT_EQ(a.wait(5000), 0);
    EXPECT_EQ(b.wait(5000), 0);
}

// The drop:1 fault loses the first consecutive frame: after the first frame the tester sees number
// 22 and never 21.
TEST_F(Programs, TwentyNineBitFaultyEcu) {
    testkit::CChildProcess ecu;
    startEcu(ecu,
             {"--extended", "--req", "18DA10F1", "--resp", "18DAF110", "--func", "18DB33F1",
              "--no-pad", "--fault", "drop:1"},
             "simecu ready bus=can0 req=18DA10F1 resp=18DAF110 func=18DB33F1");
    send(0x18DA10F1, "03 22 F1 90", true);
    EXPECT_EQ(describe(next()), "18DAF110#10 14 62 F1 90 53 4D 45");
    // Block size 0 asks for no more flow controls, so the ECU moves past the dropped frame without
    // another one from the tester.
    send(0x18DA10F1, "30 00 00", true);
    EXPECT_EQ(describe(next()), "18DAF110#22 32 33 34 35 36 37 38");
    ::kill(ecu.pid(), SIGTERM);
    EXPECT_EQ(ecu.wait(5000), 0);
}

// The exit code tells the causes apart: 2 for a bad option, here 800, which is above the 11-bit
// maximum 7FF, and 1 for a bus that the daemon doesn't offer.
TEST_F(Programs, RefusesBadOptionsAndAMissingBus) {
    testkit::CChildProcess bad;
    ASSERT_TRUE(bad.startPiped({SIMECU_PATH, "--req", "800"}));
    EXPECT_EQ(bad.wait(5000), 2);
    testkit::CChildProcess noBus;
    ASSERT_TRUE(noBus.startPiped({SIMECU_PATH, "--socket", socket, "--bus", "can9"}));
    EXPECT_EQ(noBus.wait(5000), 1);
}

TEST_F(Programs, EndsWhenTheBusDaemonStops) {
    testkit::CChildProcess ecu;
    startEcu(ecu, {}, "simecu ready bus=can0 req=7E0 resp=7E8 func=7DF");
    ::kill(bus.pid(), SIGTERM);
    EXPECT_EQ(bus.wait(5000), 0);
    // No signal goes to simecu here; losing the daemon alone must end it, with 1 where a requested
    // stop gives 0.
    EXPECT_EQ(ecu.wait(5000), 1);
}

} // namespace
} // namespace simecu::test
