// The RS232 link of a Harrier or an Osprey: the serial link open and close, the Osprey's start
// of its slave-link code, and the transfer thread that carries the slave-link stream in frame
// dialogs [acknowledgement, up to 249 bytes], answered by [bytes the slave accepted, the slave's
// bytes].
#include "legacyharrier/sifs_harrier.h"
#include "legacyharrier/sifs_locate.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"

#include "legacysio/sio_dialog.h"
#include "legacysio/sio_link.h"
#include "legacysio/sio_loader.h"

#include "legacyosprey/sid_firmware.h"
#include "legacyosprey/tld_device.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_trace.h"

#include "gpderrors/si_error_text.h"

#include <cstring>

namespace {

constexpr uint32_t kLinkBaud = 115200;
constexpr uint32_t kSuspendWaitMs = 1000;
constexpr uint16_t kSuspendAsked = 1, kSuspended = 2;

struct Frame {
    uint8_t request[1 + SIFS_SERIAL_FRAME_MAX];
    uint8_t reply[SIO_PAYLOAD_MAX];
};

// One frame dialog, repeated until it brings a usable reply; the reply's length, or 0 when it
// kept failing for the default response time-out (counted from the first attempt).
uint16_t exchange(SioLink* link, Frame& f, uint16_t requestLength, SIFSLinkContext* ctx) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    for (;;) {
        const int16_t r = SioDialog(link, f.reply, SIFS_SERIAL_RESPONSE_MS, SIFS_SERIAL_REQUEST,
                                    f.request, requestLength, sizeof f.reply);
        if (r == 0) {
            const uint16_t n = link->replyLength;
            if (n >= 1 && n <= sizeof f.reply) return n;
            TracePrintf("Bad RS232 frame: %u bytes\n", unsigned(n));
        }
        if (OSStopwatchElapsed(&sw) >= SIFSGetResponseTimeout() || ctx->transferStop.load())
            return 0;
        OSSleep(1); // a pause on the layer's clock: the bound holds for a line that fails at once
    }
}

bool heldBySuspend(SIFSLinkContext* link) {
    uint16_t asked = kSuspendAsked;
    if (link->transferSuspend.compare_exchange_strong(asked, kSuspended)) {
        TracePrintf("RS232 transfer suspended\n");
        return true;
    }
    return link->transferSuspend.load() == kSuspended;
}

bool waitMs(uint32_t ms, bool (*done)(SIFSDevice*), SIFSDevice* d) {
    OSStopwatch sw;
    OSStopwatchStart(&sw);
    while (!done(d)) {
        if (OSStopwatchElapsed(&sw) >= ms) return false;
        OSSleep(1);
    }
    return true;
}

// The line of an Osprey: an Osprey device's link, with its own link lock around each dialog.
SioLink* newOspreyLine(SIFSHarrierLink* h) {
    h->osprey = TLDCreateDevice(h->port);
    return h->osprey ? &h->osprey->link : nullptr;
}

} // namespace

uint32_t SIFSSerialTransferThread(void* parameter) {
    SIFSDevice* d = static_cast<SIFSDevice*>(parameter);
    SIFSLinkContext* link = d->link;
    SioLink* line = d->harrier ? d->harrier->serial : nullptr;
    RingBufSkip(&d->transmit, RingBufCount(&d->transmit));
    uint8_t acknowledgement = 0;
    Frame* f = OSNew<Frame>();
    link->transferRunning.store(1);
    bool wait = true;
    while (f && line) {
        if (wait) OSWaitEvent(link->transmitEvent, SIFS_USB_IDLE_WAIT_MS);
        wait = true;
        if (link->transferStop.load()) break;
        if (heldBySuspend(link)) {
            OSYield();
            continue;
        }
        const uint16_t n =
            RingBufRead(&d->transmit, SIFS_SERIAL_FRAME_MAX, f->request + 1, kRingBufPeek);
        f->request[0] = acknowledgement;
        const uint16_t length = exchange(line, *f, uint16_t(n + 1), link);
        if (link->transferStop.load()) break;
        if (!length) {
            TracePrintf("RS232 frame failed for %u ms\n", unsigned(SIFSGetResponseTimeout()));
            SIFSSetLinkError(d, SI_SLAVE_RESPONSE_TIMEOUT);
            break;
        }
        const uint8_t accepted = f->reply[0];
        if (accepted > n) {
            // Taking more than was sent would drop commands the slave never got.
            TracePrintf("Bad RS232 frame: %u bytes accepted, %u sent\n", unsigned(accepted),
                        unsigned(n));
            SIFSSetLinkError(d, SI_HARRIER_BAD_RESPONSE);
            break;
        }
        RingBufSkip(&d->transmit, accepted);
        acknowledgement = 0;
        if (length > 1) {
            acknowledgement = uint8_t(RingBufWrite(&d->stream, f->reply + 1, uint16_t(length - 1)));
            if (!acknowledgement) TracePrintf("NO RSP SPACE\n");
            OSSetEvent(link->transmitEvent);
            OSSetEvent(link->responseEvent);
            wait = false; // the slave may have more: the next round at once
        }
        OSYield();
    }
    delete f;
    link->transferRunning.store(0);
    link->transferStop.store(0);
    return 0;
}

void SIFSSuspendSerialTransfer(SIFSDevice* device) {
    if (!device || !device->link) return;
    waitMs(
        kSuspendWaitMs, [](SIFSDevice* d) { return RingBufCount(&d->transmit) == 0; }, device);
    TracePrintf("Issue RS232 suspend notification\n");
    device->link->transferSuspend.store(kSuspendAsked);
    OSSetEvent(device->link->transmitEvent);
    if (waitMs(
            kSuspendWaitMs,
            [](SIFSDevice* d) { return d->link->transferSuspend.load() == kSuspended; }, device))
        TracePrintf("Got RS232 suspend acknowledge\n");
}

void SIFSResumeSerialTransfer(SIFSDevice* device) {
    if (!device || !device->link) return;
    device->link->transferSuspend.store(0);
    TracePrintf("Resume RS232 thread\n");
    OSSetEvent(device->link->transmitEvent);
}

void SIFSCloseSerialLink(SIFSDevice* device) {
    SIFSHarrierLink* h = device ? device->harrier : nullptr;
    if (!h || !h->serial) return;
    if (h->serial->open) SIFSStopLinkThreads(device);
    if (h->osprey) {
        TLDFreeDevice(&h->osprey); // closes its link
    } else {
        SioClose(h->serial);
        delete h->serial;
    }
    h->serial = nullptr;
}

int16_t SIFSOpenSerialLink(SIFSDevice* device, uint8_t kind) {
    SIFSHarrierLink* h = SIFSHarrierOf(device);
    if (!h) return device ? SI_NO_MEMORY : SI_INVALID_PARAMETER;
    if (h->usbHandle.load() >= 0) SIFSUsbCloseDevice(0, device);
    // The line is reset below: no transfer thread may be in a dialog on it meanwhile.
    if (h->serial && h->serial->open) SIFSStopLinkThreads(device);
    if (!h->serial) {
        if (!h->serialLock) h->serialLock = OSCreateLock();
        if (!h->serialLock) return SI_NO_SEMAPHORE;
        if (kind == SIO_KIND_OSPREY) {
            h->serial = newOspreyLine(h);
            if (!h->serial) return SI_NO_MEMORY;
        } else {
            h->serial = new (std::nothrow) SioLink();
            if (!h->serial) return SI_NO_MEMORY;
            h->serial->deviceLetter[0] = 'Y';
            h->serial->portNumber = h->port;
            h->serial->kind = kind;
            h->serial->linkLock = h->serialLock;
        }
    }
    SioLink* link = h->serial;
    uint8_t sync[3];
    SioSyncFrame(sync);
    if (const int16_t r = SioOpenLink(link, h->baud ? h->baud : kLinkBaud)) return r;
    if (const int16_t r = SioWaitBootChar(link)) return r;
    if (SioResetByKind(link, 0) != SIO_OK) return 1;
    SioClearDeadLink(); // the slave answered its reset: frames may go again
    if (kind == SIO_KIND_DTR) {
        SIFSClearLinkError(device);
        device->link->transferSuspend.store(0);
        if (SIStatus r = SIFSStartLinkThreads(device, SIFSSerialTransferThread)) return r;
    }
    return 0;
}

SIStatus SIFSStartOsprey(SIFSDevice* device) {
    SIFSHarrierLink* h = device ? device->harrier : nullptr;
    if (!h || !h->osprey || !h->serial || !h->serial->open || !device->link)
        return SI_INVALID_PARAMETER;
    SIFSStopLinkThreads(device); // a start again: the loader has the line to itself
    const char* file = h->firmwareFile.c_str();
    TracePrintf("Start Osprey %s from %s\n", SID_CS_CODE, file);
    const int16_t r = h->firmwareFile.empty() ? SID_FILE_UNREADABLE
                                              : SIDStartRamCode(h->osprey, SID_CS_CODE, file, 0, 0);
    if (r) {
        TracePrintf(".. Osprey start error %d (%s)\n", int(r), SIErrorText(r));
        return r;
    }
    SioClearDeadLink(); // the code answered its start: frames may go again
    SIFSClearLinkError(device);
    device->link->transferSuspend.store(0);
    return SIFSStartLinkThreads(device, SIFSSerialTransferThread);
}
