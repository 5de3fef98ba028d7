// Socket layer of the chunk channel: one record per TCP socket, a buffered sender and an
// exact-length receiver with time-outs. Used unchanged by the engine and the PC library.
#pragma once
#include <atomic>
#include <cstdint>

// Receive results shared with the chunk layer.
enum : int {
    CSOCKET_CLOSED = -8, // the peer closed or reset the connection (the owner still closes it)
    CSOCKET_ERROR = -1,  // any other failure, or a read that stalled half way
};

constexpr uint32_t CSOCKET_SEND_BUFFER_SIZE = 10240;
constexpr uint32_t CSOCKET_RECV_BUFFER_SIZE = 16384;
// Once part of a read has arrived, the rest must follow within this time overall (not per
// pause, so a peer trickling bytes cannot hold the reader for ever); a peer that takes longer
// leaves the stream unusable and the read fails.
constexpr int CSOCKET_PARTIAL_WAIT_MS = 6000;
// Sends to a peer that takes nothing for this long fail, and the connection is shut down.
constexpr int CSOCKET_SEND_TIMEOUT_MS = 3000;

struct CSocket {
    int hSocket;                // -1 until opened
    std::atomic<int32_t> bOpen; // 1 while connected or accepted (any user thread may clear it)
    uint64_t createdMs;         // process clock at initialisation
    uint32_t sendFill;          // bytes waiting in the send buffer
    uint8_t* sendBuffer;        // allocated on the first send, freed at close
    // Read-ahead: bytes received from the kernel but not yet handed out, so that a chunk
    // usually costs one receive call.
    uint8_t* recvBuffer;
    uint32_t recvHead;
    uint32_t recvTail;
};

// Where the layer prints its diagnostics (standard output unless replaced; nullptr silences).
using CSocket_Printer = void (*)(const char* text);
void CSocket_SetPrinter(CSocket_Printer printer);
void CSocket_Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void CSocket_DoStartUp();
void CSocket_Init(CSocket* s);
// Binds to bindHost (nullptr: any local address) and the port; 1 on success, 0 on failure.
int CSocket_BindAndListen(CSocket* s, uint16_t port, const char* bindHost = nullptr);
// Accepts one client into `client`; 1 on success, 0 on failure.
int CSocket_Accept(CSocket* server, CSocket* client);
// Connects to host:port; 1 once connected (even if an option fails), else 0.
int CSocket_Connect(CSocket* s, const char* host, uint16_t port);
// Ends the connection (the peer sees it closed, a blocked send or receive returns) but keeps
// the descriptor and the buffers: safe while other threads use the record. Every failure that
// ends a connection does this; only the owner closes, once no other thread uses the record.
void CSocket_Shutdown(CSocket* s);
// Ends the connection if still open and frees the descriptor and the buffers.
void CSocket_Close(CSocket* s);
// Buffers n bytes (flushing whenever the buffer would overflow); 0, or -1 when not open or a
// flush failed.
int CSocket_Send(CSocket* s, const void* data, uint32_t n);
// Sends the buffered bytes; 0 when all are out, -1 after a failure (the connection is then
// shut down).
int CSocket_Flush(CSocket* s);
// Reads exactly n bytes, waiting up to timeoutMs (0: do not wait) for the first of them.
// Returns n, 0 when nothing arrived, CSOCKET_CLOSED or CSOCKET_ERROR.
int CSocket_Receive(CSocket* s, void* buffer, uint32_t n, int timeoutMs);
// The same, the partial wait ending at *deadlineMs (process clock); 0 there means it is set
// once the first byte arrives. Consecutive reads of one record share the deadline this way.
int CSocket_ReceiveBy(CSocket* s, void* buffer, uint32_t n, int timeoutMs, uint64_t* deadlineMs);
// TCP keep-alive with the probe count; any failure shuts the connection down and returns -1,
// else 0.
int CSocket_SetKeepAliveParams(CSocket* s, int on, int idleS, int intervalS, int count);
// The bound local port (for servers opened on port 0).
uint16_t CSocket_LocalPort(const CSocket* s);
