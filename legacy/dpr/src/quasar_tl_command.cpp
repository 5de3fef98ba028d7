// The command ring of the Quasar's transport layer: control codes measured and built, messages
// cut into their records, and each record written once the ring has room for it.
#include "quasar_tl_state.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

#include "dpr/dpr_tl_area.h"
#include "dpr/tl_control_elements.h"
#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr uint32_t kCommandRingBytes = DPR_TL_RING1_BYTES;
constexpr uint32_t kCommandRingData = TLDprAt(DPR_TL_RING1_DATA);

thread_local bool t_precise = false;

// Bytes into the ring from `at` on, across its end; the index behind them.
uint16_t put(TLDeviceContext* device, uint16_t at, const uint8_t* bytes, uint32_t n) {
    const uint32_t first = std::min<uint32_t>(n, kCommandRingBytes - at);
    DPRWriteBlock(device, kCommandRingData + at, bytes, first);
    if (n > first) DPRWriteBlock(device, kCommandRingData, bytes + first, n - first);
    return uint16_t((at + n) % kCommandRingBytes);
}

// Room for `need` bytes in the command ring, looked for until TLVCI_RING_WAIT_MS have passed on
// the monotonic clock (the device lock held on entry and on return, given back between looks).
bool waitRingSpace(TLQuasarCard* q, TLDeviceContext* device, uint32_t need) {
    const uint64_t span = uint64_t(TLVCI_RING_WAIT_MS) * 1000;
    uint64_t startUs = plat::monoUs();
    std::optional<plat::TimedWaitScope> scope;
    TLVCIPace pace;
    uint16_t badTraced = 0xFFFF;
    for (;;) {
        const uint16_t read = DPRRead16(device, TLDprAt(DPR_TL_RING1_READ));
        if (read < kCommandRingBytes) {
            if (qtlFree(q->commandWrite, read, kCommandRingBytes) >= need) return true;
        } else if (read != badTraced) {
            // No index: the ring counts as full until the device writes one.
            TracePrintf("TLVCI: command ring read index %u beyond %u bytes\n", unsigned(read),
                        unsigned(kCommandRingBytes));
            badTraced = read;
        }
        const uint64_t now = plat::monoUs();
        if (now < startUs) {
            startUs = now; // the clock went back
            scope.reset();
        }
        if (now - startUs >= span) {
            TracePrintf("TLVCISendCommand: no room for %u bytes within %u ms\n", unsigned(need),
                        unsigned(TLVCI_RING_WAIT_MS));
            return false;
        }
        if (!scope) scope.emplace(startUs + span);
        DPRUnlock(device, 0);
        TLVCIPacedSleep(&pace);
        DPRSelectPage(device);
    }
}

struct Record {
    uint8_t header[QTL_RECORD_HEADER_BYTES];
    const uint8_t* code;
    uint16_t codeLength;
    const uint8_t* data;
    uint16_t dataLength;
    uint32_t size() const { return QTL_RECORD_HEADER_BYTES + codeLength + dataLength; }
};

Record makeRecord(uint8_t command, uint8_t byte1, uint16_t length, uint16_t channel) {
    Record r{};
    r.header[0] = command;
    r.header[1] = byte1;
    r.header[2] = uint8_t(length);
    r.header[3] = uint8_t(length >> 8);
    r.header[4] = uint8_t(channel);
    r.header[5] = uint8_t(channel >> 8);
    return r;
}

// One record: its room, then each part with the write index moved on behind it.
bool sendRecord(TLQuasarCard* q, TLDeviceContext* device, const Record& r) {
    if (!waitRingSpace(q, device, r.size())) return false;
    const uint32_t writeAt = TLDprAt(DPR_TL_RING1_WRITE);
    q->commandWrite = put(device, q->commandWrite, r.header, sizeof r.header);
    DPRWrite16(device, writeAt, q->commandWrite);
    if (r.codeLength) {
        q->commandWrite = put(device, q->commandWrite, r.code, r.codeLength);
        DPRWrite16(device, writeAt, q->commandWrite);
    }
    if (r.dataLength) {
        q->commandWrite = put(device, q->commandWrite, r.data, r.dataLength);
        DPRWrite16(device, writeAt, q->commandWrite);
    }
    DPRUnlock(device, 0);
    DPRSelectPage(device);
    return true;
}

} // namespace

void TLVCIPacedSleep(TLVCIPace* pace) {
    const uint64_t now = plat::systemMonoUs();
    if (!pace->started) {
        pace->started = true;
        pace->sinceUs = now;
        std::this_thread::yield();
        return;
    }
    const uint64_t us = std::min<uint64_t>((now - pace->sinceUs) / 2, 2000);
    if (us < 1000) {
        std::this_thread::yield();
        return;
    }
    if (!t_precise) {
        plat::preciseWakeups();
        t_precise = true;
    }
    plat::sleepUs(us);
}

bool TLVCICopyCode(const uint8_t* code, uint8_t out[TL_CONTROL_CODE_MAX], uint16_t* length) {
    *length = 0;
    if (!code) return true;
    size_t pos = 0;
    while (code[pos] != TLCC_END) {
        // Only the element's code byte and, for a counted element, its count byte are looked
        // at to measure it; its other bytes are read once it is known to end in time.
        const uint8_t c = code[pos];
        const int n = tlccElementLength(code + pos, TL_CONTROL_CODE_MAX - pos);
        if (n <= 0 || pos + size_t(n) >= TL_CONTROL_CODE_MAX) {
            TracePrintf("TLVCI: control code refused at byte %u (0x%02x)\n", unsigned(pos),
                        unsigned(c));
            return false;
        }
        std::memcpy(out + pos, code + pos, size_t(n));
        pos += size_t(n);
    }
    out[pos] = TLCC_END;
    *length = uint16_t(pos + 1);
    return true;
}

bool TLVCIBuildChannelCode(const TLChannelContext* channel, const uint8_t* code, uint16_t length,
                           uint8_t out[TLVCI_CODE_BUFFER]) {
    std::memset(out, 0, TLVCI_CODE_BUFFER);
    out[0] = TLCC_PREFIX_CHANNEL;
    out[1] = uint8_t(channel->kind);
    out[2] = uint8_t(channel->index);
    out[3] = TLCC_PREFIX_END;
    if (length) std::memcpy(out + 4, code, std::min<uint16_t>(length, TL_CONTROL_CODE_MAX));
    uint16_t measured = 0;
    return TLParseControlCode(out, TLVCI_CODE_BUFFER, &measured, nullptr) != 0;
}

TLStatus TLVCISendCommand(TLCardContext* card, uint16_t channel, uint8_t command,
                          const uint8_t* code, const TLVCIPart* parts, uint16_t partCount) {
    TLQuasarCard* q = TLVCICardOf(card);
    if (!q) return TL_NOT_FOR_LETTER;
    uint8_t measured[TLVCI_CODE_BUFFER] = {};
    uint16_t codeLength = 0;
    if (code) {
        // The code is read up to its end byte only, then walked as the parser walks it.
        if (!TLVCICopyCode(code, measured, &codeLength) ||
            !TLParseControlCode(measured, sizeof measured, &codeLength, nullptr))
            return TL_BAD_CONTROL_CODE;
    }
    uint32_t total = 0;
    for (uint16_t i = 0; i < partCount; ++i) {
        if (!TLSpanValid(parts[i].data, parts[i].length)) return TL_NOT_OFFERED;
        total += parts[i].length;
    }
    if (total > QTL_MESSAGE_MAX) {
        // A message cut short would be reported sent: it is refused whole.
        TracePrintf("TLVCISendCommand: %u bytes refused (at most %u)\n", unsigned(total),
                    unsigned(QTL_MESSAGE_MAX));
        return TL_NOT_OFFERED;
    }
    uint8_t message[QTL_MESSAGE_MAX];
    uint32_t at = 0;
    for (uint16_t i = 0; i < partCount; ++i) {
        if (parts[i].length) std::memcpy(message + at, parts[i].data, parts[i].length);
        at += parts[i].length;
    }

    TLDeviceContext* device = card->device;
    std::lock_guard<OSLock> cardLock(card->cardLock);
    DPRSelectPage(device);
    bool sent = true;
    for (uint32_t offset = QTL_RECORD_DATA_MAX; sent && offset < total;
         offset += QTL_RECORD_DATA_MAX) {
        const uint16_t piece = uint16_t(std::min<uint32_t>(QTL_RECORD_DATA_MAX, total - offset));
        Record r =
            makeRecord(offset == QTL_RECORD_DATA_MAX ? QTL_CMD_FIRST_PIECE : QTL_CMD_NEXT_PIECE,
                       uint8_t(offset / QTL_RECORD_DATA_MAX), piece, channel);
        r.data = message + offset;
        r.dataLength = piece;
        sent = sendRecord(q, device, r);
    }
    if (sent) {
        Record r = makeRecord(command, uint8_t(codeLength), uint16_t(total), channel);
        r.code = measured;
        r.codeLength = codeLength;
        r.data = message;
        r.dataLength = uint16_t(std::min<uint32_t>(total, QTL_RECORD_DATA_MAX));
        sent = sendRecord(q, device, r);
    }
    return TLStatus(DPRUnlock(device, sent ? TL_OK : TL_TIMEOUT));
}
