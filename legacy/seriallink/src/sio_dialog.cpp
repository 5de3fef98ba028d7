/*
 * Exchanges framed requests and replies with a slave over a serial link, one dialog at a time in
 * the whole process. SioDialog takes the shared busy flag, has SioBuildRequest frame the payload,
 * sends the frame and reads the reply. When that goes wrong, resync asks for a reply with a sync
 * frame, and SioDialog then takes that reply, sends the same request again or declares the link
 * dead. The dead mark is shared by all links and makes later dialogs fail at once, until
 * SioClearDeadLink or SioDialogResetProcessState lifts it.
 */
#include "legacysio/sio_dialog.h"

#include "legacycommon/lc_crc.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cstring>

namespace {

std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
std::atomic<bool> g_dead{false};
SioDialogStats g_stats;

constexpr uint32_t kBusyStepMs = 200;
constexpr int kResyncZeros = 252;
constexpr int kAttemptsToFail = 3;
constexpr int kTimeoutsToFail = 2;

// A reply as read: every byte (header, length, data, CRC), the data length.
struct Reply {
    uint8_t bytes[2 + 255];
    uint32_t dataLength = 0;
    uint8_t header() const { return bytes[0]; }
    const uint8_t* data() const { return bytes + 2; }
};

// Reads a reply with echo and checks its CRC. A length that cannot hold the CRC is a CRC
// failure like a wrong check, so no data length is taken from it.
int16_t readReply(SioLink* link, Reply& r) {
    int16_t res = SioReadEcho(link, r.bytes, 2);
    if (res != 0) return res;
    const uint32_t length = std::min<uint32_t>(r.bytes[1], SIO_REPLY_LENGTH_MAX);
    res = SioReadEcho(link, r.bytes + 2, length);
    if (res != 0) return res;
    if (length == 0) return SIO_CRC_ERROR;
    // Up to length 10 a single CRC byte ends the reply, above that two, low byte first. The length
    // byte counts data and CRC but not the two leading bytes: length 5 means 4 data bytes, a CRC
    // taken over the first 6 bytes and the check at index 6.
    if (length <= 10) {
        if (uint8_t(Crc16(r.bytes, length + 1)) != r.bytes[length + 1]) return SIO_CRC_ERROR;
        r.dataLength = length - 1;
    } else {
        const uint16_t got = uint16_t(r.bytes[length] | r.bytes[length + 1] << 8);
        if (Crc16(r.bytes, length) != got) return SIO_CRC_ERROR;
        r.dataLength = length - 2;
    }
    return SIO_OK;
}

uint8_t sequenceOf(const Reply& r) {
    return r.header() & 7;
}

// 0: the slave's reply to the pending request came; 1: a reply to another; else a failure.
int16_t resync(SioLink* link, Reply& r) {
    g_stats.resyncs.fetch_add(1);
    const uint8_t zero = 0;
    for (int i = 0; i < kResyncZeros; ++i) {
        SioWriteBytes(link, &zero, 1);
        SioWaitTxEmpty(link);
    }
    SioPurge(link);
    uint8_t sync[3];
    SioSyncFrame(sync);
    uint8_t answer = 0;
    // The first two sync bytes are each answered by one byte whose value is not looked at; the
    // third brings a whole reply. A missing byte here gives SIO_NO_ANSWER, on which SioDialog
    // declares the link dead without another try.
    for (int i = 0; i < 2; ++i) {
        SioWriteBytes(link, &sync[i], 1);
        if (SioRead(link, &answer) != SIO_OK) return SIO_NO_ANSWER;
    }
    SioWriteBytes(link, &sync[2], 1);
    const int16_t res = readReply(link, r);
    if (res != 0) return res;
    return sequenceOf(r) == link->sequence ? 0 : 1;
}

void endDialog(SioLink* link) {
    if (link->oneShot) {
        // The default comes back here, not the value that was set before the dialog.
        link->responseTimeoutMs = SIO_RESPONSE_TIMEOUT_MS;
        link->oneShot = 0;
    }
    if (link->dialogCallback) link->dialogCallback(link, 1);
}

int16_t declareDead() {
    g_dead.store(true);
    return SIO_NO_ANSWER;
}

} // namespace

SioDialogStats* SioDialogStatistics() {
    return &g_stats;
}

uint32_t SioBuildRequest(uint8_t* out, uint8_t flag, uint8_t type, uint8_t sequence,
                         const void* payload, uint32_t payloadLength) {
    if (payloadLength > SIO_PAYLOAD_MAX || (payloadLength > 0 && !payload)) return 0;
    const uint32_t crcLength = payloadLength <= 8 ? 1 : 2;
    // Flag in bit 7, type in bits 3 to 6, sequence in bits 0 to 2: flag 0, type 7 and sequence 2
    // give 0x3A. A 4-byte payload has one CRC byte, so the length byte is 5 and the frame 7 bytes
    // long.
    out[0] = uint8_t((flag & 1) << 7 | (type & 15) << 3 | (sequence & 7));
    out[1] = uint8_t(payloadLength + crcLength);
    if (payloadLength > 0) std::memcpy(out + 2, payload, payloadLength);
    const uint16_t crc = Crc16(out, 2 + payloadLength);
    out[2 + payloadLength] = uint8_t(crc);
    if (crcLength == 2) out[3 + payloadLength] = uint8_t(crc >> 8);
    return 2 + payloadLength + crcLength;
}

void SioSyncFrame(uint8_t out[3]) {
    out[0] = uint8_t(SIO_REQUEST_SYNC << 3);
    out[1] = 1;
    out[2] = uint8_t(Crc16(out, 2));
}

bool SioLinkDead() {
    return g_dead.load();
}

void SioClearDeadLink() {
    g_dead.store(false);
}

// Expects no dialog to be running, since it frees the busy flag whoever holds it.
void SioDialogResetProcessState() {
    g_busy.clear();
    g_dead.store(false);
    g_stats.framesSent = 0;
    g_stats.resyncs = 0;
    g_stats.secondAttemptRecoveries = 0;
    g_stats.deadLinks = 0;
}

int16_t SioDialog(SioLink* link, void* reply, uint32_t control, uint8_t type, const void* payload,
                  uint32_t payloadLength, uint32_t replyCapacity) {
    if (g_dead.load()) return SIO_NO_ANSWER;
    // The length byte is 8 bits wide: a longer request cannot be framed.
    if (!link || payloadLength > SIO_PAYLOAD_MAX || (payloadLength > 0 && !payload))
        return SIO_TX_TIMEOUT;
    if (link->dialogCallback) {
        const int16_t r = link->dialogCallback(link, 0);
        if (r != 0) return r;
    }
    // Control 0 or 1 is the flag bit of the header. A larger value is a response timeout in
    // milliseconds for this dialog alone, and the flag is then 0.
    uint8_t flag = control <= 1 ? uint8_t(control) : 0;
    if (control > 1) {
        link->responseTimeoutMs = control;
        link->oneShot = 1;
    }
    if (g_busy.test_and_set()) {
        TracePrintf("SioDialog() reentered\n");
        uint32_t waited = 0;
        do {
            if (waited > SIO_BUSY_WAIT_MS) {
                endDialog(link); // the busy flag is the other dialog's
                return SIO_TX_TIMEOUT;
            }
            OSSleep(kBusyStepMs);
            waited += kBusyStepMs;
        } while (g_busy.test_and_set());
    }

    uint8_t request[2 + SIO_PAYLOAD_MAX + 2];
    const uint32_t requestSize =
        SioBuildRequest(request, flag, type, link->sequence, payload, payloadLength);
    g_stats.framesSent.fetch_add(1);
    OSStopwatch sw;
    OSStopwatchStart(&sw);

    Reply r;
    int attempts = 0, timeouts = 0;
    int16_t result;
    for (;;) {
        // Send, and read the reply; any failure after the first write resynchronises.
        if (SioWrite(link, 1, request, 2) != 0) {
            result = SIO_TX_TIMEOUT;
            break;
        }
        uint8_t any = 0;
        bool sent = SioRead(link, &any) == SIO_OK &&
                    SioWrite(link, 1, request + 2, int(requestSize - 2)) == 0 &&
                    SioWaitTxEmpty(link) == 0 && readReply(link, r) == 0 &&
                    sequenceOf(r) == link->sequence;
        // Evaluate, or resynchronise until the reply is one to take.
        bool done = false;
        while (!done) {
            if (sent) {
                const uint8_t kind = (r.header() >> 3) & 15;
                if (kind == SIO_REPLY_DATA) {
                    // replyLength keeps the full length when the copy is cut: 20 data bytes with a
                    // capacity of 2 copy 2 bytes and store 20.
                    if (reply) std::memcpy(reply, r.data(), std::min(replyCapacity, r.dataLength));
                    // The number moves on, from 7 back to 0, only once a reply is taken; until
                    // then a resend carries the same number.
                    link->sequence = uint8_t((link->sequence + 1) & 7);
                    link->replyLength = uint8_t(r.dataLength);
                    result = SIO_OK;
                    goto end;
                }
                if (kind == SIO_REPLY_ACK) {
                    link->sequence = uint8_t((link->sequence + 1) & 7);
                    result = SIO_ACKNOWLEDGED;
                    goto end;
                }
            }
            const int16_t rs = resync(link, r);
            if (rs == SIO_NO_ANSWER) {
                result = declareDead();
                goto end;
            }
            // The answer to this request came through the sync, so it is evaluated without sending
            // again. A reply of neither kind leads to another resync, and the third counted
            // attempt gives up, resends included.
            if (rs == 0) {
                ++attempts;
                if (attempts == 2) g_stats.secondAttemptRecoveries.fetch_add(1);
                if (attempts >= kAttemptsToFail) {
                    g_stats.deadLinks.fetch_add(1);
                    result = declareDead();
                    goto end;
                }
                sent = true; // evaluate this reply
                continue;
            }
            // This case does not count as an attempt; only the time since the first send limits
            // how often the request is repeated.
            if (rs == 1) {
                if (OSStopwatchElapsed(&sw) >= SIO_SEQUENCE_GIVE_UP_MS) {
                    result = declareDead();
                    goto end;
                }
                done = true; // the whole request again, same sequence
                continue;
            }
            if (++attempts >= kAttemptsToFail) {
                result = declareDead();
                goto end;
            }
            if (OSStopwatchElapsed(&sw) >= link->dialogTimeLimitMs &&
                ++timeouts > kTimeoutsToFail) {
                result = declareDead();
                goto end;
            }
            done = true;
        }
    }
end:
    // Released before the callback runs, so a dialog started from the callback does not find the
    // flag taken by this one.
    g_busy.clear();
    endDialog(link);
    return result;
}
