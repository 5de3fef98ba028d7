// Protocol descriptions against the outside pieces they meet: the debug panel of a remote slave
// and the interpreter's debugger over the Lantern stand-in (the panel's thread setting and
// clearing breakpoints while the protocol's thread hits them), and the load of a protocol into a
// remote slave's flash over the simulated flash monitor, with the slave's selection scripted.
#include "flashmonsim/flash_monitor.h"
#include "gbf_files.h"

#include "gpdasm/gpdasm.h"

#include "gpdinterp/gpd_debugger.h"

#include "legacyfw/fw_layer_row.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/os_outside_library.h"
#include "legacydrv/si_load_gpd.h"
#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_process_state.h"

#include "lanternsim/lantern_controls.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/timed_wait.h"

#include "testkit/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Only the folder part of this path is used: the layer asks for the library by its own name,
// "Lantern.DLL", and finds the folder through an environment variable.
const std::string kLantern = LANTERN_SO; // the stand-in, in a folder of its own

using legacytest::countingOpen;
// A reference and not a copy, so zeroing it in SetUp zeroes the very counter that legacytest
// keeps.
std::atomic<int>& g_opens = legacytest::g_gbfOpens;
std::vector<uint8_t> protocol(const std::string& states = "", uint32_t version = 401) {
    return legacytest::protocolImage(states, version);
}

// The stand-in's controls, from the library the layer loads.
struct LanternControls {
    // If the library does not load, every control stays null. SetUp therefore asserts on the
    // library before a test can call one of them.
    LanternControls() {
        library = OSLoadOutsideLibrary("Lantern.DLL");
        if (!library) return;
        log = symbol<LanternCallLogFn>("LanternCallLog");
        clearLog = symbol<LanternClearLogFn>("LanternClearLog");
        lastPanel = symbol<LanternLastPanelFn>("LanternLastPanel");
        set = symbol<LanternSetBreakpointControlFn>("LanternSetBreakpoint");
        clear = symbol<LanternClearBreakpointControlFn>("LanternClearBreakpoint");
        startRounds = symbol<LanternStartRoundsFn>("LanternStartRounds");
        waitRounds = symbol<LanternWaitRoundsFn>("LanternWaitRounds");
        // Tests compare the whole log, so it must start empty; a line left by an earlier test
        // would fail them.
        clearLog();
    }
    ~LanternControls() { OSFreeOutsideLibrary(library); }
    // The cast is not checked by anything: F has to be exactly the type of the function exported
    // under that name, or calling through it is undefined behaviour.
    template <class F> F symbol(const char* name) {
        return reinterpret_cast<F>(OSOutsideLibrarySymbol(library, name));
    }
    std::string calls() const {
        // The size is passed along, so this is the upper limit of what can be compared. The test
        // with hundreds of breakpoint rounds does not read the log.
        char buffer[8192];
        log(buffer, sizeof buffer);
        return buffer;
    }
    void* library = nullptr;
    LanternCallLogFn log = nullptr;
    LanternClearLogFn clearLog = nullptr;
    LanternLastPanelFn lastPanel = nullptr;
    LanternSetBreakpointControlFn set = nullptr;
    LanternClearBreakpointControlFn clear = nullptr;
    LanternStartRoundsFn startRounds = nullptr;
    LanternWaitRoundsFn waitRounds = nullptr;
};

class WithLantern : public ::testing::Test {
  protected:
    void SetUp() override {
        TLResetProcessState();
        // Must be set before the controls are made, because their constructor already loads the
        // library from this folder.
        setenv("VCI_OUTSIDE_LIB_DIR", plat::dirName(kLantern).c_str(), 1);
        lantern_ = std::make_unique<LanternControls>();
        ASSERT_NE(lantern_->library, nullptr);
        g_opens = 0;
        GbfSetOpenHook(countingOpen);
    }
    void TearDown() override {
        TLDebugPanelCloseAll(&device_);
        lantern_.reset();
        unsetenv("VCI_OUTSIDE_LIB_DIR");
        TLResetProcessState();
    }
    std::string write(const std::vector<gpdasm::ContainerEntry>& entries,
                      const std::string& name = "p.gbf") {
        const std::string path = tmp_.file(name);
        gpdasm::writeFile(path, gpdasm::container(entries));
        return path;
    }
    std::string calls() const { return lantern_->calls(); }

    testkit::CTempDir tmp_{"gpdroad_"};
    std::unique_ptr<LanternControls> lantern_;
    TLDeviceContext device_{};
};

// ---- the debug panel of a remote slave ----

TEST_F(WithLantern, OpensOnlyWithTheDebugFlagAndTakesTheChannelsSlot) {
    const std::string path = write({{"Proto", protocol(".state Idle\n.state Run\n"), ""}});
    EXPECT_EQ(TLDebugPanelOpen(&device_, 2, path.c_str(), "Proto"), 0);
    EXPECT_EQ(device_.debugPanels[2], nullptr) << "nothing stored without the flag";
    EXPECT_EQ(GbfOpenDebugPanel("Proto", 2, &device_, path.c_str()), 0);
    EXPECT_EQ(g_opens, 0) << "not even the file is read";

    device_.debugFlag = 1;
    // With a null name the container's only protocol is taken. The title is that name, a slash and
    // the channel, hence "Proto/2".
    EXPECT_EQ(GbfOpenDebugPanel(nullptr, 2, &device_, path.c_str()), 0);
    ProtocolDebugPanel* panel = device_.debugPanels[2];
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->title, "Proto/2");
    EXPECT_EQ(panel->isOpen, 1);
    ASSERT_EQ(panel->stateCount, 2);
    EXPECT_STREQ(panel->stateNames[1], "Run");
    EXPECT_EQ(calls(), "open 1 Proto/2\n");
    // The call goes through the record's own entry point with the panel's handle, the way a
    // running protocol would report; it becomes the line "state 1 Idle 5" in the log.
    panel->stateTrace(panel->panel, panel->stateNames[0], 5);
    // A second open of the slot closes the first panel.
    EXPECT_EQ(TLDebugPanelOpen(&device_, 2, path.c_str(), std::string(60, 'N').c_str()), 1);
    EXPECT_EQ(std::string(device_.debugPanels[2]->title), std::string(50, 'N')) << "cut to 50";
    EXPECT_EQ(calls(),
              "open 1 Proto/2\nstate 1 Idle 5\nclose 1\nopen 2 " + std::string(50, 'N') + "\n");
    // The slot count itself is the first index past the last slot, so it has to be refused with 0.
    EXPECT_EQ(TLDebugPanelOpen(&device_, TL_PROTOCOL_SLOTS, path.c_str(), "Proto"), 0);
    EXPECT_EQ(GbfOpenDebugPanel("Missing", 1, &device_, path.c_str()), GBF_NOT_FOUND);
}

TEST_F(WithLantern, WithoutTheLibraryTheRecordIsKeptWithoutEntryPoints) {
    testkit::CTempDir empty("nolantern_");
    setenv("VCI_OUTSIDE_LIB_DIR", empty.path().c_str(), 1);
    device_.debugFlag = 1;
    // The result is 0, as it is without the debug flag, but here a record is stored. Callers
    // cannot tell the two cases apart by the result and have to look at the slot and its entry
    // points.
    EXPECT_EQ(TLDebugPanelOpen(&device_, 0, tmp_.file("none.gbf").c_str(), "P"), 0);
    ProtocolDebugPanel* panel = device_.debugPanels[0];
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->library, nullptr);
    EXPECT_EQ(panel->open, nullptr);
    EXPECT_EQ(panel->stateCount, 0) << "a file not in the lists has no names";
    EXPECT_EQ(calls(), "");
}

// ---- the interpreter's debugger over the stand-in ----

const char* kDebugged = R"(
.protocol Echo
.state Idle
.state Run
.file \Proto\Main.c 1 10
.dfunc main \Proto\Main.c
.func main
.line 1
l1:
  push8 1
.line 2
l2:
  push8 2
.line 3
l3:
  op 0xB3
.line 4
l4:
  op 0xB3
  ret
)";

class Debugged : public WithLantern {
  protected:
    void SetUp() override {
        WithLantern::SetUp();
        bytes_ = gpdasm::build(kDebugged, 401, &layout_, &image_);
        // Copied before a debugger exists, as the reference for the comparison in TearDown.
        cached_ = bytes_;
        // The context borrows this buffer and does not own it. Breakpoints need a patched image,
        // so the context must move to a copy of its own before the first one is written.
        c_.image = bytes_.data();
        c_.imageSize = uint32_t(bytes_.size());
    }
    // The comparison comes after the panel is closed, the debugger freed and the copy dropped, so
    // it also catches a close that writes a restored byte into the shared image.
    void TearDown() override {
        TLDebuggerCloseDLL(&c_);
        GpdDebuggerFree(&c_);
        GpdDropImageCopy(&c_, bytes_.data());
        EXPECT_EQ(bytes_, cached_) << "the cached image is never patched";
        WithLantern::TearDown();
    }
    uint32_t at(const char* label) const { return layout_.at(image_, label); }

    std::vector<uint8_t> bytes_, cached_;
    gpdasm::Layout layout_;
    gpdasm::Image image_;
    GpdRunContext c_{};
};

TEST_F(Debugged, ThePanelSetsBreakpointsAndIsToldOfHitsAndStates) {
    ASSERT_EQ(GpdDebuggerOpen(&c_), 1);
    EXPECT_EQ(GpdDebuggerOpen(&c_), 1) << "once per context";
    const uintptr_t panel = lantern_->lastPanel();
    ASSERT_NE(panel, 0u);
    EXPECT_EQ(calls(), "open 1 Echo\n");
    GpdDebuggerRunBegin(&c_);
    EXPECT_EQ(lantern_->set(panel, "3/main.c"), 1);
    // During a run the panel's requests are taken over at this call, so the patched byte is looked
    // for only after it.
    GpdDebuggerSync(&c_);
    EXPECT_EQ(c_.image[at("l3")], GPD_BREAKPOINT_OPCODE);
    uint8_t saved = 0;
    // The interpreter has met the breakpoint opcode and needs the instruction it replaced; the hit
    // returns that byte, 0xB3, so the run can go on.
    EXPECT_TRUE(GpdBreakpointHit(&c_, at("l3"), &saved));
    EXPECT_EQ(saved, 0xB3);
    DebuggerStateTrace(&c_, 1);
    // The protocol has only states 0 and 1, so this index must add no line to the log.
    DebuggerStateTrace(&c_, 2);
    const std::string log = calls();
    // The last field of the state line is cut off before the comparison because the test does not
    // fix its value. The cut also proves that nothing follows the line for state 1.
    EXPECT_EQ(log.substr(0, log.rfind(' ')), "open 1 Echo\nbreakpoint 1 3/main.c\nstate 1 Run");
    EXPECT_EQ(lantern_->clear(panel, "3/main.c"), 0);
    // The breakpoint was cleared inside the run and no sync came after it, so the real byte has to
    // be back by the end of the run at the latest.
    GpdDebuggerRunEnd(&c_);
    EXPECT_EQ(c_.image[at("l3")], 0xB3);
    EXPECT_EQ(lantern_->set(panel, "4"), 1) << "between runs: patched at once";
    EXPECT_EQ(c_.image[at("l4")], GPD_BREAKPOINT_OPCODE);
    TLDebuggerCloseDLL(&c_);
    EXPECT_EQ(c_.breakpoints, nullptr);
    EXPECT_EQ(c_.image[at("l4")], 0xB3);
    EXPECT_NE(calls().find("close 1\n"), std::string::npos);
}

TEST_F(Debugged, WithoutTheLibraryTheProtocolRunsWithoutAPanel) {
    testkit::CTempDir empty("nolantern_");
    setenv("VCI_OUTSIDE_LIB_DIR", empty.path().c_str(), 1);
    EXPECT_EQ(GpdDebuggerOpen(&c_), 0);
    EXPECT_EQ(c_.panel, nullptr);
    EXPECT_EQ(c_.panelOpen, 0);
    // No panel and no entry points exist here, so the trace has to return without calling through
    // a null pointer.
    DebuggerStateTrace(&c_, 0); // nothing to call
}

// The panel's thread sets and clears breakpoints in rounds while the protocol's thread runs
// over the code and hits what it finds patched: every 0xFB it meets has its record and the
// real byte, and the shared image stays as it was.
TEST_F(Debugged, ThePanelsThreadAndTheProtocolsThreadDoNotRace) {
    ASSERT_EQ(GpdDebuggerOpen(&c_), 1);
    const uintptr_t panel = lantern_->lastPanel();
    const uint32_t code[] = {at("l1"), at("l2"), at("l3"), at("l4")};
    // The first bytes of the four lines, 0x41 for push8 and 0xB3 for op. A hit must hand back the
    // one belonging to its offset.
    const uint8_t real[] = {0x41, 0x41, 0xB3, 0xB3};
    // Three ways to name a place: the line alone, the line with a bare file name, and the line
    // with the full path in other letter case.
    const char* texts[] = {"1", "2/main.c", "3/\\proto\\main.c", "4"};
    std::atomic<bool> done{false};
    std::atomic<int> hits{0}, mismatches{0};
    std::thread protocolThread([&] {
        GpdDebuggerRunBegin(&c_);
        while (!done.load()) {
            // The reads below take no lock, so the image may change only here and not between two
            // syncs. A patch written from the panel's thread in mid-pass would be a data race.
            GpdDebuggerSync(&c_);
            for (int i = 0; i < 4; ++i) {
                if (c_.image[code[i]] != GPD_BREAKPOINT_OPCODE) continue;
                // A patched byte without a record, or with another line's byte, counts as a
                // mismatch. The counters are atomic because the main thread reads them; the
                // assertions stay outside the loop.
                uint8_t saved = 0;
                if (!GpdBreakpointHit(&c_, code[i], &saved) || saved != real[i]) ++mismatches;
                ++hits;
            }
        }
        GpdDebuggerRunEnd(&c_);
    });
    ASSERT_EQ(lantern_->startRounds(panel, texts, 4, 300), 0);
    // The rounds must be over before done is set, or the protocol's thread would leave while
    // breakpoints are still changing. The join then makes it valid to read the context without a
    // lock.
    EXPECT_EQ(lantern_->waitRounds(panel, 60000), 1);
    done = true;
    protocolThread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(c_.breakpoints, nullptr) << "every round cleared what it set";
    EXPECT_EQ(std::vector<uint8_t>(c_.image, c_.image + c_.imageSize), cached_);
}

// ---- a protocol into a remote slave's flash ----

std::atomic<uint64_t> g_nowUs{0};
uint64_t nowUs() {
    return g_nowUs;
}
// Pauses move the same counter that nowUs returns, so waiting costs no real time and a time-out is
// reached as soon as the pauses add up to it.
void advance(uint64_t us) {
    g_nowUs += us;
}

// The slave behind the link: its flash monitor, and its answer to the selection (command 21).
struct Slave {
    flashmon::FlashMonitor monitor{{64 * 1024, 10, 0}};
    std::vector<std::vector<uint8_t>> selections;
    uint8_t selectStatus = 0;
    bool selectionPending = false;
};
// The link functions are plain functions with no room for a fixture pointer, so they find the
// slave here. It is valid from SetUp to TearDown only.
Slave* g_slave = nullptr;

// The pieces point into the caller's buffers and nothing is copied. The vector is a temporary at
// both call sites and lives just until the link call returns.
std::vector<flashmon::Piece> pieces(uint16_t count, const TLDataPiece* p) {
    std::vector<flashmon::Piece> out(count);
    for (uint16_t i = 0; i < count; ++i)
        out[i] = {p[i].data, p[i].length};
    return out;
}
int16_t toSlave(TLDeviceContext*, uint16_t, uint32_t, uint16_t, uint16_t count,
                const TLDataPiece* p) {
    const auto* head = count ? static_cast<const uint8_t*>(p[0].data) : nullptr;
    // Selection and monitor traffic share one link. A first piece of exactly two bytes starting
    // with the selection command is kept here; everything else goes to the monitor, whose command
    // list therefore never shows a selection.
    if (head && p[0].length == 2 && head[0] == SI_SELECT_PROTOCOL_COMMAND) {
        std::vector<uint8_t> bytes(head, head + 2);
        for (uint16_t i = 1; i < count; ++i)
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(p[i].data),
                         static_cast<const uint8_t*>(p[i].data) + p[i].length);
        g_slave->selections.push_back(bytes);
        g_slave->selectionPending = true;
        return 0;
    }
    return flashmon::linkSend(&g_slave->monitor, count, pieces(count, p).data());
}
int16_t fromSlave(TLDeviceContext*, uint16_t, uint32_t waitMs, uint16_t, uint16_t count,
                  const TLDataPiece* p) {
    // A waiting selection is answered only by a single two-byte read, and clearing the flag first
    // gives one answer per selection. Other reads still reach the monitor.
    if (g_slave->selectionPending && count == 1 && p[0].length == 2) {
        g_slave->selectionPending = false;
        auto* reply = static_cast<uint8_t*>(p[0].data);
        reply[0] = SI_SELECT_PROTOCOL_COMMAND;
        reply[1] = g_slave->selectStatus;
        return 0;
    }
    return flashmon::linkReceive(&g_slave->monitor, waitMs, count, pieces(count, p).data());
}

class FlashLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        TLResetProcessState();
        // SILoadGPD reaches the flash-monitor code through this row. Without it a load ends with
        // -3, as a test below shows.
        FWInstallLayerRow();
        g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(nowUs);
        plat::setPauseHook(advance);
        g_slave = &slave_;
        path_ = tmp_.file("p.gbf");
        // Both protocols are built from the same defaults and so carry the same block word; they
        // differ only in name.
        gpdasm::writeFile(path_,
                          gpdasm::container({{"Echo", protocol(), ""}, {"Other", protocol(), ""}}));
    }
    void TearDown() override {
        SIFreeFlashDirectory(&device_);
        TLDebugPanelCloseAll(&device_);
        g_slave = nullptr;
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        TLSetFirmwareRow(nullptr);
        TLResetProcessState();
    }
    int16_t load(uint16_t channel, const char* name) {
        return SILoadGPD(&device_, toSlave, fromSlave, channel, path_.c_str(), name);
    }
    // The host's use marks of the directory entries of `name`.
    std::vector<uint8_t> marks(const char* name) const {
        std::vector<uint8_t> out;
        for (uint16_t i = 0; i < device_.flashCount; ++i) {
            const uint8_t* e = device_.flashEntries + i * SI_FLASH_ENTRY_BYTES;
            // A name may fill all 20 bytes with no terminator behind it, so the comparison must
            // not run further. It is sensitive to letter case, unlike the lookup of the protocol
            // to load.
            if (std::strncmp(reinterpret_cast<const char*>(e), name, 20) == 0)
                out.push_back(e[SI_FLASH_USE_BYTE]);
        }
        return out;
    }
    static flashmon::Entry gpd(const std::string& name, uint8_t use, uint32_t crc) {
        flashmon::Entry e;
        e.name = name;
        e.type = 'G';
        e.use = use;
        e.length = 32;
        e.crc = crc;
        e.block.assign(32, 0);
        return e;
    }

    testkit::CTempDir tmp_{"flashload_"};
    std::string path_;
    Slave slave_;
    TLDeviceContext device_{};
};

TEST_F(FlashLoad, TheSelectionsStatusGivesTheResult) {
    struct Case {
        uint8_t status;
        int16_t result;
    };
    // Status 1, 13 and 15 each have a result of their own, -80, -70 and -73. Status 7 stands for
    // the rest and gives 0, the same as success.
    for (const Case c : {Case{0, 0}, Case{1, -80}, Case{13, -70}, Case{15, -73}, Case{7, 0}}) {
        slave_.selectStatus = c.status;
        // The name is asked for in lower case on purpose: the checks below expect the file's
        // spelling, "Echo", in the flash, in the selection and in the device.
        EXPECT_EQ(load(0, "echo"), c.result) << int(c.status);
    }
    const std::vector<uint8_t> commands = slave_.monitor.commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands.front(), SI_MON_LOAD_BEGIN);
    EXPECT_EQ(commands.back(), SI_MON_LOAD_END);
    // The description was stored once, under the name the file spells, with its block word.
    const auto entries = slave_.monitor.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Echo");
    EXPECT_EQ(entries[0].type, 'G');
    EXPECT_EQ(entries[0].crc, gpdasm::Block{}.word);
    ASSERT_EQ(slave_.selections.size(), 5u);
    // The command 21, then the length 5, which counts the four letters and the terminating zero,
    // then the name. Each of the five loads sends a selection, though the description is stored
    // only once.
    EXPECT_EQ(slave_.selections[0], (std::vector<uint8_t>{21, 5, 'E', 'c', 'h', 'o', 0}));
    EXPECT_STREQ(device_.protocolNames[0], "Echo");
}

TEST_F(FlashLoad, UseMarksFollowWhichChannelsHoldTheProtocol) {
    const uint32_t word = gpdasm::Block{}.word;
    // The entries carry the name and the block word the file has, so the loads find both protocols
    // present. The mark holds a count in its low bits: 0x05 becomes 6 with bit 7 set, 0x86.
    slave_.monitor.addEntry(gpd("Echo", 0x05, word));
    slave_.monitor.addEntry(gpd("Other", 0xFF, word));
    ASSERT_EQ(load(0, "Echo"), 0);
    EXPECT_EQ(marks("Echo"), (std::vector<uint8_t>{0x86})) << "bit 7 and one more use";
    ASSERT_EQ(load(1, "Other"), 0);
    // One more use added to 0xFF would wrap to 0 and make a loaded protocol look unused, so the
    // mark stays at its highest value.
    EXPECT_EQ(marks("Other"), (std::vector<uint8_t>{0xFF})) << "0xFF stays";
    ASSERT_EQ(load(2, "Echo"), 0);
    EXPECT_EQ(marks("Echo"), (std::vector<uint8_t>{0x87}));
    // Channel 0 moves to Other: channel 2 still holds Echo, so its mark stays.
    ASSERT_EQ(load(0, "Other"), 0);
    EXPECT_EQ(marks("Echo"), (std::vector<uint8_t>{0x87}));
    // Channel 2 moves too: nobody holds Echo any more.
    ASSERT_EQ(load(2, "Other"), 0);
    // Only bit 7 goes when the last channel leaves. The count of 7 remains, since it records how
    // often the protocol was used and not who holds it now.
    EXPECT_EQ(marks("Echo"), (std::vector<uint8_t>{0x07}));
    EXPECT_EQ(slave_.monitor.entries().size(), 2u) << "both were present: nothing stored";
}

TEST_F(FlashLoad, FailuresBeforeTheSelectionEndTheMonitorsLoadAndAreTheResult) {
    EXPECT_EQ(SILoadGPD(&device_, toSlave, fromSlave, 0, nullptr, "Echo"), 0);
    EXPECT_TRUE(slave_.monitor.commands().empty()) << "no path: nothing sent";
    // The name is looked up after the monitor's load has begun, so a failed lookup must still send
    // the end command. No selection may follow, or the slave would switch to a protocol it was not
    // given.
    EXPECT_EQ(load(0, "Missing"), GBF_NOT_FOUND);
    EXPECT_EQ(slave_.monitor.commands(),
              (std::vector<uint8_t>{SI_MON_LOAD_BEGIN, SI_MON_LOAD_END}));
    EXPECT_TRUE(slave_.selections.empty());
    slave_.monitor.faults().silent = true;
    EXPECT_EQ(load(0, "Echo"), -3) << "a monitor that does not answer";
    TLSetFirmwareRow(nullptr);
    EXPECT_EQ(load(0, "Echo"), -3) << "without the firmware library";
}

TEST_F(FlashLoad, TheDirectoryIsReadIntoTheDevice) {
    slave_.monitor.addEntry(gpd("A", 1, 2));
    slave_.monitor.addEntry(gpd("B", 3, 4));
    EXPECT_EQ(SIReadFlashDirectory(&device_, toSlave, fromSlave), 0);
    EXPECT_EQ(device_.flashCount, 2);
    // Reading the directory takes the monitor's use byte as it is; bit 7 and a higher count come
    // only from loading a protocol.
    EXPECT_EQ(marks("B"), (std::vector<uint8_t>{3}));
}

TEST_F(FlashLoad, WithTheDebugFlagThePanelOpens) {
    // This fixture does not set the library folder itself, so the test does, and it closes the
    // panel before removing the variable. TearDown closes all panels again, which has to be
    // harmless when none is open.
    setenv("VCI_OUTSIDE_LIB_DIR", plat::dirName(kLantern).c_str(), 1);
    device_.debugFlag = 1;
    EXPECT_EQ(load(1, "Other"), 0);
    ASSERT_NE(device_.debugPanels[1], nullptr);
    EXPECT_STREQ(device_.debugPanels[1]->title, "Other/1");
    TLDebugPanelCloseAll(&device_);
    unsetenv("VCI_OUTSIDE_LIB_DIR");
}

} // namespace
