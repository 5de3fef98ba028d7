// The frame of the runtime-mode tests: the TL-mode frame (dpr_tl_fixture.h) with a board whose
// slave runs the CS firmware at once (dprfw --personality cs) and its script "dpr1.cs", started
// with the CS firmware start of the boot, on one of two devices: a Merlin card through the
// driver's memory requests with its hardware semaphores in use, or the Quasar's window.
#pragma once
#include "dpr_tl_fixture.h"
#include "trace_capture.h"

#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_si_dialog.h"

#include "dpr/dpr_cs_area.h"
#include "dprsim/cs_script.h"

#include <cstdlib>
#include <vector>

namespace dprtest {

using Bytes = std::vector<uint8_t>;

// n bytes counting up from `from`.
inline Bytes counting(size_t n, uint8_t from) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(from + i);
    return b;
}

// The device lock's requests, counted.
inline std::atomic<int> g_lockRequests{0};
inline uint16_t countedLock(TLDeviceContext* device, uint16_t request) {
    ++g_lockRequests;
    return countingLock(device, request);
}

enum class CsDevice { Card, Quasar };

class DprCsTest : public DprTlTest {
  protected:
    void SetUp() override {
        DprTlTest::SetUp();
        trace_ = std::make_unique<legacytest::TraceCapture>();
        ASSERT_TRUE(trace_->ok());
    }
    void TearDown() override {
        // The slave first lets go of what a fault made it hold.
        if (cs_) dprsim::TlScript::set(cs_->area().holdSemaphore, 0);
        if (dev()->dprBoot) DPRFreeBootState(dev());
        cs_.reset();
        boot_.reset();
        DprTlTest::TearDown();
        trace_.reset();
    }

    // The scripts of board 1, before its slave starts.
    bool openScripts() {
        const std::string boardPath = dprsim::boardFilePath(tmp_.path(), 1);
        if (!cs_) cs_ = dprsim::CsScript::open(dprsim::csScriptPath(boardPath));
        if (!boot_) boot_ = dprsim::TlScript::open(dprsim::tlScriptPath(boardPath));
        return cs_ && boot_;
    }
    // The same ring sizes (by mode, 0 the layout's) for every channel.
    void ringSizes(const std::vector<uint32_t>& sizes) {
        for (unsigned c = 0; c < dprsim::kCsChannels; ++c)
            for (unsigned m = 0; m < sizes.size() && m < 4; ++m)
                dprsim::TlScript::set(cs_->channel(c).ringSize[m], sizes[m]);
    }
    // Board 1 with the CS firmware, the device, the CS start with `channels` channels; the
    // host's descriptors take the ring sizes the script gave the slave.
    // With `buses` the slave's CAN controllers are on canbusd's can0 and can1 (startCanBuses);
    // `letter` is the card's.
    bool startCs(CsDevice kind, uint16_t channels, bool buses = false,
                 uint16_t letter = TL_LETTER_MERLIN) {
        if (!openScripts()) return false;
        std::vector<std::string> args = {"--board", "1",    "--pages",       "1",
                                         "--cfg26", "0x08", "--personality", "cs"};
        if (buses) args.insert(args.end(), {"--can1", "can0", "--can2", "can1"});
        boards_.emplace_back();
        if (!boards_.back().start(testkit::builtProgram("dprfw"), args, {},
                                  tmp_.file("dprfw1.log")) ||
            !boards_.back().waitForLog("dprfw board 1 ready"))
            return false;
        if (kind == CsDevice::Card) {
            if (!openCard(letter)) return false;
            dev()->dprLock = countedLock;
            dev()->dprSemaphores = DPR_SEMAPHORES;
        } else if (!openQuasar()) {
            return false;
        }
        board_ = card(1);
        if (!board_ || DPRStartCsFirmware(dev(), 0, channels) != 0) return false;
        DPRBootState* s = dev()->dprBoot;
        DprRingDesc* rings[4] = {s->ringA, s->ringB, s->ringC, s->ringD};
        for (unsigned c = 0; c < s->laidOut; ++c)
            for (unsigned m = 0; m < 4; ++m)
                if (const uint32_t size = dprsim::TlScript::get(cs_->channel(c).ringSize[m]))
                    rings[m][c].size = uint16_t(size);
        // The status area and the slots are up after the slave's first turns.
        return turned();
    }

    // canbusd, unpaced, with can0 and can1 and its socketcand front on a free port.
    bool startCanBuses() {
        const std::string log = tmp_.file("canbusd.log");
        if (!bus_.start(testkit::builtProgram("canbusd"),
                        {"--bus", "can0:500000", "--bus", "can1:500000", "--unpaced",
                         "--socketcand-port", "0"},
                        {}, log) ||
            !bus_.waitForLog("canbusd ready", 20000))
            return false;
        const std::string text = testkit::readFile(log);
        const size_t at = text.find("socketcand=");
        if (at == std::string::npos) return false;
        socketcandPort_ = std::atoi(text.c_str() + at + 11);
        return socketcandPort_ > 0;
    }

    // Waits until the slave has gone round its loop `n` more times.
    bool turned(int n = 2) {
        for (int i = 0; i < n; ++i) {
            const uint8_t beat = board_->loadByte(1, DPR_RUN_HEARTBEAT);
            if (!legacytest::waitFor(
                    [&] { return board_->loadByte(1, DPR_RUN_HEARTBEAT) != beat; }))
                return false;
        }
        return true;
    }
    void slaveTurns(int n = 2) { ASSERT_TRUE(turned(n)); }

    dprsim::CsChannelScript& ch(unsigned c) { return cs_->channel(c); }
    dprsim::CsMonitorScript& mon() { return cs_->area().monitors; }
    void set(uint32_t& field, uint32_t value) { dprsim::TlScript::set(field, value); }
    const DprRingDesc& ring(unsigned channel, unsigned mode) {
        DPRBootState* s = dev()->dprBoot;
        const DprRingDesc* rings[4] = {s->ringA, s->ringB, s->ringC, s->ringD};
        return rings[mode][channel];
    }
    // A ring's indices as the board holds them.
    uint16_t writeIndex(unsigned channel, unsigned mode) {
        return board_->loadWord(1, ring(channel, mode).write);
    }
    uint16_t readIndex(unsigned channel, unsigned mode) {
        return board_->loadWord(1, ring(channel, mode).read);
    }
    // Bytes for the slave to put into ring D (or B), and a wait until they are all in it.
    bool slavePuts(unsigned channel, unsigned mode, const Bytes& bytes) {
        dprsim::CsStream& s =
            mode == DPR_CS_MODE_REPLY ? ch(channel).replyOut : ch(channel).dataOut;
        if (!dprsim::CsScript::put(s, bytes)) return false;
        return legacytest::waitFor(
            [&] { return dprsim::TlScript::get(s.taken) == dprsim::TlScript::get(s.written); });
    }
    // What the slave took from ring A or C.
    Bytes slaveGot(unsigned channel, unsigned mode) {
        return dprsim::CsScript::journal(mode == DPR_CS_MODE_COMMAND ? ch(channel).commandIn
                                                                     : ch(channel).dataIn);
    }
    bool slaveGets(unsigned channel, unsigned mode, size_t n) {
        return legacytest::waitFor([&] { return slaveGot(channel, mode).size() >= n; });
    }

    // Runs `f` on a thread of its own on the virtual clock; once `ready` holds and the call
    // waits, moves the clock to its deadline; the call's result and the clock it ended at.
    template <class F, class Ready> auto runOut(F f, Ready ready) {
        auto result = std::async(std::launch::async, f);
        EXPECT_TRUE(legacytest::waitFor([&] { return ready() && plat::timedWaiters() >= 1; }));
        legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not end at its deadline";
            legacytest::g_nowUs += 3'600'000'000ull; // so that it ends at all
        }
        return result.get();
    }

    std::unique_ptr<dprsim::CsScript> cs_;
    std::unique_ptr<dprsim::TlScript> boot_;
    std::unique_ptr<dprsim::BoardFile> board_;
    std::unique_ptr<legacytest::TraceCapture> trace_;
    int socketcandPort_ = 0;
};

} // namespace dprtest
