// The transfer thread of a Petrel data port: one frame out and one frame back per round, the
// transmit ring's bytes out, the slave's bytes into the response stream, and the keep-alives of
// the control port.
#include "legacysl/sifs_tcp.h"

#include "legacyfw/si_network_log.h"

#include "legacydrv/tl_trace.h"

#include "petrelwire/petrel_control.h"

#include "platform/clock.h"

#include <cstdio>

namespace {

using namespace petrelwire;

// Stores a link error; a new one is traced and goes to the network log. The round after a
// failure comes after the idle wait (in real time), so a dead connection is not hammered.
void linkFailed(SIFSDevice* d, const char* line, SIStatus error) {
    if (SIFSLinkError(d) != error) {
        TracePrintf(line, error);
        char text[64];
        std::snprintf(text, sizeof text, "Petrel/Condor data port %u",
                      unsigned(d->ipLink->dataPort));
        SINetworkLogText(error, text);
    }
    SIFSSetLinkError(d, int16_t(error));
    plat::sleepMs(SIFS_TCP_IDLE_WAIT_MS);
}

// One round after the frame went out: the slave's frame. The next acknowledgement, or a
// negative SIStatus (the frame's data are then dropped and the ring keeps its bytes).
int receiveFrame(SIFSDevice* d, int s, uint16_t sent, uint8_t* data) {
    uint8_t header[kFrameHeaderBytes];
    if (SIStatus r = SIFSRecvExact(sizeof header, s, header)) return r;
    const uint16_t m = getU16(header);
    const uint16_t acknowledged = getU16(header + 2);
    if (m > kFrameReceiveMax) {
        TracePrintf("Bad TCP frame: %u data bytes, room %u\n", unsigned(m),
                    unsigned(kFrameReceiveMax));
        SIFSRecvDiscard(s, m); // keeps the stream in step where it can
        return SI_TCP_RECV;
    }
    if (SIStatus r = SIFSRecvExact(m, s, data)) return r;
    if (acknowledged > sent) {
        // Taking more than was sent would drop commands the slave never got.
        TracePrintf("Bad TCP frame: %u bytes acknowledged, %u sent\n", unsigned(acknowledged),
                    unsigned(sent));
        return SI_TCP_RECV;
    }
    RingBufSkip(&d->transmit, acknowledged);
    SIFSTcpModule* mod = SIFSTcpModuleOf(d);
    SIFSLinkContext* link = d->link;
    if (m == 0) {
        if (RingBufCount(&d->transmit)) OSSetEvent(link->transmitEvent);
        return 0;
    }
    // Counted first, so that no reader the events wake sees the counts behind its bytes.
    mod->bytesReceived.fetch_add(m);
    mod->framesReceived.fetch_add(1);
    // What the stream ring cannot take now goes again in the slave's next frame.
    const uint16_t stored = RingBufWrite(&d->stream, data, m);
    OSSetEvent(link->transmitEvent);
    OSSetEvent(link->responseEvent);
    return stored;
}

} // namespace

uint32_t SIFSTcpTransferThread(void* parameter) {
    SIFSDevice* d = static_cast<SIFSDevice*>(parameter);
    SIFSLinkContext* link = d->link;
    SIFSTcpModule* m = SIFSTcpModuleOf(d);
    RingBufSkip(&d->transmit, RingBufCount(&d->transmit));
    uint16_t acknowledgement = 0;
    OSStopwatch keepAlive;
    OSStopwatchStart(&keepAlive);
    link->transferRunning.store(1);
    uint8_t out[kFrameHeaderBytes + kFrameDataMax];
    uint8_t in[kFrameReceiveMax];
    while (!link->transferStop.load()) {
        if (m->packetDelay && RingBufCount(&d->transmit) < SIFS_TCP_DELAY_BELOW)
            OSSleep(m->packetDelay);
        OSWaitEvent(link->transmitEvent, SIFS_TCP_IDLE_WAIT_MS);
        if (link->transferStop.load()) break;
        if (OSStopwatchElapsed(&keepAlive) >= SIFS_TCP_KEEP_ALIVE_MS && !m->oldFirmware.load()) {
            SIFSControlRequest(d, kReqKeepAlive, nullptr, 0, nullptr, nullptr);
            OSStopwatchStart(&keepAlive);
        }
        OSYield();
        const uint16_t n =
            RingBufRead(&d->transmit, kFrameDataMax, out + kFrameHeaderBytes, kRingBufPeek);
        putU16(out, n);
        putU16(out + 2, acknowledgement);
        if (n) {
            m->bytesSent.fetch_add(n);
            m->framesSent.fetch_add(1);
        }
        const int s = d->ipLink->dataSocket;
        if (SIStatus r = SIFSSendAll(kFrameHeaderBytes + n, out, s)) {
            linkFailed(d, "Bad TCPSend() %d\n", r);
            continue;
        }
        const int next = receiveFrame(d, s, n, in);
        if (next < 0) {
            linkFailed(d, "Bad TCPRecv() %d\n", next);
            acknowledgement = 0;
        } else {
            acknowledgement = uint16_t(next);
        }
        OSYield();
    }
    link->transferRunning.store(0);
    link->transferStop.store(0);
    return 0;
}
