// The further operations of the engine's channel API.
#include "legacydrv/bic_further.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/si_slave_services.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dispatch.h"

// Carries the engine's less common channel operations, from bit rates and timers to slave messages
// and block transfers. Some calls forward whole, some act on the channel context themselves, and
// others pick a back-end by the hardware letter or family and call it through its row with a
// fallback result. Sending a slave block builds a request and runs it through the slave dialog.
// The two device-request calls meet in one flag of the device: one thread raises it and waits,
// another clears it.
TLStatus BICSetCanBaudrateTL(const TLChannelHandle* handle, uint32_t bitRate, uint16_t option) {
    return BISetCanBaudrate(handle, bitRate, option);
}

TLStatus BICSetUartParametersTL(const TLChannelHandle* handle, uint32_t baudRate, uint16_t format1,
                                uint16_t format2, uint16_t format3) {
    return BISetUartParameters(handle, baudRate, format1, format2, format3);
}

uint32_t BICChannelPollFlagTL(const TLChannelHandle* handle, uint32_t eventMask) {
    return TLChannelPoll(handle, eventMask, 1);
}

// Null is the result for an unbound handle and also the fallback handed to the back-end call, so
// it does not tell the caller which of the two happened.
uint8_t* BICReadSlaveMessageTL(const TLChannelHandle* handle, uint16_t* length, uint8_t* valueC,
                               uint16_t* valueB, uint16_t* valueA, uint8_t* valueD,
                               uint8_t* valueE) {
    if (!handle || !handle->channel) return nullptr;
    return TLCallSlot(TLLocalSlaveBackend(), &TLLocalSlaveRow::GpdReceiveMessage, nullptr, handle,
                      length, valueC, valueB, valueA, valueD, valueE);
}

uint8_t* BICWriteSlaveResponseTL(const TLChannelHandle* handle, uint16_t length, uint8_t type,
                                 uint8_t* message, uint8_t value4, uint8_t value3, uint16_t value2,
                                 uint16_t value1, uint16_t nextMax) {
    if (!handle || !handle->channel) return nullptr;
    return TLCallSlot(TLLocalSlaveBackend(), &TLLocalSlaveRow::GpdCommitMessage, nullptr, handle,
                      length, type, message, value4, value3, value2, value1, nextMax);
}

TLStatus BICTesterPresentStartTL(const TLChannelHandle* handle, const uint8_t* controlCode,
                                 uint16_t id) {
    return TesterPresentStartTL(handle, controlCode, id);
}

TLStatus BICTesterPresentStopTL(const TLChannelHandle* handle, uint16_t id) {
    return TesterPresentStopTL(handle, id);
}

TLStatus BICTesterPresentStatusTL(const TLChannelHandle* handle, uint16_t channel) {
    return BITesterPresentStatus(handle, channel);
}

TLStatus BICStartTimerTL(const TLChannelHandle* handle, uint16_t timer, uint16_t milliseconds) {
    if (!handle || !handle->channel) return TL_NOT_FOR_LETTER;
    TLStartChannelTimer(handle->channel, timer, milliseconds);
    return TL_OK;
}

// An unbound handle also gives 0, so 0 alone does not prove that a timer has run out.
uint16_t BICTimerRemainingTL(const TLChannelHandle* handle, uint16_t timer) {
    if (!handle || !handle->channel) return 0;
    return TLChannelTimerRemaining(handle->channel, timer);
}

TLStatus BICTerminateChannelTL(const TLChannelHandle* handle) {
    if (!handle || !handle->channel) return TL_NOT_FOR_LETTER;
    // Like the abort, this only leaves a request in the context and returns at once;
    // BICAllocChannelTL clears it for the next binding.
    handle->channel->terminate.store(1);
    return TL_OK;
}

TLStatus BICSelectMuxPinTL(TLDeviceContext* device, uint16_t pin, uint16_t option) {
    const TLRoute r = TLRouteOfDevice(device);
    if (r.family != TLFamily::Quasar) return TL_QUERY_FAILED;
    // The back-end needs somewhere to put a value; it is dropped here, and the caller learns only
    // whether the selection worked.
    uint16_t value = 0;
    const int status = TLCallSlot(TLQuasarBackend(), &TLQuasarRow::SIQuasarSelectMuxPin,
                                  SI_INVALID_PARAMETER, device, pin, option, &value);
    return status == SI_OK ? TL_OK : TL_QUERY_FAILED;
}

// Drops received bytes without copying them. The index is loaded and stored in separate steps, so
// only the ring's one reader may call this.
TLStatus BICAdvanceReceiveRingTL(const TLChannelHandle* handle, uint16_t count) {
    if (!handle || !handle->channel) return TL_NOT_FOR_LETTER;
    TLChannelContext* ch = handle->channel;
    const uint16_t read = ch->receiveReadIndex.load();
    const uint16_t write = ch->receiveWriteIndex.load(std::memory_order_acquire);
    // The distance below is right only for indices inside the ring, so anything else is refused
    // before the read index moves.
    if (read >= TL_RECEIVE_RING_SIZE || write >= TL_RECEIVE_RING_SIZE) return TL_NOT_FOR_LETTER;
    // The reader moves past bytes the writer has put there, never past the write position.
    const uint16_t held = uint16_t((write + TL_RECEIVE_RING_SIZE - read) % TL_RECEIVE_RING_SIZE);
    // Asking for more than is held is no error; it empties the ring. With read 3 before the end
    // and write at 5, 8 bytes are held: a count of 20 steps 8 and leaves read at 5, equal to
    // write.
    const uint16_t step = count < held ? count : held;
    // Release order makes the reader's earlier accesses to these bytes complete before the writer
    // can see the space as free.
    ch->receiveReadIndex.store(uint16_t((read + step) % TL_RECEIVE_RING_SIZE),
                               std::memory_order_release);
    return TL_OK;
}

TLStatus BICTransmitWithControlCodeTL(const TLChannelHandle* handle, uint16_t number,
                                      const uint8_t* controlCode, const uint8_t* data,
                                      uint16_t length, uint16_t streamLength) {
    return BITransmitWithControlCode(handle, number, controlCode, data, length, streamLength);
}

SIStatus BICSlaveDialogTL(TLDeviceContext* device, uint16_t channel, uint16_t writeCount,
                          const TLDataPiece* writeItems, uint16_t readCount,
                          const TLDataPiece* readItems) {
    return TLSlaveRequest(device, channel, writeCount, writeItems, readCount, readItems);
}

namespace {

constexpr uint8_t kSlaveBlockCommand = 12;

// Prefers the device the route names and falls back to the one recorded in the context. The result
// can still be null, so callers check it.
TLDeviceContext* deviceOf(const TLChannelHandle* handle) {
    if (!handle || !handle->channel) return nullptr;
    const TLRoute r = TLRouteOfChannel(handle);
    return r.device ? r.device : handle->channel->device;
}

} // namespace

SIStatus BICSendSlaveBlockTL(const TLChannelHandle* handle, uint16_t channel, const uint8_t* data,
                             uint16_t length) {
    TLDeviceContext* device = deviceOf(handle);
    // Null data is accepted only with length 0; the third piece is then empty, but command and
    // size are still sent.
    if (!device || (length && !data)) return SI_INVALID_PARAMETER;
    uint8_t command = kSlaveBlockCommand;
    // The length goes low byte first: 300 (0x012C) is sent as 0x2C, 0x01.
    uint8_t size[2] = {uint8_t(length), uint8_t(length >> 8)};
    uint8_t reply[2] = {};
    // The same piece type serves writes and reads, hence the cast; the block is only a source
    // here. The order of the pieces is the order of the request: command, size, data.
    const TLDataPiece writes[] = {{&command, 1}, {size, 2}, {const_cast<uint8_t*>(data), length}};
    const TLDataPiece reads[] = {{reply, 2}};
    return BICSlaveDialogTL(device, channel, 3, writes, 1, reads);
}

TLStatus BICTransferBlockTL(const TLChannelHandle* handle, const uint8_t* data, uint16_t length) {
    // The limit itself is already too long. A bad length or missing data gives the same result as
    // a letter without block transfer, so the caller cannot tell them apart.
    if (length >= TL_TRANSFER_BLOCK_LIMIT || (length && !data)) return TL_NOT_OFFERED;
    const TLRoute r = TLRouteOfChannel(handle);
    switch (r.letter) {
    case TL_LETTER_MERLIN:
    case TL_LETTER_QUASAR:
        return TLCallSlot(TLDprBackend(), &TLDprRow::TLACTransferBlock, TL_NOT_OFFERED, r.channel,
                          data, length);
    case TL_LETTER_PLOVER:
        return TLCallSlot(TLSlaveLinkBackend(), &TLSlaveLinkRow::TLFSTransferBlock, TL_NOT_OFFERED,
                          r.channel, data, length);
    default:
        return TL_NOT_OFFERED;
    }
}

// Hands out a pointer into storage that belongs to the card or the device, so the caller must not
// free it. More letters are served here than in BICTransferBlockTL: Harrier and Quasar-IP have a
// block to fetch but are refused there.
void* BICGetTransferBlock(const TLChannelHandle* handle, uint16_t channel) {
    const TLRoute r = TLRouteOfChannel(handle);
    if (!r.card || channel >= r.card->channelCount) return nullptr;
    switch (r.letter) {
    case TL_LETTER_MERLIN:
    case TL_LETTER_QUASAR:
        if (!r.card->transferAreas) return nullptr;
        // The areas lie one behind the other, one per channel, and the pointer skips the first 2
        // bytes of its area: channel 2 gets offset 2 * TL_TRANSFER_AREA_BYTES + 2.
        return r.card->transferAreas + size_t(TL_TRANSFER_AREA_BYTES) * channel + 2;
    case TL_LETTER_PLOVER:
    case TL_LETTER_HARRIER:
    case TL_LETTER_QUASAR_IP: {
        if (!r.device || !r.device->transferBlocks) return nullptr;
        void* record = r.device->transferBlocks[channel];
        if (!record) return nullptr;
        const uint32_t tag = TL_TRANSFER_READY_TAG;
        auto* bytes = static_cast<uint8_t*>(record);
        // Written byte by byte, low byte first, so the layout depends neither on the host's byte
        // order nor on the record's alignment. Each successful fetch overwrites the first four
        // bytes of the record again.
        for (int i = 0; i < 4; ++i)
            bytes[i] = uint8_t(tag >> (8 * i));
        return record;
    }
    default:
        return nullptr;
    }
}

namespace {

bool requestCleared(const void* device) {
    return static_cast<const TLDeviceContext*>(device)->deviceWait.load() == 0;
}

} // namespace

TLStatus BICWaitDeviceRequest(const TLChannelHandle* handle) {
    TLDeviceContext* device = deviceOf(handle);
    if (!device) return TL_NOT_FOR_LETTER;
    // Raised before the wait begins, so a clear that arrives in between is still seen: the wait
    // looks at the flag's state, not at an event. The flag is one per device, so waits started
    // through different channels share it, and one clear, or the time-out of one of them, ends
    // them all.
    device->deviceWait.store(1);
    if (OSWaitUntil(requestCleared, device, TL_DEVICE_REQUEST_WAIT_MS)) return TL_OK;
    // Nobody took the request back: clear it, so that a channel wait parked on it goes on.
    device->deviceWait.store(0);
    return TL_TIMEOUT;
}

// Any handle of the same device will do, not just the waiting one. With no wait pending the flag
// simply stays 0.
TLStatus BICClearDeviceRequest(const TLChannelHandle* handle) {
    TLDeviceContext* device = deviceOf(handle);
    if (!device) return TL_NOT_FOR_LETTER;
    device->deviceWait.store(0);
    return TL_OK;
}
