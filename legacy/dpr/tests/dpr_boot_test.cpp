// The boot steps where the test plays the board: the reset through the memory hooks (each write
// followed by the flush read, the clear in pieces of 100 bytes), the wait's six misses after its
// period, and the debug dump of the poll cycle once a second, on the virtual clock.
#include "guarded_window.h"
#include "legacy_fixture.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_embedded_images.h"
#include "legacydpr/dpr_tl_monitor.h"

#include "legacydrv/tl_resources.h"

#include "dpr/dpr_layout.h"

#include <cstring>
#include <vector>

using legacytest::LegacyTest;

namespace {

struct Access {
    char kind; // 'r' read, 'w' write, 'R' reset hook
    uint32_t offset;
    uint32_t length;
};
std::vector<Access> g_log;
uint8_t g_memory[DPR_WINDOW_BYTES];
int g_jumpAtRead = -1; // the read of offset 0 at which the clock jumps past every deadline
int g_readsOfZero = 0;

void hookWrite(uint16_t, const void* source, uint16_t offset, uint16_t length) {
    g_log.push_back({'w', offset, length});
    std::memcpy(g_memory + offset, source, length);
}
uint32_t hookRead(uint16_t, void* destination, uint16_t offset, uint16_t length) {
    g_log.push_back({'r', offset, length});
    if (offset == 0 && ++g_readsOfZero == g_jumpAtRead) legacytest::advanceUs(10'000'000);
    uint32_t value = 0;
    if (destination)
        std::memcpy(destination, g_memory + offset, length);
    else
        std::memcpy(&value, g_memory + offset, length);
    return value;
}
void hookReset(TLDeviceContext*, uint16_t assert) {
    g_log.push_back({'R', assert, 0});
}

class DprBootSteps : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        viewer_ = openViewer();
        DPRInstallBackendRows();
        g_log.clear();
        std::memset(g_memory, 0xA5, sizeof g_memory);
        g_jumpAtRead = -1;
        g_readsOfZero = 0;
        hooked_.letter = TL_LETTER_MERLIN;
        hooked_.dprRead = hookRead;
        hooked_.dprWrite = hookWrite;
        hooked_.dprReset = hookReset;
    }
    void TearDown() override {
        DPRFreeBootState(&hooked_);
        LegacyTest::TearDown();
    }
    std::unique_ptr<plat::WindowMessageReceiver> viewer_;
    TLDeviceContext hooked_{};
};

} // namespace

TEST_F(DprBootSteps, ResetThroughTheHooksClearsInPiecesAndFlushesAfterEachWrite) {
    FWImage* image = DPREmbeddedImage(kDprQuasarRamLoader);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(DPRResetDevice(&hooked_, image), 0);
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.front().kind, 'R');
    EXPECT_EQ(g_log.front().offset, 1u) << "held in reset first";
    EXPECT_EQ(g_log.back().kind, 'R');
    EXPECT_EQ(g_log.back().offset, 0u) << "released last";
    uint32_t cleared = 0;
    bool inOrder = true;
    for (size_t i = 1; i + 1 < g_log.size(); ++i) {
        const Access& a = g_log[i];
        if (a.kind != 'w') continue;
        // Every write is followed by the 2-byte read of the flush word.
        EXPECT_EQ(g_log[i + 1].kind, 'r');
        EXPECT_EQ(g_log[i + 1].offset, uint32_t(DPR_FLUSH_OFFSET));
        EXPECT_EQ(g_log[i + 1].length, 2u);
        if (cleared < DPR_FLUSH_OFFSET) {
            inOrder = inOrder && a.offset == cleared && a.length <= 100;
            cleared += a.length;
        }
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(cleared, uint32_t(DPR_FLUSH_OFFSET)) << "the last four bytes stay";
    EXPECT_EQ(g_memory[DPR_FLUSH_OFFSET], 0xA5);
    // The preload: the personality segment at 0, the filler at 0x1000.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g_memory), 8), "VDSIMFW1");
    EXPECT_EQ(g_memory[0x1000], 0x5A);
    // A segment that would reach the flush word refuses the image, before the reset.
    g_log.clear();
    image->segments[1]->address = 0x3FFC - 63;
    EXPECT_EQ(DPRResetDevice(&hooked_, image), DPR_BOOT_BAD_FILE);
    EXPECT_TRUE(g_log.empty());
    FWFreeImage(&image);
}

// After its period a wait polls six more times, then gives up.
TEST_F(DprBootSteps, WaitGivesUpAtTheSixthPollAfterItsPeriod) {
    useVirtualClock();
    g_jumpAtRead = 3;
    EXPECT_EQ(DPRWaitLoader(&hooked_), DPR_BOOT_TIMEOUT);
    EXPECT_EQ(g_readsOfZero, 3 + 5);
    EXPECT_NE(drain(*viewer_).find("no loader within 1000 ms"), std::string::npos);
}

// The poll cycle of a card whose device has the trace option dumps the debug area, at most once
// a second.
TEST_F(DprBootSteps, DebugDumpOnceASecondFromThePollCycle) {
    useVirtualClock();
    dprtest::GuardedWindow window;
    TLDeviceContext device{};
    device.letter = TL_LETTER_QUASAR;
    device.dprWindow = window.window();
    device.traceOption = 1;
    TLCardContext* card = nullptr;
    ASSERT_EQ(TLAllocateResources(&device, 0, 2, &card), SI_OK);
    device.cardDpr = card;
    for (unsigned i = 0; i < DPR_DEBUG_BYTES; ++i)
        window.window()[DPR_DEBUG_AREA + i] = uint8_t(i);
    std::string expected = "DPRDebug:\n";
    for (unsigned i = 0; i < DPR_DEBUG_BYTES; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x ", i);
        expected += b;
        if (i % 16 == 15) expected += "\n";
    }
    drain(*viewer_);
    TLDprPollCycle(card);
    EXPECT_EQ(drain(*viewer_), expected);
    legacytest::advanceUs(1'000'000);
    TLDprPollCycle(card);
    EXPECT_EQ(drain(*viewer_), "") << "not yet a second";
    legacytest::advanceUs(1'000);
    TLDprPollCycle(card);
    EXPECT_EQ(drain(*viewer_), expected);
    device.traceOption = 0;
    legacytest::advanceUs(2'000'000);
    TLDprPollCycle(card);
    EXPECT_EQ(drain(*viewer_), "") << "without the trace option";
    TLReleaseResources(&device);
}
