#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/icmp_echo.h"
#include "platform/timed_mutex.h"
#include "platform/timed_wait.h"
#include "testkit/TempDir.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<uint64_t> g_virtualUs{0};
uint64_t virtualUs() {
    return g_virtualUs.load();
}
void advanceBy(uint64_t us) {
    g_virtualUs.fetch_add(us);
}

class VirtualClock : public ::testing::Test {
  protected:
    void SetUp() override {
        g_virtualUs = 1'000'000;
        plat::setMonoUsSource(virtualUs);
    }
    void TearDown() override {
        plat::setMonoUsSource(nullptr);
        plat::setPauseHook(nullptr);
    }
    static void waitForWaiters(unsigned n) {
        while (plat::timedWaiters() < n)
            std::this_thread::yield();
    }
};

TEST_F(VirtualClock, MutexIsRecursiveForItsOwner) {
    plat::TimedRecursiveMutex m;
    EXPECT_EQ(m.lock(0), plat::MutexWait::Obtained);
    EXPECT_EQ(m.lock(0), plat::MutexWait::Obtained);
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.ownedByCaller());
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(m.unlock());
}

struct MutexWaitRow {
    uint64_t heldUs;
    plat::MutexWait expected;
};

class MutexHeld : public VirtualClock, public ::testing::WithParamInterface<MutexWaitRow> {};

// The owner holds the mutex while the clock moves on; the waiter gives up only past its time.
TEST_P(MutexHeld, WaiterTimesOutOnlyPastItsWait) {
    plat::TimedRecursiveMutex m;
    std::promise<void> release;
    std::promise<void> holding;
    std::thread owner([&] {
        m.lock(0);
        holding.set_value();
        release.get_future().wait();
        m.unlock();
    });
    holding.get_future().wait();
    auto waiter = std::async(std::launch::async, [&] {
        plat::MutexWait r = m.lock(45'000);
        if (r != plat::MutexWait::TimedOut) m.unlock();
        return r;
    });
    waitForWaiters(1);
    advanceBy(GetParam().heldUs);
    if (GetParam().expected != plat::MutexWait::TimedOut) release.set_value();
    EXPECT_EQ(waiter.get(), GetParam().expected);
    if (GetParam().expected == plat::MutexWait::TimedOut) release.set_value();
    owner.join();
}

INSTANTIATE_TEST_SUITE_P(Waits, MutexHeld,
                         ::testing::Values(MutexWaitRow{44'000'000, plat::MutexWait::Obtained},
                                           MutexWaitRow{44'999'999, plat::MutexWait::Obtained},
                                           MutexWaitRow{45'000'000, plat::MutexWait::TimedOut},
                                           MutexWaitRow{46'000'000, plat::MutexWait::TimedOut}));

TEST_F(VirtualClock, OwnerThreadEndingAbandonsTheMutex) {
    plat::TimedRecursiveMutex m;
    std::thread([&] { m.lock(0); }).join();
    EXPECT_EQ(m.lock(45'000), plat::MutexWait::Abandoned);
    EXPECT_EQ(m.lock(0), plat::MutexWait::Obtained); // the new owner may enter again
    m.unlock();
    m.unlock();
}

TEST_F(VirtualClock, ReadableWaitEndsAtItsDeadlineAndSeesWaitingData) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const uint64_t deadline = plat::deadlineAfterMs(5000);
    EXPECT_EQ(deadline, 6'000'000u);
    auto w =
        std::async(std::launch::async, [&] { return plat::waitReadableUntil(sv[0], deadline); });
    waitForWaiters(1);
    EXPECT_EQ(plat::earliestTimedWaitDeadlineUs(), 6'000'000u);
    advanceBy(5'000'000);
    EXPECT_EQ(w.get(), 0);
    EXPECT_EQ(plat::earliestTimedWaitDeadlineUs(), 0u);
    // Data that is there is seen even after the deadline.
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(plat::waitReadableUntil(sv[0], deadline), 1);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(VirtualClock, PauseHookMovesTheClockInsteadOfSleeping) {
    plat::setPauseHook(advanceBy);
    plat::pauseMs(1000);
    EXPECT_EQ(plat::monoUs(), 2'000'000u);
}

TEST(IcmpEcho, FakeAnswersListedHostsAndRecordsRequests) {
    plat::FakeIcmpEcho fake;
    plat::setIcmpEcho(&fake);
    fake.answer("127.0.0.9", 3);
    EXPECT_EQ(plat::icmpEcho().echo("127.0.0.9", 1000), 3);
    EXPECT_EQ(plat::icmpEcho().echo("127.0.0.8", 2000), -1);
    plat::setIcmpEcho(nullptr);
    auto r = fake.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].host, "127.0.0.8");
    EXPECT_EQ(r[1].timeoutMs, 2000u);
}

// With VCI_SIM_DIR set the listed addresses answer at once and every other one is silent, so
// a module manager can be tested without the right to send ICMP.
TEST(IcmpEcho, SimulatedNetworkAnswersTheListedAddressesOnly) {
    testkit::CTempDir dir("icmp_");
    ASSERT_TRUE(dir.ok());
    {
        std::FILE* f = std::fopen(dir.file("icmp_hosts").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("127.0.0.2\n  127.0.0.3 \n", f);
        std::fclose(f);
    }
    const char* before = std::getenv("VCI_SIM_DIR");
    const std::string saved = before ? before : "";
    setenv("VCI_SIM_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(plat::icmpEcho().echo("127.0.0.2", 3000), 0);
    EXPECT_EQ(plat::icmpEcho().echo("127.0.0.3", 3000), 0);
    EXPECT_EQ(plat::icmpEcho().echo("127.0.0.4", 3000), -1);
    EXPECT_EQ(plat::icmpEcho().echo("127.0.0.2x", 3000), -1);
    // An own echo request gets the echo reply of a listed address.
    const std::vector<uint8_t> request = {8, 0, 0xF7, 0xFF, 0, 0, 0, 0};
    std::vector<uint8_t> reply;
    EXPECT_TRUE(plat::icmpEcho().exchange("127.0.0.3", request, 100, &reply));
    EXPECT_EQ(reply, plat::icmpEchoReplyTo(request));
    EXPECT_FALSE(plat::icmpEcho().exchange("127.0.0.4", request, 100, &reply));
    if (before)
        setenv("VCI_SIM_DIR", saved.c_str(), 1);
    else
        unsetenv("VCI_SIM_DIR");
}

// An echo request of the caller's own over a raw socket to the PC's loopback address: the
// reply comes back as the host's echo reply to it, and the request itself (which the socket
// sees on its way out) is not taken for the reply.
TEST(IcmpEcho, TheSystemsExchangeCarriesTheCallersOwnMessage) {
    const int probe = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (probe < 0) GTEST_SKIP() << "no right to open a raw ICMP socket";
    ::close(probe);
    plat::setIcmpEcho(nullptr);
    std::vector<uint8_t> request = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07};
    for (int i = 0; i < 32; ++i)
        request.push_back(uint8_t('a' + i % 23));
    const uint16_t sum = plat::icmpChecksum(request.data(), request.size());
    std::memcpy(&request[2], &sum, 2);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(plat::icmpEcho().exchange("127.0.0.1", request, 2000, &reply));
    EXPECT_EQ(reply, plat::icmpEchoReplyTo(request));
    // A name is no dotted address, and a guarded destination is never sent to.
    EXPECT_FALSE(plat::icmpEcho().exchange("localhost", request, 100, &reply));
    EXPECT_FALSE(plat::icmpEcho().exchange("10.0.0.9", request, 100, &reply));
}

TEST(DestinationGuard, LoopbackOnlyRefusesOtherNetworks) {
    EXPECT_TRUE(plat::loopbackOnly(inet_addr("127.1.2.3")));
    EXPECT_FALSE(plat::loopbackOnly(inet_addr("10.0.0.9")));
    plat::setDestinationGuard(plat::loopbackOnly);
    EXPECT_FALSE(plat::destinationAllowed(inet_addr("192.168.0.1")));
    // The system's echo sends nothing to a refused destination.
    EXPECT_EQ(plat::icmpEcho().echo("192.168.0.1", 10), -1);
    plat::setDestinationGuard(nullptr);
    EXPECT_TRUE(plat::destinationAllowed(inet_addr("192.168.0.1")));
    // Every test program runs with the loopback guard.
    plat::setDestinationGuard(plat::loopbackOnly);
}

} // namespace
