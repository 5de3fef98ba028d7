// The slave-link back-end of the SScan API (letters W and Y): '@' commands on the command
// channel, their replies from the TL reply, under the card lock of the TL commands so that no
// other TL command's reply is taken for one of these.
#include "sscan_backends.h"
#include "tlfs_internal.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_device.h"

#include "siscanwire/siscan_wire.h"
#include "slwire/sl_commands.h"
#include "slwire/sl_records.h"

#include <algorithm>
#include <cstring>

namespace sw = siscanwire;

namespace {

// Four bytes of bit rate and two of the extra value; the number is also sent as the length byte of
// the command.
constexpr uint8_t kBitRateBytes = 6;

// One command and its reply of `length` bytes: 0, or 2 when the send or the wait failed.
uint16_t exchange(SIFSDevice* device, const uint8_t* command, uint16_t length, uint8_t* reply,
                  uint16_t replyLength) {
    if (!device) return SSCAN_NOT_SERVED;
    // Cleared first, so that bytes the read does not fill are 0 and not leftovers of the caller's
    // stack.
    std::memset(reply, 0, replyLength);
    const TLDataPiece part{const_cast<uint8_t*>(command), length};
    CardLock lock(device->cardSlaveLink);
    // A failed send skips the wait, as there is no reply to expect.
    if (SIFSSendCommand(device, 1, &part) != SI_OK ||
        SIFSReadTLControlResponse(device, reply, replyLength) != SI_OK)
        return SSCAN_COMMUNICATION;
    return SSCAN_OK;
}

// An '@' command: 0 with the reply, 2, or 7 for a status other than 0.
uint16_t siscan(TLDeviceContext* owner, const uint8_t* payload, uint16_t length, uint8_t* reply,
                uint16_t replyLength) {
    // The command byte goes in front of the payload, whose length must not exceed sw::kCommandMax,
    // the room left behind it.
    uint8_t command[1 + sw::kCommandMax] = {slwire::kCmdSiscan};
    std::memcpy(command + 1, payload, length);
    if (const uint16_t r =
            exchange(SIFSDeviceOf(owner), command, uint16_t(length + 1), reply, replyLength))
        return r;
    // The first reply byte is the status, so the callers' own data starts at reply + 1 and
    // `replyLength` has to be at least 1.
    return reply[0] == 0 ? SSCAN_OK : SSCAN_REFUSED;
}

// For commands whose reply is nothing but the status byte.
uint16_t statusCommand(TLDeviceContext* owner, const uint8_t* payload, uint16_t length) {
    uint8_t reply[1];
    return siscan(owner, payload, length, reply, sizeof reply);
}

uint16_t SScanFSGetVersion(TLDeviceContext* device, uint16_t* cable, uint32_t* firmware) {
    SIFSDevice* d = SIFSDeviceOf(device);
    // Answered from what the device record already holds; no command is sent.
    if (!d) return SSCAN_NOT_SERVED;
    *cable = d->cableType;
    *firmware = d->slaveVersion;
    return SSCAN_OK;
}

uint16_t SScanFSSetBaudrate(TLDeviceContext* device, uint16_t controller, uint32_t bitRate,
                            uint16_t value) {
    SIFSDevice* d = SIFSDeviceOf(device);
    if (!d) return SSCAN_NOT_SERVED;
    if (controller > 1) return SSCAN_LINK_BAD_CONTROLLER;
    // Nine bytes in all: the command, the controller, the length 6, the bit rate at 3 to 6 and the
    // value at 7 and 8. Controllers 0 and 1 go out as 1 and 2.
    uint8_t command[3 + kBitRateBytes] = {slwire::kCmdTLControl, uint8_t(controller + 1),
                                          kBitRateBytes};
    sw::put32(command + 3, bitRate);
    sw::put16(command + 7, value);
    uint8_t reply[2]; // the record type, the status
    // Goes to exchange directly, because this is no '@' command: its reply has the record type
    // first and the status in byte 1, where siscan would look at byte 0.
    if (const uint16_t r = exchange(d, command, sizeof command, reply, sizeof reply)) return r;
    return reply[1] == 0 ? SSCAN_OK : SSCAN_REFUSED;
}

uint16_t SScanFSOpenObject(TLDeviceContext* device, SScanCard* card, bool transmit,
                           SScanObject** handle, uint16_t channel, uint32_t identifier,
                           uint8_t mode) {
    if (!SIFSDeviceOf(device)) return SSCAN_NOT_SERVED;
    // The slot is taken before the command is sent, because the command carries the slot's index.
    SScanObject* o = SScanTakeSlot(card, device, transmit, channel);
    if (!o) return SSCAN_NO_SLOT;
    uint8_t payload[8];
    const size_t n = sw::putOpen(payload, transmit ? sw::kOpenTx : sw::kOpenRx, uint8_t(o->index),
                                 uint8_t(channel), mode, identifier);
    uint8_t reply[3]; // status, handle, one more byte
    const uint16_t r = siscan(device, payload, uint16_t(n), reply, sizeof reply);
    if (r != SSCAN_OK) {
        // The slot is given back when the slave refuses or does not answer, else it would stay
        // taken with no handle for the caller to close. *handle is not written then.
        SScanFreeSlot(o);
        return r;
    }
    // The slave's own number for the object, which the later commands for it send in place of the
    // slot index.
    o->slaveHandle = reply[1];
    *handle = o;
    return SSCAN_OK;
}

uint16_t SScanFSCloseObject(SScanCard*, SScanObject* o) {
    uint8_t payload[2];
    const size_t n =
        sw::putHandle(payload, o->transmit ? sw::kCloseTx : sw::kCloseRx, o->slaveHandle);
    const uint16_t r = statusCommand(o->owner, payload, uint16_t(n));
    // After a failure the slot stays taken and keeps its slave handle, so the close can be tried
    // again.
    if (r == SSCAN_OK) SScanFreeSlot(o);
    return r;
}

uint16_t SScanFSSetTxMessage(SScanCard*, SScanObject* o, const SScanMessage& m) {
    // Sized to the largest payload that siscan can take.
    uint8_t payload[sw::kCommandMax];
    const size_t n = sw::putDefine(payload, o->slaveHandle, m.count, m.identifier, m.data, m.length,
                                   m.code, m.codeLength);
    return statusCommand(o->owner, payload, uint16_t(n));
}

uint16_t SScanFSGetTxStatus(SScanCard*, SScanObject* o, uint32_t* value1, uint32_t* value2) {
    uint8_t payload[2];
    const size_t n = sw::putHandle(payload, sw::kTxStatus, o->slaveHandle);
    uint8_t reply[sw::kStatusReply];
    const uint16_t r = siscan(o->owner, payload, uint16_t(n), reply, sizeof reply);
    // The two values follow the status byte, at offsets 1 and 5; on failure the caller's variables
    // stay unchanged.
    if (r == SSCAN_OK) {
        *value1 = sw::get32(reply + 1);
        *value2 = sw::get32(reply + 5);
    }
    return r;
}

uint16_t SScanFSControlObject(SScanCard*, SScanObject* o, uint8_t subCode) {
    uint8_t payload[3];
    // Transmit and receive objects have separate commands, so the direction stored in the object
    // selects the code, as it does when closing.
    const size_t n = sw::putControl(payload, o->transmit ? sw::kControlTx : sw::kControlRx,
                                    o->slaveHandle, subCode);
    return statusCommand(o->owner, payload, uint16_t(n));
}

uint16_t SScanFSControlGroup(TLDeviceContext* device, SScanCard* card, bool transmit,
                             uint16_t channel, uint8_t subCode) {
    if (!SIFSDeviceOf(device)) return SSCAN_NOT_SERVED;
    uint8_t payload[8];
    // Addresses objects by a channel mask built from the card's record, not by slave handles, so
    // one command serves the whole group.
    const size_t n = sw::putGroup(payload, transmit ? sw::kGroupTx : sw::kGroupRx, subCode,
                                  SScanChannelMask(card, transmit, channel));
    return statusCommand(device, payload, uint16_t(n));
}

uint16_t SScanFSReadRxMessage(SScanCard*, SScanObject* o, uint8_t* length, uint8_t* data,
                              uint32_t* value1, uint32_t* value2, uint32_t* value3) {
    uint8_t payload[2];
    const size_t n = sw::putHandle(payload, sw::kReadRx, o->slaveHandle);
    uint8_t reply[sw::kReadReply];
    const uint16_t r = siscan(o->owner, payload, uint16_t(n), reply, sizeof reply);
    // Leaves all outputs untouched on failure.
    if (r != SSCAN_OK) return r;
    const sw::ReadReply m = sw::getReadReply(reply);
    *length = std::min<uint8_t>(m.length, SSCAN_DATA_BYTES);
    // Copies the full SSCAN_DATA_BYTES whatever the length says, so `data` needs that much room;
    // *length is capped to the same number.
    std::memcpy(data, m.data, SSCAN_DATA_BYTES);
    *value1 = m.values[0];
    *value2 = m.values[1];
    *value3 = m.values[2];
    return SSCAN_OK;
}

} // namespace

// Filled by position: the functions have to stand in the order of the fields of SScanLinkRow.
const SScanLinkRow kSScanFSRow = {SScanFSGetVersion,    SScanFSSetBaudrate,  SScanFSOpenObject,
                                  SScanFSCloseObject,   SScanFSSetTxMessage, SScanFSGetTxStatus,
                                  SScanFSControlObject, SScanFSControlGroup, SScanFSReadRxMessage};

// Passes both rows by address; they have static storage duration, so the pointers stay valid while
// the program runs.
void SScanInstallLinkRows() {
    SScanSetSerialRow(&kSScanSioRow);
    SScanSetSlaveLinkRow(&kSScanFSRow);
}
