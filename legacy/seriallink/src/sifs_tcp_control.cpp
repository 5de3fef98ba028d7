// The control port of the Petrel link: the TCP part of a device, the request procedure and the
// closes.
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_tcp.h"

#include "legacyfw/tcp_wrappers.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_trace.h"

#include "petrelwire/petrel_control.h"

#include <algorithm>
#include <mutex>

namespace {

using namespace petrelwire;

// Returns null with nothing left allocated when the port or its lock cannot be made. The caller
// sets the user count.
SIFSControlPort* newControlPort() {
    SIFSControlPort* c = OSNew<SIFSControlPort>();
    if (!c) return nullptr;
    c->lock = OSCreateLock();
    if (!c->lock) {
        delete c;
        return nullptr;
    }
    return c;
}

// The caller holds the port's lock. The socket is set to -1 so that a second close does nothing
// and the next request opens it again.
void closeControlSocket(SIFSControlPort* c) {
    if (c->socket < 0) return;
    TracePrintf("Close control port (%d)\n", c->socket);
    TCPCloseSocket(c->socket);
    c->socket = -1;
}

// Leaves the control port; the last user closes and frees it.
void release(SIFSDevice* device, SIFSTcpModule* m) {
    SIFSControlPort* c = m->control;
    if (!c) return;
    // fetch_sub gives the count before the subtraction: with two devices on the port the first to
    // leave reads 2 and only detaches, the second reads 1 and frees it. m->control must stay set
    // until after the close, because SIFSCloseControlPort finds the port through the device. The
    // lock is deleted only once that call has let go of it.
    if (c->users.fetch_sub(1) == 1) {
        SIFSCloseControlPort(device);
        OSDeleteLock(c->lock);
        delete c;
    }
    m->control = nullptr;
}

// The device's TCP part, made when it has none (null when no memory).
SIFSTcpModule* moduleFor(SIFSDevice* device) {
    SIFSTcpModule* m = SIFSTcpModuleOf(device);
    if (m) return m;
    m = OSNew<SIFSTcpModule>();
    // Hung on the link at once, so that SIFSCloseTcp can free the module even if a later step of
    // the attach fails.
    device->link->transport = m;
    return m;
}

// One attempt's exchange on the open socket.
SIStatus exchange(SIFSControlPort* c, uint16_t code, const void* payload, uint16_t length,
                  uint8_t* reply, uint16_t room, uint16_t* got) {
    uint8_t header[kControlHeaderBytes];
    putU16(header, code);
    // The length field counts the header as well as the payload, which is why SIFSControlRequest
    // limits the payload to 0xFFFF less the header.
    putU16(header + 2, uint16_t(kControlHeaderBytes + length));
    if (SIStatus r = SIFSSendAll(sizeof header, header, c->socket)) return r;
    if (length) {
        if (SIStatus r = SIFSSendAll(length, payload, c->socket)) return r;
    }
    // Without a reply buffer nothing is read. Use this only for requests that get no answer: its
    // bytes would otherwise be read as the header of the next reply.
    if (!reply) return SI_OK;
    if (SIStatus r = SIFSRecvExact(sizeof header, c->socket, header)) {
        TracePrintf("CtrlRx ERROR\n");
        return r;
    }
    const uint16_t replyCodeGot = getU16(header);
    const uint16_t total = getU16(header + 2);
    if (total < kControlHeaderBytes) {
        // A length that does not even cover its header: nothing of it can be trusted.
        TracePrintf("Bad control response length %u %x\n", unsigned(total), code);
        return SI_TCP_UNEXPECTED;
    }
    // A reply longer than the caller's room is cut, not refused: 70 payload bytes with room for 64
    // keep 64, and the other 6 are read and dropped below. Dropping them keeps the socket at the
    // start of the next reply.
    const uint16_t keep = std::min<uint16_t>(uint16_t(total - kControlHeaderBytes), room);
    if (SIStatus r = SIFSRecvExact(keep, c->socket, reply)) {
        TracePrintf("CtrlRx ERROR\n");
        return r;
    }
    if (SIStatus r = SIFSRecvDiscard(c->socket, uint32_t(total - kControlHeaderBytes - keep))) {
        TracePrintf("CtrlRx ERROR\n");
        return r;
    }
    *got = keep;
    // The code is judged only after the whole reply has been read, so a request the slave does not
    // know leaves the connection usable.
    if (replyCodeGot == replyCode(code)) return SI_OK;
    if (replyCodeGot == kReplyUndefined) return SI_TCP_UNDEFINED;
    TracePrintf("Bad control response %x %x\n", code, replyCodeGot);
    return SI_TCP_UNEXPECTED;
}

} // namespace

// Also serves as the parameter check of the functions here: null for a null device, for one
// without link or IP part, and for one that has no TCP part yet.
SIFSTcpModule* SIFSTcpModuleOf(SIFSDevice* device) {
    if (!device || !device->link || !device->ipLink) return nullptr;
    return static_cast<SIFSTcpModule*>(device->link->transport);
}

SIStatus SIFSTcpAttach(SIFSDevice* device, const SIFSLogonParameters* p) {
    if (!p || !device || !device->link || !device->ipLink) return SI_INVALID_PARAMETER;
    SIFSTcpModule* m = moduleFor(device);
    if (!m) return SI_NO_MEMORY;
    // On a repeated attach the device first gives up its old port; overwriting the pointer would
    // leave that port's user count too high for it ever to be freed.
    release(device, m);
    m->control = newControlPort();
    if (!m->control) return SI_NO_MEMORY;
    m->control->users = 1;
    device->ipLink->address = p->address;
    device->ipLink->controlPort = p->controlPort;
    m->packetDelay = p->packetDelay;
    return SI_OK;
}

SIStatus SIFSTcpShare(SIFSDevice* device, SIFSDevice* with) {
    SIFSTcpModule* source = SIFSTcpModuleOf(with);
    // Sharing with itself is refused, because the release below could free the very port that is
    // to be shared.
    if (!source || !source->control || !device || !device->link || !device->ipLink ||
        device == with)
        return SI_INVALID_PARAMETER;
    SIFSTcpModule* m = moduleFor(device);
    if (!m) return SI_NO_MEMORY;
    release(device, m);
    // Counted as a user before the pointer is stored. If the device already used this port, the
    // source's own use kept it alive through the release above.
    source->control->users.fetch_add(1);
    m->control = source->control;
    m->packetDelay = source->packetDelay;
    m->oldFirmware = source->oldFirmware.load();
    device->ipLink->address = with->ipLink->address;
    device->ipLink->controlPort = with->ipLink->controlPort;
    return SI_OK;
}

void SIFSCloseTcp(SIFSDevice* device) {
    SIFSTcpModule* m = SIFSTcpModuleOf(device);
    if (!m) return;
    // The data port goes first: its close may still send a request over the control port, and it
    // stops the link threads before the module is deleted.
    SIFSCloseDataPort(device);
    release(device, m);
    device->link->transport = nullptr;
    delete m;
}

SIStatus SIFSControlRequest(SIFSDevice* device, uint16_t code, const void* payload, uint16_t length,
                            void* reply, uint16_t* replyLength) {
    SIFSTcpModule* m = SIFSTcpModuleOf(device);
    if (!m || !m->control || (length && !payload) || (reply && !replyLength) ||
        length > 0xFFFF - kControlHeaderBytes)
        return SI_INVALID_PARAMETER;
    SIFSControlPort* c = m->control;
    // replyLength is room on entry and bytes received on return, so the room is saved before it is
    // cleared.
    const uint16_t room = reply ? *replyLength : 0;
    if (replyLength) *replyLength = 0;
    // Held over both attempts, so that devices sharing the port cannot mix their requests and
    // replies on the one socket.
    std::lock_guard<OSLock> g(*c->lock);
    SIStatus last = SI_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) TracePrintf("Invoke control port retry procedure...\n");
        // A closed socket is opened on the first attempt. The second attempt always uses a new
        // connection, since a failed exchange may have left part of a reply in the old one.
        if (attempt == 1 || c->socket < 0) {
            OSSleep(SIFS_TCP_RETRY_PAUSE_MS);
            closeControlSocket(c);
            if (SIStatus r = TCPIPOpenControlPort(device)) return r;
        }
        uint16_t got = 0;
        last = exchange(c, code, payload, length, static_cast<uint8_t*>(reply), room, &got);
        if (reply) *replyLength = got;
        // SI_TCP_UNDEFINED is a complete answer from the slave, so repeating the request would not
        // change it.
        if (last == SI_OK || last == SI_TCP_UNDEFINED) return last;
    }
    // An unexpected reply may have filled in a length; the caller gets 0 with the error.
    if (replyLength) *replyLength = 0;
    return last;
}

void SIFSCloseDataPort(SIFSDevice* device) {
    SIFSTcpModule* m = SIFSTcpModuleOf(device);
    if (!m) return;
    // The slave is told only while a data socket is open. The result is not looked at, as the
    // local side is closed in any case.
    if (device->letter != TL_LETTER_PETREL && m->control && device->ipLink->dataSocket >= 0) {
        uint8_t payload[2];
        putU16(payload, 1);
        uint8_t reply[SIFS_TCP_REPLY_ROOM];
        uint16_t room = sizeof reply;
        SIFSControlRequest(device, kReqCloseData, payload, sizeof payload, reply, &room);
    }
    // The threads are stopped before the socket is closed, so that none of them is still using it.
    SIFSStopLinkThreads(device);
    TracePrintf("Close data port\n");
    SIFSCloseDataSocket(device);
}

void SIFSCloseControlPort(SIFSDevice* device) {
    SIFSTcpModule* m = SIFSTcpModuleOf(device);
    if (!m || !m->control) return;
    SIFSControlPort* c = m->control;
    // SIFSControlRequest takes the same lock again below, so this relies on OSLock letting its
    // owning thread re-enter.
    std::lock_guard<OSLock> g(*c->lock);
    // A closed port is not opened again only to be closed.
    if (c->socket >= 0) {
        uint8_t reply[SIFS_TCP_REPLY_ROOM];
        uint16_t room = sizeof reply;
        if (SIStatus r = SIFSControlRequest(device, kReqCloseControl, nullptr, 0, reply, &room))
            TracePrintf("## CLOSE CONTROL ERR %d %d\n", r, TCPLastError());
    }
    closeControlSocket(c);
}

void SIFSCloseDataSocket(SIFSDevice* device) {
    if (!device || !device->ipLink || device->ipLink->dataSocket < 0) return;
    TracePrintf("Close data port (%d)\n", device->ipLink->dataSocket);
    TCPCloseSocket(device->ipLink->dataSocket);
    device->ipLink->dataSocket = -1;
}

// Drops the connection without a close request, unlike SIFSCloseControlPort. The port object and
// its users stay, and the next request opens a new socket.
void SIFSCloseControlSocket(SIFSDevice* device) {
    SIFSTcpModule* m = SIFSTcpModuleOf(device);
    if (!m || !m->control) return;
    std::lock_guard<OSLock> g(*m->control->lock);
    closeControlSocket(m->control);
}

SIStatus SIFSServerStatus(int status) {
    switch (status) {
    case 0:
        return SI_OK;
    case 1:
        return -325;
    case 2:
        return -12;
    default:
        return SI_TCP_UNDEFINED;
    }
}

int16_t SIFSPollLinkError(SIFSDevice* device, int wake) {
    if (!device) return 0;
    if (wake && SIFSIsSlaveLinkLetter(device)) SIFSWakeTransferThread(device);
    return SIFSLinkError(device);
}
