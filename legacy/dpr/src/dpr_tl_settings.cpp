/*
 * Carries the settings and queries of the API to the slave. Most functions find the card and check
 * its letter, pack the arguments into a small byte block, low byte first, and run one mailbox
 * exchange whose reply is read under the locks. They differ in what they make of the reply: a
 * mapped status byte, a word returned as the status itself, or a value stored for the caller. The
 * voltages and the counter need no command, as they are read straight from the system area under
 * the device lock.
 */
#include "legacydpr/dpr_tl_settings.h"

#include "dpr_tl_exchange.h"
#include "legacydpr/dpr_access.h"

#include "legacydrv/tl_api.h"
#include "legacydrv/tl_control_code.h"
#include "legacydrv/tl_dispatch.h"

#include <cstring>

namespace {

// The check for callers that bring a card; those that bring a device use TLACCardOfDevice. Both
// give null for a letter outside the DPR family.
TLCardContext* dprCard(TLCardContext* card) {
    return card && card->device && TLDprLetter(card->letter) ? card : nullptr;
}

TLCardContext* cardOfChannel(TLChannelContext* channel) {
    return channel ? dprCard(channel->card) : nullptr;
}

// A command whose status byte is mapped: 0, 0xFFCF, 0xFFBF, 0xFF9F; 0xFFCD on time-out.
TLStatus mappedCommand(TLCardContext* card, uint8_t command, const TLACParameters& p) {
    // Read inside the exchange, as another thread's command may replace the status byte once the
    // locks are back.
    uint8_t status = 0;
    if (!TLACExchange(card, command, p,
                      [&](TLDeviceContext* d) { status = TLACSysRead8(d, DPR_TL_SYS_STATUS); }))
        return TL_TIMEOUT;
    return TLStatus(TLMapSlaveStatus(status));
}

TLStatus canBitRate(TLCardContext* card, uint16_t canNumber, uint32_t bitRate, uint16_t option) {
    if (canNumber != 1 && canNumber != 2) return TL_BLOCKED;
    // Rate in bytes 0 to 3, option in 4 and 5. A rate of 500000 (0x0007A120) is stored as 20 A1 07
    // 00.
    uint8_t block[6];
    DPRPutLE(block, bitRate, 4);
    DPRPutLE(block + 4, option, 2);
    return mappedCommand(card, canNumber == 1 ? DPR_TL_CMD_CAN1_BITRATE : DPR_TL_CMD_CAN2_BITRATE,
                         {block, sizeof block});
}

TLStatus uartParameters(TLCardContext* card, uint16_t uartNumber, uint32_t baudRate,
                        const uint8_t format[3], uint8_t soleUart) {
    if (uartNumber != 1 && uartNumber != 2) return TL_BLOCKED;
    // Baud rate in bytes 0 to 3, the three format bytes in 4 to 6, the sole-UART mark in 7.
    uint8_t block[8];
    DPRPutLE(block, baudRate, 4);
    std::memcpy(block + 4, format, 3);
    block[7] = soleUart;
    return mappedCommand(card, uartNumber == 1 ? DPR_TL_CMD_UART1 : DPR_TL_CMD_UART2,
                         {block, sizeof block});
}

// A command whose reply is the u16 at 14 (tester present).
TLStatus wordCommand(TLCardContext* card, uint8_t command, const TLACParameters& p) {
    // The slave's word is returned as the status itself, so a caller sees either that word or
    // TL_TIMEOUT.
    uint16_t answer = 0;
    if (!TLACExchange(card, command, p,
                      [&](TLDeviceContext* d) { answer = TLACSysRead16(d, DPR_TL_SYS_DATA); }))
        return TL_TIMEOUT;
    return answer;
}

// Waits until the field holds something other than DPR_TL_NOT_MEASURED. `*millivolts` gets the
// last value seen even on a time-out, so only the returned status tells whether it was measured.
TLStatus wordReading(TLDeviceContext* device, uint32_t field, uint16_t* millivolts) {
    if (!device || !TLDprLetter(device->letter) || !millivolts) return TL_NOT_FOR_LETTER;
    struct Look {
        uint32_t field;
        uint16_t value;
    } look{field, 0};
    DPRSelectPage(device);
    const bool measured = TLDprWait(
        device, TL_MAILBOX_WAIT_MS,
        [](TLDeviceContext* d, const void* c) {
            // The wait passes its context as const, but `look` is a plain local object, so writing
            // through the cast is allowed. This is how the value gets out of a lambda that
            // captures nothing.
            Look* l = static_cast<Look*>(const_cast<void*>(c));
            l->value = TLACSysRead16(d, l->field);
            return l->value != DPR_TL_NOT_MEASURED;
        },
        &look);
    *millivolts = look.value;
    return TLStatus(DPRUnlock(device, measured ? TL_OK : TL_MAILBOX_TIMEOUT));
}

} // namespace

// ---- bit rates and UART parameters ----

TLStatus TLACSetCanBaudrate(TLChannelContext* channel, uint32_t bitRate, uint16_t option) {
    TLCardContext* card = cardOfChannel(channel);
    if (!card) return TL_NOT_FOR_LETTER;
    if (channel->kind != TL_CHANNEL_KIND_CAN || (channel->index != 1 && channel->index != 2))
        return TL_BLOCKED;
    // Stored before the command goes out, so the channel holds the requested rate whatever the
    // slave answers.
    channel->bitRate.store(bitRate);
    return canBitRate(card, channel->index, bitRate, option);
}

TLStatus TLACSetCanParameters(TLDeviceContext* device, uint16_t canNumber, uint32_t bitRate) {
    TLCardContext* card = TLACCardOfDevice(device);
    return card ? canBitRate(card, canNumber, bitRate, 0) : TL_NOT_FOR_LETTER;
}

TLStatus TLACSetCanBaudrateByNumber(TLCardContext* card, uint16_t canNumber, uint32_t bitRate,
                                    uint16_t option) {
    card = dprCard(card);
    return card ? canBitRate(card, canNumber, bitRate, option) : TL_NOT_FOR_LETTER;
}

TLStatus TLACSetUartParameters(TLChannelContext* channel, uint32_t baudRate, uint16_t format1,
                               uint16_t format2, uint16_t format3) {
    TLCardContext* card = cardOfChannel(channel);
    if (!card) return TL_NOT_FOR_LETTER;
    if (channel->kind != TL_CHANNEL_KIND_UART || (channel->index != 1 && channel->index != 2))
        return TL_BLOCKED;
    channel->bitRate.store(baudRate);
    // Stays 1 only when no other channel of the card is a UART: CAN, CAN, UART gives 1, and a
    // second UART makes it 0.
    uint8_t sole = 1;
    for (uint16_t i = 0; i < card->channelCount; ++i)
        if (&card->channels[i] != channel && card->channels[i].kind == TL_CHANNEL_KIND_UART)
            sole = 0;
    // Only the low byte of each format word reaches the slave.
    const uint8_t format[3] = {uint8_t(format1), uint8_t(format2), uint8_t(format3)};
    return uartParameters(card, channel->index, baudRate, format, sole);
}

TLStatus TLACSetUartParametersByNumber(TLDeviceContext* device, uint16_t uartNumber,
                                       uint32_t baudRate, uint8_t format1, uint8_t format2,
                                       uint8_t format3, uint8_t soleUart) {
    // The channel table is not consulted here; the caller has to say whether this is the card's
    // only UART.
    TLCardContext* card = TLACCardOfDevice(device);
    if (!card) return TL_NOT_FOR_LETTER;
    const uint8_t format[3] = {format1, format2, format3};
    return uartParameters(card, uartNumber, baudRate, format, soleUart);
}

// ---- parameters, options, lists, multiplexer ----

TLStatus TLACParameterCommand(TLCardContext* card, uint8_t parameter, uint16_t controller,
                              const uint16_t* words, uint16_t count) {
    card = dprCard(card);
    if (!card) return TL_NOT_FOR_LETTER;
    // The limit must keep 2 + 2 * `count` within the block below, which is as large as the data
    // field.
    if (count > TL_PARAMETER_WORDS_MAX || !TLSpanValid(words, count)) return TL_BAD_CONTROL_CODE;
    if (controller != 1 && controller != 2) return TL_BLOCKED;
    uint8_t block[DPR_TL_SYS_DATA_BYTES];
    // Word count, parameter number, then the words: three words make a block of 2 + 2 * 3 = 8
    // bytes.
    block[0] = uint8_t(count);
    block[1] = parameter;
    for (uint16_t i = 0; i < count; ++i)
        DPRPutLE(block + 2 + 2 * i, words[i], 2);
    return mappedCommand(card,
                         controller == 1 ? DPR_TL_CMD_CAN1_PARAMETER : DPR_TL_CMD_CAN2_PARAMETER,
                         {block, uint16_t(2 + 2 * count)});
}

TLStatus TLACTestOption(TLCardContext* card, uint16_t option, uint16_t* answer) {
    card = dprCard(card);
    if (!card) return TL_NOT_FOR_LETTER;
    uint8_t block[2];
    DPRPutLE(block, option, 2);
    uint16_t value = 0;
    // A slave that does not complete this command is reported as lacking the option, not as a
    // time-out, and `*answer` stays unchanged.
    if (!TLACExchange(card, DPR_TL_CMD_TEST_OPTION, {block, sizeof block},
                      [&](TLDeviceContext* d) { value = TLACSysRead16(d, DPR_TL_SYS_DATA); }))
        return TL_NOT_FOR_HARDWARE;
    if (answer) *answer = value;
    return TL_OK;
}

TLStatus TLACGetRecordList(TLCardContext* card, uint8_t* records, uint16_t* count) {
    card = dprCard(card);
    if (!card) return TL_NOT_FOR_LETTER;
    // On entry `*count` is the room in records, on return the number of whole records delivered.
    if (!count || !TLSpanValid(records, *count)) return TL_BAD_CONTROL_CODE;
    // Multiplied in 32 bits and capped, since a large count would wrap in 16 bits and give a much
    // smaller room.
    uint16_t capacity = uint16_t(std::min<uint32_t>(uint32_t(*count) * TL_RECORD_BYTES, 0xFFFF));
    // On a time-out `capacity` still holds the room passed in and not a reply length, so the count
    // is set to 0 in that case.
    const TLStatus r =
        TLACMailboxCommand(card->device, DPR_TL_CMD_RECORD_LIST, nullptr, 0, records, &capacity);
    *count = r == TL_MAILBOX_TIMEOUT ? 0 : uint16_t(capacity / TL_RECORD_BYTES);
    return r;
}

uint8_t TLACSelectMuxPin(TLDeviceContext* device, uint8_t selector1, uint8_t selector2,
                         uint8_t selector3, uint16_t* reply) {
    TLCardContext* card = TLACCardOfDevice(device);
    if (!card) return TL_MUX_TIMEOUT;
    const uint8_t block[3] = {selector1, selector2, selector3};
    uint16_t word = 0;
    uint8_t result = 0;
    // The reply is a word followed by a result byte. The byte is the return value; a time-out or a
    // missing card gives TL_MUX_TIMEOUT and leaves `*reply` alone.
    if (!TLACExchange(card, DPR_TL_CMD_MUX, {block, sizeof block}, [&](TLDeviceContext* d) {
            word = TLACSysRead16(d, DPR_TL_SYS_DATA);
            result = TLACSysRead8(d, DPR_TL_SYS_DATA + 2);
        }))
        return TL_MUX_TIMEOUT;
    if (reply) *reply = word;
    return result;
}

// ---- tester present ----

TLStatus TLACTesterPresentStart(TLChannelContext* channel, TLCardContext* card,
                                const uint8_t* controlCode, uint32_t id) {
    card = dprCard(card);
    if (!card || !channel) return TL_NOT_FOR_LETTER;
    uint8_t code[TL_TP_CODE_BYTES] = {};
    // Always reads TL_TP_CODE_BYTES bytes, however short the code is, so the caller's buffer must
    // be that long. Parsing then works on the local copy.
    if (controlCode) std::memcpy(code, controlCode, sizeof code);
    uint16_t length = 0;
    if (!controlCode || !TLParseControlCode(code, sizeof code, &length, nullptr) || length == 0 ||
        length > TL_TP_CODE_MAX)
        return TL_BAD_CONTROL_CODE;
    uint8_t block[DPR_TL_SYS_DATA_BYTES];
    block[0] = DPR_TL_TP_PREFIX;
    block[1] = uint8_t(channel->kind);
    block[2] = uint8_t(channel->index);
    std::memcpy(block + 3, code, length);
    // Three header bytes go before the code, so a code of 10 bytes sends 13. The id travels apart
    // from them in the parameter word, and stop and status name the entry by the same word.
    TLACParameters p{block, uint16_t(3 + length), true, id};
    return wordCommand(card, DPR_TL_CMD_TP_START, p);
}

TLStatus TLACTesterPresentStop(TLCardContext* card, uint32_t id) {
    card = dprCard(card);
    if (!card) return TL_NOT_FOR_LETTER;
    // No data block is written: with length 0 the exchange leaves the data field alone and sends
    // only the id.
    return wordCommand(card, DPR_TL_CMD_TP_STOP, {nullptr, 0, true, id});
}

TLStatus TLACTesterPresentStatus(TLCardContext* card, uint32_t id) {
    card = dprCard(card);
    if (!card) return TL_NOT_FOR_LETTER;
    return wordCommand(card, DPR_TL_CMD_TP_STATUS, {nullptr, 0, true, id});
}

// ---- time stamp ----

TLStatus TLACGetTimestamp(TLChannelContext* channel, uint8_t selector, uint32_t* ticks) {
    TLCardContext* card = cardOfChannel(channel);
    if (!card) return TL_NOT_FOR_LETTER;
    uint32_t value = 0;
    // The one selector byte is sent from the data field's start, and the 32-bit reply is read from
    // the same place. `*ticks` is written only on success.
    if (!TLACExchange(card, DPR_TL_CMD_TIMESTAMP, {&selector, 1},
                      [&](TLDeviceContext* d) { value = TLACSysRead32(d, DPR_TL_SYS_DATA); }))
        return TL_TIMEOUT;
    if (ticks) *ticks = value;
    return TL_OK;
}

// ---- the words the slave keeps ----

TLStatus TLACGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return wordReading(device, DPR_TL_SYS_BATTERY, millivolts);
}

TLStatus TLACGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return wordReading(device, DPR_TL_SYS_PIN, millivolts);
}

// With `raw` set the counter is returned as it is and the stored value is left alone, so a raw
// read does not disturb the next difference.
TLStatus TLACReadCounterDelta(TLDeviceContext* device, uint16_t* value, uint16_t raw) {
    if (!device || !TLDprLetter(device->letter) || !value) return TL_NOT_FOR_LETTER;
    DPRSelectPage(device);
    const uint16_t now = TLACSysRead16(device, DPR_TL_SYS_COUNTER);
    // The difference is taken modulo 65536 and so survives one wrap: from 65530 to 4 it is 10. The
    // exchange also makes the present value the start of the next difference.
    if (raw) {
        *value = now;
    } else {
        *value = uint16_t(now - device->previousCounter.exchange(now));
    }
    return TLStatus(DPRUnlock(device, TL_OK));
}
