// Connect exports against a simvci process that the server's discovery finds on this
// program's ports, in one toolkit world of the program (the interface library chooses its
// settings file once per process), with the progress window a recording. Long waits for the VCI
// run on a clock that jumps over them.
#pragma once
#include "api_frame.h"
#include "discovery_ports.h"
#include "recording_ui.h"
#include "server_env.h"
#include "simvci_process.h"
#include "testkit/RealClock.h"
#include "testkit/TempDir.h"
#include "tkserver/toolkit_ui.h"
#include "vonda/vonda_toolkit.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace simvcitest {

constexpr int32_t kChannel = 1; // the automatic selection's channel
constexpr int32_t kSerial = 123456;

inline servertest::DiscoveryPorts& ports() {
    static servertest::DiscoveryPorts p;
    return p;
}

// The folders of the world: update packages, self-diagnosis reports, the device pool.
inline testkit::CTempDir& files() {
    static testkit::CTempDir f("tksimvci_");
    return f;
}

inline testenv::ServerWorld& world() {
    static testenv::ServerWorld w([] {
        for (const char* f : {"auto", "manual", "special", "selfdiag"})
            ::mkdir(files().file(f).c_str(), 0700);
        return "PingTime=0\nLoadPools=0\nMulticastTime=120\nMulticast_LAN=1\nMulticast_WLAN=1\n"
               "Broadcast_LAN=1\nBroadcast_WLAN=1\n[Directory]\nDevicePool=" +
               files().file("toolkit_devices.ini") + "\nUpdateAuto=" + files().file("auto") +
               "/\nUpdateManual=" + files().file("manual") +
               "/\nUpdateSpecial=" + files().file("special") +
               "/\nSelfdiagLog=" + files().file("selfdiag") + "/\n" + ports().sections();
    }());
    return w;
}

// The waits of a second or more of the test's thread and of the update it starts are jumped
// over; shorter ones are polls and sleep. The server's own threads (keepalive, discovery,
// device list) sleep theirs: in a real world their pauses overlap the update's, while jumps add
// up, so a keepalive that retries for the device's lock would use up the time that the update
// gives the VCI to come back. Every pause is noted with the thread that made it.
struct Pause {
    std::thread::id thread;
    uint64_t ms;
};
inline std::atomic<uint64_t> g_offsetUs{0};
inline std::atomic<std::thread::id> g_testThread{};
inline std::mutex g_pausesLock;
inline std::vector<Pause> g_pauses;
// The test's thread and the library's update worker (the system keeps 15 characters of its
// name).
inline bool jumpsItsPauses() {
    if (std::this_thread::get_id() == g_testThread.load()) return true;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) == std::string("toolkitSystemUpdate").substr(0, 15);
}
inline uint64_t jumpingClockUs() {
    return testkit::realMs() * 1000 + g_offsetUs.load();
}
inline void jumpLongPauses(uint64_t us) {
    {
        std::lock_guard<std::mutex> g(g_pausesLock);
        g_pauses.push_back({std::this_thread::get_id(), us / 1000});
    }
    if (us >= 1000000 && jumpsItsPauses())
        g_offsetUs += us;
    else
        testkit::realSleepMs(unsigned(us / 1000));
}
inline std::vector<Pause> pauses() {
    std::lock_guard<std::mutex> g(g_pausesLock);
    return g_pauses;
}

// simvci with its command log on a pipe.
class Vci : public servertest::SimVciProcess {
  public:
    explicit Vci(std::vector<std::string> more)
        : SimVciProcess(7, kSerial, ports().list(), withConnState(std::move(more))) {}
    // The command lines received until `last` came (or 30 s passed), in order.
    std::vector<std::string> commandsUntil(const std::string& last) {
        waitForCommand(last);
        std::vector<std::string> out;
        for (const Command& c : commands())
            out.push_back(c.line);
        return out;
    }

  private:
    static std::vector<std::string> withConnState(std::vector<std::string> more) {
        more.insert(more.begin(), {"--conn-state", "on"});
        return more;
    }
};

class ConnectFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        world();
        setenv("VCI_SIM_DIR", files().path().c_str(), 1);
        tk::TkSetToolkitUi(&ui_);
    }
    void TearDown() override {
        VondaToolkitUnInitialiseToolkit();
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        tk::TkSetToolkitUi(nullptr);
        unsetenv("VCI_SIM_DIR");
    }
    // The VCI's ping answers; the server finds it at its start and selects it on the channel of
    // the automatic selection. From then on long pauses are jumped over.
    void start(Vci& vci) {
        ASSERT_FALSE(vci.address().empty());
        std::ofstream(files().file("icmp_hosts")) << vci.address() << "\n";
        ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
        {
            std::lock_guard<std::mutex> g(g_pausesLock);
            g_pauses.clear();
        }
        g_testThread = std::this_thread::get_id();
        plat::setMonoUsSource(jumpingClockUs);
        plat::setPauseHook(jumpLongPauses);
    }
    static std::string text(int32_t id) {
        tk::C_String t;
        tk::TkApiGetTranslation(id, "", t);
        return t.GetData();
    }

    testui::RecordingUi ui_;
};

} // namespace simvcitest
