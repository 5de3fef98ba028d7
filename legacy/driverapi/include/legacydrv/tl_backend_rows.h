// The back-end table of the letter dispatch: one row per hardware family, each a struct of the
// operations that the dispatch calls in that family's back-end, named after them.
//
//   letter      row                 filled by
//   'A', 'C'    TLDprRow            the dual-port-RAM back-end (TLAC*, SIAC*, SIA*, SIC*)
//   'V'         TLQuasarRow         the Quasar back-end (TLVCI*, SIQuasar*), with TLDprRow for
//                                   configuration, slave dialogs and monitors
//   'D'         TLOspreyRow         the Osprey back-end (TLD*, SID*)
//   'W' 'X' 'Y' 'v'  TLSlaveLinkRow the slave-link back-end (TLFS*, SIFS*, SIVCI*); 'v' takes
//                                   its voltages, multiplexer and cable type from TLQuasarRow
//   'J'         none                every TL channel operation does nothing and gives 0
//   (any)       TLLocalSlaveRow     the local TL slave, for a device whose slave runs in a PC
//                                   thread per channel: what the resource release and the
//                                   channel wait ask of a channel's slave thread, and the
//                                   message services the engine's channel API offers
//   (any)       TLTokenRow          the bus-token arbiter: the release of a held token when
//                                   tester present stops; the layer's own arbiter (tl_token.h)
//                                   while no other row is set
//   (any)       TLFirmwareRow       the firmware library (legacyfw): the network error log and
//                                   the flash monitor of the protocol loads
//
// A back-end library fills its row once at start (a static row, TLSetDprRow(&row) and so on).
// A missing row, or an empty slot in a row, gives the calling operation's default: 0 for 'J',
// TL_NOT_FOR_LETTER (0xFF9E) or TL_NOT_FOR_HARDWARE (0xFF9F) for a TL operation, -31 for an SI
// operation, unless the operation says otherwise.
//
// The slots take what the dispatch passes; a back-end whose own function takes its arguments
// otherwise fills the slot with an adapter.
#pragma once
#include "legacydrv/os_layer.h"
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_monitor_record.h"

#include <cstdint>
#include <type_traits>

// One piece of a slave dialog's data: a reference and its length.
struct TLDataPiece {
    void* data;
    uint16_t length;
};

// The transmit modes of TLACTransmit.
constexpr uint16_t TL_TRANSMIT_FRAME = 4;
constexpr uint16_t TL_TRANSMIT_MESSAGE = 5;

// The shapes of the slots that several families share.
using TLOpenChannelFn = uint16_t (*)(TLChannelContext* channel, const uint8_t* controlCode);
using TLCloseChannelFn = uint16_t (*)(TLChannelContext* channel, uint16_t number);
using TLTransmitFn = uint16_t (*)(TLChannelContext* channel, uint16_t number,
                                  const uint8_t* controlCode, const uint8_t* data, uint16_t length,
                                  const uint8_t* data2, uint16_t length2);
using TLTransmitWithControlCodeFn = uint16_t (*)(TLChannelContext* channel, uint16_t number,
                                                 const uint8_t* controlCode, const uint8_t* data,
                                                 uint16_t length, uint16_t streamLength);
using TLReceiveFn = uint16_t (*)(TLChannelContext* channel, uint16_t number, uint8_t* buffer,
                                 uint16_t* length);
using TLSetCanBaudrateFn = uint16_t (*)(TLChannelContext* channel, uint32_t bitRate,
                                        uint16_t option);
using TLSetUartParametersFn = uint16_t (*)(TLChannelContext* channel, uint32_t baudRate,
                                           uint16_t format1, uint16_t format2, uint16_t format3);
using TLChannelCommandFn = uint16_t (*)(TLChannelContext* channel);
using TLParameterCommandFn = uint16_t (*)(TLCardContext* card, uint8_t flag, uint16_t sub,
                                          const uint16_t* words, uint16_t count);
using TLRecordListFn = uint16_t (*)(TLCardContext* card, uint8_t* records, uint16_t* count);
using TLSlaveCommandFn = uint16_t (*)(TLChannelContext* channel, uint16_t command,
                                      const uint8_t* block, uint16_t length);
using TLTesterPresentStartFn = uint16_t (*)(TLChannelContext* channel, const uint8_t* controlCode,
                                            uint16_t id);
using TLTesterPresentStatusFn = uint16_t (*)(TLChannelContext* channel, TLCardContext* card);
using TLChannelWaitFn = void (*)(TLChannelContext* channel);
using TLTransferBlockFn = uint16_t (*)(TLChannelContext* channel, const uint8_t* data,
                                       uint16_t length);
// The multiplexer request of the local command processor: three request bytes, two back.
using TLSlaveControlFn = uint8_t (*)(TLDeviceContext* device, const uint8_t request[3],
                                     uint8_t reply[2]);
// Slave dialogs: mode 0 command write, 1 reply read, 2 message write, 3 message read (0x4000:
// do not wait); a time-out of 0 is the family's default.
using SISlaveDialogFn = int16_t (*)(TLDeviceContext* device, uint16_t channel, uint32_t timeoutMs,
                                    uint16_t mode, uint16_t count, const TLDataPiece* pieces);
using SIResponseCountFn = uint16_t (*)(TLDeviceContext* device, uint16_t channel);
using SIWriteSlaveDataFn = int (*)(TLDeviceContext* device, uint16_t channel, uint16_t mode,
                                   const uint8_t* buffer, uint16_t length);
using SIReadSlaveDataFn = int (*)(TLDeviceContext* device, uint16_t channel, uint16_t mode,
                                  uint8_t* buffer, uint16_t length);
using SISetSlaveFlagFn = int (*)(TLDeviceContext* device, uint8_t value);
using SIChannelValueFn = int (*)(TLDeviceContext* device, uint16_t channel, uint16_t value);
using SIGetChannelValueFn = int (*)(TLDeviceContext* device, uint16_t channel, uint16_t* value);
using SIRecordListFn = int (*)(TLDeviceContext* device, uint8_t* records, uint16_t* count);
// A reading of the device: millivolts, a pin level or a cable code.
using SIReadingFn = int (*)(TLDeviceContext* device, uint16_t* value);
using SICounterDeltaFn = int (*)(TLDeviceContext* device, uint16_t mode, uint16_t* delta);
using SISelectMuxFn = int (*)(TLDeviceContext* device, uint16_t channel, uint8_t uart, uint8_t pin,
                              uint16_t option);
using SIMuxPinFn = int (*)(TLDeviceContext* device, uint16_t pin, uint16_t* reply);
using SISlaveServiceFn = int (*)(TLDeviceContext* device, uint16_t service, const uint8_t* request,
                                 uint16_t requestLength, uint8_t* reply, uint16_t* replyCapacity);
using SIReadCanMonitorFn = int (*)(TLDeviceContext* device, uint16_t controller,
                                   TLCanMonitorRecord* records, uint16_t* count);
using SIReadUartMonitorFn = int (*)(TLDeviceContext* device, uint16_t uart,
                                    TLUartMonitorRecord* records, uint16_t* count);
using SIResetMonitorFn = int (*)(TLDeviceContext* device, uint16_t index);
using SIRestartFirmwareFn = uint16_t (*)(TLDeviceContext* device);

// A, C, and V for configuration, slave dialogs and monitors.
struct TLDprRow {
    // ---- resources, poll and card commands ----
    uint16_t (*TLACInitDprRings)(uint8_t* window, uint16_t channels, uint8_t** area,
                                 uint8_t** transferAreas, TLDprRingDesc rings[TL_MONS]);
    void (*TLDprPollCycle)(TLCardContext* card);
    int (*TLACCardCommand)(TLCardContext* card, uint16_t command, uint32_t selector, void* record,
                           uint32_t value);
    OSThreadFunction DPRTraceThread;
    // ---- channels ----
    TLOpenChannelFn TLACOpenChannel;
    TLCloseChannelFn TLACCloseChannel;
    // mode TL_TRANSMIT_FRAME or TL_TRANSMIT_MESSAGE
    uint16_t (*TLACTransmit)(TLChannelContext* channel, uint16_t number, const uint8_t* controlCode,
                             const uint8_t* data, uint16_t length, const uint8_t* data2,
                             uint16_t length2, uint16_t mode);
    TLTransmitWithControlCodeFn TLACTransmitWithControlCode;
    TLReceiveFn TLACReceive;
    TLSetCanBaudrateFn TLACSetCanBaudrate;
    uint16_t (*TLACSetCanParameters)(TLDeviceContext* device, uint16_t controller,
                                     uint32_t bitRate);
    TLSetUartParametersFn TLACSetUartParameters;
    TLChannelCommandFn TLACUartDriverCommand;
    TLRecordListFn TLACGetRecordList;
    TLSlaveCommandFn TLACMailboxCommand;
    uint16_t (*TLACTestOption)(TLCardContext* card, uint16_t option, uint16_t* value);
    TLParameterCommandFn TLACParameterCommand;
    uint16_t (*TLACTesterPresentStart)(TLChannelContext* channel, TLCardContext* card,
                                       const uint8_t* controlCode, uint16_t id);
    uint16_t (*TLACTesterPresentStop)(TLCardContext* card, uint16_t id);
    // the state of the tester present that `id` names
    uint16_t (*TLACTesterPresentStatus)(TLCardContext* card, uint32_t id);
    TLTransferBlockFn TLACTransferBlock;
    uint32_t (*TLACFlashChannelPoll)(TLChannelContext* channel, uint16_t backendChannel,
                                     uint32_t wanted);
    void (*TLACClearEvent)(TLChannelContext* channel, uint16_t backendChannel, uint32_t bit);
    TLSlaveControlFn TLACSelectMuxPin;
    // ---- slave dialog and system interface ----
    SISlaveDialogFn SIACSlaveWrite;
    SISlaveDialogFn SIACSlaveRead;
    SIResponseCountFn SIACSlaveResponseCount;
    SIWriteSlaveDataFn SIACWriteSlaveData;
    SIReadSlaveDataFn SIACReadSlaveData;
    int (*SIACSlaveRunning)(TLDeviceContext* device, uint16_t offset);
    int (*SIACSlaveRunning2)(TLDeviceContext* device);
    SISetSlaveFlagFn SIACSetSlaveFlag;
    SIChannelValueFn SIACSlaveControl;
    SIChannelValueFn SIACSetSlaveValue;
    SIGetChannelValueFn SIACGetSlaveValue;
    SIRecordListFn SIACGetRecordList;
    SIReadingFn SIACGetBatteryVoltage;
    SIReadingFn SIACGetPinVoltage;
    SIReadingFn SIACGetPinLevel;
    SICounterDeltaFn SIACReadCounterDelta;
    SIReadingFn SIAGetCableType;
    int (*SIASelectMuxPin)(TLDeviceContext* device, uint16_t channel, uint8_t pin,
                           uint16_t* result);
    SISelectMuxFn SIACSelectMuxPin;
    SISlaveServiceFn SIACSlaveService;
    // source: which of the two fetch paths from the card (the engine passes 1)
    int (*SIACReadCanMonitor)(TLDeviceContext* device, uint16_t controller,
                              TLCanMonitorRecord* records, uint16_t* count, uint16_t source);
    int (*SIACReadUartMonitor)(TLDeviceContext* device, uint16_t uart, TLUartMonitorRecord* records,
                               uint16_t* count, uint16_t source);
    SIResetMonitorFn SIACResetCanMonitor;
    SIResetMonitorFn SIACResetUartMonitor;
    // ---- the Falcon card's multiplexer and cable type ----
    SISelectMuxFn SICSelectMux;
    SIMuxPinFn SICMuxPinService;
    uint16_t (*SICGetCableType)();
};

// V: channel traffic, time stamps, voltages, multiplexer and cable type (and the same SI rows
// for 'v').
struct TLQuasarRow {
    // ---- resources ----
    uint16_t (*DPRBuildChannelMap)(uint8_t* window, uint8_t** area, TLDprRingDesc rings[TL_MONS]);
    int (*TLVCIStartResponseThread)(TLCardContext* card);
    void (*TLVCIStopResponseThread)(TLCardContext* card);
    void (*TLVCIFreeChannelBuffers)(TLCardContext* card);
    // ---- channels ----
    TLOpenChannelFn TLVCIOpenChannel;
    TLChannelCommandFn TLVCICloseChannel;
    TLTransmitFn TLVCITransmitFrame;
    TLTransmitFn TLVCITransmitMessage;
    uint16_t (*TLVCITransmitFunctional)(TLChannelContext* channel, const uint8_t* controlCode,
                                        const uint32_t* addresses, uint16_t addressCount,
                                        const uint8_t* data, uint16_t length);
    uint16_t (*TLQuasarReceive)(TLChannelContext* channel, uint8_t* buffer, uint16_t* length);
    uint16_t (*TLVCIReceiveFunctional)(TLChannelContext* channel, uint8_t* buffer, uint16_t* length,
                                       uint16_t* entryIndex);
    uint16_t (*TLVCIGetTimestamp)(TLChannelContext* channel, uint32_t* ticks);
    uint32_t (*TLVCIFlashChannelPoll)(TLChannelContext* channel, uint32_t wanted);
    void (*TLVCIClearEvent)(uint32_t bit, uint16_t zero, TLChannelContext* channel);
    // ---- system interface ----
    SIReadingFn SIQuasarGetBatteryVoltage;
    SIReadingFn SIQuasarGetPinVoltage;
    SICounterDeltaFn SIQuasarReadCounterDelta;
    int (*SIQuasarSelectMuxPin)(TLDeviceContext* device, uint16_t pin, uint16_t option,
                                uint16_t* value);
    SISelectMuxFn SIQuasarSelectMux;
    int (*SIQuasarSlaveService)(TLDeviceContext* device, uint16_t line, uint16_t code,
                                uint16_t* value);
    SIReadingFn SIQuasarGetCableType;
    uint16_t (*SIQuasarControlService)(TLDeviceContext* device, uint16_t service, uint16_t value,
                                       uint16_t zero, const uint8_t* block, uint16_t* length);
    int16_t (*SIQuasarLoadProtocol)(uint16_t channel, const char* gbfPath, const char* protocol,
                                    TLDeviceContext* device);
};

// D.
struct TLOspreyRow {
    // ---- channels ----
    TLOpenChannelFn TLDOpenChannel;
    TLCloseChannelFn TLDCloseChannel;
    TLTransmitFn TLDTransmitFrame;
    TLTransmitFn TLDTransmitMessage;
    TLTransmitWithControlCodeFn TLDTransmitWithControlCode;
    TLReceiveFn TLDReceive;
    TLSetCanBaudrateFn TLDSetCanBaudrate;
    TLSetUartParametersFn TLDSetUartParameters;
    TLParameterCommandFn TLDParameterCommand;
    TLRecordListFn TLDGetRecordList;
    TLSlaveCommandFn TLDSlaveCommand;
    TLTesterPresentStartFn TLDTesterPresentStart;
    // The slave keeps a state per tester present: the identifier names it.
    uint16_t (*TLDTesterPresentStop)(TLCardContext* card, uint16_t id);
    uint16_t (*TLDTesterPresentStatus)(TLChannelContext* channel, TLCardContext* card, uint16_t id);
    TLChannelWaitFn TLDWaitSlaveTicks;
    TLSlaveControlFn TLDSlaveControl;
    uint16_t (*FlashChannelPoll)(uint16_t backendChannel, uint32_t wanted,
                                 TLChannelContext* channel);
    // ---- slave dialog and system interface ----
    SISlaveDialogFn SIDSlaveWrite;
    SISlaveDialogFn SIDSlaveRead;
    SIResponseCountFn SIDSlaveResponseCount;
    SIWriteSlaveDataFn SIDWriteSlaveData;
    SIReadSlaveDataFn SIDReadSlaveData;
    int (*SIDWaitSlaveState)(TLDeviceContext* device, uint16_t kind);
    SISetSlaveFlagFn SIDSetSlaveFlag;
    SIChannelValueFn SIDSlaveControl;
    SIChannelValueFn SIDSetSlaveValue;
    SIGetChannelValueFn SIDGetSlaveValue;
    SIRecordListFn SIDGetRecordList;
    SIReadingFn SIDGetBatteryVoltage;
    SIReadingFn SIDGetPinVoltage;
    SIReadingFn SIDGetPinLevel;
    SICounterDeltaFn SIDReadCounterDelta;
    SIMuxPinFn SIDSelectMuxPin;
    SISlaveServiceFn SIDSlaveService;
    SIReadingFn SIDCableType; // also leaves the cable code in the device's own fields
    SIReadCanMonitorFn SIDReadCanMonitor;
    SIReadUartMonitorFn SIDReadUartMonitor;
    SIResetMonitorFn SIDResetCanMonitor;
    SIResetMonitorFn SIDResetUartMonitor;
    SIRestartFirmwareFn SIDRestartFirmware;
    uint16_t (*SioOpen)(TLDeviceContext* device, uint32_t baudRate);
    void (*SioClose)(TLDeviceContext* device);
    int16_t (*SIDLoadGPD)(uint16_t channel, const char* gbfPath, const char* protocol);
};

// W, X, Y, v.
struct TLSlaveLinkRow {
    // ---- channels ----
    TLOpenChannelFn TLFSOpenChannel;
    TLCloseChannelFn TLFSCloseChannel;
    TLTransmitFn TLFSTransmitFrame;
    TLTransmitFn TLFSTransmitMessage;
    TLTransmitWithControlCodeFn TLFSTransmitWithControlCode;
    TLReceiveFn TLFSReceive;
    TLSetCanBaudrateFn TLFSSetCanBaudrate;
    TLSetUartParametersFn TLFSSetUartParameters;
    TLChannelCommandFn TLFSUartDriverCommand;
    TLParameterCommandFn TLFSParameterCommand;
    TLRecordListFn TLFSGetRecordList;
    TLSlaveCommandFn TLFSSlaveCommand;
    TLTesterPresentStartFn TLFSTesterPresentStart;
    uint16_t (*TLFSTesterPresentStop)(TLChannelContext* channel, uint16_t id);
    TLTesterPresentStatusFn TLFSTesterPresentStatus;
    TLChannelWaitFn TLFSWaitSlaveTicks;
    uint16_t (*TLFSAddCanEntry)(TLChannelContext* channel, const uint8_t* entry);
    uint16_t (*TLFSAddUartEntry)(TLChannelContext* channel, const uint8_t* entry);
    void (*TLFSRemoveCanEntry)(TLChannelContext* channel, uint16_t entry);
    void (*TLFSRemoveUartEntry)(TLChannelContext* channel, uint16_t entry);
    TLTransferBlockFn TLFSTransferBlock;
    TLSlaveControlFn TLFSSlaveControl;
    // 0 once the channel's event queue and data ring are reset, -3 when the transport kept them
    // busy for 20,000 ms.
    int16_t (*SIFSWaitTransferDone)(TLEventArea* eventArea);
    // Signals the transport's wake-up event, so that it asks the slave for news sooner.
    void (*SIFSWakeTransfer)(TLDeviceContext* device);
    // ---- slave dialog and system interface ----
    SISlaveDialogFn SIFSSlaveWrite;
    SISlaveDialogFn SIFSSlaveRead;
    SIResponseCountFn SIFSSlaveResponseCount;
    SIWriteSlaveDataFn SIFSWriteSlaveData;
    SIReadSlaveDataFn SIFSReadSlaveData;
    SIChannelValueFn SIFSSetSlaveValue;
    SIGetChannelValueFn SIFSGetSlaveValue;
    SIRecordListFn SIFSGetRecordList;
    // One control command of the slave link; the first byte of the first item is its character.
    int (*SIFSCommand)(TLDeviceContext* device, uint16_t count, const TLDataPiece* items);
    SIReadingFn SIFSGetBatteryVoltage;
    SIReadingFn SIFSGetPinVoltage;
    SIReadingFn SIFSGetPinLevel;
    SICounterDeltaFn SIFSReadCounterDelta;
    SIMuxPinFn SIFSSelectMuxPin;
    SISelectMuxFn SIFSSelectMux;
    SISlaveServiceFn SIFSSlaveService;
    SIReadingFn SIFSCableType;
    SIReadCanMonitorFn SIFSReadCanMonitor;
    SIReadUartMonitorFn SIFSReadUartMonitor;
    SIResetMonitorFn SIFSResetCanMonitor;
    SIResetMonitorFn SIFSResetUartMonitor;
    int (*SIFSMonitorControl)(TLDeviceContext* device, uint16_t slot, uint16_t value);
    // The engine-board services of a network device: 8 driver type (4-byte block), 4 a value,
    // 9 the cable type (into the out word).
    uint16_t (*SIVCIService)(TLDeviceContext* device, uint16_t service, uint16_t value,
                             const uint8_t* block, uint16_t* length);
    SIRestartFirmwareFn SIVCIRestartFirmware;
    int16_t (*SIFSUpdate)(TLDeviceContext* device, const char* gbfPath, uint16_t channel,
                          const char* protocol);
    // The link's error word (0 while the link is sound); a local slave's channel rings stop on
    // it (tl_local_rings.h).
    int16_t (*SIFSLinkError)(TLDeviceContext* device);
};

// The local TL slave: a channel's slave thread (its handle and flags in the channel context).
struct TLLocalSlaveRow {
    // Frees the nine work buffers of the channel's slave once its thread has ended.
    void (*TLSlaveFreeWorkBuffers)(TLChannelContext* channel);
    // Called by a channel wait that meets an abort in the channel's own slave thread: unwinds the
    // running protocol to the thread's recovery point and does not return. When it returns, the
    // wait ends with 0 and leaves the abort flags to the slave.
    void (*TLSlaveUnwind)(TLChannelContext* channel);
    // The next host message of the channel: its data, or null when none waits (every output 0).
    // The binding is the engine's handle or the protocol's run context; D and E may be null.
    uint8_t* (*GpdReceiveMessage)(const TLChannelHandle* binding, uint16_t* length, uint8_t* valueC,
                                  uint16_t* valueB, uint16_t* valueA, uint8_t* valueD,
                                  uint8_t* valueE);
    // Commits the slave message whose data is at `message` (null: resets the message space) and
    // gives where the data of the next one, of at most `nextMax` bytes, is to be written.
    uint8_t* (*GpdCommitMessage)(const TLChannelHandle* binding, uint16_t length, uint8_t type,
                                 uint8_t* message, uint8_t value4, uint8_t value3, uint16_t value2,
                                 uint16_t value1, uint16_t nextMax);
    // ---- the interpreter, as the slave thread runs it (tl_local_slave_thread.h) ----
    // One run of the channel's protocol: the interpreter's result.
    int16_t (*GpdRunProtocol)(GpdRunContext* context);
    // After an abort: the debugger's panel closed and its breakpoints removed.
    void (*GpdDebuggerRecover)(GpdRunContext* context);
    // When the channel goes: the debugger's panel record and breakpoints freed.
    void (*GpdDebuggerRelease)(GpdRunContext* context);
};

// The bus-token arbiter, as the stop of tester present asks it.
struct TLTokenRow {
    // The token that the channel holds in the held state, its lock left; -1 when none.
    int (*TLLeaveHeldToken)(TLChannelContext* channel);
    // Releases the token on behalf of its holder, a channel of the device; 0 or the 16-bit -11.
    uint16_t (*TLReleaseToken)(TLDeviceContext* device, uint16_t token);
};

// What the layer asks of the firmware library, which links the layer (so the layer cannot link
// it).
struct TLFirmwareRow {
    // Appends one entry to the network error log; code 1 is a plain line of text.
    void (*SINetworkLogText)(int code, const char* text);
    // ---- the flash monitor of a remote slave, over the link {device, channel, write, read}
    // (si_load_gpd.h); the directory is the device's (flashCount, flashEntries) ----
    // Monitor command 0x8C (reply within 15,000 ms) or 0x8D (5,000 ms) and its 2-byte reply.
    int16_t (*SIMonLoadStep)(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                             SISlaveDialogFn read, uint8_t command);
    // Makes sure the description block (`length` bytes at `offset` of `file`) is in the flash
    // under `name`, storing it (with `value`) when it is not.
    int16_t (*SIMonConnect)(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                            SISlaveDialogFn read, const char* file, const char* name,
                            uint32_t offset, uint32_t length, uint32_t value);
    // Reads the flash directory into the device.
    int16_t (*SIMonDirectory)(TLDeviceContext* device, uint16_t channel, SISlaveDialogFn write,
                              SISlaveDialogFn read);
};

// Fill (or, with null, empty) a family's row. The row must live as long as the process; the
// dispatch of every thread reads it from then on.
void TLSetDprRow(const TLDprRow* row);
void TLSetQuasarRow(const TLQuasarRow* row);
void TLSetOspreyRow(const TLOspreyRow* row);
void TLSetSlaveLinkRow(const TLSlaveLinkRow* row);
void TLSetLocalSlaveRow(const TLLocalSlaveRow* row);
void TLSetTokenRow(const TLTokenRow* row);
void TLSetFirmwareRow(const TLFirmwareRow* row);

// The filled rows; null while a family has none (the token row: the layer's own arbiter).
const TLDprRow* TLDprBackend();
const TLQuasarRow* TLQuasarBackend();
const TLOspreyRow* TLOspreyBackend();
const TLSlaveLinkRow* TLSlaveLinkBackend();
const TLLocalSlaveRow* TLLocalSlaveBackend();
const TLTokenRow* TLTokenBackend();
const TLFirmwareRow* TLFirmwareBackend();

// Calls `row->*slot(args...)`, or gives `fallback` when the row is missing or the slot empty.
template <class Row, class R, class... P, class... A>
R TLCallSlot(const Row* row, R (*Row::*slot)(P...), std::type_identity_t<R> fallback, A&&... args) {
    if (!row || !(row->*slot)) return fallback;
    return (row->*slot)(static_cast<A&&>(args)...);
}
