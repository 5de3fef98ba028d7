// The firmware boot of the Quasar against a simulated board whose slave starts from its preload
// (dprfw --personality boot): the RAM loader of the firmware file, the TL code with its identity
// and a VIN read, the CS firmware's start, the attempts of a failing loader, and the loader's
// faults; the firmware files come from the simulated firmware's maker.
#include "quasar_fixture.h"

#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_embedded_images.h"

#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"

#include "legacydrv/tl_debug_panel.h"

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using quasartest::QuasarRoadTest;

namespace {

const std::string kVin = "WVWZZZ1JZ3W386752";

std::string pdufw() {
    return std::string(FIRMWARE_DIR) + "/pdufw.frm";
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

simfw::Image codeImage(const std::string& name, const std::string& personality,
                       std::vector<simfw::Segment> more = {}) {
    simfw::Image image;
    image.name = name;
    image.version = 312;
    image.segments.push_back(simfw::personalitySegment({personality, {}}));
    for (auto& s : more)
        image.segments.push_back(s);
    return image;
}

simfw::Segment segment(uint32_t address, size_t length, uint8_t seed) {
    simfw::Segment s;
    s.address = address;
    for (size_t i = 0; i < length; ++i)
        s.data.push_back(uint8_t(seed + i * 3));
    return s;
}

class DprBoot : public QuasarRoadTest {
  protected:
    void SetUp() override {
        QuasarRoadTest::SetUp();
        ASSERT_TRUE(startBuses());
        ASSERT_TRUE(startEcu(0x7E0, 0x7E8, {"--vin", kVin}));
        marker("vireo0");
        ASSERT_TRUE(startQuasarBoard("boot"));
    }
    // Locates the Quasar (`file`: its CS preboot) and waits for the power library.
    void locate(const char* file) {
        ASSERT_EQ(SIQuasarLocate(&device_, file, nullptr), SI_OK);
        ASSERT_NE(device_, nullptr);
        if (!file) {
            // Without "KastorGo" the built-in loader is left waiting: it is up before the test
            // goes on.
            ASSERT_TRUE(legacytest::waitFor([&] {
                const uint8_t* w = device_->dprWindow;
                const uint16_t word0 = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(w[0])).load() |
                                       std::atomic_ref<uint8_t>(const_cast<uint8_t&>(w[1])).load()
                                           << 8;
                const uint16_t word2 = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(w[2])).load() |
                                       std::atomic_ref<uint8_t>(const_cast<uint8_t&>(w[3])).load()
                                           << 8;
                return get(boot().loaderRuns) >= 1 && word0 == uint16_t(~word2);
            }));
        }
    }
    // A firmware container of the test's own in its folder.
    std::string container(const std::vector<simfw::Image>& images) {
        simfw::Container c;
        c.images = images;
        c.images.insert(c.images.begin(), codeImage("QUASAR_RAMLOAD", "ramloader"));
        const std::string path = tmp_.file("test.frm");
        EXPECT_TRUE(simfw::writeFile(path, simfw::containerBytes(c)));
        return path;
    }
    dprsim::TlBootScript& boot() { return script_->area().boot; }
    std::string started() {
        char name[33] = {};
        dprsim::TlScript::copyOut(reinterpret_cast<uint8_t*>(name),
                                  reinterpret_cast<const uint8_t*>(boot().started), 32);
        return name;
    }
    // A VIN read on a channel of the TL code.
    void readsTheVin() {
        const auto code = quasartest::isoTpCode(0x7E0, 0x7E8);
        TLChannelHandle* h = openChannel(0, code);
        ASSERT_NE(h, nullptr);
        std::vector<uint8_t> answer = {0x62, 0xF1, 0x90};
        answer.insert(answer.end(), kVin.begin(), kVin.end());
        EXPECT_EQ(ask(h, code, {0x22, 0xF1, 0x90}), answer);
    }
};

} // namespace

// The locate with the firmware file preboots the CS code; the TL code then boots on request:
// the RAM loader, the TL start with the flags of the options and the identity, a VIN read.
TEST_F(DprBoot, LocatePrebootsCsThenTheTlCodeBootsOnRequest) {
    locate(pdufw().c_str());
    EXPECT_EQ(SIQuasarBooted(), 1);
    EXPECT_EQ(get(boot().csRuns), 1u);
    EXPECT_EQ(get(boot().accepted), 1u);
    EXPECT_EQ(get(boot().channels), 4u);
    EXPECT_EQ(get(boot().laidOut), 4u);
    EXPECT_EQ(get(boot().config) & DPR_CS_TRACE, 0u) << "no trace option";
    EXPECT_EQ(started(), "quasar-cs");

    EXPECT_EQ(SIQuasarBootFirmware(device_, pdufw().c_str(), kQuasarTlImage, 0, 0x20 | 2 | 4),
              SI_OK);
    EXPECT_EQ(SIQuasarBooted(), 1);
    EXPECT_EQ(started(), "quasar-tl");
    EXPECT_EQ(get(boot().loaderRuns), 2u);
    EXPECT_EQ(get(script_->area().startFlags), 0x1Au) << "options 0x20, 2, 4 as flags 2, 8, 0x10";
    EXPECT_EQ(get(script_->area().countValue), 0x100u);
    EXPECT_EQ(device_->localSlave, 1);
    EXPECT_EQ(device_->identityRead, 1);
    EXPECT_EQ(device_->identity.version, 0x0123);
    EXPECT_EQ(device_->dprBoot->loaderInfo, DPR_RAM_BOOT_INFO);
    EXPECT_TRUE(trace_->waitFor(".. boot status=0\n"));
    EXPECT_EQ(count(trace_->all(), "#### Temporary patch, reboot slave\n"), 0u);
    readsTheVin();
}

TEST_F(DprBoot, LoaderFailingTwiceSucceedsOnTheThirdAttempt) {
    locate(nullptr);
    dprsim::TlScript::set(boot().failFirst, get(boot().loaderRuns) + 2);
    EXPECT_EQ(SIQuasarBootFirmware(device_, pdufw().c_str(), kQuasarTlImage, 0, 0), SI_OK);
    EXPECT_TRUE(trace_->waitFor(".. boot status=0\n"));
    EXPECT_EQ(count(trace_->all(), "#### Temporary patch, reboot slave\n"), 2u);
    EXPECT_EQ(SIQuasarBooted(), 1);
    readsTheVin();
}

TEST_F(DprBoot, FiveFailuresReturnTheLastStatusAndLeaveTheFlagClear) {
    locate(nullptr);
    dprsim::TlScript::set(boot().wrongSum, 1);
    const uint32_t runs = get(boot().loaderRuns);
    EXPECT_EQ(SIQuasarBootFirmware(device_, pdufw().c_str(), kQuasarTlImage, 0, 0),
              DPR_BOOT_BAD_SUM);
    EXPECT_EQ(get(boot().loaderRuns), runs + 5);
    EXPECT_TRUE(trace_->waitFor(".. boot status=-13\n"));
    EXPECT_EQ(count(trace_->all(), "#### Temporary patch, reboot slave\n"), 5u);
    EXPECT_EQ(SIQuasarBooted(), 0);
}

// A name with both "_TL_" and "_CS_" is the TL code's.
TEST_F(DprBoot, ImageNamedBothTlAndCsBootsAsTl) {
    const std::string file = container({codeImage("QUASAR_TL_CS_OPERATING_CODE", "quasar-tl")});
    locate(nullptr);
    const uint32_t csRuns = get(boot().csRuns);
    EXPECT_EQ(SIQuasarBootFirmware(device_, file.c_str(), "QUASAR_TL_CS_OPERATING_CODE", 4, 0),
              SI_OK);
    EXPECT_EQ(device_->localSlave, 1);
    EXPECT_EQ(device_->identityRead, 1);
    EXPECT_EQ(get(boot().csRuns), csRuns) << "no CS start";
    readsTheVin();
}

// Without a firmware file the locate boots the built-in RAM loader with the first image of
// "KastorGo" and starts the CS firmware.
TEST_F(DprBoot, LocateWithoutAFileBootsKastorGoWithTheBuiltInLoader) {
    simfw::Container kastor;
    kastor.images = {codeImage("Kastor", "quasar-cs")};
    ASSERT_TRUE(simfw::writeFile(tmp_.file("KastorGo"), simfw::containerBytes(kastor)));
    locate(nullptr);
    EXPECT_EQ(SIQuasarBooted(), 1);
    EXPECT_EQ(started(), "quasar-cs");
    EXPECT_EQ(get(boot().accepted), 1u);
    EXPECT_TRUE(trace_->waitFor("Boot firmware CLD V KastorGo\n"));
}

namespace {

// The loader's protocol through DPRRamBoot against the scripted loader, on the virtual clock.
class DprLoader : public DprBoot {
  protected:
    void SetUp() override {
        DprBoot::SetUp();
        locate(nullptr);
    }
    // `f` on a clock that stands still; with `stuck`, once the loader has seen the host's end
    // signal (its answer, or none, is in the checksum cell then), or at once with `noLoader`,
    // each wait that is left is run out to its deadline.
    template <class F> int16_t onVirtualClock(F f, bool stuck = false, bool noLoader = false) {
        legacytest::g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(legacytest::virtualNowUs);
        const uint32_t ends = get(boot().endSignals);
        auto result = std::async(std::launch::async, f);
        if (stuck || noLoader) {
            if (!noLoader) {
                EXPECT_TRUE(legacytest::waitFor([&] { return get(boot().endSignals) > ends; }));
            }
            while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                if (plat::timedWaiters() > 0)
                    legacytest::g_nowUs = std::max<uint64_t>(legacytest::g_nowUs.load(),
                                                             plat::earliestTimedWaitDeadlineUs());
        }
        const int16_t r = result.get();
        plat::setMonoUsSource(nullptr);
        return r;
    }
};

} // namespace

TEST_F(DprLoader, LoaderFaultsAndTheirResults) {
    const std::string file =
        container({codeImage("CODE", "idle", {segment(0x20000, 301, 1), segment(0x30000, 8, 2)}),
                   codeImage("NOLOADER", "idle")});
    struct Row {
        const char* name;
        uint32_t dprsim::TlBootScript::*fault;
        uint32_t value;
        int16_t result;
        bool stuck; // a wait of the closing exchange runs out
    };
    const Row rows[] = {
        {"good", nullptr, 0, 0, false},
        {"wrong sum", &dprsim::TlBootScript::wrongSum, 1, DPR_BOOT_BAD_SUM, true},
        {"silent checksum cell", &dprsim::TlBootScript::silentChecksum, 1, DPR_BOOT_TIMEOUT, true},
        {"mailbox beyond the window", &dprsim::TlBootScript::mailbox, 0x3F00, DPR_BOOT_TIMEOUT,
         false},
        {"read index beyond the ring", &dprsim::TlBootScript::badRead, 2000, DPR_BOOT_TIMEOUT,
         false},
        {"no loader", nullptr, 0, DPR_BOOT_TIMEOUT, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.fault) dprsim::TlScript::set(boot().*r.fault, r.value);
        // The preload of "NOLOADER" names a code that never shows a mailbox.
        const bool noLoader = std::string(r.name) == "no loader";
        const char* bootImage = noLoader ? "NOLOADER" : "QUASAR_RAMLOAD";
        EXPECT_EQ(
            onVirtualClock([&] { return DPRRamBoot(device_, file.c_str(), bootImage, "CODE"); },
                           r.stuck, noLoader),
            r.result);
        if (r.fault) dprsim::TlScript::set(boot().*r.fault, 0);
        if (r.result == 0) {
            // The odd segment went without its last byte: the loader counts words.
            ASSERT_EQ(get(boot().segmentCount), 3u);
            EXPECT_EQ(get(boot().segments[1].address), 0x20000u);
            EXPECT_EQ(get(boot().segments[1].words), 150u);
            EXPECT_EQ(get(boot().segments[2].words), 4u);
            EXPECT_TRUE(legacytest::waitFor([&] { return started() == "idle"; }));
        }
    }
}

TEST_F(DprLoader, CodeFileFaultsAreRefusedWithMinus12) {
    auto imageFile = [&](const std::string& name, std::vector<uint8_t> bytes) {
        const std::string path = tmp_.file(name);
        EXPECT_TRUE(simfw::writeFile(path, bytes));
        return path;
    };
    const simfw::Image good = codeImage("CODE", "idle", {segment(0x20000, 300, 1)});
    std::vector<uint8_t> corrupt = simfw::imageBytes(good);
    corrupt[30 + 6 + 10] ^= 0xFF; // a data byte of the first segment
    simfw::Image longSegment = good;
    longSegment.segments.push_back(segment(0x30000, 0x4001, 3));
    std::vector<uint8_t> shortRead = simfw::imageBytes(good);
    shortRead.resize(shortRead.size() - 20);
    struct Row {
        const char* name;
        std::string path;
        int16_t result;
    };
    const Row rows[] = {
        {"good", imageFile("good.bin", simfw::imageBytes(good)), 0},
        {"corrupt check word", imageFile("corrupt.bin", corrupt), DPR_BOOT_BAD_FILE},
        {"segment beyond 0x4000", imageFile("long.bin", simfw::imageBytes(longSegment)),
         DPR_BOOT_BAD_FILE},
        {"short read", imageFile("short.bin", shortRead), DPR_BOOT_BAD_FILE},
        {"no file", tmp_.file("missing.bin"), DPR_BOOT_NO_FILE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(onVirtualClock([&] { return DPRBootCodeFile(device_, r.path.c_str()); }),
                  r.result);
    }
}

// A preload segment that does not end below 0x3FFC refuses the image before the reset: the DPR
// and the slave are left as they were.
TEST_F(DprLoader, PreloadBeyondTheWindowLeavesTheDprAlone) {
    FWImage* image = DPREmbeddedImage(kDprQuasarRamLoader);
    ASSERT_NE(image, nullptr);
    image->segments[1]->address = 0x3FC0;
    std::vector<uint8_t> before(DPR_WINDOW_BYTES);
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = std::atomic_ref<uint8_t>(device_->dprWindow[i]).load();
    const uint32_t runs = get(boot().loaderRuns) + get(boot().csRuns);
    EXPECT_EQ(DPRResetDevice(device_, image), DPR_BOOT_BAD_FILE);
    FWFreeImage(&image);
    EXPECT_TRUE(trace_->waitFor("beyond the window"));
    std::vector<uint8_t> after(DPR_WINDOW_BYTES);
    for (size_t i = 0; i < after.size(); ++i)
        after[i] = std::atomic_ref<uint8_t>(device_->dprWindow[i]).load();
    // The running CS code's heartbeats move on; nothing else changed.
    for (uint32_t at : {DPR_RUN_HEARTBEAT, DPR_RUN_CS_HEARTBEAT})
        after[at] = before[at];
    EXPECT_EQ(after, before);
    EXPECT_EQ(get(boot().loaderRuns) + get(boot().csRuns), runs) << "no reset";
}

// The CS firmware's start: the count written as it is up to 4 (none gives no layout), the trace
// bit and the trace thread only with the trace option.
TEST_F(DprBoot, CsStartLaysOutUpToFourChannelsAndTracesOnlyWhenAsked) {
    locate(pdufw().c_str());
    struct Row {
        uint16_t channels;
        uint16_t traceOption;
        uint32_t laidOut;
    };
    for (const Row& r : {Row{0, 0, 0}, Row{5, 0, 4}, Row{2, 1, 2}}) {
        SCOPED_TRACE(std::to_string(r.channels) + (r.traceOption ? " traced" : ""));
        device_->traceOption = r.traceOption;
        const uint32_t accepted = get(boot().accepted);
        EXPECT_EQ(SIQuasarBootFirmware(device_, pdufw().c_str(), kQuasarCsImage, r.channels, 0),
                  SI_OK);
        EXPECT_EQ(get(boot().accepted), accepted + 1);
        EXPECT_EQ(get(boot().laidOut), r.laidOut);
        EXPECT_EQ(get(boot().channels), std::min<uint32_t>(r.channels, 4));
        EXPECT_EQ(device_->dprBoot->laidOut, r.laidOut) << "both ends laid out the same";
        EXPECT_EQ((get(boot().config) & DPR_CS_TRACE) != 0, r.traceOption != 0);
        EXPECT_EQ(get(boot().traceRing), r.traceOption && r.laidOut ? 1u : 0u);
        EXPECT_EQ(device_->dprBoot->traceThread != nullptr, r.traceOption != 0);
        if (r.laidOut) {
            EXPECT_EQ(device_->dprBoot->ringA[0].write, uint32_t(DPR_CS_LAYOUT_BASE));
        }
        EXPECT_EQ(trace_->has("Start trace thread\n"), r.traceOption != 0);
    }
}

namespace {

// A debug panel of the test's own that records what it is told.
struct PanelLog {
    std::mutex m;
    std::vector<std::string> lines;
    std::atomic<bool> block{false}; // the next report waits while set
    std::atomic<bool> blocked{false};
};
PanelLog g_panels[4];
const char* const kStates[] = {"Idle", "Send", "Wait"};

void panelTrace(void* panel, const char* text, uint32_t value) {
    PanelLog& log = *static_cast<PanelLog*>(panel);
    while (log.block.load()) {
        log.blocked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> g(log.m);
    log.lines.push_back(std::string(text) + "=" + std::to_string(value));
}

std::vector<std::string> lines(int slot) {
    std::lock_guard<std::mutex> g(g_panels[slot].m);
    return g_panels[slot].lines;
}

std::array<uint8_t, 8> record(uint16_t text, uint8_t slot, uint8_t overrun, uint32_t value) {
    return {uint8_t(text),
            uint8_t(text >> 8),
            slot,
            overrun,
            uint8_t(value),
            uint8_t(value >> 8),
            uint8_t(value >> 16),
            uint8_t(value >> 24)};
}

class DprTrace : public DprBoot {
  protected:
    void SetUp() override {
        DprBoot::SetUp();
        for (auto& p : g_panels) {
            std::lock_guard<std::mutex> g(p.m);
            p.lines.clear();
            p.block = false;
            p.blocked = false;
        }
        locate(pdufw().c_str());
        // Panels on slots 0 and 1; slots 2 and 3 have none.
        for (int slot = 0; slot < 2; ++slot) {
            auto* panel = new ProtocolDebugPanel{};
            panel->isOpen = 1;
            panel->stateTrace = panelTrace;
            panel->panel = &g_panels[slot];
            panel->stateNames = kStates;
            panel->stateCount = 3;
            device_->debugPanels[slot] = panel;
        }
        device_->traceOption = 1;
        ASSERT_EQ(SIQuasarBootFirmware(device_, pdufw().c_str(), kQuasarCsImage, 4, 0), SI_OK);
        ASSERT_NE(device_->dprBoot->traceThread, nullptr);
    }
    void push(const std::array<uint8_t, 8>& r) { ASSERT_TRUE(script_->pushTrace(r.data())); }
    bool taken(uint32_t n) {
        return legacytest::waitFor([&] { return get(boot().traceTaken) == n; });
    }
};

} // namespace

// Records go to their slot's panel: the text by its index and the value / 576, an overrun first;
// a text index beyond the slot's texts reports only the overrun; a slot beyond 3 is skipped and
// traced; a slot without a panel is consumed quietly.
TEST_F(DprTrace, RecordsReachTheirSlotsPanels) {
    push(record(1, 0, 0, 576 * 7));
    push(record(5, 1, 1, 576));
    push(record(0, 4, 0, 0));
    push(record(2, 2, 0, 0));
    push(record(2, 0, 1, 576 * 3));
    ASSERT_TRUE(taken(5));
    ASSERT_TRUE(legacytest::waitFor([] { return lines(0).size() == 3; }));
    EXPECT_EQ(lines(0), (std::vector<std::string>{"Send=7", "Overrun=0", "Wait=3"}));
    EXPECT_EQ(lines(1), (std::vector<std::string>{"Overrun=0"}));
    EXPECT_TRUE(trace_->waitFor("DPRTraceThread: record of slot 4 skipped\n"));
    // A write index at or beyond the ring's records is no index: traced, and nothing is read
    // until a good one comes.
    dprsim::TlScript::set(boot().badTraceWrite, 500);
    EXPECT_TRUE(trace_->waitFor("DPRTraceThread: write index 500 at or beyond 115 records\n"));
    push(record(0, 1, 0, 0));
    dprsim::TlScript::set(boot().badTraceWrite, 0);
    ASSERT_TRUE(taken(6));
    EXPECT_TRUE(legacytest::waitFor([] { return lines(1).size() == 2; }));
    EXPECT_EQ(lines(1).back(), "Idle=0");
    // The stop ends the thread and closes the panels.
    DPRStopTraceThread(device_);
    EXPECT_TRUE(trace_->waitFor("Terminate TRACE THREAD\n.. OK\n"));
    EXPECT_EQ(device_->dprBoot->traceThread, nullptr);
    EXPECT_EQ(device_->debugPanels[0], nullptr);
}

// A thread that does not react within 5,000 ms is left to itself with a trace, and the stop
// completes; the thread ends once it can.
TEST_F(DprTrace, ThreadThatDoesNotReactIsLeftAndTheStopCompletes) {
    g_panels[0].block = true;
    push(record(1, 0, 0, 0));
    ASSERT_TRUE(legacytest::waitFor([] { return g_panels[0].blocked.load(); }));
    legacytest::g_nowUs = 1'000'000'000;
    plat::setMonoUsSource(legacytest::virtualNowUs);
    auto stop = std::async(std::launch::async, [&] { DPRStopTraceThread(device_); });
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    plat::setMonoUsSource(nullptr);
    EXPECT_TRUE(trace_->waitFor("the trace thread did not end within 5000 ms, left to itself\n"));
    EXPECT_TRUE(trace_->waitFor(".. OK\n"));
    EXPECT_TRUE(device_->dprBoot->traceLeft);
    EXPECT_NE(device_->debugPanels[0], nullptr) << "the left thread may still report";
    g_panels[0].block = false;
    // The thread sees its stop flag and ends, clearing it.
    EXPECT_TRUE(legacytest::waitFor([&] { return device_->dprBoot->traceStop.load() == 0; }));
    TLDebugPanelCloseAll(device_);
}
