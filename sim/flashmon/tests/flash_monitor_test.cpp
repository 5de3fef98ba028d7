// The simulated flash monitor on its own, byte for byte as a host would speak to it: the
// directory, a programmed code with its check words, refusals, deletion, the start of a code,
// the dump and the faults.
#include "flashmonsim/flash_monitor.h"

#include "simfirmware/sim_fw_crc.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes entryBytes(const std::string& name, uint8_t type, uint32_t length) {
    Bytes b(36, 0);
    for (size_t i = 0; i < name.size() && i < 20; ++i)
        b[i] = uint8_t(name[i]);
    b[21] = 7, b[22] = type;
    for (int i = 0; i < 4; ++i)
        b[24 + i] = uint8_t(length >> (8 * i));
    return b;
}

struct Host {
    flashmon::FlashMonitor& m;
    void send(Bytes b) { m.write(b.data(), b.size()); }
    Bytes take(size_t n) {
        Bytes b(n);
        EXPECT_EQ(m.read(b.data(), n), n);
        return b;
    }
};

TEST(FlashMonitorModel, ProgramsAnsweringCheckWordsListsAndStarts) {
    flashmon::FlashMonitor m({1000, 10, 0x11223344});
    Host h{m};
    std::string startedByCallback;
    m.onStart = [&](const std::string& name) { startedByCallback = name; };

    Bytes header = {0x81};
    const Bytes e = entryBytes("ABCDEFGHIJKLMNOPQRST", 'F', 18);
    header.insert(header.end(), e.begin(), e.end());
    h.send(header);
    EXPECT_EQ(h.take(2), (Bytes{0x81, 0}));
    const Bytes data = {1, 2};
    const uint16_t check = simfw::segmentCheck(0x40, data.data(), 2);
    h.send({0x40, 0, 0, 0, 2, 0, 1, 2, uint8_t(check), uint8_t(check >> 8)});
    EXPECT_EQ(h.take(2), (Bytes{uint8_t(check), uint8_t(check >> 8)}));
    h.send({0, 0, 0, 0, 0, 0, 0x10, 0x0E});
    EXPECT_EQ(h.take(3), (Bytes{0x10, 0x0E, 0}));
    ASSERT_EQ(m.entries().size(), 1u);
    EXPECT_EQ(m.entries()[0].segments.size(), 1u);
    EXPECT_EQ(m.freeBytes(), 1000u - 36 - 18);

    h.send({0x84});
    Bytes listing = {0, 1, 0};
    listing.insert(listing.end(), e.begin(), e.end());
    EXPECT_EQ(h.take(3 + 36), listing);

    // No room for a code of 1000 bytes; a name not in the directory does not start.
    header = {0x81};
    const Bytes big = entryBytes("BIG", 'F', 1000);
    header.insert(header.end(), big.begin(), big.end());
    h.send(header);
    EXPECT_EQ(h.take(2), (Bytes{0x81, 0x06}));
    Bytes start = {0x83, 'N', 'O'};
    start.resize(21, 0);
    h.send(start);
    EXPECT_EQ(h.take(2), (Bytes{0x83, 1}));
    // The code starts only with the lone 0x83 after the accepted name (without case).
    start = {0x83, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
             'k',  'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'};
    h.send(start);
    EXPECT_EQ(h.take(2), (Bytes{0x83, 0}));
    EXPECT_EQ(m.started(), "");
    h.send({0x83});
    EXPECT_EQ(m.started(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(startedByCallback, "ABCDEFGHIJKLMNOPQRST");
    h.send({0x90}); // the code runs now: the monitor answers nothing
    EXPECT_EQ(m.available(), 0u);
    EXPECT_EQ(m.commands(), (Bytes{0x81, 0x84, 0x81, 0x83, 0x83}));
}

TEST(FlashMonitorModel, DeletionNeedsItsCheckAndEraseItsWord) {
    flashmon::FlashMonitor m;
    Host h{m};
    flashmon::Entry a;
    a.name = "A";
    a.type = 'G';
    a.length = 10;
    flashmon::Entry locked = a;
    locked.name = "LOCKED";
    locked.undeletable = true;
    m.addEntry(a);
    m.addEntry(locked);
    auto deletion = [](const std::string& name, bool goodCheck) {
        Bytes b(36, 0);
        for (size_t i = 0; i < name.size(); ++i)
            b[i] = uint8_t(name[i]);
        const uint16_t crc = uint16_t(simfw::crc16(b.data(), 32) ^ (goodCheck ? 0 : 1));
        b[32] = uint8_t(crc), b[33] = uint8_t(crc >> 8);
        b.insert(b.begin(), 0x8B);
        return b;
    };
    h.send(deletion("a", false));
    EXPECT_EQ(h.take(2), (Bytes{0x8B, 2}));
    h.send(deletion("LOCKED", true));
    EXPECT_EQ(m.available(), 0u); // never answered
    h.send(deletion("a", true));
    EXPECT_EQ(h.take(2), (Bytes{0x8B, 0}));
    h.send(deletion("a", true));
    EXPECT_EQ(h.take(2), (Bytes{0x8B, 1}));
    h.send({0x82, 0x00, 0x00});
    EXPECT_EQ(h.take(2), (Bytes{0x82, 1}));
    EXPECT_EQ(m.entries().size(), 1u);
    h.send({0x82, 0xA5, 0x5A});
    EXPECT_EQ(h.take(2), (Bytes{0x82, 0}));
    EXPECT_TRUE(m.entries().empty());
}

TEST(FlashMonitorModel, DumpWordAndFaults) {
    flashmon::FlashMonitor m({4096, 10, 0xCAFEF00D});
    Host h{m};
    m.setMemory(true, 0x100, {1, 2, 3});
    h.send({0x85, 0xFF, 0x00, 0, 0, 4, 0, 0, 0});
    EXPECT_EQ(h.take(6), (Bytes{0x85, 0, 0xFF, 1, 2, 3}));
    h.send({0x90});
    EXPECT_EQ(h.take(6), (Bytes{0x90, 0, 0x0D, 0xF0, 0xFE, 0xCA}));

    m.faults().extraBytes = 2;
    m.faults().extraDirectoryCount = 3;
    h.send({0x84});
    EXPECT_EQ(h.take(5), (Bytes{0, 3, 0, 0xEE, 0xEE}));
    m.faults() = {};
    m.faults().silent = true;
    h.send({0x90, 0x84, 0x8C});
    EXPECT_EQ(m.available(), 0u);
    EXPECT_EQ(m.commands().size(), 6u);
}

std::atomic<uint64_t> g_nowUs{0};
uint64_t nowUs() {
    return g_nowUs;
}
void advance(uint64_t us) {
    g_nowUs += us;
}

TEST(FlashMonitorModel, LinkReceiveWaitsOnThePlatformPauseUntilTheAnswerIsWhole) {
    plat::setMonoUsSource(nowUs);
    plat::setPauseHook(advance);
    flashmon::FlashMonitor m({4096, 25, 0x01020304});
    uint8_t command = 0x90;
    flashmon::Piece out{&command, 1};
    ASSERT_EQ(flashmon::linkSend(&m, 1, &out), 0);
    uint8_t head[2], word[4], more[1];
    flashmon::Piece in[2] = {{head, 2}, {word, 4}};
    const uint64_t before = g_nowUs;
    flashmon::Piece tooMuch[3] = {{head, 2}, {word, 4}, {more, 1}};
    EXPECT_EQ(flashmon::linkReceive(&m, 0, 3, tooMuch), 1); // 7 bytes asked, 6 there
    EXPECT_EQ(g_nowUs - before, 25000u);
    EXPECT_EQ(flashmon::linkReceive(&m, 300, 3, tooMuch), 1);
    EXPECT_EQ(g_nowUs - before, 325000u);
    EXPECT_EQ(flashmon::linkReceive(&m, 0, 2, in), 0);
    EXPECT_EQ(word[0], 0x04);
    EXPECT_EQ(flashmon::linkReceive(nullptr, 0, 2, in), 1);
    plat::setPauseHook(nullptr);
    plat::setMonoUsSource(nullptr);
}

} // namespace
