// The built-ins on the run context of a local-slave channel: their letter rules, what they push,
// the run-time services they reach, and the pointers they are handed, each resolved with its
// length in the protocol's memory before the operation is called.
#include "gpd_program.h"
#include "legacy_fixture.h"

#include "gpdinterp/gpd_settings.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_token.h"

#include <gtest/gtest.h>

namespace {

using namespace legacytest;

std::string g16(int at) {
    return " op 0x78 b 0x1A b " + std::to_string(at) + "\n";
}

class Builtins : public LegacyTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        GpdResetSettings();
        GpdSetDebugLevel(1, 0);
    }
    void TearDown() override {
        GpdResetSettings();
        LegacyTest::TearDown();
    }
    uint32_t version() const { return GetParam(); }
};

TEST_P(Builtins, LettersTheOperationsDoNotServe) {
    GpdProgram j('J');
    const std::string source =
        ".globals 32\n.func main\n push32 5\n op 0x12D\n" + g16(0) +
        " push32 0x3000010\n %P\n op 0x132\n" + g16(2) + " push32 0x3000010\n %P\n op 0x134\n" +
        g16(4) + " push16 0x7777\n push16 5\n op 0x133\n push16 6\n op 0x135\n" + g16(6) + " ret\n";
    EXPECT_EQ(j.run(source, version()), 0);
    EXPECT_EQ(j.global16(0), 0xFF9E) << "tester-present state on J";
    EXPECT_EQ(j.global16(2), 0) << "a CAN table entry on J";
    EXPECT_EQ(j.global16(4), 0);
    EXPECT_EQ(j.global16(6), 0x7777) << "0x133 and 0x135 push nothing";
}

TEST_P(Builtins, ReachTheChannelsEventsErrorsAndPipe) {
    GpdProgram p;
    const std::string source = ".globals 16\n.func main\n op 0xC9\n" + g16(0) + " op 0xC9\n" +
                               g16(2) + " push32 0x3000004\n %P\n op 0xDC\n" + g16(6) +
                               " op 0xE8\n" + g16(8) + " op 0xE8\n" + g16(10) + " op 0x107\n" +
                               g16(12) + " push16 0x4242\n op 0xE2\n op 0x127\n" + g16(14) +
                               " ret\n";
    p.load(source, version());
    TLSetEventBits(p.channel(), TL_EVENT_HOST_MESSAGE);
    p.channel()->lastError.store(0xFFCD);
    const uint8_t held[3] = {1, 2, 3};
    RingBufWrite(&p.channel()->local.pipe.ring, held, 3);
    EXPECT_EQ(p.run(), 0);
    EXPECT_EQ(p.global16(0), 1);
    EXPECT_EQ(p.global16(2), 0) << "0xC9 cleared the bit";
    EXPECT_EQ(TLEventWord(p.channel()), 0u);
    EXPECT_EQ(p.global16(4), 8199) << "0xDC wrote the most the pipe holds";
    EXPECT_EQ(p.global16(6), 3);
    EXPECT_EQ(p.global16(8), 0xFFCD);
    EXPECT_EQ(p.global16(10), 0) << "the last error was cleared";
    EXPECT_EQ(p.global16(12), 0) << "channel 0";
    EXPECT_EQ(p.global16(14), 0x4242);
}

TEST_P(Builtins, TheTwentiethKeyGetsNoToken) {
    for (uint32_t key = 1; key <= 19; ++key)
        ASSERT_NE(TLTokenSlotForKey(key), 0) << key;
    GpdProgram p;
    EXPECT_EQ(p.run(".func main\n push16 3\n push32 20\n push16 1\n op 0x129\n" + g16(0) + " ret\n",
                    version()),
              0);
    EXPECT_EQ(p.global16(0), 0xFFFF);
}

TEST_P(Builtins, FillCopyAndChecksumWorkOnTheProtocolsMemory) {
    GpdProgram p;
    const std::string source =
        ".globals 16\n.func main\n push32 0x3000000\n %P\n push16 0x15A\n push16 4\n op 0xCB\n"
        " push32 0x3000009\n %P\n push32 0x3000001\n %P\n push16 3\n op 0xCF\n"
        " push16 7\n op 0x10E w digits-.\n push16 5\n op 0x10E w digits-.+5\n push16 4\n"
        " op 0xD0\n" +
        g16(14) + " ret\ndigits:\n bytes '1' '2' '3' '4' '5' '6' '7' '8' '9'\n";
    EXPECT_EQ(p.run(source, version()), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.globals()[i], 0x5A);
    EXPECT_EQ(p.globals()[9], 0x5A);
    EXPECT_EQ(p.globals()[11], 0x5A);
    EXPECT_EQ(p.globals()[12], 0);
    EXPECT_EQ(p.global16(14), 0x31C3) << "CRC-16 over the code's digits, in two areas";
}

TEST_P(Builtins, APointerThatRunsPastItsRegionEndsTheRunBeforeTheRow) {
    struct Case {
        const char* what;
        std::string source;
        int16_t result;
        const char* slot;
    };
    const Case cases[] = {
        {"frame data one byte before the globals' end, length 2",
         ".globals 8\n.func main\n push16 0\n push32 0\n %P\n push32 0x3000007\n %P\n"
         " push16 2\n op 0x118\n ret\n",
         GPD_ERROR_GLOBAL_ACCESS, "TLVCITransmitFrame"},
        {"a fill past the globals",
         ".globals 8\n.func main\n push32 0x3000006\n %P\n push16 0\n push16 3\n op 0xCB\n"
         " ret\n",
         GPD_ERROR_GLOBAL_ACCESS, nullptr},
        {"a copy from no region",
         ".globals 8\n.func main\n push32 0x3000000\n %P\n push32 0x30000000\n %P\n push16 1\n"
         " op 0xCF\n ret\n",
         GPD_ERROR_ADDRESS, nullptr},
        {"a control code in no region", ".func main\n push32 0x50000000\n %P\n op 0x117\n ret\n",
         GPD_ERROR_ADDRESS, "TLVCIOpenChannel"},
        {"a receive buffer larger than its region",
         ".globals 8\n.func main\n push16 8\n op 0x78 b 0x1A b 0\n push16 0\n push32 0x3000002\n"
         " %P\n push32 0x3000000\n %P\n op 0x11A\n ret\n",
         GPD_ERROR_GLOBAL_ACCESS, "TLQuasarReceive"},
        {"a host message's length pointer of null",
         ".func main\n push32 0\n %P\n push32 0x3000000\n %P\n push32 0x3000000\n %P\n"
         " push32 0x3000000\n %P\n push32 0\n %P\n push32 0\n %P\n op 0xC8\n ret\n",
         GPD_ERROR_NULL_POINTER, nullptr},
        {"a message pointer outside the message space",
         ".func main\n push32 0x3000000\n %P\n push16 0\n push16 0\n push16 0\n push16 0\n"
         " push16 0\n push16 0\n push16 0\n op 0xCA\n ret\n",
         GPD_ERROR_ADDRESS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpdProgram p;
        p.rows().recordAll();
        EXPECT_EQ(p.run(c.source, version()), c.result);
        if (c.slot) {
            EXPECT_TRUE(RecordingRows::callsOf(c.slot).empty());
        }
    }
}

TEST_P(Builtins, OpenedChannelsAreTheProtocolsToClose) {
    GpdProgram p;
    p.rows().recordAll();
    CallLog::instance().setResult("TLVCIOpenChannel", 4);
    const std::string source = ".func main\n op 0x10E w cc-.\n op 0x117\n" + g16(0) +
                               " op 0x10E w cc-.\n op 0x124\n op 0xB3\n ret\ncc:\n bytes 9 8 7 0\n";
    EXPECT_EQ(p.run(source, version()), 0);
    EXPECT_EQ(p.global16(0), 4);
    ASSERT_EQ(p.channel()->openChannelCount.load(), 2);
    EXPECT_EQ(p.channel()->openChannels[0].load(), 4);
    EXPECT_EQ(RecordingRows::callsOf("TLVCIOpenChannel").size(), 2u);
}

TEST_P(Builtins, TheFormatsOwnBuiltins) {
    GpdProgram p;
    const std::string source = ".func main\n push32 0\n op 0xF3\n" + g16(0) + " ret\n";
    EXPECT_EQ(p.run(source, version()), version() >= 400 ? 0 : GPD_ERROR_BAD_OPCODE);
    if (version() >= 400) {
        EXPECT_EQ(p.global16(0), 0xFF9E);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Builtins, ::testing::Values(399u, 401u),
                         [](const auto& info) { return "version" + std::to_string(info.param); });

} // namespace
