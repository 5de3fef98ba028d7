// The Osprey transport layer's device open, channels and system commands.
#include "legacyosprey/tld_transport.h"

#include "tld_command.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>

using namespace tld;

namespace {

constexpr uint8_t kOpenDevice = 1;
// This command, kUart1 and kParameters1 each start a pair; the second member has no name and is
// reached by adding index - 1 or selector - 1, giving 2 and 3, 4 and 5, 13 and 14.
constexpr uint8_t kCanRate1 = 2;
constexpr uint8_t kUart1 = 4;
constexpr uint8_t kSlaveControl = 6;
constexpr uint8_t kTesterPresentStart = 10;
constexpr uint8_t kTesterPresentStop = 11;
constexpr uint8_t kTesterPresentState = 12;
constexpr uint8_t kParameters1 = 13;
constexpr uint8_t kEcho = 15;
constexpr uint8_t kSlaveValue = 16;
constexpr uint8_t kRecordList = 18;
constexpr uint8_t kConfigure = 19;
constexpr uint8_t kTesterPresentMark = 200;

// The version field starts at 36 and takes four bytes, so 40 is the shortest reply that holds both
// fields read from it.
constexpr uint32_t kOpenReplyBytes = 40;
constexpr uint32_t kCableAt = 34;
constexpr uint32_t kVersionAt = 36;
constexpr uint8_t kChannelOpen = 1;
constexpr uint8_t kChannelClose = 0;
constexpr uint16_t kOpenCodeMax = TL_CONTROL_CODE_MAX - 4;
// One byte of each frame goes to the command number.
constexpr uint16_t kEchoPiece = TLD_FRAME_BYTES - 1;

// Nothing for the channel's device: not an Osprey channel with its card.
bool usable(const TLChannelContext* channel) {
    return channel && channel->card && TLDDeviceOfChannel(channel);
}

// Statuses 0 to 3 are answers and pass unchanged; from 4 on they are errors. So 2 stays 2, while 5
// becomes TL_FIRST_ERROR | 5. slaveStatus differs in treating every nonzero value as an error.
TLStatus tpStatus(uint8_t status) {
    return status < 4 ? TLStatus(status) : TLStatus(TL_FIRST_ERROR | status);
}

// A system command whose one-byte reply is a status.
TLStatus statusCommand(TLDDevice* d, const uint8_t* payload, uint32_t length, uint8_t* status) {
    uint32_t got = 0;
    const TLStatus r = system(d, payload, length, status, 1, &got, &d->commandLock);
    // A dialog that succeeds without a data byte counts as a timeout. TL_OK means only that
    // `status` was filled; each caller maps the value itself, since the mappings differ.
    if (r != TL_OK || got < 1) return TL_TIMEOUT;
    return TL_OK;
}

} // namespace

// Opens in two stages: local resources first, then the open command, whose reply supplies the
// cable type and firmware version. The device is marked ready only after both stages succeed.
int16_t TLDOpenDevice(TLDDevice* d, uint16_t openFlags) {
    if (!d) return SI_INVALID_PARAMETER;
    // The two flags are independent bits of one option byte: both set gives 10, neither gives 0.
    const uint8_t option = uint8_t((openFlags & TLD_OPEN_FLAG_OPTION2 ? 2 : 0) |
                                   (openFlags & TLD_OPEN_FLAG_OPTION8 ? 8 : 0));
    d->localSlave = 1;
    d->tlSession.store(1);
    // While cardD is set, another open reuses the card and its streams and only repeats the
    // dialog. This also holds after an open whose dialog failed, since that path releases nothing.
    if (!d->cardD) {
        TLCardContext* card = nullptr;
        if (const int r = TLAllocateResources(d, 0, d->channelCount, &card)) return int16_t(r);
        d->cardD = card;
        delete[] d->streams;
        d->streams = OSNewArray<TLDChannelStream>(card->channelCount);
        // The count follows the allocation, so it is never above zero without an array.
        // TLDOpenChannel checks channel numbers against it before indexing.
        d->streamCount = d->streams ? card->channelCount : 0;
        if (!d->streams) {
            TLReleaseResources(d);
            return SI_NO_MEMORY;
        }
    }
    const uint8_t payload[2] = {kOpenDevice, option};
    uint8_t reply[kOpenReplyBytes] = {};
    uint32_t got = 0;
    OSEnterLock(&d->commandLock);
    // The request is built by hand because system() offers no way to set a limit other than the
    // default; the lock it would have taken is taken here instead.
    Request q{d, kTypeSystem, payload, sizeof payload, reply, sizeof reply};
    q.limitMs = TLD_OPEN_LIMIT_MS;
    const int16_t r = run(q, &got);
    OSLeaveLock(&d->commandLock);
    // A reply too short to hold the fields leaves nothing behind.
    if (r != SIO_OK || got < kOpenReplyBytes) {
        TracePrintf("TLDOpenDevice: no answer (%d, %u bytes)\n", int(r), unsigned(got));
        return TLD_OPEN_FAILED;
    }
    d->cableType = get16(reply + kCableAt);
    d->firmwareVersion = get32(reply + kVersionAt);
    // The version splits at 10000 and each part is capped to fit a byte: 20015 gives 2 and 15,
    // while a remainder of 300 is stored as 255.
    d->versionBytes[0] = uint8_t(std::min<uint32_t>(d->firmwareVersion / 10000, 255));
    d->versionBytes[1] = uint8_t(std::min<uint32_t>(d->firmwareVersion % 10000, 255));
    d->deviceReady = 1;
    return SI_OK;
}

// On success the result is the slave's channel number itself, not TL_OK, so callers must treat
// small nonzero values as channels.
TLStatus TLDOpenChannel(TLChannelContext* channel, const uint8_t* controlCode) {
    if (!usable(channel)) return TL_NOT_FOR_LETTER;
    TLDDevice* d = TLDDeviceOfChannel(channel);
    // Three head bytes, then the longest control code with its end byte. A null code parses to
    // length 0, and just the head is sent.
    uint8_t payload[3 + TL_CONTROL_CODE_MAX + 1];
    uint16_t length = 0;
    if (parseCode(controlCode, payload + 3, &length) != TL_OK) return TL_BAD_CONTROL_CODE;
    if (length > kOpenCodeMax) {
        Prompt("Control code is too long!\n");
        return TL_BAD_CONTROL_CODE;
    }
    payload[0] = kChannelOpen;
    payload[1] = uint8_t(channel->kind);
    payload[2] = uint8_t(channel->index);
    uint8_t number = 0;
    uint32_t got = 0;
    // Held from the request until the bookkeeping is done, so that no other open or close changes
    // openSlave between the slave's answer and its entry here.
    OSEnterLock(&d->channelLock);
    Request q{d, kTypeChannel, payload, uint32_t(length + 3), &number, 1};
    // If this is the channel's own protocol thread and it is asked to abort, the wait may unwind
    // it. The lock is named so that it can be let go first; an unwind that does not return would
    // otherwise leave it held.
    q.abortChannel = channel;
    q.heldLock = &d->channelLock;
    const int16_t r = run(q, &got);
    // Stays in place for a failed dialog and for a reply that is not exactly one byte.
    TLStatus result = TL_TIMEOUT;
    if (r == SIO_OK && got == 1) {
        // The number later indexes `streams`, so it must lie within both counts. A value outside
        // them is taken as the slave's error code and reported with the error bits added.
        if (number < d->channelCount && number < d->streamCount) {
            if (d->openSlaveCount < TLD_CHANNELS) d->openSlave[d->openSlaveCount++] = number;
            TLAddOpenChannel(channel, number);
            d->streams[number].slaveChannel = number;
            result = number;
        } else {
            result = TLStatus(TL_FIRST_ERROR | number);
        }
    }
    OSLeaveLock(&d->channelLock);
    return result;
}

TLStatus TLDCloseChannel(TLChannelContext* channel, uint16_t slaveChannel) {
    if (!usable(channel)) return TL_NOT_FOR_LETTER;
    TLDDevice* d = TLDDeviceOfChannel(channel);
    // The number travels as one byte. Without this check 0x103 would be cut to 3 and close a
    // different channel.
    if (slaveChannel > 0xFF) return TL_BLOCKED;
    const uint8_t payload[2] = {kChannelClose, uint8_t(slaveChannel)};
    OSEnterLock(&d->channelLock);
    Request q{d, kTypeChannel, payload, sizeof payload, nullptr, 0};
    q.abortChannel = channel;
    q.heldLock = &d->channelLock;
    const int16_t r = run(q);
    // The local records change only once the slave has answered; after a failed dialog the channel
    // still counts as open.
    if (r == SIO_OK) {
        uint16_t* end = d->openSlave + d->openSlaveCount;
        uint16_t* at = std::find(d->openSlave, end, slaveChannel);
        if (at != end) {
            // Closes the gap and keeps the order: removing 5 from 2, 5, 7 leaves 2, 7. A number
            // that is not in the list changes nothing here.
            std::copy(at + 1, end, at);
            --d->openSlaveCount;
        }
        TLRemoveOpenChannel(channel, slaveChannel);
    }
    OSLeaveLock(&d->channelLock);
    return r == SIO_OK ? TL_OK : TL_TIMEOUT;
}

TLStatus TLDSetCanBaudrate(TLChannelContext* channel, uint32_t bitRate, uint16_t value) {
    if (!usable(channel)) return TL_NOT_FOR_LETTER;
    if (channel->kind != TL_CHANNEL_KIND_CAN || (channel->index != 1 && channel->index != 2))
        return TL_BLOCKED;
    // Channel index 1 gives command 2 and index 2 gives command 3, which is why the index was
    // checked above.
    uint8_t payload[7] = {uint8_t(kCanRate1 + channel->index - 1)};
    put32(payload + 1, bitRate);
    put16(payload + 5, value);
    channel->bitRate.store(bitRate);
    uint8_t status = 0;
    const TLStatus r = statusCommand(TLDDeviceOfChannel(channel), payload, sizeof payload, &status);
    return r != TL_OK ? r : slaveStatus(status);
}

TLStatus TLDSetUartParameters(TLChannelContext* channel, uint32_t baudRate, uint16_t format1,
                              uint16_t format2, uint16_t format3) {
    if (!usable(channel)) return TL_NOT_FOR_LETTER;
    if (channel->kind != TL_CHANNEL_KIND_UART || (channel->index != 1 && channel->index != 2))
        return TL_BLOCKED;
    const TLCardContext* card = channel->card;
    // Tells the slave whether this is the card's sole channel of its kind. The channel itself is
    // skipped by address, so a card with one UART sends 1 and a card with two sends 0.
    bool only = true;
    for (uint16_t i = 0; i < card->channelCount; ++i)
        if (&card->channels[i] != channel && card->channels[i].kind == channel->kind) only = false;
    uint8_t payload[9] = {uint8_t(kUart1 + channel->index - 1)};
    put32(payload + 1, baudRate);
    // Only the low byte of each format value is sent.
    payload[5] = uint8_t(format1);
    payload[6] = uint8_t(format2);
    payload[7] = uint8_t(format3);
    payload[8] = only ? 1 : 0;
    uint8_t status = 0;
    const TLStatus r = statusCommand(TLDDeviceOfChannel(channel), payload, sizeof payload, &status);
    if (r != TL_OK) return r;
    // Statuses 1 and 2 have codes of their own and the rest share one, so slaveStatus cannot be
    // used here.
    switch (status) {
    case 0:
        return TL_OK;
    case 1:
        return TL_BLOCKED;
    case 2:
        return TL_SLAVE_STATUS_2;
    default:
        return TL_NOT_FOR_HARDWARE;
    }
}

TLStatus TLDParameterCommand(TLCardContext* card, uint8_t flag, uint16_t selector,
                             const uint16_t* values, uint16_t count) {
    TLDDevice* d = TLDDeviceOfCard(card);
    if (!d) return TL_NOT_FOR_LETTER;
    // This bound has to come before the payload is filled, since the array is sized for
    // TLD_PARAMETERS_MAX values. A count of 0 is allowed, and then `values` may be null.
    if (count > TLD_PARAMETERS_MAX) return TL_BAD_CONTROL_CODE;
    if (selector != 1 && selector != 2) return TL_BLOCKED;
    if (count && !values) return TL_NOT_FOR_LETTER;
    uint8_t payload[3 + 2 * TLD_PARAMETERS_MAX] = {uint8_t(kParameters1 + selector - 1),
                                                   uint8_t(count), flag};
    for (uint16_t i = 0; i < count; ++i)
        put16(payload + 3 + 2 * i, values[i]);
    uint8_t status = 0;
    // Only the filled part is sent: four values make 3 + 8 = 11 bytes.
    const TLStatus r = statusCommand(d, payload, 3u + 2u * count, &status);
    return r != TL_OK ? r : slaveStatus(status);
}

// Two of the three answer bytes go to `reply`, which may be null, and the third is the return
// value. A failed or short dialog returns TLD_CONTROL_FAILED through the same byte.
uint8_t TLDSlaveControl(TLDeviceContext* device, const uint8_t request[3], uint8_t reply[2]) {
    TLDDevice* d = TLDDeviceOf(device);
    if (!d || !request) return TLD_CONTROL_FAILED;
    const uint8_t payload[4] = {kSlaveControl, request[0], request[1], request[2]};
    uint8_t answer[3] = {};
    uint32_t got = 0;
    if (system(d, payload, sizeof payload, answer, sizeof answer, &got, &d->commandLock) != TL_OK ||
        got < sizeof answer)
        return TLD_CONTROL_FAILED;
    if (reply) {
        reply[0] = answer[0];
        reply[1] = answer[1];
    }
    return answer[2];
}

// Dispatches on `code`: 8 reads a 16-bit value, TL_CONFIGURE_COMMAND sends a block, and other
// codes are turned down without a dialog.
int16_t TLDSlaveCommand(TLDDevice* d, uint16_t code, const uint8_t* data, uint16_t length,
                        uint16_t* value, uint16_t room) {
    if (!d) return SI_INVALID_PARAMETER;
    if (code == 8) {
        if (length < 2 || !data) return TLD_CONTROL_FAILED;
        const uint8_t payload[4] = {kSlaveValue, data[0], data[1], 2};
        uint8_t answer[3] = {};
        uint32_t got = 0;
        if (system(d, payload, sizeof payload, answer, sizeof answer, &got, &d->commandLock) !=
                TL_OK ||
            got < 2)
            return TLD_CONTROL_FAILED;
        // `room` is counted in bytes. With less than two, or a null `value`, the command still
        // succeeds and the value is dropped.
        if (value && room >= 2) *value = get16(answer);
        return SI_OK;
    }
    if (code == TL_CONFIGURE_COMMAND) {
        if ((length && !data) || length > TLD_FRAME_BYTES - 1) return TLD_COMMAND_FAILED;
        uint8_t payload[TLD_FRAME_BYTES] = {kConfigure};
        if (length) std::memcpy(payload + 1, data, length);
        uint8_t answer[TLD_FRAME_BYTES];
        // The answer's content and length are not examined; a successful dialog is enough.
        return system(d, payload, length + 1u, answer, sizeof answer, nullptr, &d->commandLock) ==
                       TL_OK
                   ? int16_t(SI_OK)
                   : TLD_COMMAND_FAILED;
    }
    return TLD_UNKNOWN_COMMAND;
}

void TLDBuildConfigureBlock(uint8_t block[TL_CONFIGURE_BLOCK_BYTES], uint16_t mode, uint32_t value,
                            const uint8_t* first, const uint8_t* third) {
    BIBuildConfigureBlock(block, mode, value, first, nullptr, third, 0);
    // Must follow the builder so that this value is the one that stands. It takes bits 2 and 3 of
    // the mode: 0x0D gives 3, and 0x14 gives 1.
    block[3] = uint8_t((mode >> 2) & 0x03); // the mode's bits as they are, none made up
}

int16_t TLDConfigureBlock(TLDDevice* d, uint16_t mode, uint32_t value, const uint8_t* first,
                          const uint8_t* third) {
    uint8_t block[TL_CONFIGURE_BLOCK_BYTES];
    TLDBuildConfigureBlock(block, mode, value, first, third);
    return TLDSlaveCommand(d, TL_CONFIGURE_COMMAND, block, sizeof block, nullptr, 0);
}

// `room` is the capacity in records on entry and the number copied on return, set to 0 if the
// dialog fails. The reply is a 16-bit count followed by the records.
uint16_t TLDGetRecordList(TLCardContext* card, uint8_t* records, uint16_t* room) {
    TLDDevice* d = TLDDeviceOfCard(card);
    if (!d || !room || (*room && !records)) return uint16_t(TLD_COMMAND_FAILED);
    const uint8_t payload[1] = {kRecordList};
    uint8_t reply[TLD_FRAME_BYTES];
    uint32_t got = 0;
    if (system(d, payload, 1, reply, sizeof reply, &got, &d->commandLock) != TL_OK || got < 2) {
        *room = 0;
        return uint16_t(TLD_COMMAND_FAILED);
    }
    // The slave's count says what it meant to send; only what came is copied.
    const uint16_t present = uint16_t((got - 2) / TLD_RECORD_BYTES);
    // If the slave announces 10 records, 6 arrived and the caller has room for 4, then 4 are
    // copied.
    const uint16_t n = std::min({get16(reply), present, *room});
    if (n) std::memcpy(records, reply + 2, size_t(n) * TLD_RECORD_BYTES);
    *room = n;
    return TL_OK;
}

TLStatus TLDTesterPresentStart(TLChannelContext* channel, const uint8_t* controlCode, uint16_t id) {
    if (!usable(channel)) return TL_NOT_FOR_LETTER;
    uint8_t payload[9 + TL_CONTROL_CODE_MAX + 1];
    uint16_t length = 0;
    if (parseCode(controlCode, payload + 9, &length) != TL_OK) return TL_BAD_CONTROL_CODE;
    if (length + 3 > TLD_TP_CODE_MAX) {
        Prompt("TLDTesterPresentStart control code is too long!\n");
        return TL_BAD_CONTROL_CODE;
    }
    payload[0] = kTesterPresentStart;
    put32(payload + 1, id);
    // Counts what follows this byte: mark, kind, index and the code. A code of 10 bytes gives 13
    // here and a payload of 19 in all.
    payload[5] = uint8_t(length + 3);
    payload[6] = kTesterPresentMark;
    payload[7] = uint8_t(channel->kind);
    payload[8] = uint8_t(channel->index);
    uint8_t status = 0;
    const TLStatus r = statusCommand(TLDDeviceOfChannel(channel), payload, 9u + length, &status);
    return r != TL_OK ? r : tpStatus(status);
}

namespace {

// Stop and state differ only in their command byte. They need the card and the id, which is
// widened to the same four bytes as in the start command, but no channel.
TLStatus idCommand(TLCardContext* card, uint8_t command, uint16_t id) {
    TLDDevice* d = TLDDeviceOfCard(card);
    if (!d) return TL_NOT_FOR_LETTER;
    uint8_t payload[5] = {command};
    put32(payload + 1, id);
    uint8_t status = 0;
    const TLStatus r = statusCommand(d, payload, sizeof payload, &status);
    return r != TL_OK ? r : tpStatus(status);
}

} // namespace

TLStatus TLDTesterPresentStop(TLCardContext* card, uint16_t id) {
    return idCommand(card, kTesterPresentStop, id);
}

// The slave's answer is the return value: 0 to 3 come back as they are, higher ones as errors. The
// channel argument is not used.
TLStatus TLDTesterPresentStatus(TLChannelContext*, TLCardContext* card, uint16_t id) {
    return idCommand(card, kTesterPresentState, id);
}

// Sends the bytes in pieces that fit a frame and compares each answer before sending the next,
// stopping at the first mismatch. A length of 0 succeeds without a dialog.
int16_t TLDEchoTest(TLDDevice* d, const uint8_t* bytes, uint16_t length) {
    if (!d || (length && !bytes) || length > TLD_ECHO_MAX) return SI_INVALID_PARAMETER;
    for (uint16_t done = 0; done < length;) {
        const uint16_t n = std::min<uint16_t>(uint16_t(length - done), kEchoPiece);
        uint8_t payload[TLD_FRAME_BYTES] = {kEcho};
        std::memcpy(payload + 1, bytes + done, n);
        uint8_t reply[TLD_FRAME_BYTES];
        uint32_t got = 0;
        // Taken for each piece, not for the whole test, so other commands can get in between
        // pieces.
        OSEnterLock(&d->commandLock);
        const int16_t r = run({d, kTypeSystem, payload, n + 1u, reply, sizeof reply}, &got);
        OSLeaveLock(&d->commandLock);
        // SIO_ACKNOWLEDGED means the limit ran out without data, so it is reported as no answer;
        // other failures keep their code.
        if (r != SIO_OK) return r == SIO_ACKNOWLEDGED ? int16_t(SIO_NO_ANSWER) : r;
        if (got != n || std::memcmp(reply, bytes + done, n) != 0) {
            TracePrintf(".. error\n");
            return SI_UNEXPECTED_RESPONSE;
        }
        done = uint16_t(done + n);
    }
    return SI_OK;
}
