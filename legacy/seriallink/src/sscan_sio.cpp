// The serial back-end of the SScan API (letter D): the objects' commands as frame dialogs of
// request type 13 with the Osprey.
#include "sscan_backends.h"
#include "tld_command.h"

#include "legacyosprey/tld_device.h"

#include "siscanwire/siscan_wire.h"

#include <algorithm>
#include <cstring>

namespace sw = siscanwire;

namespace {

constexpr uint8_t kTypeObjects = 13;
// Handed to tld::dialog as the whole control word. 5000 is even, so bit 0, the one tld::run sets
// for a fresh request, stays clear.
constexpr uint32_t kResponseMs = 5000; // one shot: the new-command flag is 0
constexpr uint8_t kCommandBitRate1 = 2, kCommandBitRate2 = 3;

TLDDevice* ospreyOf(TLDeviceContext* device) {
    return TLDDeviceOf(device);
}

// One dialog: 0 with at least `need` reply bytes, else 5 (the reply buffer holds what came).
uint16_t dialog(TLDeviceContext* device, const uint8_t* payload, uint32_t length, uint8_t* reply,
                uint32_t capacity, uint32_t need) {
    TLDDevice* d = ospreyOf(device);
    if (!d) return SSCAN_NOT_SERVED;
    uint32_t received = 0;
    // Bytes the dialog does not fill read as zero.
    std::memset(reply, 0, capacity);
    // This is a single dialog, not tld::run: an acknowledge is not repeated here but comes back as
    // a result other than SIO_OK and ends as SSCAN_DIALOG_FAILED.
    const int16_t r =
        tld::dialog(d, kResponseMs, kTypeObjects, payload, length, reply, capacity, &received);
    return r == SIO_OK && received >= need ? SSCAN_OK : SSCAN_DIALOG_FAILED;
}

// A command whose reply is its status alone.
uint16_t sioStatusCommand(TLDeviceContext* device, const uint8_t* payload, uint32_t length) {
    uint8_t reply[1];
    // A failed dialog returns before the slave's byte is looked at. Otherwise that byte is
    // returned unmapped, so callers get slave codes and local codes through the same result.
    if (const uint16_t r = dialog(device, payload, length, reply, sizeof reply, 1)) return r;
    return reply[0];
}

// No dialog takes place: the values are those TLDOpenDevice stored from its reply. Both outputs
// stay untouched when the device is not an Osprey.
uint16_t SScanSioGetVersion(TLDeviceContext* device, uint16_t* cable, uint32_t* firmware) {
    TLDDevice* d = ospreyOf(device);
    if (!d) return SSCAN_NOT_SERVED;
    *cable = d->cableType;
    *firmware = d->firmwareVersion;
    return SSCAN_OK;
}

// Unlike the object commands this goes through tld::system, so it is repeated while the slave
// acknowledges and holds commandLock. Controllers count from 0 here. Controller 1 at 500000
// (0x0007A120) sends 03 20 A1 07 00, then the two bytes of `value`, low byte first.
uint16_t SScanSioSetBaudrate(TLDeviceContext* device, uint16_t controller, uint32_t bitRate,
                             uint16_t value) {
    TLDDevice* d = ospreyOf(device);
    if (!d) return SSCAN_NOT_SERVED;
    if (controller > 1) return SSCAN_BAD_CONTROLLER;
    uint8_t payload[7] = {controller == 0 ? kCommandBitRate1 : kCommandBitRate2};
    tld::put32(payload + 1, bitRate);
    tld::put16(payload + 5, value);
    uint8_t reply[1] = {0xFF};
    uint32_t received = 0;
    if (tld::system(d, payload, sizeof payload, reply, sizeof reply, &received, &d->commandLock) !=
            TL_OK ||
        received < 1)
        return SSCAN_COMMUNICATION;
    // Every nonzero slave status becomes the same code; the slave's own number is not passed on.
    return reply[0] == 0 ? SSCAN_OK : SSCAN_BAD_CONTROLLER;
}

uint16_t SScanSioOpenObject(TLDeviceContext* device, SScanCard* card, bool transmit,
                            SScanObject** handle, uint16_t channel, uint32_t identifier,
                            uint8_t mode) {
    if (!ospreyOf(device)) return SSCAN_NOT_SERVED;
    // The slot comes before the dialog because its index is part of the open payload. Each failure
    // after this point has to give it back.
    SScanObject* o = SScanTakeSlot(card, device, transmit, channel);
    if (!o) return SSCAN_NO_SLOT;
    uint8_t payload[8];
    const size_t n = sw::putOpen(payload, transmit ? sw::kOpenTx : sw::kOpenRx, uint8_t(o->index),
                                 uint8_t(channel), mode, identifier);
    uint8_t reply[2];
    uint16_t r = dialog(device, payload, uint32_t(n), reply, sizeof reply, 2);
    // The reply is the status, then the slave's handle. The status counts only if the dialog
    // itself succeeded.
    if (r == SSCAN_OK) r = reply[0];
    // A slot the slave did not open is free again, whatever went wrong.
    if (r != SSCAN_OK) {
        SScanFreeSlot(o);
        return r;
    }
    // Later commands address the object by this handle, not by its slot index. The caller's
    // `handle` is written only on this successful path.
    o->slaveHandle = reply[1];
    *handle = o;
    return SSCAN_OK;
}

uint16_t SScanSioCloseObject(SScanCard*, SScanObject* o) {
    uint8_t payload[2];
    const size_t n =
        sw::putHandle(payload, o->transmit ? sw::kCloseTx : sw::kCloseRx, o->slaveHandle);
    const uint16_t r = sioStatusCommand(o->owner, payload, uint32_t(n));
    // A close that fails keeps the slot and its slave handle, so the object is still known on this
    // side and the close can be repeated.
    if (r == SSCAN_OK) SScanFreeSlot(o);
    return r;
}

uint16_t SScanSioSetTxMessage(SScanCard*, SScanObject* o, const SScanMessage& m) {
    uint8_t payload[sw::kCommandMax];
    const size_t n = sw::putDefine(payload, o->slaveHandle, m.count, m.identifier, m.data, m.length,
                                   m.code, m.codeLength);
    return sioStatusCommand(o->owner, payload, uint32_t(n));
}

uint16_t SScanSioGetTxStatus(SScanCard*, SScanObject* o, uint32_t* value1, uint32_t* value2) {
    uint8_t payload[2];
    const size_t n = sw::putHandle(payload, sw::kTxStatus, o->slaveHandle);
    uint8_t reply[sw::kStatusReply];
    // The reply is a status byte, then two little-endian 32-bit values at offsets 1 and 5. Once
    // the full reply is in, both outputs are written even if the status is nonzero.
    if (const uint16_t r =
            dialog(o->owner, payload, uint32_t(n), reply, sizeof reply, sw::kStatusReply))
        return r;
    *value1 = sw::get32(reply + 1);
    *value2 = sw::get32(reply + 5);
    return reply[0];
}

uint16_t SScanSioControlObject(SScanCard*, SScanObject* o, uint8_t subCode) {
    uint8_t payload[3];
    const size_t n = sw::putControl(payload, o->transmit ? sw::kControlTx : sw::kControlRx,
                                    o->slaveHandle, subCode);
    return sioStatusCommand(o->owner, payload, uint32_t(n));
}

uint16_t SScanSioControlGroup(TLDeviceContext* device, SScanCard* card, bool transmit,
                              uint16_t channel, uint8_t subCode) {
    if (!ospreyOf(device)) return SSCAN_NOT_SERVED;
    uint8_t payload[8];
    // One command covers a group: the objects are given by the mask for this card, direction and
    // channel instead of by a slave handle.
    const size_t n = sw::putGroup(payload, transmit ? sw::kGroupTx : sw::kGroupRx, subCode,
                                  SScanChannelMask(card, transmit, channel));
    return sioStatusCommand(device, payload, uint32_t(n));
}

uint16_t SScanSioReadRxMessage(SScanCard*, SScanObject* o, uint8_t* length, uint8_t* data,
                               uint32_t* value1, uint32_t* value2, uint32_t* value3) {
    uint8_t payload[2];
    const size_t n = sw::putHandle(payload, sw::kReadRx, o->slaveHandle);
    uint8_t reply[sw::kReadReply];
    if (const uint16_t r =
            dialog(o->owner, payload, uint32_t(n), reply, sizeof reply, sw::kReadReply))
        return r;
    // The dialog has already insisted on kReadReply bytes, so the decoder never works on a partly
    // filled reply.
    const sw::ReadReply m = sw::getReadReply(reply);
    *length = std::min<uint8_t>(m.length, SSCAN_DATA_BYTES);
    // The full SSCAN_DATA_BYTES are copied whatever the length says, so `data` needs room for all
    // of them; `length` is capped to the same size.
    std::memcpy(data, m.data, SSCAN_DATA_BYTES);
    *value1 = m.values[0];
    *value2 = m.values[1];
    *value3 = m.values[2];
    return m.status;
}

} // namespace

// The entries are matched to the row's fields by position, so their order must follow the
// declaration of SScanLinkRow.
const SScanLinkRow kSScanSioRow = {
    SScanSioGetVersion,    SScanSioSetBaudrate,  SScanSioOpenObject,
    SScanSioCloseObject,   SScanSioSetTxMessage, SScanSioGetTxStatus,
    SScanSioControlObject, SScanSioControlGroup, SScanSioReadRxMessage};
