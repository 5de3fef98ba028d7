// The cases every back-end of the slave-handled CAN objects runs, against its own simulated
// slave: a world gives the device, the slave's log and a way to put a frame on the objects'
// controller 1.
#pragma once
#include "legacysscan/sscan_api.h"
#include "legacysscan/sscan_objects.h"

#include "legacy_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace scantest {

class ScanWorld {
  public:
    virtual ~ScanWorld() = default;
    virtual TLDeviceContext* scanDevice() = 0;
    // The slave's log so far.
    virtual std::string log() = 0;
    // A frame on the bus of controller 1, from another participant.
    virtual void sendFrame(uint32_t id, const std::vector<uint8_t>& data) = 0;
    // What the back-end answers to a bit rate for controller 3.
    virtual uint16_t badController() const { return SSCAN_BAD_CONTROLLER; }

    // Waits until the slave's log holds `text` (it logs as it serves; real time).
    bool said(const std::string& text, unsigned ms = 10000) {
        return legacytest::waitFor([&] { return log().find(text) != std::string::npos; }, ms);
    }
    size_t count(const std::string& text) {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }
};

inline std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// SAE J1850: polynomial 0x1D, start 0xFF, inverted at the end.
inline uint8_t j1850(const uint8_t* p, size_t n) {
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return uint8_t(~crc);
}

struct ScanCase {
    const char* name;
    void (*run)(ScanWorld& w);
};

// 48 opens, then the 49th gives 4 and reaches no slave; the slot a close frees opens again.
inline void fortyNinthOpen(ScanWorld& w) {
    std::vector<SScanObject*> h(SSCAN_OBJECTS, nullptr);
    for (uint16_t i = 0; i < SSCAN_OBJECTS; ++i)
        ASSERT_EQ(SScanOpenTxObject(w.scanDevice(), &h[i], 1, 0x100u + i, 0), SSCAN_OK) << i;
    ASSERT_TRUE(w.said("scan open tx slot=47 "));
    SScanObject* extra = reinterpret_cast<SScanObject*>(&h);
    EXPECT_EQ(SScanOpenTxObject(w.scanDevice(), &extra, 1, 0x200, 0), SSCAN_NO_SLOT);
    EXPECT_EQ(extra, nullptr);
    ASSERT_EQ(SScanCloseTxObject(h[5]), SSCAN_OK);
    ASSERT_TRUE(w.said("scan close tx slot=5\n"));
    EXPECT_EQ(w.count("scan open tx "), 48u);
    EXPECT_EQ(w.count("id=200"), 0u);
    // The freed slot is the lowest free one; a closed handle is no handle any more.
    EXPECT_EQ(SScanCloseTxObject(h[5]), SSCAN_NOT_SERVED);
    ASSERT_EQ(SScanOpenTxObject(w.scanDevice(), &h[5], 1, 0x300, 0), SSCAN_OK);
    EXPECT_TRUE(w.said("scan open tx slot=5 channel=1 mode=0 id=300"));
    for (SScanObject* o : h)
        EXPECT_EQ(SScanCloseTxObject(o), SSCAN_OK);
    EXPECT_TRUE(w.said("scan close tx slot=47\n"));
}

// Count 0 goes as 1, identifier 0 as 0xFFFFFFFF (the open's), 12 data bytes as 8; the compiled
// code's counter and CRC are in the frames the slave sends, one per request.
inline void messageDefaultsAndCode(ScanWorld& w) {
    SScanObject* o = nullptr;
    ASSERT_EQ(SScanOpenTxObject(w.scanDevice(), &o, 1, 0x123, 0), SSCAN_OK);
    const std::vector<uint8_t> twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(SScanSetTxMessage(twelve.data(), 12, o, 0, 0, nullptr), SSCAN_OK);
    EXPECT_TRUE(w.said("scan define slot=0 count=1 id=ffffffff length=8 data=0102030405060708 "
                       "code=\n"));
    ASSERT_EQ(SScanControlTxObject8(o), SSCAN_OK);
    EXPECT_TRUE(w.said("scan send controller=1 id=123 data=0102030405060708\n"));
    uint32_t sent = 0, id = 0;
    EXPECT_TRUE(legacytest::waitFor([&] {
        return SScanGetTxStatus(o, &sent, &id) == SSCAN_OK && sent == 1;
    })) << sent;
    EXPECT_EQ(id, 0xFFFFFFFFu);

    // A counter in bits 56..59 and a CRC over bytes 0..5 into byte 6: ten compiled bytes.
    const uint8_t source[] = {1, 56, 59, 5, 0, 47, 48, 0};
    std::vector<uint8_t> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0xA0};
    ASSERT_EQ(SScanSetTxMessage(data.data(), 8, o, 0x18DAF110, 2, source), SSCAN_OK);
    EXPECT_TRUE(w.said("id=18daf110 length=8 data=112233445566"
                       "00a0 code=0107f0000f0500060600\n"));
    for (uint8_t counter = 0; counter < 2; ++counter) {
        ASSERT_EQ(SScanControlTxObject8(o), SSCAN_OK);
        data[6] = j1850(data.data(), 6);
        data[7] = uint8_t(0xA0 | counter);
        EXPECT_TRUE(w.said("scan send controller=1 id=18daf110 data=" + hex(data) + "\n"))
            << hex(data);
    }
    // A refused code reaches no slave.
    const uint8_t bad[] = {9, 0};
    EXPECT_EQ(SScanSetTxMessage(data.data(), 8, o, 0x77, 1, bad), SSCAN_BAD_CONTROL_CODE);
    EXPECT_EQ(w.count("id=77 "), 0u);
    EXPECT_EQ(SScanCloseTxObject(o), SSCAN_OK);
}

// The group mask has the channel's objects only: none on a channel without objects.
inline void groupMasks(ScanWorld& w) {
    SScanObject *a = nullptr, *b = nullptr, *r = nullptr;
    ASSERT_EQ(SScanOpenTxObject(w.scanDevice(), &a, 1, 0x10, 0), SSCAN_OK);
    ASSERT_EQ(SScanOpenTxObject(w.scanDevice(), &b, 1, 0x11, 0), SSCAN_OK);
    ASSERT_EQ(SScanOpenRxObject(w.scanDevice(), &r, 1, 0x12, 0), SSCAN_OK);
    EXPECT_EQ(SScanControlTxGroup3(w.scanDevice(), 2), SSCAN_OK);
    EXPECT_TRUE(w.said("scan group tx sub=3 mask=000000000000\n"));
    EXPECT_EQ(SScanControlTxGroup4(w.scanDevice(), 1), SSCAN_OK);
    EXPECT_TRUE(w.said("scan group tx sub=4 mask=000000000003\n"));
    EXPECT_EQ(SScanControlRxGroup6(w.scanDevice(), 2), SSCAN_OK);
    EXPECT_TRUE(w.said("scan group rx sub=6 mask=000000000000\n"));
    EXPECT_EQ(SScanControlRxGroup5(w.scanDevice(), 1), SSCAN_OK);
    EXPECT_TRUE(w.said("scan group rx sub=5 mask=000000000001\n"));
    for (SScanObject* o : {a, b})
        EXPECT_EQ(SScanCloseTxObject(o), SSCAN_OK);
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
}

// A receive object keeps the last frame of its identifier, and the values the slave gives.
inline void receiveObject(ScanWorld& w) {
    SScanObject* r = nullptr;
    ASSERT_EQ(SScanOpenRxObject(w.scanDevice(), &r, 1, 0x321, 0), SSCAN_OK);
    ASSERT_TRUE(w.said("scan open rx slot=0 channel=1 mode=0 id=321"));
    w.sendFrame(0x321, {1, 2, 3, 4, 5, 6, 7, 8});
    w.sendFrame(0x322, {9, 9});
    w.sendFrame(0x321, {0xAA, 0xBB, 0xCC});
    uint8_t length = 0xFF;
    uint8_t data[8] = {};
    uint32_t frames = 0, id = 0, at = 0;
    EXPECT_TRUE(legacytest::waitFor([&] {
        return SScanReadRxMessage(r, &length, data, &frames, &id, &at) == SSCAN_OK && frames == 2;
    })) << frames;
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(id, 0x321u);
    EXPECT_EQ(SScanControlRxObject4(r), SSCAN_OK);
    EXPECT_TRUE(w.said("scan control rx slot=0 sub=4\n"));
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
}

// What is no live handle, no data or no such controller.
inline void argumentsChecked(ScanWorld& w) {
    SScanObject stray{};
    EXPECT_EQ(SScanCloseTxObject(nullptr), SSCAN_NOT_SERVED);
    EXPECT_EQ(SScanCloseTxObject(&stray), SSCAN_NOT_SERVED);
    EXPECT_EQ(SScanOpenTxObject(w.scanDevice(), nullptr, 1, 1, 0), SSCAN_NOT_SERVED);
    SScanObject* r = nullptr;
    ASSERT_EQ(SScanOpenRxObject(w.scanDevice(), &r, 1, 0x55, 0), SSCAN_OK);
    EXPECT_EQ(SScanCloseTxObject(r), SSCAN_NOT_SERVED);
    EXPECT_EQ(SScanControlTxObject2(r), SSCAN_NOT_SERVED);
    EXPECT_EQ(SScanSetTxMessage(nullptr, 4, r, 1, 1, nullptr), SSCAN_NOT_SERVED);
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
    EXPECT_EQ(SScanReadRxMessage(r, nullptr, nullptr, nullptr, nullptr, nullptr), SSCAN_NOT_SERVED);
    EXPECT_EQ(SScanSetBaudrate(w.scanDevice(), 3, 500000, 0), w.badController());
    EXPECT_EQ(SScanSetBaudrate(w.scanDevice(), 0, 500000, 0), w.badController());
    EXPECT_EQ(SScanSetBaudrate(w.scanDevice(), 2, 250000, 7), SSCAN_OK);
    TLDeviceContext other{};
    other.letter = 'X';
    EXPECT_EQ(SScanControlTxGroup2(&other, 1), SSCAN_NOT_SERVED);
    EXPECT_EQ(SScanGetVersion(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SSCAN_NOT_SERVED);
}

// A receive message whose length the slave states as 200: the caller's eight bytes, no more.
inline void expectLengthCapped(SScanObject* r) {
    uint8_t length = 0;
    uint8_t data[8 + 8];
    std::fill(std::begin(data), std::end(data), 0xEE);
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(SScanReadRxMessage(r, &length, data, &a, &b, &c), SSCAN_OK);
    EXPECT_EQ(length, SSCAN_DATA_BYTES);
    EXPECT_EQ(std::vector<uint8_t>(data + 8, data + 16), std::vector<uint8_t>(8, 0xEE));
}

inline const ScanCase kScanCases[] = {
    {"FortyNinthOpenGives4AndReachesNoSlave", fortyNinthOpen},
    {"MessageDefaultsAndCompiledFieldsInTheFrames", messageDefaultsAndCode},
    {"GroupMaskHoldsTheChannelsObjectsOnly", groupMasks},
    {"ReceiveObjectKeepsTheLastFrameOfItsIdentifier", receiveObject},
    {"HandlesPointersAndControllersAreChecked", argumentsChecked},
};

inline std::string caseName(const ::testing::TestParamInfo<ScanCase>& info) {
    return info.param.name;
}

} // namespace scantest
