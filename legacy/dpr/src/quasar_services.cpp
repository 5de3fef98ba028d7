// The Quasar's multiplexer, its slave services and its numbered control services.
#include "legacydpr/quasar_device.h"

#include "quasar_internal.h"

#include "legacydpr/dpr_si_local.h"

#include "legacysl/sifs_device.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_service.h"

#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_trace.h"

#include "ebwire/eb_frames.h"

#include <cstring>

namespace {

// Multiplexer, slave and control requests take one of two routes. For TL_LETTER_QUASAR_IP they are
// packed into bytes for the engine board and its reply is decoded; for TL_LETTER_QUASAR they go
// through the local slave services, with voltages read from the power library. A local line
// measurement keeps a fixed order: select the line, let it settle, read it, send the off request.
// The public functions hold the Quasar lock and call one another and the readings under it, so
// that lock has to be re-entrant.
constexpr uint32_t kLineSettleMs = 20;
constexpr uint16_t kSlaveServiceLine = 8;
constexpr uint16_t kSlaveServiceValue = 6;
constexpr uint16_t kSlaveServiceDriver = 7;
constexpr uint16_t kRecordListMax = 13; // what the mailbox's data field holds

bool quasar(const TLDeviceContext* device) {
    return device && device->letter == TL_LETTER_QUASAR;
}

bool overIp(const TLDeviceContext* device) {
    return device && device->letter == TL_LETTER_QUASAR_IP;
}

// Control request 3 to the engine board with `request`; the reply's 16-bit value at bytes 2-3
// into `*value` (0 when the reply is shorter). The transport's error, -14 for a short reply,
// else the reply's result word.
SIStatus controlRequest(TLDeviceContext* device, const uint8_t* request, uint16_t length,
                        uint16_t* value) {
    if (value) *value = 0;
    uint8_t reply[SIVCI_REPLY_CAPACITY] = {};
    // Goes in as the capacity of the buffer and is read afterwards as the length of the reply.
    uint16_t replyLength = sizeof reply;
    int16_t engineStatus = 0;
    const SIStatus r = SIVCIControlRequest(SIFSDeviceOf(device), ebwire::kService, request, length,
                                           reply, &replyLength, &engineStatus, 0);
    if (r != SI_OK) return r;
    // Tested even when no value is wanted: a reply of only the two-byte result word counts as
    // short.
    if (replyLength < 4) return SI_QUASAR_SHORT_REPLY;
    if (value) *value = uint16_t(reply[2] | reply[3] << 8);
    // The cast keeps the sign: bytes 0xF2 0xFF make 0xFFF2, which returns as -14.
    return int16_t(reply[0] | reply[1] << 8);
}

// The whole control service handed to the engine board: the in bytes each service sends, the
// out bytes each gives back.
SIStatus boardService(TLDeviceContext* device, uint16_t service, uint16_t value, const uint8_t* in,
                      uint16_t* out) {
    uint8_t data[SIVCI_REPLY_CAPACITY] = {};
    // Services outside this list send a zeroed buffer and accept a null `in`.
    const size_t sent = service == 7 ? 3 : service == 8 ? 4 : service == 12 ? 10 : 0;
    if (sent) {
        if (!in) return SI_INVALID_PARAMETER;
        std::memcpy(data, in, sent);
    }
    const SIStatus r = SIVCIService(service, value, SIFSDeviceOf(device), 0, data);
    const size_t back = service == 6                   ? 6
                        : service == 7 || service == 9 ? 2
                        : service == 17                ? 80
                                                       : 0;
    // Copied whatever the status, so `out` may receive zeros or the bytes just sent after a
    // failure. It needs room for the service's full size: 40 words for service 17.
    if (back && out) std::memcpy(out, data, back);
    return r;
}

SIStatus slaveService(TLDeviceContext* device, uint16_t service, const uint8_t* bytes,
                      uint16_t count) {
    return SIACSlaveService(device, service, bytes, count, nullptr, nullptr);
}

// The voltage of multiplexer line 1 or 2 (analog channel line - 1) after it has settled.
SIStatus lineVoltage(uint16_t line, uint16_t* value) {
    OSSleep(kLineSettleMs);
    // When the library did not load, `value` is left untouched; a failed read further down stores
    // 0 in it.
    if (SIQuasarWaitPicDll() != SI_OK) return SI_QUASAR_NO_POWER;
    uint16_t mv = 0;
    const SIStatus s = SIQuasarGetVoltage(uint16_t(SI_QUASAR_ANALOG_MUX1 + line - 1), &mv);
    if (value) *value = mv;
    return s == SI_OK ? SI_OK : SI_QUASAR_NO_POWER;
}

} // namespace

SIStatus SIQuasarSelectMux(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin,
                           uint16_t option) {
    QuasarGuard guard(SIQuasarLock());
    TracePrintf("Select mux, channel=%d, uart=%d, pin=%d, option=%d\n", int(channel), int(uart),
                int(pin), int(option));
    if (overIp(device)) {
        // Bit 0 of the option byte is set in any case: option 0 goes out as 1 and option 4 as 5.
        const uint8_t request[5] = {7, uint8_t(channel), uart, pin, uint8_t(option | 1)};
        return controlRequest(device, request, sizeof request, nullptr);
    }
    if (!quasar(device)) return SI_INVALID_PARAMETER;
    // A nonzero option goes to the pin service. Option 0 takes the select service below, which is
    // given the backend's own slave write and read functions and so needs a backend row.
    if (option) return SIMuxPinServiceDpr(device, channel, uart, pin, uint8_t(option | 1));
    TracePrintf("Select mux pin AC, ch=%d, uart=%d, pin=%d\n", int(channel), int(uart), int(pin));
    const TLDprRow* row = TLDprBackend();
    if (!row) return SI_INVALID_PARAMETER;
    return SIMuxSelectService(device, row->SIACSlaveWrite, row->SIACSlaveRead, channel, uart, pin);
}

SIStatus SIQuasarSelectMuxPin(TLDeviceContext* device, uint16_t line, uint16_t channel,
                              uint16_t* value) {
    QuasarGuard guard(SIQuasarLock());
    if (!quasar(device) && !overIp(device)) return SI_INVALID_PARAMETER;
    // Any other line is a successful no-op that leaves `value` alone. The letter is tested before,
    // so a wrong device still fails.
    if (line != 1 && line != 2) return SI_OK;
    if (overIp(device)) {
        const uint8_t request[5] = {7, uint8_t(channel), uint8_t(line), 0, 2};
        return controlRequest(device, request, sizeof request, value);
    }
    uint16_t reply = 0;
    // The word this call replies with is dropped: `value` comes from the analog reading that
    // follows.
    SIStatus s = TLCallSlot(TLDprBackend(), &TLDprRow::SIASelectMuxPin, SI_INVALID_PARAMETER,
                            device, channel, uint8_t(line), &reply);
    if (s == SI_OK) s = lineVoltage(line, value);
    // Sent even after a failed selection or reading, so that an error does not leave the line
    // selected. The earlier error is the one returned.
    const SIStatus off = SIMuxPinServiceDpr(device, channel, uint8_t(line), 0, 8);
    return s != SI_OK ? s : off;
}

SIStatus SIQuasarSlaveService(TLDeviceContext* device, uint16_t line, uint16_t code,
                              uint16_t* value) {
    QuasarGuard guard(SIQuasarLock());
    if (overIp(device)) {
        const uint8_t request[3] = {19, uint8_t(line), uint8_t(code)};
        return controlRequest(device, request, sizeof request, value);
    }
    if (!quasar(device)) return SI_INVALID_PARAMETER;
    const uint8_t on[2] = {uint8_t(line), uint8_t(code)};
    SIStatus s = slaveService(device, kSlaveServiceLine, on, sizeof on);
    if (s == SI_OK) s = lineVoltage(line, value);
    const uint8_t off[2] = {0, 0};
    const SIStatus r = slaveService(device, kSlaveServiceLine, off, sizeof off);
    return s != SI_OK ? s : r;
}

SIStatus SIQuasarControlService(TLDeviceContext* device, uint16_t service, uint16_t value,
                                const uint8_t* in, uint16_t* out) {
    QuasarGuard guard(SIQuasarLock());
    // The board gets the service whole, so the cases below serve only TL_LETTER_QUASAR.
    if (overIp(device)) return boardService(device, service, value, in, out);
    if (!quasar(device)) return SI_INVALID_PARAMETER;
    switch (service) {
    case 1:
        // Without localSlave, services 1 and 2 do nothing and report success.
        if (!device->localSlave) return SI_OK;
        return ParameterCommandTL(device->cardDpr, uint8_t(value), 1, nullptr, 0);
    case 2:
        if (!device->localSlave) return SI_OK;
        return ParameterCommandTL(device->cardDpr, 0, 0, nullptr, 0);
    case 3:
        // The return value is the boot state itself, not an error code.
        return SIQuasarBooted();
    case 4: {
        const uint8_t b = uint8_t(value);
        return slaveService(device, kSlaveServiceValue, &b, 1);
    }
    case 5: {
        const uint8_t block[4] = {2, 2, uint8_t(value == 3 ? 2 : 4), 0};
        return slaveService(device, kSlaveServiceDriver, block, sizeof block);
    }
    case 6: {
        // `out` needs room for three words. The status of each reading is dropped, so a failure
        // shows only in the values: before the boot, a library that did not load leaves both
        // voltages at 12345.
        if (!out) return SI_INVALID_PARAMETER;
        SIQuasarGetBatteryVoltage(device, &out[0]);
        SIQuasarGetPinVoltage(device, &out[1]);
        SIQuasarReadCounterDelta(device, 0, &out[2]);
        return SI_OK;
    }
    case 7: {
        if (!in) return SI_INVALID_PARAMETER;
        // `in` needs four bytes, the last of them choosing the steps. Bit 0 selects channel in[0],
        // uart in[1] and pin in[2]; bit 1 measures line in[2]. Flags 3 run both and return the
        // second status only. Bit 2 hands the flags on as the option: 5 selects with option 5, 1
        // with option 0.
        const uint8_t flags = in[3];
        SIStatus s = SI_OK;
        if (flags & 1) s = SIQuasarSelectMux(device, in[0], in[1], in[2], flags & 4 ? flags : 0);
        if (flags & 2) s = SIQuasarSelectMuxPin(device, in[2], in[0], out);
        return s;
    }
    case 8:
        if (!in) return SI_INVALID_PARAMETER;
        return slaveService(device, kSlaveServiceDriver, in, 4);
    case 9:
        if (!out) return SI_INVALID_PARAMETER;
        return SIQuasarGetCableType(device, out);
    case 18: {
        if (!out) return SI_INVALID_PARAMETER;
        uint16_t count = kRecordListMax;
        return SIACGetRecordList(device, reinterpret_cast<uint8_t*>(out), &count);
    }
    case 19:
        if (!in || !out) return SI_INVALID_PARAMETER;
        return SIQuasarSlaveService(device, in[0], in[1], out);
    default:
        // Numbers without a case succeed with nothing done, among them 12 and 17, which carry data
        // only on the IP route.
        return SI_OK;
    }
}
