/*
 * Frames messages on the socket layer: a send writes the 4-byte length and then the payload, and a
 * receive reads the length, checks it and then reads that many bytes into a new buffer. Both
 * receive functions share these two steps and differ in what they hand over, a bare buffer or a
 * record that owns one. One deadline, started by the first header byte, runs through both steps.
 * The locked send covers the frame and its flush with a single lock for the whole process, shared
 * by all channels.
 */
#include "qclchunk/qclComm.h"

#include "platform/sync.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Serialises whole frames, so that threads sending on one channel never interleave them.
plat::CriticalSection g_sendLock;

// The casts come before the shifts because a byte is promoted to int, where a value of 0x80 or
// more shifted by 24 would not fit. The bytes 00 00 01 2C give 300.
uint32_t readBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A zero length sends the header alone and never looks at the payload pointer. Nothing is flushed
// here, so a small frame leaves as header and payload together.
int sendFrame(CSocket* channel, uint32_t length, const void* payload) {
    if (!channel->bOpen) return QCL_ERROR;
    uint8_t header[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                         uint8_t(length)};
    if (CSocket_Send(channel, header, 4) != 0) return QCL_ERROR;
    if (length > 0 && CSocket_Send(channel, payload, length) != 0) return QCL_ERROR;
    return QCL_OK;
}

// Reads the length field. >0: the payload length is in *length; 0: nothing (or nothing yet);
// negative: the channel's failure.
// *deadlineMs starts the chunk's one overall bound for its remaining bytes.
int recvLength(CSocket* channel, int mode, uint32_t* length, uint64_t* deadlineMs) {
    uint8_t header[4];
    // Only the wait for the first header byte depends on the mode; once it has arrived, the
    // deadline governs the rest.
    int wait = mode == QCL_MODE_WAIT ? QCL_LENGTH_WAIT_MS : 0;
    int r = CSocket_ReceiveBy(channel, header, 4, wait, deadlineMs);
    if (r <= 0) {
        if (r == CSOCKET_ERROR) CSocket_Print("Format error: length field incomplete\n");
        return r;
    }
    *length = readBe32(header);
    // A length of exactly 1048576 still passes. The limit also keeps accepted lengths within int,
    // so they can be returned beside negative error codes.
    if (*length > QCL_MAX_PAYLOAD) {
        // The stream cannot be trusted past a length no peer of ours writes.
        CSocket_Print("Format error Len(%u) exceeds the largest message (%u)\n", *length,
                      QCL_MAX_PAYLOAD);
        return QCL_ERROR;
    }
    return 1;
}

// Reads a payload of `length` bytes into a new buffer (one byte at least, so a zero-length
// chunk still has a buffer). QCL_OK with *out set, else a negative result.
int recvPayload(CSocket* channel, uint32_t length, uint8_t** out, uint64_t* deadlineMs) {
    uint8_t* buf = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (!buf) return QCL_ERROR;
    if (length > 0) {
        // The header has already set the deadline, and that bounds this wait in place of
        // QCL_PAYLOAD_WAIT_MS. If the first header byte came at 1000, the payload must be complete
        // by 7000, however late it begins.
        int r = CSocket_ReceiveBy(channel, buf, length, QCL_PAYLOAD_WAIT_MS, deadlineMs);
        // A result of 0 is also a failure here: the header is already consumed, so the payload
        // cannot be left for a later call. It becomes QCL_ERROR.
        if (r != int(length)) {
            free(buf);
            if (r < 0 && r != CSOCKET_ERROR) return r;
            CSocket_Print("Len(%d)!=DataLen(%u)\n", r, length);
            return r == CSOCKET_CLOSED ? QCL_CLOSED : QCL_ERROR;
        }
    }
    *out = buf;
    return QCL_OK;
}

} // namespace

int initApplication() {
    return 0;
}

void deinitApplication() {}

int qclRegisterRecvCallback(CSocket*, void (*)(void*), void*) {
    return 0;
}

int qclServerOpen(CSocket* server, uint16_t port, int, const char* bindHost) {
    CSocket_Init(server);
    return CSocket_BindAndListen(server, port, bindHost) ? QCL_OK : QCL_SERVER_OPEN_FAILED;
}

int qclServerWaitForNewChannel(CSocket* server, CSocket* channel) {
    return CSocket_Accept(server, channel) ? QCL_OK : QCL_ERROR;
}

int qclServerClose(CSocket* server) {
    CSocket_Close(server);
    return QCL_OK;
}

int qclOpenChannel(CSocket* channel, int, uint16_t port, const char* host) {
    // Initialising first means that a failed connect leaves a record without descriptor or
    // buffers, which can still be closed.
    CSocket_Init(channel);
    return CSocket_Connect(channel, host, port) ? QCL_OK : QCL_ERROR;
}

int qclSetKeepAliveParams(CSocket* channel, int on, int idleS, int intervalS, int count) {
    return CSocket_SetKeepAliveParams(channel, on, idleS, intervalS, count);
}

int qclSendDataChunk(CSocket* channel, uint32_t length, const void* payload) {
    // The lock is held until the flush is done, because the send buffer and its fill count are
    // shared by all threads sending on the channel.
    std::lock_guard<plat::CriticalSection> g(g_sendLock);
    if (sendFrame(channel, length, payload) != QCL_OK) return QCL_ERROR;
    return CSocket_Flush(channel) == 0 ? QCL_OK : QCL_ERROR;
}

// Several small chunks can be gathered this way and leave with one flush. As no lock is taken, the
// caller has to keep other senders off the channel meanwhile.
int qclSendDataChunkNoFlush(CSocket* channel, uint32_t length, const void* payload) {
    return sendFrame(channel, length, payload);
}

int qclRecvDataChunk(CSocket* channel, uint8_t** buffer, int mode) {
    *buffer = nullptr;
    uint32_t length = 0;
    uint64_t deadline = 0;
    int r = recvLength(channel, mode, &length, &deadline);
    // A result of 0 can mean nothing arrived or a zero-length chunk; the buffer is null in the
    // first case and set in the second.
    if (r <= 0) return r;
    r = recvPayload(channel, length, buffer, &deadline);
    return r == QCL_OK ? int(length) : r;
}

int qclRecvChunk(CSocket* channel, QclChunk** record, int mode) {
    *record = nullptr;
    uint32_t length = 0;
    uint64_t deadline = 0;
    int r = recvLength(channel, mode, &length, &deadline);
    // Outside mode 4, nothing waiting gives 0, the same value as QCL_OK, so a caller has to test
    // the record pointer as well.
    if (r == 0) return mode == QCL_MODE_POLL ? QCL_NOTHING_WAITING : 0;
    if (r < 0) return r;
    QclChunk* rec = new (std::nothrow) QclChunk{};
    if (!rec) return QCL_ERROR;
    r = recvPayload(channel, length, &rec->payload, &deadline);
    if (r != QCL_OK) {
        // recvPayload has already freed its buffer on failure, so only the record itself is left
        // to delete.
        delete rec;
        return r;
    }
    rec->length = length;
    *record = rec;
    return QCL_OK;
}

void qclReleaseDataChunk(uint8_t* buffer) {
    free(buffer);
}

// The payload comes from malloc and the record from new, so each is released by its own
// counterpart. Null is accepted.
void qclFreeChunk(QclChunk* record) {
    if (!record) return;
    free(record->payload);
    delete record;
}

int qclCloseChannel(CSocket* channel) {
    CSocket_Close(channel);
    return QCL_OK;
}

uint32_t qclGetVersion() {
    return QCL_VERSION;
}

int qclGetChannelState(int value) {
    return value != 0 ? 0 : -2;
}

int qclGetLastSuccessfullSendIdentifier(int value) {
    return value != 0 ? 0 : -2;
}
