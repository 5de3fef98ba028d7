// The frame of the TL-mode tests: the DPR back-end's frame (dpr_fixture.h) with the back-end's
// rows installed, a simulated board whose slave runs the TL personality (dprfw --personality
// tl) and its script, canbusd when a test wants buses, and a device of letter V (the Quasar's
// Vireo window) or A (a card reached through the driver's memory requests as hooks, with a
// device lock that counts its holders).
#pragma once
#include "dpr_fixture.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_card_slots.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_resources.h"

#include "dpr/dpr_layout.h"
#include "dprsim/tl_script.h"
#include "platform/timed_wait.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace dprtest {

// The device lock of a card: a mutex and the number of holders.
inline std::recursive_mutex g_deviceMutex;
inline std::atomic<int> g_deviceHolders{0};
inline uint16_t countingLock(TLDeviceContext*, uint16_t request) {
    if ((request & 0xFF) == 0) {
        g_deviceMutex.lock();
        ++g_deviceHolders;
    } else if ((request & 0xFF) == 1) {
        --g_deviceHolders;
        g_deviceMutex.unlock();
    }
    return 0;
}
inline const TLDprPage kPageOne{DPR_PORT_PAGE, 1};

class DprTlTest : public DprTest {
  protected:
    void SetUp() override {
        DprTest::SetUp();
        DPRInstallBackendRows();
        g_deviceHolders = 0;
    }
    void TearDown() override {
        // The clock runs again before the card's threads are asked to end.
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        TLReleaseResources(dev());
        script_.reset();
        DprTest::TearDown();
        if (bus_.running()) bus_.stop(SIGTERM);
    }

    // canbusd with the buses can0 and can1.
    bool startBuses(bool paced, unsigned bitrate = 500000) {
        std::vector<std::string> args = {"--bus", "can0:" + std::to_string(bitrate), "--bus",
                                         "can1:" + std::to_string(bitrate)};
        if (!paced) args.push_back("--unpaced");
        return bus_.start(testkit::builtProgram("canbusd"), args, {}, tmp_.file("canbusd.log")) &&
               bus_.waitForLog("canbusd ready", 20000);
    }

    // Board 1 with the TL slave (its CAN controllers on can0 and can1 when `buses`), and its
    // script, with the start-up the test wants.
    bool startTlBoard(dprsim::TlStart start = dprsim::TlStart::Normal, bool buses = false) {
        script_ =
            dprsim::TlScript::open(dprsim::tlScriptPath(dprsim::boardFilePath(tmp_.path(), 1)));
        if (!script_) return false;
        dprsim::TlScript::set(script_->area().startMode, uint32_t(start));
        std::vector<std::string> args = {"--board", "1",    "--pages",       "1",
                                         "--cfg26", "0x08", "--personality", "tl"};
        if (buses) args.insert(args.end(), {"--can1", "can0", "--can2", "can1"});
        boards_.emplace_back();
        return boards_.back().start(testkit::builtProgram("dprfw"), args, {},
                                    tmp_.file("dprfw1.log")) &&
               boards_.back().waitForLog("dprfw board 1 ready");
    }

    // The Quasar: the Vireo driver's window of board 1, the slave let out of reset.
    bool openQuasar() {
        marker("vireo0");
        if (DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_VIREO) != 0)
            return false;
        dev()->letter = TL_LETTER_QUASAR;
        if (DPRAMMapWindow(1, &dev()->dprWindow) != 0 || !dev()->dprWindow) return false;
        DrvWritePort(DPR_PORT_CONTROL, DPR_RESET_RELEASE);
        return true;
    }

    // A Merlin card without a window: the driver's memory requests as hooks, page 1 selected
    // at every lock, the slave of page 1 let out of reset.
    bool openCard(uint16_t letter = TL_LETTER_MERLIN) {
        marker("CRVdrv");
        if (DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_CARD_DRIVER) != 0)
            return false;
        dev()->letter = letter;
        dev()->dprBoard = 0;
        dev()->dprRead = DrvReadMemory;
        dev()->dprWrite = DrvWriteMemory;
        dev()->dprPortWrite = DrvWritePort;
        dev()->dprPortRead = DrvReadPort;
        dev()->dprPage = &kPageOne;
        dev()->dprLock = countingLock;
        DrvWritePort(DPR_PORT_PAGE, 1);
        DrvWritePort(DPR_PORT_CONTROL, 0x01);
        return true;
    }

    dprsim::TlScriptArea& area() { return script_->area(); }
    uint32_t get(const uint32_t& field) { return dprsim::TlScript::get(field); }

    // Runs `f` on a thread of its own; once it waits (a timed wait of the layer), moves the
    // virtual clock to that wait's deadline, `windows` times; its result.
    template <class F> auto runOutWaits(F f, int windows = 1) {
        auto result = std::async(std::launch::async, f);
        for (int i = 0; i < windows; ++i) {
            EXPECT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
            legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
            // The next window is another wait: the one just run out ends first.
            EXPECT_TRUE(legacytest::waitFor([&] {
                return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                       plat::earliestTimedWaitDeadlineUs() > legacytest::g_nowUs.load();
            }));
        }
        EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return result.get();
    }

    TLDeviceContext* dev() { return device_.get(); }
    // A fresh device in place of the one before (its card released first).
    void newDevice() {
        TLReleaseResources(dev());
        device_ = std::make_unique<TLDeviceContext>();
    }

    std::unique_ptr<TLDeviceContext> device_ = std::make_unique<TLDeviceContext>();
    std::unique_ptr<dprsim::TlScript> script_;
    testkit::CChildProcess bus_;
};

} // namespace dprtest
