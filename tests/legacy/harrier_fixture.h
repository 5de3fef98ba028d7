// The frame of the Harrier tests: the layer's test frame, a simulation folder whose USB link
// library is the stand-in (loaded from its own folder) and whose Harrier USB device carries the
// simulated slave-link firmware, the serial VCI stand-in's Harrier on a simulated line when a
// test starts it, and every trace line.
#pragma once
#include "legacy_fixture.h"
#include "trace_capture.h"

#include "legacyharrier/sifs_harrier.h"
#include "legacyharrier/sifs_locate.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_row.h"

#include "legacysio/sio_dialog.h"
#include "legacysio/sio_link.h"

#include "legacydrv/tl_dispatch.h"

#include "conduitsim/harrier_usb.h"
#include "slavelinksim/slave_link.h"
#include "testkit/ChildProcess.h"

#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace harriertest {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kComPort = 7;

class HarrierTest : public legacytest::LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        setenv("VCI_PROGRAMDATA", tmp_.path().c_str(), 1);
        setenv("VCI_OUTSIDE_LIB_DIR", CONDUIT_DIR, 1);
        SIFSInstallLayerRow();
        SioDialogResetProcessState();
        trace_ = std::make_unique<legacytest::TraceCapture>();
        newSlave(slsim::SlaveConfig());
    }
    // The Harrier behind the USB device anew, with this firmware.
    void newSlave(const slsim::SlaveConfig& config) {
        usb_.reset();
        slave_ = std::make_unique<slsim::SlaveLink>(config);
        usb_ = std::make_unique<conduitsim::HarrierUsb>(slave_.get());
        usb_->plug(tmp_.path());
    }
    void TearDown() override {
        closeDevice();
        usb_.reset();
        SIFSUsbSetLogFile(nullptr);
        SIFSSetResponseTimeout(SIFS_DEFAULT_RESPONSE_TIMEOUT_MS);
        SioResetProcessState();
        SioDialogResetProcessState();
        TLSetSlaveLinkRow(nullptr);
        trace_.reset();
        if (peer_.running()) peer_.stop(SIGTERM);
        unsetenv("VCI_OUTSIDE_LIB_DIR");
        unsetenv("VCI_PROGRAMDATA");
        unsetenv("VCI_SIM_DIR");
        LegacyTest::TearDown();
    }

    // A Harrier device (letter Y) of the locate, no link yet.
    void createDevice() {
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, SIFS_INTERFACE_AUTO), 0);
        SIFSHarrierOf(device_)->port = kComPort;
    }
    void closeDevice() {
        SIFSDevice* list[] = {device_, nullptr};
        if (device_) SIFSClose(list);
        device_ = nullptr;
    }
    void openUsb() {
        createDevice();
        ASSERT_EQ(SIFSOpenUsb(device_), 0);
    }

    // The serial VCI stand-in's Harrier on the simulated line of COM7.
    void startHarrier(const std::vector<std::string>& options = {}) {
        const std::string socket = tmp_.file("com7");
        std::vector<std::string> args{"--socket", socket, "--peer", "harrier", "--unpaced"};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(peer_.start(SIMSERIALVCI, args, {}, tmp_.file("peer.log")));
        ASSERT_TRUE(peer_.waitForLog("simserialvci ready"));
        std::ofstream(tmp_.file("serialports.ini")) << "[Ports]\nCOM7=" << socket << "\n";
    }
    void openSerial(const std::vector<std::string>& options = {}) {
        startHarrier(options);
        createDevice();
        ASSERT_EQ(SIFSOpenSerialLink(device_, SIO_KIND_DTR), 0);
    }
    // The stand-in's log lines that start with prefix, the prefix cut off.
    std::vector<std::string> peerLines(const std::string& prefix) {
        std::ifstream in(tmp_.file("peer.log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }

    SIStatus send(const Bytes& command) {
        const TLDataPiece part{const_cast<uint8_t*>(command.data()), uint16_t(command.size())};
        return SIFSSendCommand(device_, 1, &part);
    }
    // An echo command of n data bytes (3 + n bytes) and the answer it gets.
    static Bytes echo(uint16_t n) {
        Bytes c{0x02, uint8_t(n), uint8_t(n >> 8)};
        for (uint16_t i = 0; i < n; ++i)
            c.push_back(uint8_t(i * 7 + 3));
        return c;
    }
    Bytes control(uint16_t length, SIStatus* result = nullptr) {
        Bytes reply(length);
        const SIStatus r = SIFSReadControlResponse(device_, 5000, reply.data(), length);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, 0);
        return reply;
    }
    bool transferEnded() {
        return legacytest::waitFor([&] { return device_->link->transferRunning.load() == 0; });
    }
    // The stand-in library's own call that plays the system's device-change message.
    static void removeDevice() {
        void* lib = dlopen(CONDUIT_DIR "/Conduit.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr);
        auto fn = reinterpret_cast<void (*)()>(dlsym(lib, "ConduitSimRemoveDevice"));
        ASSERT_NE(fn, nullptr);
        fn();
        dlclose(lib);
    }

    std::unique_ptr<slsim::SlaveLink> slave_;
    std::unique_ptr<conduitsim::HarrierUsb> usb_;
    std::unique_ptr<legacytest::TraceCapture> trace_;
    testkit::CChildProcess peer_;
    SIFSDevice* device_ = nullptr;
};

} // namespace harriertest
