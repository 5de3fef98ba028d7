/*
 * Carries dialogs to the slave: a command written in pieces, then a reply read in pieces, through
 * a pair of functions from a backend row or from the caller. SISlaveWrite and SISlaveRead check
 * the arguments of one half each, and the multiplexer services build their four-byte requests on
 * them. TLSlaveRequest instead finds the pair by the device's family and checks both halves before
 * it sends. A reply is read only after its write has returned 0.
 */
#include "legacydrv/si_slave_services.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_dispatch.h"

namespace {

// The multiplexer's statuses that are errors, each with its SIStatus.
struct MuxError {
    // Compared with the second byte of the reply's first item.
    uint8_t status;
    SIStatus result;
};
constexpr MuxError kMuxErrors[] = {
    {5, -107},  // cannot switch mux pin (slave has no mux)
    {6, -102},  // mux not connected
    {7, -15},   // invalid mux pin number
    {16, -501}, // error communicating with the VCI
};

// Service 10 with the status mapping: the request, the reply (its status and a second item
// nobody reads), and the settle time of a switched multiplexer.
SIStatus muxService(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read,
                    uint16_t channel, const uint8_t request[4]) {
    // A piece holds a pointer to writable bytes, for replies as well, so the const has to be cast
    // away to send the request.
    const TLDataPiece out[] = {{const_cast<uint8_t*>(request), 4}};
    if (const SIStatus r = SISlaveWrite(device, write, channel, 1, out)) return r;
    uint8_t status[2] = {};
    uint8_t unused[2] = {};
    const TLDataPiece in[] = {{status, 2}, {unused, 2}};
    if (const SIStatus r = SISlaveRead(device, read, channel, 2, in)) return r;
    // A listed status ends the call at once, without the settle time: 7 gives -15. A status that
    // is not in the table counts as a switched multiplexer.
    for (const MuxError& e : kMuxErrors)
        if (status[1] == e.status) return e.result;
    OSStopwatch settle{};
    OSStopwatchStart(&settle);
    // A sleep may end early, so the time is measured and the remainder slept again: a wake after
    // 10 ms leaves SI_MUX_SETTLE_MS - 10. The loop condition also keeps that subtraction from
    // going below 0.
    for (uint32_t passed = 0; passed < SI_MUX_SETTLE_MS; passed = OSStopwatchElapsed(&settle))
        OSSleep(SI_MUX_SETTLE_MS - passed);
    return SI_OK;
}

} // namespace

// A piece of length 0 may have null data, and a count of 0 needs no list at all.
bool SIPiecesValid(uint16_t count, const TLDataPiece* items) {
    if (!count) return true;
    if (!items) return false;
    for (uint16_t i = 0; i < count; ++i)
        if (items[i].length && !items[i].data) return false;
    return true;
}

// A null function is refused here, so callers can hand over a row's entry without testing it.
SIStatus SISlaveWrite(TLDeviceContext* device, SISlaveDialogFn write, uint16_t channel,
                      uint16_t count, const TLDataPiece* items) {
    if (!device || !write || !SIPiecesValid(count, items)) return SI_INVALID_PARAMETER;
    return write(device, channel, 0, SI_DIALOG_COMMAND, count, items);
}

SIStatus SISlaveRead(TLDeviceContext* device, SISlaveDialogFn read, uint16_t channel,
                     uint16_t count, const TLDataPiece* items) {
    if (!device || !read || !SIPiecesValid(count, items)) return SI_INVALID_PARAMETER;
    return read(device, channel, 0, SI_DIALOG_REPLY, count, items);
}

// Asks with a fixed end of the request and returns a value rather than a mapped status, with no
// settle time. *reply is written only when both halves of the dialog succeeded.
SIStatus SIMuxPinService(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read,
                         uint16_t channel, uint8_t pin, uint16_t* reply) {
    if (!reply) return SI_INVALID_PARAMETER;
    uint8_t request[4] = {SI_MUX_SERVICE, pin, 0x00, 0x02};
    const TLDataPiece out[] = {{request, 4}};
    if (const SIStatus r = SISlaveWrite(device, write, channel, 1, out)) return r;
    uint8_t status[2] = {};
    uint8_t value[2] = {};
    // The value is the second item, so the status before it has to be read as well. Value bytes
    // 0x10, 0x02 give 0x0210.
    const TLDataPiece in[] = {{status, 2}, {value, 2}};
    if (const SIStatus r = SISlaveRead(device, read, channel, 2, in)) return r;
    *reply = uint16_t(value[0] | value[1] << 8);
    return SI_OK;
}

// The caller sets all three bytes after the service number, while SIMuxSelectService fixes the
// last one at 1. Both then share the status mapping and the settle time.
SIStatus SIMuxPinServiceDpr(TLDeviceContext* device, uint16_t channel, uint8_t a, uint8_t b,
                            uint8_t c) {
    const TLDprRow* row = TLDprBackend();
    if (!row) return SI_INVALID_PARAMETER;
    const uint8_t request[4] = {SI_MUX_SERVICE, a, b, c};
    return muxService(device, row->SIACSlaveWrite, row->SIACSlaveRead, channel, request);
}

SIStatus SIMuxSelectService(TLDeviceContext* device, SISlaveDialogFn write, SISlaveDialogFn read,
                            uint16_t channel, uint8_t a, uint8_t b) {
    const uint8_t request[4] = {SI_MUX_SERVICE, a, b, 1};
    return muxService(device, write, read, channel, request);
}

// A 0 means that the code has no offset, as for 2, 3 and 4, so callers must not use it as a
// position.
uint16_t SICodeToOffset(uint16_t code) {
    switch (code) {
    case 1:
        return 8;
    case 5:
        return 26;
    case 6:
        return 28;
    case 7:
        return 30;
    case 8:
        return 32;
    default:
        return 0;
    }
}

int16_t TLSlaveRequest(TLDeviceContext* device, uint16_t channel, uint16_t writeCount,
                       const TLDataPiece* writes, uint16_t readCount, const TLDataPiece* reads) {
    // Both stay null for an unknown family or a missing row, and the single test below catches
    // these cases together.
    SISlaveDialogFn write = nullptr, read = nullptr;
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        if (const TLDprRow* row = TLDprBackend()) {
            write = row->SIACSlaveWrite;
            read = row->SIACSlaveRead;
        }
        break;
    case TLFamily::Osprey:
        if (const TLOspreyRow* row = TLOspreyBackend()) {
            write = row->SIDSlaveWrite;
            read = row->SIDSlaveRead;
        }
        break;
    case TLFamily::SlaveLink:
        if (const TLSlaveLinkRow* row = TLSlaveLinkBackend()) {
            write = row->SIFSSlaveWrite;
            read = row->SIFSSlaveRead;
        }
        break;
    default:
        break;
    }
    // Nothing is sent unless the whole dialog can be carried out.
    if (!write || !read || !SIPiecesValid(writeCount, writes) || !SIPiecesValid(readCount, reads))
        return SI_INVALID_PARAMETER;
    // After a failed write there is no reply to wait for, so its status is returned without a
    // read.
    if (const int16_t r = write(device, channel, 0, SI_DIALOG_COMMAND, writeCount, writes))
        return r;
    return read(device, channel, 0, SI_DIALOG_REPLY, readCount, reads);
}
