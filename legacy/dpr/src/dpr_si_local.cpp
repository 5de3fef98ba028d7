/*
 * Serves the SI calls on monitors, voltages, slave state and services for both kinds of DPR
 * device. A remote slave is handed to the SIACRemote functions; a local one is answered by the TL
 * calls, from the channel and device contexts or with a fixed result; other devices get kNotLocal.
 * The remote test comes first, and where it also asks for an output pointer, a null pointer falls
 * through to the local checks, which refuse it.
 */
#include "legacydpr/dpr_si_local.h"

#include "dpr_si_remote.h"

#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacydpr/dpr_tl_monitor.h"
#include "legacydpr/dpr_tl_settings.h"

#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_dispatch.h"

#include "dpr/dpr_boot.h"
#include "dpr/dpr_cs_area.h"

namespace {

// Returned for null output pointers as well, so a caller cannot tell the two cases apart.
constexpr int kNotLocal = SI_INVALID_PARAMETER;

// A device of the DPR family whose slave runs locally.
bool local(const TLDeviceContext* device) {
    return device && TLDprLetter(device->letter) && device->localSlave;
}

// The device's card has no poll thread, so its monitors hold nothing.
bool noPoll(const TLDeviceContext* device) {
    return device->monitoringDisabled != 0;
}

int signed16(TLStatus status) {
    // Narrows to 16 bits and widens with the sign, so 0xFFFF comes out as -1.
    return int16_t(status);
}

TLChannelContext* channelOf(TLDeviceContext* device, uint16_t channel) {
    TLCardContext* card = TLACCardOfDevice(device);
    // Null for a device without a card or a channel at or beyond the card's channel count; the
    // callers treat that as a channel without a value and not as an error.
    return card && channel < card->channelCount ? &card->channels[channel] : nullptr;
}

// Shared path of the local CAN and UART reads, which differ only in record type and TL reader. On
// entry the count is the capacity in records. The refusals set it to 0, so a caller that ignores
// the status finds no records.
template <class Record, class Read>
int readMonitor(TLDeviceContext* device, uint16_t selector, Record* records, uint16_t* count,
                uint16_t mode, Read read) {
    if (!count) return kNotLocal;
    if (!local(device)) {
        *count = 0;
        return kNotLocal;
    }
    // No poll thread or no capacity is a success without records, and the reader is not called.
    if (noPoll(device) || *count == 0) {
        *count = 0;
        return SI_OK;
    }
    return signed16(read(device, selector, records, count, mode));
}

} // namespace

// ---- bus monitors ----

int SIACReadCanMonitor(TLDeviceContext* device, uint16_t selector, TLCanMonitorRecord* records,
                       uint16_t* count, uint16_t mode) {
    // The remote read writes through the count without testing it, so a null count must not get
    // past this condition. With mode 0 it takes the selector as a slot, with other modes as the
    // choice between the two buses.
    if (DPRRemoteSlave(device) && count)
        return SIACRemoteReadMonitor(device, SIAC_MONITOR_CAN, selector,
                                     reinterpret_cast<uint8_t*>(records), count, mode);
    return readMonitor(device, selector, records, count, mode, TLACReadCanMonitor);
}

int SIACReadUartMonitor(TLDeviceContext* device, uint16_t selector, TLUartMonitorRecord* records,
                        uint16_t* count, uint16_t mode) {
    // The records go over as plain bytes; the monitor kind carries the record size that turns the
    // count into a length.
    if (DPRRemoteSlave(device) && count)
        return SIACRemoteReadMonitor(device, SIAC_MONITOR_UART, selector,
                                     reinterpret_cast<uint8_t*>(records), count, mode);
    return readMonitor(device, selector, records, count, mode, TLACReadUartMonitor);
}

// For a local slave this monitor has no records: the count becomes 0 and the call succeeds. A
// remote one is always read by slot.
int SIACReadMonitorType6(TLDeviceContext* device, uint16_t slot, TLCanMonitorRecord* records,
                         uint16_t* count) {
    if (DPRRemoteSlave(device) && count)
        return SIACRemoteReadMonitor(device, SIAC_MONITOR_TYPE6, slot,
                                     reinterpret_cast<uint8_t*>(records), count, 0);
    if (count) *count = 0;
    return local(device) ? SI_OK : kNotLocal;
}

// The mode matters only for a local slave; the remote reset takes the selector as a slot in any
// case.
int SIACResetCanMonitor(TLDeviceContext* device, uint16_t selector, uint16_t mode) {
    if (DPRRemoteSlave(device)) return SIACRemoteResetMonitor(device, SIAC_MONITOR_CAN, selector);
    if (!local(device)) return kNotLocal;
    return noPoll(device) ? SI_OK : signed16(TLACResetCanMonitor(device, selector, mode));
}

int SIACResetUartMonitor(TLDeviceContext* device, uint16_t selector, uint16_t mode) {
    if (DPRRemoteSlave(device)) return SIACRemoteResetMonitor(device, SIAC_MONITOR_UART, selector);
    if (!local(device)) return kNotLocal;
    return noPoll(device) ? SI_OK : signed16(TLACResetUartMonitor(device, selector, mode));
}

// A local slave has nothing to reset here, so the call succeeds without effect.
int SIACResetMonitorType6(TLDeviceContext* device, uint16_t slot) {
    if (DPRRemoteSlave(device)) return SIACRemoteResetMonitor(device, SIAC_MONITOR_TYPE6, slot);
    return local(device) ? SI_OK : kNotLocal;
}

// ---- readings ----

int SIACGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    if (DPRRemoteSlave(device) && millivolts)
        return SIACRemoteReadVoltage(device, DPR_CS_BATTERY, millivolts);
    if (!local(device) || !millivolts) return kNotLocal;
    return signed16(TLACGetBatteryVoltage(device, millivolts));
}

int SIACGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    if (DPRRemoteSlave(device) && millivolts)
        return SIACRemoteReadVoltage(device, DPR_CS_PIN, millivolts);
    if (!local(device) || !millivolts) return kNotLocal;
    return signed16(TLACGetPinVoltage(device, millivolts));
}

int SIACGetPinLevel(TLDeviceContext* device, uint16_t* level) {
    if (!level) return kNotLocal;
    *level = 0;
    // Refused with the level already at 0, before a voltage is asked for.
    if (!local(device) && !DPRRemoteSlave(device)) return kNotLocal;
    uint16_t mv = 0;
    const int status = DPRRemoteSlave(device) ? SIACRemoteReadVoltage(device, DPR_CS_PIN, &mv)
                                              : signed16(TLACGetPinVoltage(device, &mv));
    // The threshold depends on the device's letter, and a voltage exactly at the threshold still
    // counts as low.
    const uint16_t high =
        device->letter == TL_LETTER_QUASAR ? SIAC_PIN_HIGH_QUASAR_MV : SIAC_PIN_HIGH_CARD_MV;
    *level = mv > high ? 1 : 0; // a reading that failed (0xFFFF) counts as high
    // The level is set even when the reading failed, so callers must look at the status before
    // they use it.
    return status;
}

// The remote function takes the mode before the value, the TL function the value before the mode.
int SIACReadCounterDelta(TLDeviceContext* device, uint16_t mode, uint16_t* value) {
    if (DPRRemoteSlave(device) && value) return SIACRemoteReadCounterDelta(device, mode, value);
    if (!local(device) || !value) return kNotLocal;
    return signed16(TLACReadCounterDelta(device, value, mode));
}

// ---- slave state and values ----

int SIACSlaveRunning(TLDeviceContext* device, uint16_t offset) {
    // The offset picks what is checked on a remote slave; a local slave counts as running whatever
    // it is.
    if (DPRRemoteSlave(device)) return SIACRemoteSlaveRunning(device, offset);
    return local(device) ? 1 : kNotLocal;
}

int SIACSlaveRunning2(TLDeviceContext* device) {
    if (DPRRemoteSlave(device)) return SIACRemoteSlaveRunning(device, DPR_RUN_MONITOR_HEARTBEAT);
    return local(device) ? 1 : kNotLocal;
}

int SIACGetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t* value) {
    if (DPRRemoteSlave(device) && value) return SIACRemoteGetSlaveValue(device, channel, value);
    if (!local(device) || !value) return kNotLocal;
    // A channel the card does not have reads as 0 with SI_OK.
    TLChannelContext* ch = channelOf(device, channel);
    *value = ch ? ch->slaveValue.load() : 0;
    return SI_OK;
}

int SIACSetSlaveValue(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    if (DPRRemoteSlave(device)) return SIACRemoteSetSlaveValue(device, channel, value);
    if (!local(device)) return kNotLocal;
    // A value for a channel the card does not have is dropped, still with SI_OK.
    if (TLChannelContext* ch = channelOf(device, channel)) ch->slaveValue.store(value);
    return SI_OK;
}

// Accepted without effect on a local slave, as are SIACSetSlaveFlag and SIACHostControl below.
int SIACSlaveControl(TLDeviceContext* device, uint16_t channel, uint16_t value) {
    if (DPRRemoteSlave(device)) return SIACRemoteSlaveControl(device, channel, value);
    return local(device) ? SI_OK : kNotLocal;
}

int SIACSetSlaveFlag(TLDeviceContext* device, uint8_t channel) {
    if (DPRRemoteSlave(device)) return SIACRemoteSetSlaveFlag(device, channel);
    return local(device) ? SI_OK : kNotLocal;
}

int SIACHostControl(TLDeviceContext* device, uint16_t mode) {
    if (DPRRemoteSlave(device)) return SIACRemoteHostControl(device, mode);
    return local(device) ? SI_OK : kNotLocal;
}

int SIACCheckSlaveState(TLDeviceContext* device, uint16_t* state, uint16_t* subState) {
    // Either pointer may be null. Both values are cleared first, so they are defined even when the
    // call is refused.
    if (state) *state = 0;
    if (subState) *subState = 0;
    if (DPRRemoteSlave(device)) return SIACRemoteCheckSlaveState(device, state, subState);
    if (!local(device)) return kNotLocal;
    if (state) *state = device->identity.status;
    // The second value is the version from the device's identity, although the parameter is called
    // a sub-state.
    if (subState) *subState = device->identity.version;
    return SI_OK;
}

// ---- services and lists ----

uint8_t SIACServiceCommand(uint16_t service) {
    // Numbers without a case share the default: 5 gives DPR_TL_CMD_RECORD_LIST, while 3 and 9 both
    // give DPR_TL_CMD_OTHER_SERVICE.
    switch (service) {
    case 1:
        return DPR_TL_CMD_SERVICE_1;
    case 5:
        return DPR_TL_CMD_RECORD_LIST;
    case 6:
        return DPR_TL_CMD_SERVICE_6;
    case 7:
        return DPR_TL_CMD_SERVICE_7;
    case 8:
        return DPR_TL_CMD_SERVICE_8;
    default:
        return DPR_TL_CMD_OTHER_SERVICE;
    }
}

// The reply capacity goes by pointer to either side. Only the local path maps the service number
// to a mailbox command here; the remote function gets the number itself.
int SIACSlaveService(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                     uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity) {
    if (DPRRemoteSlave(device))
        return SIACRemoteSlaveService(device, service, request, requestLength, reply,
                                      replyCapacity);
    if (!local(device)) return kNotLocal;
    return signed16(TLACMailboxCommand(device, SIACServiceCommand(service), request, requestLength,
                                       reply, replyCapacity));
}

int SIACGetRecordList(TLDeviceContext* device, uint8_t* records, uint16_t* count) {
    if (DPRRemoteSlave(device)) return SIACRemoteGetRecordList(device, records, count);
    if (!local(device) || !count) return kNotLocal;
    TLCardContext* card = device->cardDpr;
    if (!card) return kNotLocal;
    // The family comes from the letter of the card and not of the device, and decides which
    // backend supplies the list.
    switch (TLFamilyOfLetter(card->letter)) {
    case TLFamily::Dpr:
    case TLFamily::Quasar:
        return signed16(TLACGetRecordList(card, records, count));
    case TLFamily::Osprey:
        // Goes through the backend's function table, with TL_NOT_FOR_LETTER handed over as the
        // fallback status.
        return signed16(TLCallSlot(TLOspreyBackend(), &TLOspreyRow::TLDGetRecordList,
                                   TLStatus(TL_NOT_FOR_LETTER), card, records, count));
    case TLFamily::SlaveLink:
        return signed16(TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSGetRecordList,
                                   TLStatus(TL_NOT_FOR_LETTER), card, records, count));
    default:
        return kNotLocal;
    }
}
