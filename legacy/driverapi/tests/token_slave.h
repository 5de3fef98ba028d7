// The slave side of the bus token as the tests play it: a local-slave device with its card, and
// the writes of a channel's token request and hold as a local slave makes them.
#pragma once
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_token.h"

#include <gtest/gtest.h>

namespace legacytest {

// A device whose slaves run in PC threads, with the card TLAllocateResources builds for it.
struct LocalDevice {
    explicit LocalDevice(uint16_t channels, uint16_t letter = TL_LETTER_PLOVER) {
        device.letter = letter;
        device.localSlave = 1;
        result = TLAllocateResources(&device, 1, channels, &card);
        if (result == 0) *TLCardSlotOfDevice(&device) = card;
    }
    ~LocalDevice() { release(); }
    LocalDevice(const LocalDevice&) = delete;
    LocalDevice& operator=(const LocalDevice&) = delete;

    void release() {
        if (card && *TLCardSlotOfDevice(&device) == card) {
            EXPECT_EQ(TLReleaseResources(&device), 0);
        }
        card = nullptr;
    }

    TLChannelContext& ch(uint16_t i) { return card->channels[i]; }
    TLTokenRecord& record(uint16_t token) { return card->tokens[token]; }
    uint16_t step(uint16_t channel) {
        return TLServiceToken(&device, TL_TOKEN_FAMILY_SLAVE_LINK, channel);
    }

    TLDeviceContext device{};
    TLCardContext* card = nullptr;
    int result = -99;
};

// A request to take the token, as the slave's request writes it (the state last).
inline void askTake(TLChannelContext& ch, uint16_t token, uint16_t eventBit = 0) {
    ch.tokenNumber.store(token);
    ch.tokenEventBit.store(eventBit);
    ch.tokenEventMask.store(uint16_t(1u << (eventBit % 32)));
    ch.tokenHoldAnnounced.store(0);
    ch.tokenPhase.store(0);
    ch.tokenTimed.store(0);
    ch.tokenState.store(TL_TOKEN_TAKE, std::memory_order_release);
}

// An offer of the held token back, for `holdMs`: the hold time and its start go into the token
// record under its lock, then the state 2. With `keepLock` the hold returns keeping the lock
// (its time was over, the offer not served): it stays taken until whoever ends the hold leaves
// it.
inline void askHold(TLCardContext* card, TLChannelContext& ch, uint16_t holdMs,
                    bool keepLock = false) {
    TLTokenRecord& rec = card->tokens[ch.tokenNumber.load()];
    rec.lock.wait();
    rec.holdMs = holdMs;
    OSStopwatchStart(&rec.hold);
    if (!keepLock) rec.lock.set();
    ch.tokenState.store(TL_TOKEN_HOLD, std::memory_order_release);
    if (keepLock) TLTokenKeepLock(&ch);
}
inline void askHoldKeepingLock(TLCardContext* card, TLChannelContext& ch, uint16_t holdMs) {
    askHold(card, ch, holdMs, true);
}

// What the arbiter answered a channel.
struct Answer {
    uint8_t state, result, timed;
    bool operator==(const Answer&) const = default;
};
inline Answer answerOf(const TLChannelContext& ch) {
    return {ch.tokenState.load(), ch.tokenResult.load(), ch.tokenTimed.load()};
}
inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << "{state " << int(a.state) << ", result " << int(a.result) << ", timed "
              << int(a.timed) << "}";
}

// Whether the channel is marked for the token in its device's interest entry.
inline bool marked(const TLDeviceContext* device, uint16_t token, uint16_t channel) {
    for (uint16_t e = 0; e < TL_TOKEN_INTERESTS; ++e) {
        TLTokenInterest entry;
        if (TLTokenInterestOf(token, e, &entry) && entry.device == device)
            return entry.marks[channel] != 0;
    }
    return false;
}

// The entry number of the device for the token, -1 when it has none.
inline int entryNumberOf(const TLDeviceContext* device, uint16_t token) {
    for (uint16_t e = 0; e < TL_TOKEN_INTERESTS; ++e) {
        TLTokenInterest entry;
        if (TLTokenInterestOf(token, e, &entry) && entry.device == device) return e;
    }
    return -1;
}

// Whether any holder record or interest entry names the device.
inline bool tablesReferTo(const TLDeviceContext* device) {
    for (uint16_t t = 0; t < TL_TOKENS; ++t) {
        if (TLTokenHolderOf(t).device == device) return true;
        if (entryNumberOf(device, t) >= 0) return true;
    }
    return false;
}

} // namespace legacytest
