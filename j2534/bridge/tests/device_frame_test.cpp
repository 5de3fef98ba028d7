/*
 * Checks the state shared by the whole device: the back-off after a lost connection, the gate that
 * rejects calls on a closed device, the cleanup of channels, and the choice of software ISO-TP
 * ids. Device() and Settings() are global, so the fixture saves the settings, puts them back and
 * cleans the device under the API lock. Clock hooks replace real time: ticks come from
 * g_frameTick, and sleeps are noted in g_sleeps without waiting, which makes the expected waits
 * exact.
 */
#include "TempDir.h"
#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "native_doip.h"

#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// A manual clock: sleeping advances it, and every sleep is recorded.
std::mutex g_clockLock;
// The hooks read this under g_clockLock. Tests write it without the lock, which holds up because
// their helper threads have been joined by then.
uint32_t g_frameTick = 0;
std::vector<uint32_t> g_sleeps;
const ptb::ClockHooks kFrameClockHooks{[] {
                                           std::lock_guard<std::mutex> g(g_clockLock);
                                           return g_frameTick;
                                       },
                                       [](uint32_t ms) {
                                           std::lock_guard<std::mutex> g(g_clockLock);
                                           // The sleep is noted and the tick stays where it is, so
                                           // a test that wants time to pass moves g_frameTick
                                           // itself.
                                           g_sleeps.push_back(ms);
                                       },
                                       [] { return std::tm{}; }};

class DeviceFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        ptb::SetClockHooks(&kFrameClockHooks);
        g_frameTick = 5000;
        g_sleeps.clear();
        saved_ = ptb::Settings();
        ptb::Settings().LogFilePath = dir_ / "session.log";
        // A tick left by an earlier test would put the first back-off inside an old window and
        // shorten its wait.
        ptb::Device().commLostNextAllowedTick = 0;
        ptb::ResetLogBanner();
    }
    void TearDown() override {
        ptb::SetClockHooks(nullptr);
        ptb::Settings() = saved_;
        std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
        ptb::CleanupDeviceStateLocked();
    }
    TempDir dir_;
    ptb::BridgeSettings saved_;
};

TEST_F(DeviceFrame, TwoBackoffsThreeHundredMillisecondsApartWaitOneSecondAndTheRest) {
    // Non-zero values, so that the reset by the back-off can be seen further down.
    ptb::Device().moduleHandle = 7;
    ptb::Device().dpduInitialised = ptb::Device().moduleConnected = true;
    std::thread([] { ptb::CommLostBackoff("PassThruReadMsgs"); }).join();
    g_frameTick += 300;
    std::thread([] {
        // The API mutex is recursive, so the back-off has to work when its own thread already
        // holds it.
        std::lock_guard<std::recursive_mutex> held(ptb::ApiMutex()); // as PassThruConnect holds it
        ptb::CommLostBackoff("PassThruConnect");
    }).join();
    // The first call at tick 5000 waits 1000 and sets the next allowed tick to 6000. The second
    // comes at 5300 and waits only the remaining 6000 - 5300 = 700.
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1000, 700}));
    EXPECT_EQ(ptb::Device().moduleHandle, 0u);
    EXPECT_FALSE(ptb::Device().dpduInitialised);
    EXPECT_FALSE(ptb::Device().moduleConnected);
    const std::string log = TempDir::read(dir_ / "session.log");
    EXPECT_NE(log.find("\r\nCommLost: backoff 1000ms at PassThruReadMsgs\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nCommLost: backoff wait 700ms at PassThruConnect\r\n"),
              std::string::npos);
    // A second later a fresh back-off starts, also across the wrap of the tick counter.
    g_frameTick = 0xFFFFFF00u;
    // This limit lies 256 ticks in the past, so a full wait is due. The new limit, 0xFFFFFF00 +
    // 1000, wraps round to 744.
    ptb::Device().commLostNextAllowedTick = 0xFFFFFE00u;
    ptb::CommLostBackoff("PassThruWriteMsgs");
    EXPECT_EQ(g_sleeps.back(), 1000u);
    EXPECT_EQ(ptb::Device().commLostNextAllowedTick, 0xFFFFFF00u + 1000u);
}

TEST_F(DeviceFrame, GateAndCleanup) {
    ptb::LastErrorText().clear();
    EXPECT_EQ(ptb::CheckDeviceOpen(1, "PassThruIoctl"), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ptb::LastErrorText(), "Device not open.");
    EXPECT_NE(TempDir::read(dir_ / "session.log").find("\r\nPassThruIoctl: device not open\r\n"),
              std::string::npos);

    std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
    auto& d = ptb::Device();
    d.deviceOpen = true;
    ptb::LastErrorText() = "kept";
    // Device ids 0 and 1 both pass and 2 is refused. Neither outcome touches the last error text,
    // unlike the closed-device case above.
    EXPECT_EQ(ptb::CheckDeviceOpen(0, "x"), STATUS_NOERROR);
    EXPECT_EQ(ptb::CheckDeviceOpen(1, "x"), STATUS_NOERROR);
    EXPECT_EQ(ptb::CheckDeviceOpen(2, "x"), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(ptb::LastErrorText(), "kept");

    ptb::ChannelRecord doip;
    doip.channelId = 4;
    doip.kind = ptb::ChannelKind::NativeDoip;
    // A session on a listening loopback socket, without routing activation.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one at bind; localPort() reads it back for
    // the target settings.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The system completes the TCP handshake for a queued connection, so the connect succeeds
    // although nothing here accepts it. Nobody would answer a routing activation, hence it is off.
    ASSERT_EQ(::listen(listener, 1), 0);
    ptb::NativeDoipSettings n;
    n.targetIp = "127.0.0.1";
    n.targetPort = plat::localPort(listener);
    n.routingActivation = false;
    std::string error;
    ASSERT_TRUE(ptb::DoipConnect(n, &doip.doipSession, error)) << error;
    std::weak_ptr<ptb::NativeDoipSession> session = doip.doipSession;
    ptb::ChannelRecord can;
    can.channelId = 5;
    can.linkHandle = 3;
    // Moved, not copied: the local record must give up its share of the session. A copy would keep
    // the session alive and the expired() check after the cleanup would fail.
    d.channels.push_back(std::move(doip));
    d.channels.push_back(can);
    d.moduleHandle = 9;
    EXPECT_EQ(ptb::FindChannel(5)->linkHandle, 3u);
    EXPECT_EQ(ptb::FindChannel(6), nullptr);
    ptb::CleanupDeviceStateLocked();
    ::close(listener);
    EXPECT_TRUE(session.expired());
    EXPECT_TRUE(d.channels.empty());
    EXPECT_FALSE(d.deviceOpen);
    EXPECT_EQ(d.moduleHandle, 0u);
    // The cleanup leaves the closing flag set.
    EXPECT_TRUE(d.closing);
}

TEST_F(DeviceFrame, LockDeviceFailuresAndSoftwareIsoTpIds) {
    // Any one of these fragments is enough, wherever it stands in the text. The match is
    // case-sensitive, which the lower-case counterexample shows.
    for (const char* t :
         {"x PDU_ERR_FCT_FAILED", "rc 0x01", "LockDevice busy", "Device thread locking failed"})
        EXPECT_TRUE(ptb::IsLockDeviceFailure(t)) << t;
    EXPECT_FALSE(ptb::IsLockDeviceFailure("lockdevice"));

    ptb::ChannelRecord r;
    // The shared id 77 ties this copy to the live record added below.
    r.channelId = 77;
    EXPECT_EQ(ptb::GetSwIsoTpIds(r).tx, 0x7E0u);
    EXPECT_EQ(ptb::GetSwIsoTpIds(r).rx, 0x7E8u);
    ptb::Settings().QRT.Pairs = {{0x7E1, 0x7E9}};
    EXPECT_EQ(ptb::GetSwIsoTpIds(r).tx, 0x7E1u);
    std::lock_guard<std::recursive_mutex> g(ptb::ApiMutex());
    // The live record in the device wins over the copy passed in: r has no ids of its own, yet the
    // answers come from live, tx from swIsoTpTxId and rx from lastRxCanId. Before that, a
    // configured pair had replaced the 0x7E0 default.
    ptb::ChannelRecord live = r;
    live.swIsoTpTxId = 0x18DA10F1;
    live.lastRxCanId = 0x18DAF110;
    ptb::Device().channels.push_back(live);
    EXPECT_EQ(ptb::GetSwIsoTpIds(r).tx, 0x18DA10F1u);
    EXPECT_EQ(ptb::GetSwIsoTpIds(r).rx, 0x18DAF110u);
}

} // namespace
