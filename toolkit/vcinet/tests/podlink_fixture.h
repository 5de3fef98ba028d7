// The frame of the library's tests: a private settings file, a frozen virtual clock that only
// pauses and the test move, echo requests answered by a fake, and no destination outside the
// loopback network.
#pragma once
#include "podlink/podlink.h"

#include "connection.h"
#include "handle_table.h"
#include "settings.h"

#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/icmp_echo.h"
#include "platform/timed_wait.h"
#include "testkit/TempDir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace podlink_test {

inline std::atomic<uint64_t> g_nowUs{0};
inline uint64_t virtualNowUs() {
    return g_nowUs.load();
}
inline void advanceUs(uint64_t us) {
    g_nowUs.fetch_add(us);
}

class PodlinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::setDestinationGuard(plat::loopbackOnly);
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
        g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(virtualNowUs);
        plat::setPauseHook(advanceUs);
        plat::setIcmpEcho(&echo_);
        writeSettings("");
    }
    void TearDown() override {
        for (VciHandle h : handles_)
            vciDataDeinitUrgent(h);
        plat::setIcmpEcho(nullptr);
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        podlink::resetProcessState();
    }

    void writeSettings(const std::string& text) {
        const std::string path = dir_ + "/Podlink.ini";
        std::ofstream(path) << text;
        podlink::resetProcessState();
        podlink::setSettingsPathForTests(path);
    }

    static podlink::VciConnection& record(VciHandle h) {
        static podlink::VciConnection none;
        std::shared_ptr<podlink::VciConnection> r = podlink::findRecord(podlink::idOf(h));
        return r ? *r : none;
    }

    // Runs f on a thread and moves the virtual clock to the deadline of each wait it makes, so
    // every wait ends exactly on time, until f returns. Only for exchanges in which the peer has
    // sent everything it ever will.
    template <class F> static auto expiringWaits(F f) {
        auto fut = std::async(std::launch::async, f);
        while (fut.wait_for(std::chrono::microseconds(200)) != std::future_status::ready) {
            const uint64_t d = plat::earliestTimedWaitDeadlineUs();
            if (d > g_nowUs.load()) g_nowUs.store(d);
        }
        return fut.get();
    }

    // Holds a handle's connection mutex on a thread of its own until release().
    class MutexHolder {
      public:
        explicit MutexHolder(VciHandle h) : m_(podlink::connectionMutex(record(h).mutexId)) {
            std::promise<void> holding;
            thread_ = std::thread([&] {
                m_->lock(0);
                holding.set_value();
                release_.get_future().wait();
                m_->unlock();
            });
            holding.get_future().wait();
        }
        ~MutexHolder() {
            release();
            thread_.join();
        }
        void release() {
            if (!released_) release_.set_value();
            released_ = true;
        }

      private:
        std::shared_ptr<plat::TimedRecursiveMutex> m_;
        std::promise<void> release_;
        bool released_ = false;
        std::thread thread_;
    };

    // Leaves the connection mutex to a thread that ends while holding it.
    static void abandonMutex(VciHandle h) {
        auto m = podlink::connectionMutex(record(h).mutexId);
        std::thread([&] { m->lock(0); }).join();
    }

    // Runs f while it waits for the mutex, moves the clock on by `heldUs` and returns f's result.
    template <class F>
    static auto afterMutexWait(F f, uint64_t heldUs, MutexHolder* release = nullptr) {
        auto call = std::async(std::launch::async, f);
        while (plat::timedWaiters() < 1)
            std::this_thread::yield();
        advanceUs(heldUs);
        if (release) release->release();
        return call.get();
    }

    // What the data exports show after the welcome "100 WLAN 07 123456 available V12 40".
    static void expectWlanVci07(VciHandle h) {
        int32_t v = 0;
        EXPECT_EQ(vciDataIsConnectedViaWLan(h, &v), 0);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(vciDataGetConnectedColorNumber(h, &v), 0);
        EXPECT_EQ(v, 7);
        EXPECT_EQ(vciDataGetConnectedBoardCode(h, &v), 0);
        EXPECT_EQ(v, 40);
        char serial[7];
        EXPECT_EQ(vciDataGetConnectedSerialNumber(h, serial), 0);
        EXPECT_STREQ(serial, "123456");
        EXPECT_EQ(record(h).welcome.state, 1);
        EXPECT_EQ(record(h).medium, 2);
    }

    VciHandle handleFor(const std::string& address) {
        VciHandle h = vciDataInit();
        EXPECT_EQ(vciDataSetVciIpAddress(h, address.c_str()), 0);
        echo_.answer(address);
        handles_.push_back(h);
        return h;
    }

    testkit::CTempDir tmp_{"podlink_"};
    std::string dir_;
    plat::FakeIcmpEcho echo_;
    std::vector<VciHandle> handles_;
};

} // namespace podlink_test
