// The frame of the Osprey road tests: the serial-link frame (a private data folder, the serial
// layer's process state put back, the virtual clock that only the layer's pauses move), the
// Osprey back-end's row in the layer, the simulated Osprey on COM7 and a device on it.
#pragma once
#include "sio_road_fixture.h"

#include "legacyosprey/tld_device.h"
#include "legacyosprey/tld_row.h"
#include "legacyosprey/tld_transport.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_backend_rows.h"

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ospreyroad {

constexpr int kPort = 7;

class OspreyRoadTest : public sioroad::SioRoadTest {
  protected:
    void SetUp() override {
        SioRoadTest::SetUp();
        TLDInstallLayerRow();
    }
    void TearDown() override {
        for (TLChannelHandle* h : handles_)
            BICFreeChannelTL(h);
        handles_.clear();
        TLDFreeDevice(&dev_);
        TLSetOspreyRow(nullptr);
        SioRoadTest::TearDown();
    }

    // The simulated Osprey with the options (unpaced: the line's pace is not what is tested).
    void startOsprey(const std::vector<std::string>& options) {
        std::vector<std::string> args{"--peer", "osprey", "--unpaced"};
        args.insert(args.end(), options.begin(), options.end());
        startPeer(kPort, args);
    }
    // A device on COM7, its link open.
    void openLink() {
        dev_ = TLDCreateDevice(kPort);
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(SioOpenLink(&dev_->link, 115200), 0);
    }
    // The Osprey running its transport-layer code, the device opened on it.
    void openTransport(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--run", "tl"});
        startOsprey(options);
        openLink();
        ASSERT_EQ(TLDOpenDevice(dev_, 0), 0);
        ASSERT_NE(dev_->cardD, nullptr);
    }
    // A channel context of the device's card, bound as the engine binds it.
    TLChannelContext* channel(uint16_t number, uint16_t kind, uint16_t controller) {
        TLChannelHandle* h = BICAllocChannelTL(dev_, number, kind, controller);
        EXPECT_NE(h, nullptr);
        if (!h) return nullptr;
        handles_.push_back(h);
        return h->channel;
    }
    // The stand-in's log lines that start with prefix, the prefix cut off, once the line has
    // settled (the stand-in logs before it acknowledges).
    std::vector<std::string> seen(const std::string& prefix) {
        if (dev_) SioWaitTxEmpty(&dev_->link);
        std::ifstream in(dir_.file("peer.log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    // Milliseconds on the virtual clock.
    static uint64_t nowMs() { return sioroad::g_nowUs.load() / 1000; }
    // A stand-in started anew with other options on the same line (the device keeps its card).
    void restartOsprey(const std::vector<std::string>& options) {
        SioClose(&dev_->link);
        peer_.stop(SIGTERM);
        startOsprey(options);
        ASSERT_EQ(SioOpenLink(&dev_->link, 115200), 0);
    }

    TLDDevice* dev_ = nullptr;
    std::vector<TLChannelHandle*> handles_;
};

} // namespace ospreyroad
