// The module on the scripted base driver: line 0 open through "/dev/klinemod/1" with the
// default K-Line sets in host order, log lines collected.
#pragma once
#include "FakeKbase.h"

#include "klinemod/klinemod_dev.h"
#include "cpsets/comparam_sets.h"

#include <gtest/gtest.h>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace klinemod::test {

using Bytes = std::vector<uint8_t>;

inline std::array<uint8_t, KLINE_COMPARAMS_SIZE> defaultSet() {
    std::array<uint8_t, KLINE_COMPARAMS_SIZE> s{};
    CPS_iWireToHost(CPS_SET_ISO14230_2, s.data(), ISO_14230_2_DEFAULT);
    return s;
}

// Writes the value in host order over `wid` bytes at `ofs`. The set is only changed in memory; the
// module sees it after the next configure or IOCTL_SET_COMPARAMS.
inline void put(std::array<uint8_t, KLINE_COMPARAMS_SIZE>& s, uint16_t ofs, uint8_t wid,
                uint32_t v) {
    CPS_vPutHost(s.data() + ofs, wid, v);
}
// Pastes the field name into both the offset and the width constant, so the two cannot come from
// different fields. It calls put unqualified and therefore works only where klinemod::test is in
// scope.
#define KL_SET(s, field, v) put(s, CP14230_2_OFS_##field, CP14230_2_WID_##field, v)

// Each test starts with the device open and channel 0 configured and active, so it can send or
// receive at once. Further channels need their own configure call.
class ModuleTest : public ::testing::Test {
  protected:
    int fd = -1;
    std::vector<std::string> log;

    // The fake driver and the module keep global state, so both are reset before the open, which
    // already reaches the driver. Clearing the break hook leaves the module's own wait in place
    // until a test installs another.
    void SetUp() override {
        fakekb::reset();
        klinemod_reset();
        klinemod_setBreakWait(nullptr, nullptr);
        klinemod_setLogSink(
            [](void* ctx, const char* l) {
                static_cast<std::vector<std::string>*>(ctx)->push_back(l);
            },
            &log);
        fd = klinemod_open("/dev/klinemod/1");
        ASSERT_GE(fd, 0);
        configure(0, defaultSet());
    }
    // The close result is ignored because a test may have closed the descriptor itself. The hooks
    // and the armed copy fault are global, so they are cleared here to keep them out of the next
    // test.
    void TearDown() override {
        klinemod_close(fd);
        klinemod_setLogSink(nullptr, nullptr);
        klinemod_setBreakWait(nullptr, nullptr);
        klinemod_failCopyAt(0);
    }

    int ioctl(unsigned long request, void* arg) { return klinemod_ioctl(fd, request, arg); }
    int channelIoctl(unsigned long request, uint8_t ch, uintptr_t word) {
        KLineChannelRecord r{};
        r.u8Channel = ch;
        r.uptrWord = word;
        return ioctl(request, &r);
    }
    // ComParams, URID {10, _, F1, _} and activation of a channel.
    void configure(uint8_t ch, std::array<uint8_t, KLINE_COMPARAMS_SIZE> set,
                   std::array<uint8_t, 4> urid = {0x10, 0, 0xF1, 0}) {
        // The set and the table are passed by address. Both are by-value parameters that live
        // until configure returns, so a caller may pass a temporary such as defaultSet().
        ASSERT_EQ(channelIoctl(IOCTL_SET_COMPARAMS, ch, uintptr_t(set.data())), 0);
        ASSERT_EQ(channelIoctl(IOCTL_SET_URID_TABLE, ch, uintptr_t(urid.data())), 0);
        ASSERT_EQ(channelIoctl(IOCTL_ACTIVATE_CHANNEL, ch, 1), 0);
    }
    int send(uint8_t ch, const Bytes& data, uint8_t init = 0) {
        KLineSendRecord r{};
        r.u8Channel = ch;
        r.u8InitFlag = init;
        r.u8Length = uint8_t(data.size());
        r.uptrData = uintptr_t(data.data());
        return ioctl(IOCTL_SEND, &r);
    }
    // The ten status flags of the device's line (read and cleared).
    std::array<uint16_t, 10> status() {
        uint8_t rec[KLINE_STATUS_SIZE];
        EXPECT_EQ(ioctl(IOCTL_GET_STATUS, rec), 0);
        std::array<uint16_t, 10> f{};
        // Each channel has a four-byte record, so channel 3's record starts at byte 12 and its two
        // flag bytes lie KLINE_STATUS_OFS_FLAGS further on.
        for (int i = 0; i < 10; i++)
            f[size_t(i)] = uint16_t(CPS_u32GetHost(rec + 4 * i + KLINE_STATUS_OFS_FLAGS, 2));
        return f;
    }
    struct Rx {
        int result = 0;
        Bytes data;
        Bytes header;
        uint8_t checksum = 0;
        uint32_t timestamp = 0;
    };
    Rx receive(uint8_t ch) {
        uint8_t rec[KLINE_RX_SIZE];
        // The fill makes bytes the module did not write show up as 0xEE instead of a plausible
        // zero. Byte 0 is then set to the channel, since the same buffer carries the request in
        // and the telegram out.
        std::memset(rec, 0xEE, sizeof rec);
        rec[0] = ch;
        Rx r;
        r.result = ioctl(IOCTL_RECEIVE, rec);
        if (r.result != 0) return r; // the record is not the module's then
        r.data.assign(rec + KLINE_RX_OFS_DATA, rec + KLINE_RX_OFS_DATA + rec[KLINE_RX_OFS_LENGTH]);
        // Length 0 with result 0 means that no telegram was waiting. Header, checksum and
        // timestamp then keep their defaults.
        if (rec[KLINE_RX_OFS_LENGTH]) {
            r.header.assign(rec + KLINE_RX_OFS_HEADER,
                            rec + KLINE_RX_OFS_HEADER + rec[KLINE_RX_OFS_HDR_COUNT]);
            r.checksum = rec[KLINE_RX_OFS_CHECKSUM];
            r.timestamp = CPS_u32GetHost(rec + KLINE_RX_OFS_TIMESTAMP, 4);
        }
        return r;
    }
    // The whole line must match, including the level prefix such as <7> and any newline. Lines
    // collect from SetUp on, so a hit may come from an earlier step of the same test.
    bool logged(const std::string& line) const {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    // Counts up from `first` and wraps after 255: seq(3) is 1, 2, 3 and seq(3, 254) is 254, 255,
    // 0.
    static Bytes seq(size_t n, uint8_t first = 1) {
        Bytes b(n);
        for (size_t i = 0; i < n; i++)
            b[i] = uint8_t(first + i);
        return b;
    }
};

} // namespace klinemod::test
