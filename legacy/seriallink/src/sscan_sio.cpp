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
    std::memset(reply, 0, capacity);
    const int16_t r =
        tld::dialog(d, kResponseMs, kTypeObjects, payload, length, reply, capacity, &received);
    return r == SIO_OK && received >= need ? SSCAN_OK : SSCAN_DIALOG_FAILED;
}

// A command whose reply is its status alone.
uint16_t statusCommand(TLDeviceContext* device, const uint8_t* payload, uint32_t length) {
    uint8_t reply[1];
    if (const uint16_t r = dialog(device, payload, length, reply, sizeof reply, 1)) return r;
    return reply[0];
}

uint16_t SScanSioGetVersion(TLDeviceContext* device, uint16_t* cable, uint32_t* firmware) {
    TLDDevice* d = ospreyOf(device);
    if (!d) return SSCAN_NOT_SERVED;
    *cable = d->cableType;
    *firmware = d->firmwareVersion;
    return SSCAN_OK;
}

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
    return reply[0] == 0 ? SSCAN_OK : SSCAN_BAD_CONTROLLER;
}

uint16_t SScanSioOpenObject(TLDeviceContext* device, SScanCard* card, bool transmit,
                            SScanObject** handle, uint16_t channel, uint32_t identifier,
                            uint8_t mode) {
    if (!ospreyOf(device)) return SSCAN_NOT_SERVED;
    SScanObject* o = SScanTakeSlot(card, device, transmit, channel);
    if (!o) return SSCAN_NO_SLOT;
    uint8_t payload[8] = {transmit ? sw::kOpenTx : sw::kOpenRx, uint8_t(o->index), uint8_t(channel),
                          mode};
    tld::put32(payload + 4, identifier);
    uint8_t reply[2];
    uint16_t r = dialog(device, payload, sizeof payload, reply, sizeof reply, 2);
    if (r == SSCAN_OK) r = reply[0];
    // A slot the slave did not open is free again, whatever went wrong.
    if (r != SSCAN_OK) {
        SScanFreeSlot(o);
        return r;
    }
    o->slaveHandle = reply[1];
    *handle = o;
    return SSCAN_OK;
}

uint16_t SScanSioCloseObject(SScanCard*, SScanObject* o) {
    const uint8_t payload[2] = {o->transmit ? sw::kCloseTx : sw::kCloseRx, o->slaveHandle};
    const uint16_t r = statusCommand(o->owner, payload, sizeof payload);
    if (r == SSCAN_OK) SScanFreeSlot(o);
    return r;
}

uint16_t SScanSioSetTxMessage(SScanCard*, SScanObject* o, const SScanMessage& m) {
    uint8_t payload[1 + sw::kDefineFixed + SSCAN_CODE_MAX] = {sw::kDefineTx, o->slaveHandle};
    tld::put16(payload + 2, m.count);
    tld::put32(payload + 4, m.identifier);
    tld::put32(payload + 8, 0);
    std::memcpy(payload + 12, m.data, SSCAN_DATA_BYTES);
    payload[20] = m.length;
    payload[21] = uint8_t(m.codeLength);
    if (m.codeLength) std::memcpy(payload + 22, m.code, m.codeLength);
    return statusCommand(o->owner, payload, 1 + sw::kDefineFixed + m.codeLength);
}

uint16_t SScanSioGetTxStatus(SScanCard*, SScanObject* o, uint32_t* value1, uint32_t* value2) {
    const uint8_t payload[2] = {sw::kTxStatus, o->slaveHandle};
    uint8_t reply[9];
    if (const uint16_t r = dialog(o->owner, payload, sizeof payload, reply, sizeof reply, 9))
        return r;
    *value1 = tld::get32(reply + 1);
    *value2 = tld::get32(reply + 5);
    return reply[0];
}

uint16_t SScanSioControlObject(SScanCard*, SScanObject* o, uint8_t subCode) {
    const uint8_t payload[3] = {o->transmit ? sw::kControlTx : sw::kControlRx, o->slaveHandle,
                                subCode};
    return statusCommand(o->owner, payload, sizeof payload);
}

uint16_t SScanSioControlGroup(TLDeviceContext* device, SScanCard* card, bool transmit,
                              uint16_t channel, uint8_t subCode) {
    if (!ospreyOf(device)) return SSCAN_NOT_SERVED;
    const uint64_t mask = SScanChannelMask(card, transmit, channel);
    uint8_t payload[8] = {transmit ? sw::kGroupTx : sw::kGroupRx, subCode};
    tld::put32(payload + 2, uint32_t(mask));
    tld::put16(payload + 6, uint16_t(mask >> 32));
    return statusCommand(device, payload, sizeof payload);
}

uint16_t SScanSioReadRxMessage(SScanCard*, SScanObject* o, uint8_t* length, uint8_t* data,
                               uint32_t* value1, uint32_t* value2, uint32_t* value3) {
    const uint8_t payload[2] = {sw::kReadRx, o->slaveHandle};
    uint8_t reply[sw::kReadReply];
    if (const uint16_t r =
            dialog(o->owner, payload, sizeof payload, reply, sizeof reply, sw::kReadReply))
        return r;
    *length = std::min<uint8_t>(reply[1], SSCAN_DATA_BYTES);
    std::memcpy(data, reply + 2, SSCAN_DATA_BYTES);
    *value1 = tld::get32(reply + 10);
    *value2 = tld::get32(reply + 14);
    *value3 = tld::get32(reply + 18);
    return reply[0];
}

} // namespace

const SScanLinkRow kSScanSioRow = {
    SScanSioGetVersion,    SScanSioSetBaudrate,  SScanSioOpenObject,
    SScanSioCloseObject,   SScanSioSetTxMessage, SScanSioGetTxStatus,
    SScanSioControlObject, SScanSioControlGroup, SScanSioReadRxMessage};
