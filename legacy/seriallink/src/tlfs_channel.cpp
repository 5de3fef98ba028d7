// The channels of the slave link's transport layer: open and close, the frame sender and the
// transmits over it, streamed transmits from the channel's ring, the receive of the current
// entry, block transfers and the monitor drain.
#include "legacysl/tlfs_api.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_response.h"
#include "tlfs_internal.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_control_code.h"
#include "legacydrv/tl_trace.h"
#include "legacydrv/tl_dispatch.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "slwire/sl_commands.h"
#include "slwire/sl_control_code.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kOpenCodeMax = 100; // command bytes 2..5 and the code within 100
constexpr uint32_t kDrainLookMs = 100;

TLEventArea* areaOf(TLChannelContext* channel, uint16_t number) {
    TLCardContext* card = channel ? channel->card : nullptr;
    if (!card || !card->eventAreas || number >= card->eventAreaCount) return nullptr;
    return &card->eventAreas[number];
}

uint16_t frameLimit(const SIFSDevice* device) {
    return device->segmentation ? TLFS_SEGMENTED_FRAME_BYTES : TLFS_FRAME_BYTES;
}

} // namespace

SIFSDevice* tlfsDevice(TLChannelContext* channel) {
    return channel ? SIFSDeviceOf(channel->device) : nullptr;
}

TLStatus tlfsCompile(const uint8_t* code, uint8_t* out, uint16_t* length) {
    static const uint8_t kDefault[1] = {0};
    // A missing code counts as an empty one, which is its end byte alone. `out` must have room for
    // TL_CONTROL_CODE_MAX bytes.
    if (!code) code = kDefault;
    // The length first, element by element, without touching the caller's code: a code that
    // does not end within 100 bytes is not read further.
    uint16_t n = 0;
    while (n < TL_CONTROL_CODE_MAX && code[n] != 0) {
        const int e = slwire::controlElementLength(code + n, size_t(TL_CONTROL_CODE_MAX - n));
        // An element of no length would stall the loop, and one reaching past the limit would make
        // the copy read beyond it.
        if (e <= 0 || n + e > TL_CONTROL_CODE_MAX) return TL_BAD_CONTROL_CODE;
        n = uint16_t(n + e);
    }
    // The end byte needs a place within the limit as well, so that `n` is at most
    // TL_CONTROL_CODE_MAX after the increment and the copy fits `out`.
    if (n >= TL_CONTROL_CODE_MAX) return TL_BAD_CONTROL_CODE;
    ++n; // the end byte
    std::memcpy(out, code, n);
    uint16_t compiled = 0;
    if (!TLParseControlCode(out, n, &compiled, nullptr)) return TL_BAD_CONTROL_CODE;
    *length = compiled;
    return TL_OK;
}

TLStatus TLFSCheckControlCode(const uint8_t* code, uint8_t* out, uint16_t* length) {
    if (!out || !length) return TL_BAD_CONTROL_CODE;
    return tlfsCompile(code, out, length);
}

// Success returns the channel number the slave assigned, in the same type as the error codes, so
// callers must tell the two apart by value.
TLStatus TLFSOpenChannel(TLChannelContext* channel, const uint8_t* controlCode) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device || !channel->card) return TL_NO_FREE_CHANNEL;
    uint8_t command[6 + TL_CONTROL_CODE_MAX];
    uint16_t length = 0;
    if (tlfsCompile(controlCode, command + 6, &length) != TL_OK) {
        Prompt("Control code has format error!\n");
        return TL_BAD_CONTROL_CODE;
    }
    // Bytes 2 to 5 count towards the 100, so a compiled code of 96 bytes passes and one of 97 is
    // refused. The length then also fits its single byte in the header.
    if (length + 4 > kOpenCodeMax) {
        Prompt("Control code is too long!\n");
        return TL_BAD_CONTROL_CODE;
    }
    command[0] = slwire::kCmdOpenChannel;
    command[1] = 0;
    command[2] = uint8_t(channel->kind);
    command[3] = uint8_t(channel->index);
    command[4] = 0;
    command[5] = uint8_t(length);
    // Held over the command and its response, so that another holder of the card's lock cannot put
    // a command of its own in between.
    CardLock lock(channel->card);
    uint8_t reply[3] = {};
    const TLDataPiece part{command, uint16_t(6 + length)};
    if (SIFSSendCommand(device, 1, &part) != SI_OK ||
        SIFSReadTLControlResponse(device, reply, sizeof reply) != SI_OK || reply[1] != 0)
        return TL_NO_FREE_CHANNEL;
    TLAddOpenChannel(channel, reply[2]);
    return reply[2];
}

TLStatus TLFSCloseChannel(TLChannelContext* channel, uint16_t number) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device || !channel->card) return TL_TIMEOUT;
    // The CAN entries are removed first, while the channel is still open at the slave and before
    // the card lock is taken here.
    if (TLFSChannelState* state = TLFSStateOf(channel))
        for (const TLFSCanEntry& e : state->canEntries)
            if (e.used) TLFSRemoveCanEntry(channel, e.number);
    CardLock lock(channel->card);
    uint8_t command[2] = {slwire::kCmdCloseChannel, uint8_t(number)};
    const TLDataPiece part{command, 2};
    uint8_t reply[2];
    if (SIFSSendCommand(device, 1, &part) != SI_OK ||
        SIFSReadTLControlResponse(device, reply, sizeof reply) != SI_OK)
        return TL_TIMEOUT;
    TLRemoveOpenChannel(channel, number);
    return TL_OK;
}

// Splits one transmit into frames and waits for the slave's acknowledge of each. The control code
// travels in the first frame, and `data` and `data2` follow as one run of bytes. A transmit
// without data still sends one frame. The status is TL_OK, a time-out, or 0xFF00 combined with the
// slave's refusal code.
TLStatus TLFSnTransmit(TLChannelContext* channel, const uint8_t* code, uint16_t codeLength,
                       uint16_t number, const uint8_t* data, uint16_t length, const uint8_t* data2,
                       uint16_t length2, uint8_t type, uint8_t flags) {
    SIFSDevice* device = tlfsDevice(channel);
    TLEventArea* area = areaOf(channel, number);
    if (!device || !area || !TLSpanValid(data, length) || !TLSpanValid(data2, length2) ||
        !TLSpanValid(code, codeLength))
        return TL_TIMEOUT;
    TLFSChannelState* state = TLFSStateOf(channel);
    const bool streaming = state && state->streamActive;
    // A streamed piece belongs to a message already under way, so it neither waits for the last
    // transfer nor resets the event queue.
    if (!streaming) {
        if (SIFSIsSlaveLinkLetter(device)) {
            if (SIFSWaitTransferDone(area) != 0) return TL_TIMEOUT;
        } else {
            SIFSResetEventQueue(area);
        }
    }
    const uint16_t limit = frameLimit(device);
    uint16_t at1 = 0, at2 = 0;
    bool first = true;
    for (;;) {
        uint8_t header[6];
        const uint16_t codeHere = first ? codeLength : 0;
        // Header and code count against the limit. If it were 100, a code of 10 bytes would leave
        // 84 for data in the first frame and 94 in the next.
        uint16_t room = uint16_t(limit - 6 - codeHere);
        const uint16_t take1 = std::min<uint16_t>(room, uint16_t(length - at1));
        room = uint16_t(room - take1);
        const uint16_t take2 = std::min<uint16_t>(room, uint16_t(length2 - at2));
        const uint16_t dataHere = uint16_t(take1 + take2);
        const bool last = at1 + take1 == length && at2 + take2 == length2;
        header[0] = slwire::kCmdChannelFrame;
        header[1] = uint8_t(number);
        // The type goes out with the final frame; the frames before it carry 0, because the
        // message is not yet complete.
        header[2] = last ? type : 0;
        header[3] = first ? flags : uint8_t(flags & 0x7F);
        header[4] = uint8_t(codeHere | (device->segmentation && dataHere >= 256 ? 0x80 : 0));
        // Lengths of 256 and more need a ninth bit, which shares this byte with the code length.
        // 300 data bytes give 0x80 here and 0x2C in the next byte; the code length must therefore
        // stay below 0x80.
        header[5] = uint8_t(dataHere);
        TLDataPiece parts[4] = {{header, 6}};
        uint16_t count = 1;
        if (codeHere) parts[count++] = {const_cast<uint8_t*>(code), codeHere};
        if (take1) parts[count++] = {const_cast<uint8_t*>(data + at1), take1};
        if (take2) parts[count++] = {const_cast<uint8_t*>(data2 + at2), take2};
        const uint64_t start = plat::monoMs();
        // Answer 0 accepts the frame, 1 asks for it again, and another value is returned as a
        // refusal, 5 as 0xFF05. The time allowed for a busy slave starts anew with each frame.
        for (;;) {
            if (!streaming) area->waitFlag.store(1);
            if (SIFSSendCommand(device, count, parts) != SI_OK) return TL_TIMEOUT;
            uint8_t ack[2] = {};
            if (SIYReadTLChannelResponse(device, ack, number) != SI_OK) return TL_TIMEOUT;
            if (ack[1] == 0) break;
            if (ack[1] != 1) return uint16_t(0xFF00 | ack[1]);
            if (plat::monoMs() - start >= TLFS_BUSY_RESEND_MS) {
                TracePrintf("## nTransmit(), timeout awaiting command transfer\n");
                return TL_TIMEOUT;
            }
            OSYield(); // the slave is busy: the same frame again
        }
        at1 = uint16_t(at1 + take1);
        at2 = uint16_t(at2 + take2);
        first = false;
        if (last) break;
    }
    TLClearEventBits(channel, TLFS_FINISHED_EVENTS);
    return TL_OK;
}

namespace {

TLStatus transmit(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                  const uint8_t* data, uint16_t length, const uint8_t* data2, uint16_t length2,
                  uint8_t type) {
    uint8_t code[TL_CONTROL_CODE_MAX];
    uint16_t codeLength = 0;
    if (tlfsCompile(controlCode, code, &codeLength) != TL_OK) return TL_BAD_CONTROL_CODE;
    // Streaming is switched off before the send, because TLFSnTransmit looks at it to decide on
    // the event queue.
    if (TLFSChannelState* state = TLFSStateOf(channel)) state->streamActive = false;
    return TLFSnTransmit(channel, code, codeLength, number, data, length, data2, length2, type,
                         0x81);
}

// Count bytes of the ring from `position`, the control code and data with the first piece.
TLStatus sendFromRing(TLChannelContext* channel, TLFSChannelState* s, uint8_t flags,
                      uint16_t number, uint16_t position, const uint8_t* code, uint16_t codeLength,
                      const uint8_t* data, uint16_t length, uint16_t count, uint8_t type) {
    uint16_t sent = 0;
    bool first = true;
    // The loop yields while bytes are still to be written and has no time limit of its own, so the
    // `count` bytes must be in the ring already or come from another thread.
    while (sent < count) {
        const uint16_t write = s->txWrite;
        const uint16_t held =
            uint16_t((write + TLFS_TX_RING_BYTES - position) % TLFS_TX_RING_BYTES);
        const uint16_t piece = std::min<uint16_t>(held, uint16_t(count - sent));
        if (piece == 0) {
            OSYield();
            continue;
        }
        const bool completes = sent + piece == count;
        const uint16_t toEnd = uint16_t(TLFS_TX_RING_BYTES - position);
        // A piece that passes the ring's end goes out as two transmits. 8 bytes starting 3 before
        // the end become 3 and then 5 from the start of the ring; the type waits for the second
        // one.
        const uint16_t a = std::min(piece, toEnd), b = uint16_t(piece - a);
        TLStatus r = TLFSnTransmit(channel, first ? code : nullptr, first ? codeLength : 0, number,
                                   first ? data : nullptr, first ? length : 0, s->txRing + position,
                                   a, completes && !b ? type : 0, flags);
        first = false;
        flags = uint8_t(flags & 0x7F);
        if (r == TL_OK && b)
            r = TLFSnTransmit(channel, nullptr, 0, number, nullptr, 0, s->txRing, b,
                              completes ? type : 0, flags);
        if (r != TL_OK) return r;
        position = uint16_t((position + piece) % TLFS_TX_RING_BYTES);
        sent = uint16_t(sent + piece);
        OSYield();
    }
    return TL_OK;
}

} // namespace

TLStatus TLFSTransmitFrame(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                           const uint8_t* data, uint16_t length, const uint8_t* data2,
                           uint16_t length2) {
    return transmit(channel, number, controlCode, data, length, data2, length2, TLFS_TYPE_FRAME);
}

TLStatus TLFSTransmitMessage(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                             const uint8_t* data, uint16_t length, const uint8_t* data2,
                             uint16_t length2) {
    return transmit(channel, number, controlCode, data, length, data2, length2, TLFS_TYPE_MESSAGE);
}

uint16_t TLFSChannelRingWrite(TLChannelContext* channel, const uint8_t* data, uint16_t length) {
    TLFSChannelState* s = TLFSStateOf(channel);
    if (!s || !data) return 0;
    uint16_t n = 0;
    for (; n < length; ++n) {
        const uint16_t next = uint16_t((s->txWrite + 1) % TLFS_TX_RING_BYTES);
        // The start of an active stream must not be overwritten, so writing stops one byte short
        // of it and the count returned may be below the length.
        if (next == s->savedPosition && s->streamActive) break;
        s->txRing[s->txWrite] = data[n];
        s->txWrite = next;
    }
    return n;
}

// Sends at most one piece of the running stream. A result of 0 means no error, also when nothing
// could be sent; `count` tells how many bytes went.
int TLFSStreamContinue(TLChannelContext* channel, uint16_t* count) {
    TLFSChannelState* s = TLFSStateOf(channel);
    if (count) *count = 0;
    if (!s) return SI_SLAVE_TIMEOUT;
    if (s->streamed >= s->target) return 0;
    const uint16_t held =
        uint16_t((s->txWrite + TLFS_TX_RING_BYTES - s->nextPosition) % TLFS_TX_RING_BYTES);
    const uint16_t n =
        std::min<uint16_t>({held, uint16_t(s->target - s->streamed), TLFS_STREAM_PIECE});
    if (n == 0) {
        OSYield();
        return 0;
    }
    // The toggle is added to the flags: at 0 the first piece goes with 0x81 and later ones with 1,
    // at 1 with 0x82 and 2.
    const uint8_t flags = uint8_t(s->toggle + (s->streamed == 0 ? 0x81 : 1));
    // Type 0 leaves the message open; its closing frame comes from TLFSTransmitWithControlCode.
    if (sendFromRing(channel, s, flags, s->streamChannel, s->nextPosition, nullptr, 0, nullptr, 0,
                     n, 0) != TL_OK)
        return SI_SLAVE_TIMEOUT;
    s->nextPosition = uint16_t((s->nextPosition + n) % TLFS_TX_RING_BYTES);
    s->streamed = uint16_t(s->streamed + n);
    if (count) *count = n;
    return 0;
}

// Finishes a message that was streamed ahead, or sends it from the ring, and then prepares the
// stream for the next one. `streamLength` counts the bytes in the ring, while `data` and `length`
// are a separate part that comes from the caller.
TLStatus TLFSTransmitWithControlCode(TLChannelContext* channel, uint16_t number,
                                     const uint8_t* controlCode, const uint8_t* data,
                                     uint16_t length, uint16_t streamLength) {
    TLFSChannelState* s = TLFSStateOf(channel);
    if (!s || !TLSpanValid(data, length)) return TL_TIMEOUT;
    uint8_t code[TL_CONTROL_CODE_MAX];
    uint16_t codeLength = 0;
    if (tlfsCompile(controlCode, code, &codeLength) != TL_OK) return TL_BAD_CONTROL_CODE;
    const uint16_t n = streamLength;
    if (s->streamActive && s->savedPosition == s->txWrite) {
        if (s->streamed < n) {
            // TLFSStreamContinue stops at the target, so it is raised to the true length before
            // the loop: with 100 streamed and 150 needed, 50 more go out.
            s->target = n;
            uint16_t moved = 0;
            while (s->streamed < n) {
                if (int r = TLFSStreamContinue(channel, &moved)) return uint16_t(r);
                if (!moved) OSYield();
            }
        } else if (s->streamed > n) {
            const uint8_t rewind[2] = {uint8_t(n), uint8_t(n >> 8)};
            if (TLStatus r = TLFSnTransmit(channel, nullptr, 0, number, rewind, 2, nullptr, 0,
                                           TLFS_TYPE_REWIND, 0))
                return r;
            s->nextPosition = uint16_t((s->txWrite + n) % TLFS_TX_RING_BYTES);
        }
        if (TLStatus r = TLFSnTransmit(channel, nullptr, 0, number, data, length, nullptr, 0,
                                       TLFS_TYPE_MESSAGE, length ? 3 : 0))
            return r;
    } else {
        s->streamActive = false;
        // The message is the last `n` bytes written, so its start lies `n` behind the write
        // position. With the writer at 10 and 30 bytes, that is 20 before the ring's end.
        const uint16_t position = uint16_t(
            (s->txWrite + TLFS_TX_RING_BYTES - std::min<uint16_t>(n, TLFS_TX_RING_BYTES - 1)) %
            TLFS_TX_RING_BYTES);
        if (TLStatus r = sendFromRing(channel, s, 0x81, number, position, code, codeLength, data,
                                      length, n, TLFS_TYPE_MESSAGE))
            return r;
    }
    TLControlCodeBlock find{};
    find.mode = TL_CC_FIND_SETUP;
    uint16_t ignored = 0;
    // When the parser finds 40, the character '(', and the message has data, the call ends here
    // without preparing a stream for the next message.
    if (TLParseControlCode(code, codeLength, &ignored, &find) == 40 && length) return TL_OK;
    if (!s->streamActive) {
        // This flip and the one below cancel out, so a new stream keeps the toggle it finds, while
        // a running one alternates it from message to message.
        s->toggle ^= 1;
        s->nextPosition = uint16_t((s->txWrite) % TLFS_TX_RING_BYTES);
        s->streamActive = true;
        s->streamChannel = number;
    }
    s->toggle ^= 1;
    s->streamed = 0;
    s->target = n;
    s->savedPosition = s->nextPosition;
    return TL_OK;
}

TLStatus TLFSReceive(TLChannelContext* channel, uint16_t number, uint8_t* buffer,
                     uint16_t* length) {
    TLEventArea* area = areaOf(channel, number);
    if (!area || !length) return TL_TIMEOUT;
    // Offset and length of the entry to fetch must already stand in lastEvent; this call does not
    // look for an entry itself.
    const uint16_t offset = area->lastEvent[0].load();
    const uint16_t entry = area->lastEvent[1].load();
    if (TLCardContext* card = channel->card; card->channelStatus && number < card->channelCount) {
        std::atomic<uint16_t>& waiting = card->channelStatus[number].dataWaiting;
        uint16_t w = waiting.load();
        // A failed exchange reloads `w`, so concurrent receives take one off each and the count
        // does not drop below zero.
        while (w && !waiting.compare_exchange_weak(w, uint16_t(w - 1))) {
        }
    }
    // 0xFFFE stands for an entry without data: nothing is copied and the data ring's read position
    // stays.
    if (entry == 0xFFFE) {
        *length = 0;
        return TL_OK;
    }
    // Whatever the slave claimed, an entry holds at most what the data ring holds.
    const uint16_t held = std::min<uint16_t>(entry, TL_EVENT_DATA_BYTES);
    uint16_t copy = held;
    if (held > *length) {
        TracePrintf("#### Warning, TLFSReceive() is truncating data %d->%d!\n", int(entry),
                    int(*length));
        copy = *length;
    }
    if (copy && !buffer) return TL_TIMEOUT;
    uint16_t at = uint16_t(offset % TL_EVENT_DATA_BYTES);
    // The copy takes at most two runs. With an entry starting 10 bytes before the ring's end, 25
    // bytes come as 10 and then 15 from the start.
    for (uint16_t done = 0; done < copy;) {
        const uint16_t run =
            std::min<uint16_t>(uint16_t(copy - done), uint16_t(TL_EVENT_DATA_BYTES - at));
        std::memcpy(buffer + done, area->data + at, run);
        done = uint16_t(done + run);
        at = uint16_t((at + run) % TL_EVENT_DATA_BYTES);
    }
    *length = copy;
    // The position moves by the entry's length, not by what was copied, so a cut-off rest is
    // dropped and the next entry is found where it starts.
    area->dataRead.store(uint16_t((uint32_t(area->dataRead.load()) + entry) % TL_EVENT_DATA_BYTES));
    return TL_OK;
}

TLStatus TLFSTransferBlock(TLChannelContext* channel, const uint8_t* data, uint16_t length) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device || !TLSpanValid(data, length)) return TL_TIMEOUT;
    if (length == 0) return TL_OK;
    const uint16_t number =
        channel->openChannelCount.load() ? channel->openChannels[0].load() : channel->channelNumber;
    uint16_t at = 0;
    bool first = true;
    while (at < length) {
        // The first frame also carries the block's total length, low byte first, in header bytes 6
        // and 7; 300 goes as 0x2C, 0x01. These two bytes count as data in the frame's length, so
        // they reduce the room for the block itself.
        const uint16_t head = first ? 2 : 0;
        const uint16_t take =
            std::min<uint16_t>(uint16_t(TLFS_FRAME_BYTES - head), uint16_t(length - at));
        uint8_t header[8] = {slwire::kCmdChannelFrame,
                             uint8_t(number),
                             TLFS_TYPE_BLOCK,
                             uint8_t(first ? 0x80 : 0),
                             0,
                             uint8_t(take + head),
                             uint8_t(length),
                             uint8_t(length >> 8)};
        const TLDataPiece parts[2] = {{header, uint16_t(6 + head)},
                                      {const_cast<uint8_t*>(data + at), take}};
        if (SIFSSendCommand(device, 2, parts) != SI_OK) return TL_TIMEOUT;
        uint8_t ack[2] = {};
        if (SIYReadTLChannelResponse(device, ack, number) != SI_OK) return TL_TIMEOUT;
        // There is no resend here, unlike in TLFSnTransmit: a busy answer of 1 ends the block as
        // 0xFF01.
        if (ack[1]) return uint16_t(0xFF00 | ack[1]);
        at = uint16_t(at + take);
        first = false;
    }
    return TL_OK;
}

TLStatus TLFSWaitSlaveTicks(TLChannelContext* channel) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device) return TL_OK;
    // CAN 1 and 2 use rings 0 and 1, UART 1 and 2 use rings 2 and 3. Another kind or index has no
    // ring and counts as drained.
    int ring = -1;
    if (channel->kind == TL_CHANNEL_KIND_CAN && (channel->index == 1 || channel->index == 2))
        ring = channel->index - 1;
    if (channel->kind == TL_CHANNEL_KIND_UART && (channel->index == 1 || channel->index == 2))
        ring = channel->index + 1;
    if (ring < 0) return TL_OK;
    // A ring that never drains ends the wait at the default response time-out.
    const uint64_t deadline = plat::deadlineAfterMs(SIFSGetResponseTimeout());
    // The ring must be emptied elsewhere meanwhile. Looking once in 100 ms means that the return
    // can lag behind the draining or the deadline by about that long.
    while (RingBufCount(&device->monitorRings[ring].bytes) != 0) {
        if (plat::monoUs() >= deadline) {
            TracePrintf("## TLFSWaitSlaveTicks(), monitor ring %d does not drain\n", ring);
            return TL_TIMEOUT;
        }
        OSSleep(kDrainLookMs);
    }
    return TL_OK;
}

void TLFSWaitSlaveTicksSlot(TLChannelContext* channel) {
    TLFSWaitSlaveTicks(channel);
}

uint32_t TLFSPollChannelEvents(TLChannelContext* channel, uint16_t number, uint32_t wanted) {
    SIFSDevice* device = tlfsDevice(channel);
    // The transfer thread is woken before the scan, so it gets its signal even when the scan finds
    // nothing that is wanted.
    if (device && SIFSIsSlaveLinkLetter(device)) SIFSWakeTransferThread(device);
    return TLScanChannelEvents(number, channel, wanted, nullptr);
}
