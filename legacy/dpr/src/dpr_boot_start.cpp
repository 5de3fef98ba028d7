// The boots put together from the steps: the RAM boot, the heartbeat wait, the monitor's start,
// the boot of a code file, the CS firmware's start, and the device's boot state and release.
#include "dpr_boot_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_embedded_images.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include "legacycommon/lc_crc.h"
#include "legacyfw/fw_container.h"

#include <algorithm>
#include <atomic>

namespace {

// The image of a firmware file, freed on every path.
struct LoadedImage {
    FWImage* image = nullptr;
    ~LoadedImage() { FWFreeImage(&image); }
};

} // namespace

// The device the starting trace thread takes (dpr_trace.cpp).
extern std::atomic<TLDeviceContext*> g_dprTraceHandOver;

// The state is created on first use and the same record is returned from then on. Null means no
// device or no memory.
DPRBootState* DPRBootStateOf(TLDeviceContext* device) {
    if (!device) return nullptr;
    if (!device->dprBoot) device->dprBoot = OSNew<DPRBootState>();
    return device->dprBoot;
}

void DPRFreeBootState(TLDeviceContext* device) {
    if (!device || !device->dprBoot) return;
    DPRStopTraceThread(device);
    // A thread left running clears its stop flag as its last touch of the record.
    if (device->dprBoot->traceLeft && device->dprBoot->traceStop.load() != 0) return;
    delete device->dprBoot;
    device->dprBoot = nullptr;
}

// Resets with the boot image, waits for the loader it starts, then sends the code image through
// that loader. The first step that fails ends the boot, and its code is returned.
int16_t DPRRamBoot(TLDeviceContext* device, const char* firmwareFile, const char* bootImage,
                   const char* codeImage) {
    if (!device) return DPR_BOOT_BAD_FILE;
    // Makes a later DPRStartCsFirmware take the DPR path and not the local slave's.
    device->localSlave = 0;
    LoadedImage boot, code;
    if (int r = FWLoadImage(firmwareFile, bootImage, &boot.image)) return int16_t(r);
    if (int16_t r = DPRResetDevice(device, boot.image)) return r;
    if (int16_t r = DPRWaitLoader(device)) return r;
    // Replaces the word DPRWaitLoader has just read from the mailbox. The state exists here
    // because that call succeeded.
    device->dprBoot->loaderInfo = DPR_RAM_BOOT_INFO;
    if (int r = FWLoadImage(firmwareFile, codeImage, &code.image)) return int16_t(r);
    return DPRLoadCode(device, code.image);
}

// Takes and releases the device lock itself, so callers enter without it and select the page again
// afterwards.
int16_t DPRMonitorDialog(TLDeviceContext* device, uint16_t offset, uint32_t periodMs) {
    if (!device) return DPR_BOOT_TIMEOUT;
    DPRSelectPage(device);
    uint8_t ref0 = DPRReadBeat(device, DPR_RUN_HEARTBEAT);
    uint8_t ref = DPRReadBeat(device, offset);
    int beats = 0;
    const bool came = DPRBootWaitFor(device, periodMs, [&] {
        // A beat counts only when both bytes differ from their references. From 5 and 9, the
        // values 6 and 9 do not count; 6 and 10 do and become the new references; 7 and 11 then
        // make the second beat. Two are needed, so a single change, such as a start value being
        // written, is not taken for a running code.
        if (DPRReadBeat(device, DPR_RUN_HEARTBEAT) != ref0 && DPRReadBeat(device, offset) != ref) {
            ++beats;
            ref0 = DPRReadBeat(device, DPR_RUN_HEARTBEAT);
            ref = DPRReadBeat(device, offset);
        }
        return beats >= 2;
    });
    if (!came)
        TracePrintf("DPR: no heartbeat on byte %u within %u ms\n", unsigned(offset),
                    unsigned(periodMs));
    return int16_t(DPRUnlock(device, came ? 0 : DPR_BOOT_TIMEOUT));
}

// The rings are set up only once the monitor beats, and the flag is raised after both are filled
// in.
int16_t DPRStartMonitor(TLDeviceContext* device) {
    DPRBootState* state = DPRBootStateOf(device);
    if (!state) return DPR_BOOT_NO_MEMORY;
    if (int16_t r = DPRMonitorDialog(device, DPR_RUN_MONITOR_HEARTBEAT, DPR_MONITOR_BEAT_MS))
        return r;
    DPRSelectPage(device);
    dprTwoRings(DPR_MONITOR_RINGS_BASE, &state->monitorRings[0], &state->monitorRings[1]);
    state->monitorRingsSet = 1;
    return int16_t(DPRUnlock(device, 0));
}

int16_t DPRLoadMonitor(TLDeviceContext* device, const FWImage* bootRam, const FWImage* monitor) {
    if (int16_t r = DPRResetDevice(device, bootRam)) return r;
    // No separate DPRWaitLoader is needed, because DPRLoadCode waits for the ready sign itself.
    // The state's loaderInfo is therefore not refreshed on this path.
    if (int16_t r = DPRLoadCode(device, monitor)) return r;
    return DPRStartMonitor(device);
}

// No loader takes part: the preloaded image itself must produce the heartbeats, or the start times
// out.
int16_t DPRResetStartMonitor(TLDeviceContext* device, const FWImage* image) {
    if (int16_t r = DPRResetDevice(device, image)) return r;
    return DPRStartMonitor(device);
}

// The embedded loader is only needed for the preload and is freed on return, whatever the outcome.
int16_t DPRBootCodeFile(TLDeviceContext* device, const char* fileName) {
    LoadedImage loader;
    loader.image = DPREmbeddedImage(kDprLoaderImage1);
    if (!loader.image) return DPR_BOOT_NO_MEMORY;
    if (int16_t r = DPRResetDevice(device, loader.image)) return r;
    if (int16_t r = DPRWaitLoader(device)) return r;
    return DPRLoadCodeFile(device, fileName);
}

int16_t DPRStartCsFirmware(TLDeviceContext* device, uint16_t bits, uint16_t channels) {
    if (!device) return DPR_BOOT_TIMEOUT;
    if (device->localSlave) {
        // The local slave's start flags for the same caller bits.
        const uint16_t flags =
            uint16_t((bits & 1 ? 4 : 0) | (bits & 0x20 ? 2 : 0) | (bits & 2 ? 8 : 0));
        return int16_t(TLACConfigureSlave(device, flags, channels));
    }
    DPRBootState* state = DPRBootStateOf(device);
    if (!state) return DPR_BOOT_NO_MEMORY;
    // Cleared first, so each failure up to the acceptance leaves the firmware marked as not
    // started.
    state->csStarted = 0;
    // The limit is applied before the value is narrowed: 300 cut to 8 bits first would become 44.
    const uint8_t count = uint8_t(std::min<uint16_t>(channels, DPR_CS_CHANNELS_MAX));
    state->csChannels = count;
    if (int16_t r = DPRMonitorDialog(device, DPR_RUN_CS_HEARTBEAT, DPR_CS_BEAT_MS)) return r;

    DPRSelectPage(device);
    // The caller can set only the bits in the mask; the other options come from the state and the
    // device.
    uint8_t config = uint8_t(bits & DPR_CS_CALLER_BITS);
    if (state->postStartOption) config |= DPR_CS_POST_START;
    if (device->dprSemaphores) config |= DPR_CS_SEMAPHORE;
    if (device->traceOption) config |= DPR_CS_TRACE;
    state->config = config;
    // The check is computed over the single count byte. The firmware shows that it accepted the
    // configuration by putting the same value into DPR_CS_ACCEPTED.
    const uint8_t check = uint8_t(Crc16(&count, 1));
    DPRWrite8(device, DPR_CS_CONFIG, config);
    DPRWrite8(device, DPR_CS_CHANNELS, count);
    DPRWrite8(device, DPR_CS_CHECK, check);
    // The layout uses the limited count that was written to the firmware, so both sides start from
    // the same number of channels.
    state->laidOut = dprComputeLayout(count, DPR_CS_LAYOUT_BASE, state->ringA, state->ringB,
                                      state->ringC, state->ringD, state->control, state->ringE,
                                      device->traceOption ? &state->traceRing : nullptr);
    state->hasTraceRing = device->traceOption && state->laidOut ? 1 : 0;
    state->monitorRingsSet = 0; // the CS firmware's rings take channel 0 over
    if (!DPRBootWaitFor(device, DPR_LOADER_WAIT_MS,
                        [&] { return DPRRead8(device, DPR_CS_ACCEPTED) == check; })) {
        TracePrintf("DPR: CS configuration %02x for %u channels not accepted\n", unsigned(config),
                    unsigned(count));
        return int16_t(DPRUnlock(device, DPR_BOOT_TIMEOUT));
    }
    state->csStarted = 1;
    int16_t result = 0;
    // A failing hook does not undo the start: the trace thread is still started, and the hook's
    // result is returned at the end.
    if (state->postStartOption && state->postStartHook) {
        result = state->postStartHook(device, count);
        state->postStartActive = result == 0 ? 1 : 0;
    }
    // From here on DPRReadBeat asks for the semaphore. The heartbeat reads above came before this
    // switch.
    if (device->dprSemaphores) device->dprSemaphoreMode = 1;
    if (device->traceOption && state->hasTraceRing && !state->traceThread) {
        TracePrintf("Start trace thread\n");
        // The stop flag and the hand-over slot are set before the thread exists, so it finds both
        // ready. It empties the slot to show that it has taken the device.
        state->traceStop.store(0);
        g_dprTraceHandOver.store(device);
        state->traceThread = OSCreateTraceThread(&state->traceThreadId);
        const bool taken =
            state->traceThread &&
            OSWaitUntil([](const void*) { return g_dprTraceHandOver.load() == nullptr; }, nullptr,
                        DPR_TRACE_HANDOVER_MS);
        if (!taken) {
            TracePrintf("DPR: the trace thread did not take its device within %u ms\n",
                        unsigned(DPR_TRACE_HANDOVER_MS));
            // A thread that comes later finds the slot empty and ends.
            TLDeviceContext* expected = device;
            // The slot is emptied only if it still holds this device; an exchange without the
            // compare could wipe another device's hand-over.
            g_dprTraceHandOver.compare_exchange_strong(expected, nullptr);
            return int16_t(DPRUnlock(device, DPR_BOOT_THREAD_SYNC));
        }
    }
    return int16_t(DPRUnlock(device, result));
}

// The boot state stays allocated here; DPRFreeBootState deletes it.
int16_t DPRReleaseDevice(TLDeviceContext* device) {
    if (!device) return 0;
    TLCardContext* card = TLACCardOfDevice(device);
    if (card) TLReleaseResources(device);
    DPRStopTraceThread(device);
    return 0;
}
