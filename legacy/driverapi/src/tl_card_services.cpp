/*
 * Passes card commands to the Dpr back-end, which serves the Quasar's cards as well, and sets or
 * clears the event callback of a Plover or Quasar IP device. The callback functions only store
 * into the device's entry, which another thread reads.
 */
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"

int TLCardCommandFull(TLCardContext* card, uint16_t command, uint32_t selector, void* record,
                      uint32_t value) {
    const TLRoute r = TLRouteOfCard(card);
    if (r.family != TLFamily::Dpr && r.family != TLFamily::Quasar) return SI_INVALID_PARAMETER;
    return TLCallSlot(TLDprBackend(), &TLDprRow::TLACCardCommand, SI_INVALID_PARAMETER, card,
                      command, selector, record, value);
}

uint16_t TLCardCommand(TLCardContext* card, uint16_t command, uint32_t selector, void* record,
                       uint32_t value) {
    // Keeps the low 16 bits of the result; a caller that needs the whole value uses
    // TLCardCommandFull.
    return uint16_t(TLCardCommandFull(card, command, selector, record, value));
}

int TLSetEventCallback(TLDeviceContext* device, uint16_t mode, void* context,
                       TLEventCallback callback) {
    if (!device || (device->letter != TL_LETTER_PLOVER && device->letter != TL_LETTER_QUASAR_IP))
        return SI_INVALID_PARAMETER;
    TLEventCallbackEntry& entry = device->eventCallback;
    if (mode == TL_CALLBACK_SET) {
        // The response thread reads the callback first: its context and record go before it.
        if (callback) {
            entry.context.store(context);
            entry.eventRecord.store(&device->eventRecord);
        }
        // Setting a null callback amounts to clearing it, and a null reference in
        // TLSetEventCallbackRef ends up here the same way.
        entry.callback.store(callback);
    } else if (mode == TL_CALLBACK_CLEAR) {
        // Context and record stay in place, so a thread that has already loaded the callback still
        // finds them.
        entry.callback.store(nullptr);
    }
    return SI_OK;
}

int TLSetEventCallbackRef(uint16_t mode, const TLEventCallback* callback, TLDeviceContext* device,
                          void* context) {
    return TLSetEventCallback(device, mode, context, callback ? *callback : nullptr);
}
