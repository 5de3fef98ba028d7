// The module over the simulated K-Line on a virtual clock, with a KWP2000 ECU on line 0 and a
// recorder of everything on the wire.
#pragma once
#include "klinemod/klinemod_dev.h"
#include "klinesim/KwpEcu.h"
#include "klinesim/VirtualKLine.h"
#include "cpsets/comparam_sets.h"

#include <gtest/gtest.h>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace klinemod::linetest {

using Bytes = std::vector<uint8_t>;

// Keeps the wire's events in the order they arrive, so a test can compare the whole list or look
// at its first and last entry. The line calls it while the virtual clock runs, so nothing is added
// between two clock steps.
struct Recorder : klinesim::IListener {
    std::vector<klinesim::LineEvent> events;
    void onLine(const klinesim::LineEvent& e) override { events.push_back(e); }
};

} // namespace klinemod::linetest

namespace klinesim {
// This has to sit in klinesim, the namespace of LineEvent, because gtest finds the printer by
// argument-dependent lookup when a comparison fails. The casts to int keep a byte from printing as
// a character, and std::dec puts the stream back to decimal before the times.
inline std::ostream& operator<<(std::ostream& o, const LineEvent& e) {
    return o << "{kind " << int(e.kind) << " value 0x" << std::hex << int(e.value) << std::dec
             << " " << e.startUs << ".." << e.endUs << "}";
}
} // namespace klinesim

namespace klinemod::linetest {

inline klinesim::LineEvent byteAt(uint8_t v, uint64_t start, uint64_t end) {
    return {klinesim::EventKind::Byte, v, start, end};
}

// Member order matters: ecu is built on a line of vk, and members are destroyed in reverse order,
// so ecu goes before the line it refers to. SetUp leaves the device closed. A test starts the ECU
// if it wants one and calls openLine itself.
class LineTest : public ::testing::Test {
  protected:
    klinesim::CVirtualKLine vk;
    Recorder wire;
    std::unique_ptr<klinesim::CEcuOnLine> ecu;
    std::vector<std::string> log;
    int fd = -1;
    // openLine hands this buffer's address to the module, so changes made before openLine take
    // effect by themselves. A change made later needs another IOCTL_SET_COMPARAMS.
    std::array<uint8_t, KLINE_COMPARAMS_SIZE> set{};

    void SetUp() override {
        klinemod_reset();
        klinemod_setLogSink(
            [](void* ctx, const char* l) {
                static_cast<std::vector<std::string>*>(ctx)->push_back(l);
            },
            &log);
        // Time stands still unless something runs the virtual clock, so the wait for a break has
        // to run it. The bound arrives in milliseconds and the clock counts microseconds: 1000 ms
        // becomes 1000000.
        klinemod_setBreakWait(
            [](void* ctx, int (*done)(void), unsigned ms) {
                auto* v = static_cast<klinesim::CVirtualKLine*>(ctx);
                return v->runUntil([done] { return done() != 0; }, uint64_t(ms) * 1000u) ? 0 : -1;
            },
            &vk);
        vk.line(0).attach(&wire);
        CPS_iWireToHost(CPS_SET_ISO14230_2, set.data(), ISO_14230_2_DEFAULT);
    }
    // The descriptor is closed while the hooks still work. The hooks are then cleared because they
    // point at log and vk, which die with the fixture, whereas the module's hook settings outlive
    // it.
    void TearDown() override {
        if (fd >= 0) klinemod_close(fd);
        vk.line(0).detach(&wire);
        klinemod_setLogSink(nullptr, nullptr);
        klinemod_setBreakWait(nullptr, nullptr);
    }
    void startEcu(klinesim::KwpEcuConfig cfg = {}) {
        ecu = std::make_unique<klinesim::CEcuOnLine>(vk.line(0), cfg);
    }
    int channelIoctl(unsigned long request, uint8_t ch, uintptr_t word) {
        KLineChannelRecord r{};
        r.u8Channel = ch;
        r.uptrWord = word;
        return klinemod_ioctl(fd, request, &r);
    }
    // Open line 0; SET_BUSPARAMS {baud, 6, 0, 1}; the set; URID {10, _, F1, _}; ACTIVATE 0.
    void openLine(uint32_t baud = 10400) {
        fd = klinemod_open("/dev/klinemod/1");
        ASSERT_GE(fd, 0);
        // The first four bytes take the rate in host order, filled in on the next line. The 6 is
        // the UART code for 8N1, which gives 10 bits or about 962 us a byte at 10400 baud.
        uint8_t bus[7] = {0, 0, 0, 0, 6, 0, 1};
        CPS_vPutHost(bus, 4, baud);
        ASSERT_EQ(klinemod_ioctl(fd, IOCTL_SET_BUSPARAMS, bus), 0);
        uint8_t urid[4] = {0x10, 0, 0xF1, 0};
        ASSERT_EQ(channelIoctl(IOCTL_SET_COMPARAMS, 0, uintptr_t(set.data())), 0);
        ASSERT_EQ(channelIoctl(IOCTL_SET_URID_TABLE, 0, uintptr_t(urid)), 0);
        ASSERT_EQ(channelIoctl(IOCTL_ACTIVATE_CHANNEL, 0, 1), 0);
    }
    int send(const Bytes& data, uint8_t init = 0) {
        KLineSendRecord r{};
        r.u8Channel = 0;
        r.u8InitFlag = init;
        // The length field is one byte, so the size is cut modulo 256: 256 bytes would be sent as
        // length 0.
        r.u8Length = uint8_t(data.size());
        r.uptrData = uintptr_t(data.data());
        return klinemod_ioctl(fd, IOCTL_SEND, &r);
    }
    // Reading the status also clears it, so two calls in a row differ: the first may give
    // KLINE_STATUS_STORED and the second 0. Call it once for each moment to be checked.
    uint16_t status0() {
        uint8_t rec[KLINE_STATUS_SIZE];
        EXPECT_EQ(klinemod_ioctl(fd, IOCTL_GET_STATUS, rec), 0);
        return uint16_t(CPS_u32GetHost(rec + KLINE_STATUS_OFS_FLAGS, 2));
    }
    // The argument is an absolute time on the virtual clock in microseconds, not a duration.
    void runTo(uint64_t t) { vk.clock().runUntil(t); }
    bool logged(const std::string& line) const {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }
    // The byte events on the wire from `from` on.
    std::vector<klinesim::LineEvent> bytesSince(uint64_t from) const {
        // A byte is chosen by its start time. One that runs from 55962 to 56924 is therefore left
        // out for `from` 56924, and low phases and five-baud addresses are left out at any time.
        std::vector<klinesim::LineEvent> out;
        for (const auto& e : wire.events)
            if (e.kind == klinesim::EventKind::Byte && e.startUs >= from) out.push_back(e);
        return out;
    }
};

} // namespace klinemod::linetest
