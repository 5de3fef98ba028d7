// The server commands of a network VCI against simvci processes: a device connected as
// "bench"/"App" (or only attached), the lines the VCI received since the last look, discovery on
// the server's loopback discovery ports for the VCIs that restart, and a server root.
#pragma once
#include "podlink_device_fixture.h"
#include "server_test_env.h"

#include "tkcommon/c_ip_config.h"
#include "tkserver/device_data.h"
#include "tkserver/server_commands.h"
#include "tkserver/update.h"
#include "zip_fixture.h"

#include "testkit/LoopbackPort.h"

#include "platform/timed_wait.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace podlink_device_test {

using Lines = std::vector<std::string>;

// The device with the fields the command tests look at.
class CommandDevice : public Device {
  public:
    uint32_t holdOff() const { return updateHoldOff_; }
    int32_t prefixLength() const { return answer_.prefixLength; }
    void setRemote(bool on) { remote_ = on; }
    void setPingCounter(int32_t n) { pingCounter_ = n; }
    void setVersionText(const char* text) { update_.ParseVersionTxt(text); }
};

class PodlinkCommands : public PodlinkDevice {
  protected:
    void SetUp() override {
        PodlinkDevice::SetUp();
        // The library's discovery on the same loopback ports as the server's settings.
        writeSettings(ports().sections());
    }
    void TearDown() override {
        root_.reset();
        PodlinkDevice::TearDown();
    }
    static const servertest::DiscoveryPorts& ports() {
        return servertest::ProgramData::instance()->ports();
    }
    // A VCI on the LAN hears the LAN channel's requests only: its WLAN ports are others.
    static std::string lanPorts() {
        static const servertest::DiscoveryPorts others;
        return ports().lanList(others);
    }

    // A simvci that keeps reservations and answers discovery, and a device for it with the
    // VCI's serial number.
    CommandDevice& vciDevice(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--conn-state", "on", "--discovery-ports", lanPorts()});
        vci_ = std::make_unique<podlink_test::SimVci>(std::move(args));
        EXPECT_FALSE(vci_->address().empty());
        auto d = std::make_unique<CommandDevice>();
        device_ = std::unique_ptr<Device>(d.release());
        tk::C_IpConfig ip;
        ip.SetAddress(vci_->address().c_str());
        device_->setAddress(ip.GetIp());
        device_->SetSerialNumber(123456);
        echo_.answer(vci_->address());
        seen_ = 0;
        markers_ = 0;
        return static_cast<CommandDevice&>(*device_);
    }
    // Connected and reserved; the lines of the connect are taken as seen.
    CommandDevice& connected(std::vector<std::string> args = {}) {
        CommandDevice& d = vciDevice(std::move(args));
        EXPECT_EQ(d.CmdConnect("bench", "App", false, false, false), 100);
        EXPECT_EQ(d.GetWorkingState(), 1);
        sent();
        return d;
    }
    // The command lines simvci received since the last look (SECURITY AUTH without argument).
    Lines sent() {
        const Lines all = linesSoFar();
        Lines out;
        for (size_t i = seen_; i < all.size(); ++i)
            out.push_back(all[i].rfind("SECURITY AUTH", 0) == 0 ? "SECURITY AUTH" : all[i]);
        seen_ = all.size();
        return out;
    }
    // The same after `last` came in, without a marker (for a VCI that restarted); the folder
    // queries of the file wrappers left out.
    Lines sentUntil(const std::string& last, size_t times = 1) {
        EXPECT_TRUE(vci_->waitForCommand(last, times));
        Lines all;
        for (const std::string& l : vci_->commandsUntil(last))
            if (l != "SYSTEM CLEARSCREEN") all.push_back(l);
        Lines out;
        for (size_t i = seen_; i < all.size(); ++i)
            if (all[i] != "FILE PWD")
                out.push_back(all[i].rfind("SECURITY AUTH", 0) == 0 ? "SECURITY AUTH" : all[i]);
        seen_ = all.size();
        return out;
    }
    // The lines of an attach of the device after it came back.
    static Lines reattach() {
        return {"CONN ATTACH bench App", "SECURITY AUTH", "SECURITY AUTH", "SECURITY AUTH"};
    }
    CommandDevice& device() { return static_cast<CommandDevice&>(*device_); }
    // A server root (settings, device list, discovery not started).
    void withRoot() { root_ = std::make_unique<servertest::TestRoot>(); }

    // A loopback address on which nothing listens on the command port now.
    static std::string freeLoopbackAddress() { return testkit::freeLoopbackAddress(4349); }

    size_t seen_ = 0;
    std::unique_ptr<servertest::TestRoot> root_;
};

// The same with a server root, and the pauses counted as they move the virtual clock.
class RootedCommands : public PodlinkCommands {
  protected:
    void SetUp() override {
        PodlinkCommands::SetUp();
        {
            std::lock_guard<std::mutex> g(pauseLock());
            pauses().clear();
        }
        plat::setPauseHook(countPause);
        withRoot();
    }
    static bool paused(uint64_t ms) {
        std::lock_guard<std::mutex> g(pauseLock());
        return std::find(pauses().begin(), pauses().end(), ms) != pauses().end();
    }
    static void forgetPauses() {
        std::lock_guard<std::mutex> g(pauseLock());
        pauses().clear();
    }

  private:
    static std::vector<uint64_t>& pauses() {
        static std::vector<uint64_t> p;
        return p;
    }
    static std::mutex& pauseLock() {
        static std::mutex m;
        return m;
    }
    static void countPause(uint64_t us) {
        {
            std::lock_guard<std::mutex> g(pauseLock());
            pauses().push_back(us / 1000);
        }
        podlink_test::advanceUs(us);
    }
};

// Package files in the three update folders of the test, loaded as the server does; each fits
// every board.
class Packages {
  public:
    explicit Packages(const std::string& base) : base_(base) {
        for (const char* f : {"", "/auto", "/manual", "/special"})
            ::mkdir((base + f).c_str(), 0755);
    }
    ~Packages() { tk::CUpdate::FreePackages(); }
    std::string add(const char* folder, const std::string& name, const std::string& section,
                    const std::string& provides = "1.0.0") {
        const std::string path = base_ + "/" + folder + "/" + name;
        EXPECT_TRUE(ziptest::writeZip(
            path, {{"update.ini",
                    "[" + section + "]\nMODE=AUTO\nPROVIDES=" + provides + "\nHWID=99999\n"}}));
        return path;
    }
    void load() {
        tk::CUpdate::LoadPackages((base_ + "/auto/").c_str(), (base_ + "/manual/").c_str(),
                                  (base_ + "/special/").c_str());
    }

  private:
    std::string base_;
};

// A wanted configuration, its texts set from narrow strings.
class Wanted {
  public:
    Wanted& text(int32_t (tk::IDeviceData::*put)(tk::TextIn), const char* value) {
        const std::u16string wide(value, value + std::strlen(value));
        (data_.get()->*put)(plat::sysAllocString(wide.c_str()));
        return *this;
    }
    Wanted& flag(int32_t (tk::IDeviceData::*put)(tk::ShortIn), int16_t value) {
        (data_.get()->*put)(value);
        return *this;
    }
    Wanted& wlanFlags(uint32_t flags) {
        data_->PutWlanFlags(flags);
        return *this;
    }
    tk::IDeviceData* get() { return data_.get(); }

  private:
    std::unique_ptr<tk::CDeviceData> data_ = std::make_unique<tk::CDeviceData>();
};

} // namespace podlink_device_test
