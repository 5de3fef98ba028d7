// The SI operations on the slave itself: its messages and data, its state, its flag and channel
// values, its record list.
#include "legacydrv/si_api.h"
#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

namespace {

// A family's slave-data functions; empty for a letter without them.
struct SlaveData {
    // Each of the three may be null on its own, so a caller tests the ones it needs before the
    // call.
    SIResponseCountFn count = nullptr;
    SIWriteSlaveDataFn write = nullptr;
    SIReadSlaveDataFn read = nullptr;
};

// Copies the three functions out of the family's backend row. A missing row and a family without
// slave data both give an empty set, so callers need a single test for either case.
SlaveData slaveDataOf(TLFamily family) {
    SlaveData d;
    switch (family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        if (const TLDprRow* row = TLDprBackend())
            d = {row->SIACSlaveResponseCount, row->SIACWriteSlaveData, row->SIACReadSlaveData};
        break;
    case TLFamily::Osprey:
        if (const TLOspreyRow* row = TLOspreyBackend())
            d = {row->SIDSlaveResponseCount, row->SIDWriteSlaveData, row->SIDReadSlaveData};
        break;
    case TLFamily::SlaveLink:
        if (const TLSlaveLinkRow* row = TLSlaveLinkBackend())
            d = {row->SIFSSlaveResponseCount, row->SIFSWriteSlaveData, row->SIFSReadSlaveData};
        break;
    default:
        break;
    }
    return d;
}

// Covers the same four families that slaveDataOf knows; the two lists have to change together.
bool hasSlave(TLFamily f) {
    return f == TLFamily::Dpr || f == TLFamily::Quasar || f == TLFamily::Osprey ||
           f == TLFamily::SlaveLink;
}

// Slave data into `buffer`, which must be there for a length.
SIStatus readData(const SlaveData& d, TLDeviceContext* device, uint16_t channel, uint8_t* buffer,
                  uint16_t length) {
    // The function is tested here too, so SIReadData can pass on an empty set as it gets it. A
    // length of 0 may come with a null buffer and still reaches the backend.
    if (!d.read || (length && !buffer)) return SI_INVALID_PARAMETER;
    return d.read(device, channel, SI_DIALOG_SLAVE_DATA, buffer, length);
}

// Bytes of slave response that wait, or -1 when the family cannot say.
int waiting(const SlaveData& d, TLDeviceContext* device, uint16_t channel) {
    // The -1 lies below any header length, so a comparison with the bytes needed treats "cannot
    // say" as "not enough".
    return d.count ? int(d.count(device, channel)) : -1;
}

// The slave-link form of a one-shot command, sent only when the slave is not a local one.
void slaveLinkCommand(TLDeviceContext* device, uint8_t* bytes, uint16_t length) {
    // Reads the device without a test, so the caller must have one. For a local slave nothing is
    // sent and nobody is told, and a failed send is not reported either.
    if (device->localSlave) return;
    const TLDataPiece item{bytes, length};
    TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSCommand, SI_INVALID_PARAMETER, device,
               uint16_t(1), &item);
}

} // namespace

// Sends the bytes as they are: the header is not built here, so the data must already contain it
// if the slave expects one. An empty message may have null data.
SIStatus SISendMessage(TLDeviceContext* device, uint16_t channel, const uint8_t* data,
                       uint16_t length) {
    const SlaveData d = slaveDataOf(TLRouteOfDevice(device).family);
    if (!d.write || (length && !data)) return SI_INVALID_PARAMETER;
    return d.write(device, channel, SI_DIALOG_HOST_DATA, data, length);
}

// Takes one whole message off the channel: the header first, then as much of the body as fits,
// then the surplus. A return of 1 means that no complete header waits yet and the call can be
// repeated.
SIStatus SIReceiveMessage(TLDeviceContext* device, uint16_t channel,
                          uint8_t header[SI_MESSAGE_HEADER_BYTES], uint8_t* body,
                          uint16_t maxBody) {
    const SlaveData d = slaveDataOf(TLRouteOfDevice(device).family);
    if (!d.count || !d.read || !header || (maxBody && !body)) return SI_INVALID_PARAMETER;
    // Asked before anything is read, so a header that has only partly arrived stays where it is
    // for the next call.
    if (waiting(d, device, channel) < SI_MESSAGE_HEADER_BYTES) return 1;
    if (const SIStatus r = readData(d, device, channel, header, SI_MESSAGE_HEADER_BYTES)) return r;
    // The first two header bytes give the body's length, low byte first and without the header:
    // 0x2C, 0x01 is 300.
    const uint16_t announced = uint16_t(header[0] | header[1] << 8);
    // With 300 announced and room for 256, 256 bytes are kept and 44 dropped, and the result is
    // still SI_OK. The caller notices the cut by comparing the length in the header with its own
    // room.
    const uint16_t kept = announced < maxBody ? announced : maxBody;
    if (kept) {
        if (const SIStatus r = readData(d, device, channel, body, kept)) return r;
    }
    // The rest of a body longer than the room is read and dropped, so that the next read starts
    // at the next message.
    uint8_t drop[SI_MESSAGE_DROP_PIECE];
    // A piece is never larger than the rest, so the subtraction ends exactly at 0 and the loop
    // cannot run into the next message.
    for (uint16_t rest = uint16_t(announced - kept); rest;) {
        const uint16_t piece = rest < SI_MESSAGE_DROP_PIECE ? rest : SI_MESSAGE_DROP_PIECE;
        if (const SIStatus r = readData(d, device, channel, drop, piece)) return r;
        rest = uint16_t(rest - piece);
    }
    return SI_OK;
}

// Takes the header alone and leaves the body to SIReadData, which the caller must ask for the
// length that the header announces. Too few waiting bytes are an invalid parameter here, not the 1
// of SIReceiveMessage.
SIStatus SIReadMessageHeader(TLDeviceContext* device, uint16_t channel,
                             uint8_t header[SI_MESSAGE_HEADER_BYTES]) {
    const SlaveData d = slaveDataOf(TLRouteOfDevice(device).family);
    if (!d.count || !d.read || !header) return SI_INVALID_PARAMETER;
    if (waiting(d, device, channel) < SI_MESSAGE_HEADER_BYTES) return SI_INVALID_PARAMETER;
    return readData(d, device, channel, header, SI_MESSAGE_HEADER_BYTES);
}

// Does not ask how many bytes wait; a caller that must know has to find out beforehand.
SIStatus SIReadData(TLDeviceContext* device, uint16_t channel, uint8_t* buffer, uint16_t length) {
    const SlaveData d = slaveDataOf(TLRouteOfDevice(device).family);
    return readData(d, device, channel, buffer, length);
}

namespace {

// Osprey has one function for both running queries, and this kind tells it that the second is
// meant.
constexpr uint16_t kSecondRunningKind = 3;

// Serves both queries. DPR has a function for each, and the second takes no kind, so the 0 that
// SISlaveRunning2 passes is never used.
SIStatus running(TLDeviceContext* device, bool second, uint16_t kind) {
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        if (second) return TLCallSlot(TLDprBackend(), &TLDprRow::SIACSlaveRunning2, 0, device);
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACSlaveRunning, 0, device, kind);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDWaitSlaveState, 0, device,
                          second ? kSecondRunningKind : kind);
    // A fixed answer: the slave is not asked.
    case TLFamily::SlaveLink:
        return 1;
    default:
        return 0;
    }
}

} // namespace

SIStatus SISlaveRunning(TLDeviceContext* device, uint16_t kind) {
    return running(device, false, kind);
}

SIStatus SISlaveRunning2(TLDeviceContext* device) {
    return running(device, true, 0);
}

// Tests that the slave answers a command: it sends the check command with the value 1000, low byte
// first (0xE8, 0x03), and expects a second reply byte of 0.
SIStatus SISlaveDialog(TLDeviceContext* device, uint16_t channel) {
    uint8_t command = SI_DIALOG_CHECK_COMMAND;
    uint8_t value[2] = {uint8_t(1000 & 0xFF), uint8_t(1000 >> 8)};
    // Preset to a value that is not 0, so a reply byte that was never filled in cannot pass for a
    // success.
    uint8_t reply[2] = {0xFF, 0xFF};
    const TLDataPiece writes[] = {{&command, 1}, {value, 2}};
    const TLDataPiece reads[] = {{reply, 2}};
    if (const int16_t r = TLSlaveRequest(device, channel, 2, writes, 1, reads)) return r;
    return reply[1] == 0 ? SI_OK : SI_UNEXPECTED_RESPONSE;
}

// SI_OK only says that the family has such a flag; what the backend returned is dropped.
SIStatus SISetSlaveFlag(TLDeviceContext* device, uint8_t value) {
    const TLRoute r = TLRouteOfDevice(device);
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        TLCallSlot(TLDprBackend(), &TLDprRow::SIACSetSlaveFlag, 0, device, value);
        return SI_OK;
    case TLFamily::Osprey:
        TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDSetSlaveFlag, 0, device, value);
        return SI_OK;
    case TLFamily::SlaveLink: {
        // The command code is the character '7', the byte 0x37, not the number 7.
        uint8_t command[2] = {'7', value};
        slaveLinkCommand(device, command, 2);
        return SI_OK;
    }
    default:
        return SI_INVALID_PARAMETER;
    }
}

SIStatus SISlaveControl(TLDeviceContext* device, uint8_t channel, uint16_t value) {
    const TLRoute r = TLRouteOfDevice(device);
    switch (r.family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        TLCallSlot(TLDprBackend(), &TLDprRow::SIACSlaveControl, 0, device, uint16_t(channel),
                   value);
        return SI_OK;
    case TLFamily::Osprey:
        TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDSlaveControl, 0, device, uint16_t(channel),
                   value);
        return SI_OK;
    case TLFamily::SlaveLink: {
        // Channel 2 with value 0x0103 goes out as 0x38, 0x02, 0x03, 0x01: the character '8', the
        // channel, then the value with its low byte first.
        uint8_t command[4] = {'8', channel, uint8_t(value), uint8_t(value >> 8)};
        slaveLinkCommand(device, command, 4);
        return SI_OK;
    }
    default:
        return SI_INVALID_PARAMETER;
    }
}

// The backend's result is dropped, so a value that was refused still gives SI_OK; SIGetSlaveValue
// does pass its backend's status on.
SIStatus SISetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        TLCallSlot(TLDprBackend(), &TLDprRow::SIACSetSlaveValue, 0, device, channel, value);
        return SI_OK;
    case TLFamily::Osprey:
        TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDSetSlaveValue, 0, device, channel, value);
        return SI_OK;
    case TLFamily::SlaveLink:
        TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSSetSlaveValue, 0, device, channel,
                   value);
        return SI_OK;
    default:
        return SI_INVALID_PARAMETER;
    }
}

// For an unknown family *value is not written, so it may be used only after SI_OK.
SIStatus SIGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value) {
    if (!value) return SI_INVALID_PARAMETER;
    const SIStatus none = SI_INVALID_PARAMETER;
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACGetSlaveValue, none, device, channel,
                          value);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDGetSlaveValue, none, device, channel,
                          value);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSGetSlaveValue, none, device,
                          channel, value);
    default:
        return none;
    }
}

SIStatus SIGetStatus(TLDeviceContext* device, uint16_t* state) {
    const TLRoute r = TLRouteOfDevice(device);
    // Also SI_OK when there is nothing to report, with *state left alone. A caller that needs a
    // defined value sets it before the call.
    if (!state || !hasSlave(r.family)) return SI_OK;
    // The card's first channel speaks for the whole slave. A card that is missing or has no
    // channels reads as 0.
    const TLCardContext* card = r.card;
    *state =
        card && card->channels && card->channelCount ? card->channels[0].slaveRunning.load() : 0;
    return SI_OK;
}

// Only the count is tested here; a null records pointer goes on to the backend as it is.
SIStatus SIGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count) {
    if (!count) return SI_INVALID_PARAMETER;
    const SIStatus none = SI_INVALID_PARAMETER;
    switch (TLRouteOfDevice(device).family) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return TLCallSlot(TLDprBackend(), &TLDprRow::SIACGetRecordList, none, device, records,
                          count);
    case TLFamily::Osprey:
        return TLCallSlot(TLOspreyBackend(), &TLOspreyRow::SIDGetRecordList, none, device, records,
                          count);
    case TLFamily::SlaveLink:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::SIFSGetRecordList, none, device,
                          records, count);
    default:
        return none;
    }
}
