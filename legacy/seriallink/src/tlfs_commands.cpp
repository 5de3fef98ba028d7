// The settings and commands of the slave link's transport layer: bit rates, UART parameters,
// parameter and slave commands, CAN and UART entries, tester present, counters, the slave's
// configuration, the TL resources and the dispatch row.
#include "legacysl/sifs_command.h"
#include "legacysl/sivci_service.h"
#include "legacysl/tlfs_api.h"
#include "tlfs_internal.h"

#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_control_code.h"

#include "slwire/sl_commands.h"

#include <cstring>

namespace {

// These codes go into the second byte of a TL control command, whose first byte is kCmdTLControl.
// Codes 1 to 4 are used too but are not named here: the bit rate functions send the controller
// number itself, and the UART parameter path sends the controller number plus 2.
constexpr uint8_t kCodeCanEntries1 = 21, kCodeCanEntries2 = 22, kCodeUartDriver = 23,
                  kCodeUartEntries = 24, kCodeSlaveControl = 7, kCodeRecordList = 26, kCodeMux = 8,
                  kCodeParameters1 = 13, kCodeParameters2 = 14;
// First of the three bytes that TLFSTesterPresentStart puts in front of the compiled control code,
// followed by the channel's kind and index.
constexpr uint8_t kTesterPresentElement = 200;
// Counts the three-byte prefix as well, so a compiled control code may be at most 77 bytes long.
constexpr uint16_t kTesterPresentCodeMax = 80;

// A null card yields a null device, so callers need only one check for both.
SIFSDevice* cardDevice(TLCardContext* card) {
    return card ? SIFSDeviceOf(card->device) : nullptr;
}

// Shifting keeps the wire order independent of the host's byte order: 500000 (0x0007A120) goes out
// as 20 A1 07 00.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// One TL control command [0x21, code, n, bytes] and its reply of `replyLength` bytes: 0, or
// 0xFFCD when the send or the wait failed.
TLStatus control(SIFSDevice* device, TLCardContext* card, uint8_t code, const uint8_t* data,
                 uint8_t n, uint8_t* reply, uint16_t replyLength) {
    uint8_t head[3] = {slwire::kCmdTLControl, code, n};
    // With n equal to 0 only the three header bytes are sent, so data may then be null.
    const TLDataPiece parts[2] = {{head, 3}, {const_cast<uint8_t*>(data), n}};
    // Held from the send until the reply is read, so that no other command under this card's lock
    // can come between the two and take the wrong reply.
    CardLock lock(card);
    if (SIFSSendCommand(device, n ? 2 : 1, parts) != SI_OK ||
        SIFSReadTLControlResponse(device, reply, replyLength) != SI_OK)
        return TL_TIMEOUT;
    return TL_OK;
}

// The index test matters beyond validity: callers turn the index straight into a command code, and
// any other value would select a different command.
bool validController(const TLChannelContext* channel, uint16_t kind) {
    return channel && channel->kind == kind && (channel->index == 1 || channel->index == 2);
}

// The result rule of tester present: status 0..3 as it is, 4 and more as status - 256.
TLStatus testerPresentResult(uint8_t status) {
    // The subtraction wraps in 16 bits, which puts the status in the low byte under 0xFF: 4
    // becomes 0xFF04 and 255 becomes 0xFFFF.
    return status < 4 ? status : uint16_t(status - 256);
}

// Shared by stop and status, which differ only in the command byte. It sends that byte and the id,
// low byte first, as five bytes. A failed send or wait returns its own error code cut to 16 bits,
// not TL_TIMEOUT as control() does; otherwise the second reply byte decides.
TLStatus testerPresentCommand(TLChannelContext* channel, uint8_t command, uint32_t id) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device) return TL_TIMEOUT;
    uint8_t bytes[5] = {command};
    putLe32(bytes + 1, id);
    const TLDataPiece part{bytes, 5};
    CardLock lock(channel->card);
    if (int r = SIFSSendCommand(device, 1, &part)) return uint16_t(r);
    uint8_t reply[2] = {};
    if (int r = SIFSReadTLControlResponse(device, reply, 2)) return uint16_t(r);
    return testerPresentResult(reply[1]);
}

// ---- the row's adapters ----

TLStatus parameterSlot(TLCardContext* card, uint8_t flag, uint16_t sub, const uint16_t* words,
                       uint16_t count) {
    return TLFSParameterCommand(card, flag, sub, words, count);
}
TLStatus slaveCommandSlot(TLChannelContext* channel, uint16_t command, const uint8_t* block,
                          uint16_t length) {
    // TLFSSlaveCommand refuses a null length pointer, so this variable must exist even though
    // nobody reads it. The null output makes that function use its own two-byte buffer; the reply
    // is dropped and each non-zero result becomes TL_TIMEOUT.
    uint16_t room = 0;
    return TLFSSlaveCommand(tlfsDevice(channel), nullptr, uint8_t(command), block, length, &room)
               ? TL_TIMEOUT
               : TL_OK;
}
TLStatus testerPresentStartSlot(TLChannelContext* channel, const uint8_t* code, uint16_t id) {
    return TLFSTesterPresentStart(channel, code, id);
}
TLStatus testerPresentStopSlot(TLChannelContext* channel, uint16_t id) {
    return TLFSTesterPresentStop(channel, id);
}
// The row passes no id, so this asks about the one TLFSTesterPresentStart last stored for the
// channel, or 0 when the channel has no state.
TLStatus testerPresentStatusSlot(TLChannelContext* channel, TLCardContext*) {
    TLFSChannelState* s = TLFSStateOf(channel);
    return TLFSTesterPresentStatus(channel, s ? s->testerPresentId : 0);
}
TLStatus addUartSlot(TLChannelContext* channel, const uint8_t* entry) {
    return TLFSAddUartEntry(channel, entry);
}
uint8_t slaveControlSlot(TLDeviceContext* device, const uint8_t request[3], uint8_t reply[2]) {
    // Stays 0 when the exchange fails, so the caller then gets two zero bytes together with the
    // return value 3.
    uint16_t xy = 0;
    const uint8_t z =
        TLFSSlaveControl(SIFSDeviceOf(device), request[0], request[1], request[2], &xy);
    reply[0] = uint8_t(xy);
    reply[1] = uint8_t(xy >> 8);
    return z;
}
TLStatus setCanBaudrateSlot(TLChannelContext* channel, uint32_t bitRate, uint16_t value) {
    return TLFSSetCanBaudrate(channel, bitRate, value);
}

} // namespace

// Zero never reaches the mapping table function; every other status is translated by it.
TLStatus tlfsSlaveStatus(uint8_t status) {
    return status == 0 ? TL_OK : uint16_t(TLMapSlaveStatus(status));
}

// A fixed translation used for the controller bit rate and both UART parameter paths: 0, 1 and 2
// have their own results, and 3 or more all give TL_NOT_FOR_HARDWARE.
TLStatus tlfsFixedStatus(uint8_t status) {
    if (status == 0) return TL_OK;
    return status == 1 ? TL_BLOCKED : status == 2 ? TL_SLAVE_STATUS_2 : TL_NOT_FOR_HARDWARE;
}

// Returns a pointer into the device's array, which the device keeps. Null means no device, no
// array yet, or a channel number outside it; callers then carry on without remembering anything,
// so null is not an error by itself.
TLFSChannelState* TLFSStateOf(TLChannelContext* channel) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device || !device->tlStates || channel->channelNumber >= device->tlStateCount)
        return nullptr;
    return &device->tlStates[channel->channelNumber];
}

// May be called again: a card already in the slot and an existing state array are kept, and only
// what is absent is created. If the state array cannot be allocated, the new card stays in its
// slot and a later call continues from there.
int SIFSAllocateTLResources(SIFSDevice* device) {
    if (!device) return SI_INVALID_PARAMETER;
    device->localSlave = 1;
    TLCardContext** slot = TLCardSlotOfDevice(device);
    if (!slot) return SI_INVALID_PARAMETER;
    if (!*slot) {
        TLCardContext* made = nullptr;
        if (int r = TLAllocateResources(device, 0, device->channelCount, &made)) return r;
        *slot = made;
    }
    TLCardContext* card = *slot;
    if (!device->tlStates) {
        device->tlStates = OSNewArray<TLFSChannelState>(device->channelCount);
        if (!device->tlStates) return SI_NO_MEMORY;
        // The bound TLFSStateOf checks channel numbers against, so it must match the size the
        // array was allocated with.
        device->tlStateCount = device->channelCount;
    }
    SIFSAttachCard(device, card);
    return SI_OK;
}

// Works without a channel: the controller number is itself the command code, which is why only 1
// and 2 may pass. The payload is the bit rate in four bytes and the value in two, both low byte
// first. It locks the device's own slave link card and leaves every channel's stored bit rate
// alone.
TLStatus TLFSSetControllerCanBaudrate(SIFSDevice* device, uint16_t controller, uint32_t bitRate,
                                      uint16_t value) {
    if (!device || (controller != 1 && controller != 2)) return TL_BLOCKED;
    uint8_t data[6];
    putLe32(data, bitRate);
    data[4] = uint8_t(value);
    data[5] = uint8_t(value >> 8);
    uint8_t reply[2] = {};
    if (control(device, device->cardSlaveLink, uint8_t(controller), data, 6, reply, 2))
        return TL_TIMEOUT;
    return tlfsFixedStatus(reply[1]);
}

// The channel form of the controller bit rate command, with the same six-byte payload. It takes
// the code from the channel's index and the lock from the channel's card, and translates the
// status through tlfsSlaveStatus instead of the fixed table.
TLStatus TLFSSetCanBaudrate(TLChannelContext* channel, uint32_t bitRate, uint16_t value) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device) return TL_TIMEOUT;
    if (!validController(channel, TL_CHANNEL_KIND_CAN)) return TL_BLOCKED;
    uint8_t data[6];
    putLe32(data, bitRate);
    data[4] = uint8_t(value);
    data[5] = uint8_t(value >> 8);
    uint8_t reply[2] = {};
    if (control(device, channel->card, uint8_t(channel->index), data, 6, reply, 2))
        return TL_TIMEOUT;
    channel->bitRate = bitRate;
    return tlfsSlaveStatus(reply[1]);
}

TLStatus TLFSParameterCommand(TLCardContext* card, uint8_t byte, uint16_t controller,
                              const uint16_t* values, uint16_t count) {
    SIFSDevice* device = cardDevice(card);
    if (!device) return TL_TIMEOUT;
    // Admits at most 39 values: 39 * 2 = 78 passes and 40 * 2 = 80 does not. The buffer below is
    // sized for exactly that, so the two limits must change together.
    if (count * 2 >= 79) return TL_BAD_CONTROL_CODE;
    if (controller != 1 && controller != 2) return TL_BLOCKED;
    if (count && !values) return TL_BAD_CONTROL_CODE;
    uint8_t data[2 + 2 * 39];
    data[0] = uint8_t(count);
    data[1] = byte;
    for (uint16_t i = 0; i < count; ++i) {
        data[2 + 2 * i] = uint8_t(values[i]);
        data[3 + 2 * i] = uint8_t(values[i] >> 8);
    }
    uint8_t reply[2] = {};
    // The length covers the count byte, the flag byte and two bytes per value: 3 values give (3 +
    // 1) * 2 = 8. With no values the two leading bytes are still sent.
    if (control(device, card, controller == 1 ? kCodeParameters1 : kCodeParameters2, data,
                uint8_t((count + 1) * 2), reply, 2))
        return TL_TIMEOUT;
    return tlfsSlaveStatus(reply[1]);
}

namespace {

TLStatus uartParameters(SIFSDevice* device, TLCardContext* card, uint16_t controller, uint32_t baud,
                        const uint8_t format[4]) {
    uint8_t data[8];
    putLe32(data, baud);
    std::memcpy(data + 4, format, 4);
    uint8_t reply[2] = {};
    // Controllers 1 and 2 become codes 3 and 4. Both callers have already limited the controller
    // to those two numbers.
    if (control(device, card, uint8_t(controller + 2), data, 8, reply, 2)) return TL_TIMEOUT;
    return tlfsFixedStatus(reply[1]);
}

} // namespace

TLStatus TLFSSetUartParameters(TLChannelContext* channel, uint32_t baud, uint16_t b1, uint16_t b2,
                               uint16_t b3) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device) return TL_TIMEOUT;
    if (!validController(channel, TL_CHANNEL_KIND_UART)) return TL_BLOCKED;
    // Becomes the fourth format byte: 1 when this is the only UART channel among the card's
    // channels, 0 as soon as another one is found. It reflects the card at the moment of the call
    // and is not sent again if channels change later.
    uint8_t exclusive = 1;
    for (uint16_t i = 0; i < channel->card->channelCount; ++i) {
        const TLChannelContext& other = channel->card->channels[i];
        if (&other != channel && other.kind == TL_CHANNEL_KIND_UART) exclusive = 0;
    }
    const uint8_t format[4] = {uint8_t(b1), uint8_t(b2), uint8_t(b3), exclusive};
    const TLStatus r = uartParameters(device, channel->card, channel->index, baud, format);
    // The channel keeps its former rate unless the slave accepted the new one.
    if (r == TL_OK) channel->bitRate = baud;
    return r;
}

// Here the caller supplies the fourth format byte, since there is no channel from which to work it
// out, and no stored bit rate is updated.
TLStatus TLFSSetControllerUartParameters(SIFSDevice* device, uint16_t controller, uint32_t baud,
                                         uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    if (!device || (controller != 1 && controller != 2)) return TL_BLOCKED;
    const uint8_t format[4] = {b1, b2, b3, b4};
    return uartParameters(device, device->cardSlaveLink, controller, baud, format);
}

TLStatus TLFSUartDriverCommand(TLChannelContext* channel) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device) return TL_TIMEOUT;
    if (!channel || channel->kind != TL_CHANNEL_KIND_UART) return TL_BLOCKED;
    // On a device with a board the service call must succeed first; if it fails, the slave is
    // never sent the command.
    if (device->board) {
        uint8_t block[4] = {0x01, 0x02, 0x10, 0x00};
        if (SIVCIService(8, 0, device, 0, block) != SI_OK) return TL_QUERY_FAILED;
    }
    const uint8_t data[1] = {0};
    uint8_t reply[2] = {};
    if (control(device, channel->card, kCodeUartDriver, data, 1, reply, 2)) return TL_TIMEOUT;
    return tlfsSlaveStatus(reply[1]);
}

uint8_t TLFSSlaveControl(SIFSDevice* device, uint8_t a, uint8_t b, uint8_t channelByte,
                         uint16_t* xy) {
    if (!device) return 3;
    // The wire order differs from the parameter order: the channel byte goes first, then a and b.
    const uint8_t data[3] = {channelByte, a, b};
    uint8_t reply[4] = {};
    // 3 stands for a null device or a failed exchange, and xy is then left untouched. Otherwise
    // reply bytes 1 and 2 form xy, low byte first, and byte 3 is returned.
    if (control(device, device->cardSlaveLink, kCodeSlaveControl, data, 3, reply, 4)) return 3;
    if (xy) *xy = slwire::le16(reply + 1);
    return reply[3];
}

// The length pointer works both ways: on entry it holds the room in the output buffer, afterwards
// the size of the answer. The data is limited to 255 bytes because the header carries its length
// in a single byte.
int TLFSSlaveCommand(SIFSDevice* device, uint8_t* out, uint8_t code, const uint8_t* data,
                     uint16_t dataLength, uint16_t* length) {
    if (!device || !length || !TLSpanValid(data, dataLength) || dataLength > 255)
        return SI_INVALID_PARAMETER;
    uint8_t local[2];
    // A caller that wants no answer passes null; the reply then goes into a local buffer and the
    // room the caller gave is replaced by 2.
    if (!out) {
        out = local;
        *length = sizeof local;
    }
    // With a board this code is answered by a local pin measurement and nothing is sent to the
    // slave. Data bytes that were not given count as 0. The value is written only if there is room
    // for two bytes; with less, the length stays as it was.
    if (device->board && code == kCodeMux) {
        uint16_t value = 0;
        const SIStatus r = SIVCIMeasurePinSelected(device, dataLength > 0 ? data[0] : 0,
                                                   dataLength > 1 ? data[1] : 0, &value);
        if (*length >= 2) {
            out[0] = uint8_t(value);
            out[1] = uint8_t(value >> 8);
            *length = 2;
        }
        return r;
    }
    uint8_t head[3] = {slwire::kCmdTLControl, code, uint8_t(dataLength)};
    const TLDataPiece parts[2] = {{head, 3}, {const_cast<uint8_t*>(data), dataLength}};
    CardLock lock(device->cardSlaveLink);
    if (int r = SIFSSendCommand(device, dataLength ? 2 : 1, parts)) return r;
    // Copied beforehand because the call below receives the length pointer together with the
    // limit.
    const uint16_t room = *length;
    return SIFSReadTLControlResponseData(device, length, out, room);
}

TLStatus TLFSGetRecordList(TLCardContext* card, uint8_t* records, uint16_t* count) {
    SIFSDevice* device = cardDevice(card);
    if (!device || !count || (*count && !records)) return TL_TIMEOUT;
    // A record takes 6 bytes, so room for 10 records is 60 bytes; an answer of 24 bytes then sets
    // the count to 4. A count of 0 with null records is allowed: the command uses its own two-byte
    // buffer, and the final clamp keeps the count at 0.
    uint16_t length = uint16_t(*count * 6);
    if (int r = TLFSSlaveCommand(device, records, kCodeRecordList, nullptr, 0, &length))
        return uint16_t(r);
    const uint16_t got = uint16_t(length / 6);
    *count = got < *count ? got : *count;
    return TL_OK;
}

// The entry is read as ten bytes: a five-byte selector that must match one of three patterns
// exactly, and five bytes passed on unchanged. The result shares one 16-bit value between entry
// numbers and error codes.
TLStatus TLFSAddCanEntry(TLChannelContext* channel, const uint8_t* entry) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device || !entry) return TL_TIMEOUT;
    if (!validController(channel, TL_CHANNEL_KIND_CAN)) return TL_BLOCKED;
    static const uint8_t kSelectors[3][5] = {
        {0xFF, 0xFF, 0xFF, 0, 0}, {0, 0, 0, 0xFF, 0}, {0, 0, 0, 0, 0xFF}};
    // Type is the matching row plus 1, so 00 00 00 FF 00 gives 2. Zero means no match and ends the
    // call before anything is sent.
    uint8_t type = 0;
    for (uint8_t i = 0; i < 3; ++i)
        if (!std::memcmp(entry, kSelectors[i], 5)) type = uint8_t(i + 1);
    if (!type) return TL_BAD_CONTROL_CODE;
    // The length byte 7 covers the add marker 1, the type and the five bytes copied in below,
    // which makes ten bytes with the header.
    uint8_t command[10] = {slwire::kCmdTLControl,
                           uint8_t(channel->index == 1 ? kCodeCanEntries1 : kCodeCanEntries2), 7, 1,
                           type};
    std::memcpy(command + 5, entry + 5, 5);
    TLFSChannelState* state = TLFSStateOf(channel);
    // The same command already remembered for this channel returns its earlier number without
    // another exchange, so adding an entry twice does not create a second one.
    if (state)
        for (const TLFSCanEntry& e : state->canEntries)
            if (e.used && !std::memcmp(e.command, command, 10)) return e.number;
    const TLDataPiece part{command, 10};
    uint8_t reply[3] = {};
    {
        CardLock lock(channel->card);
        if (SIFSSendCommand(device, 1, &part) != SI_OK ||
            SIFSReadTLControlResponse(device, reply, 3) != SI_OK)
            return TL_TIMEOUT;
    }
    const uint16_t number = slwire::le16(reply + 1);
    // Numbers from TLFS_CAN_ENTRIES upwards are handed to the caller but not remembered.
    if (number >= TLFS_CAN_ENTRIES || !state) return number;
    // Takes the first free slot; its position has nothing to do with the entry's number. If every
    // slot is used, the number is still returned, and adding the same entry again goes to the
    // slave once more.
    for (TLFSCanEntry& e : state->canEntries)
        if (!e.used) {
            std::memcpy(e.command, command, 10);
            e.number = number;
            e.used = 1;
            break;
        }
    return number;
}

TLStatus TLFSRemoveCanEntryResult(TLChannelContext* channel, uint16_t number) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device) return TL_TIMEOUT;
    // The leading 0 asks for removal where adding sends 1; the number follows, low byte first.
    const uint8_t data[3] = {0, uint8_t(number), uint8_t(number >> 8)};
    uint8_t reply[3];
    if (control(device, channel->card, kCodeCanEntries1, data, 3, reply, 3)) return TL_TIMEOUT;
    // Forgetting the entry is what lets a later add of the same bytes reach the slave again. After
    // a failed exchange this is not reached and the entry stays remembered.
    if (TLFSChannelState* state = TLFSStateOf(channel))
        for (TLFSCanEntry& e : state->canEntries)
            if (e.used && e.number == number) e.used = 0;
    return TL_OK;
}

// The form the dispatch row takes, with the result dropped.
void TLFSRemoveCanEntry(TLChannelContext* channel, uint16_t number) {
    TLFSRemoveCanEntryResult(channel, number);
}

TLStatus TLFSAddUartEntry(TLChannelContext* channel, const uint8_t* entry) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device || !entry) return TL_TIMEOUT;
    if (!channel || channel->kind != TL_CHANNEL_KIND_UART) return TL_BLOCKED;
    // The leading 1 means add and is followed by five entry bytes. Unlike CAN entries these are
    // not compared or remembered, so each call is a new exchange, and the second reply byte is
    // returned as it is.
    uint8_t data[6] = {1};
    std::memcpy(data + 1, entry, 5);
    uint8_t reply[3] = {};
    if (control(device, channel->card, kCodeUartEntries, data, 6, reply, 3)) return TL_TIMEOUT;
    return reply[1];
}

void TLFSRemoveUartEntry(TLChannelContext* channel, uint16_t number) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device || channel->kind != TL_CHANNEL_KIND_UART) return;
    const uint8_t data[3] = {0, uint8_t(number), uint8_t(number >> 8)};
    uint8_t reply[3];
    control(device, channel->card, kCodeUartEntries, data, 3, reply, 3);
}

TLStatus TLFSTesterPresentStart(TLChannelContext* channel, const uint8_t* controlCode,
                                uint32_t id) {
    SIFSDevice* device = tlfsDevice(channel);
    if (!device) return TL_TIMEOUT;
    uint8_t code[TL_CONTROL_CODE_MAX];
    uint16_t length = 0;
    if (tlfsCompile(controlCode, code, &length) != TL_OK) return TL_BAD_CONTROL_CODE;
    // 77 + 3 = 80 passes and 78 + 3 is refused. The limit also keeps the sum within the one byte
    // it gets in the header.
    if (length + 3 > kTesterPresentCodeMax) {
        Prompt("TLFSTesterPresentStart control code is too long!\n");
        return TL_BAD_CONTROL_CODE;
    }
    // Six header bytes: the command, the id low byte first, and the number of bytes that follow. A
    // compiled code of 10 bytes gives 13, because the three-byte prefix is counted.
    uint8_t head[6] = {slwire::kCmdTesterPresentStart};
    putLe32(head + 1, id);
    head[5] = uint8_t(length + 3);
    uint8_t kind[3] = {kTesterPresentElement, uint8_t(channel->kind), uint8_t(channel->index)};
    const TLDataPiece parts[3] = {{head, 6}, {kind, 3}, {code, length}};
    // Stored before the send and kept if the exchange fails; testerPresentStatusSlot later relies
    // on it.
    if (TLFSChannelState* s = TLFSStateOf(channel)) s->testerPresentId = id;
    CardLock lock(channel->card);
    if (int r = SIFSSendCommand(device, 3, parts)) return uint16_t(r);
    uint8_t reply[2] = {};
    if (int r = SIFSReadTLControlResponse(device, reply, 2)) return uint16_t(r);
    return testerPresentResult(reply[1]);
}

TLStatus TLFSTesterPresentStop(TLChannelContext* channel, uint32_t id) {
    return testerPresentCommand(channel, slwire::kCmdTesterPresentStop, id);
}

TLStatus TLFSTesterPresentStatus(TLChannelContext* channel, uint32_t id) {
    return testerPresentCommand(channel, slwire::kCmdTesterPresentStatus, id);
}

int TLFSReadSlaveCounters(SIFSDevice* device, uint16_t offset, uint16_t* value) {
    // The reply holds three 16-bit counters after its first byte, so only the offsets 0, 2 and 4
    // are valid. Offset 4 reads reply bytes 5 and 6.
    if (!device || offset > 4 || (offset & 1)) return SI_INVALID_PARAMETER;
    uint8_t command = slwire::kCmdCounters;
    const TLDataPiece part{&command, 1};
    uint8_t reply[7] = {};
    CardLock lock(device->cardSlaveLink);
    if (SIFSSendCommand(device, 1, &part) != SI_OK ||
        SIFSReadTLControlResponse(device, reply, 7) != SI_OK)
        return SI_SLAVE_TIMEOUT;
    if (value) *value = slwire::le16(reply + 1 + offset);
    return SI_OK;
}

// The difference is taken in 16 bits and so survives one wrap of the counter: from 65530 to 4
// gives 10. A successful call always moves the stored value on, even with a null delta, which
// makes such a call a way to set the starting point. A failed read leaves it unchanged.
int TLFSReadCounterDelta(SIFSDevice* device, uint16_t* delta) {
    uint16_t v = 0;
    if (int r = TLFSReadSlaveCounters(device, 4, &v)) return r;
    if (delta) *delta = uint16_t(v - device->previousCounter.load());
    device->previousCounter = v;
    return SI_OK;
}

// The reply holds the status in byte 1, the identity state in 2 and 3, the identity in 4 to 35,
// the cable type in 36 and 37 and the version in 38 to 41. The device's fields are touched only
// after a zero status.
TLStatus TLFSReadSlaveConfiguration(uint8_t mode, SIFSDevice* device) {
    if (!device) return TL_TIMEOUT;
    uint8_t command[2] = {slwire::kCmdSlaveConfiguration, mode};
    const TLDataPiece part{command, 2};
    uint8_t reply[42] = {};
    {
        CardLock lock(device->cardSlaveLink);
        if (SIFSSendCommand(device, 1, &part) != SI_OK ||
            SIFSReadTLControlResponse(device, reply, sizeof reply) != SI_OK)
            return TL_TIMEOUT;
    }
    // A refusal keeps the slave's status in the low byte: 5 is returned as 0xFF05.
    if (reply[1]) return uint16_t(0xFF00 | reply[1]);
    device->identityState = slwire::le16(reply + 2);
    std::memcpy(device->identity, reply + 4, 32);
    // Two 16-bit halves, the lower one first: bytes 01 00 02 00 give 0x00020001.
    device->slaveVersion = uint32_t(slwire::le16(reply + 38)) | uint32_t(slwire::le16(reply + 40))
                                                                    << 16;
    // With a board the cable type comes from the board and the reply's value is ignored. If that
    // query fails, the former cable type and its valid flag stay, and the call still succeeds.
    if (device->board) {
        uint16_t cable = 0;
        if (SIVCIGetCableType(device, &cable) == SI_OK) {
            device->cableType = cable;
            device->cableTypeValid = 1;
        }
    } else {
        device->cableType = slwire::le16(reply + 36);
        device->cableTypeValid = 1;
    }
    return TL_OK;
}

void TLFSSetNotifyCallback(uint16_t mode, void* argument, SIFSDevice* device,
                           TLEventCallback callback) {
    if (!device) return;
    // The callback is stored last, so that whoever finds it set also finds its context and event
    // record in place. Mode 2 clears only the callback, and other modes change nothing.
    if (mode == 1) {
        device->eventCallback.context.store(argument);
        device->eventCallback.eventRecord.store(&device->eventRecord);
        device->eventCallback.callback.store(callback);
    } else if (mode == 2) {
        device->eventCallback.callback.store(nullptr);
    }
}

// Fills only the entries named here; the row must not be null. Adapters bridge differing
// signatures, such as 16-bit tester present ids or the two-byte slave control reply.
void TLFSFillRow(TLSlaveLinkRow* row) {
    row->TLFSOpenChannel = TLFSOpenChannel;
    row->TLFSCloseChannel = TLFSCloseChannel;
    row->TLFSTransmitFrame = TLFSTransmitFrame;
    row->TLFSTransmitMessage = TLFSTransmitMessage;
    row->TLFSTransmitWithControlCode = TLFSTransmitWithControlCode;
    row->TLFSReceive = TLFSReceive;
    row->TLFSSetCanBaudrate = setCanBaudrateSlot;
    row->TLFSSetUartParameters = TLFSSetUartParameters;
    row->TLFSUartDriverCommand = TLFSUartDriverCommand;
    row->TLFSParameterCommand = parameterSlot;
    row->TLFSGetRecordList = TLFSGetRecordList;
    row->TLFSSlaveCommand = slaveCommandSlot;
    row->TLFSTesterPresentStart = testerPresentStartSlot;
    row->TLFSTesterPresentStop = testerPresentStopSlot;
    row->TLFSTesterPresentStatus = testerPresentStatusSlot;
    row->TLFSWaitSlaveTicks = TLFSWaitSlaveTicksSlot;
    row->TLFSAddCanEntry = TLFSAddCanEntry;
    row->TLFSAddUartEntry = addUartSlot;
    row->TLFSRemoveCanEntry = TLFSRemoveCanEntry;
    row->TLFSRemoveUartEntry = TLFSRemoveUartEntry;
    row->TLFSTransferBlock = TLFSTransferBlock;
    row->TLFSSlaveControl = slaveControlSlot;
}
