// The Osprey system interface's slave dialogs, response count, version words and status block.
#include "legacyosprey/sid_system.h"

#include "sid_poll.h"

#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_token.h"

#include <algorithm>
#include <cstring>

using namespace tld;

namespace {

// Carries data between the host and an Osprey slave in single request and answer frames, and asks
// the slave for its version, ring state and status. A slave write or read maps its record code to
// a request type, refuses a local slave, then works through frames of at most 250 bytes, repeating
// one that was only acknowledged until the slave serves it or the late tries run out. One
// stopwatch covers the whole transfer, not each frame. The version, ring and status queries send a
// single dialog without repeats, and two of them answer from the device's own memory when
// localSlave is set.
constexpr uint8_t kTypeWrite0 = 1;
constexpr uint8_t kTypeRead1 = 2;
constexpr uint8_t kTypeRing = 3;
constexpr uint8_t kTypeWrite2 = 8;
constexpr uint8_t kTypeRead3 = 9;
constexpr uint8_t kTypeVersion = 7;
constexpr uint8_t kRingState = 8;
constexpr uint8_t kStatusBlock = 1;
constexpr uint16_t kPartsPerRead = 5;

// The request type of a record code (bit 14 aside), 0 for none.
uint8_t typeOf(uint16_t code, bool write) {
    // The no-wait bit is cleared first, so a code maps to the same type with or without it. A code
    // used in the wrong direction, such as SI_DIALOG_REPLY for a write, gives 0, which the callers
    // turn into SI_INVALID_PARAMETER.
    switch (code & ~SID_NO_WAIT) {
    case SI_DIALOG_COMMAND:
        return write ? kTypeWrite0 : 0;
    case SI_DIALOG_HOST_DATA:
        return write ? kTypeWrite2 : 0;
    case SI_DIALOG_REPLY:
        return write ? 0 : kTypeRead1;
    case SI_DIALOG_SLAVE_DATA:
        return write ? 0 : kTypeRead3;
    default:
        return 0;
    }
}

// One frame of a write, repeated while acknowledged. `accepted` says whether the slave took
// anything of the write before.
int16_t writeFrame(TLDDevice* d, uint16_t control, uint8_t type, const uint8_t* frame, uint32_t n,
                   bool noWait, bool accepted, const OSStopwatch& start, uint32_t timeoutMs) {
    int late = 0;
    for (;;) {
        const int16_t r = dialog(d, control, type, frame, n, nullptr, 0, nullptr);
        if (r <= 0) return r;
        // With no-wait, 1 tells the caller that nothing was taken, so the whole write can be
        // repeated later. Once an earlier frame was accepted a repeat would send it twice, so
        // later frames wait as in an ordinary write.
        if (noWait && !accepted) return 1;
        // Reads a copy, so the caller's start stays as it is and the next frame measures from the
        // same moment.
        OSStopwatch sw = start;
        // The time is shared by the frames but `late` starts at 0 for each of them: a frame begun
        // after the limit still gets its late tries.
        if (OSStopwatchElapsed(&sw) >= timeoutMs && ++late > SID_LATE_TRIES) return SID_NOT_READY;
        waitTurn();
    }
}

} // namespace

namespace sid {

int16_t command(TLDDevice* d, uint32_t control, const uint8_t* payload, uint32_t length,
                uint8_t* reply, uint32_t capacity, uint32_t* received) {
    return poll(TLD_COMMAND_LIMIT_MS, [&]() -> int16_t {
        // An acknowledgement becomes 1, the value on which poll repeats; other results end the
        // loop and go to the caller unchanged.
        const int16_t r =
            dialog(d, control, kTypeSystem, payload, length, reply, capacity, received);
        return r == SIO_ACKNOWLEDGED ? int16_t(1) : r;
    });
}

} // namespace sid

// Gathers the parts into frames without regard to their borders: parts of 200 and 100 bytes go out
// as one frame of 250 and one of 50.
int16_t SIDSlaveWrite(TLDeviceContext* device, uint16_t control, uint32_t timeoutMs,
                      uint16_t recordCode, uint16_t count, const TLDataPiece* parts) {
    TLDDevice* d = TLDDeviceOf(device);
    const uint8_t type = typeOf(recordCode, true);
    if (!d || !type || !SIPiecesValid(count, parts)) return SI_INVALID_PARAMETER;
    // The PC-side channel pipes of a local slave are not part of this layer.
    if (d->localSlave) return SI_INVALID_PARAMETER;
    const bool noWait = recordCode & SID_NO_WAIT;
    const uint32_t limit = timeoutMs ? timeoutMs : SID_DIALOG_DEFAULT_MS;
    OSStopwatch start;
    OSStopwatchStart(&start);
    uint8_t frame[TLD_FRAME_BYTES];
    uint32_t n = 0;
    bool accepted = false;
    for (uint16_t i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const uint8_t*>(parts[i].data);
        for (uint32_t at = 0; at < parts[i].length;) {
            // n is below the frame size here, because a full frame is sent and n reset at once; so
            // `take` is at least 1 and the loop moves on.
            const uint32_t take = std::min<uint32_t>(parts[i].length - at, TLD_FRAME_BYTES - n);
            std::memcpy(frame + n, bytes + at, take);
            n += take;
            at += take;
            if (n < TLD_FRAME_BYTES) continue;
            const int16_t r =
                writeFrame(d, control, type, frame, n, noWait, accepted, start, limit);
            // Stops at the first frame that is not taken. Frames accepted before it stay with the
            // slave.
            if (r != 0) return r;
            accepted = true;
            n = 0;
        }
    }
    // Nothing is left over when the total is a multiple of the frame size. It is also the way out
    // for empty parts, which send no dialog at all.
    if (n == 0) return SI_OK;
    return writeFrame(d, control, type, frame, n, noWait, accepted, start, limit);
}

// Fills the parts in order with as many requests as that takes. On a failure the bytes already
// received stay in the parts, and the caller is not told how many there are.
int16_t SIDSlaveRead(TLDeviceContext* device, uint16_t control, uint32_t timeoutMs,
                     uint16_t recordCode, uint16_t count, const TLDataPiece* parts) {
    TLDDevice* d = TLDDeviceOf(device);
    const uint8_t type = typeOf(recordCode, false);
    if (!d || !type || !SIPiecesValid(count, parts)) return SI_INVALID_PARAMETER;
    if (d->localSlave) return SI_INVALID_PARAMETER;
    const bool noWait = recordCode & SID_NO_WAIT;
    const uint32_t limit = timeoutMs ? timeoutMs : SID_DIALOG_DEFAULT_MS;
    OSStopwatch start;
    OSStopwatchStart(&start);
    uint16_t part = 0;
    uint32_t offset = 0;
    bool accepted = false;
    int late = 0;
    for (;;) {
        // Steps over full and zero-length parts, so that parts[part] has room below; a list of
        // empty parts ends with SI_OK and no dialog.
        while (part < count && offset == parts[part].length) {
            ++part;
            offset = 0;
        }
        if (part == count) return SI_OK;
        // One request covers at most five parts and 250 bytes.
        uint32_t want = parts[part].length - offset;
        // Three parts of 100 bytes ask for 250 first and, if those arrive in full, for 50 next.
        // The cap also makes the length fit the one payload byte.
        for (uint16_t p = uint16_t(part + 1); p < count && p < part + kPartsPerRead; ++p)
            want += parts[p].length;
        want = std::min<uint32_t>(want, TLD_FRAME_BYTES);
        const uint8_t payload[1] = {uint8_t(want)};
        uint8_t reply[TLD_FRAME_BYTES];
        uint32_t got = 0;
        const int16_t r = dialog(d, control, type, payload, 1, reply, want, &got);
        if (r < 0) return r;
        // An OK answer without bytes is treated like an acknowledgement and asked again after a
        // wait.
        if (r == SIO_OK && got > 0) {
            accepted = true;
            // Scattered over the parts in order; never more than the request asked for.
            for (uint32_t at = 0; at < got && part < count;) {
                const uint32_t take = std::min(got - at, parts[part].length - offset);
                std::memcpy(static_cast<uint8_t*>(parts[part].data) + offset, reply + at, take);
                at += take;
                offset += take;
                // One answer can finish several parts, so the step to the next unfilled part is
                // needed inside the copy as well.
                while (part < count && offset == parts[part].length) {
                    ++part;
                    offset = 0;
                }
            }
            continue;
        }
        // As in the write, 1 is given only while nothing has been delivered; after that the read
        // goes on until the parts are full.
        if (noWait && !accepted) return 1;
        // Unlike the write, `late` is kept for the whole read and is not reset when data arrives.
        if (OSStopwatchElapsed(&start) >= limit && ++late > SID_LATE_TRIES) return SID_NOT_READY;
        waitTurn();
    }
}

// The time-out of 0 selects SID_DIALOG_DEFAULT_MS. The const_cast only satisfies the piece's
// pointer type; the write path just copies from it.
int SIDWriteSlaveData(TLDeviceContext* device, uint16_t control, uint16_t mode,
                      const uint8_t* buffer, uint16_t length) {
    const TLDataPiece part{const_cast<uint8_t*>(buffer), length};
    return SIDSlaveWrite(device, control, 0, mode, 1, &part);
}

int SIDReadSlaveData(TLDeviceContext* device, uint16_t control, uint16_t mode, uint8_t* buffer,
                     uint16_t length) {
    const TLDataPiece part{buffer, length};
    return SIDSlaveRead(device, control, 0, mode, 1, &part);
}

uint16_t SIDSlaveResponseCount(TLDeviceContext* device, uint16_t channel) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d) return 0;
    if (d->localSlave) {
        TLCardContext* card = d->cardD;
        if (!card || channel >= card->channelCount) return 0;
        TLServiceToken(d, TL_TOKEN_FAMILY_OSPREY, channel);
        const TLChannelContext& ch = card->channels[channel];
        const uint16_t write = ch.receiveWriteIndex.load(std::memory_order_acquire);
        const uint16_t read = ch.receiveReadIndex.load();
        if (write >= TL_RECEIVE_RING_SIZE || read >= TL_RECEIVE_RING_SIZE) return 0;
        // The ring size is added before the subtraction to keep a wrapped index from going
        // negative: write 2 and read 5 give the ring size less 3.
        return uint16_t((write + TL_RECEIVE_RING_SIZE - read) % TL_RECEIVE_RING_SIZE);
    }
    const uint8_t payload[1] = {kRingState};
    uint8_t reply[6];
    uint32_t got = 0;
    // 0 stands for a failed or short answer as well as for an empty ring, so a caller cannot tell
    // them apart.
    if (dialog(d, channel, kTypeRing, payload, 1, reply, sizeof reply, &got) != SIO_OK ||
        got < sizeof reply)
        return 0;
    const uint16_t write = get16(reply), read = get16(reply + 2), size = get16(reply + 4);
    // A ring state that cannot be is no count.
    if (write >= size || read >= size) return 0;
    // A wrapped ring of size 16 with write 3 and read 10 holds 16 - 10 + 3 = 9.
    return write >= read ? uint16_t(write - read) : uint16_t(size - read + write);
}

// The answer has the minor number first: bytes 12 and 3 give 312, the form SIDEnsureFlashMonitor
// compares with the file's version.
int16_t SIDGetSlaveVersion(TLDDevice* d, uint16_t* version) {
    if (!d || !version) return SI_INVALID_PARAMETER;
    uint8_t reply[2];
    uint32_t got = 0;
    const int16_t r = dialog(d, 0, kTypeVersion, nullptr, 0, reply, sizeof reply, &got);
    // There is no repeat here, so an acknowledgement, which brings no version, is reported as no
    // answer.
    if (r != SIO_OK) return r == SIO_ACKNOWLEDGED ? int16_t(SIO_NO_ANSWER) : r;
    if (got < 2) return SID_BAD_VERSION;
    *version = uint16_t(reply[1] * 100 + reply[0]);
    return SI_OK;
}

int16_t SIDReadSlaveVersion(TLDDevice* d, uint8_t* high, uint8_t* low) {
    if (!d || !high || !low) return SI_INVALID_PARAMETER;
    if (d->localSlave) {
        *high = d->versionBytes[0];
        *low = d->versionBytes[1];
        return SI_OK;
    }
    uint8_t reply[2];
    uint32_t got = 0;
    const int16_t r = dialog(d, 0, kTypeVersion, nullptr, 0, reply, sizeof reply, &got);
    if (r != SIO_OK) return r == SIO_ACKNOWLEDGED ? int16_t(SIO_NO_ANSWER) : r;
    // Accepts 3.0 to 3.39; for anything else the caller's two bytes stay untouched.
    if (got < 2 || reply[1] != 3 || reply[0] >= 40) return SID_BAD_VERSION;
    *high = 3;
    *low = reply[0];
    return SI_OK;
}

int16_t SIDReadStatusBlock(TLDDevice* d, uint8_t out[SID_STATUS_BLOCK_BYTES]) {
    if (!d || !out) return SI_INVALID_PARAMETER;
    const uint8_t payload[1] = {kStatusBlock};
    uint8_t reply[88];
    uint32_t got = 0;
    // Shares its request type with the ring state; the payload byte tells the slave which of the
    // two is meant.
    const int16_t r = dialog(d, 1, kTypeRing, payload, 1, reply, sizeof reply, &got);
    if (r != SIO_OK) return r == SIO_ACKNOWLEDGED ? int16_t(SIO_NO_ANSWER) : r;
    if (got < SID_STATUS_BLOCK_BYTES) return SID_UNEXPECTED;
    std::memcpy(out, reply, SID_STATUS_BLOCK_BYTES);
    return SI_OK;
}
