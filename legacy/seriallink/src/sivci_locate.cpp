/*
 * Sets up the connection to a board and takes it down again. SIVCILocate creates the device,
 * starts the toolkit and logs on over IP; outside Podlink mode it then only reads the cable type,
 * otherwise it runs bootLoop to check and update the flash. Between boot attempts the link threads
 * are stopped and restarted, while SIVCIRelocate closes everything and repeats the whole locate
 * once. SIVCIClose stops monitoring and the threads before it closes the sockets and frees the
 * device. SIFSHarrierDebugDump stands apart and traces a block of debug data.
 */
#include "legacysl/sivci_locate.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sivci_firmware.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_monitoring.h"
#include "legacysl/sivci_service.h"
#include "legacysl/toolkit_client.h"

#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_trace.h"

#include "gpderrors/si_error_text.h"

#include "slwire/sl_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Locate results from -767 to -750, both included, are returned by SIVCIRelocate without a second
// try.
constexpr SIStatus kToolkitFirst = -767, kToolkitLast = -750;
constexpr uint32_t kRebootPauseMs = 100;
// One leading byte, which is not printed, and two blocks of 80: 1 + 80 + 80 = 161.
constexpr uint16_t kDebugBlockReply = 161;

bool fetchDone(const void* context) {
    return static_cast<const SIVCIBoard*>(context)->debugFetch.load() != 1;
}

void traceSettings(const VCILocateSettings* s, uint16_t predelete, uint16_t mode) {
    TracePrintf("\n");
    if (mode == SIFS_MODE_QUASAR)
        TracePrintf("Locate Zephra Connect via Toolkit\n#-------------------------------#\n");
    else
        TracePrintf("Locate Podlink\n#---------------#\n");
    TracePrintf("Time=%d:\n", int(OSProcessClockMs()));
    TracePrintf("Configuration:\n");
    TracePrintf("  PredeleteFlash=%d %d\n", int(s->predeleteFlash), int(predelete));
    TracePrintf("  PacketDelay=%d\n", int(s->packetDelay));
    TracePrintf("  Protocol=%d\n", int(s->protocol));
    TracePrintf("  IPReceiveTimeout=%d\n", int(s->ipReceiveTimeout));
    TracePrintf("  IPResyncAttempts=%d\n", int(s->ipResyncAttempts));
    TracePrintf("  LocateAttempts=%d\n", int(s->locateAttempts));
    TracePrintf("  ToolkitConnectTimeout=%d\n", int(s->toolkitConnectTimeout));
    TracePrintf("  FlashIntegrityCheck=%d\n", int(s->flashIntegrityCheck));
    TracePrintf("  ReportFlashIntegrityFailure=%d\n", int(s->reportFlashIntegrityFailure));
    TracePrintf("  ReportErrorOnLowVBatt=%d\n", int(s->reportErrorOnLowVBatt));
    TracePrintf("  DeferCEResponse=%d\n", int(s->deferCEResponse));
    if (s->flashKey && *s->flashKey) TracePrintf("  FlashKey=%s\n", s->flashKey);
}

// Between boot attempts: the link threads stopped and started again on a clean link.
SIStatus restartLink(SIFSDevice* d, SIVCIBoard* board, SIStatus last, uint16_t attempt) {
    TracePrintf("\n");
    TracePrintf("Slave boot error %d/%d, attempt %d to reboot\n", int(last), int(SIFSLinkError(d)),
                int(attempt));
    OSSleep(kRebootPauseMs);
    // The wait is bounded. If the fetch is still running at the end, the restart goes on after a
    // warning.
    if (!OSWaitUntil(fetchDone, board, SIVCI_DEBUG_FETCH_WAIT_MS))
        TracePrintf("Warning: debug data fetch still running\n");
    if (SIStatus r = SIFSStopLinkThreads(d)) return r; // a thread left to itself: no restart
    // Cleared after the old threads have stopped and before new ones start, so the new threads do
    // not begin with the old error.
    SIFSClearLinkError(d);
    return SIFSStartLinkThreads(d, SIVCITransferThread);
}

// The Podlink boot loop: 0, a positive update result, or the last attempt's failure.
SIStatus bootLoop(SIFSDevice* d, SIVCIBoard* board, const VCILocateSettings* s,
                  const char* firmwareFile, uint16_t* predelete, SIStatus result) {
    // Stands in for a null pointer, so the steps below can share and change the flag without
    // testing it.
    uint16_t none = 0;
    if (!predelete) predelete = &none;
    for (uint16_t attempt = 0; attempt < SIVCI_BOOT_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            if (SIStatus r = restartLink(d, board, result, attempt)) {
                result = r;
                // A failed restart uses up an attempt; the checks are then skipped for that round.
                continue;
            }
            // After a restart, 1 makes the key check load the monitor again and the update repeat
            // its integrity check.
            result = 1;
        }
        if (s->flashKey && *s->flashKey)
            SIVCICheckFlashKey(d, firmwareFile, result, s->flashKey, predelete);
        // Skipped while an erase is pending, as there is no point in verifying contents about to
        // be deleted. The key check runs first because it can clear that flag.
        if (s->flashIntegrityCheck && *predelete == 0) {
            const SIStatus r =
                SIVCICheckFlashIntegrity(d, firmwareFile, s->reportFlashIntegrityFailure);
            if (r) {
                result = r;
                continue;
            }
        }
        if (!s->forceUpdate) {
            const SIStatus r = SIVCIUpdateFirmware(d, firmwareFile, result, predelete);
            if (r < 0) {
                TracePrintf("UpdateFail %s\n", SIErrorText(r));
                result = r;
                continue;
            }
            // Only negative results lead to another attempt; a positive one goes straight back to
            // the caller.
            if (r > 0) return r;
        }
        TracePrintf("Communicate via TCP/IP\n");
        return SI_OK;
    }
    return result;
}

} // namespace

// Common exit of SIVCILocate once a device exists, for success and failure alike. The result
// passes through unchanged.
SIStatus SIVCILocateEnd(SIFSDevice* d, SIStatus result) {
    if (d) GliderCloseDialog(); // traces "Glider close" when it was open
    if (result) TracePrintf("\n\n### LOCATE ERROR %d %s\n", int(result), SIErrorText(result));
    return result;
}

// After the device is created, a failure leaves it in *ref, so the caller has to release it with
// SIVCIClose.
SIStatus SIVCILocate(const char* const* imageNames, SIFSDevice** ref, VCILocateSettings* s,
                     const char* firmwareFile, uint16_t* predelete, const char* application,
                     uint16_t mode) {
    if (!ref || !s) return SI_INVALID_PARAMETER;
    SIVCIEngineBoardPorts(&s->controlPort, nullptr);
    if (s->toolkitChannel == 0) s->toolkitChannel = 1;
    traceSettings(s, predelete ? *predelete : 0, mode);
    if (SIStatus r = SIFSCreateDevice(ref, firmwareFile, imageNames, mode)) return r;
    SIFSDevice* d = *ref;
    SIVCIBoard* board = SIVCIBoardOf(d);
    if (!board) return SIVCILocateEnd(d, SI_INVALID_PARAMETER);
    std::snprintf(board->firmwareFile, sizeof board->firmwareFile, "%s",
                  firmwareFile ? firmwareFile : "");
    board->reportIntegrityFailure = s->reportFlashIntegrityFailure;
    MonitoringConfigure(d, s->monitoringSwitch, s->monitoringFolder);

    SIStatus result = ToolkitStart(d, s, application, firmwareFile);
    if (result) return SIVCILocateEnd(d, result);
    TracePrintf("Attempt connection via IP..\n");
    result = SIVCILogon(d, s);
    // A positive logon result is not an error. It goes on to bootLoop, where 1 asks for the
    // monitor load and the integrity check on the first attempt.
    if (result < 0) {
        TracePrintf(".. IP error %d (%s)\n", int(result), SIErrorText(result));
        return SIVCILocateEnd(d, result);
    }
    TracePrintf(".. IP port open. Interrogate..\n");
    if (mode != SIFS_MODE_PODLINK) {
        uint16_t type = 0;
        result = SIVCIGetCableType(d, &type);
        if (!result) {
            d->cableType = type;
            d->cableTypeValid = 1;
        }
        return SIVCILocateEnd(d, result);
    }
    result = bootLoop(d, board, s, firmwareFile, predelete, result);
    // Monitoring is an extra: if its thread does not start, a warning is traced and the locate
    // still succeeds.
    if (result == SI_OK && board->monitoringSwitch) {
        if (SIStatus m = MonitoringStart(d))
            TracePrintf("Warning: monitoring thread not started (%d)\n", int(m));
    }
    return SIVCILocateEnd(d, result);
}

SIStatus SIVCIRelocate(const char* const* imageNames, SIFSDevice** ref, VCILocateSettings* s,
                       const char* firmwareFile, uint16_t* predelete, const char* application) {
    const SIStatus first =
        SIVCILocate(imageNames, ref, s, firmwareFile, predelete, application, SIFS_MODE_PODLINK);
    if (first == SI_OK || (first >= kToolkitFirst && first <= kToolkitLast)) return first;
    TracePrintf("\n");
    TracePrintf("Locate error %d, attempt %d to relocate\n", int(first), 1);
    // The second locate stores a new device in the same place, so the first one has to be released
    // before it.
    SIVCIClose(ref);
    return SIVCILocate(imageNames, ref, s, firmwareFile, predelete, application, SIFS_MODE_PODLINK);
}

// Accepts a null ref or an empty one, and then only unloads the glider library. *ref is null
// afterwards even if the device had to be left to a running thread.
void SIVCIClose(SIFSDevice** ref) {
    TracePrintf("\n");
    TracePrintf("SIVCIClose()\n");
    SIFSDevice* d = ref ? *ref : nullptr;
    if (d) {
        SIVCIBoard* board = SIVCIBoardOf(d);
        // Monitoring and both threads are stopped before the sockets are closed, so they do not
        // lose a socket they may still be using.
        MonitoringStop(d);
        // (A local TL slave's channels would be waited for here; its PC-side thread is not part
        // of this build, so none runs.)
        SIFSStopResponseThread(d);
        SIFSStopTransferThread(d);
        if (board) {
            SIVCICloseSockets(d);
            const uint32_t tn = board->txMessages, tb = board->txBytes;
            const uint32_t rn = board->rxMessages, rb = board->rxBytes;
            // Both counts must be non-zero, which also guards the divisions. The figures are in
            // hex: 4 messages with 1000 bytes print 4, 3e8 and an average of fa.
            if (tn && rn) {
                TracePrintf("TCP/IP Statistics:\n");
                TracePrintf("Transmit no=%x, bytes=%x, average bytes/message=%x\n", unsigned(tn),
                            unsigned(tb), unsigned(tb / tn));
                TracePrintf("Receive  no=%x, bytes=%x, average bytes/message=%x\n", unsigned(rn),
                            unsigned(rb), unsigned(rb / rn));
                TracePrintf("----\n");
            }
        }
        // Everything else, the toolkit client last but one; a device with a thread left to
        // itself keeps its memory.
        if (SIFSFreeDevice(&d) != SI_OK) TracePrintf("Warning: device left to its thread\n");
        *ref = nullptr;
    }
    GliderUnload(); // traces "Glider terminate" .. ".. OK" when the library was loaded
}

void SIFSHarrierDebugDump(SIFSDevice* d) {
    if (!d || !d->link) return;
    uint8_t reply[kDebugBlockReply] = {};
    SIStatus r;
    {
        // Held over both command and reply, so no other user of this lock can slip an exchange in
        // between. Formatting and tracing happen after it is released.
        std::lock_guard<OSLock> g(*d->link->linkLock);
        const uint8_t command = slwire::kCmdDebugBlock;
        const TLDataPiece piece{const_cast<uint8_t*>(&command), 1};
        r = SIFSSendCommand(d, 1, &piece);
        if (!r) r = SIFSReadControlResponse(d, 0, reply, sizeof reply);
    }
    // A failed exchange prints nothing, so an all-zero buffer is not mistaken for data from the
    // board.
    if (r) return;
    std::string text = "HarrierDebug:\n";
    auto block = [&](const uint8_t* bytes) {
        char hex[4];
        // Prints 5 rows of 16 bytes. Each byte takes two digits and a space, which with the
        // terminator fills the 4 characters of hex.
        for (int i = 0; i < 80; ++i) {
            std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
            text += hex;
            if (i % 16 == 15) text += "\n";
        }
    };
    block(reply + 1);
    text += "\nDprDebug:\n";
    block(reply + 81);
    text += "\n";
    TracePrintf("%s", text.c_str());
}
