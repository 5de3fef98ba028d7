// A device's token view, the one place where the arbiter's steps meet the two forms of a
// channel's token state (tl_token.h): a local slave's channel fields and token records, or a
// card's token area. Every operation gives 0 or the failure of a card access (-11); the local
// form cannot fail. A card's operations run within begin() ... end() (its access lock and page).
#pragma once
#include "legacydrv/tl_token.h"

namespace tltoken {

enum class Form : uint8_t { None, Local, Card };

// The hold time that the releaser hands on, and where its count began (a card has no start:
// the receiver's count starts at the pass).
struct Hold {
    uint16_t ms = 0;
    OSStopwatch since{};
    bool started = false;
};

class View {
  public:
    explicit View(TLDeviceContext* device);

    Form form() const { return form_; }
    TLDeviceContext* device() const { return device_; }
    // Channels 0 .. channels() - 1 have a token state.
    uint16_t channels() const { return channels_; }

    void begin();
    void end();

    int16_t readState(uint16_t channel, uint8_t* state);
    // The channel's token: its token field, always 0 on a card.
    uint16_t tokenOf(uint16_t channel) const;
    // The result, then the state 0.
    int16_t answer(uint16_t channel, uint8_t result);
    // The timed flag (a card's holder mask: 1 << channel, or 0).
    int16_t setTimed(uint16_t channel);
    int16_t clearTimed(uint16_t channel);

    // The token state lock.
    int16_t lockState(uint16_t token);
    void unlockState(uint16_t token);
    // A local record's lock when it is free at once; a card's is never tried.
    bool tryLockState(uint16_t token);

    int16_t takeHold(uint16_t token, Hold* hold);
    // The hold as the channel's grant window; a local channel's token event bit.
    int16_t giveGrant(uint16_t channel, uint16_t token, const Hold& hold);

  private:
    TLDeviceContext* device_;
    TLCardContext* card_ = nullptr;
    Form form_ = Form::None;
    uint16_t channels_ = 0;
};

// The 16-bit mask of an event bit number: numbers whose remainder by 32 is 16-31 give 0.
constexpr uint16_t tokenEventMask(uint16_t number) {
    return uint16_t(1u << (number % 32));
}

} // namespace tltoken
