// The frame of the channel-area tests: canbusd (paced, can0 and can1), ECUs of simecu on can0
// when a test wants them, a board whose TL slave serves kAreas channel areas (dprfw
// --personality tl --areas 4) with its CAN controllers on can0 and can1, and a Merlin card
// (letter A, reached through the driver's memory requests, with a device lock that counts its
// holders) started in TL mode with kAreas channels and no monitoring, so that nothing but the
// operations under test moves a virtual clock.
#pragma once
#include "dpr_tl_fixture.h"
#include "support/channel_events.h"
#include "support/quasar_codes.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_channel.h"
#include "legacydpr/dpr_tl_layout.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/bic_further.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_channel_events.h"

#include "dpr/dpr_channel_area.h"

#include <list>
#include <string>
#include <thread>
#include <vector>

namespace dprtest {

constexpr uint16_t kAreas = 4;

// Bytes that differ from place to place.
inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 13 + (i >> 8));
    return b;
}

class DprChannelTest : public DprTlTest {
  protected:
    void TearDown() override {
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        for (TLChannelHandle* h : handles_)
            BICFreeChannelTL(h);
        handles_.clear();
        DprTlTest::TearDown();
        for (auto& e : ecus_)
            e.stop(SIGTERM);
        ecus_.clear();
    }

    // Buses, the ECUs of `ecus` (each its request, response and options), the board and the
    // card started.
    void start(const std::vector<std::vector<std::string>>& ecus = {}) {
        ASSERT_TRUE(startBuses(true));
        for (const auto& args : ecus)
            ASSERT_TRUE(startEcu(args));
        ASSERT_TRUE(startAreaBoard());
        ASSERT_TRUE(openCard());
        dev()->monitoringDisabled = 1;
        ASSERT_EQ(TLACConfigureSlave(dev(), 0, kAreas), SI_OK);
        ASSERT_EQ(get(area().areas.served), kAreas);
        steps_ = script_->lastAreaStep();
    }
    bool startEcu(std::vector<std::string> args) {
        args.insert(args.begin(), {"--bus", "can0"});
        ecus_.emplace_back();
        const std::string log = tmp_.file("simecu" + std::to_string(ecus_.size()) + ".log");
        return ecus_.back().start(testkit::builtProgram("simecu"), args, {}, log) &&
               ecus_.back().waitForLog("simecu ready", 20000);
    }
    bool startAreaBoard() {
        script_ =
            dprsim::TlScript::open(dprsim::tlScriptPath(dprsim::boardFilePath(tmp_.path(), 1)));
        if (!script_) return false;
        boards_.emplace_back();
        return boards_.back().start(testkit::builtProgram("dprfw"),
                                    {"--board", "1", "--pages", "1", "--cfg26", "0x08",
                                     "--personality", "tl", "--areas", std::to_string(kAreas),
                                     "--can1", "can0", "--can2", "can1"},
                                    {}, tmp_.file("dprfw1.log")) &&
               boards_.back().waitForLog("dprfw board 1 ready");
    }

    // A handle on channel context `channel` of the card (kind CAN or UART, controller 1).
    TLChannelHandle* handle(uint16_t channel, uint16_t kind = TL_CHANNEL_KIND_CAN) {
        TLChannelHandle* h = BICAllocChannelTL(dev(), channel, kind, 1);
        if (h) handles_.push_back(h);
        return h;
    }
    TLChannelContext* context(TLChannelHandle* h) { return h->channel; }

    // The steps the slave took on its areas since the last look.
    std::vector<dprsim::TlAreaEntry> steps() {
        auto s = script_->areaStepsAfter(steps_);
        steps_ = script_->lastAreaStep();
        return s;
    }
    // The steps of one kind (and area) since the last look.
    std::vector<dprsim::TlAreaEntry> stepsOf(uint8_t step, int areaNumber = -1) {
        std::vector<dprsim::TlAreaEntry> out;
        for (const auto& e : steps())
            if (e.step == step && (areaNumber < 0 || e.area == areaNumber)) out.push_back(e);
        return out;
    }
    std::vector<uint8_t> message(const dprsim::TlAreaEntry& e) {
        std::vector<uint8_t> bytes;
        uint32_t length = 0;
        EXPECT_TRUE(script_->areaMessage(e.message, &bytes, &length));
        EXPECT_EQ(length, bytes.size());
        return bytes;
    }
    dprsim::TlAreaScript& areaScript(unsigned n) { return area().areas.area[n]; }

    // A byte or word of the TL area as the PC reads it, under the device lock.
    uint16_t tlRead(uint32_t tlOffset, int width = 1) {
        DPRSelectPage(dev());
        const uint16_t v =
            width == 1 ? DPRRead8(dev(), TLDprAt(tlOffset)) : DPRRead16(dev(), TLDprAt(tlOffset));
        DPRUnlock(dev(), 0);
        return v;
    }
    void tlWrite16(uint32_t tlOffset, uint16_t value) {
        DPRSelectPage(dev());
        DPRWrite16(dev(), TLDprAt(tlOffset), value);
        DPRUnlock(dev(), 0);
    }
    uint16_t areaByte(uint16_t n, uint32_t field, int width = 1) {
        return tlRead(dprChannelArea(n) + field, width);
    }
    void areaWrite8(uint16_t n, uint32_t field, uint8_t value) {
        DPRSelectPage(dev());
        DPRWrite8(dev(), TLDprAt(dprChannelArea(n) + field), value);
        DPRUnlock(dev(), 0);
    }

    uint32_t pollFor(TLChannelHandle* h, uint32_t mask, unsigned ms = 10000) {
        return legacytest::channelPollFor(h, mask, ms);
    }
    std::vector<uint32_t> eventsUntil(TLChannelHandle* h, uint32_t mask, uint32_t last) {
        return legacytest::channelEventsUntil(h, mask, last);
    }

    std::vector<TLChannelHandle*> handles_;
    std::list<testkit::CChildProcess> ecus_;
    uint32_t steps_ = 0;
};

} // namespace dprtest
