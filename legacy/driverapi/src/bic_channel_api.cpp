// The engine's channel API: bindings, traffic, waits, status and readings.
#include "legacydrv/bic_api.h"
#include "legacydrv/os_layer.h"
#include "legacydrv/si_api.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"

// Entry points through which the engine drives a channel. Allocation binds a handle to one of the
// card's own channel contexts, and the traffic calls mostly pass that handle on to the shared
// channel operations. A handle is only a pointer to the context, so two handles for one channel
// share its kind, index and stop flags. The device readings at the end take a device instead and
// reduce the system-interface result to success or a failed query.
TLChannelHandle* BICAllocChannelTL(TLDeviceContext* device, uint16_t channel, uint16_t kind,
                                   uint16_t index) {
    const TLRoute r = TLRouteOfDevice(device);
    if (r.family == TLFamily::None || r.family == TLFamily::Kestrel) return nullptr;
    TLCardContext* card = r.card;
    // The engine numbers its contexts up to 100; only the card's own channels exist.
    if (!card || !card->channels || channel >= card->channelCount) return nullptr;
    // Allocated before the context is touched, so running out of memory leaves the channel's kind,
    // index and flags as they were.
    TLChannelHandle* handle = OSNew<TLChannelHandle>();
    if (!handle) return nullptr;
    TLChannelContext* ch = &card->channels[channel];
    handle->channel = ch;
    ch->kind = kind;
    ch->index = index;
    // Both flags live in the context, which outlasts any handle; without this reset an abort or
    // terminate from an earlier binding would still stand for the new one.
    ch->abort.store(0);
    ch->terminate.store(0);
    return handle;
}

TLStatus BICFreeChannelTL(TLChannelHandle* handle) {
    // Only the handle goes: the context stays the card's and keeps its values. A null handle also
    // ends in TL_OK, since deleting null does nothing.
    delete handle;
    return TL_OK;
}

TLStatus BICOpenChannelTL(const TLChannelHandle* handle, const uint8_t* controlCode) {
    return BIOpenChannel2(handle, controlCode);
}

TLStatus BICSetCanParametersTL(TLDeviceContext* device, uint16_t controller, uint32_t bitRate) {
    return BISetCanParameters(device, controller, bitRate);
}

TLStatus BICTransmitFrameTL(const TLChannelHandle* handle, uint16_t channel,
                            const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                            const uint8_t* option1, uint16_t option2) {
    return TransmitFrameTL(handle, channel, controlCode, data, length, option1, option2);
}

TLStatus BICTransmitMessageTL(const TLChannelHandle* handle, uint16_t channel,
                              const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                              const uint8_t* option1, uint16_t option2) {
    return TransmitMessageTL(handle, channel, controlCode, data, length, option1, option2);
}

// The channel number is ignored; the handle alone selects the channel.
TLStatus BICTransmitFunctionalTL(const TLChannelHandle* handle, uint16_t,
                                 const uint8_t* controlCode, const uint32_t* addresses,
                                 uint16_t addressCount, const uint8_t* data, uint16_t length) {
    return BITransmitFunctional(handle, controlCode, addresses, addressCount, data, length);
}

uint32_t BICChannelPollTL(const TLChannelHandle* handle, uint32_t eventMask) {
    return TLChannelPoll(handle, eventMask, 0);
}

// Reads the status last stored in the context and sends nothing to the hardware.
TLStatus BICGetTesterPresentStatusTL(const TLChannelHandle* handle) {
    const TLRoute r = TLRouteOfChannel(handle);
    if (r.family != TLFamily::Quasar) return TL_NOT_FOR_LETTER;
    return r.channel->quasarTesterPresentStatus.load();
}

TLStatus BICGetChannelStatusTL(const TLChannelHandle* handle, uint16_t channel) {
    return BIGetChannelStatus(handle, channel);
}

TLStatus BICReceiveTL(const TLChannelHandle* handle, uint16_t channel, uint8_t* buffer,
                      uint16_t* length) {
    return ReceiveTL(handle, channel, buffer, length);
}

TLStatus BICReceiveFunctionalTL(const TLChannelHandle* handle, uint8_t* buffer, uint16_t* length,
                                uint16_t* info) {
    return BIReceiveFunctional(handle, buffer, length, info);
}

TLStatus BICGetTimestampTL(const TLChannelHandle* handle, uint16_t, uint32_t* ticks) {
    const TLRoute r = TLRouteOfChannel(handle);
    if (r.family != TLFamily::Quasar) return TL_NOT_FOR_HARDWARE;
    return TLCallSlot(TLQuasarBackend(), &TLQuasarRow::TLVCIGetTimestamp, TL_NOT_FOR_HARDWARE,
                      r.channel, ticks);
}

TLStatus BICAbortChannelTL(const TLChannelHandle* handle) {
    if (!handle || !handle->channel) return TL_NOT_FOR_LETTER;
    // Only raises the flag: TL_OK means that the request was noted, not that a running operation
    // has stopped.
    handle->channel->abort.store(1);
    return TL_OK;
}

TLStatus BICCloseChannelTL(const TLChannelHandle* handle, uint16_t channel) {
    return BICloseChannel2(handle, channel);
}

namespace {

// Any result but 0 becomes TL_QUERY_FAILED, even the notice 1; -37 and -7 both give 0xFFCB, so the
// cause is lost to the caller.
TLStatus queryResult(SIStatus status) {
    return status == SI_OK ? TL_OK : TL_QUERY_FAILED;
}

} // namespace

// The reading is zeroed first, so a failed query cannot leave the caller's old value looking like
// a new one. The pin and cable queries below do not do this: their output counts only with TL_OK.
TLStatus BICGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    if (!millivolts) return TL_QUERY_FAILED;
    *millivolts = 0;
    return queryResult(SIGetBatteryVoltage(device, millivolts));
}

TLStatus BICGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    if (!millivolts) return TL_QUERY_FAILED;
    return queryResult(SIGetPinVoltage(device, millivolts));
}

TLStatus BICGetCableType(TLDeviceContext* device, uint16_t* cableType) {
    if (!cableType) return TL_QUERY_FAILED;
    return queryResult(SIGetCableType(device, cableType));
}
