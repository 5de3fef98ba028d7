// The arbiter's steps: serving a take and a release, the two halves of a pass, the release on
// behalf of a holder, and a device that goes.
#include "legacydrv/tl_status.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"

#include "tl_token_tables.h"
#include "tl_token_view.h"

using namespace tltoken;

namespace {

constexpr uint16_t status16(int16_t status) {
    return uint16_t(status);
}

// A take (state 1), under token lock t. The channel's entry is found or made before the take is
// answered: with none to be had the take is withdrawn (result 3), since a channel that is not
// marked would never be passed the token, nor could it give it back.
int16_t serveTake(View& v, uint16_t family, uint16_t channel, uint16_t t) {
    TokenGuard guard(t);
    TLTokenHolder& holder = holderOf(t);
    TLTokenInterest* entry = entryFor(t, v.device(), family);
    v.begin();
    if (!entry) {
        const int16_t r = v.answer(channel, TL_TOKEN_PASSED);
        v.end();
        TracePrintf("TLServiceToken: no interest entry free for token %d\n", int(t));
        return r ? r : SI_TOKEN_ERROR;
    }
    const bool free = !holder.device;
    int16_t r = free ? v.setTimed(channel) : SI_OK;
    if (!r) r = v.answer(channel, free ? TL_TOKEN_GRANTED : TL_TOKEN_QUEUED);
    // A card's mask must not name a channel whose take was not answered (the token stays free).
    if (r && free) v.clearTimed(channel);
    v.end();
    if (r) {
        // Not answered: the next step serves the take again.
        if (!TLTokenEntryInUse(*entry)) empty(entry);
        return r;
    }
    if (free) holder = TLTokenHolder{v.device(), channel};
    entry->marks[channel] = 1;
    return SI_OK;
}

// The passes; `leaving` (a device that goes) hands on that hold and leaves the releasing
// device's own token state alone.
bool passToDevice(TLDeviceContext* device, TLTokenHolder* holder, uint16_t t, uint16_t channel,
                  int16_t* status, const Hold* leaving) {
    View self(device);
    for (uint16_t e = 0; e < TL_TOKEN_INTERESTS; ++e) {
        TLTokenInterest* entry = entryAt(t, e);
        if (!entry->device || entry->device == device || !TLTokenEntryInUse(*entry)) continue;
        View other(entry->device);
        other.begin();
        int16_t r = other.lockState(t);
        if (r) {
            other.end();
            if (leaving) continue;
            *status = r;
            return false;
        }
        int k = -1;
        for (uint16_t c = 0; c < other.channels() && k < 0; ++c) {
            if (!entry->marks[c]) continue;
            uint8_t state = 0;
            if ((r = other.readState(c, &state))) break;
            if (state != TL_TOKEN_HOLD) k = c;
        }
        if (r || k < 0) {
            other.unlockState(t);
            other.end();
            if (r && !leaving) {
                *status = r;
                return false;
            }
            continue;
        }
        other.end();

        Hold hold;
        if (leaving) {
            hold = *leaving;
        } else {
            self.begin();
            r = self.lockState(t);
            if (!r) {
                r = self.takeHold(t, &hold);
                if (r) self.unlockState(t);
            }
            self.end();
            if (r) {
                other.begin();
                other.unlockState(t);
                other.end();
                *status = r;
                return false;
            }
        }
        other.begin();
        r = other.giveGrant(uint16_t(k), t, hold);
        if (!r) r = other.setTimed(uint16_t(k));
        other.unlockState(t);
        other.end();
        if (r) {
            if (leaving) continue;
            self.begin();
            self.unlockState(t);
            self.end();
            *status = r;
            return false;
        }
        *holder = TLTokenHolder{other.device(), uint16_t(k)};
        if (leaving) return true;
        // The token has moved: should the releaser's answer fail, its next step finds it
        // holding nothing and is answered as withdrawn.
        self.begin();
        r = self.clearTimed(channel);
        if (!r) r = self.answer(channel, TL_TOKEN_PASSED);
        self.unlockState(t);
        self.end();
        if (r) *status = r;
        return true;
    }
    return false;
}

// The holder's release, under token lock t: passed on, else freed; then unmarked.
int16_t releaseHolder(View& v, TLTokenInterest* entry, uint16_t t, uint16_t channel) {
    TLTokenHolder& holder = holderOf(t);
    int16_t status = SI_OK;
    bool passed = TLPassTokenInDevice(v.device(), entry, &holder, t, channel, &status);
    if (!passed && !status) passed = TLPassTokenToDevice(v.device(), &holder, t, channel, &status);
    if (status) return status;
    if (!passed) {
        v.begin();
        int16_t r = v.lockState(t);
        if (!r) {
            r = v.clearTimed(channel);
            if (!r) r = v.answer(channel, TL_TOKEN_FREED);
            v.unlockState(t);
        }
        v.end();
        if (r) return r;
        holder = TLTokenHolder{};
    }
    unmark(entry, channel);
    return SI_OK;
}

void traceNoEntry() {
    TracePrintf("#####NOT POSSIBLE %d\n", int(TL_TOKEN_INTERESTS));
}

// A release (state 2).
int16_t serveRelease(View& v, uint16_t channel, uint16_t t) {
    int16_t r = SI_OK;
    bool found = false;
    {
        TokenGuard guard(t);
        if (TLTokenInterest* entry = entryOf(t, v.device())) {
            found = true;
            const TLTokenHolder& holder = holderOf(t);
            if (holder.device == v.device() && holder.channel == channel) {
                r = releaseHolder(v, entry, t, channel);
            } else {
                // Queued, or holding nothing: withdrawn; the holder keeps the token.
                v.begin();
                r = v.answer(channel, TL_TOKEN_PASSED);
                v.end();
                if (!r) unmark(entry, channel);
            }
        }
    }
    // Nothing changes: every later step for the channel comes here again.
    if (!found) traceNoEntry();
    return r;
}

int leaveHeldToken(TLChannelContext* channel) {
    if (!channel) return -1;
    const uint16_t t = channel->tokenNumber.load();
    if (t >= TL_TOKENS || !TLTokenLeaveKeptLock(channel)) return -1;
    return t;
}

} // namespace

uint16_t TLServiceToken(TLDeviceContext* device, uint16_t family, uint16_t channel) {
    if (int16_t r = TLInitTokenLocks()) return status16(r);
    View v(device);
    if (v.form() == Form::None) return 0;
    if (channel >= v.channels()) return status16(SI_TOKEN_ERROR);
    uint8_t state = TL_TOKEN_IDLE;
    v.begin();
    const int16_t r = v.readState(channel, &state);
    v.end();
    if (r) return status16(r);
    if (state != TL_TOKEN_TAKE && state != TL_TOKEN_HOLD) return 0;
    const uint16_t t = v.tokenOf(channel);
    if (t >= TL_TOKENS) return status16(SI_TOKEN_ERROR);
    return status16(state == TL_TOKEN_TAKE ? serveTake(v, family, channel, t)
                                           : serveRelease(v, channel, t));
}

uint16_t TLReleaseToken(TLDeviceContext* device, uint16_t token) {
    if (token >= TL_TOKENS) return status16(SI_TOKEN_ERROR);
    if (int16_t r = TLInitTokenLocks()) return status16(r);
    View v(device);
    if (v.form() == Form::None) return 0;
    int16_t r = SI_OK;
    bool found = false;
    {
        TokenGuard guard(token);
        if (TLTokenInterest* entry = entryOf(token, device)) {
            found = true;
            // Whichever channel of the device holds it. A holder of another device is left
            // alone: the caller believes it holds the token, and it does not.
            const TLTokenHolder holder = holderOf(token);
            if (holder.device == device) r = releaseHolder(v, entry, token, holder.channel);
        }
    }
    if (!found) traceNoEntry();
    return status16(r);
}

bool TLPassTokenInDevice(TLDeviceContext* device, TLTokenInterest* entry, TLTokenHolder* holder,
                         uint16_t token, uint16_t channel, int16_t* status) {
    if (!entry || !holder || !status || token >= TL_TOKENS) return false;
    View self(device);
    self.begin();
    int16_t r = self.lockState(token);
    if (r) {
        self.end();
        *status = r;
        return false;
    }
    for (uint16_t k = 0; k < self.channels(); ++k) {
        if (k == channel || !entry->marks[k]) continue;
        uint8_t state = 0;
        if ((r = self.readState(k, &state))) break;
        if (state == TL_TOKEN_HOLD) continue; // offering it back itself
        Hold hold;
        r = self.takeHold(token, &hold);
        if (!r) r = self.giveGrant(k, token, hold);
        if (!r) r = self.setTimed(k);
        if (r) break;
        holder->channel = k;
        r = self.answer(channel, TL_TOKEN_PASSED);
        self.unlockState(token);
        self.end();
        if (r) *status = r;
        return true;
    }
    self.unlockState(token);
    self.end();
    if (r) *status = r;
    return false;
}

bool TLPassTokenToDevice(TLDeviceContext* device, TLTokenHolder* holder, uint16_t token,
                         uint16_t channel, int16_t* status) {
    if (!holder || !status || token >= TL_TOKENS) return false;
    return passToDevice(device, holder, token, channel, status, nullptr);
}

int16_t TLLockTokenState(TLDeviceContext* device, uint16_t token) {
    if (token >= TL_TOKENS) return SI_TOKEN_ERROR;
    View v(device);
    return v.lockState(token);
}

void TLUnlockTokenState(TLDeviceContext* device, uint16_t token) {
    if (token >= TL_TOKENS) return;
    View v(device);
    v.unlockState(token);
}

void TLTokenKeepLock(TLChannelContext* channel) {
    if (channel) channel->tokenLockKept.store(1);
}

bool TLTokenLeaveKeptLock(TLChannelContext* channel) {
    if (!channel || !channel->card) return false;
    const uint16_t t = channel->tokenNumber.load();
    if (t >= TL_TOKENS || channel->tokenLockKept.exchange(0) != 1) return false;
    channel->card->tokens[t].lock.set();
    return true;
}

void TLTokenForgetDevice(TLDeviceContext* device) {
    if (!device || !locksMade()) return;
    View v(device);
    for (uint16_t t = 0; t < TL_TOKENS; ++t) {
        TokenGuard guard(t);
        TLTokenHolder& holder = holderOf(t);
        if (holder.device == device) {
            Hold hold;
            if (v.tryLockState(t)) {
                v.takeHold(t, &hold);
                v.unlockState(t);
            }
            int16_t ignored = SI_OK;
            if (!passToDevice(device, &holder, t, holder.channel, &ignored, &hold))
                holder = TLTokenHolder{};
        }
        for (uint16_t e = 0; e < TL_TOKEN_INTERESTS; ++e)
            if (TLTokenInterest* entry = entryAt(t, e); entry->device == device) empty(entry);
    }
}

const TLTokenRow* TLArbiterRow() {
    static const TLTokenRow row{leaveHeldToken, TLReleaseToken};
    return &row;
}
