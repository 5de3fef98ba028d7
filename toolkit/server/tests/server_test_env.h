// What the tests of the server's parts share: a private program-data folder whose toolkit.ini
// names an absolute private device pool, the loopback address and free discovery ports (set up
// once per test program, before any library reads it), and a small server root that holds real
// parts and stores pool and selections as the server does.
#pragma once
#include "discovery_ports.h"
#include "tkserver/channel_list.h"
#include "tkserver/configuration.h"
#include "tkserver/device.h"
#include "tkserver/device_list.h"
#include "tkserver/multicast.h"
#include "tkserver/server_root.h"

#include "testkit/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace servertest {

// Waits (at most 30 s) until done() holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ProgramData : public ::testing::Environment {
  public:
    static ProgramData*& instance() {
        static ProgramData* p = nullptr;
        return p;
    }
    void SetUp() override {
        instance() = this;
        ASSERT_TRUE(dir_.ok());
        setenv("VCI_PROGRAMDATA", dir_.path().c_str(), 1);
        setenv("VCI_GLOBAL_RUNTIME_DIR", dir_.file("locks").c_str(), 1);
        ::mkdir(dir_.file("Corvid Marrow").c_str(), 0700);
        ::mkdir(dir_.file("Corvid Marrow/Toolkit").c_str(), 0700);
        std::ofstream(dir_.file("Corvid Marrow/Toolkit/toolkit.ini"))
            << "[COMServer Settings]\nPingTime=0\nMulticast_LAN=1\nMulticast_WLAN=1\n"
            << "Broadcast_LAN=1\nBroadcast_WLAN=1\n"
            << "[Directory]\nDevicePool=" << poolPath() << "\n"
            << ports_.sections();
    }
    std::string poolPath() const { return dir_.file("toolkit_devices.ini"); }
    std::string port(int i) const { return ports_.port(i); }
    // The six ports in simvci's order.
    std::string portList() const { return ports_.list(); }
    const DiscoveryPorts& ports() const { return ports_; }

  private:
    testkit::CTempDir dir_{"tkserver_"};
    DiscoveryPorts ports_;
};

// The parts of one server; PoolDataSave stores as the server root does.
class TestRoot : public tk::IServerRoot {
  public:
    TestRoot() {
        config = std::make_unique<tk::CConfiguration>();
        config->ReadSettings();
        channels = std::make_unique<tk::CChannelList>(20);
        devices = std::make_unique<tk::CDeviceList>();
        multicast = std::make_unique<tk::CMulticast>();
        channels->SetDeviceList(devices.get());
        multicast->SetDeviceList(devices.get());
        previous_ = tk::TkSetServerRoot(this);
    }
    ~TestRoot() override {
        multicast.reset();
        channels.reset();
        devices.reset();
        tk::TkSetServerRoot(previous_);
    }
    tk::CConfiguration* GetConfiguration() override { return config.get(); }
    tk::CChannelList* GetChannelList() override { return channels.get(); }
    tk::CDeviceList* GetDeviceList() override { return devices.get(); }
    tk::CMulticast* GetMulticast() override { return multicast.get(); }
    tk::CStatePort* GetStatePort() override { return nullptr; }
    tk::CZephraConnectFind* GetZephraFind() override { return nullptr; }
    void PoolDataSave(bool savePool, bool saveSelection) override {
        ++poolSaves;
        if (savePool) {
            const int32_t n = devices->GetPoolData(nullptr, 0);
            if (n > 0) {
                tk::DevicePoolRecord* r = tk::CConfiguration::PoolAlloc(n + 10);
                const int32_t filled = devices->GetPoolData(r, n + 10);
                config->PoolSave(r, filled);
                tk::CConfiguration::PoolFree(r);
            }
        }
        if (saveSelection) {
            config->SaveSelectedDevice(-1, -1);
            for (int32_t i = 0; i <= 17; ++i) {
                tk::CChannel* ch = channels->GetChannel(i);
                if (!ch) continue;
                tk::CDevice* d = ch->GetSelectedDevice(false);
                const int32_t v = !d ? 0 : d->IsKind(tk::kDeviceNetwork) ? d->GetSerialNumber() : 1;
                config->SaveSelectedDevice(i, v);
            }
        }
    }
    // The start-up's pool load and selection restore.
    void PoolDataLoad() {
        tk::DevicePoolRecord* r = nullptr;
        int32_t n = 0;
        if (config->PoolLoad(r, n) && r) devices->SetPoolData(r, n);
        tk::CConfiguration::PoolFree(r);
        for (int32_t i = 0; i < 20; ++i) {
            const int32_t v = config->ReadSelectedDevice(i);
            if (v <= 0) continue;
            int32_t result = 0;
            tk::CDevice* d = devices->GetDevice(v == 1 ? -1 : v, false, result);
            if (d && channels->GetChannel(i)) channels->GetChannel(i)->SelectDevice(d, false);
        }
    }

    std::unique_ptr<tk::CConfiguration> config;
    std::unique_ptr<tk::CChannelList> channels;
    std::unique_ptr<tk::CDeviceList> devices;
    std::unique_ptr<tk::CMulticast> multicast;
    int poolSaves = 0;

  private:
    tk::IServerRoot* previous_ = nullptr;
};

} // namespace servertest
