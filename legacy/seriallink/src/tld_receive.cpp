// The Osprey transport layer's receive: a message in pieces of at most 250 bytes.
#include "legacyosprey/tld_transport.h"

#include "tld_command.h"

#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>

using namespace tld;

namespace {

constexpr uint32_t kTotalBytes = 2; // the first piece's u16 total length

// Copies what fits of a piece into the caller's buffer.
struct Receipt {
    uint8_t* buffer;
    uint16_t room;
    uint32_t copied = 0;
    uint32_t arrived = 0;
    void take(const uint8_t* data, uint32_t n) {
        const uint32_t fit = std::min<uint32_t>(n, room - copied);
        if (fit) std::memcpy(buffer + copied, data, fit);
        copied += fit;
        arrived += n;
    }
};

} // namespace

TLStatus TLDReceive(TLChannelContext* channel, uint16_t slaveChannel, uint8_t* buffer,
                    uint16_t* length) {
    TLDDevice* d = TLDDeviceOfChannel(channel);
    if (!d || !length || !TLSpanValid(buffer, *length)) return TL_NOT_FOR_LETTER;
    if (slaveChannel > 0xFF) return TL_BLOCKED;
    Receipt got{buffer, *length};
    *length = 0;
    const uint8_t payload[1] = {uint8_t(slaveChannel)};
    uint8_t reply[TLD_FRAME_BYTES];
    uint32_t n = 0;
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    OSEnterLock(&d->receiveLock);
    Request q{d, kTypeReceive, payload, sizeof payload, reply, sizeof reply};
    q.abortChannel = channel;
    q.heldLock = &d->receiveLock;
    TLStatus result = TL_TIMEOUT;
    if (run(q, &n) == SIO_OK && n >= kTotalBytes) {
        const uint16_t total = get16(reply);
        if (total > got.room)
            TracePrintf("#### Warning, TLDReceive() is truncating data %d->%d!\n", int(total),
                        int(got.room));
        got.take(reply + kTotalBytes, std::min<uint32_t>(n - kTotalBytes, total));
        // The rest comes in further pieces; what does not fit is fetched and dropped, so that
        // the next receive starts with the next message.
        q.payload = nullptr;
        q.length = 0;
        q.fresh = false;
        result = TL_OK;
        while (got.arrived < total) {
            const uint32_t spent = OSStopwatchElapsed(&sw);
            if (spent >= TLD_COMMAND_LIMIT_MS || abortLocalSlave(channel, &d->receiveLock)) {
                result = TL_TIMEOUT;
                break;
            }
            waitTurn();
            q.limitMs = TLD_COMMAND_LIMIT_MS - spent;
            // A piece without data would never complete the message.
            if (run(q, &n) != SIO_OK || n == 0) {
                result = TL_TIMEOUT;
                break;
            }
            got.take(reply, std::min<uint32_t>(n, total - got.arrived));
        }
    }
    OSLeaveLock(&d->receiveLock);
    // The caller is told what its buffer holds, never the length the slave announced.
    if (result == TL_OK) *length = uint16_t(got.copied);
    return result;
}
