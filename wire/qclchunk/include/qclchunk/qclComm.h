// The chunk channel: a TCP stream cut into chunks of a 4-byte big-endian length and one user
// message. The engine uses the server side, the PC library the client side.
#pragma once
#include "qclchunk/Socket.h"
#include "version/version.h"

#include <cstdint>

constexpr uint32_t QCL_VERSION = VCI_VERSION_WORD;

// Results of the chunk operations.
enum : int {
    QCL_OK = 0,
    QCL_NOTHING_WAITING = -10, // mode 4 of qclRecvChunk only
    QCL_CLOSED = CSOCKET_CLOSED,
    QCL_SERVER_OPEN_FAILED = -7,
    QCL_ERROR = CSOCKET_ERROR,
};

// Receive modes: 3 waits up to 700 ms for a chunk to begin, 4 polls and reports -10 when
// nothing waits, every other mode polls.
enum : int { QCL_MODE_WAIT = 3, QCL_MODE_POLL = 4 };
constexpr int QCL_LENGTH_WAIT_MS = 700;
constexpr int QCL_PAYLOAD_WAIT_MS = 6000;

// No user message is longer than this (the largest primitive with its temporary ComParams and
// expected responses stays far below); a length field beyond it is a receive error and
// nothing is allocated for it.
constexpr uint32_t QCL_MAX_PAYLOAD = 1u << 20;

// One received chunk (the engine wraps it into an entry of a link's primitive queue).
struct QclChunk {
    uint8_t* payload; // owned by the record; one byte at least, also for a zero-length chunk
    uint32_t length;
};

int initApplication();
void deinitApplication();
int qclRegisterRecvCallback(CSocket* channel, void (*callback)(void*), void* context);

int qclServerOpen(CSocket* server, uint16_t port, int ignored, const char* bindHost = nullptr);
int qclServerWaitForNewChannel(CSocket* server, CSocket* channel);
int qclServerClose(CSocket* server);
int qclOpenChannel(CSocket* channel, int ignored, uint16_t port, const char* host);
int qclSetKeepAliveParams(CSocket* channel, int on, int idleS, int intervalS, int count);
// Sends one chunk under the send lock; 0, or -1 when it could not be sent whole.
int qclSendDataChunk(CSocket* channel, uint32_t length, const void* payload);
// The same without lock and flush (the caller flushes); 0, or -1 when not open.
int qclSendDataChunkNoFlush(CSocket* channel, uint32_t length, const void* payload);
// Client side: one chunk into a new buffer; its length (>= 0), or 0 / a negative result.
// On success *buffer is set (also for a zero-length chunk) and freed with qclReleaseDataChunk.
int qclRecvDataChunk(CSocket* channel, uint8_t** buffer, int mode);
// Engine side: one chunk into a new record (payload pointer and length filled); QCL_OK with
// *record set, else the result with *record null.
int qclRecvChunk(CSocket* channel, QclChunk** record, int mode);
void qclReleaseDataChunk(uint8_t* buffer);
void qclFreeChunk(QclChunk* record);
int qclCloseChannel(CSocket* channel);
uint32_t qclGetVersion();
int qclGetChannelState(int value);
int qclGetLastSuccessfullSendIdentifier(int value);
