/*
 * Gives the channel operations their access to the DPR and their hand-overs to the slave, in which
 * bytes are written into the area and a byte is then watched until the slave changes it.
 * TLACPrepareCode works on a control code in local memory; TLACWriteControlCode then puts it into
 * the area, and TLACWriteWindow sends data after it chunk by chunk. The waits go through
 * TLACWaitFor, which looks with the device lock held and gives it back between looks. What was
 * read from the area before a wait may therefore have changed after it.
 */
#include "dpr_tl_channel_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include <algorithm>
#include <cstring>
#include <optional>

TLACDeviceLock::TLACDeviceLock(TLDeviceContext* device) : device_(device) {
    take();
}

TLACDeviceLock::~TLACDeviceLock() {
    release();
}

void TLACDeviceLock::release() {
    // When the abort check unwinds out of TLACBetweenLooks, the lock is already given back;
    // without this test the destructor would unlock it a second time.
    if (!held_) return;
    held_ = false;
    DPRUnlock(device_, 0);
}

void TLACDeviceLock::take() {
    if (held_) return;
    // The page is selected on each take, because others may have used the device while the lock
    // was given back.
    DPRSelectPage(device_);
    held_ = true;
}

uint8_t TLACArea::read8(uint32_t field) const {
    return DPRRead8(device, base + field);
}
uint16_t TLACArea::read16(uint32_t field) const {
    return DPRRead16(device, base + field);
}
uint32_t TLACArea::read32(uint32_t field) const {
    return DPRRead32(device, base + field);
}
void TLACArea::write8(uint32_t field, uint8_t value) const {
    DPRWrite8(device, base + field, value);
}
void TLACArea::write16(uint32_t field, uint16_t value) const {
    DPRWrite16(device, base + field, value);
}
void TLACArea::readBlock(uint32_t field, void* to, uint32_t length) const {
    // A failed read leaves zeros in the target, not whatever the caller's buffer held before.
    if (!DPRReadBlock(device, base + field, to, length)) std::memset(to, 0, length);
}
void TLACArea::writeBlock(uint32_t field, const void* from, uint32_t length) const {
    DPRWriteBlock(device, base + field, from, length);
}

TLCardContext* TLACChannelCard(TLChannelContext* channel) {
    if (!channel || !channel->device || !channel->card) return nullptr;
    TLCardContext* card = channel->card;
    if (card->letter != TL_LETTER_MERLIN && card->letter != TL_LETTER_FALCON) return nullptr;
    if (channel->device->letter != card->letter || channel->device->cardDpr != card) return nullptr;
    // Only whether the card has a layout matters here; the layout itself is dropped.
    DprTlLayout layout;
    if (!TLDprLayoutOfCard(card, &layout)) return nullptr;
    return card;
}

bool TLACAreaExists(TLChannelContext* channel, uint16_t number) {
    const TLCardContext* card = TLACChannelCard(channel);
    return card && number < card->channelCount;
}

bool TLACAreaOwned(TLChannelContext* channel, uint16_t number) {
    if (!TLACAreaExists(channel, number)) return false;
    const uint16_t count = std::min(channel->openChannelCount.load(), TL_OPEN_CHANNELS_MAX);
    for (uint16_t i = 0; i < count; ++i)
        if (channel->openChannels[i].load() == number) return true;
    return false;
}

uint32_t TLACAreaBase(uint16_t number) {
    return TLDprAt(dprChannelArea(number));
}

void TLACBetweenLooks(const TLACArea& area) {
    // The lock goes back before the abort check, which may not return here, and before the yield,
    // so that others can reach the device meanwhile.
    area.lock->release();
    TLSlaveCheckAbort(area.channel);
    OSYield();
    area.lock->take();
}

// The condition is looked at once before the clock is read, and then after each pause but before
// the deadline test. Something that arrives during a long pause therefore still counts, and even
// with `ms` 0 there are two looks.
bool TLACWaitFor(const TLACArea& area, TLACLook look, const void* context, const char* what,
                 uint32_t ms) {
    // What is there already needs no wait (and shows none to a test's clock).
    if (look(area, context)) return true;
    const uint64_t span = uint64_t(ms) * 1000;
    uint64_t startUs = plat::monoUs();
    std::optional<plat::TimedWaitScope> scope;
    scope.emplace(startUs + span);
    for (;;) {
        TLACBetweenLooks(area);
        if (look(area, context)) return true;
        const uint64_t now = plat::monoUs();
        // The times are unsigned: with startUs at 5000000 and now at 4000000, the difference below
        // would wrap to a huge number and end the wait at once. Starting again can lengthen the
        // whole wait beyond `ms`.
        if (now < startUs) {
            // The clock went back: the measurement starts again from here.
            startUs = now;
            scope.reset();
            scope.emplace(startUs + span);
        }
        if (now - startUs >= span) {
            TracePrintf("TLAC: channel area %u: %s not seen after %u ms\n", unsigned(area.number),
                        what, unsigned(ms));
            return false;
        }
    }
}

namespace {

// What byteIs and byteIsNot compare. A TLACLook is a plain function pointer and captures nothing,
// so this goes through the context pointer and must live until the wait returns.
struct ByteIs {
    uint32_t field;
    uint8_t value;
};

bool byteIs(const TLACArea& a, const void* c) {
    const auto* b = static_cast<const ByteIs*>(c);
    return a.read8(b->field) == b->value;
}

bool byteIsNot(const TLACArea& a, const void* c) {
    const auto* b = static_cast<const ByteIs*>(c);
    return a.read8(b->field) != b->value;
}

bool windowEmpty(const TLACArea& a, const void*) {
    return a.read8(DPR_CA_COUNT) == 0;
}

} // namespace

bool TLACWaitChannelState(const TLACArea& area, uint8_t value) {
    const ByteIs b{DPR_CA_STATE, value};
    if (!TLACWaitFor(area, byteIs, &b, value ? "the idle state" : "the free state")) return false;
    // Cleared only once the awaited state was seen; a time-out leaves the byte as it was.
    area.write8(DPR_CA_SEEN, 0);
    return true;
}

// Any other value ends the wait, so success says that the slave reacted to the command, not how it
// turned out.
bool TLACWaitCommandTaken(const TLACArea& area, uint8_t command) {
    const ByteIs b{DPR_CA_STATE, command};
    return TLACWaitFor(area, byteIsNot, &b, "the command taken");
}

bool TLACSetWindowMode(const TLACArea& area, uint8_t mode) {
    const ByteIs free{DPR_CA_MODE_REQUEST, 0};
    // A request posted by TLACPostWindowMode may still be pending. Writing now would overwrite it,
    // and the mode read below could still change.
    if (!TLACWaitFor(area, byteIs, &free, "the last mode request taken")) return false;
    const uint8_t now = area.read8(DPR_CA_MODE);
    // Asking for the mode in force makes no request and so switches nothing, which is why
    // TLACFreshWindow goes through another mode first.
    if (now == mode) return true;
    // The PC may still have bytes in the window of the mode in force.
    const uint8_t form = now & 0x7F;
    // The comparison ignores the top bit, so 0x81 and 0x01 would count as the same form.
    if ((form == DPR_CA_MODE_RESUME_1 || form == DPR_CA_MODE_RESUME_2 || form == DPR_CA_MODE_ADD) &&
        !TLACWaitFor(area, windowEmpty, nullptr, "the window empty"))
        return false;
    area.write8(DPR_CA_MODE_REQUEST, mode);
    return TLACWaitFor(area, byteIs, &free, "the mode request taken");
}

void TLACPostWindowMode(const TLACArea& area, uint8_t mode) {
    area.write8(DPR_CA_MODE_REQUEST, mode);
}

bool TLACFreshWindow(const TLACArea& area, bool streamEnded) {
    if (streamEnded && area.read8(DPR_CA_MODE) == DPR_CA_MODE_TOGGLE_1 &&
        !TLACSetWindowMode(area, DPR_CA_MODE_TOGGLE_2))
        return false;
    return TLACSetWindowMode(area, DPR_CA_MODE_TOGGLE_1);
}

// The bytes go in before the count, because a count other than 0 hands the window to the slave.
// 150 bytes go as 60, 60 and 30. The last chunk is not waited for, so it may still be in the
// window on return; a length of 0 returns true without a look.
bool TLACWriteWindow(const TLACArea& area, const uint8_t* data, uint16_t length) {
    for (uint16_t done = 0; done < length;) {
        if (!TLACWaitFor(area, windowEmpty, nullptr, "the window empty")) return false;
        const uint16_t n = std::min<uint16_t>(length - done, DPR_CA_WINDOW_BYTES);
        area.writeBlock(DPR_CA_WINDOW, data + done, n);
        area.write8(DPR_CA_COUNT, uint8_t(n));
        done = uint16_t(done + n);
    }
    return true;
}

namespace {

// How many bytes of a caller's code of unknown size belong to it, as far as a parse needs
// them: through its end byte, through the first byte that starts no element, or the first
// TL_CONTROL_CODE_MAX bytes of a longer code. Nothing beyond its own elements is read.
uint16_t codeBytes(const uint8_t* code) {
    // For elements of 4 and 3 bytes and then the end byte, `pos` goes 0, 4, 7 and the result is 8.
    size_t pos = 0;
    while (pos < TL_CONTROL_CODE_MAX) {
        if (code[pos] == 0) return uint16_t(pos + 1);
        const int n = tlccElementLength(code + pos, TL_CONTROL_CODE_MAX - pos);
        if (n == 0) return uint16_t(pos + 1);
        if (n < 0) return TL_CONTROL_CODE_MAX;
        pos += size_t(n);
    }
    return TL_CONTROL_CODE_MAX;
}

// A copy of the caller's code parsed (and so put in order) in `copy`; its length with the end
// byte, 0 when refused.
uint16_t parseCopy(const uint8_t* code, uint8_t (&copy)[TL_CONTROL_CODE_MAX]) {
    // The parse may rearrange its buffer, so it gets a copy and the caller's bytes stay untouched.
    // An accepted code has at least its end byte, which leaves 0 free to mean refused.
    const uint16_t n = codeBytes(code);
    std::memcpy(copy, code, n);
    uint16_t length = 0;
    return TLParseControlCode(copy, n, &length, nullptr) ? length : 0;
}

} // namespace

TLStatus TLACPrepareCode(const uint8_t* prefix, const uint8_t* code, TLACPreparedCode* out) {
    *out = TLACPreparedCode{};
    uint8_t head[TL_CONTROL_CODE_MAX] = {};
    uint8_t body[TL_CONTROL_CODE_MAX] = {};
    uint16_t headLength = 0, bodyLength = 0;
    if (prefix) {
        // The caller's prefix has no end byte, so one is added for the parse.
        const uint8_t p[5] = {prefix[0], prefix[1], prefix[2], prefix[3], 0};
        if (!(headLength = parseCopy(p, head))) return TL_BAD_CONTROL_CODE;
    }
    if (code && !(bodyLength = parseCopy(code, body))) return TL_BAD_CONTROL_CODE;
    // Joined, the prefix's end byte goes.
    if (headLength && bodyLength) --headLength;
    // A prefix of 5 bytes with its end byte and a code of 10 give 4 + 10 = 14. With a prefix
    // alone, its own end byte stays and closes the code.
    const uint16_t total = uint16_t(headLength + bodyLength);
    if (total > TL_CONTROL_CODE_MAX) {
        Prompt("Control code is too long!\n");
        return TL_BAD_CONTROL_CODE;
    }
    std::memcpy(out->whole, head, headLength);
    std::memcpy(out->whole + headLength, body, bodyLength);
    out->length = total ? total : 1; // both empty: a single end byte
    if (bodyLength) {
        // The caller's code is compiled without the prefix, so that the setup element found is its
        // own, and on a copy, so that the joined code is not touched.
        uint8_t probe[TL_CONTROL_CODE_MAX];
        std::memcpy(probe, body, bodyLength);
        out->setupElement = TLCompileControlCode(probe, bodyLength);
    }
    if (out->length <= TL_CONTROL_CODE_PART) return TL_OK;
    // Two hand-overs; a code that needs three has no place for its first part.
    out->split = true;
    out->parts.mode = TL_CC_SPLIT;
    uint8_t work[TL_CONTROL_CODE_MAX + 1];
    // The joined code is parsed once more, this time to fill the two parts, again on a copy so
    // that `whole` stays as it is.
    std::memcpy(work, out->whole, out->length);
    uint16_t lastLength = 0;
    if (!TLParseControlCode(work, out->length, &lastLength, &out->parts) ||
        out->parts.firstLength == 0) {
        TracePrintf("TLAC: a control code of %u bytes does not go in two parts\n",
                    unsigned(out->length));
        return TL_BAD_CONTROL_CODE;
    }
    return TL_OK;
}

namespace {

bool splitTaken(const TLACArea& a, const void*) {
    return a.read8(DPR_CA_SPLIT_LENGTH) == 0;
}

} // namespace

TLStatus TLACWriteControlCode(const TLACArea& area, const TLACPreparedCode& code, uint8_t command) {
    // Without a command there is no wait here: the transmits have already waited for the idle
    // state.
    if (command && !TLACWaitChannelState(area, DPR_CA_IDLE)) return TL_TIMEOUT;
    if (!code.split) {
        area.writeBlock(DPR_CA_CODE, code.whole, code.length);
    } else {
        // Both parts use the same place in the area. The length is written after the bytes it
        // describes, and the first part may overwrite them only when the slave has set that length
        // back to 0.
        area.writeBlock(DPR_CA_CODE, code.parts.lastPart, code.parts.lastLength);
        area.write8(DPR_CA_SPLIT_LENGTH, uint8_t(code.parts.lastLength));
        if (!TLACWaitFor(area, splitTaken, nullptr, "the code's second half taken"))
            return TL_TIMEOUT;
        area.writeBlock(DPR_CA_CODE, code.parts.firstPart, code.parts.firstLength);
    }
    if (!command) return TL_OK;
    area.write8(DPR_CA_STATE, command);
    // The command has replaced the idle value in the state byte, so idle seen again means that the
    // slave has finished with it.
    return TLACWaitChannelState(area, DPR_CA_IDLE) ? TL_OK : TL_TIMEOUT;
}

TLStatus TLACWriteCodeAndData(const TLACArea& area, const TLACPreparedCode& code,
                              const uint8_t* data, uint16_t length, const uint8_t* data2,
                              uint16_t length2) {
    // Command 0 leaves the state byte alone; the caller writes its own command there once code and
    // data are handed over.
    if (const TLStatus s = TLACWriteControlCode(area, code, 0)) return s;
    if (length && !TLACWriteWindow(area, data, length)) return TL_TIMEOUT;
    if (length2 && !TLACWriteWindow(area, data2, length2)) return TL_TIMEOUT;
    return TL_OK;
}
