// The flash-monitor link on a scripted peer: what goes out byte for byte, how long a receive
// waits for a monitor that does not answer (on a virtual clock), the header verdicts, and the
// memory dump's lines.
#include "legacyfw/fw_status.h"
#include "legacyfw/si_mon.h"

#include "legacycommon/lc_crc.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Virtual time in microseconds. It moves only when a pause is asked for, so waits of a minute cost
// nothing and elapsed times can be compared exactly.
std::atomic<uint64_t> g_nowUs{0};
uint64_t nowUs() {
    return g_nowUs.load();
}
void advance(uint64_t us) {
    g_nowUs += us;
}

// The peer: every message the host sent, the reply bytes it will get, and how often it asked.
struct Script {
    std::vector<std::vector<uint8_t>> sent;
    std::deque<uint8_t> replies;
    unsigned receives = 0;
    unsigned answerAfter = 0; // failed receives before the replies are there
    std::vector<uint32_t> waits;
    unsigned idles = 0;
};
// The link takes plain function pointers, which cannot capture a fixture, so the callbacks find
// the running test's script here. SetUp sets it before any call and TearDown clears it.
Script* g_script = nullptr;

// Joins the pieces into one message, so the tests compare the bytes sent and not how the library
// divided them. The unit must be the 7 that link_ was built with.
int16_t sendFn(TLDeviceContext*, uint16_t unit, uint32_t timeout, uint16_t selector, uint16_t count,
               const TLDataPiece* pieces) {
    EXPECT_EQ(unit, 7);
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(selector, 0);
    std::vector<uint8_t> message;
    for (unsigned i = 0; i < count; ++i) {
        const auto* p = static_cast<const uint8_t*>(pieces[i].data);
        message.insert(message.end(), p, p + pieces[i].length);
    }
    g_script->sent.push_back(message);
    return 0;
}

int16_t receiveFn(TLDeviceContext*, uint16_t, uint32_t wait, uint16_t selector, uint16_t count,
                  const TLDataPiece* pieces) {
    EXPECT_EQ(selector, 1);
    Script& s = *g_script;
    ++s.receives;
    s.waits.push_back(wait);
    size_t total = 0;
    for (unsigned i = 0; i < count; ++i)
        total += pieces[i].length;
    // All or nothing: if fewer bytes are queued than the pieces ask for, none is taken and the
    // attempt fails. A script with no replies left thus acts as a monitor that has gone silent.
    if (s.receives <= s.answerAfter || s.replies.size() < total) {
        plat::pauseMs(wait ? wait : 100); // a link waits for its data this long
        return 1;
    }
    for (unsigned i = 0; i < count; ++i)
        for (unsigned k = 0; k < pieces[i].length; ++k) {
            static_cast<uint8_t*>(pieces[i].data)[k] = s.replies.front();
            s.replies.pop_front();
        }
    return 0;
}

void idleFn() {
    ++g_script->idles;
}

// Puts the clock, the pause hook and the script in place before a link call, so receiveFn's pauses
// move the time that the link measures.
class MonitorLink : public ::testing::Test {
  protected:
    void SetUp() override {
        g_script = &script_;
        g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(nowUs);
        plat::setPauseHook(advance);
    }
    void TearDown() override {
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        g_script = nullptr;
    }
    // Counts from the start value that SetUp gives the clock; a test that wants a new zero sets
    // g_nowUs back to it.
    uint64_t elapsedMs() const { return (g_nowUs - 1'000'000'000) / 1000; }
    Script script_;
    SIMonLink link_{nullptr, 7, sendFn, receiveFn, idleFn, nullptr, nullptr};
};

TEST_F(MonitorLink, ReceiveGivesUpOnTheSixthFailureAfterItsTimeout) {
    // The failure at which the total time is reached counts as the first of six. With 5000 and
    // 1000 that is the 5th, at 5 s, so the 10th ends it at 10 s. With 100 ms waits it is the 50th,
    // so the 55th ends it at 5.5 s. An answerAfter of 1000 is never reached.
    struct Case {
        uint32_t totalMs, waitMs;
        unsigned answerAfter;
        int16_t status;
        unsigned receives;
        uint64_t elapsedMs;
    } cases[] = {
        {5000, 1000, 1000, SIMON_TIMEOUT, 10, 10000}, // 5 within the time, 5 late, the 6th ends
        {0, 1000, 1000, SIMON_TIMEOUT, 6, 6000},
        {5000, 0, 1000, SIMON_TIMEOUT, 55, 5500}, // the link's own wait (100 ms here)
        {5000, 1000, 9, 0, 10, 9000},             // the 5th late attempt still gets it
        {5000, 1000, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.totalMs) + "/" + std::to_string(c.waitMs) + " after " +
                     std::to_string(c.answerAfter));
        script_ = Script{};
        script_.answerAfter = c.answerAfter;
        script_.replies = {0x12, 0x34};
        g_nowUs = 1'000'000'000;
        uint8_t r[2] = {};
        TLDataPiece piece{r, 2};
        EXPECT_EQ(SIMonLinkReceive(&link_, c.totalMs, c.waitMs, 1, &piece), c.status);
        EXPECT_EQ(script_.receives, c.receives);
        // The idle function runs once after a failed attempt and not after the one that succeeds:
        // 10 for the first case, 9 for the fourth.
        EXPECT_EQ(script_.idles, c.receives - (c.status == 0 ? 1 : 0));
        EXPECT_EQ(elapsedMs(), c.elapsedMs);
        for (uint32_t w : script_.waits)
            EXPECT_EQ(w, c.waitMs);
    }
}

TEST_F(MonitorLink, DeleteSendsTheNameBlockOrTheEraseWordAndWaitsAMinute) {
    const uint8_t* name = reinterpret_cast<const uint8_t*>("KastorGo");
    // 32 bytes of name padded with zeros, their CRC-16 low byte first, and two zero bytes. The
    // command goes in front only after the CRC is taken, which does not cover it; 37 bytes go out.
    std::vector<uint8_t> block(36, 0);
    std::memcpy(block.data(), name, 8);
    const uint16_t crc = Crc16(block.data(), 32);
    block[32] = uint8_t(crc), block[33] = uint8_t(crc >> 8);
    block.insert(block.begin(), 0x8B);
    script_.replies = {0x8B, 0};
    EXPECT_EQ(SIMonDeleteCode(&link_, "KastorGo"), 0);
    ASSERT_EQ(script_.sent.size(), 1u);
    EXPECT_EQ(script_.sent[0], block);

    // Erase all, and a monitor that never answers: 60 s, then five more late attempts of 1 s.
    script_ = Script{};
    EXPECT_EQ(SIMonDeleteCode(&link_, nullptr), SIMON_TIMEOUT);
    ASSERT_EQ(script_.sent.size(), 1u);
    EXPECT_EQ(script_.sent[0], (std::vector<uint8_t>{0x82, 0xA5, 0x5A}));
    EXPECT_EQ(script_.waits.front(), 1000u);
    // The clock was not reset, and need not be: the first delete was answered at once and used no
    // time. The failure at 60 s is the first of six, so the last comes at 65 s.
    EXPECT_EQ(elapsedMs(), 65000u);
}

TEST_F(MonitorLink, HeaderRepliesRefuseWithFullOrProgrammingError) {
    // The smallest image: only a closing segment, whose 4 + 2 + 2 bytes make the data length of 8.
    FWImage* image = FWNewImage(1);
    ASSERT_NE(image, nullptr);
    image->segments[0] = FWNewSegment(0, 0);
    image->segments[0]->check = 0x0E10;
    image->header.version = 312;
    image->header.build = 5;
    image->header.date = 120315;
    image->header.dataLength = 8;
    struct Case {
        // The reply echoes the command, then gives this verdict byte. 0x02 and 0x04, alone or
        // together, mean full; the other values tried mean a programming error.
        uint8_t byte1;
        int16_t status;
    } cases[] = {{0x02, SIMON_FLASH_FULL},  {0x04, SIMON_FLASH_FULL},  {0x06, SIMON_FLASH_FULL},
                 {0x01, SIMON_PROGRAMMING}, {0x08, SIMON_PROGRAMMING}, {0x80, SIMON_PROGRAMMING}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte1));
        script_ = Script{};
        script_.replies = {0x81, c.byte1};
        EXPECT_EQ(SIMonProgramCode(&link_, "ABCDEFGHIJKLMNOPQRSTUVW", image, nullptr), c.status);
        ASSERT_EQ(script_.sent.size(), 1u); // nothing follows a refused header
        std::vector<uint8_t> header = {0x81};
        const char* name20 = "ABCDEFGHIJKLMNOPQRST"; // cut at 20, no terminator
        header.insert(header.end(), name20, name20 + 20);
        // Date and version share one word: 120315 * 10000 + 312 = 1203150312, which still fits in
        // 32 bits.
        const uint32_t value = 120315u * 10000u + 312u;
        const uint8_t words[] = {0x10, 0x0E};
        const uint32_t crc = ~Crc32Blocks({{words, 2}});
        // After the name: a zero, the build, 'F', a zero and the data length 8, low byte first.
        // The combined word and the CRC over the check words follow, 37 bytes in all.
        for (uint8_t b : {uint8_t(0), uint8_t(5), uint8_t('F'), uint8_t(0), uint8_t(8), uint8_t(0),
                          uint8_t(0), uint8_t(0)})
            header.push_back(b);
        for (int i = 0; i < 4; ++i)
            header.push_back(uint8_t(value >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            header.push_back(uint8_t(crc >> (8 * i)));
        EXPECT_EQ(script_.sent[0], header);
    }
    FWFreeImage(&image);
}

TEST_F(MonitorLink, DumpPrintsSixteenBytesALineWithTheirTextFromColumn60) {
    script_.replies = {0x91, 0};
    // Sixteen printable characters fill the first line; the second mixes two unprintable bytes,
    // shown as dots, with two letters.
    const std::string bytes = "ABCDEFGHIJKLMNOP\x01\x7FQR";
    script_.replies.insert(script_.replies.end(), bytes.begin(), bytes.end());
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(SIMonDumpMemory(&link_, 0x1234, 20, false, out), 0);
    // Command, address and length, the last two as four bytes each, low byte first.
    EXPECT_EQ(script_.sent[0], (std::vector<uint8_t>{0x91, 0x34, 0x12, 0, 0, 20, 0, 0, 0}));
    std::rewind(out);
    std::string printed;
    for (int c; (c = std::fgetc(out)) != EOF;)
        printed += char(c);
    std::fclose(out);
    // The text starts at column 60 on a short line too. There the address takes 8 columns and four
    // bytes take 11, so 41 spaces follow; a full line takes 8 + 47 and 5 spaces.
    EXPECT_EQ(printed, "\n001234: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50     "
                       "ABCDEFGHIJKLMNOP"
                       "\n001244: 01 7f 51 52" +
                           std::string(40 + 1, ' ') + "..QR\n");

    // The second memory, and a refusal.
    script_ = Script{};
    script_.replies = {0x85, 1};
    out = std::tmpfile();
    EXPECT_EQ(SIMonDumpMemory(&link_, 0, 4, true, out), SIMON_UNEXPECTED);
    EXPECT_EQ(script_.sent[0][0], 0x85);
    std::fclose(out);
}

TEST_F(MonitorLink, ServiceCommandsAndTheirReplies) {
    script_.replies = {0x90, 0, 0x78, 0x56, 0x34, 0x12};
    uint32_t word = 0;
    EXPECT_EQ(SIMonReadWord(&link_, &word), 0);
    EXPECT_EQ(word, 0x12345678u);
    // Two replies queued at once: each call takes its own two bytes. The second byte is handed to
    // the caller unjudged, so 9 and 3 still count as success.
    script_.replies = {0x8C, 9, 0x8D, 3};
    uint8_t reply[2] = {};
    EXPECT_EQ(SIMonLoadBegin(&link_, reply), 0);
    EXPECT_EQ(reply[1], 9);
    EXPECT_EQ(SIMonLoadEnd(&link_, reply), 0);
    EXPECT_EQ(reply[1], 3);
    // 0x8C waits 15 s for its answer: 15 s and six late attempts of 100 ms.
    g_nowUs = 1'000'000'000;
    // The queue is empty now. At 100 ms an attempt, the 150th failure falls on 15 s and is the
    // first of six; the 155th ends the wait at 15.5 s.
    EXPECT_EQ(SIMonLoadBegin(&link_, reply), SIMON_TIMEOUT);
    EXPECT_EQ(elapsedMs(), 15000u + 500u);
    // Four messages for four calls: the one that timed out was sent once and not repeated.
    ASSERT_EQ(script_.sent.size(), 4u);
    EXPECT_EQ(script_.sent[0], std::vector<uint8_t>{0x90});
    EXPECT_EQ(script_.sent[1], std::vector<uint8_t>{0x8C});
    EXPECT_EQ(script_.sent[2], std::vector<uint8_t>{0x8D});
    // A link whose send fails: -3 for every operation.
    SIMonLink dead{nullptr, 7, nullptr, receiveFn, nullptr, nullptr, nullptr};
    EXPECT_EQ(SIMonStartCode(&dead, "X"), SIMON_TIMEOUT);
    EXPECT_EQ(SIMonReadWord(nullptr, &word), SIMON_TIMEOUT);
}

} // namespace
