/*
 * Starts and stops the two threads that serve a device's link: the response thread and a transfer
 * thread whose routine the caller supplies. Handles, ids and flags live in the device's link
 * context and are shared with the threads. A start waits until the thread's running flag is 1. A
 * stop sets the stop flag, signals the thread's event and waits until the flag is back at 0 or the
 * thread has ended. The response thread has to be up before the transfer thread is started.
 */
#include "legacysl/sifs_link_threads.h"

#include "legacysl/sifs_response.h"

#include "legacydrv/tl_trace.h"

#include "platform/timed_wait.h"

namespace {

struct Flag {
    const std::atomic<uint16_t>* flag;
    uint16_t wanted;
};

bool flagIs(const void* context) {
    const Flag* f = static_cast<const Flag*>(context);
    return f->flag->load() == f->wanted;
}

// Starts `routine` unless its running flag is set, and waits for that flag until `deadlineUs`.
SIStatus startThread(SIFSDevice* device, OSThreadFunction routine, OSThread** handle, uint32_t* id,
                     std::atomic<uint16_t>* running, std::atomic<uint16_t>* stop,
                     uint64_t deadlineUs) {
    if (!running->load()) {
        // Cleared before the thread exists, so that it does not meet a stop request left from an
        // earlier run.
        stop->store(0);
        OSCloseHandleRef(handle); // a thread of an earlier start that has ended
        *handle = OSCreateThreadWithId(routine, device, id);
        if (!*handle) return SI_NO_MEMORY;
    }
    const Flag up{running, 1};
    // A timeout leaves the created thread and its handle in place; a later stop call has to deal
    // with them.
    return OSWaitUntilDeadline(flagIs, &up, deadlineUs) ? SI_OK : SI_THREAD_SYNC_TIMEOUT;
}

SIStatus startTransfer(SIFSDevice* device, OSThreadFunction transfer, uint64_t deadlineUs) {
    SIFSLinkContext* link = device->link;
    return startThread(device, transfer, &link->transferThread, &link->transferThreadId,
                       &link->transferRunning, &link->transferStop, deadlineUs);
}

struct StopWait {
    const std::atomic<uint16_t>* stop;
    const OSThread* thread;
};

// Ending counts as an answer too, since a thread that has already left can no longer clear the
// flag.
bool stopAcknowledged(const void* context) {
    const StopWait* w = static_cast<const StopWait*>(context);
    return w->stop->load() == 0 || OSThreadEnded(w->thread);
}

// Asks for the stop and waits until the thread has acknowledged it (or ended): true, or false
// when it is still at it.
bool stopThread(OSThread* thread, std::atomic<uint16_t>* running, std::atomic<uint16_t>* stop,
                OSEvent* event, uint32_t milliseconds) {
    // A cleared running flag alone does not prove that there is nothing to stop: a thread just
    // created may not have set it yet.
    if (!running->load() && OSThreadEnded(thread)) return true;
    // The flag is set before the event, so a thread woken by the event finds the request.
    stop->store(1);
    OSSetEvent(event);
    const StopWait wait{stop, thread};
    // On a timeout the stop flag stays at 1, so the request remains for a thread that looks at it
    // late.
    if (!OSWaitUntil(stopAcknowledged, &wait, milliseconds)) return false;
    // Needed for a thread that ended without clearing the flag itself.
    stop->store(0);
    return true;
}

bool usable(const SIFSDevice* device) {
    return device && device->link;
}

} // namespace

SIStatus SIFSStartLinkThreads(SIFSDevice* device, OSThreadFunction transfer) {
    if (!usable(device) || !transfer) return SI_INVALID_PARAMETER;
    SIFSLinkContext* link = device->link;
    // Both starts share one deadline: the time the response thread takes is missing for the
    // transfer thread.
    const uint64_t deadline = plat::deadlineAfterMs(SIFS_THREAD_START_MS);
    // The response thread empties the stream ring as it starts, so the transfer thread may only
    // write into it once that is done.
    if (SIStatus r =
            startThread(device, SIFSResponseThread, &link->responseThread, &link->responseThreadId,
                        &link->responseRunning, &link->responseStop, deadline))
        return r;
    return startTransfer(device, transfer, deadline);
}

SIStatus SIFSStartTransferThread(SIFSDevice* device, OSThreadFunction transfer) {
    if (!usable(device) || !transfer) return SI_INVALID_PARAMETER;
    return startTransfer(device, transfer, plat::deadlineAfterMs(SIFS_THREAD_START_MS));
}

SIStatus SIFSStopResponseThread(SIFSDevice* device) {
    // With no device or link there is nothing to stop, which counts as success, whereas a start
    // reports an invalid parameter.
    if (!usable(device)) return SI_OK;
    SIFSLinkContext* link = device->link;
    if (!stopThread(link->responseThread, &link->responseRunning, &link->responseStop,
                    link->responseEvent, SIFS_RESPONSE_STOP_MS)) {
        TracePrintf("%d- FORCE RESPONSE THREAD TERMINATION %p!!!!\n", int(OSProcessClockMs()),
                    static_cast<void*>(device));
        // The thread did not answer in time, so only its handle is given up here and the caller
        // learns of it through the status.
        OSCloseHandleRef(&link->responseThread);
        return SI_THREAD_SYNC_TIMEOUT;
    }
    OSTerminateThread(&link->responseThread);
    return SI_OK;
}

SIStatus SIFSStopTransferThread(SIFSDevice* device) {
    if (!usable(device)) return SI_OK;
    SIFSLinkContext* link = device->link;
    if (!stopThread(link->transferThread, &link->transferRunning, &link->transferStop,
                    link->transmitEvent, SIFS_TRANSFER_STOP_MS)) {
        TracePrintf("TIMEOUT ON STOPPING TRANSFER THREAD!!!!\n");
        OSCloseHandleRef(&link->transferThread);
        return SI_THREAD_SYNC_TIMEOUT;
    }
    OSTerminateThread(&link->transferThread);
    return SI_OK;
}

SIStatus SIFSStopLinkThreads(SIFSDevice* device) {
    // Both stops run even if the first fails; when both fail, the response thread's status is
    // returned.
    const SIStatus response = SIFSStopResponseThread(device);
    const SIStatus transfer = SIFSStopTransferThread(device);
    return response ? response : transfer;
}
