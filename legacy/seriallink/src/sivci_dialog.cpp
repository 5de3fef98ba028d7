/*
 * Carries out one request and reply at a time over the board's control socket. SIVCIControlDialog
 * sends a header and payload, then reads headers until one has the request's code and sequence
 * number; the body of a reply that does not match is read and thrown away. A transport failure is
 * recorded on the device as a link error, while an error reported by the board comes back
 * separately as an engine status. SIVCIControlRequest adds the handling of that status. The link
 * lock covers the whole exchange, so callers that already hold it must say so through lockHeld.
 */
#include "legacysl/sivci_link.h"

#include "legacysl/sivci_monitoring.h"

#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/timed_wait.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

// A device without an IP link gives -1, on which send() fails with EBADF.
int controlSocket(SIFSDevice* device) {
    return device->ipLink ? device->ipLink->controlSocket : -1;
}

uint64_t receiveDeadline(const SIVCIBoard* board) {
    return plat::deadlineAfterMs(SIVCIReceiveTimeoutMs(board));
}

} // namespace

// Loops over partial sends: with length 1000 and a first send of 600, the next one starts at data
// + 600 and asks for 400. The deadline is looked at only while the socket cannot take more data.
SIStatus SIVCISendAll(SIFSDevice* device, const uint8_t* data, uint32_t length,
                      uint64_t deadlineUs) {
    const int fd = controlSocket(device);
    uint32_t sent = 0;
    while (sent < length) {
        // MSG_DONTWAIT leaves all waiting to waitWritableUntil, where the deadline applies.
        // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        const ssize_t w = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += uint32_t(w);
            if (sent < length) OSYield();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            plat::waitWritableUntil(fd, deadlineUs) > 0)
            continue;
        TracePrintf("Error: TCPSend() %d\n", plat::toWinsockError(w < 0 ? errno : ETIMEDOUT));
        return SIVCI_SEND_FAILED;
    }
    return SI_OK;
}

// Either fills the whole buffer or fails. Bytes taken before a failure are gone from the stream,
// so the next read would not begin at a header.
SIStatus SIVCIRecvExact(SIFSDevice* device, uint8_t* buffer, uint32_t length, uint64_t deadlineUs) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    const int fd = controlSocket(device);
    uint32_t got = 0;
    while (got < length) {
        // The clock is read before the wait, so data already queued cannot carry the loop past its
        // deadline. Zero means time-out; a negative value skips recv() and goes to the error
        // handling with errno from the wait.
        const int ready =
            plat::monoUs() >= deadlineUs ? 0 : plat::waitReadableUntil(fd, deadlineUs);
        if (ready == 0) {
            TracePrintf("Error: TCPRecv() timeout awaiting response (%d ms)\n",
                        int(SIVCIReceiveTimeoutMs(board)));
            return SI_SLAVE_TIMEOUT;
        }
        const ssize_t r = ready < 0 ? -1 : ::recv(fd, buffer + got, length - got, MSG_DONTWAIT);
        if (r > 0) {
            got += uint32_t(r);
            if (got < length && plat::monoUs() >= deadlineUs) break; // a board that dribbles
            if (got < length) OSYield();
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (r < 0) {
            const int error = plat::toWinsockError(errno);
            TracePrintf("Error: TCPRecv() %d\n", error);
            Prompt("Error: TCPRecv() %d\n", error);
            return SIVCI_RECEIVE_FAILED;
        }
        // The board closed the connection.
        if (board->resyncAttempts == 0) {
            TracePrintf("Error: TCPRecv() 0 resync attempts\n");
            return SIVCI_RECEIVE_FAILED;
        }
        // With resync attempts allowed, a closed connection is polled until the deadline and then
        // reported as a time-out, not as a receive failure.
        if (plat::monoUs() >= deadlineUs) {
            TracePrintf("Error: TCPRecv() timeout awaiting response (%d ms)\n",
                        int(SIVCIReceiveTimeoutMs(board)));
            return SI_SLAVE_TIMEOUT;
        }
        // On a closed connection recv() returns 0 at once, so without this pause the loop would
        // spin.
        plat::pauseMs(1);
    }
    if (got < length) {
        TracePrintf("Error: TCPRecv() timeout awaiting response (%d ms)\n",
                    int(SIVCIReceiveTimeoutMs(board)));
        return SI_SLAVE_TIMEOUT;
    }
    return SI_OK;
}

// Reads in pieces of at most 100 bytes, so 250 bytes take 100, 100 and 50. One deadline covers all
// the pieces, and a length of 0 succeeds without touching the socket.
SIStatus SIVCIRecvDiscard(SIFSDevice* device, uint32_t length, uint64_t deadlineUs) {
    uint8_t scratch[100];
    while (length > 0) {
        const uint32_t n = length < sizeof scratch ? length : uint32_t(sizeof scratch);
        if (SIStatus r = SIVCIRecvExact(device, scratch, n, deadlineUs)) return r;
        length -= n;
    }
    return SI_OK;
}

// A link error that is already negative after the recording is kept; otherwise SIVCI_LINK_FAILED
// replaces it.
void SIVCILinkFailure(SIFSDevice* device, SIStatus result) {
    TracePrintf("Warning: Invoke resync\n");
    SIFSRecordLinkError(device, 1);
    TracePrintf("Error: synchronization procedure failed, set permanent error %d-%d\n",
                int(SIFSLinkError(device)), result);
    if (SIFSLinkError(device) >= 0) SIFSSetLinkError(device, int16_t(SIVCI_LINK_FAILED));
}

// On entry *replyLength is the room in reply; on success it is the length the board sent, which
// can be larger. The return value covers parameters and transport only, so a caller must also look
// at engineStatus.
SIStatus SIVCIControlDialog(SIFSDevice* device, uint8_t code, const uint8_t* payload,
                            uint16_t payloadLength, uint8_t* reply, uint16_t* replyLength,
                            int16_t* engineStatus, uint16_t lockHeld) {
    int16_t scratchStatus = 0;
    if (!engineStatus) engineStatus = &scratchStatus;
    *engineStatus = 0;
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || (payloadLength && !payload)) return SI_INVALID_PARAMETER;
    const int16_t recorded = SIFSLinkError(device);
    // This and the other early returns come before the lock is taken, so they have nothing to
    // release.
    if (recorded != 0 && recorded > SIVCI_ABOVE_IMMEDIATE) return recorded;
    if (board->serverReset.load()) return SIVCI_SERVER_RESET;
    if (!lockHeld) OSEnterLock(board->linkLock);
    // The capacity must be read before *replyLength is zeroed. A failed dialog then leaves the
    // caller with length 0.
    const uint16_t capacity = replyLength && reply ? *replyLength : 0;
    if (replyLength) *replyLength = 0;

    ebwire::Header request;
    request.code = code;
    request.sequence = board->sequence;
    request.length = payloadLength;
    ebwire::Header answer;
    SIStatus result = SI_OK;
    uint8_t frame[ebwire::kHeaderBytes + ebwire::kOneSendPayloadMax];
    ebwire::encodeHeader(request, frame);
    const uint64_t sendDeadline = receiveDeadline(board);
    // A small payload is copied behind the header and leaves in one buffer; a larger one is sent
    // from the caller's memory after the header.
    if (payloadLength <= ebwire::kOneSendPayloadMax) {
        if (payloadLength) std::memcpy(frame + ebwire::kHeaderBytes, payload, payloadLength);
        result = SIVCISendAll(device, frame, ebwire::kHeaderBytes + payloadLength, sendDeadline);
    } else {
        result = SIVCISendAll(device, frame, ebwire::kHeaderBytes, sendDeadline);
        if (!result) result = SIVCISendAll(device, payload, payloadLength, sendDeadline);
    }
    // The whole reply, skipped late replies included, must come within one receive time-out:
    // a board that keeps answering with other codes cannot hold the dialog.
    const uint64_t deadline = receiveDeadline(board);
    while (!result) {
        uint8_t head[ebwire::kHeaderBytes];
        result = SIVCIRecvExact(device, head, sizeof head, deadline);
        if (result) {
            TracePrintf("SIVCIControlDialog Rx ERROR A %d\n", result);
            break;
        }
        answer = ebwire::decodeHeader(head);
        // A late reply to an earlier request lands here. Its body has to be consumed too, or the
        // next read would take payload bytes for a header.
        if (answer.code != request.code || answer.sequence != request.sequence) {
            TracePrintf("SIVCIControlDialog Rx code mismatch error, expect %x/%x, got %x/%x\n",
                        request.code, request.sequence, answer.code, answer.sequence);
            result = SIVCIRecvDiscard(device, answer.length, deadline);
            answer = ebwire::Header();
            if (!result && plat::monoUs() >= deadline) {
                TracePrintf("Error: TCPRecv() timeout awaiting response (%d ms)\n",
                            int(SIVCIReceiveTimeoutMs(board)));
                result = SI_SLAVE_TIMEOUT;
            }
            continue;
        }
        // With room for 2 bytes and a reply of 10, 2 are stored, 8 are discarded and *replyLength
        // becomes 10.
        const uint16_t take = answer.length < capacity ? answer.length : capacity;
        if (take && (result = SIVCIRecvExact(device, reply, take, deadline)) != 0) {
            TracePrintf("SIVCIControlDialog Rx ERROR B\n");
            break;
        }
        if ((result = SIVCIRecvDiscard(device, answer.length - take, deadline)) != 0) {
            TracePrintf("SIVCIControlDialog Rx flush error\n");
            break;
        }
        if (replyLength) *replyLength = answer.length;
        break;
    }
    if (result) SIVCILinkFailure(device, result);
    // Advanced after failures as well, so that a late reply to this request does not match the
    // next one. It must happen before the lock is released.
    ++board->sequence;
    if (!lockHeld) OSLeaveLock(board->linkLock);
    if (result) return result;

    if (answer.status != 0) {
        *engineStatus = answer.status;
        SIVCIDrainTransfer(device);
    }
    const uint16_t limit =
        device->letter == TL_LETTER_QUASAR_IP ? SIVCI_LOW_BATTERY_QUASAR_MV : SIVCI_LOW_BATTERY_MV;
    // Checked after the board's own status, so a low battery replaces that status when both are
    // present.
    if (answer.battery != ebwire::kBatteryNone && answer.battery <= limit &&
        board->reportLowBattery) {
        TracePrintf("Warning: VBatt too low (%umV)\n", unsigned(answer.battery));
        *engineStatus = int16_t(SIVCI_LOW_BATTERY);
        SIVCIDrainTransfer(device);
    }
    return result;
}

// The status also becomes the device's link error. Debug data is fetched for all statuses except
// low battery.
void SIVCIHandleEngineStatus(SIFSDevice* device, int16_t engineStatus, SIStatus result) {
    if (engineStatus == 0) return;
    TracePrintf("%d-Error: Turbine reports error %d, status=%d\n", int(OSProcessClockMs()),
                int(engineStatus), result);
    if (engineStatus != SIVCI_LOW_BATTERY) FetchDebugData(device);
    SIFSRecordLinkError(device, engineStatus);
}

// The dialog gets a local status, so the board's error is handled even when the caller passes no
// engineStatus.
SIStatus SIVCIControlRequest(SIFSDevice* device, uint8_t code, const uint8_t* payload,
                             uint16_t payloadLength, uint8_t* reply, uint16_t* replyLength,
                             int16_t* engineStatus, uint16_t lockHeld) {
    int16_t status = 0;
    const SIStatus result = SIVCIControlDialog(device, code, payload, payloadLength, reply,
                                               replyLength, &status, lockHeld);
    SIVCIHandleEngineStatus(device, status, result);
    if (engineStatus) *engineStatus = status;
    return result;
}
