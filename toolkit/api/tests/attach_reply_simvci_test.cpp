// A connect against a VCI that trickles its attach reply a byte at a time: each attach ends
// within the command's answer time, however long the VCI keeps sending.
#include "simvci_connect_fixture.h"

#include "testkit/RealClock.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace simvcitest;

// While it lives the toolkit's clock runs fifty times as fast as the real one, so an answer
// time of seconds passes in a tenth of a second while the VCI trickles in real time.
class FastClock {
  public:
    FastClock()
        : thread_([this] {
              while (on_.load()) {
                  testkit::realSleepMs(1);
                  g_offsetUs += 49'000;
              }
          }) {}
    ~FastClock() {
        on_ = false;
        thread_.join();
    }

  private:
    std::atomic<bool> on_{true};
    std::thread thread_;
};

class AttachReply : public ConnectFixture {};

TEST_F(AttachReply, TrickledByteByByteEndsTheConnectWithinTheAnswerTime) {
    // 1,000 bytes, 20 ms apart: 20 s of real time before the reply would be whole.
    std::string reply;
    for (int i = 0; i < 40; ++i)
        reply += "100-attached, and so on\\n";
    reply += "100 attached";
    Vci vci({"--reply", "CONN ATTACH=>" + reply, "--trickle", "CONN ATTACH=>20"});
    start(vci);
    int32_t result = 0;
    {
        FastClock fast;
        result = VondaToolkitConnect(kChannel, "App");
    }
    // The VCI gives no answer in time (748), and the channel stays unconnected.
    EXPECT_EQ(result, 748);
    int32_t connected = -1;
    EXPECT_EQ(VondaToolkitIsChannelConnected(kChannel, &connected), 0);
    EXPECT_EQ(connected, 0);
    // An attach without an answer in time is tried once more (a reply cut short is not).
    size_t attaches = 0;
    for (const Vci::Command& c : vci.commands())
        attaches += c.line.rfind("CONN ATTACH ", 0) == 0;
    EXPECT_EQ(attaches, 2u);
}

} // namespace
