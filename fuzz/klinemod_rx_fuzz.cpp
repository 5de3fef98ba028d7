// Bytes from the K-Line are whatever an ECU (or noise) puts there: the module's byte receiver
// must take any sequence, with time passing between bytes and the engine sending, fetching and
// polling in between, without reading or writing past its records.
//
// Input: byte 0 the header format, byte 1 the addressing mode and the active channels (low
// nibble: modes 1/2, high nibble: channels 0..3), then pairs (operation, value):
//   0..3  the value arrives on line 0      4  the clock runs value x 100 us
//   5     the base driver reports an error 6  the engine fetches a telegram (channel value % 20)
//   7     the engine sends value % 8 bytes and reads the status
#include "klinemod/klinemod_dev.h"
#include "klinemod_core.h"
#include "klinesim/VirtualKLine.h"
#include "cpsets/comparam_sets.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check() {
    for (const kl_channel& c : kwp_ch)
        if (c.u8Count > KL_RING_SLOTS || c.u16ReadIdx >= KL_RING_SLOTS ||
            c.u16WriteIdx >= KL_RING_SLOTS)
            std::abort();
    for (const kl_line& l : kdata_ary) {
        const uint32_t s = l.u32RxState;
        if (s == 2 || s > KL_RX_CHECKSUM || l.u8HdrCount > 4 || l.u16TelLength > KL_TELEGRAM_MAX ||
            (s == KL_RX_SENDING && l.u32EchoIndex > l.u16TelLength))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    klinesim::CVirtualKLine vk;
    klinemod_reset();
    klinemod_setLogSink([](void*, const char*) {}, nullptr);
    const int fd = klinemod_open("/dev/klinemod/1");
    if (fd < 0) std::abort();
    uint8_t set[KLINE_COMPARAMS_SIZE];
    CPS_iWireToHost(CPS_SET_ISO14230_2, set, ISO_14230_2_DEFAULT);
    set[CP14230_2_OFS_HEADERFORMATKW] = data[0];
    set[CP14230_2_OFS_REQUESTADDRMODE] = uint8_t(1 + (data[1] & 1));
    set[CP14230_2_OFS_INITIALIZATIONSETTINGS] = 3;
    uint8_t urid[4] = {0x10, 0, 0xF1, 0};
    for (uint8_t ch = 0; ch < 4; ch++) {
        KLineChannelRecord r{};
        r.u8Channel = ch;
        r.uptrWord = uintptr_t(set);
        klinemod_ioctl(fd, IOCTL_SET_COMPARAMS, &r);
        r.uptrWord = uintptr_t(urid);
        klinemod_ioctl(fd, IOCTL_SET_URID_TABLE, &r);
        r.uptrWord = (data[1] >> (4 + ch)) & 1;
        klinemod_ioctl(fd, IOCTL_ACTIVATE_CHANNEL, &r);
    }
    for (size_t i = 2; i + 1 < size; i += 2) {
        const uint8_t op = data[i] & 7, v = data[i + 1];
        if (op <= 3) {
            kbase_rx_cb(0, v);
        } else if (op == 4) {
            vk.runFor(uint64_t(v) * 100u);
        } else if (op == 5) {
            kbase_err_cb(0);
        } else if (op == 6) {
            uint8_t rec[KLINE_RX_SIZE] = {uint8_t(v % KLINEMOD_CHANNELS)};
            klinemod_ioctl(fd, IOCTL_RECEIVE, rec);
            if (rec[KLINE_RX_OFS_LENGTH] && rec[KLINE_RX_OFS_HDR_COUNT] > 4) std::abort();
        } else {
            uint8_t payload[8] = {0x3E, 1, 2, 3, 4, 5, 6, 7};
            KLineSendRecord s{};
            s.u8Channel = 0;
            s.u8Length = uint8_t(v % 8);
            s.uptrData = uintptr_t(payload);
            klinemod_ioctl(fd, IOCTL_SEND, &s);
            uint8_t st[KLINE_STATUS_SIZE];
            klinemod_ioctl(fd, IOCTL_GET_STATUS, st);
        }
        check();
    }
    vk.runFor(100000);
    check();
    klinemod_close(fd);
    klinemod_setLogSink(nullptr, nullptr);
    return 0;
}
