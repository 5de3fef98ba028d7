/*
 * Carries out each token operation in the form that the constructor settled: on atomics and record
 * locks in a local slave's context, or by accesses to a card's token area. A device with neither
 * form keeps Form::None, for which the operations change nothing and those with a status give
 * SI_OK. takeHold and giveGrant work as a pair: the releaser's hold is read into a Hold and then
 * written as the receiver's grant.
 */
#include "tl_token_view.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_status.h"
#include "legacydrv/tl_token_card.h"

#include "dpr/dpr_token_area.h"

#include <algorithm>

namespace tltoken {

// A null device, or a local slave without a context or channels, leaves the form None and the
// channel count 0.
View::View(TLDeviceContext* device) : device_(device) {
    if (!device) return;
    if (device->localSlave) {
        TLCardContext** slot = TLCardSlotOfDevice(device);
        card_ = slot ? *slot : nullptr;
        if (!card_ || !card_->channels) return;
        form_ = Form::Local;
        // The smaller count wins, so that a channel index fits both the marks of an interest entry
        // and the context's channels.
        channels_ = std::min(TLTokenChannelCount(device), card_->channelCount);
    } else if (TLTokenOnCard(device)) {
        form_ = Form::Card;
        channels_ = TL_TOKEN_CARD_CHANNELS;
    }
}

void View::begin() {
    if (form_ == Form::Card) TLCardTokenBegin(device_);
}

void View::end() {
    if (form_ == Form::Card) TLCardTokenEnd(device_);
}

// Preset to idle, so that a view without a form reads as having no request.
int16_t View::readState(uint16_t channel, uint8_t* state) {
    *state = TL_TOKEN_IDLE;
    switch (form_) {
    case Form::Local:
        *state = card_->channels[channel].tokenState.load(std::memory_order_acquire);
        return SI_OK;
    case Form::Card:
        return TLCardTokenRead8(device_, DPR_TOKEN_STATE + channel, state);
    default:
        return SI_OK;
    }
}

uint16_t View::tokenOf(uint16_t channel) const {
    return form_ == Form::Local ? card_->channels[channel].tokenNumber.load() : 0;
}

int16_t View::answer(uint16_t channel, uint8_t result) {
    switch (form_) {
    case Form::Local: {
        TLChannelContext& ch = card_->channels[channel];
        // The result goes first: whoever then sees the idle state through an acquire load also
        // sees the result.
        ch.tokenResult.store(result, std::memory_order_release);
        ch.tokenState.store(TL_TOKEN_IDLE, std::memory_order_release);
        return SI_OK;
    }
    case Form::Card:
        // A failed result write returns before the state is touched, so the channel still looks
        // unanswered.
        if (int16_t r = TLCardTokenWrite8(device_, DPR_TOKEN_RESULT + channel, result)) return r;
        return TLCardTokenWrite8(device_, DPR_TOKEN_STATE + channel, TL_TOKEN_IDLE);
    default:
        return SI_OK;
    }
}

int16_t View::setTimed(uint16_t channel) {
    switch (form_) {
    case Form::Local:
        card_->channels[channel].tokenTimed.store(1, std::memory_order_release);
        return SI_OK;
    case Form::Card:
        // Writes the whole mask byte, so the card has one timed channel at a time: channel 2
        // writes 0x04 and drops any other bit.
        return TLCardTokenWrite8(device_, DPR_TOKEN_HOLDER_MASK, uint8_t(1u << channel));
    default:
        return SI_OK;
    }
}

int16_t View::clearTimed(uint16_t channel) {
    switch (form_) {
    case Form::Local:
        card_->channels[channel].tokenTimed.store(0, std::memory_order_release);
        return SI_OK;
    case Form::Card:
        // Clears the mask for the whole card, whatever the channel.
        return TLCardTokenWrite8(device_, DPR_TOKEN_HOLDER_MASK, 0);
    default:
        return SI_OK;
    }
}

int16_t View::lockState(uint16_t token) {
    switch (form_) {
    case Form::Local:
        // The slave may keep it past its hold: the step waits until the slave lets it go.
        card_->tokens[token].lock.wait();
        return SI_OK;
    case Form::Card:
        // A card has one lock for its whole token area, so the token plays no part.
        return TLCardLockTokenArea(device_);
    default:
        return SI_OK;
    }
}

void View::unlockState(uint16_t token) {
    if (form_ == Form::Local)
        card_->tokens[token].lock.set();
    else if (form_ == Form::Card)
        TLCardUnlockTokenArea(device_);
}

bool View::tryLockState(uint16_t token) {
    // wait(0) comes back at once. The other forms give false, and the caller then has nothing to
    // unlock.
    return form_ == Form::Local && card_->tokens[token].lock.wait(0);
}

int16_t View::takeHold(uint16_t token, Hold* hold) {
    *hold = Hold{};
    switch (form_) {
    case Form::Local: {
        const TLTokenRecord& rec = card_->tokens[token];
        hold->ms = rec.holdMs;
        hold->since = rec.hold;
        hold->started = true;
        return SI_OK;
    }
    case Form::Card:
        return TLCardTokenRead16(device_, DPR_TOKEN_HOLD_TIME, &hold->ms);
    default:
        return SI_OK;
    }
}

int16_t View::giveGrant(uint16_t channel, uint16_t token, const Hold& hold) {
    switch (form_) {
    case Form::Local: {
        TLTokenRecord& rec = card_->tokens[token];
        rec.grantMs = hold.ms;
        // A start that was handed on keeps running: if the releaser's count began 30 ms ago, the
        // receiver's grant already stands at 30 ms. Without one the count begins here.
        if (hold.started)
            rec.grant = hold.since;
        else
            OSStopwatchStart(&rec.grant);
        TLChannelContext& ch = card_->channels[channel];
        // Bit number 3 gives mask 8, and so does 35, while 20 gives 0 and sets no event. The grant
        // is written before the event, so that a thread woken by it finds the window in place.
        if (const uint16_t mask = tokenEventMask(ch.tokenEventBit.load()))
            TLSetEventBits(&ch, mask);
        return SI_OK;
    }
    case Form::Card:
        return TLCardTokenWrite16(device_, DPR_TOKEN_GRANT_WINDOW, hold.ms);
    default:
        return SI_OK;
    }
}

} // namespace tltoken
