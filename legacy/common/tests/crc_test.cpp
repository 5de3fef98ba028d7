// The layer's CRC-16 and CRC-32 against the check values of their definitions and against an
// implementation we did not write: Python's zlib.crc32 and binascii.crc_hqx (started at 0xFFFF).
#include "legacycommon/lc_crc.h"
#include "legacycommon/lc_file.h"

#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Crc, CheckValuesOfTheDefinitions) {
    const char* text = "123456789";
    EXPECT_EQ(Crc32Blocks({{text, 9}}), 0xCBF43926u);
    EXPECT_EQ(Crc16(text, 9), 0x29B1);
    // Without the final inversion, and split anywhere, the register is the same.
    EXPECT_EQ(~Crc32Update(kCrc32Start, text, 9), 0xCBF43926u);
    // The empty part in the middle must leave the register as it is.
    EXPECT_EQ(Crc32Blocks({{text, 4}, {text + 4, 0}, {text + 4, 5}}), 0xCBF43926u);
    EXPECT_EQ(Crc16Update(Crc16(text, 3), text + 3, 6), 0x29B1);
    // No bytes: the start values (inverted for the CRC-32).
    EXPECT_EQ(Crc32Blocks({}), 0u);
    // Null data counts as no bytes whatever the length says, so the start value comes back.
    EXPECT_EQ(Crc16(nullptr, 5), 0xFFFF);
}

// The function returns void because ASSERT_* needs that; a failed assertion leaves only this
// helper, not the calling test.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

TEST(Crc, RandomBlocksAgreeWithPythonsZlibAndBinascii) {
    testkit::CTempDir tmp("crc_");
    ASSERT_TRUE(tmp.ok());
    // A fixed seed and a generator defined by the standard give the same blocks on every run.
    std::mt19937 rng(6401);
    std::vector<std::vector<uint8_t>> blocks;
    // 999, 1000 and 1001 lie around the 1000-byte pieces in which the file functions read, so a
    // last piece that is short, exactly full or a single byte is covered.
    for (size_t length : {0u, 1u, 2u, 7u, 999u, 1000u, 1001u, 4096u, 65537u}) {
        std::vector<uint8_t> b(length);
        for (auto& x : b)
            x = uint8_t(rng());
        blocks.push_back(b);
    }
    // The script prints one line per file in block order, the CRC-32 and then the CRC-16, both in
    // hexadecimal. The loop below reads them back in that order.
    std::string script = "import zlib, binascii\nfor n in range(" + std::to_string(blocks.size()) +
                         "):\n    d = open('" + tmp.path() +
                         "/b%d' % n, 'rb').read()\n"
                         "    print('%08x %04x' % (zlib.crc32(d), binascii.crc_hqx(d, 0xFFFF)))\n";
    for (size_t n = 0; n < blocks.size(); ++n)
        writeFile(tmp.file("b" + std::to_string(n)), blocks[n]);
    std::istringstream out(testkit::runForOutput({"/usr/bin/python3", "-c", script}));
    for (size_t n = 0; n < blocks.size(); ++n) {
        SCOPED_TRACE("block of " + std::to_string(blocks[n].size()) + " bytes");
        std::string crc32, crc16;
        ASSERT_TRUE(out >> crc32 >> crc16);
        const auto& b = blocks[n];
        // Splitting at a third checks the passing on of the register. For lengths 0 to 2 the first
        // part is empty.
        const size_t half = b.size() / 3;
        EXPECT_EQ(Crc32Blocks({{b.data(), half}, {b.data() + half, b.size() - half}}),
                  std::stoul(crc32, nullptr, 16));
        EXPECT_EQ(Crc16(b.data(), b.size()), std::stoul(crc16, nullptr, 16));
        // The file forms: the register before the inversion, and the file with its own CRC.
        uint32_t reg = 0;
        ASSERT_EQ(FileCrc32(tmp.file("b" + std::to_string(n)).c_str(), &reg), 1);
        // FileCrc32 returns the register before the inversion, so it is inverted here to match
        // zlib.
        EXPECT_EQ(~reg, std::stoul(crc32, nullptr, 16));
    }
}

TEST(Crc, FileCarryingItsOwnCrc) {
    testkit::CTempDir tmp("crc_");
    ASSERT_TRUE(tmp.ok());
    std::vector<uint8_t> body{'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'};
    const uint32_t crc = Crc32Blocks({{body.data(), body.size()}});
    std::vector<uint8_t> good = body;
    // The lowest byte goes first, the order in which FileCheckCrc puts the stored value together.
    for (int i = 0; i < 4; ++i)
        good.push_back(uint8_t(crc >> (8 * i)));
    std::vector<uint8_t> bad = good;
    // One flipped bit in the body, with the stored CRC left as it was, must be noticed.
    bad[2] ^= 1;
    const std::vector<uint8_t> one{0x12}; // one byte and its CRC: 5 bytes, the least checked
    std::vector<uint8_t> five = one;
    const uint32_t crcOne = Crc32Blocks({{one.data(), 1}});
    for (int i = 0; i < 4; ++i)
        five.push_back(uint8_t(crcOne >> (8 * i)));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {{"good", good, true},
                 {"bad", bad, false},
                 {"five", five, true},
                 {"four", {0, 0, 0, 0}, false}, // too short: nothing before the CRC
                 {"empty", {}, false}};
    // The case of four zero bytes shows why the minimum length matters: the CRC-32 of no bytes is
    // 0, so without that limit the file would pass as an empty body with a matching CRC.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(tmp.file(c.name), c.bytes);
        uint32_t computed = 1;
        EXPECT_EQ(FileCheckCrc(tmp.file(c.name).c_str(), &computed), c.ok);
        if (c.ok) {
            EXPECT_NE(computed, 0u);
        }
    }
    // The 7 shows who writes: FileCheckCrc sets the value to 0 even for a missing file, and
    // FileCrc32 then leaves it alone, so 0 remains at the end.
    uint32_t reg = 7;
    EXPECT_FALSE(FileCheckCrc(tmp.file("missing").c_str(), &reg));
    EXPECT_EQ(FileCrc32(tmp.file("missing").c_str(), &reg), 0);
    EXPECT_EQ(reg, 0u);
}

} // namespace
