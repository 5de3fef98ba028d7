/*
 * Fills the table of function pointers by which the Osprey layer is reached and hands it to
 * TLSetOspreyRow. Many slots take a layer function directly; small adapters stand in where a
 * generic context must first become a TLDDevice or where arguments are fixed. TLDInstallLayerRow
 * is the entry point and builds the table at its first call.
 */
#include "legacyosprey/tld_row.h"

#include "legacyosprey/sid_firmware.h"
#include "legacyosprey/sid_system.h"
#include "legacyosprey/tld_transport.h"

#include "legacydrv/tl_backend_rows.h"

namespace {

// Passes no reply buffer, so this slot suits commands whose outcome is the status alone. A failed
// device lookup goes on to TLDSlaveCommand as null.
uint16_t slaveCommand(TLChannelContext* channel, uint16_t command, const uint8_t* block,
                      uint16_t length) {
    return uint16_t(
        TLDSlaveCommand(TLDDeviceOfChannel(channel), command, block, length, nullptr, 0));
}

uint16_t openLink(TLDeviceContext* device, uint32_t baud) {
    TLDDevice* d = TLDDeviceOf(device);
    // The result is carried as 16 bits, so a status of -1 would arrive as 0xFFFF.
    return d ? uint16_t(SioOpenLink(&d->link, baud)) : uint16_t(SI_INVALID_PARAMETER);
}

void closeLink(TLDeviceContext* device) {
    if (TLDDevice* d = TLDDeviceOf(device)) SioClose(&d->link);
}

int readCan(TLDeviceContext* device, uint16_t controller, TLCanMonitorRecord* records,
            uint16_t* count) {
    return SIDReadCanMonitor(device, controller, records, count);
}

TLOspreyRow makeRow() {
    // The braces zero the row, so a slot left out below is a null pointer instead of garbage.
    TLOspreyRow row{};
    row.TLDOpenChannel = TLDOpenChannel;
    row.TLDCloseChannel = TLDCloseChannel;
    row.TLDTransmitFrame = TLDTransmitFrame;
    row.TLDTransmitMessage = TLDTransmitMessage;
    row.TLDTransmitWithControlCode = TLDTransmitWithControlCode;
    row.TLDReceive = TLDReceive;
    row.TLDSetCanBaudrate = TLDSetCanBaudrate;
    row.TLDSetUartParameters = TLDSetUartParameters;
    row.TLDParameterCommand = TLDParameterCommand;
    row.TLDGetRecordList = TLDGetRecordList;
    row.TLDSlaveCommand = slaveCommand;
    row.TLDTesterPresentStart = TLDTesterPresentStart;
    row.TLDTesterPresentStop = TLDTesterPresentStop;
    row.TLDTesterPresentStatus = TLDTesterPresentStatus;
    row.TLDWaitSlaveTicks = TLDWaitSlaveTicks;
    row.TLDSlaveControl = TLDSlaveControl;
    row.FlashChannelPoll = FlashChannelPoll;
    row.SIDSlaveWrite = SIDSlaveWrite;
    row.SIDSlaveRead = SIDSlaveRead;
    row.SIDSlaveResponseCount = SIDSlaveResponseCount;
    row.SIDWriteSlaveData = SIDWriteSlaveData;
    row.SIDReadSlaveData = SIDReadSlaveData;
    row.SIDWaitSlaveState = SIDWaitSlaveState;
    row.SIDSetSlaveFlag = SIDSetSlaveFlag;
    row.SIDSlaveControl = SIDSlaveControl;
    row.SIDSetSlaveValue = SIDSetSlaveValue;
    row.SIDGetSlaveValue = SIDGetSlaveValue;
    row.SIDGetRecordList = SIDGetRecordList;
    row.SIDGetBatteryVoltage = SIDGetBatteryVoltage;
    row.SIDGetPinVoltage = SIDGetPinVoltage;
    row.SIDGetPinLevel = SIDGetPinLevel;
    row.SIDReadCounterDelta = SIDReadCounterDelta;
    row.SIDSelectMuxPin = SIDSelectMuxPin;
    row.SIDSlaveService = SIDSlaveService;
    row.SIDCableType = SIDCableType;
    row.SIDReadCanMonitor = readCan;
    row.SIDReadUartMonitor = SIDReadUartMonitor;
    row.SIDResetCanMonitor = SIDResetCanMonitor;
    row.SIDResetUartMonitor = SIDResetUartMonitor;
    row.SIDRestartFirmware = SIDRestartFirmware;
    row.SioOpen = openLink;
    row.SioClose = closeLink;
    return row;
}

} // namespace

void TLDInstallLayerRow() {
    // The row is static because TLSetOspreyRow gets its address: it must outlive this call, and a
    // repeated install passes the same row.
    static const TLOspreyRow row = makeRow();
    TLSetOspreyRow(&row);
}
