// The TP 1.6 module's port in tests: frames sent, receive identifiers and the core's calls are
// recorded; the core's KWP2000 helpers answer as the core does.
#pragma once
#include "tp16.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tp16test {

using Bytes = std::vector<uint8_t>;

struct SentFrame {
    uint32_t id;
    Bytes data;
};

struct Bench {
    std::deque<SentFrame> sent;
    std::vector<uint32_t> rxIds;
    std::vector<std::string> traces;
    int finalized = 0, dataCons = 0, startOfMsgs = 0;
    uint32_t linkStatus = 2;
    Bytes accepted;
    int acceptedCount = 0;
};
inline Bench* g_bench = nullptr;

inline uint8_t fakeTransmit(ProtocolChannel*, uint32_t id, const uint8_t* d, uint8_t n) {
    g_bench->sent.push_back({id, Bytes(d, d + n)});
    return 0;
}
inline bool fakeInsert(ProtocolChannel*, uint32_t id) {
    g_bench->rxIds.push_back(id);
    return true;
}
inline bool fakeRemove(ProtocolChannel*, uint32_t id) {
    auto& v = g_bench->rxIds;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == id) {
            v.erase(it);
            return true;
        }
    return false;
}
inline uint32_t fakeStatus(uint8_t) {
    return g_bench->linkStatus;
}
inline void fakeFinalize(uint8_t) {
    ++g_bench->finalized;
}
inline void fakeDataCon(ProtocolChannel*, uint32_t) {
    ++g_bench->dataCons;
}
inline void fakeStart(ProtocolChannel*, uint32_t) {
    ++g_bench->startOfMsgs;
}
inline bool fakeExpected(ProtocolChannel*, uint32_t, uint16_t n, const uint8_t* d, uint32_t* acc) {
    g_bench->accepted.assign(d, d + n);
    ++g_bench->acceptedCount;
    *acc = 0x42;
    return true;
}
// As the core: a response-pending answer closing the data is consumed and noted.
inline bool fakeNegResponse(ProtocolChannel* ch, uint16_t n) {
    Tp16Channel* tp = TP16_pstState(ch);
    const uint8_t* nr = tp->buffer + (n - 6);
    if (n < 6 || nr[1] != 0x7F || nr[3] != 0x78) return false;
    tp->nrc78 = true;
    return true;
}
inline void fakeTrace(const char* t) {
    g_bench->traces.emplace_back(t);
}
// The core's two KWP2000 helpers, as the core answers them.
inline uint8_t headerLength(uint8_t b) {
    bool addresses = (b & 0x80) != 0, lengthByte = (b & 0x3F) == 0;
    return uint8_t((addresses ? 3 : 1) + (lengthByte ? 1 : 0));
}
inline uint8_t checkKeyBytes(uint8_t kb1, uint8_t kb2) {
    uint16_t key = uint16_t(kb2 << 8 | kb1);
    return key >= 0x8F57 && key < 0x8FF0 ? 2 : 1;
}

inline const Tp16Port kPort = {{fakeTransmit, fakeInsert, fakeRemove, nullptr, nullptr, fakeStatus,
                                fakeFinalize, fakeDataCon, fakeStart, fakeExpected, fakeNegResponse,
                                nullptr, fakeTrace},
                               headerLength,
                               checkKeyBytes};

// One channel of link 210 on the fake port, fresh for every case (reset() between rows).
class CTp16Fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        g_bench = &bench;
        TP16_vSetPort(&kPort);
        ch.link = 210;
        ch.protocolState = TP16_createChannel();
    }
    void TearDown() override {
        auto* tp = tp16();
        TP16_destroyChannel(&tp);
        TP16_vSetPort(nullptr);
        g_bench = nullptr;
    }
    void reset() {
        TearDown();
        bench = Bench{};
        SetUp();
    }
    Tp16Channel* tp16() { return TP16_pstState(&ch); }
    void setByte(uint16_t ofs, uint8_t v) { tp16()->cp[ofs] = v; }
    // Reads the indication; the header length it named in header.
    uint32_t appInd(uint16_t* len = nullptr) {
        uint16_t l = 0, h = 0;
        uint32_t ts = 0;
        uint32_t st = TP16_ubAppInd(&l, &ch, &ts, &h);
        if (len) *len = l;
        header = h;
        return st;
    }

    Bench bench;
    ProtocolChannel ch{};
    uint16_t header = 0;
};

} // namespace tp16test
