// The driver stand-in's devices and requests: which devices exist, what every request of the
// window boards does, what a bad request gets, and the Vireo's log.
#include "windrv_fixture.h"

#include <cstring>

using windrvtest::WindrvTest;

TEST_F(WindrvTest, DevicesExistByTheirMarkersAndNamesIgnoreCase) {
    EXPECT_EQ(open(WIN_DEVICE_VIREO), -1) << "no marker";
    EXPECT_EQ(open("\\\\.\\nosuchdevice"), -1);
    EXPECT_EQ(open(nullptr), -1);
    marker("vireo0");
    marker("CRVdrv");
    marker("vondacpci");
    EXPECT_GE(open(WIN_DEVICE_VIREO), 0);
    EXPECT_GE(open("\\\\.\\VIREO0"), 0);
    EXPECT_GE(open(WIN_DEVICE_CARD_DRIVER), 0);
    EXPECT_GE(open(WIN_DEVICE_PCI_DRIVER), 0);
    // The markers are still in the folder, so the failure that follows comes from the variable
    // alone.
    unsetenv("VCI_SIM_DIR");
    EXPECT_EQ(open(WIN_DEVICE_CARD_DRIVER), -1) << "no simulation folder, no device";
}

TEST_F(WindrvTest, BoardQueryReportsTheBoardsFields) {
    marker("CRVdrv");
    board(1, 2, 0x0A);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    WinDprBoardQuery q{};
    // The same structure is input and output: the index goes in, and the board's fields come back.
    ASSERT_TRUE(control(h, WIN_DPR_BOARD_QUERY, &q, sizeof q, &q, sizeof q));
    EXPECT_EQ(q.index, 0u);
    EXPECT_EQ(q.ioBase, 0xE001u);
    EXPECT_EQ(q.memoryAddress, 0xFEB00001u);
    // This is the size of one page, not of the board's two.
    EXPECT_EQ(q.memorySizeKb, 16u);
    // A cleared structure keeps the first answer from passing into the second query.
    q = WinDprBoardQuery{};
    q.index = 1;
    EXPECT_FALSE(control(h, WIN_DPR_BOARD_QUERY, &q, sizeof q, &q, sizeof q)) << "no board 2";
    uint16_t config = 0;
    ASSERT_TRUE(transfer(h, WIN_DPR_PORT_READ, DPR_PORT_CONFIG, &config, 1));
    EXPECT_EQ(config, 0x0Au);
}

TEST_F(WindrvTest, BoardFileOfTheWrongSizeOrMagicIsNoBoard) {
    marker("CRVdrv");
    board(1, 2);
    board(2, 1);
    // One byte less than a two-page board needs. Board 2 keeps its right size and loses its magic
    // below, so each board has one fault.
    ASSERT_EQ(truncate(dprsim::boardFilePath(dir_.path(), 1).c_str(),
                       off_t(dprsim::boardFileBytes(2) - 1)),
              0);
    {
        // Opening for both input and output leaves the rest of the file and its size alone. The
        // block closes the stream, so the bytes are in the file before the driver looks.
        std::fstream f(dprsim::boardFilePath(dir_.path(), 2),
                       std::ios::in | std::ios::out | std::ios::binary);
        f.write("XXXX", 4);
    }
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    for (uint32_t index : {0u, 1u}) {
        WinDprBoardQuery q{};
        q.index = index;
        EXPECT_FALSE(control(h, WIN_DPR_BOARD_QUERY, &q, sizeof q, &q, sizeof q)) << index;
    }
    // The same bad files must also be refused by mapping and by memory requests, not just by the
    // query.
    EXPECT_EQ(map(h), nullptr);
    uint8_t b = 0;
    EXPECT_FALSE(transfer(h, WIN_DPR_MEM_BYTE_READ, 0, &b, 1));
}

TEST_F(WindrvTest, MemoryRequestsReachTheSelectedPageInMemoryOrder) {
    marker("CRVdrv");
    dprsim::BoardFile& card = board(1, 2);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    // The count is 2 words, so all four bytes go to 0x100 to 0x103.
    ASSERT_TRUE(transfer(h, WIN_DPR_MEM_WORD_WRITE, 0x100, bytes, 2));
    // 0x3FFF is the last byte of a page.
    ASSERT_TRUE(transfer(h, WIN_DPR_MEM_BYTE_WRITE, 0x3FFF, bytes, 1));
    EXPECT_EQ(card.loadByte(1, 0x100), 0x11);
    EXPECT_EQ(card.loadByte(1, 0x103), 0x44);
    // 0x33 lies at 0x102 and 0x44 at 0x103, so the word is 0x4433.
    EXPECT_EQ(card.loadWord(1, 0x102), 0x4433) << "little-endian in the DPR";
    EXPECT_EQ(card.loadByte(1, 0x3FFF), 0x11);
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 2));
    card.storeByte(2, 0x100, 0x99);
    uint8_t got[3] = {};
    ASSERT_TRUE(transfer(h, WIN_DPR_MEM_BYTE_READ, 0x100, got, 3));
    EXPECT_EQ(got[0], 0x99) << "page 2 now";
    // The board has two pages. Selecting page 3 and the requests on it succeed all the same; the
    // write is dropped without an error.
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 3));
    ASSERT_TRUE(transfer(h, WIN_DPR_MEM_BYTE_WRITE, 0x100, bytes, 1));
    // One word fills got[0] and got[1].
    ASSERT_TRUE(transfer(h, WIN_DPR_MEM_WORD_READ, 0x100, got, 1));
    EXPECT_EQ(got[0], 0xFF) << "a page the board does not have reads 0xFF";
    EXPECT_EQ(got[1], 0xFF);
    // Both real pages are checked, as the lost byte could have landed in either.
    EXPECT_EQ(card.loadByte(1, 0x100), 0x11) << "and keeps nothing written";
    EXPECT_EQ(card.loadByte(2, 0x100), 0x99);
}

TEST_F(WindrvTest, SemaphoreWordsThroughRequestsFollowBothSides) {
    marker("CRVdrv");
    dprsim::BoardFile& card = board(1, 1);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    // The word is laid out low byte first by hand, so the test does not depend on the byte order
    // of the machine it runs on.
    auto hostWrite = [&](unsigned n, uint16_t v) {
        const uint8_t le[2] = {uint8_t(v), uint8_t(v >> 8)};
        return transfer(h, WIN_DPR_MEM_WORD_WRITE, DPR_SEMAPHORE_OFFSET_OF(n), le, 1);
    };
    auto hostRead = [&](unsigned n) {
        // The 0xAA filling shows a request that succeeds without delivering: the result would be
        // 0xAAAA, neither 0 nor 1.
        uint8_t le[2] = {0xAA, 0xAA};
        EXPECT_TRUE(transfer(h, WIN_DPR_MEM_WORD_READ, DPR_SEMAPHORE_OFFSET_OF(n), le, 1));
        return uint16_t(le[0] | le[1] << 8);
    };
    EXPECT_EQ(hostRead(0), 1u) << "free reads 1";
    ASSERT_TRUE(hostWrite(0, DPR_SEMAPHORE_REQUEST));
    EXPECT_EQ(hostRead(0), 0u) << "granted";
    EXPECT_FALSE(card.request(dprsim::Side::Card, 0)) << "the card does not get it";
    ASSERT_TRUE(hostWrite(0, DPR_SEMAPHORE_RELEASE));
    // The card's request doubles as the proof that the PC's release took effect.
    EXPECT_TRUE(card.request(dprsim::Side::Card, 0));
    ASSERT_TRUE(hostWrite(0, DPR_SEMAPHORE_REQUEST));
    EXPECT_EQ(hostRead(0), 1u) << "the card holds it";
    card.release(dprsim::Side::Card, 0);
    EXPECT_EQ(hostRead(0), 1u) << "a request is not kept waiting";
    const uint8_t zero = 0;
    // A zero written to the low byte alone is taken as a request, without the high byte of the
    // word.
    ASSERT_TRUE(transfer(h, WIN_DPR_MEM_BYTE_WRITE, DPR_SEMAPHORE_OFFSET_OF(7), &zero, 1));
    EXPECT_EQ(card.owner(7), uint32_t(dprsim::Side::Host)) << "a byte write of the low byte";
}

// Every row fails, and the board file is byte for byte what it was.
TEST_F(WindrvTest, BadRequestsFailAndTouchNothing) {
    marker("CRVdrv");
    board(1, 2);
    const int32_t h = open(WIN_DEVICE_CARD_DRIVER);
    // Taken after the board is made and before the first request, for the comparison at the end.
    const std::string before = file("dpr1.mem");
    // Larger than the longest plain row, 0x2009 words or 0x4012 bytes, so those rows fail for
    // their range and not for a short buffer.
    uint8_t buffer[0x5000] = {};
    uint16_t value = 0x1234;
    WinDevAddr nowhere = 0x1000;
    struct Row {
        const char* what;
        uint32_t code;
        uint32_t offset;
        const void* data;
        uint32_t count;
        uint32_t inSize; // 0: the record's own
        uint32_t outSize;
    };
    // The space ends at 0x4010, so 2 bytes at 0x400F and 2 words at 0x400E both run over it. Two
    // rows guard against 32-bit arithmetic: 0xFFFFFFFF + 2 wraps to 1, and 0x80000001 words of 2
    // bytes wrap to 2, which would both look like small, valid ranges.
    const Row rows[] = {
        {"unknown code", 0x80002FFC, 0, buffer, 1, 0, 0},
        {"port 32", WIN_DPR_PORT_WRITE, DPR_PORTS, &value, 1, 0, 0},
        {"port count 2", WIN_DPR_PORT_WRITE, 0, &value, 2, 0, 0},
        {"port without data", WIN_DPR_PORT_WRITE, 0, nullptr, 1, 0, 0},
        {"register 40", WIN_DPR_REG_WRITE, 40, &value, 1, 0, 0},
        {"record 12 bytes", WIN_DPR_PORT_WRITE, 0, &value, 1, 12, 0},
        {"output where none is", WIN_DPR_PORT_WRITE, 0, &value, 1, 0, 4},
        {"byte at 0x4010", WIN_DPR_MEM_BYTE_WRITE, 0x4010, buffer, 1, 0, 0},
        {"2 bytes at 0x400F", WIN_DPR_MEM_BYTE_WRITE, 0x400F, buffer, 2, 0, 0},
        {"0x4011 bytes at 0", WIN_DPR_MEM_BYTE_WRITE, 0, buffer, 0x4011, 0, 0},
        {"offset wraps", WIN_DPR_MEM_BYTE_WRITE, 0xFFFFFFFF, buffer, 2, 0, 0},
        {"words at an odd offset", WIN_DPR_MEM_WORD_WRITE, 1, buffer, 1, 0, 0},
        {"2 words at 0x400E", WIN_DPR_MEM_WORD_WRITE, 0x400E, buffer, 2, 0, 0},
        {"0x2009 words", WIN_DPR_MEM_WORD_WRITE, 0, buffer, 0x2009, 0, 0},
        {"words count wraps", WIN_DPR_MEM_WORD_WRITE, 0, buffer, 0x80000001, 0, 0},
        {"memory without data", WIN_DPR_MEM_BYTE_WRITE, 0, nullptr, 4, 0, 0},
        {"board 2 absent", WIN_DPR_MEM_BYTE_WRITE + WIN_DPR_BOARD2, 0, buffer, 1, 0, 0},
        {"board 2 port", WIN_DPR_PORT_WRITE + WIN_DPR_BOARD2, 0, &value, 1, 0, 0},
    };
    for (const Row& r : rows) {
        const WinDprTransfer t = record(r.offset, r.data, r.count);
        uint8_t out[8] = {};
        EXPECT_FALSE(control(h, r.code, &t, r.inSize ? r.inSize : sizeof t,
                             r.outSize ? out : nullptr, r.outSize))
            << r.what;
    }
    WinDprBoardQuery q{};
    // The index counts from 0, and 0 and 1 stand for the two boards, so 2 is the first one out of
    // range.
    q.index = 2;
    EXPECT_FALSE(control(h, WIN_DPR_BOARD_QUERY, &q, sizeof q, &q, sizeof q)) << "index 2";
    q.index = 0;
    EXPECT_FALSE(control(h, WIN_DPR_BOARD_QUERY, &q, 24, &q, 24)) << "query of 24 bytes";
    WinDevAddr a = 0;
    EXPECT_FALSE(control(h, WIN_DPR_MAP_WINDOW + WIN_DPR_BOARD2, nullptr, 0, &a, sizeof a));
    EXPECT_FALSE(control(h, WIN_DPR_MAP_WINDOW, nullptr, 0, &a, 4)) << "address in 4 bytes";
    EXPECT_FALSE(control(h, WIN_DPR_UNMAP_WINDOW, &nowhere, sizeof nowhere, nullptr, 0));
    // A Vireo request on the card driver's handle: a code is valid for its own device only.
    EXPECT_FALSE(control(h, WIN_VIREO_ENABLE, &value, 4, nullptr, 0)) << "not the Vireo";
    EXPECT_FALSE(control(4242, WIN_DPR_BOARD_QUERY, &q, sizeof q, &q, sizeof q)) << "no handle";
    EXPECT_EQ(file("dpr1.mem"), before);
    // No request in this test is meant to succeed, so a journal entry marked ok would be one that
    // slipped through.
    for (const windrv::Request& r : windrv::journal())
        EXPECT_FALSE(r.ok) << std::hex << r.code;
}

TEST_F(WindrvTest, VireoLogsOneLinePerRequest) {
    marker("vireo0");
    board(1, 1);
    const int32_t h = open(WIN_DEVICE_VIREO);
    const uint32_t on = 1, off = 0;
    WinDevAddr window = 0;
    ASSERT_TRUE(control(h, WIN_VIREO_ENABLE, &on, 4, nullptr, 0));
    // The address is asked for between switching on and switching off, as it is 0 while the Vireo
    // is not enabled.
    ASSERT_TRUE(control(h, WIN_VIREO_WINDOW_ADDRESS, nullptr, 0, &window, sizeof window));
    EXPECT_NE(window, 0u);
    ASSERT_TRUE(control(h, WIN_VIREO_ENABLE, &off, 4, nullptr, 0));
    ASSERT_TRUE(writePort(h, DPR_PORT_PAGE, 1));
    ASSERT_TRUE(writePort(h, DPR_PORT_CONTROL, DPR_RESET_ASSERT));
    uint8_t two[2];
    ASSERT_TRUE(transfer(h, WIN_DPR_MEM_WORD_READ, 0x10, two, 1));
    ASSERT_TRUE(control(h, WIN_VIREO_ETH_SWITCH, &off, 4, nullptr, 0));
    // The refused request is part of the test, as it gets its line in the log too.
    EXPECT_FALSE(control(h, 0x80002FFC, nullptr, 0, nullptr, 0));
    // Codes are in hex and the numbers after them in decimal. A port write logs its value and
    // port, so the reset line shows 254 at 18; the memory read logs its count and offset, 1 at 16
    // for one word at 0x10. Opening the device adds no line.
    EXPECT_EQ(file("vireo0.log"), "0x80002400 1\n"
                                  "0x80002408 0\n"
                                  "0x80002400 0\n"
                                  "0x80002004 1 at 0\n"
                                  "0x80002004 254 at 18\n"
                                  "0x80002018 1 at 16\n"
                                  "0x80002620 0\n"
                                  "0x80002FFC 0\n");
}

TEST_F(WindrvTest, VireoWindowAddressOnlyWhileEnabledWithABoard) {
    marker("vireo0");
    // Starting at 1 shows that the request really writes the 0. It succeeds without a window too,
    // so a caller must look at the address and not just at the result.
    WinDevAddr window = 1;
    const uint32_t on = 1;
    int32_t h = open(WIN_DEVICE_VIREO);
    ASSERT_TRUE(control(h, WIN_VIREO_WINDOW_ADDRESS, nullptr, 0, &window, sizeof window));
    EXPECT_EQ(window, 0u) << "not enabled";
    ASSERT_TRUE(control(h, WIN_VIREO_ENABLE, &on, 4, nullptr, 0));
    ASSERT_TRUE(control(h, WIN_VIREO_WINDOW_ADDRESS, nullptr, 0, &window, sizeof window));
    EXPECT_EQ(window, 0u) << "no board";
    dprsim::BoardFile& card = board(1, 1);
    card.storeByte(1, 0x20, 0x5A);
    // The device is opened and enabled again now that the board exists.
    h = open(WIN_DEVICE_VIREO);
    ASSERT_TRUE(control(h, WIN_VIREO_ENABLE, &on, 4, nullptr, 0));
    ASSERT_TRUE(control(h, WIN_VIREO_WINDOW_ADDRESS, nullptr, 0, &window, sizeof window));
    ASSERT_NE(window, 0u);
    // The byte stored on the card's side is found at the address, so it is that of the board's
    // page 1.
    EXPECT_EQ(std::atomic_ref<uint8_t>(reinterpret_cast<uint8_t*>(uintptr_t(window))[0x20]).load(),
              0x5A);
    // The board is still there and enabling still succeeds, so the marker's text alone makes the
    // address 0.
    marker("vireo0", "disabled\n");
    h = open(WIN_DEVICE_VIREO);
    ASSERT_TRUE(control(h, WIN_VIREO_ENABLE, &on, 4, nullptr, 0));
    ASSERT_TRUE(control(h, WIN_VIREO_WINDOW_ADDRESS, nullptr, 0, &window, sizeof window));
    EXPECT_EQ(window, 0u) << "a driver that is disabled";
}
