/*
 * Fills two tables of function pointers, one for DPR devices and one for Quasar devices, and
 * registers them with the driver layer, which can then call this backend without naming its
 * functions. Functions whose signature already fits go into the tables directly. The others are
 * wrapped in small adapters that reorder, narrow, drop or add arguments and convert results.
 * DPRInstallBackendRows builds both tables on its first call and passes on their addresses.
 */
#include "legacydpr/dpr_backend_rows.h"

#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_si_dialog.h"
#include "legacydpr/dpr_si_local.h"
#include "legacydpr/dpr_tl_channel.h"
#include "legacydpr/dpr_si_services.h"
#include "legacydpr/falcon_card.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacydpr/dpr_tl_monitor.h"
#include "legacydpr/dpr_tl_settings.h"
#include "legacydpr/quasar_device.h"
#include "legacydpr/quasar_tl.h"

#include "legacydrv/tl_backend_rows.h"

namespace {

// Adapters where the dispatch passes its arguments otherwise.

uint16_t mailboxCommand(TLChannelContext* channel, uint16_t command, const uint8_t* block,
                        uint16_t length) {
    // The channel is followed to its device below, so a null one has to be answered here.
    if (!channel) return TL_NOT_FOR_LETTER;
    // Only the low byte of the command is passed on: 0x0123 arrives as 0x23. The two null
    // arguments mean that this route hands nothing back but the status.
    return TLACMailboxCommand(channel->device, uint8_t(command), block, length, nullptr, nullptr);
}

uint16_t testerPresentStart(TLChannelContext* channel, TLCardContext* card,
                            const uint8_t* controlCode, uint16_t id) {
    // A function pointer has to match its table field exactly, while a call converts its
    // arguments; a forwarder like this one bridges such differences.
    return TLACTesterPresentStart(channel, card, controlCode, id);
}

uint16_t testerPresentStop(TLCardContext* card, uint16_t id) {
    return TLACTesterPresentStop(card, id);
}

uint16_t testerPresentStatus(TLCardContext* card, uint32_t id) {
    return TLACTesterPresentStatus(card, id);
}

uint8_t selectMuxPin(TLDeviceContext* device, const uint8_t request[3], uint8_t reply[2]) {
    // Starts at 0 so that the reply bytes are defined even if the call below leaves the word
    // alone.
    uint16_t word = 0;
    const uint8_t r = TLACSelectMuxPin(device, request[0], request[1], request[2], &word);
    if (reply) {
        // The word is split low byte first whatever the host's order: 0x1234 is returned as 0x34,
        // 0x12. A null reply is allowed and drops it.
        reply[0] = uint8_t(word);
        reply[1] = uint8_t(word >> 8);
    }
    return r;
}

// The dispatch's resets name the controller or UART (1 or 2).
int resetCanMonitor(TLDeviceContext* device, uint16_t number) {
    // The dispatch has no counterpart for the last argument, so it is fixed at 1 here and in
    // resetUartMonitor.
    return SIACResetCanMonitor(device, number, 1);
}

int resetUartMonitor(TLDeviceContext* device, uint16_t number) {
    return SIACResetUartMonitor(device, number, 1);
}

uint16_t quasarControlService(TLDeviceContext* device, uint16_t service, uint16_t value, uint16_t,
                              const uint8_t* in, uint16_t* out) {
    // The dispatch's fourth argument is unnamed because the service has no use for it; the result
    // is narrowed to 16 bits.
    return uint16_t(SIQuasarControlService(device, service, value, in, out));
}

int16_t quasarLoadProtocol(uint16_t channel, const char* file, const char* protocol,
                           TLDeviceContext* device) {
    // The status is cut to 16 signed bits, so a negative code that fits keeps its sign.
    return int16_t(SIQuasarLoadProtocol(channel, file, protocol, device));
}

// The slave data of one buffer with the dialog's default time-out.
int writeSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t mode, const uint8_t* buffer,
                   uint16_t length) {
    // A piece holds a mutable pointer because reading and writing share the type, hence the cast.
    // The piece lives on the stack, so it is valid only during the call.
    const TLDataPiece part{const_cast<uint8_t*>(buffer), length};
    return SIACSlaveWrite(device, channel, 0, mode, 1, &part);
}

int readSlaveData(TLDeviceContext* device, uint16_t channel, uint16_t mode, uint8_t* buffer,
                  uint16_t length) {
    // The buffer is wrapped, not copied, so the received bytes go straight into the caller's
    // memory, bounded by length.
    const TLDataPiece part{buffer, length};
    return SIACSlaveRead(device, channel, 0, mode, 1, &part);
}

int selectMux(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin, uint16_t) {
    // The last dispatch argument is dropped; the mux call takes only channel, UART and pin.
    return SIACSelectMuxPin(device, channel, uart, pin);
}

int cardCommand(TLCardContext* card, uint16_t operation, uint32_t selector, void* record,
                uint32_t value) {
    return TLACCardCommand(card, operation, selector, record, value);
}

// The Falcon card's multiplexer and cable type behind the letter dispatch.
int falconSelectMux(TLDeviceContext* device, uint16_t, uint8_t uart, uint8_t pin, uint16_t) {
    // The dispatch gives UART before pin and SICSelectMux takes pin before UART. Both are uint8_t,
    // so the compiler would not notice if they were swapped back.
    return SICSelectMux(device, pin, uart);
}
int falconMuxPinService(TLDeviceContext* device, uint16_t pin, uint16_t* reply) {
    // Cleared before the call so that the caller never reads an old value as an answer.
    if (reply) *reply = 0; // the DPR dialog's service gives its status only
    // The pin is cut to eight bits and given for both pin arguments.
    return SICMuxPinService(device, 0, uint8_t(pin), uint8_t(pin), 0x00, 0x02);
}
uint16_t falconCableType() {
    // Returned as it is if the call stores nothing, so 0 is what the dispatch sees then; the
    // call's own status is not passed on.
    uint16_t v = 0;
    SICGetCableType(&v);
    return v;
}

TLDprRow makeDprRow() {
    // The braces set every field to null first, so an entry not assigned below can be told from an
    // installed one. A function added to the backend needs its line here to be reachable through
    // the table.
    TLDprRow row{};
    row.TLACInitDprRings = TLACInitDprRings;
    row.TLDprPollCycle = TLDprPollCycle;
    row.DPRTraceThread = DPRTraceThread;
    // Names without the backend's prefix are the adapters above; assigning the function itself
    // instead would bypass their argument changes.
    row.TLACCardCommand = cardCommand;
    row.TLACSetCanBaudrate = TLACSetCanBaudrate;
    row.TLACSetCanParameters = TLACSetCanParameters;
    row.TLACSetUartParameters = TLACSetUartParameters;
    row.TLACGetRecordList = TLACGetRecordList;
    row.TLACMailboxCommand = mailboxCommand;
    row.TLACTestOption = TLACTestOption;
    row.TLACUartDriverCommand = TLACUartDriverCommand;
    row.TLACParameterCommand = TLACParameterCommand;
    row.TLACTesterPresentStart = testerPresentStart;
    row.TLACTesterPresentStop = testerPresentStop;
    row.TLACTesterPresentStatus = testerPresentStatus;
    row.TLACSelectMuxPin = selectMuxPin;
    row.TLACOpenChannel = TLACOpenChannel;
    row.TLACCloseChannel = TLACCloseChannel;
    row.TLACTransmit = TLACTransmit;
    row.TLACTransmitWithControlCode = TLACTransmitWithControlCode;
    row.TLACReceive = TLACReceive;
    row.TLACTransferBlock = TLACTransferBlock;
    row.TLACFlashChannelPoll = TLACFlashChannelPoll;
    row.TLACClearEvent = TLACClearEvent;
    row.SIACSlaveWrite = SIACSlaveWrite;
    row.SIACSlaveRead = SIACSlaveRead;
    row.SIACSlaveResponseCount = SIACSlaveResponseCount;
    // Shares SIACSlaveWrite with the entry above it, but takes a single buffer instead of a list
    // of pieces.
    row.SIACWriteSlaveData = writeSlaveData;
    row.SIACReadSlaveData = readSlaveData;
    row.SIAGetCableType = SIAGetCableType;
    row.SIASelectMuxPin = SIASelectMuxPin;
    row.SIACSelectMuxPin = selectMux;
    row.SIACSlaveRunning = SIACSlaveRunning;
    row.SIACSlaveRunning2 = SIACSlaveRunning2;
    row.SIACSetSlaveFlag = SIACSetSlaveFlag;
    row.SIACSlaveControl = SIACSlaveControl;
    row.SIACSetSlaveValue = SIACSetSlaveValue;
    row.SIACGetSlaveValue = SIACGetSlaveValue;
    row.SIACGetRecordList = SIACGetRecordList;
    row.SIACGetBatteryVoltage = SIACGetBatteryVoltage;
    row.SIACGetPinVoltage = SIACGetPinVoltage;
    row.SIACGetPinLevel = SIACGetPinLevel;
    row.SIACReadCounterDelta = SIACReadCounterDelta;
    row.SIACSlaveService = SIACSlaveService;
    row.SIACReadCanMonitor = SIACReadCanMonitor;
    row.SIACReadUartMonitor = SIACReadUartMonitor;
    row.SIACResetCanMonitor = resetCanMonitor;
    row.SIACResetUartMonitor = resetUartMonitor;
    // The SIC entries all go through adapters, since their argument order or way of returning a
    // value differs from the dispatch's.
    row.SICSelectMux = falconSelectMux;
    row.SICMuxPinService = falconMuxPinService;
    row.SICGetCableType = falconCableType;
    return row;
}

TLQuasarRow makeQuasarRow() {
    // Empty entries are null here too. Only the control service and the protocol loader need
    // adapters.
    TLQuasarRow row{};
    row.DPRBuildChannelMap = DPRBuildChannelMap;
    row.TLVCIStartResponseThread = TLVCIStartResponseThread;
    row.TLVCIStopResponseThread = TLVCIStopResponseThread;
    row.TLVCIFreeChannelBuffers = TLVCIFreeChannelBuffers;
    row.TLVCIOpenChannel = TLVCIOpenChannel;
    row.TLVCICloseChannel = TLVCICloseChannel;
    row.TLVCITransmitFrame = TLVCITransmitFrame;
    row.TLVCITransmitMessage = TLVCITransmitMessage;
    row.TLVCITransmitFunctional = TLVCITransmitFunctional;
    row.TLQuasarReceive = TLQuasarReceive;
    row.TLVCIReceiveFunctional = TLVCIReceiveFunctional;
    row.TLVCIGetTimestamp = TLVCIGetTimestamp;
    row.TLVCIFlashChannelPoll = TLVCIFlashChannelPoll;
    row.TLVCIClearEvent = TLVCIClearEvent;
    row.SIQuasarGetBatteryVoltage = SIQuasarGetBatteryVoltage;
    row.SIQuasarGetPinVoltage = SIQuasarGetPinVoltage;
    row.SIQuasarReadCounterDelta = SIQuasarReadCounterDelta;
    row.SIQuasarSelectMuxPin = SIQuasarSelectMuxPin;
    row.SIQuasarSelectMux = SIQuasarSelectMux;
    row.SIQuasarSlaveService = SIQuasarSlaveService;
    row.SIQuasarGetCableType = SIQuasarGetCableType;
    row.SIQuasarControlService = quasarControlService;
    row.SIQuasarLoadProtocol = quasarLoadProtocol;
    return row;
}

} // namespace

void DPRInstallBackendRows() {
    // The tables are static because the driver layer is given their addresses, which must outlive
    // this call. A repeated call registers the same two tables again.
    static const TLDprRow dpr = makeDprRow();
    static const TLQuasarRow quasar = makeQuasarRow();
    TLSetDprRow(&dpr);
    TLSetQuasarRow(&quasar);
}
