// The real toolkit library against simulated VCIs, for the tests of the programs over the
// toolkit: one world per test program (the interface library picks its settings file once per
// process), that is an application-data folder and a runtime folder of its own, free discovery
// ports pinned to loopback, and VCIs as simvci processes on loopback addresses of their own.
// Each test writes the toolkit's settings anew (its selections of earlier tests gone) before
// the toolkit starts; the toolkit keeps no pool, so it knows only the VCIs of the test.
// The including target defines SIMVCI_PATH.
#pragma once
#include "discovery_ports.h"
#include "server_env.h"
#include "simvci_process.h"
#include "vonda/vonda_toolkit.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace programtest {

class VciWorld {
  public:
    static VciWorld& get() {
        static VciWorld world;
        return world;
    }
    // The toolkit's settings: the world's discovery and files, `comServer` lines in its first
    // section, then `sections` (whole sections such as "[MMI_Selection]\nUpdateInterval=1\n").
    void settings(const std::string& comServer = "", const std::string& sections = "") {
        std::ofstream(world_.file("Corvid Marrow/Toolkit/toolkit.ini"), std::ios::trunc)
            << "[COMServer Settings]\nDoTracing=0\nZipLogFiles=0\nPingTime=0\nLoadPools=0\n"
            << "SkipComPorts=ALL\nAutoSelection=0\nMulticastTime=200\nMulticast_LAN=1\n"
            << "Multicast_WLAN=1\nBroadcast_LAN=1\nBroadcast_WLAN=1\nDeviceLanguage=en\n"
            << comServer << "[Toolkit]\nToolkitLanguage=en\n[Directory]\nDevicePool="
            << world_.file("toolkit_devices.ini") << "\n"
            << ports_.sections() << sections;
    }
    const servertest::DiscoveryPorts& ports() const { return ports_; }
    std::string file(const std::string& name) const { return world_.file(name); }
    // What a child process needs to live in this world.
    std::map<std::string, std::string> environment() const {
        return {{"VCI_PROGRAMDATA", world_.path()},
                {"VCI_RUNTIME_DIR", world_.runtimeDir()},
                {"VCI_GLOBAL_RUNTIME_DIR", world_.runtimeDir()}};
    }

  private:
    VciWorld() { settings(); }
    testenv::ServerWorld world_;
    servertest::DiscoveryPorts ports_;
};

// Asks the toolkit (registered by the process already) for discovery passes of its own until
// it lists `count` VCIs; false when it does not within 30 s. The dialog asks for the known VCIs
// only, which no pass adds to.
inline bool discoverUntilListed(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        Vonda_DEVICE** devices = nullptr;
        VondaToolkitGetDeviceList(1, &devices);
        size_t n = 0;
        for (Vonda_DEVICE** p = devices; p && *p; ++p)
            ++n;
        VondadeviceDeleteArray(&devices);
        if (n == count) return true;
        if (std::chrono::steady_clock::now() > until) return false;
    }
}

// A VCI on loopback answering the world's discovery: its number, serial number and state word
// ("available", "reserved", "busy_online", "busy_autorun", "locked") in its welcome line.
class Vci : public servertest::SimVciProcess {
  public:
    Vci(int number, int serial, const std::string& state = "available",
        std::vector<std::string> more = {})
        : SimVciProcess(number, serial, VciWorld::get().ports().list(), std::move(more),
                        welcome(number, serial, state)),
          serial_(sixDigits(serial)) {}
    const std::string& serialText() const { return serial_; }

  private:
    static std::string welcome(int number, int serial, const std::string& state) {
        char line[96];
        std::snprintf(line, sizeof line, "100 LAN %02d %06d %s V12 40", number, serial,
                      state.c_str());
        return line;
    }
    static std::string sixDigits(int serial) {
        char text[16];
        std::snprintf(text, sizeof text, "%06d", serial);
        return text;
    }
    std::string serial_;
};

} // namespace programtest
