// The frame of the Quasar's road tests: canbusd (paced, can0 captured), ECUs of simecu on can0,
// a board whose slave runs the Quasar's TL personality (dprfw --personality quasar-tl) and its
// script, the power library stand-in, and a Quasar located through the legacy layer, let out
// of reset and started in TL mode with a card of `kChannels` channels. A trace viewer collects
// the layer's trace lines.
#pragma once
#include "dpr_fixture.h"
#include "support/quasar_codes.h"
#include "support/trace_lines.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacydpr/quasar_device.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_trace.h"

#include "dpr/dpr_tl_area.h"
#include "dpr/quasar_tl.h"
#include "dprsim/tl_script.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quasartest {

constexpr uint16_t kChannels = 8;

using TraceLines = legacytest::TraceLines;

class QuasarRoadTest : public dprtest::DprTest {
  protected:
    void SetUp() override {
        DprTest::SetUp();
        trace_ = std::make_unique<TraceLines>();
        ASSERT_TRUE(trace_->ok());
        DPRInstallBackendRows();
        SIQuasarResetProcessState();
        setenv("VCI_OUTSIDE_LIB_DIR", IOPOWER_DIR, 1);
    }
    void TearDown() override {
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        for (TLChannelHandle* h : handles_)
            BICFreeChannelTL(h);
        handles_.clear();
        SIQuasarClose(&device_);
        script_.reset();
        DprTest::TearDown();
        for (auto& e : ecus_)
            e.stop(SIGTERM);
        ecus_.clear();
        if (bus_.running()) bus_.stop(SIGTERM);
        unsetenv("VCI_OUTSIDE_LIB_DIR");
        trace_.reset();
        SIQuasarResetProcessState();
    }

    // canbusd with can0 (captured into "can0.pcap") and can1.
    bool startBuses(bool paced = true) {
        std::vector<std::string> args = {"--bus",  "can0:500000",
                                         "--bus",  "can1:500000",
                                         "--pcap", "can0:" + tmp_.file("can0.pcap")};
        if (!paced) args.push_back("--unpaced");
        return bus_.start(testkit::builtProgram("canbusd"), args, {}, tmp_.file("canbusd.log")) &&
               bus_.waitForLog("canbusd ready", 20000);
    }
    bool stopBuses() { return bus_.stop(SIGTERM) == 0; }
    // One simecu on can0 with its request and response identifiers and more options.
    bool startEcu(uint16_t request, uint16_t response, std::vector<std::string> more = {}) {
        char req[8], resp[8];
        std::snprintf(req, sizeof req, "%X", request);
        std::snprintf(resp, sizeof resp, "%X", response);
        std::vector<std::string> args = {"--bus", "can0", "--req", req, "--resp", resp};
        args.insert(args.end(), more.begin(), more.end());
        ecus_.emplace_back();
        const std::string log = tmp_.file("simecu" + std::to_string(ecus_.size()) + ".log");
        return ecus_.back().start(testkit::builtProgram("simecu"), args, {}, log) &&
               ecus_.back().waitForLog("simecu ready", 20000);
    }
    // The Quasar's board and slave (the TL slave itself, or the boot ROM that runs the preload).
    bool startQuasarBoard(const std::string& personality = "quasar-tl") {
        script_ =
            dprsim::TlScript::open(dprsim::tlScriptPath(dprsim::boardFilePath(tmp_.path(), 1)));
        if (!script_) return false;
        boards_.emplace_back();
        return boards_.back().start(testkit::builtProgram("dprfw"),
                                    {"--board", "1", "--pages", "1", "--cfg26", "0x08",
                                     "--personality", personality, "--can1", "can0", "--can2",
                                     "can1"},
                                    {}, tmp_.file("dprfw1.log")) &&
               boards_.back().waitForLog("dprfw board 1 ready");
    }
    // Locate, reset released, TL start with kChannels channels.
    void startQuasar() {
        marker("vireo0");
        ASSERT_TRUE(startQuasarBoard());
        ASSERT_EQ(SIQuasarLocate(&device_, nullptr, nullptr), SI_OK);
        ASSERT_NE(device_, nullptr);
        device_->dprReset(device_, 0);
        ASSERT_EQ(TLACConfigureSlave(device_, 0, kChannels), SI_OK);
        ASSERT_TRUE(trace_->settle());
    }
    // A CAN channel of controller 1 opened with `code`.
    TLChannelHandle* openChannel(uint16_t number, const std::vector<uint8_t>& code) {
        TLChannelHandle* h = BICAllocChannelTL(device_, number, TL_CHANNEL_KIND_CAN, 1);
        if (!h) return nullptr;
        handles_.push_back(h);
        if (BICOpenChannelTL(h, code.data()) != number) return nullptr;
        return h;
    }
    // Waits for one event of `mask` in a thread of its own, at most `ms`; 0 when none came.
    uint32_t pollFor(TLChannelHandle* h, uint32_t mask, unsigned ms = 10000) {
        std::atomic<uint32_t> got{0};
        std::thread t([&] { got = BICChannelPollTL(h, mask); });
        const bool came = legacytest::waitFor([&] { return got.load() != 0; }, ms);
        if (!came) BICAbortChannelTL(h);
        t.join();
        return got.load();
    }
    // Events of `mask` until `last` came (each polled within 10 s); the events in order.
    std::vector<uint32_t> eventsUntil(TLChannelHandle* h, uint32_t mask, uint32_t last) {
        std::vector<uint32_t> seen;
        for (int i = 0; i < 16; ++i) {
            const uint32_t e = pollFor(h, mask);
            seen.push_back(e);
            if (e == last || e == 0) break;
        }
        return seen;
    }
    std::vector<uint8_t> receive(TLChannelHandle* h, uint16_t room = 4095) {
        std::vector<uint8_t> buffer(room);
        uint16_t length = room;
        EXPECT_EQ(BICReceiveTL(h, 0, buffer.data(), &length), TL_OK);
        buffer.resize(length);
        return buffer;
    }
    // A request on the channel and the response it brings (empty when none came).
    std::vector<uint8_t> ask(TLChannelHandle* h, const std::vector<uint8_t>& code,
                             const std::vector<uint8_t>& request) {
        if (BICTransmitMessageTL(h, 0, code.data(), request.data(), uint16_t(request.size()),
                                 nullptr, 0) != TL_OK)
            return {};
        const auto events = eventsUntil(h, 0x501C0, 0x40);
        if (events.empty() || events.back() != 0x40) return {};
        return receive(h);
    }
    uint16_t dpr16(uint32_t tlOffset) {
        return std::atomic_ref<uint16_t>(
                   *reinterpret_cast<uint16_t*>(device_->dprWindow + TLDprAt(tlOffset)))
            .load();
    }
    // Waits until the PC has read all the slave wrote into the response ring.
    bool responsesDrained() {
        return legacytest::waitFor(
            [&] { return dpr16(DPR_TL_RING2_READ) == dpr16(DPR_TL_RING2_WRITE); });
    }
    dprsim::TlQuasarScript& q() { return script_->area().quasar; }
    static uint32_t get(const uint32_t& field) { return dprsim::TlScript::get(field); }

    std::unique_ptr<TraceLines> trace_;
    TLDeviceContext* device_ = nullptr;
    std::vector<TLChannelHandle*> handles_;
    std::unique_ptr<dprsim::TlScript> script_;
    testkit::CChildProcess bus_;
    std::list<testkit::CChildProcess> ecus_;
};

} // namespace quasartest
