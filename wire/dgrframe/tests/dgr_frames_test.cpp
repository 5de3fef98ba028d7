/*
 * Checks the frame codecs against fixed byte images and the key derivation by its properties.
 * Requests are encoded, compared with the expected frame and decoded again; responses go the other
 * way, from bytes to fields and back. The literal frames matter because a bit misplaced alike in
 * encoder and decoder would pass a pure round trip.
 */
#include "dgrframe/dgr_access.h"
#include "dgrframe/dgr_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using Frame = std::array<uint8_t, 8>;

TEST(DgrCrc, CheckValueAndEmpty) {
    const char* check = "123456789";
    // 0x4B is the published check value of CRC-8 SAE J1850 for these nine digits.
    EXPECT_EQ(DGR_crc8(reinterpret_cast<const uint8_t*>(check), 9), 0x4B);
    EXPECT_EQ(DGR_crc8(nullptr, 0), 0x00);
}

DGR_tRequest sampleRequest() {
    DGR_tRequest r{};
    r.ok = 1;
    r.controlActive = 1;
    r.brakeIntervention = 1;
    // 8190 is 0x1FFE and 300 is 0x12C, which is where 0x1F, 0xFE and 0x2C in the expected frames
    // come from.
    r.engineTorque = 8190;
    r.brakeTorque = 300;
    r.gearMin = 2;
    r.gearMax = 5;
    r.counter = 3;
    return r;
}

TEST(DgrRequest, LayoutsByArchitectureAndTransmission) {
    struct Case {
        uint16_t arch, trans;
        uint8_t shift, downShift, support;
        Frame bytes;
    };
    // Byte 0 of architecture 1 is 0x07 for ok, control active and brake intervention. Architecture
    // 2 puts them in byte 5 as 0x80 + 0x40 + 0x10, plus 1 from the high brake torque bits, giving
    // 0xD1.
    const Case cases[] = {
        // Transmission 3: gear min in byte 3 bits 4-7, gear max in byte 6 bits 0-3.
        {1, 3, 0, 0, 0, {0x07, 0x1F, 0xFE, 0x21, 0x2C, 0x00, 0x35, 0x1E}},
        // Transmission 2: both gears in byte 5, with the active down-shift bit.
        {1, 2, 0, 1, 0, {0x07, 0x1F, 0xFE, 0x01, 0x2C, 0x6A, 0x30, 0x60}},
        {2, 2, 4, 1, 1, {0xB2, 0x43, 0xFE, 0x1F, 0x2C, 0xD1, 0x52, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "architecture " << c.arch << "/" << c.trans);
        DGR_tRequest r = sampleRequest();
        r.shiftCharacteristic = c.shift;
        r.activeDownShift = c.downShift;
        r.downShiftSupport = c.support;
        Frame out{};
        DGR_vEncodeRequest(c.arch, c.trans, r, out.data());
        EXPECT_EQ(out, c.bytes);
        DGR_tRequest back = DGR_stDecodeRequest(c.arch, c.trans, out.data());
        EXPECT_EQ(back.engineTorque, 8190);
        EXPECT_EQ(back.brakeTorque, 300);
        EXPECT_EQ(back.gearMin, 2);
        EXPECT_EQ(back.gearMax, 5);
        EXPECT_EQ(back.counter, 3);
        EXPECT_EQ(back.activeDownShift, c.downShift);
        EXPECT_EQ(back.downShiftSupport, c.support);
        EXPECT_EQ(back.shiftCharacteristic, c.shift);
    }
}

TEST(DgrResponse, NotAvailableImagesAndRoundTrip) {
    Frame a1{}, a2{};
    DGR_vEncodeResponse(1, DGR_stResponseNotAvailable(), a1.data());
    DGR_vEncodeResponse(2, DGR_stResponseNotAvailable(), a2.data());
    EXPECT_EQ(a1, (Frame{0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0x0F, 0xFF}));
    EXPECT_EQ(a2, (Frame{0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}));

    // Run state 3, min torque 0x123, pedal pressed, 0x1234 rpm, enable, ratio 0x2ABC, gear 4.
    const Frame arch1 = {0x61, 0x23, 0x52, 0x34, 0x6A, 0xBC, 0x94, 0x77};
    // The same values as arch1 with the bytes rearranged. Within a byte only the gear and counter
    // nibbles and the enable bit move: 0x94 becomes 0x49, and 0x6A becomes 0xAA.
    const Frame arch2 = {0x77, 0x49, 0x34, 0x52, 0x23, 0x61, 0xBC, 0xAA};
    for (uint16_t arch : {1, 2}) {
        const Frame& f = arch == 1 ? arch1 : arch2;
        DGR_tResponse r = DGR_stDecodeResponse(arch, f.data());
        EXPECT_EQ(r.runState, 3);
        EXPECT_EQ(r.minEngineTorque, 0x123);
        EXPECT_EQ(r.brakePedal, DGR_PEDAL_PRESSED);
        EXPECT_EQ(r.engineSpeed, 0x1234);
        EXPECT_EQ(r.enable, 1);
        EXPECT_EQ(r.parkingBrake, 0);
        EXPECT_EQ(r.torqueRatio, 0x2ABC);
        EXPECT_EQ(r.gear, 4);
        EXPECT_EQ(r.counter, 9);
        EXPECT_EQ(r.checksum, 0x77);
        Frame back{};
        DGR_vEncodeResponse(arch, r, back.data());
        EXPECT_EQ(back, f) << "architecture " << arch;
    }
}

TEST(DgrWheelSpeeds, FourFourteenBitValues) {
    const Frame f = {0xC1, 0x02, 0x3F, 0xFF, 0x00, 0x00, 0x12, 0x34};
    DGR_tWheelSpeeds s = DGR_stDecodeWheelSpeeds(f.data());
    EXPECT_EQ(s.frontLeft, 0x0102); // the top two bits of a first byte are not part of it
    EXPECT_EQ(s.frontRight, 0x3FFF);
    EXPECT_EQ(s.rearLeft, 0);
    EXPECT_EQ(s.rearRight, 0x1234);
    Frame back{};
    DGR_vEncodeWheelSpeeds(s, back.data());
    // The first byte was 0xC1 on input; the encoder leaves the two top bits clear, so this frame
    // does not come back identical.
    EXPECT_EQ(back, (Frame{0x01, 0x02, 0x3F, 0xFF, 0x00, 0x00, 0x12, 0x34}));
}

TEST(DgrAccess, KeyDependsOnEverySeedByteAndSecret) {
    uint8_t secret[16];
    for (int i = 0; i < 16; ++i)
        secret[i] = uint8_t(0x10 + i);
    uint8_t seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t key[8], other[8];
    DGR_vDeriveKey(seed, secret, key);
    // A seed byte is XORed into its own step and added in the following one, with byte 7 added in
    // step 0, so flipping one bit shows up in the key.
    for (int i = 0; i < 8; ++i) {
        uint8_t s2[8];
        memcpy(s2, seed, 8);
        s2[i] ^= 0x01;
        DGR_vDeriveKey(s2, secret, other);
        EXPECT_FALSE(DGR_bKeysEqual(key, other, 8)) << "seed byte " << i;
    }
    // The top bit of the last secret byte leaves the rotation count alone, which uses the low
    // three bits, and changes only the sum for key byte 7.
    secret[15] ^= 0x80;
    DGR_vDeriveKey(seed, secret, other);
    EXPECT_FALSE(DGR_bKeysEqual(key, other, 8));
    EXPECT_TRUE(DGR_bKeysEqual(key, key, 8));
}

} // namespace
