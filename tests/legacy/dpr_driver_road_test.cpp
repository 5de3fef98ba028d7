// The drivers of the DPR cards against simulated boards in processes of their own (dprfw) and
// against a second process of the PC at the Quasar's driver.
#include "dpr_fixture.h"

#include "legacydpr/dpr_card_slots.h"

#include "dpr/dpr_layout.h"
#include "platform/clock.h"

#include <atomic>
#include <csignal>

using dprtest::DprTest;

namespace {

// A clock that moves 50 ms at every look: a wait of 50 ms on it ends at its first look back.
std::atomic<uint64_t> g_ticking{1'000'000'000};
uint64_t tickingNowUs() {
    // fetch_add returns the value before the step: the first look gives 1,000,000,000 us, the
    // second 1,000,050,000, so a wait that begins at the first has used up its 50,000 us at the
    // second without real time passing.
    return g_ticking.fetch_add(50'000);
}

struct Opened {
    uint16_t result;
    uint32_t memory;
    uint16_t pages;
    uint32_t secondMemory;
    uint16_t secondPages;
};
Opened openDriver(uint16_t mode) {
    // Zeroed first, so an output the driver does not write reads as 0 in the rows that expect
    // nothing found.
    Opened o{};
    o.result = DPRAMDriverOpen(&o.memory, &o.pages, &o.secondMemory, &o.secondPages, mode);
    return o;
}

// A second process of the PC at the driver.
class Peer {
  public:
    // True means only that the peer started and printed its first line. It prints "open <result>"
    // for a refused open too, so the caller has to compare the line. The peer flushes that line
    // before it waits, so a line "open 0" arrives while the peer still holds the driver.
    bool open(uint16_t mode, std::string& line) {
        if (!process_.startPiped({testkit::builtProgram("dpr_driver_peer"), std::to_string(mode)}))
            return false;
        return process_.readLine(line);
    }
    // SIGKILL cannot be caught, so the peer never reaches its DPRAMDriverClose().
    void kill() { process_.stop(SIGKILL); }
    // Lets it close the driver and end.
    int close() { return process_.stop(SIGTERM); }

  private:
    testkit::CChildProcess process_;
};

} // namespace

// Two boards: the one with configuration bit 3 is the master, whichever it is; a board of two
// pages loses the test byte on its third.
TEST_F(DprTest, CardDriverFindsTheMasterAndCountsPages) {
    marker("CRVdrv");
    struct Row {
        uint16_t config1, config2;
        uint32_t master;
        uint32_t memory, secondMemory;
        uint16_t pages, secondPages;
    };
    // The first pair of outputs belongs to the master, not to board 1. With board 2 as master
    // (second row) the pair is 0xFEB10000 with 2 pages, and board 1 with its 6 pages comes second.
    // Two masters or none still open the driver, but all four outputs stay 0.
    const Row rows[] = {
        {DPR_CONFIG_MASTER | 0x45, 0x00, 0, 0xFEB00000u, 0xFEB10000u, 6, 2},
        {0x00, DPR_CONFIG_MASTER | 0x45, 1, 0xFEB10000u, 0xFEB00000u, 2, 6},
        {DPR_CONFIG_MASTER, DPR_CONFIG_MASTER, BOARD_INFO_NO_MASTER, 0, 0, 0, 0},
        {0x00, 0x00, BOARD_INFO_NO_MASTER, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.config1 << "/" << r.config2);
        // The same board numbers start again in each row, so the boards of the row before, and
        // their board files, have to go first.
        stopBoards();
        ASSERT_TRUE(startBoard(1, 6, r.config1));
        ASSERT_TRUE(startBoard(2, 2, r.config2));
        const Opened o = openDriver(DPRAM_MODE_CARD_DRIVER);
        EXPECT_EQ(o.result, DPRAM_OPENED);
        EXPECT_EQ(o.memory, r.memory);
        EXPECT_EQ(o.pages, r.pages);
        EXPECT_EQ(o.secondMemory, r.secondMemory);
        EXPECT_EQ(o.secondPages, r.secondPages);
        const BoardInfoRecord info = DPRAMQueryBoards();
        EXPECT_EQ(info.boardCount, 2u);
        EXPECT_EQ(info.masterSelector, r.master);
        // Neither a page count of these boards nor 0, so the 0 expected after the failing call
        // shows that the call itself wrote it.
        uint16_t n = 99;
        if (r.master == BOARD_INFO_NO_MASTER) {
            EXPECT_EQ(DPRAMCountPages(1, &n), -7);
            EXPECT_EQ(n, 0);
            uint8_t* w = nullptr;
            EXPECT_EQ(DPRAMMapWindow(1, &w), 255);
            EXPECT_EQ(info.cableType, BOARD_INFO_NOT_FOUND);
        } else {
            // 0x4D is the row's 0x45 with the master bit 0x08 added, binary 01 001 101. The 1 in
            // boardInfo is therefore the master bit itself.
            EXPECT_EQ(info.cableType, 5u);  // bits 0-2 of 0x4D
            EXPECT_EQ(info.boardInfo, 1u);  // bits 3-5
            EXPECT_EQ(info.boardField, 1u); // bits 6-7
            // Selector 2 means the slave, not the board started as number 2: in the second row it
            // counts the 6 pages of board 1.
            EXPECT_EQ(DPRAMCountPages(2, &n), 0);
            EXPECT_EQ(n, r.secondPages);
        }
        EXPECT_EQ(DPRAMCountPages(3, &n), -1);
        DPRAMDriverClose();
    }
}

TEST_F(DprTest, OneBoardIsTheMasterAndItsKindComesFromPort26) {
    marker("vondacpci");
    struct Row {
        uint16_t config;
        uint32_t kind;
    };
    // All of bits 0-3 count for the kind: 0x04 gives 1, but 0x0C, the same with bit 3 set, gives
    // 0. A single board needs no bit 3 to be the master, so masterSelector is 0 in each row.
    for (const Row& r : {Row{0x04, 1}, Row{0x05, 2}, Row{0x06, 2}, Row{0x0C, 0}, Row{0x07, 0}}) {
        stopBoards();
        ASSERT_TRUE(startBoard(1, 3, r.config));
        // The refused open must leave nothing behind that hinders the open in PCI mode right after
        // it.
        EXPECT_EQ(openDriver(DPRAM_MODE_CARD_DRIVER).result, DPRAM_CANNOT_OPEN)
            << "only the PCI card driver is there";
        const Opened o = openDriver(DPRAM_MODE_PCI);
        EXPECT_EQ(o.result, DPRAM_OPENED);
        EXPECT_EQ(o.pages, 3);
        EXPECT_EQ(o.secondPages, 0);
        const BoardInfoRecord info = DPRAMQueryBoards();
        EXPECT_EQ(info.boardCount, 1u);
        EXPECT_EQ(info.masterSelector, 0u);
        EXPECT_EQ(info.pciKind, r.kind) << std::hex << r.config;
        uint16_t n = 0;
        // A missing board gives -1, unlike the -7 for two boards without a single master.
        EXPECT_EQ(DPRAMCountPages(2, &n), -1) << "no second board";
        uint8_t* w = nullptr;
        EXPECT_EQ(DPRAMMapWindow(2, &w), 255);
        DPRAMDriverClose();
    }
    // The marker is still there, so the result speaks for the driver alone; only the page and
    // board counts tell that no card answers.
    stopBoards();
    const Opened none = openDriver(DPRAM_MODE_PCI);
    EXPECT_EQ(none.result, DPRAM_OPENED) << "no board: opened, nothing found";
    EXPECT_EQ(none.pages, 0);
    EXPECT_EQ(DPRAMQueryBoards().boardCount, 0u);
}

TEST_F(DprTest, MappedWindowShowsWhatTheBoardWroteAndFollowsThePage) {
    marker("CRVdrv");
    ASSERT_TRUE(startBoard(1, 3, DPR_CONFIG_MASTER));
    ASSERT_EQ(openDriver(DPRAM_MODE_CARD_DRIVER).result, DPRAM_OPENED);
    uint8_t* w = nullptr;
    ASSERT_EQ(DPRAMMapWindow(1, &w), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(textAt(w, 0x10), "dprfw board 1 page 1");
    auto board = card(1);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->reg(DPR_PORT_CONTROL), 0u) << "the mapping holds the slave in reset";
    EXPECT_EQ(board->loadByte(2, 0), 0x55) << "the page count's test byte";
    // The window shows one page at a time. Writing the page port changes what w points to without
    // a new mapping, so text read earlier through w is no longer there.
    DrvWritePort(DPR_PORT_PAGE, 3);
    EXPECT_EQ(textAt(w, 0x10), "dprfw board 1 page 3") << "same pointer, other page";
    EXPECT_EQ(DrvReadPort(DPR_PORT_PAGE), 3);
    EXPECT_EQ(DPRAMUnmapWindow(w), 0u) << "the unmap request returns no bytes";
    // The 0 from the unmap is a byte count and cannot tell success from failure, so the journal's
    // last entry has to show that the request was made and went well.
    const auto requests = windrv::journal();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, WIN_DPR_UNMAP_WINDOW);
    EXPECT_TRUE(requests.back().ok);
}

TEST_F(DprTest, BoardTextHasSixLinesEndedByCrLf) {
    marker("CRVdrv");
    ASSERT_TRUE(startBoard(1, 1, 0));
    ASSERT_TRUE(startBoard(2, 1, DPR_CONFIG_MASTER));
    ASSERT_EQ(openDriver(DPRAM_MODE_CARD_DRIVER).result, DPRAM_OPENED);
    char text[512];
    const size_t n = DPRAMBoardText(text, sizeof text);
    EXPECT_EQ(std::string(text, n),
              "base I/O address flag of master board e020 \r\n"
              "base I/O address flag of slave board e000 \r\n"
              "memory address of master board (C_SetMemoryAddress() will set) 4273012736l \r\n"
              "memory address of slave  board (C_SetMemoryAddress() will set) 4272947200l \r\n"
              "MasterBlockMode 0     [0: page mode only (1x16kByte reserved)] \r\n"
              "SlaveBlockMode 0      [1: block mode allowed]\r\n");
    char small[20];
    // The return value is the length of the full text even when the buffer is too small, as with
    // snprintf; the buffer of 20 gets 19 characters and the terminator.
    EXPECT_EQ(DPRAMBoardText(small, sizeof small), n);
    EXPECT_EQ(std::string(small), std::string(text, sizeof small - 1)) << "cut, terminated";
}

TEST_F(DprTest, QuasarModeOpensTheVireoAndItsBoard) {
    marker("vireo0");
    ASSERT_TRUE(startBoard(1, 2, DPR_CONFIG_MASTER));
    const Opened o = openDriver(DPRAM_MODE_VIREO);
    EXPECT_EQ(o.result, DPRAM_OPENED);
    EXPECT_EQ(o.memory, 0xFEB00000u);
    EXPECT_EQ(o.pages, 2);
    EXPECT_TRUE(DPRAMDriverSnapshot().mutexHeld);
    DPRAMDriverClose();
    EXPECT_FALSE(DPRAMDriverSnapshot().mutexHeld);
    // Read after the close, so the last line is the close's own request. rfind from position 0
    // matches only at the start: the first four requests and their order are fixed, while those
    // between them and the last are left open.
    const std::string log = file("vireo0.log");
    EXPECT_EQ(log.rfind("0x80002400 1\n0x80002408 0\n0x80002400 0\n0x800020E8 0\n", 0), 0u) << log;
    EXPECT_TRUE(log.ends_with("\n0x80002400 0\n")) << "the close disables the driver";
}

TEST_F(DprTest, DisabledVireoGivesFourWithItsTraceAndFreesTheMutex) {
    // Opened before the driver call, so that the trace written during the failing open is there to
    // drain.
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    marker("vireo0", "disabled");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    EXPECT_EQ(openDriver(DPRAM_MODE_VIREO).result, DPRAM_DISABLED);
    const std::string traced = drain(*viewer);
    EXPECT_NE(traced.find("Vireo driver is available, but disabled\n"), std::string::npos)
        << traced;
    EXPECT_FALSE(DPRAMDriverSnapshot().mutexHeld);
    EXPECT_EQ(DPRAMDriverSnapshot().handle, -1) << "the handle is closed";
    // Rewriting the marker empties it, which ends the disabled state. The snapshot shows only this
    // process's view of the mutex; an open by another process shows that it is really free.
    marker("vireo0");
    Peer peer;
    std::string line;
    ASSERT_TRUE(peer.open(DPRAM_MODE_VIREO, line));
    EXPECT_EQ(line, "open 0") << "the failed open gave the mutex back";
}

TEST_F(DprTest, MissingVireoGivesOneAndFreesTheMutex) {
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    EXPECT_EQ(openDriver(DPRAM_MODE_VIREO).result, DPRAM_CANNOT_OPEN);
    EXPECT_EQ(openDriver(7).result, DPRAM_CANNOT_OPEN) << "no such mode";
    // The marker comes only now, so both opens above failed without a driver; the peer would get
    // the in-use result if either had kept the mutex.
    marker("vireo0");
    Peer peer;
    std::string line;
    ASSERT_TRUE(peer.open(DPRAM_MODE_VIREO, line));
    EXPECT_EQ(line, "open 0");
}

TEST_F(DprTest, SecondProcessGetsInUseAfterFiftyMillisecondsUntilTheHolderGoes) {
    marker("vireo0");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    Peer holder;
    std::string line;
    ASSERT_TRUE(holder.open(DPRAM_MODE_VIREO, line));
    ASSERT_EQ(line, "open 0");
    // The clock is replaced in this process only, and after the holder has opened; the peers keep
    // the real one.
    plat::setMonoUsSource(tickingNowUs);
    const uint64_t before = g_ticking.load();
    EXPECT_EQ(openDriver(DPRAM_MODE_VIREO).result, DPRAM_IN_USE);
    EXPECT_GE(g_ticking.load() - before, 50'000u) << "it waited its 50 ms";
    // The checks since the clock was set are EXPECTs, which do not leave the test, so the real
    // clock comes back even when one fails.
    plat::setMonoUsSource(nullptr);
    EXPECT_FALSE(DPRAMDriverSnapshot().mutexHeld);
    EXPECT_EQ(holder.close(), 0);
    EXPECT_EQ(openDriver(DPRAM_MODE_VIREO).result, DPRAM_OPENED) << "the holder closed";
    Peer second;
    // This process keeps the driver from the open above until TearDown closes it, so the refusal
    // now goes the other way; 5 is the number of DPRAM_IN_USE.
    ASSERT_TRUE(second.open(DPRAM_MODE_VIREO, line));
    EXPECT_EQ(line, "open 5") << "and now this process holds it";
}

TEST_F(DprTest, KilledHolderFreesTheMutex) {
    marker("vireo0");
    ASSERT_TRUE(startBoard(1, 1, DPR_CONFIG_MASTER));
    Peer holder;
    std::string line;
    ASSERT_TRUE(holder.open(DPRAM_MODE_VIREO, line));
    ASSERT_EQ(line, "open 0");
    holder.kill();
    // A holder that died without closing makes no difference to the next opener: it gets the plain
    // opened result, not a special one.
    EXPECT_EQ(openDriver(DPRAM_MODE_VIREO).result, DPRAM_OPENED);
}
