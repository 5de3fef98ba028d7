/*
 * Moves bytes between lists of caller buffers and the rings that a remote slave shares through the
 * DPR window; a device with a local slave goes to the TL channel calls instead. SIACSlaveWrite and
 * SIACSlaveRead find their ring with ringOf and then work in passes: Dialog reads both indices
 * under the channel's semaphore, copies what fits and stores the one index its side moves, while
 * Cursor tracks the position in the buffers. The variadic calls at the end turn pointer and length
 * pairs into such a list and run the same two functions.
 */
#include "legacydpr/dpr_si_dialog.h"

#include "dpr_si_remote.h"

#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_local_rings.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"

#include "dpr/dpr_cs_area.h"

#include <algorithm>
#include <cstdarg>

namespace {

constexpr int16_t kBad = SI_INVALID_PARAMETER;

// A null device counts as not local, so the public calls may ask this first; ringOf then refuses
// the null.
bool localSlave(const TLDeviceContext* device) {
    return device && TLDprLetter(device->letter) && device->localSlave;
}

// The ring of a channel and mode: the CS firmware's layout, or the flash monitor's two rings on
// channel 0; null when the device has none or its descriptor does not lie in the window.
const DprRingDesc* ringOf(TLDeviceContext* device, uint16_t channel, uint16_t mode) {
    const bool remote = device && TLDprLetter(device->letter) && !device->localSlave;
    DPRBootState* s = remote ? device->dprBoot : nullptr;
    if (!s || mode >= DPR_CS_MODES) return nullptr;
    const DprRingDesc* r = nullptr;
    // The CS layout goes first for channel 0 when both kinds of ring are present. laidOut bounds
    // the channels whose descriptors may be used.
    if (s->csStarted && channel < s->laidOut && channel < DPR_CS_CHANNELS_MAX) {
        const DprRingDesc* rings[DPR_CS_MODES] = {s->ringA, s->ringB, s->ringC, s->ringD};
        r = &rings[mode][channel];
    } else if (channel == 0 && s->monitorRingsSet && mode <= DPR_CS_MODE_REPLY) {
        r = &s->monitorRings[mode];
    }
    // A ring needs two bytes because one always stays free. The sum of data and size is taken in
    // 64 bits so that a huge offset cannot wrap round and pass the test.
    if (!r || r->size < 2 || uint64_t(r->data) + r->size > DPR_WINDOW_BYTES ||
        r->read + 2 > DPR_WINDOW_BYTES || r->write + 2 > DPR_WINDOW_BYTES)
        return nullptr;
    return r;
}

// Null data is accepted for a part of length 0, which Cursor skips, and a null list only together
// with a count of 0.
bool partsValid(uint16_t count, const TLDataPiece* parts) {
    if (count && !parts) return false;
    for (uint16_t i = 0; i < count; ++i)
        if (parts[i].length && !parts[i].data) return false;
    return true;
}

// Reads through the device without a null test, so it may run only after ringOf has accepted the
// device.
bool eventMode(const TLDeviceContext* device) {
    const DPRBootState* s = device->dprBoot;
    return s && s->postStartActive && s->eventWait;
}

// One call of the dialog on one ring.
class Dialog {
  public:
    // A time-out of 0 selects SIAC_DIALOG_DEFAULT_MS. The event mode is sampled once here, so a
    // call keeps to polling or to events until it ends.
    Dialog(TLDeviceContext* device, uint16_t channel, uint16_t mode, const DprRingDesc& ring,
           uint32_t timeoutMs)
        : d_(device), channel_(channel), mode_(mode), ring_(ring),
          wait_(timeoutMs ? timeoutMs : SIAC_DIALOG_DEFAULT_MS, SIAC_DIALOG_MISSES, true),
          events_(eventMode(device)) {}

    // Also the result when the semaphore is not had or an index is out of range, not only when the
    // ring stays full or empty.
    int16_t timeoutCode() const {
        return mode_ <= DPR_CS_MODE_REPLY ? SIAC_COMMAND_TIMEOUT : SIAC_DATA_TIMEOUT;
    }
    bool events() const { return events_; }
    DPRWait& wait() { return wait_; }

    // Both indices under the ring's semaphore; false (traced for a bad index) when the call
    // ends with the time-out code.
    bool indices(uint16_t* w, uint16_t* r) {
        // One hold of the semaphore covers both reads, so a slave that takes it as well cannot
        // move an index between them.
        if (!DPRUnderSemaphore(d_, DPR_SEM_CHANNEL_RINGS + channel_, wait_, [&] {
                *w = DPRRead16(d_, ring_.write);
                *r = DPRRead16(d_, ring_.read);
            })) {
            TracePrintf("SIAC dialog: semaphore %u of channel %u not had within %u ms\n",
                        unsigned(DPR_SEM_CHANNEL_RINGS + channel_), unsigned(channel_),
                        unsigned(wait_.timeoutMs()));
            return false;
        }
        // An index equal to the size is already invalid: copyIn and copyOut subtract it from the
        // size and address the window with it.
        if (*w < ring_.size && *r < ring_.size) return true;
        TracePrintf("SIAC dialog: ring %u of channel %u has write %u, read %u beyond its %u "
                    "bytes\n",
                    unsigned(mode_), unsigned(channel_), unsigned(*w), unsigned(*r),
                    unsigned(ring_.size));
        return false;
    }
    // To be called after the copy, because the stored index tells the other side which bytes are
    // ready or which space is free again.
    bool storeIndex(uint32_t at, uint16_t value) {
        return DPRUnderSemaphore(d_, DPR_SEM_CHANNEL_RINGS + channel_, wait_,
                                 [&] { DPRWrite16(d_, at, value); });
    }
    // Bytes between `from` and the ring's end taken first, then the rest from its start.
    void copyIn(uint16_t at, const uint8_t* from, uint16_t n) {
        // In a ring of 100 bytes, 25 bytes at index 90 go as 10 up to the end and 15 from the
        // start.
        const uint16_t first = std::min<uint16_t>(n, uint16_t(ring_.size - at));
        DPRWriteBlock(d_, ring_.data + at, from, first);
        if (n > first) DPRWriteBlock(d_, ring_.data, from + first, uint16_t(n - first));
    }
    void copyOut(uint16_t at, uint8_t* to, uint16_t n) {
        const uint16_t first = std::min<uint16_t>(n, uint16_t(ring_.size - at));
        DPRReadBlock(d_, ring_.data + at, to, first);
        if (n > first) DPRReadBlock(d_, ring_.data, to + first, uint16_t(n - first));
    }
    uint16_t size() const { return ring_.size; }
    // The card driver's wait for the channel's event; false at its time-out.
    bool awaitEvent() { return d_->dprBoot->eventWait(d_, channel_, wait_.timeoutMs()) != 0; }

  private:
    TLDeviceContext* d_;
    uint16_t channel_;
    uint16_t mode_;
    // Refers to the descriptor in the device's boot state, which must stay in place for the whole
    // call.
    const DprRingDesc& ring_;
    // Shared by the semaphore requests and the polling for room or data, so both draw on the same
    // time-out.
    DPRWait wait_;
    bool events_;
};

// The parts one after another; empty parts skipped.
struct Cursor {
    const TLDataPiece* parts;
    uint16_t count;
    uint16_t part = 0;
    // Bytes of the current part already moved; below the part's length as long as done() is false.
    uint16_t offset = 0;
    Cursor(const TLDataPiece* p, uint16_t n) : parts(p), count(n) { skip(); }
    void skip() {
        // A loop, so that several empty parts in a row are passed at once: offset 0 already
        // reaches a length of 0.
        while (part < count && offset >= parts[part].length) {
            ++part;
            offset = 0;
        }
    }
    bool done() const { return part >= count; }
    // Valid only while done() is false, and then at least 1, so a pass that finds room or data
    // moves something.
    uint16_t left() const { return uint16_t(parts[part].length - offset); }
    uint8_t* here() const { return static_cast<uint8_t*>(parts[part].data) + offset; }
    void advance(uint16_t n) {
        // The step may not exceed left(). With parts of 4, 0 and 6 bytes, a step of 4 lands at the
        // start of the third part.
        offset = uint16_t(offset + n);
        skip();
    }
};

int16_t checkMode(uint16_t mode, uint16_t a, uint16_t b) {
    // The no-wait bit is removed before the comparison. The two allowed modes keep a write off the
    // reply rings and a read off the command rings.
    const uint16_t base = uint16_t(mode & ~SIAC_NO_WAIT);
    return base == a || base == b ? int16_t(base) : int16_t(-1);
}

} // namespace

// Ends with 0 once all parts are in the ring, and with 1 if SIAC_NO_WAIT is set and the ring was
// full before the first byte. Parts longer than the ring go in over several passes as the slave
// empties it. After a time-out, bytes stored by earlier passes stay in the ring.
int16_t SIACSlaveWrite(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                       uint16_t count, const TLDataPiece* parts) {
    if (localSlave(device))
        return TLChannelWrite(TLACCardOfDevice(device), parts, channel, timeoutMs, mode, count);
    const int16_t base = checkMode(mode, DPR_CS_MODE_COMMAND, DPR_CS_MODE_DATA);
    if (base < 0 || !partsValid(count, parts)) return kBad;
    const DprRingDesc* ring = ringOf(device, channel, uint16_t(base));
    if (!ring) return kBad;
    const bool noWait = mode & SIAC_NO_WAIT;
    Dialog dialog(device, channel, uint16_t(base), *ring, timeoutMs);
    const int16_t timedOut = dialog.timeoutCode();
    Cursor cursor(parts, count);
    bool moved = false;
    DPRSelectPage(device);
    while (!cursor.done()) {
        uint16_t w = 0, r = 0;
        if (!dialog.indices(&w, &r)) return int16_t(DPRUnlock(device, timedOut));
        // One byte stays free so that equal indices can only mean empty. With size 100 and read
        // 10, write 10 leaves 99 bytes, write 90 leaves 19 and write 5 leaves 4.
        const uint16_t room = uint16_t(w < r ? r - w - 1 : r - w - 1 + dialog.size());
        if (room) {
            // Progress restarts the time-out, which therefore limits how long the ring may stay
            // full and not the whole transfer.
            dialog.wait().restart();
            moved = true;
            const uint16_t n = std::min(room, cursor.left());
            dialog.copyIn(w, cursor.here(), n);
            w = uint16_t((w + n) % dialog.size());
            cursor.advance(n);
        } else {
            // Once a byte has moved, SIAC_NO_WAIT no longer ends the call, since the result 1
            // could not tell how much had gone in.
            if (!moved && noWait) return int16_t(DPRUnlock(device, 1));
            // In event mode the time-out comes from awaitEvent below, so the polling count is left
            // alone.
            if (!dialog.events() && dialog.wait().missed()) {
                TracePrintf("SIACSlaveWrite: no room in ring %d of channel %u for %u ms\n",
                            int(base), unsigned(channel), unsigned(dialog.wait().timeoutMs()));
                return int16_t(DPRUnlock(device, timedOut));
            }
        }
        // Written back also when it did not change.
        if (!dialog.storeIndex(ring->write, w)) return int16_t(DPRUnlock(device, timedOut));
        if (cursor.done()) break;
        if (!dialog.events()) {
            // A pass that moved data paces nothing: the ring is full now, the next pass sees it.
            if (room) {
                DPRUnlock(device, 0);
                DPRSelectPage(device);
            } else {
                dialog.wait().pace(device);
            }
            continue;
        }
        DPRUnlock(device, 0);
        // The lock has already been given back here, so the time-out returns without another
        // unlock. After a pass that moved data no event is awaited.
        if (!room && !dialog.awaitEvent()) return timedOut;
        DPRSelectPage(device);
    }
    return int16_t(DPRUnlock(device, 0));
}

// Returns only when all parts are full, so the caller must know the length it expects. Bytes taken
// before a time-out are gone from the ring. For a local slave the no-wait bit is dropped from the
// mode.
int16_t SIACSlaveRead(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs, uint16_t mode,
                      uint16_t count, const TLDataPiece* parts) {
    if (localSlave(device))
        return TLChannelRead(TLACCardOfDevice(device), channel, timeoutMs,
                             uint16_t(mode & ~SIAC_NO_WAIT), count, parts);
    if (count == 0) return 0;
    const int16_t base = checkMode(mode, DPR_CS_MODE_REPLY, DPR_CS_MODE_DATA_REPLY);
    if (base < 0 || !partsValid(count, parts)) return kBad;
    const DprRingDesc* ring = ringOf(device, channel, uint16_t(base));
    if (!ring) return kBad;
    const bool noWait = mode & SIAC_NO_WAIT;
    Dialog dialog(device, channel, uint16_t(base), *ring, timeoutMs);
    const int16_t timedOut = dialog.timeoutCode();
    Cursor cursor(parts, count);
    bool moved = false;
    while (!cursor.done()) {
        TLServiceToken(device, TL_TOKEN_FAMILY_DPR, channel);
        DPRSelectPage(device);
        bool flagged = false;
        // A nonzero flag of the channel makes its data ring count as empty even when it holds
        // bytes, so the call waits until the flag is cleared. The reply ring has no such check.
        if (base == DPR_CS_MODE_DATA_REPLY &&
            !DPRUnderSemaphore(device, DPR_SEM_STATUS, dialog.wait(), [&] {
                flagged = DPRRead8(device, DPR_CS_SLAVE_FLAGS + channel) != 0;
            }))
            return int16_t(DPRUnlock(device, timedOut));
        uint16_t w = 0, r = 0;
        if (!dialog.indices(&w, &r)) return int16_t(DPRUnlock(device, timedOut));
        // With size 100, write 5 and read 90, the ring holds 15 bytes.
        const uint16_t held = flagged ? 0 : uint16_t(w >= r ? w - r : w - r + dialog.size());
        if (held) {
            dialog.wait().restart();
            moved = true;
            const uint16_t n = std::min(held, cursor.left());
            dialog.copyOut(r, cursor.here(), n);
            cursor.advance(n);
            // Stored only after the copy, because moving the read index lets the slave overwrite
            // these bytes.
            if (!dialog.storeIndex(ring->read, uint16_t((r + n) % dialog.size())))
                return int16_t(DPRUnlock(device, timedOut));
        } else {
            if (!moved && noWait) return int16_t(DPRUnlock(device, 1));
            if (!dialog.events() && dialog.wait().missed()) {
                TracePrintf("SIACSlaveRead: no data in ring %d of channel %u for %u ms\n",
                            int(base), unsigned(channel), unsigned(dialog.wait().timeoutMs()));
                return int16_t(DPRUnlock(device, timedOut));
            }
        }
        if (cursor.done()) break;
        // Given back before any sleep or event wait; the next pass selects the page again.
        DPRUnlock(device, 0);
        // After a pass that moved data the next part is looked for at once.
        if (!held && !dialog.events())
            dialog.wait().sleep();
        else if (!held && !dialog.awaitEvent())
            return timedOut;
    }
    return int16_t(DPRUnlock(device, 0));
}

// Counts the bytes waiting in the data reply ring. The result 0 also stands for no ring, a bad
// index or a semaphore not had. The slave flag is not looked at, so SIACSlaveRead may still wait
// although the count is above 0.
uint16_t SIACSlaveResponseCount(TLDeviceContext* device, uint16_t channel) {
    if (localSlave(device)) return TLSlaveMessageCount(TLACCardOfDevice(device), channel);
    const DprRingDesc* ring = ringOf(device, channel, DPR_CS_MODE_DATA_REPLY);
    if (!ring) return 0;
    TLServiceToken(device, TL_TOKEN_FAMILY_DPR, channel);
    Dialog dialog(device, channel, DPR_CS_MODE_DATA_REPLY, *ring, 0);
    DPRSelectPage(device);
    uint16_t w = 0, r = 0;
    if (!dialog.indices(&w, &r)) return uint16_t(DPRUnlock(device, 0));
    DPRUnlock(device, 0);
    return uint16_t(w >= r ? w - r : w - r + ring->size);
}

namespace {

using Dialogue = int16_t (*)(TLDeviceContext*, uint16_t, uint32_t, uint16_t, uint16_t,
                             const TLDataPiece*);

// Each pair must be a data pointer followed by an int, because va_arg reads exactly these types; a
// 64-bit length would break the sequence.
int16_t withParts(Dialogue dialogue, TLDeviceContext* device, uint16_t channel, uint16_t mode,
                  uint16_t count, va_list pairs) {
    if (count > SIAC_PARTS_MAX) return kBad;
    TLDataPiece parts[SIAC_PARTS_MAX];
    for (uint16_t i = 0; i < count; ++i) {
        parts[i].data = va_arg(pairs, void*);
        const int length = va_arg(pairs, int);
        // The length is stored in 16 bits; without this test 0x10004 would turn into 4.
        if (length < 0 || length > 0xFFFF) return kBad;
        parts[i].length = uint16_t(length);
    }
    // The 0 gives Dialog's default time-out for a remote slave; for a local one it is passed on as
    // it is.
    return dialogue(device, channel, 0, mode, count, parts);
}

} // namespace

// The count is that of the pairs, not of the arguments: a count of 2 is followed by four
// arguments.
int16_t SIACWriteSlaveCmd(TLDeviceContext* device, uint16_t channel, uint16_t count, ...) {
    va_list pairs;
    va_start(pairs, count);
    const int16_t r = withParts(SIACSlaveWrite, device, channel, DPR_CS_MODE_COMMAND, count, pairs);
    va_end(pairs);
    return r;
}

// Blocks until all listed buffers are full or the time-out ends it, as the mode carries no
// SIAC_NO_WAIT.
int16_t SIACReadSlaveReply(TLDeviceContext* device, uint16_t channel, uint16_t count, ...) {
    va_list pairs;
    va_start(pairs, count);
    const int16_t r = withParts(SIACSlaveRead, device, channel, DPR_CS_MODE_REPLY, count, pairs);
    va_end(pairs);
    return r;
}

int16_t SIACWriteSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t count, ...) {
    va_list pairs;
    va_start(pairs, count);
    const int16_t r = withParts(SIACSlaveWrite, device, channel, DPR_CS_MODE_DATA, count, pairs);
    va_end(pairs);
    return r;
}

int16_t SIACReadSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t count, ...) {
    va_list pairs;
    va_start(pairs, count);
    const int16_t r =
        withParts(SIACSlaveRead, device, channel, DPR_CS_MODE_DATA_REPLY, count, pairs);
    va_end(pairs);
    return r;
}
