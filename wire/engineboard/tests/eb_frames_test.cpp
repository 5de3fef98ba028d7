// The engine-board frames against their bytes, written out literally.
#include "ebwire/eb_frames.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using ebwire::BlockHeader;
using ebwire::Header;

TEST(EngineBoardFrames, HeaderBytesAreLittleEndianWithASignedStatus) {
    Header h;
    h.code = 9;
    h.sequence = 0xFE;
    h.status = -316;
    // The top bit is set here too, but battery is unsigned and must come back as 65534, not as -2
    // like a signed field would.
    h.battery = 0xFFFE;
    h.length = 4094;
    uint8_t b[8];
    ebwire::encodeHeader(h, b);
    // Comparing with literal bytes catches a wrong offset or byte order that encoder and decoder
    // share; the round trip below would pass with it.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8),
              (std::vector<uint8_t>{0x09, 0xFE, 0xC4, 0xFE, 0xFE, 0xFF, 0xFE, 0x0F}));
    const Header back = ebwire::decodeHeader(b);
    EXPECT_EQ(back.code, 9);
    EXPECT_EQ(back.sequence, 0xFE);
    EXPECT_EQ(back.status, -316);
    EXPECT_EQ(back.battery, 0xFFFE);
    EXPECT_EQ(back.length, 4094);
}

TEST(EngineBoardFrames, LinkSettingsAreNineBytes) {
    ebwire::LinkSettings s;
    s.resyncAttempts = 3;
    // 2000 is 0x07D0, so the low byte D0 comes first, then 07 and two zero bytes.
    s.receiveTimeoutMs = 2000;
    s.reportLowBattery = 1;
    uint8_t b[9];
    ebwire::encodeLinkSettings(s, b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 9),
              (std::vector<uint8_t>{3, 0, 0, 0, 0xD0, 0x07, 0, 0, 1}));
    const auto back = ebwire::decodeLinkSettings(b);
    EXPECT_EQ(back.resyncAttempts, 3u);
    EXPECT_EQ(back.receiveTimeoutMs, 2000u);
    EXPECT_EQ(back.reportLowBattery, 1);
}

TEST(EngineBoardFrames, BlockHeaderFieldsInOrder) {
    BlockHeader h;
    h.magic = ebwire::kMonitorBlockMagic;
    h.storedLength = 0x12;
    h.dataLength = 0x24;
    // The flag shares the word with the block number: 5 with the flag set goes out as 05 00 00 80,
    // the flag being the top bit.
    h.sequence = ebwire::kMonitorCompressed | 5;
    h.crc = 0xA1B2C3D4;
    uint8_t b[20];
    ebwire::encodeBlockHeader(h, b);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 20),
              (std::vector<uint8_t>{0x72, 0xE6, 0xAF, 0x65, 0x12, 0,    0,    0,    0x24, 0,
                                    0,    0,    5,    0,    0,    0x80, 0xD4, 0xC3, 0xB2, 0xA1}));
    const BlockHeader back = ebwire::decodeBlockHeader(b);
    EXPECT_EQ(back.magic, ebwire::kMonitorBlockMagic);
    // The mask has to remove the compressed flag before the number can be compared with 5.
    EXPECT_EQ(back.sequence & ebwire::kMonitorSequenceMask, 5u);
    EXPECT_EQ(back.crc, 0xA1B2C3D4u);
}

} // namespace
