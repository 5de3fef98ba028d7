// The network VCI device against a simvci process on a loopback address of its own, with the
// interface library's test frame (virtual clock that only pauses move, echo requests answered
// by a fake) and a recorder of the toolkit's trace lines.
#pragma once
#include "fake_host_network.h"
#include "simvci_fixture.h"
#include "trace_recorder.h"

#include "tkcommon/c_ip_config.h"
#include "tkserver/device_podlink.h"

#include <memory>

namespace podlink_device_test {

// A device whose insides a test may set up or read.
class Device : public tk::CDevice_Podlink {
  public:
    VciHandle& handle() { return handle_; }
    void setAddress(uint32_t address) { address_ = address; }
    void setHoldOff(uint32_t until) { updateHoldOff_ = until; }
    void holdCommandCount(int n) {
        for (int i = 0; i < n; ++i)
            commandLock_.Increment("test");
    }
    void releaseCommandCount() { commandLock_.Decrement("test"); }
    const char* activeAddress() const { return activeAddress_; }
    bool reattached() const { return reattached_; }
    void setVisibility(int32_t n) { visibility_ = n; }
    void setWorkingState(int32_t s) { workingState_ = s; }
    void setConnected(bool c) { connected_ = c; }
};

class PodlinkDevice : public podlink_test::PodlinkTest {
  protected:
    void SetUp() override {
        podlink_test::PodlinkTest::SetUp();
        podlink::setHostNetwork(&net_);
    }
    void TearDown() override {
        device_.reset();
        podlink::setHostNetwork(nullptr);
        podlink_test::PodlinkTest::TearDown();
    }

    // A simvci process and a device whose target is its address (the ping answered).
    Device& deviceFor(std::vector<std::string> args) {
        vci_ = std::make_unique<podlink_test::SimVci>(std::move(args));
        EXPECT_FALSE(vci_->address().empty());
        device_ = std::make_unique<Device>();
        tk::C_IpConfig ip;
        ip.SetAddress(vci_->address().c_str());
        device_->setAddress(ip.GetIp());
        echo_.answer(vci_->address());
        return *device_;
    }

    // The same with a handle of the device's own attached as "bench"/"App".
    Device& attached(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--conn-state", "on"});
        Device& d = deviceFor(std::move(args));
        d.handle() = vciDataInit();
        EXPECT_TRUE(d.cmdFillCommParameter(d.handle()));
        EXPECT_EQ(d.commConnAttach("bench", "App"), 100);
        return d;
    }

    // The command lines simvci received so far, up to a marker ("SYSTEM CLEARSCREEN", which
    // nothing under test sends on its own) sent now on the device's handle; the markers are
    // left out.
    std::vector<std::string> linesSoFar() {
        static const std::string marker = "SYSTEM CLEARSCREEN";
        EXPECT_EQ(vciSystemClearScreen(device_->handle()), 0);
        EXPECT_TRUE(vci_->waitForCommand(marker, ++markers_));
        std::vector<std::string> lines;
        for (const std::string& l : vci_->commandsUntil(marker))
            if (l != marker) lines.push_back(l);
        return lines;
    }

    size_t markers_ = 0;
    podlink_test::FakeNetwork net_;
    TraceRecorder trace_;
    std::unique_ptr<podlink_test::SimVci> vci_;
    std::unique_ptr<Device> device_;
};

} // namespace podlink_device_test
