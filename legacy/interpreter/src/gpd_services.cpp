/*
 * Serves a running protocol: receiving host messages, queuing messages for the host, checksums,
 * events, ComParam sets, tokens and the pipe. The state lives in the channel context, which
 * channelOf() gets from the caller's handle. Host messages come from a ring into one
 * header-and-data buffer. Answers go the other way through a circular message space, where a
 * commit publishes the last reservation and reserves the next. Waits poll and check for a channel
 * reset through abandoned(), which may unwind the slave thread instead of returning.
 * GpdInstallLocalSlave() hands the entry points to the channel side as a row of function pointers.
 */
#include "gpdinterp/gpd_services.h"

#include "gpdinterp/gpd_debugger.h"
#include "gpdinterp/gpd_interpreter.h"

#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_local_slave.h"
#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"

#include "legacycommon/lc_crc.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr uint16_t kSpace = TL_MESSAGE_SPACE_BYTES;
constexpr uint16_t kHeader = TL_SLAVE_HEADER_BYTES;
// Highest kind accepted in the field at offset 10 of a host header. GpdReceiveMessage() writes
// 0xFFFF there to make an oversized message fail this same test.
constexpr uint16_t kMaxHostKind = 8;

// A null handle gives a null channel, which callers turn into their own neutral result.
TLChannelContext* channelOf(const TLChannelHandle* binding) {
    return binding ? binding->channel : nullptr;
}

// The channel is being reset: in its own slave thread the protocol unwinds (this does not
// return); anywhere else the caller gives up.
bool abandoned(TLChannelContext* ch) {
    if (!ch->abort.load() && !ch->terminate.load()) return false;
    // Only the slave thread itself may be unwound, so the thread id is compared as well as the
    // running flag. Since the unwind leaves the caller's frames for good, a wait loop must not
    // hold a record lock when it gets here.
    if (ch->slaveRunning.load() && OSIsCurrentThread(ch->slaveThreadId.load())) {
        const TLLocalSlaveRow* row = TLLocalSlaveBackend();
        if (row && row->TLSlaveUnwind) row->TLSlaveUnwind(ch);
    }
    return true;
}

// One turn of a wait: false when the channel is being reset.
bool waitTurn(TLChannelContext* ch, OSPaceState* pace) {
    if (abandoned(ch)) return false;
    OSPacedSleep(pace);
    return true;
}
// A wait of `ms` on the platform's clock, one abort check a turn.
bool sleepTurn(TLChannelContext* ch, uint32_t ms) {
    if (abandoned(ch)) return false;
    OSSleep(ms);
    // Checked again after the sleep, so a reset that arrived meanwhile ends the wait before the
    // caller tests its condition once more.
    return !abandoned(ch);
}

// Copies values and lock bytes between the working set in use and the spare one. GpdKeepMessage()
// saves to the spare, and GpdReceiveMessage() restores from it when the kept message is delivered
// again.
void copyWorkingSet(GpdRunContext& r, bool toCurrent) {
    uint8_t* current = r.working.load();
    uint8_t* currentLock = r.workingLock.load();
    uint8_t* other = current == r.workingB ? r.workingA : r.workingB;
    uint8_t* otherLock = currentLock == r.workingLockB ? r.workingLockA : r.workingLockB;
    // Without two distinct sets there is nothing to save to or restore from.
    if (!current || !other || current == other) return;
    if (toCurrent) {
        std::memcpy(current, other, r.comParamSize);
        if (currentLock && otherLock) std::memcpy(currentLock, otherLock, r.comParamSize);
    } else {
        std::memcpy(other, current, r.comParamSize);
        if (currentLock && otherLock) std::memcpy(otherLock, currentLock, r.comParamSize);
    }
}

// Free bytes between the write and read indexes of the message space. One byte stays unused, so
// equal indexes mean empty and give kSpace - 1. With read 10 and write 4 the result is 5. Adding
// kSpace in 32 bits before subtracting keeps the value from going below zero.
uint16_t freeIn(uint16_t read, uint16_t write) {
    return uint16_t((uint32_t(read) + kSpace - write - 1) % kSpace);
}

void clearOutputs(uint16_t* length, uint8_t* c, uint16_t* b, uint16_t* a, uint8_t* d, uint8_t* e) {
    *length = 0;
    *c = 0;
    *b = 0;
    *a = 0;
    if (d) *d = 0;
    if (e) *e = 0;
}

// Takes exactly `n` bytes from the host-message ring, waiting for them; false when the channel
// is reset meanwhile.
bool takeHostBytes(TLChannelContext* ch, uint8_t* to, uint16_t n) {
    RingBuf* ring = &ch->local.hostMessages.ring;
    OSPaceState pace{};
    // Nothing is taken until all n bytes are present, so a reset during the wait leaves no
    // half-read piece behind.
    while (RingBufCount(ring) < n)
        if (!waitTurn(ch, &pace)) return false;
    return RingBufRead(ring, n, to, 0) == n;
}

// Null without a card or for a token number outside the table; callers treat both as a failed
// request.
TLTokenRecord* recordOf(TLChannelContext* ch, uint16_t token) {
    return ch->card && token < TL_TOKENS ? &ch->card->tokens[token] : nullptr;
}

// What is left of the grant window, read under the record's lock.
uint16_t grantLeft(TLTokenRecord* rec) {
    rec->lock.wait();
    const uint32_t elapsed = OSStopwatchElapsed(&rec->grant);
    // Past the end of the window the result is 0 rather than a wrapped difference: a grant of 100
    // ms gives 60 after 40 ms and 0 after 130 ms.
    const uint16_t left = elapsed < rec->grantMs ? uint16_t(rec->grantMs - elapsed) : 0;
    rec->lock.set();
    return left;
}

} // namespace

// Computes one checksum over two blocks as if they were joined; a null block counts as empty. For
// the bytes 0x80 and 0x90 the sum is 0x0110, so method 1 gives 0x10, method 2 gives 0x10, method 3
// gives 0xFF10, method 4 gives 0x0110, method 5 gives 0x1001 and method 6 gives 0xFEF0. An
// unlisted method gives 0.
uint16_t GpdChecksum(uint16_t method, const uint8_t* data1, uint16_t length1, const uint8_t* data2,
                     uint16_t length2) {
    if (!data1) length1 = 0;
    if (!data2) length2 = 0;
    // The first block's CRC seeds the second, so the split point between the blocks does not
    // change the result.
    if (method == 7) return Crc16Update(Crc16Update(0, data1, length1), data2, length2);
    uint32_t sum = 0;
    uint8_t x = 0;
    for (const auto& [p, n] : {std::pair{data1, length1}, std::pair{data2, length2}}) {
        for (uint16_t i = 0; i < n; ++i) {
            sum += p[i];
            x ^= p[i];
        }
    }
    const uint16_t sum16 = uint16_t(sum);
    switch (method) {
    case 1:
        return uint8_t(sum);
    case 2:
        return x;
    case 3:
        return uint16_t(0xFF00 | uint8_t(sum));
    case 4:
        return sum16;
    case 5:
        return uint16_t(sum16 << 8 | sum16 >> 8);
    case 6:
        return uint16_t(-sum16);
    default:
        return 0;
    }
}

// Returns the data behind the header in the channel's single buffer, so the next message read from
// the ring overwrites it. Null means no channel, an empty ring, a reset or a bad message; only the
// bad message also sets valueC. Each output pointer may be null.
uint8_t* GpdReceiveMessage(const TLChannelHandle* binding, uint16_t* length, uint8_t* valueC,
                           uint16_t* valueB, uint16_t* valueA, uint8_t* valueD, uint8_t* valueE) {
    uint16_t l0;
    uint8_t c0;
    uint16_t b0, a0;
    if (!length) length = &l0;
    if (!valueC) valueC = &c0;
    if (!valueB) valueB = &b0;
    if (!valueA) valueA = &a0;
    // Cleared before any early return, so a caller never reads stale outputs after a null result.
    clearOutputs(length, valueC, valueB, valueA, valueD, valueE);
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return nullptr;
    TLLocalSlave& l = ch->local;
    uint8_t* header = l.hostMessage;
    if (!l.hostMessages.flag.load()) {
        // An empty ring returns at once, but as soon as one byte is there the call waits for the
        // complete header and then for its data.
        if (RingBufCount(&l.hostMessages.ring) == 0) return nullptr;
        if (!takeHostBytes(ch, header, TL_HOST_HEADER_BYTES)) return nullptr;
        const uint16_t n = GpdU16(header);
        if (n > TL_HOST_MESSAGE_MAX) {
            GpdPutU16(header + 10, 0xFFFF); // a length no buffer holds: not a message
            GpdPutU16(header, 0);
        } else if (!takeHostBytes(ch, header + TL_HOST_HEADER_BYTES, n)) {
            return nullptr;
        }
    } else {
        // A kept message is still in the buffer, so the ring is not read. The working set saved
        // with it is put back, so the message runs again under the same ComParams.
        copyWorkingSet(l.run, true);
    }
    if (GpdU16(header + 10) > kMaxHostKind) {
        *valueC = GPD_BAD_HOST_MESSAGE;
        return nullptr;
    }
    *length = GpdU16(header);
    *valueC = header[6];
    *valueB = GpdU16(header + 4);
    *valueA = GpdU16(header + 2);
    if (valueD) *valueD = header[8];
    if (valueE) *valueE = header[9];
    return header + TL_HOST_HEADER_BYTES;
}

// Commits `message` and returns the place for the next one, of up to nextMax data bytes (0 selects
// the default). A null message starts over with an empty space. The returned pointer is to the
// data; the header slot lies just before it. The call can block until the host's side has read
// enough, and returns null on a reset.
uint8_t* GpdCommitMessage(const TLChannelHandle* binding, uint16_t length, uint8_t type,
                          uint8_t* message, uint8_t value4, uint8_t value3, uint16_t value2,
                          uint16_t value1, uint16_t nextMax) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return nullptr;
    TLMessageSpace& ms = ch->local.messages;
    if (!message) {
        uint8_t* first = GpdResetMessages(binding);
        ms.reservedMax = nextMax ? nextMax : GPD_COMMIT_DEFAULT_MAX;
        return first;
    }
    // The commit: only the reservation handed out last can be committed.
    const bool inTransaction = ms.transaction.load();
    // Any other pointer commits nothing, yet the next reservation below is still made.
    if (message == ms.bytes + ms.reservedAt && ms.reservedAt >= kHeader) {
        // Cut to the reserved size, because space beyond it was never checked against the read
        // index.
        const uint16_t n = std::min(length, ms.reservedMax);
        uint8_t* slot = message - kHeader;
        GpdPutU16(slot, n);
        GpdPutU16(slot + 2, value1);
        GpdPutU16(slot + 4, value2);
        slot[6] = value3;
        slot[7] = value4;
        // Type 'V' is stored as 'L'; what sets it apart is the event raised below.
        slot[8] = type == 'V' ? 'L' : type;
        slot[9] = TL_MESSAGE_MARKER;
        if (type == 'V' && ch->local.command26Event) OSSetEvent(ch->local.command26Event);
        const uint16_t end = uint16_t(ms.reservedAt + n);
        // Inside a transaction only the private index moves, so the host's side sees none of these
        // messages yet. Otherwise the release store comes after the header is filled in, so a
        // reader that sees the new index also sees the message.
        if (inTransaction)
            ms.pendingWrite.store(end);
        else
            ms.write.store(end, std::memory_order_release);
    }
    // The reservation of the next one.
    const uint32_t needed = uint32_t(nextMax ? nextMax : GPD_COMMIT_DEFAULT_MAX) + kHeader;
    // freeIn() never gives more than kSpace - 1, so waiting for this much would never end.
    if (needed >= kSpace) return nullptr; // never fits
    const uint16_t from = inTransaction ? ms.pendingWrite.load() : ms.write.load();
    bool waited = false;
    while (freeIn(ms.read.load(std::memory_order_acquire), from) < needed) {
        TracePrintf("Waiting for message space\n");
        waited = true;
        if (!sleepTurn(ch, GPD_SPACE_WAIT_MS)) return nullptr;
    }
    if (waited) TracePrintf(".. got space\n");
    uint16_t at = from;
    // A message must lie in one piece. If it does not fit before the end of the space it goes to
    // offset 0.
    if (uint32_t(from) + needed >= kSpace) {
        // Strictly more than `needed` must be free in front of the read index, or a full message
        // would bring the write index level with it and the space would look empty. With needed
        // 100, read 100 still waits and read 101 goes on.
        while (ms.read.load(std::memory_order_acquire) <= needed) {
            TracePrintf("Waiting for linear message space\n");
            if (!sleepTurn(ch, GPD_LINEAR_WAIT_MS)) return nullptr;
        }
        // Too near the end for a header slot, the host's side goes to 0 by itself.
        if (from + kHeader <= kSpace) ms.bytes[from + 9] = TL_MESSAGE_CONTINUE_AT_0;
        at = 0;
    }
    // Only the reservation is recorded. The write index stays put, even after a jump to 0, until
    // the next commit moves it past the new message.
    ms.reservedAt = uint16_t(at + kHeader);
    ms.reservedMax = uint16_t(needed - kHeader);
    return ms.bytes + ms.reservedAt;
}

// Makes the next GpdReceiveMessage() deliver the same message again: the working set is saved
// first, then the flag is raised.
void GpdKeepMessage(const TLChannelHandle* binding) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return;
    copyWorkingSet(ch->local.run, false);
    ch->local.hostMessages.flag.store(1);
}

// Commits from here on advance pendingWrite, which starts level with the published index.
// GpdEndTransaction() then shows them to the host's side together.
void GpdBeginTransaction(const TLChannelHandle* binding) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return;
    TLMessageSpace& ms = ch->local.messages;
    ms.pendingWrite.store(ms.write.load());
    ms.transaction.store(1);
}

void GpdEndTransaction(const TLChannelHandle* binding) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return;
    TLMessageSpace& ms = ch->local.messages;
    if (!ms.transaction.load()) return;
    // One store publishes the whole group. It precedes clearing the flag, so a later commit
    // continues from the updated index.
    ms.write.store(ms.pendingWrite.load(), std::memory_order_release);
    ms.transaction.store(0);
}

// Empties the space and makes `message` the current reservation again, dropping an open
// transaction. The pointer must lie in the data area behind a first header slot, otherwise nothing
// changes and null is returned.
uint8_t* GpdRewindMessages(const TLChannelHandle* binding, uint8_t* message) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch || !message) return nullptr;
    TLMessageSpace& ms = ch->local.messages;
    if (message < ms.bytes + kHeader || message >= ms.bytes + kSpace) return nullptr;
    // Steps back over the header, since the indexes point at header slots while callers hold data
    // pointers.
    const uint16_t at = uint16_t(message - ms.bytes - kHeader);
    ms.transaction.store(0);
    ms.remainder.store(0);
    ms.write.store(at, std::memory_order_release);
    ms.read.store(at);
    ms.reservedAt = uint16_t(at + kHeader);
    return message;
}

// Empties the space, drops an open transaction and reserves the first slot. GpdCommitMessage()
// sets that slot's size limit when it comes through here.
uint8_t* GpdResetMessages(const TLChannelHandle* binding) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return nullptr;
    TLMessageSpace& ms = ch->local.messages;
    ms.transaction.store(0);
    ms.pendingWrite.store(0);
    ms.write.store(0, std::memory_order_release);
    ms.read.store(0);
    ms.remainder.store(0);
    ms.reservedAt = kHeader;
    return ms.bytes + kHeader;
}

// The lock is still held on return, so the caller must pair this with GpdUnlockRings() on the same
// channel.
void GpdLockRings(const TLChannelHandle* binding) {
    if (TLChannelContext* ch = channelOf(binding)) ch->dataLock.lock();
}
void GpdUnlockRings(const TLChannelHandle* binding) {
    if (TLChannelContext* ch = channelOf(binding)) ch->dataLock.unlock();
}

void GpdStartTimer(const TLChannelHandle* binding, uint16_t timer, uint16_t periodMs) {
    TLStartChannelTimer(channelOf(binding), timer, periodMs);
}
void GpdStopTimer(const TLChannelHandle* binding, uint16_t timer) {
    TLStopChannelTimer(channelOf(binding), timer);
}
uint16_t GpdTimerRemaining(const TLChannelHandle* binding, uint16_t timer) {
    TLChannelContext* ch = channelOf(binding);
    return ch ? TLChannelTimerRemaining(ch, timer) : 0;
}

// Returns the word as it was before the change: with 0x05 set and mask 0x02 the result is 0x05 and
// the word becomes 0x07. The lock makes the load and store one step against other holders of
// eventLock.
uint32_t GpdSetEvents(const TLChannelHandle* binding, uint32_t mask) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return 0;
    std::lock_guard<OSLock> g(ch->eventLock);
    const uint32_t old = ch->eventWord.load();
    ch->eventWord.store(old | mask);
    return old;
}

uint32_t GpdClearEvents(const TLChannelHandle* binding, uint32_t mask) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return 0;
    std::lock_guard<OSLock> g(ch->eventLock);
    const uint32_t old = ch->eventWord.load();
    ch->eventWord.store(old & ~mask);
    return old;
}

uint16_t GpdTakeHostMessageEvent(const TLChannelHandle* binding) {
    // Testing the old word that the clear returns makes test and clear one step, so an event set
    // in between is not lost.
    return (GpdClearEvents(binding, TL_EVENT_HOST_MESSAGE) & TL_EVENT_HOST_MESSAGE) ? 1 : 0;
}

int16_t GpdTakeLastError(const TLChannelHandle* binding) {
    TLChannelContext* ch = channelOf(binding);
    // The exchange hands out an error once; a second call gives 0 until a new one is stored.
    return ch ? int16_t(ch->lastError.exchange(0)) : 0;
}

uint16_t GpdConstant() {
    return 8;
}

void GpdEmptyService() {}

// Works on the ComParam areas byte by byte, each with a parallel lock map. Nothing happens if one
// of the areas is absent.
void GpdComParamOp(const TLChannelHandle* binding, uint16_t operation) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return;
    GpdRunContext& r = ch->local.run;
    uint8_t* w = r.working.load();
    uint8_t* wl = r.workingLock.load();
    const uint16_t n = r.comParamSize;
    if (!w || !wl || !r.variant || !r.variantLock || !r.statics) return;
    switch (operation) {
    case 0: {
        // The locks of the set being left are cleared, then the other set becomes current with its
        // own values and locks.
        std::memset(wl, 0, n);
        const bool a = w == r.workingA;
        r.working.store(a ? r.workingB : r.workingA);
        r.workingLock.store(a ? r.workingLockB : r.workingLockA);
        break;
    }
    case 1:
        for (uint16_t i = 0; i < n; ++i) {
            // The variant wins where its lock is at least as high as the working one. Working lock
            // 1 against variant lock 2 takes the value and raises the lock to 2; 2 against 1
            // changes nothing. The value must be decided first, as the next line raises the lock
            // it compares.
            if (wl[i] <= r.variantLock[i]) w[i] = r.variant[i];
            if (r.variantLock[i] > wl[i]) wl[i] = r.variantLock[i];
        }
        break;
    case 2:
        for (uint16_t i = 0; i < n; ++i)
            if (wl[i] == 0) w[i] = r.statics[i];
        break;
    case 3:
        // Puts the variant back to the static values with no locks, leaving the working sets
        // alone.
        std::memset(r.variantLock, 0, n);
        std::memcpy(r.variant, r.statics, n);
        break;
    default:
        break;
    }
}

// Without poll it posts a request and waits for the answer: 1 when granted, 0 otherwise. With poll
// it asks about a request made earlier and does not wait.
uint16_t GpdTokenRequest(const TLChannelHandle* binding, uint16_t token, uint16_t eventBit,
                         uint16_t poll) {
    TLChannelContext* ch = channelOf(binding);
    TLTokenRecord* rec = ch ? recordOf(ch, token) : nullptr;
    if (!rec) return 0;
    if (poll) {
        ch->tokenNumber.store(token);
        // A request that was not granted at once stays in phase 0, and polls return 0 until
        // tokenTimed is set.
        if (ch->tokenPhase.load() == 0 && ch->tokenTimed.load()) ch->tokenPhase.store(1);
        switch (ch->tokenPhase.load()) {
        case 0:
            return 0;
        case 1: {
            ch->tokenPhase.store(2);
            const uint16_t left = grantLeft(rec);
            // The first poll after the grant reports the time left, raised to at least 2 because 1
            // is the answer of later polls. So 0 ms left gives 2 and 500 ms gives 500.
            return left <= 2 ? 2 : left;
        }
        default:
            return 1;
        }
    }
    const uint16_t mask = uint16_t(1u << (eventBit % 32));
    ch->tokenNumber.store(token);
    ch->tokenEventBit.store(eventBit);
    ch->tokenEventMask.store(mask);
    TLClearEventBits(ch, mask);
    ch->tokenHoldAnnounced.store(0);
    ch->tokenPhase.store(0);
    ch->tokenTimed.store(0);
    // Posted last and with release order, so whoever sees TL_TOKEN_TAKE also sees the number, mask
    // and cleared flags stored above.
    ch->tokenState.store(TL_TOKEN_TAKE, std::memory_order_release);
    while (ch->tokenState.load(std::memory_order_acquire) == TL_TOKEN_TAKE) {
        if (abandoned(ch)) return 0;
        OSSleep(1);
    }
    if (ch->tokenResult.load() != TL_TOKEN_GRANTED) return 0;
    ch->tokenPhase.store(2);
    return 1;
}

// Holds the token until it is passed on or the hold time ends. Returns 1 when passed, 2 for
// another outcome, and 0 when the time is over, the channel is reset or there is no token record.
// After a timeout the record's lock stays held, for the next call to take over.
uint16_t GpdTokenHold(const TLChannelHandle* binding, uint16_t holdMs) {
    TLChannelContext* ch = channelOf(binding);
    TLTokenRecord* rec = ch ? recordOf(ch, ch->tokenNumber.load()) : nullptr;
    if (!rec) return 0;
    if (!ch->tokenHoldAnnounced.load()) {
        rec->lock.wait();
        if (ch->tokenTimed.load()) {
            // The grant has not been picked up by a poll yet, so what is left of its window
            // replaces the caller's time.
            if (ch->tokenPhase.load() != 2) {
                const uint32_t elapsed = OSStopwatchElapsed(&rec->grant);
                holdMs = elapsed < rec->grantMs ? uint16_t(rec->grantMs - elapsed) : 0;
            }
            ch->tokenPhase.store(2);
        }
        rec->holdMs = holdMs;
        OSStopwatchStart(&rec->hold);
        rec->lock.set();
        ch->tokenHoldAnnounced.store(1);
    } else {
        // The previous hold returned keeping the record's lock; this one ends it.
        const bool kept = ch->tokenLockKept.load() == 1;
        // Waiting again on a lock this channel already keeps would block on itself.
        if (!kept) rec->lock.wait();
        rec->holdMs = holdMs;
        OSStopwatchStart(&rec->hold);
        if (!kept || !TLTokenLeaveKeptLock(ch)) rec->lock.set();
    }
    ch->tokenState.store(TL_TOKEN_HOLD, std::memory_order_release);
    while (ch->tokenState.load(std::memory_order_acquire) == TL_TOKEN_HOLD) {
        // In phase 0 the hold time is not tested, so the wait ends only by a state change or a
        // reset.
        if (ch->tokenPhase.load() != 0) {
            rec->lock.wait();
            // The state is read again under the lock, because it may have changed while this
            // thread waited for it; then the loop ends with the real result instead of a timeout.
            if (OSStopwatchElapsed(&rec->hold) >= rec->holdMs &&
                ch->tokenState.load(std::memory_order_acquire) == TL_TOKEN_HOLD) {
                TLTokenKeepLock(ch);
                return 0;
            }
            // Released before the reset check, which may unwind the thread and never come back to
            // do it.
            rec->lock.set();
        }
        if (abandoned(ch)) return 0;
        OSSleep(1);
    }
    return ch->tokenResult.load() == TL_TOKEN_PASSED ? 1 : 2;
}

uint16_t GpdPipeCount(const TLChannelHandle* binding, uint8_t* most) {
    TLChannelContext* ch = channelOf(binding);
    if (most) GpdPutU16(most, GPD_PIPE_MAX);
    return ch ? RingBufCount(&ch->local.pipe.ring) : 0;
}

// Writes all bytes or none; 0 means success. A null source is accepted only with a count of 0.
uint16_t GpdPipeWrite(const TLChannelHandle* binding, uint16_t count, const uint8_t* source) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch || (count && !source)) return GPD_PIPE_NO_ROOM;
    RingBuf* ring = &ch->local.pipe.ring;
    if (RingBufRoom(ring) < count) return GPD_PIPE_NO_ROOM;
    RingBufWrite(ring, source, count);
    return 0;
}

// Drops `skip` bytes and then reads up to `count`, both limited to what is held at the start. With
// 10 held, skip 4 and count 20 read 6. A null destination still skips but reads nothing.
uint16_t GpdPipeRead(const TLChannelHandle* binding, uint8_t* destination, uint16_t count,
                     uint16_t skip) {
    TLChannelContext* ch = channelOf(binding);
    if (!ch) return 0;
    RingBuf* ring = &ch->local.pipe.ring;
    const uint16_t held = RingBufCount(ring);
    skip = std::min(skip, held);
    count = std::min<uint16_t>(count, uint16_t(held - skip));
    if (!destination) count = 0;
    RingBufSkip(ring, skip);
    return RingBufRead(ring, count, destination, 0);
}

void GpdPipeSkip(const TLChannelHandle* binding, uint16_t count) {
    if (TLChannelContext* ch = channelOf(binding)) RingBufSkip(&ch->local.pipe.ring, count);
}

void GpdPipeAbort(const TLChannelHandle* binding) {
    // Only raises the flag; bytes already in the pipe stay there.
    if (TLChannelContext* ch = channelOf(binding)) ch->local.pipe.flag.store(1);
}

void GpdSetSlaveValue(const TLChannelHandle* binding, uint16_t value) {
    if (TLChannelContext* ch = channelOf(binding)) ch->slaveValue.store(value);
}
uint16_t GpdGetSlaveValue(const TLChannelHandle* binding) {
    TLChannelContext* ch = channelOf(binding);
    return ch ? ch->slaveValue.load() : 0;
}
uint16_t GpdChannelIndex(const TLChannelHandle* binding) {
    TLChannelContext* ch = channelOf(binding);
    return ch ? ch->channelNumber : 0;
}

void BIInsertMonitorCAN(const TLChannelHandle*, const uint8_t*) {
    TracePrintf("BIInsertMonitorCAN() not implemented!\n");
}
void BIMonitorControlCAN(const TLChannelHandle*, const uint8_t*) {
    TracePrintf("BIMonitorControlCAN() not implemented!\n");
}

namespace {

// After an abort (the slave thread traced it): the panel closed, the breakpoints removed.
void recoverDebugger(GpdRunContext* context) {
    // Both the panel and its close function are optional; panelOpen is cleared either way.
    if (context->panel && context->panel->close) context->panel->close(context->panel->handle);
    context->panelOpen = 0;
    GpdClearBreakpoints(context);
}

void releaseDebugger(GpdRunContext* context) {
    GpdClearBreakpoints(context);
    GpdDebuggerFree(context);
}

} // namespace

void GpdInstallLocalSlave() {
    // Static because its address is handed over and must outlive this call. It is filled once, and
    // entries not named here stay null, which is why abandoned() tests the unwind pointer before
    // calling it.
    static const TLLocalSlaveRow row = [] {
        TLLocalSlaveRow r{};
        r.TLSlaveUnwind = TLSlaveUnwind;
        r.GpdReceiveMessage = GpdReceiveMessage;
        r.GpdCommitMessage = GpdCommitMessage;
        r.GpdRunProtocol = GpdRun;
        r.GpdDebuggerRecover = recoverDebugger;
        r.GpdDebuggerRelease = releaseDebugger;
        return r;
    }();
    TLSetLocalSlaveRow(&row);
}
