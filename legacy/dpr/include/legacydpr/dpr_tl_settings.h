// What a TL-mode slave on dual-port RAM (letters A, C, V) is asked through its system mailbox
// (dpr_tl_mailbox.h) besides channel data: bit rates, UART parameters, the parameter command,
// the test option, the record list, the multiplexer, tester present, the time stamp and the card
// command family; and the voltage and counter words it keeps in the system area.
//
// Each command takes the mailbox lock and the device lock, checks its preconditions (a failed
// check sends nothing), writes its parameters and the command byte, waits up to
// TL_MAILBOX_WAIT_MS, reads its reply and gives both locks back on every return. None retries.
//
//   result of              status 0  1       2       other   not completed in time
//   bit rates, UART,       0         0xFFCF  0xFFBF  0xFF9F  0xFFCD
//   parameter command
//   test option            0 (the status byte is not looked at)               0xFF9F
//   multiplexer            the reply byte                                     3
//   tester present         the slave's u16                                    0xFFCD
//   time stamp             0                                                  0xFFCD
//   card command           0                                                  0xFFFD
//   record list            as TLACMailboxCommand
// A null or foreign context gives 0xFF9E without a command.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// ---- bit rates and UART parameters ----
// A CAN channel (kind 2) with index 1 or 2, else 0xFFCF and nothing sent; the bit rate is kept
// in the channel context.
TLStatus TLACSetCanBaudrate(TLChannelContext* channel, uint32_t bitRate, uint16_t option);
// CAN 1 or 2 of the device with option word 0; another number 0xFFCF.
TLStatus TLACSetCanParameters(TLDeviceContext* device, uint16_t canNumber, uint32_t bitRate);
TLStatus TLACSetCanBaudrateByNumber(TLCardContext* card, uint16_t canNumber, uint32_t bitRate,
                                    uint16_t option);
// A UART channel (kind 1) with index 1 or 2, else 0xFFCF; the three format bytes in the
// caller's order and the sole-UART flag (1 when no other channel of the card is a UART channel).
TLStatus TLACSetUartParameters(TLChannelContext* channel, uint32_t baudRate, uint16_t format1,
                               uint16_t format2, uint16_t format3);
TLStatus TLACSetUartParametersByNumber(TLDeviceContext* device, uint16_t uartNumber,
                                       uint32_t baudRate, uint8_t format1, uint8_t format2,
                                       uint8_t format3, uint8_t soleUart);

// ---- parameters, options, lists, multiplexer ----
// `count` words and the parameter byte to controller 1 or 2 (else 0xFFCF); more than
// TL_PARAMETER_WORDS_MAX words, or words missing, 0xFFCC; nothing sent either way.
TLStatus TLACParameterCommand(TLCardContext* card, uint8_t parameter, uint16_t controller,
                              const uint16_t* words, uint16_t count);
// The slave's answer to the option into `*answer` (may be null).
TLStatus TLACTestOption(TLCardContext* card, uint16_t option, uint16_t* answer);
// 6-byte records; `*count` in: the room in records, out: the whole records received (0 when
// the command was not completed).
TLStatus TLACGetRecordList(TLCardContext* card, uint8_t* records, uint16_t* count);
constexpr uint16_t TL_RECORD_BYTES = 6;
// The multiplexer selection with three selectors; the reply word into `*reply` (may be null).
uint8_t TLACSelectMuxPin(TLDeviceContext* device, uint8_t selector1, uint8_t selector2,
                         uint8_t selector3, uint16_t* reply);
constexpr uint8_t TL_MUX_TIMEOUT = 3;

// ---- tester present ----
// The control code (an 80-byte buffer) must measure 1 to TL_TP_CODE_MAX bytes with its end byte
// (else 0xFFCC, nothing sent); it goes behind the prefix 200, the channel's kind and index.
constexpr uint16_t TL_TP_CODE_BYTES = 80;
constexpr uint16_t TL_TP_CODE_MAX = 77;
TLStatus TLACTesterPresentStart(TLChannelContext* channel, TLCardContext* card,
                                const uint8_t* controlCode, uint32_t id);
TLStatus TLACTesterPresentStop(TLCardContext* card, uint32_t id);
TLStatus TLACTesterPresentStatus(TLCardContext* card, uint32_t id);

// ---- time stamp ----
TLStatus TLACGetTimestamp(TLChannelContext* channel, uint8_t selector, uint32_t* ticks);

// ---- the words the slave keeps ----
// The battery (pin) voltage word; while it reads 0xFFFF (not measured) it is read again for up to
// TL_MAILBOX_WAIT_MS, the device lock given back between looks. The last value read is stored
// in any case. 0, or 0xFFFD with 0xFFFF in `*millivolts`.
TLStatus TLACGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
TLStatus TLACGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts);
// With `raw` the counter word itself; else its difference (modulo 65,536) to the previous
// reading, which the new one then replaces. 0.
TLStatus TLACReadCounterDelta(TLDeviceContext* device, uint16_t* value, uint16_t raw);

// ---- card commands ----
//   op  mailbox      record                                   afterwards
//   1   s            TLACCardValues: u32 at 14, u16 at 18
//   2   49           -                                        the poll lock (taken before the
//                                                             mailbox lock) stays held, the
//                                                             monitor-stopped flag set
//   3   48           -                                        a kept poll lock given back
//   4   50           -                                        the four monitors emptied on the
//                                                             PC (count words, ring indices),
//                                                             the trigger filter disarmed
//   5   63 + s       28-byte buffer                           the reply copied into it
//   6   50 + s       uint32_t identifiers, `value` of them    filter armed (none: disarmed, 0
//   7   52 + s       (40 11-bit / 20 29-bit per command)      at 94 sent once; 0: nothing sent)
//   8   54 + s       TLACCardValues: low half of the u32 at 14, the u16 at 16   filter armed
//   9   56 + s       TLACCardPair: u32 at 14 and 18                             filter armed
//   10  58 + s       uint32_t: the u32 at 94 returned
//   11  60 + s       uint32_t: the u32 at 94 returned
//   12  -            TLACTriggerSetup, `value`               the trigger stored
//   13  -            uint32_t: the time base returned
//   14  0x3F         -                                        time synchronised
// 0, 0xFFFD when a command was not completed, 0xFFCC for a record missing; other operations do
// nothing and give 0. A failed operation 2 gives the poll lock back.
struct TLACCardValues {
    uint32_t value32;
    uint16_t value16;
};
struct TLACCardPair {
    uint32_t first;
    uint32_t second;
};
struct TLACTriggerSetup {
    TLMonitorTriggerFn callback;
    uint32_t context;
    uint16_t selectorCount; // up to two
    uint32_t selectors[2];
};
int TLACCardCommand(TLCardContext* card, uint16_t operation, uint32_t selector, void* record,
                    uint32_t value);
