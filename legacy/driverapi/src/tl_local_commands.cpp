/*
 * Executes the local slave's commands in the caller's thread. TLLocalCommand copies the transfer
 * list into the channel's work buffer, takes the command byte through Request and passes the rest
 * to a handler, which appends its reply to the channel's response ring. A refusal travels inside
 * the reply, so the return value tells just of a missing channel or a failed list copy. Commands 4
 * and 8 write and read the run context's data areas, 12 and 13 move bytes through the pipe, and 7
 * and 11 start and reset the protocol.
 */
#include "legacydrv/tl_local_rings.h"

#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

static_assert(sizeof(TLDataPiece) * TL_WORK_BUFFER_ENTRIES == TL_WORK_BUFFER_BYTES,
              "the work buffer holds the command list's first entries");

namespace {

constexpr uint8_t kDone = 0;
constexpr uint8_t kRefused = 2;
constexpr uint8_t kResetTimedOut = 3;
constexpr uint8_t kOverflow = 4;
constexpr uint16_t kPipeBlock = 200;
constexpr uint32_t kCommand23Value = 0x100000;

std::atomic<uint32_t> g_eventHandles{0};

// The request bytes of the command list in order, across its entries.
class Request {
  public:
    explicit Request(TLChannelContext* ch) : ch_(ch), l_(ch->local) {}

    // Sums the entries from the cursor on, less what is used of the current one: entries of 4 and
    // 10 bytes with one byte taken give 14 - 1 = 13. take() zeroes the offset when it leaves an
    // entry, so a used-up list gives 0 and no underflow.
    uint32_t left() const {
        uint32_t n = 0;
        for (uint16_t i = l_.commandCursor; i < l_.commandCount; ++i)
            n += entry(i).length;
        return n - l_.commandOffset;
    }
    // Copies up to n bytes (into nothing: skips them); the count taken.
    uint32_t take(void* to, uint32_t n) {
        // An item may span entries; the cursor also steps over entries of length 0. A result below
        // n means that the list ran out, and the bytes taken until then stay consumed.
        auto* out = static_cast<uint8_t*>(to);
        uint32_t got = 0;
        while (got < n && l_.commandCursor < l_.commandCount) {
            const TLDataPiece& e = entry(l_.commandCursor);
            const uint32_t here = std::min<uint32_t>(n - got, e.length - l_.commandOffset);
            if (out && here)
                std::memcpy(out + got, static_cast<uint8_t*>(e.data) + l_.commandOffset, here);
            got += here;
            l_.commandOffset = uint16_t(l_.commandOffset + here);
            if (l_.commandOffset >= e.length) {
                ++l_.commandCursor;
                l_.commandOffset = 0;
            }
        }
        return got;
    }
    bool u8(uint8_t* v) { return take(v, 1) == 1; }
    bool u16(uint16_t* v) {
        uint8_t b[2];
        if (take(b, 2) != 2) return false;
        *v = GpdU16(b);
        return true;
    }

  private:
    const TLDataPiece& entry(uint16_t i) const {
        return reinterpret_cast<const TLDataPiece*>(ch_->workBuffer)[i];
    }
    TLChannelContext* ch_;
    TLLocalSlave& l_;
};

RingBuf* responses(TLChannelContext* ch) {
    return &ch->local.response.ring;
}
bool fits(TLChannelContext* ch, uint32_t n) {
    return RingBufRoom(responses(ch)) >= n;
}
// The written count is ignored, so the room must be checked beforehand. Commands 8 and 13 do that
// once for header and data together.
void append(TLChannelContext* ch, const void* data, uint16_t n) {
    RingBufWrite(responses(ch), static_cast<const uint8_t*>(data), n);
}
// A reply the caller has checked to fit, or {command, 2} when it does not, or nothing.
void reply(TLChannelContext* ch, std::initializer_list<uint8_t> bytes) {
    const uint8_t* b = bytes.begin();
    if (fits(ch, uint32_t(bytes.size()))) return append(ch, b, uint16_t(bytes.size()));
    const uint8_t refused[2] = {b[0], kRefused};
    if (fits(ch, 2)) append(ch, refused, 2);
}
void replyWord(TLChannelContext* ch, uint8_t command, uint32_t value) {
    // The value goes out low byte first: 0x100000 is sent as 00 00 10 00.
    reply(ch, {command, kDone, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
               uint8_t(value >> 24)});
}

// A data area of the run context (commands 4 and 8).
struct Area {
    uint8_t* data = nullptr;
    uint8_t* lock = nullptr;
    uint16_t size = 0;
};
constexpr uint8_t kAreas = 4;

// While working is workingA this gives workingB, and the other way round. Command 4 writes here,
// while command 8 reads the current buffer.
uint8_t* otherWorking(const GpdRunContext& r) {
    return r.working.load() == r.workingB ? r.workingA : r.workingB;
}
uint8_t* lockOf(const GpdRunContext& r, const uint8_t* working) {
    return working == r.workingB ? r.workingLockB : r.workingLockA;
}

// An unknown number or a missing buffer gives size 0, so recordsInside refuses any record with
// data and command 8 reads zeros. Areas 0 and 3 have no lock array and take writes at every level.
Area areaOf(GpdRunContext& r, uint8_t number, bool forWrite) {
    Area a;
    switch (number) {
    case 0:
        a = {r.statics, nullptr, r.comParamSize};
        break;
    case 1:
        a = {r.variant, r.variantLock, r.comParamSize};
        break;
    case 2: {
        uint8_t* w = forWrite ? otherWorking(r) : r.working.load();
        a = {w, lockOf(r, w), r.comParamSize};
        break;
    }
    case 3:
        a = {r.globals, nullptr, r.globalSize};
        break;
    default:
        break;
    }
    if (!a.data) a.size = 0;
    return a;
}

// Whether the record stream is whole and every record lies inside the area.
bool recordsInside(const uint8_t* s, uint16_t length, uint16_t size) {
    uint32_t pos = 0;
    while (pos < length) {
        if (length - pos < 3) return false;
        const uint32_t offset = GpdU16(s + pos), count = s[pos + 2];
        pos += 3;
        if (length - pos < count || offset + count > size) return false;
        pos += count;
    }
    return true;
}

// The first byte packs the area number in bits 0 to 3, the options in bits 4 to 6 and the signal
// flag in bit 7: 0xA2 means area 2, option 2 and a signal. The stream is copied and checked whole
// before anything changes, so a refused command leaves the areas as they were.
void command4(TLChannelContext* ch, Request& rq) {
    uint8_t h[4];
    if (rq.take(h, 4) != 4) return reply(ch, {4, kRefused});
    const uint8_t number = h[0] & 0x0F, options = (h[0] >> 4) & 0x07, level = h[1];
    const bool signal = h[0] & 0x80;
    const uint16_t length = GpdU16(h + 2);
    if (number >= kAreas || rq.left() < length) return reply(ch, {4, kRefused});
    auto* stream = static_cast<uint8_t*>(OSMalloc(length));
    if (!stream) return reply(ch, {4, kRefused});
    rq.take(stream, length);
    GpdRunContext& r = ch->local.run;
    const Area a = areaOf(r, number, true);
    if (!recordsInside(stream, length, a.size)) {
        OSFree(stream);
        return reply(ch, {4, kRefused});
    }
    // The options run ahead of the records, and their order matters: clear the target area, reload
    // the variant from the statics and clear the locks, then copy variant and locks to the idle
    // working buffer. With options 3 that buffer therefore gets the values just taken from the
    // statics.
    const uint16_t cp = r.comParamSize;
    if ((options & 0x4) && a.data) std::memset(a.data, 0, a.size);
    if ((options & 0x2) && r.variant && r.statics) {
        std::memcpy(r.variant, r.statics, cp);
        for (uint8_t* lock : {r.variantLock, r.workingLockA, r.workingLockB})
            if (lock) std::memset(lock, 0, cp);
    }
    if ((options & 0x1) && r.variant) {
        uint8_t* w = otherWorking(r);
        uint8_t* wl = lockOf(r, w);
        if (w) std::memcpy(w, r.variant, cp);
        if (wl && r.variantLock) std::memcpy(wl, r.variantLock, cp);
    }
    for (uint32_t pos = 0; pos < length;) {
        const uint16_t offset = GpdU16(stream + pos);
        const uint8_t count = stream[pos + 2];
        pos += 3;
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t at = uint16_t(offset + i);
            // A locked byte changes when its stored level is not above the command's, and then
            // takes on that level. At level 3 a byte locked at 5 keeps its value, while one locked
            // at 3 is overwritten.
            if (!a.lock) {
                a.data[at] = stream[pos + i];
            } else if (a.lock[at] <= level) {
                a.data[at] = stream[pos + i];
                a.lock[at] = level;
            }
        }
        pos += count;
    }
    OSFree(stream);
    if (signal) {
        TLSetEventBits(ch, TL_EVENT_HOST_MESSAGE);
        OSYield();
    }
    reply(ch, {4, kDone});
}

// The reply carries exactly `total` data bytes, whatever the list asks for: items are cut to what
// is left, offsets past the area read as 0, and a short list is padded with zeros. With a total of
// 4 and two items of 3 bytes, the second yields 1 byte.
void command8(TLChannelContext* ch, Request& rq) {
    uint8_t number = 0;
    uint16_t listLength = 0, total = 0;
    if (!rq.u8(&number) || !rq.u16(&listLength) || !rq.u16(&total) || number >= kAreas ||
        !fits(ch, 4u + total))
        return reply(ch, {8, kRefused, 0, 0});
    const Area a = areaOf(ch->local.run, number, false);
    reply(ch, {8, kDone, uint8_t(total), uint8_t(total >> 8)});
    uint32_t sent = 0;
    uint8_t staged[256]; // an item counts at most 255 bytes
    for (uint16_t i = 0; i + 3 <= listLength; i = uint16_t(i + 3)) {
        uint8_t item[3];
        if (rq.take(item, 3) != 3) break;
        const uint16_t offset = GpdU16(item);
        const uint32_t count = std::min<uint32_t>(item[2], total - sent);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t at = uint32_t(offset) + k;
            staged[k] = at < a.size ? a.data[at] : 0;
        }
        append(ch, staged, uint16_t(count));
        sent += count;
    }
    // The buffer still holds the last item's bytes, so it is cleared before it serves as padding.
    std::memset(staged, 0, sizeof staged);
    while (sent < total) {
        const uint16_t n = uint16_t(std::min<uint32_t>(sizeof staged, total - sent));
        append(ch, staged, n);
        sent += n;
    }
}

// Request bytes that are missing stay 0. Quasar cards go through the Dpr row, and families without
// a case get their three request bytes echoed in place of a status and result.
void command10(TLChannelContext* ch, Request& rq) {
    uint8_t request[3] = {};
    rq.take(request, 3);
    uint8_t result[2] = {};
    uint8_t status = kRefused;
    TLDeviceContext* device = ch->device;
    switch (TLFamilyOfLetter(ch->card ? ch->card->letter : 0)) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        status = TLCallSlot(TLDprBackend(), &TLDprRow::TLACSelectMuxPin, kRefused, device, request,
                            result);
        break;
    case TLFamily::Osprey:
        status = TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDSlaveControl, kRefused, device,
                            request, result);
        break;
    case TLFamily::SlaveLink:
        status = TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSSlaveControl, kRefused,
                            device, request, result);
        break;
    default:
        return reply(ch, {10, request[0], request[1], request[2]});
    }
    reply(ch, {10, status, result[0], result[1]});
}

// A missing or zero time-out selects TL_RESET_DEFAULT_MS. The message counters and both message
// rings are cleared even when the reset timed out; the response ring is left alone and takes the
// reply.
void command11(TLChannelContext* ch, Request& rq) {
    uint16_t timeout = 0;
    rq.u16(&timeout);
    TLLocalSlave& l = ch->local;
    l.startKind.store(0);
    l.startIndex.store(0);
    const bool reset = GPDReset(ch, timeout ? timeout : TL_RESET_DEFAULT_MS) != 0;
    {
        std::lock_guard<OSLock> g(ch->dataLock);
        l.messages.write.store(0);
        l.messages.read.store(0);
        l.messages.remainder.store(0);
        RingBufClear(&l.hostMessages.ring);
        RingBufClear(&l.slaveMessages.ring);
    }
    reply(ch, {11, reset ? kDone : kResetTimedOut});
}

// A pipe command's wait for room or bytes: 10,000 ms without progress sets the overflow flag.
class PipeWait {
  public:
    explicit PipeWait(TLLocalRing& pipe) : pipe_(pipe) { OSStopwatchStart(&clock_); }
    void moved() { OSStopwatchStart(&clock_); }
    // One turn without progress: false once the pipe has overflowed.
    bool turn() {
        if (OSStopwatchElapsed(&clock_) > TL_PIPE_WAIT_MS) {
            pipe_.flag.store(1);
            return false;
        }
        OSPacedSleep(&pace_);
        return true;
    }

  private:
    TLLocalRing& pipe_;
    OSStopwatch clock_{};
    OSPaceState pace_{};
};

// Waits in the caller's thread until the pipe is drained far enough. If the flag is set, now or
// from before, the remaining request bytes are skipped, the ring is emptied and the reply says
// kOverflow. The flag stays up, so the next pipe command reports the overflow too.
void command12(TLChannelContext* ch, Request& rq) {
    uint16_t length = 0;
    if (!rq.u16(&length) || rq.left() < length) return reply(ch, {12, kRefused});
    TLLocalRing& pipe = ch->local.pipe;
    uint32_t left = length;
    PipeWait wait(pipe);
    while (left && !pipe.flag.load()) {
        if (const uint16_t room = RingBufRoom(&pipe.ring)) {
            uint8_t chunk[256];
            const uint32_t n = rq.take(chunk, std::min<uint32_t>({room, left, sizeof chunk}));
            RingBufWrite(&pipe.ring, chunk, uint16_t(n));
            left -= n;
            wait.moved();
        } else if (!wait.turn()) {
            break;
        }
    }
    if (!pipe.flag.load()) return reply(ch, {12, kDone});
    rq.take(nullptr, left);
    RingBufClear(&pipe.ring);
    reply(ch, {12, kOverflow});
}

// The status goes out ahead of the data, so it can tell just of an earlier overflow; one that
// happens during this transfer shows in the next pipe command. Bytes are taken when a whole block
// is held: a length of 450 is read as 200, 200 and 50.
void command13(TLChannelContext* ch, Request& rq) {
    uint16_t length = 0;
    if (!rq.u16(&length) || !fits(ch, 2u + length)) return reply(ch, {13, kRefused});
    TLLocalRing& pipe = ch->local.pipe;
    reply(ch, {13, pipe.flag.load() ? kOverflow : kDone});
    uint32_t left = length;
    PipeWait wait(pipe);
    while (left && !pipe.flag.load()) {
        const uint16_t block = uint16_t(std::min<uint32_t>(left, kPipeBlock));
        if (RingBufCount(&pipe.ring) >= block) {
            uint8_t chunk[kPipeBlock];
            RingBufRead(&pipe.ring, block, chunk, 0);
            append(ch, chunk, block);
            left -= block;
            wait.moved();
        } else if (!wait.turn()) {
            break;
        }
    }
    if (!left) return;
    // After an overflow the rest comes from the start of the pipe's storage.
    while (left) {
        // The header is already sent, so the reply is filled up to the requested length.
        const uint16_t n = uint16_t(std::min<uint32_t>(left, TL_LOCAL_RING_BYTES));
        append(ch, pipe.bytes, n);
        left -= n;
    }
    RingBufClear(&pipe.ring);
}

// The new event is created first, so a failure leaves the old event and handle in place. The
// caller receives a number counted from 1 across all channels, not the event itself.
void command26(TLChannelContext* ch) {
    TLLocalSlave& l = ch->local;
    OSEvent* event = OSCreateEvent();
    if (!event) return reply(ch, {26, kRefused});
    OSCloseEvent(l.command26Event);
    l.command26Event = event;
    l.command26Handle = g_eventHandles.fetch_add(1) + 1;
    replyWord(ch, 26, l.command26Handle);
}

// The command list grows to hold the transfer list: the channel's work buffer.
bool copyList(TLChannelContext* ch, const TLDataPiece* list, uint16_t count) {
    if (count > ch->workCapacity || !ch->workBuffer) {
        const uint16_t capacity = uint16_t(std::min<uint32_t>(count + 10u, 0xFFFF));
        auto* grown = static_cast<uint8_t*>(OSCalloc(size_t(capacity) * sizeof(TLDataPiece)));
        if (!grown) return false;
        OSFree(ch->workBuffer);
        ch->workBuffer = grown;
        ch->workCapacity = capacity;
    }
    std::memcpy(ch->workBuffer, list, size_t(count) * sizeof(TLDataPiece));
    ch->local.commandCount = count;
    ch->local.commandCursor = 0;
    ch->local.commandOffset = 0;
    return true;
}

} // namespace

// The list must be valid on entry; TLChannelWrite checks it before the call. A request without a
// single byte returns 0 and gets no reply.
int16_t TLLocalCommand(TLChannelContext* ch, const TLDataPiece* list, uint16_t count) {
    if (!ch) return SI_INVALID_PARAMETER;
    if (!copyList(ch, list, count)) return SI_NO_MEMORY;
    Request rq(ch);
    uint8_t command = 0;
    if (!rq.u8(&command)) return 0;
    switch (command) {
    case 1:
        rq.take(nullptr, 8);
        reply(ch, {1, kDone});
        break;
    case 4:
        command4(ch, rq);
        break;
    case 7: {
        uint8_t start[6];
        // All six bytes must be present, though just the fifth and sixth are used.
        if (rq.take(start, 6) != 6) {
            reply(ch, {7, kRefused});
            break;
        }
        // The start parameters, a clear event word, and one run of the protocol.
        ch->local.startKind.store(start[4]);
        ch->local.startIndex.store(start[5]);
        TLResetEventWord(ch);
        // Set last: the slave thread may run as soon as the event is signalled and must find the
        // parameters stored and the event word cleared.
        OSSetEvent(&ch->local.startEvent);
        reply(ch, {7, kDone});
        break;
    }
    case 8:
        command8(ch, rq);
        break;
    case 9:
        reply(ch, {9, kDone, 1, 0});
        break;
    case 10:
        command10(ch, rq);
        break;
    case 11:
        command11(ch, rq);
        break;
    case 12:
        command12(ch, rq);
        break;
    case 13:
        command13(ch, rq);
        break;
    case 17:
        // This command ends an overflow; 12 and 13 leave the flag standing.
        RingBufClear(&ch->local.pipe.ring);
        ch->local.pipe.flag.store(0);
        ch->local.pipeReceiveHook.store(0);
        reply(ch, {17, kDone});
        break;
    case 23:
        replyWord(ch, 23, kCommand23Value);
        break;
    case 24:
        replyWord(ch, 24, ch->bitRate.load());
        break;
    case 26:
        command26(ch);
        break;
    case 27:
        OSCloseEvent(ch->local.command26Event);
        // Cleared along with the close, because command 26 closes whatever pointer it finds here.
        ch->local.command26Event = nullptr;
        reply(ch, {27, kDone});
        break;
    default:
        Prompt("BAD COMMAND %02x\n", unsigned(command));
        reply(ch, {command, kRefused});
        break;
    }
    return 0;
}
