// The Falcon card (letter C) against the driver stand-in's boards and dprfw processes as their
// slaves: which driver the open chooses, the slaves found in the boards' pages, their boot from
// flash and into RAM, and the card services (multiplexer, level channels, voltages, coding,
// close).
#include "falcon_fixture.h"
#include "trace_capture.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacydpr/falcon_card.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/si_api.h"

#include "dprsim/flash_file.h"
#include "dprsim/tl_script.h"
#include "simfirmware/sim_fw_cld.h"
#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <algorithm>
#include <fstream>
#include <future>

namespace {

// The container's images carry this value, and the flash entry packs it with the version as kDate
// * 10000 + 312. That product is computed in 32 bits, so a value above 429496 would wrap.
constexpr uint32_t kDate = 260115;

// The personality segment goes in first, followed by a block of `fill` bytes of 0x5A at 0x1000.
// The filler only gives the image a body to load, so tests vary its length and tell the images
// apart by name and personality.
simfw::Image image(const std::string& name, simfw::Personality personality, size_t fill = 256) {
    simfw::Image i;
    i.name = name;
    i.version = 312;
    i.date = kDate;
    i.segments.push_back(simfw::personalitySegment(personality));
    simfw::Segment s;
    s.address = 0x1000;
    s.data.assign(fill, 0x5A);
    i.segments.push_back(s);
    return i;
}

class FalconCardTest : public falcontest::FalconTest {
  protected:
    // The page disable mask outlives a single test, so it is cleared here as well as in TearDown.
    // A bit left over from an earlier test would hide a page and change the slave counts.
    void SetUp() override {
        FalconTest::SetUp();
        trace_ = std::make_unique<legacytest::TraceCapture>();
        DPRInstallBackendRows();
        FalconSetPageDisableMask(0);
    }
    // The card is closed while the board processes still run, because closing can still reach the
    // slaves' reset lines. The boards stop before their logs are read, so the search sees the
    // complete output.
    void TearDown() override {
        SICCloseCard();
        FalconSetPageDisableMask(0);
        // Tests with a second port board replace these defaults (window 0xD6000, zeros elsewhere).
        // Without this reset the next test's open would start from their values.
        FalconSetCardDefaults(FALCON_DEFAULT_WINDOW_1, FALCON_DEFAULT_WINDOW_2, 0, 0,
                              FALCON_DEFAULT_INTERRUPT);
        trace_.reset();
        // The slaves' firmware ended cleanly: nothing a sanitizer of its build reported.
        stopBoards();
        for (const char* name : {"dprfw1.log", "dprfw2.log"}) {
            const std::string log = file(name);
            EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
            EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        }
        FalconTest::TearDown();
    }

    // An ISA board of `pages` pages as its own process; `slaves` the firmware of its pages.
    bool startIsaBoard(unsigned board, unsigned pages, const std::string& slaves = "",
                       const std::string& cfg26 = "0") {
        // The entry is added before the start is tried, so a board that fails to start stays in
        // the list too. The && chain waits for the ready line only if the process started.
        boards_.emplace_back();
        const std::string n = std::to_string(board);
        std::vector<std::string> args = {"--board", n,    "--pages", std::to_string(pages),
                                         "--cfg26", cfg26};
        // Without slave firmware the option is left out altogether: the board then offers its
        // pages' memory only, which is enough for discovery, voltages and the multiplexer.
        if (!slaves.empty()) args.insert(args.end(), {"--slaves", slaves});
        return boards_.back().start(testkit::builtProgram("dprfw"), args, {},
                                    tmp_.file("dprfw" + n + ".log")) &&
               boards_.back().waitForLog("dprfw board " + n + " ready");
    }
    // The maker's ISA driver over the card these lines describe.
    void isaDriver(const std::string& lines) {
        // Call this before open(), which looks for the card and the driver marker. A later call
        // describes a new card, so tests that loop close the old one and stop its boards first.
        isaCard(lines);
        marker("CRVdrv");
    }
    // The driver announcement goes to stdout, so the capture surrounds this one call and replaces
    // the text of an earlier open. printed_ is compared as a whole, which also catches an extra
    // line.
    int16_t open() {
        testing::internal::CaptureStdout();
        const int16_t r = SICOpenCard();
        printed_ = testing::internal::GetCapturedStdout();
        return r;
    }
    // Board and page count from 0 here, but from 1 in startIsaBoard(), card(), slavePath() and
    // flash(). device(0, 1) is therefore the slave whose memory is page 2 of card(1). The pointer
    // is null for a page without a slave.
    TLDeviceContext* device(unsigned board, unsigned page) {
        return FalconBoards().board[board].pages[page].device;
    }
    // Both arguments count from 1: slavePath(1, 2) leads to the files of the slave that device(0,
    // 1) returns.
    std::string slavePath(unsigned board, unsigned page) {
        return dprsim::slaveFilesPath(dprsim::boardFilePath(tmp_.path(), board), page);
    }

    std::unique_ptr<legacytest::TraceCapture> trace_;
    std::string printed_;
};

// ---- driver selection ----

TEST_F(FalconCardTest, MakersPciDriverIsTakenFirst) {
    marker("vondacpci");
    // 0x08 sets only bit 3 of the board's information, the flag that marks it as the master.
    ASSERT_TRUE(startBoard(1, 2, 0x08));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(printed_, "Using Corvid driver\n");
    EXPECT_STREQ(CardDriverName(), "Corvid NT");
    EXPECT_FALSE(trace_->has("Using Corvid driver")) << "the PCI path only prints it";
    EXPECT_EQ(SICCountSlaves(), 2u);
    ASSERT_NE(device(0, 0), nullptr);
    EXPECT_EQ(device(0, 0)->letter, TL_LETTER_FALCON);
    EXPECT_NE(device(0, 0)->dprWindow, nullptr) << "a PCI board's window";
    // A PCI board's page value is the bare page number. On an ISA board the same field also
    // carries the window index in its high nibble, as the discovery test computes.
    EXPECT_EQ(device(0, 1)->dprPage->value, 2u) << "page + 1";
}

TEST_F(FalconCardTest, TevioDriverWhenTheMakersPciDriverIsMissing) {
    marker("Tevio");
    isaCard("board=1 port=0x300\n"); // not a candidate: only the driver names it
    ASSERT_TRUE(startIsaBoard(1, 2));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(printed_, "USING Tevio DRIVER\n");
    EXPECT_TRUE(trace_->has("USING Tevio DRIVER\n"));
    EXPECT_STREQ(CardDriverName(), "Tevio NT");
    EXPECT_EQ(FalconBoards().board[0].port, 0x300u) << "the driver's fixed port";
    ASSERT_EQ(SICCountSlaves(), 2u);
    // The slaves' memory is the driver's upper memory at the board's window.
    ASSERT_NE(device(0, 1)->dprWindow, nullptr);
    // The two pages get different voltages and are read in the opposite order, page 2 and then
    // page 1. A read that did not show its own slave's page first would return the other slave's
    // 13300 or 12100.
    card(1)->storeWord(2, FALCON_BATTERY_OFFSET, 13300);
    card(1)->storeWord(1, FALCON_BATTERY_OFFSET, 12100);
    uint16_t mv = 0;
    ASSERT_EQ(SICGetBatteryVoltage(device(0, 1), &mv), 0);
    EXPECT_EQ(mv, 13300u);
    ASSERT_EQ(SICGetBatteryVoltage(device(0, 0), &mv), 0);
    EXPECT_EQ(mv, 12100u);
}

// Two boards through the port driver, their windows 16 KB apart (the program's default for the
// second board).
TEST_F(FalconCardTest, TevioFindsBothBoardsAtTheirPortsAndWindows) {
    marker("Tevio");
    // The second window must agree with the default set below: 0xD6000 is 0x4000, or 16 KB, above
    // 0xD2000. The two ports form a pair, even for the master and the next odd one for the slave
    // board.
    isaCard("board=1 port=0x290\nboard=2 port=0x291 window=0xD6000\n");
    ASSERT_TRUE(startIsaBoard(1, 1));
    ASSERT_TRUE(startIsaBoard(2, 2));
    FalconSetCardDefaults(0, 0xD6000, 0, 0, 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(FalconBoards().board[0].port, 0x290u);
    EXPECT_EQ(FalconBoards().board[1].port, 0x291u);
    EXPECT_EQ(SICCountSlaves(), 3u);
    // The open leaves its probe words in memory. Page 2 has index 1, hence the + 1, and finding it
    // in the second board's own memory shows that the probe went through that board's window.
    EXPECT_EQ(card(2)->loadWord(2, 2), FALCON_PROBE_PAGE_WORD + 1);
}

// Ports the driver does not name are looked for among the candidates (master at an even one,
// slave at the next odd one); a board that answers at none is not entered.
TEST_F(FalconCardTest, TevioProbeLooksForUnnamedBoardsAmongTheCandidates) {
    marker("Tevio");
    // named=0 keeps the ports out of what the driver reports, so the open has to find 0x340 and
    // 0x341 by probing.
    isaCard("board=1 port=0x340 named=0\nboard=2 port=0x341 named=0 window=0xD6000\n");
    ASSERT_TRUE(startIsaBoard(1, 1));
    ASSERT_TRUE(startIsaBoard(2, 1));
    FalconSetCardDefaults(0, 0xD6000, 0, 0, 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(FalconBoards().board[0].port, 0x340u);
    EXPECT_EQ(FalconBoards().board[1].port, 0x341u);
    EXPECT_EQ(SICCountSlaves(), 2u);
    // The card is closed and its processes stopped before board 1 is described afresh. Port 0x300
    // works in the earlier test because the driver names it there; unnamed, it is no candidate and
    // the board stays out.
    SICCloseCard();
    stopBoards();
    isaCard("board=1 port=0x300 named=0\n");
    ASSERT_TRUE(startIsaBoard(1, 1));
    EXPECT_EQ(open(), FALCON_NO_SLAVES) << "no board at a candidate";
    EXPECT_EQ(FalconBoards().boards, 0u);
}

TEST_F(FalconCardTest, NeitherDriverTriesTheMakersIsaOpenAgain) {
    // No marker is set, so neither driver is present. The message appears in the trace as well as
    // on stdout, which tells the ISA open from the PCI path, where it is only printed.
    EXPECT_EQ(open(), FALCON_DRIVER_ERROR);
    EXPECT_EQ(printed_, "Using Corvid driver\n");
    EXPECT_TRUE(trace_->has("Using Corvid driver\n"));
    EXPECT_STREQ(CardDriverName(), "Corvid NT");
}

// ---- discovery ----

TEST_F(FalconCardTest, TwoBoardsSixPagesEachWithTwoPagesDisabled) {
    isaDriver("board=1\nboard=2\n");
    ASSERT_TRUE(startIsaBoard(1, 6));
    ASSERT_TRUE(startIsaBoard(2, 6));
    // The disabled pages already hold what a slave answers: read back, they would count.
    auto one = card(1), two = card(2);
    one->storeWord(3, 0, FALCON_PROBE_WORD);
    one->storeWord(3, 2, FALCON_PROBE_PAGE_WORD + 2);
    two->storeWord(6, 0, 0x1234);
    two->storeWord(6, 2, 0x5678);
    // A page's bit is board * 6 + page, counted from 0: bit 2 is the third page of the first board
    // and bit 11 the last page of the second. Of twelve pages, ten are left.
    FalconSetPageDisableMask(1u << 2 | 1u << (6 + 5));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(SICCountSlaves(), 10u);
    EXPECT_EQ(device(0, 2), nullptr);
    EXPECT_EQ(device(1, 5), nullptr);
    EXPECT_EQ(two->loadWord(6, 0), 0x1234u) << "never written";
    EXPECT_EQ(two->loadWord(6, 2), 0x5678u);
    // The page value lowers the window index by one per page and puts the page number in the low
    // nibble. For pages 0, 1, 3, 4 and 5 this gives 0x51, 0x42, 0x24, 0x15 and 0x06. Index 2 is
    // skipped because its page is disabled.
    for (unsigned p : {0u, 1u, 3u, 4u, 5u}) {
        ASSERT_NE(device(0, p), nullptr) << p;
        EXPECT_EQ(one->loadWord(p + 1, 0), FALCON_PROBE_WORD);
        EXPECT_EQ(one->loadWord(p + 1, 2), FALCON_PROBE_PAGE_WORD + p);
        // Window 0xD2000 is index 5: the page-select value shows each page there.
        EXPECT_EQ(device(0, p)->dprPage->value, (5 - p) * 16 | (p + 1)) << p;
        EXPECT_EQ(device(0, p)->dprWindow, nullptr) << "the maker's word requests";
    }
    EXPECT_EQ(SICGetMasterDevice(), device(0, 0));
    // Two locks are in use: the first slave's device has the card's general lock, the second
    // slave's device a separate one. Code that takes a device's lock must go through its dprLock
    // and not assume which one it is.
    EXPECT_EQ(device(0, 0)->dprLock, &FalconLock);
    EXPECT_EQ(device(0, 1)->dprLock, &FalconSlaveLock) << "DPR access only";
    // 0xFFFF starts the walk, and SICNextSlave() moves the cursor until it finds no more slaves.
    // The low byte is board * 16 + page, so 16 is the second board's first page. The disabled
    // pages would have been 2 and 21.
    uint16_t cursor = 0xFFFF;
    std::vector<unsigned> seen;
    while (SICNextSlave(&cursor))
        seen.push_back(cursor & 0xFF);
    EXPECT_EQ(seen, (std::vector<unsigned>{0, 1, 3, 4, 5, 16, 17, 18, 19, 20}));
}

TEST_F(FalconCardTest, SlaveBoardAtTheMastersAddressCountsOnceWithItsStatus) {
    // Board 2 is given the window board 1 already uses. Its two pages would answer there too, and
    // without the check the count would be 4 instead of 2.
    isaDriver("board=1\nboard=2 window=0xD2000\n");
    ASSERT_TRUE(startIsaBoard(1, 2));
    ASSERT_TRUE(startIsaBoard(2, 2));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(FalconBoards().board[1].pages[0].status, FALCON_SAME_ADDRESS);
    // The status stands in the first page's record only, but no page of this board may have
    // received a device.
    for (const FalconPage& p : FalconBoards().board[1].pages)
        EXPECT_EQ(p.device, nullptr);
    EXPECT_EQ(SICCountSlaves(), 2u);
}

TEST_F(FalconCardTest, WindowOutsideTheSixteenStepsFindsNoSlavesOnThatBoard) {
    // The sixteen windows start at 0xC8000 and lie 8 KB apart. 0xE8000 would be index 16, one too
    // many; 0xD3000 falls between two steps; 0xC6000 lies below the first.
    for (const char* window : {"0xE8000", "0xD3000", "0xC6000"}) {
        SCOPED_TRACE(window);
        isaDriver(std::string("board=1\nboard=2 window=") + window + "\n");
        ASSERT_TRUE(startIsaBoard(1, 1));
        ASSERT_TRUE(startIsaBoard(2, 2));
        EXPECT_EQ(open(), 0) << "the master's slave is enough";
        EXPECT_EQ(SICCountSlaves(), 1u);
        EXPECT_TRUE(trace_->has("fits none of the 16"));
        // The order prepares the next round: close the card, forget the process-wide access state,
        // then stop the boards, because boards 1 and 2 are started again with another window.
        SICCloseCard();
        CardAccessResetProcessState();
        stopBoards();
    }
}

TEST_F(FalconCardTest, NoSlaveAnsweringGivesNoSlaves) {
    isaDriver("board=1\n"); // no board file: no memory answers
    EXPECT_EQ(open(), FALCON_NO_SLAVES);
    EXPECT_EQ(SICCountSlaves(), 0u);
}

// A slave whose device cannot be allocated gets -2; the open goes on with what it found.
TEST_F(FalconCardTest, SlaveWithoutMemoryGetsItsStatus) {
    isaDriver("board=1\n");
    ASSERT_TRUE(startIsaBoard(1, 2));
    // With 0 allocations allowed, the first request already fails. Allocation is restored right
    // after the open, before the checks, so that the rest of the test and TearDown run normally.
    OSFailAllocationsAfter(0);
    const int16_t r = open();
    OSAllowAllAllocations();
    // Running out of memory is recorded per page. The open itself only reports that no slave was
    // left, so a caller has to read the page status to learn the reason.
    EXPECT_EQ(r, FALCON_NO_SLAVES);
    EXPECT_EQ(FalconBoards().board[0].pages[0].status, FALCON_NO_MEMORY);
    EXPECT_EQ(FalconBoards().board[0].pages[1].status, FALCON_NO_MEMORY);
    EXPECT_EQ(SICCountSlaves(), 0u);
}

TEST_F(FalconCardTest, DprAccessLockOnlyWithTwoSlaves) {
    for (unsigned pages : {1u, 2u}) {
        SCOPED_TRACE(pages);
        isaDriver("board=1 # " + std::to_string(pages) + " pages\n"); // a card of its own
        ASSERT_TRUE(startIsaBoard(1, pages));
        ASSERT_EQ(open(), 0);
        ASSERT_EQ(SICCountSlaves(), pages);
        card(1)->storeWord(1, FALCON_BATTERY_OFFSET, 12500);
        // The counter is compared with a reading taken just before the call, since the open may
        // already have moved it. A single slave must leave it unchanged, because nobody else moves
        // the page register.
        const uint32_t before = FalconDprAccessCount();
        uint16_t mv = 0;
        ASSERT_EQ(SICGetBatteryVoltage(SICGetMasterDevice(), &mv), 0);
        EXPECT_EQ(mv, 12500u);
        if (pages == 1) {
            EXPECT_EQ(FalconDprAccessCount(), before);
        } else {
            EXPECT_GT(FalconDprAccessCount(), before);
            // The other slave shows its page through the same register: it takes the lock too.
            const uint32_t master = FalconDprAccessCount();
            card(1)->storeWord(2, FALCON_BATTERY_OFFSET, 11000);
            ASSERT_EQ(SICGetBatteryVoltage(device(0, 1), &mv), 0);
            EXPECT_EQ(mv, 11000u);
            EXPECT_GT(FalconDprAccessCount(), master);
        }
        SICCloseCard();
        CardAccessResetProcessState();
        stopBoards();
    }
}

// ---- boot ----

class FalconBootTest : public FalconCardTest {
  protected:
    // The images differ in name, personality and length, and the tests name only the container and
    // the slave types. The boot code picks what it needs from here: RAM boot code, flash monitor,
    // its loader, and the CS and TL operating codes.
    void SetUp() override {
        FalconCardTest::SetUp();
        simfw::Container c;
        c.layout = simfw::Layout::Gpd;
        c.images.push_back(image("CS_AC_BOOT_RAM_CODE", {"boot-ram", {}}));
        c.images.push_back(image("CS_AC_MONITOR_CODE", {"flash-monitor", {}}, 512));
        c.images.push_back(image("CS_AC_MONITOR_BOOT_CODE", {"monitor-boot", {}}));
        c.images.push_back(image("CS_C_OPERATING_CODE", {"card-cs", {}}, 2048));
        c.images.push_back(image("TL_C_OPERATING_CODE(MON)", {"card-tl", {}}, 1024));
        ASSERT_TRUE(simfw::writeFile(tmp_.file("firmware.gpd"), simfw::containerBytes(c)));
    }
    // The page counts from 1. An empty `code` still writes a flash file, one without entries,
    // which stands for an erased flash. Call it before the board starts, so the slave finds the
    // contents when it comes up.
    void flash(unsigned page, const std::string& code) {
        dprsim::FlashFile f;
        if (!code.empty()) {
            dprsim::FlashFileEntry e;
            e.entry.name = code;
            e.entry.type = 'F';
            e.entry.length = 1000;
            // The version goes into the last four decimal digits, below the date: 260115 * 10000 +
            // 312 = 2601150312.
            e.entry.value = kDate * 10000u + 312;
            e.personality = "card-cs";
            f.entries.push_back(e);
        }
        ASSERT_TRUE(dprsim::writeFlashFile(dprsim::flashFilePath(slavePath(1, page)), f));
    }
    // Only whole lines that match exactly are counted, so a start logged twice shows up as 2 and
    // does not pass for one.
    size_t flashLogged(unsigned page, const std::string& line) {
        const auto lines = dprsim::readFlashLog(dprsim::flashFilePath(slavePath(1, page)));
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
};

// The boot on a PCI board: its window carries the TL slave's rings.
TEST_F(FalconBootTest, FlashTlAndRamSlavesBootAndAMissingCodeFailsAlone) {
    // Page 1 has the code it will be asked for, while page 4 has an empty flash and must fail.
    // Pages 2 and 3 are booted into RAM and need no flash contents.
    flash(1, "KastorGo");
    flash(4, "");
    marker("vondacpci");
    ASSERT_TRUE(startIsaBoard(1, 4, "boot,boot,boot,boot", "0x08"));
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(SICCountSlaves(), 4u);
    // The second argument chooses the boot: 1 starts the named code from flash, 0 loads into RAM.
    // The mode checks below confirm this for the first three slaves.
    ASSERT_EQ(SICSetSlaveType(device(0, 0), 1, "KastorGo"), 0);
    ASSERT_EQ(SICSetSlaveType(device(0, 1), 0, FALCON_TL_SLAVE), 0);
    ASSERT_EQ(SICSetSlaveType(device(0, 2), 0, "CsSlave"), 0);
    ASSERT_EQ(SICSetSlaveType(device(0, 3), 1, "Missing"), 0);
    EXPECT_EQ(FalconBoards().board[0].pages[0].mode, FALCON_MODE_FLASH);
    EXPECT_EQ(FalconBoards().board[0].pages[1].mode, FALCON_MODE_RAM);
    EXPECT_EQ(FalconBoards().board[0].pages[2].mode, FALCON_MODE_RAM);

    // One failing slave decides the overall result, although the other three boot. Callers must
    // therefore look at SICSlaveStatus() per slave to see which one failed.
    EXPECT_EQ(SICBootSlaves("firmware.gpd"), FALCON_CODE_START);
    EXPECT_EQ(SICSlaveStatus(device(0, 0)), 0);
    EXPECT_EQ(SICSlaveStatus(device(0, 1)), 0);
    EXPECT_EQ(SICSlaveStatus(device(0, 2)), 0);
    EXPECT_EQ(SICSlaveStatus(device(0, 3)), FALCON_CODE_START);
    EXPECT_EQ(flashLogged(1, "start KastorGo"), 1u);
    // The missing code is noticed before a start is recorded, so the flash log has no such line.
    EXPECT_EQ(flashLogged(4, "start Missing"), 0u);

    // The TL slave runs its protocols on the PC and answers the system mailbox.
    EXPECT_EQ(device(0, 1)->localSlave, 1);
    EXPECT_EQ(TLACConfigureSlave(device(0, 1), 1, 2), 0);
    auto tl = dprsim::TlScript::open(dprsim::tlScriptPath(slavePath(1, 2)));
    ASSERT_NE(tl, nullptr);
    EXPECT_EQ(dprsim::TlScript::get(tl->area().startFlags), 1u);
    // The CS slave beats and takes its configuration; so does the code the flash started.
    EXPECT_EQ(device(0, 2)->localSlave, 0);
    EXPECT_EQ(DPRStartCsFirmware(device(0, 2), 0, 1), 0);
    EXPECT_EQ(DPRStartCsFirmware(device(0, 0), 0, 1), 0);
    // Closed, the TL slave's poll thread and resources go with it.
    ASSERT_EQ(SICCloseSlave(device(0, 1)), 0);
    EXPECT_EQ(SICCountSlaves(), 3u);
}

// The deletion in every slave's flash gives its result back; the process goes on.
TEST_F(FalconBootTest, DeletionEverywhereReturnsItsStatus) {
    flash(1, "Other");
    isaDriver("board=1\n");
    ASSERT_TRUE(startIsaBoard(1, 1, "boot"));
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(SICSetSlaveType(device(0, 0), 1, "Missing"), 0);
    // The boot is meant to fail: it leaves the monitor running in the slave, and the deletion that
    // follows depends on that monitor.
    EXPECT_EQ(SICBootSlaves("firmware.gpd"), FALCON_CODE_START);
    // The monitor that could not start the code still runs.
    EXPECT_EQ(SICDeleteCodeEverywhere("Other"), 0);
    EXPECT_TRUE(dprsim::readFlashFile(dprsim::flashFilePath(slavePath(1, 1))).entries.empty());
}

// The update: the flash monitor kept and the operating code programmed as "KastorGo" on every
// slave whose status is 0; a slave whose boot failed is left out.
TEST_F(FalconBootTest, UpdateProgramsTheOperatingCodeOnTheHealthySlaves) {
    flash(1, "");
    flash(2, "");
    flash(3, "");
    isaDriver("board=1\n");
    ASSERT_TRUE(startIsaBoard(1, 3, "boot,boot,boot"));
    ASSERT_EQ(open(), 0);
    // The failed boot is imitated by writing the status by hand. The third slave itself is sound,
    // so its flash staying empty can only come from the status check in the update.
    FalconBoards().board[0].pages[2].status = FALCON_CODE_START;
    EXPECT_EQ(SICUpdateSlaves("firmware.gpd"), 0);
    // Flash files count pages from 1 and devices from 0, hence device(0, page - 1). The skipped
    // slave does not turn the update's result into an error, and it keeps its old status.
    for (unsigned page : {1u, 2u}) {
        const auto f = dprsim::readFlashFile(dprsim::flashFilePath(slavePath(1, page)));
        ASSERT_EQ(f.entries.size(), 1u) << page;
        EXPECT_EQ(f.entries[0].entry.name, "KastorGo");
        EXPECT_EQ(SICSlaveStatus(device(0, page - 1)), 0);
    }
    EXPECT_TRUE(dprsim::readFlashFile(dprsim::flashFilePath(slavePath(1, 3))).entries.empty());
    EXPECT_EQ(SICSlaveStatus(device(0, 2)), FALCON_CODE_START);

    // A CLD file after it, on the same slaves.
    simfw::CldFile cld;
    // The 30 characters of text stay below the 32 bytes of a record. At 0x100 the text ends before
    // the body at 0x200, so the two blocks do not overlap.
    cld.recordBytes = 32;
    simfw::Segment text;
    text.address = 0x100;
    const std::string line = "CS firmware V3.12, 15.01.26 !!";
    text.data.assign(line.begin(), line.end());
    simfw::Segment body;
    body.address = 0x200;
    body.data.assign(1024, 0x5A);
    cld.blocks = {text, body};
    std::ofstream(tmp_.file("code.cld")) << simfw::cldText(cld);
    EXPECT_EQ(SICProgramCldSlaves("code.cld", "CldCode"), 0);
    for (unsigned page : {1u, 2u}) {
        const auto f = dprsim::readFlashFile(dprsim::flashFilePath(slavePath(1, page)));
        // Only entries named CldCode are counted, because the update above has already put
        // KastorGo into the same flash.
        EXPECT_EQ(std::count_if(f.entries.begin(), f.entries.end(),
                                [](const auto& e) { return e.entry.name == "CldCode"; }),
                  1)
            << page;
    }
    EXPECT_TRUE(dprsim::readFlashFile(dprsim::flashFilePath(slavePath(1, 3))).entries.empty());
}

// The ISA boards' reset walk: the slave of page 0 held, the others reset with the second loader
// (page 1 waited for); a PCI board's slave does not go to the second loader.
TEST_F(FalconBootTest, IsaResetWalkHoldsTheFirstSlaveAndStartsTheSecondLoader) {
    isaDriver("board=1\n");
    ASSERT_TRUE(startIsaBoard(1, 3, "boot,boot,boot"));
    ASSERT_EQ(open(), 0);
    auto board = card(1);
    // The hook with 0 releases the slave. Without this step, page 1 found held afterwards would
    // prove nothing, since it might never have been released.
    FalconResetHook(device(0, 0), 0);
    ASSERT_EQ(SICResetIsaBoards(), 0);
    EXPECT_FALSE(board->slaveReleased(1));
    EXPECT_TRUE(board->slaveReleased(2));
    EXPECT_TRUE(board->slaveReleased(3));
    EXPECT_EQ(SICResetToSecondLoader(device(0, 2)), 0);
    EXPECT_EQ(SICResetToSecondLoader(nullptr), SI_INVALID_PARAMETER);
}

// A file loaded into every RAM slave through the first loader.
TEST_F(FalconBootTest, RamSlavesLoadAnImageFile) {
    // This file holds one bare image, not a container like firmware.gpd, and the load takes it
    // without looking up a name.
    simfw::Image code = image("CODE", {"card-cs", {}}, 512);
    ASSERT_TRUE(simfw::writeFile(tmp_.file("code.img"), simfw::imageBytes(code)));
    isaDriver("board=1\n");
    ASSERT_TRUE(startIsaBoard(1, 2, "boot,boot"));
    ASSERT_EQ(open(), 0);
    // Only the second slave is made a RAM slave, so it is the one whose status and code are
    // checked.
    ASSERT_EQ(SICSetSlaveType(device(0, 1), 0, "CsSlave"), 0);
    EXPECT_EQ(SICLoadRamSlavesFromFile("code.img"), 0);
    EXPECT_EQ(SICSlaveStatus(device(0, 1)), 0);
    EXPECT_EQ(DPRStartCsFirmware(device(0, 1), 0, 1), 0) << "the file's code runs";
    // A file that cannot be found is reported twice, as the result and in the RAM slave's status,
    // where it replaces the 0 of the load that succeeded.
    EXPECT_EQ(SICLoadRamSlavesFromFile("missing.img"), DPR_BOOT_NO_FILE);
    EXPECT_EQ(SICSlaveStatus(device(0, 1)), DPR_BOOT_NO_FILE);
}

// ---- services ----

class FalconServicesTest : public FalconCardTest {
  protected:
    // A failed ASSERT leaves only this helper, not the calling test, and a_ and b_ then stay null.
    // `info` is added to the card line and sets the board's information register.
    void openTwo(const std::string& info = "") {
        isaDriver("board=1 " + info + "\n");
        ASSERT_TRUE(startIsaBoard(1, 2));
        ASSERT_EQ(open(), 0);
        ASSERT_EQ(SICCountSlaves(), 2u);
        a_ = device(0, 0);
        b_ = device(0, 1);
    }
    // The slots are copied, so a snapshot taken before a refused call can be compared with the
    // state after it.
    std::vector<FalconLevelSlot> slots() {
        std::vector<FalconLevelSlot> s;
        for (unsigned i = 0; i < FALCON_LEVEL_SLOTS; ++i)
            s.push_back(FalconLevelSlotAt(i));
        return s;
    }
    // The loop runs over x alone; both lists come from slots() and so have FALCON_LEVEL_SLOTS
    // entries.
    static bool same(const std::vector<FalconLevelSlot>& x, const std::vector<FalconLevelSlot>& y) {
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].code != y[i].code || x[i].uart != y[i].uart || x[i].device != y[i].device)
                return false;
        return true;
    }
    TLDeviceContext* a_ = nullptr;
    TLDeviceContext* b_ = nullptr;
};

TEST_F(FalconServicesTest, FifthLevelChannelIsRefusedAndTheFourStay) {
    openTwo();
    useVirtualClock();
    // On the virtual clock only waits move the time, so the pulse can be measured exactly: 1 + 49
    // + 200 ms are 250,000 microseconds.
    const uint64_t start = legacytest::g_nowUs;
    ASSERT_EQ(SICSetLevelChannel(a_, 0, 1), 0);
    EXPECT_EQ(legacytest::g_nowUs - start, 250'000u) << "1 + 49 + 200 ms of the pulse";
    ASSERT_EQ(SICSetLevelChannel(a_, 1, 2), 0);
    ASSERT_EQ(SICSetLevelChannel(a_, 2, 3), 0);
    ASSERT_EQ(SICSetLevelChannel(b_, 0, 4), 0);
    const auto four = slots();
    EXPECT_EQ(FalconBoards().board[0].pages[0].uartPins[1], 2u) << "pin slot + 1";
    // Three UARTs of the first slave and one of the second fill the slots. The refusal must leave
    // no trace, neither in the slots nor as a pin in the second slave's record, where 0 means no
    // connection.
    EXPECT_EQ(SICSetLevelChannel(b_, 1, 5), FALCON_MUX_ERROR);
    EXPECT_TRUE(same(slots(), four));
    EXPECT_EQ(FalconBoards().board[0].pages[1].uartPins[1], 0u);
    // Clearing the second UART empties slot 1 in the middle of the table. The next request takes
    // that gap, and the entries behind it do not move up.
    ASSERT_EQ(SICClearLevelChannel(a_, 1), 0);
    EXPECT_EQ(FalconLevelSlotAt(1).device, nullptr);
    EXPECT_EQ(FalconBoards().board[0].pages[0].uartPins[1], 0u);
    EXPECT_EQ(SICSetLevelChannel(b_, 1, 5), 0) << "the freed slot";
    EXPECT_EQ(FalconLevelSlotAt(1).device, b_);
}

TEST_F(FalconServicesTest, SecondUartAskingForTheSameCodeIsRefusedAndItsPinStaysFree) {
    openTwo();
    useVirtualClock();
    ASSERT_EQ(SICSetLevelChannel(a_, 0, 7), 0);
    const auto one = slots();
    // The length of the journal serves as a mark: if it is unchanged after the refusal, no request
    // went to the driver. Slot 1 would have been next, and with it pin 2.
    const size_t requests = windrv::journal().size();
    EXPECT_EQ(SICSetLevelChannel(b_, 2, 7), FALCON_MUX_ERROR);
    EXPECT_TRUE(same(slots(), one));
    EXPECT_EQ(FalconBoards().board[0].pages[1].uartPins[2], 0u);
    EXPECT_EQ(XpIoctlVariant().boards[0].pins[2], XP_FREE) << "pin 2 never connected";
    EXPECT_EQ(windrv::journal().size(), requests) << "nothing reached the board";
}

TEST_F(FalconServicesTest, UartAboveTwoIsRefusedBeforeAnything) {
    openTwo();
    const size_t requests = windrv::journal().size();
    // The pin comes before the UART in these calls, so 5 is the pin and 3 the refused UART. Valid
    // UARTs are 0 to 2, which are also the indexes of uartPins; 200 would reach far outside that
    // array.
    EXPECT_EQ(SICSelectMux(a_, 5, 3), FALCON_MUX_ERROR);
    EXPECT_EQ(SICDeselectMux(a_, 200), FALCON_MUX_ERROR);
    EXPECT_EQ(SICSetLevelChannel(a_, 3, 1), FALCON_MUX_ERROR);
    EXPECT_EQ(windrv::journal().size(), requests);
    ASSERT_EQ(SICSelectMux(a_, 5, 2), 0);
    EXPECT_EQ(FalconBoards().board[0].pages[0].uartPins[2], 5u);
    ASSERT_EQ(SICSelectMux(a_, 6, 2), 0) << "the old pin goes first";
    EXPECT_EQ(XpIoctlVariant().boards[0].pins[5], XP_FREE);
    ASSERT_EQ(SICDeselectMux(a_, 2), 0);
    EXPECT_EQ(FalconBoards().board[0].pages[0].uartPins[2], 0u);
}

TEST_F(FalconServicesTest, VoltageWordStuckEndsAfterItsSecondAndIgnitionAtTwoVolts) {
    openTwo();
    auto board = card(1);
    board->storeWord(2, FALCON_PIN_VOLTAGE_OFFSET, 0xFFFF);
    legacytest::g_nowUs = 1'000'000'000;
    plat::setMonoUsSource(legacytest::virtualNowUs);
    // The start value of 1 makes the 0 checked later meaningful: the timed-out call must have
    // written it.
    uint16_t mv = 1;
    auto wait = std::async(std::launch::async, [&] { return SICGetPinVoltage(b_, &mv); });
    // The clock may move only once the other thread is waiting. Moved earlier, it would also shift
    // the start of the wait, and the deadline would lie a second later than the one jumped to.
    ASSERT_TRUE(legacytest::waitFor([] { return plat::timedWaiters() == 1; }));
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "the clock stands: no end before the second";
    legacytest::g_nowUs = plat::earliestTimedWaitDeadlineUs();
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(wait.get(), FALCON_VOLTAGE_TIMEOUT);
    EXPECT_EQ(legacytest::g_nowUs - 1'000'000'000u, 1'000'000u);
    plat::setMonoUsSource(nullptr);
    EXPECT_EQ(mv, 0u);
    // The limit itself still counts as off: 2000 mV gives 0 and 2001 mV gives 1. These reads
    // follow the return to the real clock.
    for (auto [word, on] : {std::pair<uint16_t, uint16_t>{2000, 0}, {2001, 1}, {0, 0}}) {
        board->storeWord(2, FALCON_PIN_VOLTAGE_OFFSET, word);
        uint16_t ignition = 9;
        ASSERT_EQ(SICGetIgnition(b_, &ignition), 0);
        EXPECT_EQ(ignition, on) << word;
    }
}

TEST_F(FalconServicesTest, CableCodingFromTheIsaBoardsRegister) {
    openTwo("info=0xAB"); // 10 101 011
    // 9 fits in none of the register's fields, which hold at most 7, 7 and 3, so an output that
    // was not written would be noticed.
    uint16_t v[3] = {9, 9, 9};
    ASSERT_EQ(SICGetCableType(&v[0]), 0);
    ASSERT_EQ(SICGetCableCode2(&v[1]), 0);
    ASSERT_EQ(SICGetCableCode3(&v[2]), 0);
    EXPECT_EQ(v[0], 3u);
    EXPECT_EQ(v[1], 5u);
    EXPECT_EQ(v[2], 2u);
    // The letter dispatch reaches the same register and the multiplexer's checks.
    uint16_t cable = 9;
    ASSERT_EQ(SIGetCableType(b_, &cable), 0);
    EXPECT_EQ(cable, 3u);
    EXPECT_EQ(SISelectMux(a_, 0, 3, 5, 0), FALCON_MUX_ERROR);
    // The general call takes the UART before the pin, the reverse of SICSelectMux(). Here UART 1
    // gets pin 5; the call above is refused because its UART is 3.
    EXPECT_EQ(SISelectMux(a_, 0, 1, 5, 0), 0);
    EXPECT_EQ(FalconBoards().board[0].pages[0].uartPins[1], 5u);
}

TEST_F(FalconCardTest, CableCodingFromThePciBoardsRegister) {
    marker("vondacpci");
    // The fields are cut as on the ISA board: 100 is 4, 101 is 5 and 01 is 1. The master flag is
    // the lowest bit of the middle field, so that field reads odd on a master.
    ASSERT_TRUE(startBoard(1, 1, 0x6C)); // 01 101 100, bit 3 the master flag
    ASSERT_EQ(open(), 0);
    uint16_t v[3] = {9, 9, 9};
    ASSERT_EQ(SICGetCableType(&v[0]), 0);
    ASSERT_EQ(SICGetCableCode2(&v[1]), 0);
    ASSERT_EQ(SICGetCableCode3(&v[2]), 0);
    EXPECT_EQ(v[0], 4u);
    EXPECT_EQ(v[1], 5u);
    EXPECT_EQ(v[2], 1u);
}

// The measuring pin: the register set and put back; a pin the multiplexer refuses gives -101
// and leaves the DPR access lock free for the others.
TEST_F(FalconServicesTest, MeasuringPinIsSelectedAndReleasedAndARefusalFreesTheLock) {
    openTwo();
    useVirtualClock();
    // Opening the card also writes registers. Clearing the journal leaves only the writes of the
    // measurement, which must be pin 7 and then 0, in that order.
    windrv::clearJournal();
    ASSERT_EQ(SICMeasurePin(7), 0);
    std::vector<uint32_t> measured;
    for (auto [reg, value] : registerWrites())
        if (reg == ISA_REG_MEASURE) measured.push_back(value);
    EXPECT_EQ(measured, (std::vector<uint32_t>{XpMeasureValue(7), XpMeasureValue(0)}));
    EXPECT_EQ(SICSelectMeasurePin(XP_PINS + 1), FALCON_MUX_ERROR);
    // The lock is tried from a second thread, since a lock still held by this one would keep the
    // other waiting. wait_for() would then report a timeout instead of ready.
    auto other = std::async(std::launch::async, [] {
        DPRSelectPage(SICGetMasterDevice());
        return DPRUnlock(SICGetMasterDevice(), 1);
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A new pin configuration initialises the multiplexer again: the connections are gone, on the
// chip and in the slaves' records.
TEST_F(FalconServicesTest, PinConfigurationInitialisesTheBoardsAgain) {
    openTwo();
    ASSERT_EQ(SICSelectMux(a_, 4, 1), 0);
    uint16_t flags[CARD_PIN_CONFIG_ENTRIES] = {};
    flags[4] = 1;
    ASSERT_EQ(SICSetPinConfiguration(flags), 0);
    EXPECT_EQ(FalconPinConfiguration()[4], 1u);
    EXPECT_EQ(FalconBoards().board[0].pages[0].uartPins[1], 0u);
    EXPECT_EQ(XpIoctlVariant().boards[0].pins[4], XP_FREE);
    uint32_t wide[CARD_PIN_CONFIG_ENTRIES] = {};
    // A conversion that kept only the low 16 bits would turn 0x10000 into 0. The entry must stay
    // non-zero, and entry 4 from the earlier call must be gone, because the whole table is
    // replaced.
    wide[9] = 0x10000; // set in its high half only
    ASSERT_EQ(SICSetPinConfigurationWide(wide), 0);
    EXPECT_NE(FalconPinConfiguration()[9], 0u);
    EXPECT_EQ(FalconPinConfiguration()[4], 0u);
    EXPECT_EQ(SICSetPinConfiguration(nullptr), SI_INVALID_PARAMETER);
}

TEST_F(FalconServicesTest, CloseHoldsTheSlaveInResetAndFreesEverything) {
    openTwo();
    useVirtualClock();
    auto board = card(1);
    // The slave is released first, so that finding it held in reset afterwards can be put down to
    // the close.
    FalconResetHook(b_, 0);
    EXPECT_TRUE(board->slaveReleased(2));
    ASSERT_EQ(SICSetLevelChannel(b_, 0, 3), 0);
    ASSERT_EQ(SICCloseSlave(b_), 0);
    EXPECT_FALSE(board->slaveReleased(2));
    EXPECT_EQ(device(0, 1), nullptr);
    EXPECT_EQ(FalconLevelSlotAt(0).device, nullptr) << "no slot keeps the closed device";
    EXPECT_EQ(SICCountSlaves(), 1u);
    // b_ still has the old address, but no page record holds it any more. The call must refuse it
    // by comparing, since the device behind it is gone.
    EXPECT_EQ(SICCloseSlave(b_), SI_INVALID_PARAMETER) << "no longer a slave of the card";
}

} // namespace
