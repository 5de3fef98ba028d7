// The Quasar device: locate, the open of its dual-port RAM, its reset line and the close.
#include "legacydpr/quasar_device.h"

#include "quasar_internal.h"

#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_driver.h"

#include "legacysl/sifs_device.h"
#include "legacysl/sivci_locate.h"

#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include "gpderrors/si_error_text.h"

#include "dpr/dpr_layout.h"
#include "outside/win_device.h"

#include <atomic>

namespace {

// Finds the Quasar board through its dual-port RAM, boots it and later shuts it down.
// SIQuasarLocate opens and probes the window, then boots from a firmware file or with the built-in
// loader, and may turn to the toolkit when the window cannot be had. This flag records whether a
// boot got through, and the boots, the locate and the close all reset it. Locate and close hold
// SIQuasarLock throughout, so they cannot overlap.
std::atomic<uint16_t> g_booted{0};

void portWrite(uint32_t port, uint16_t value) {
    DPRAMDriverTransfer(WIN_DPR_PORT_WRITE, port, &value, 1);
}

uint16_t windowWord(uint8_t* window, unsigned index) {
    // The index counts 16-bit words, so index 1 is byte offset 2. The atomic access reads the word
    // whole and needs the window to be aligned to 2 bytes.
    return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(window + 2 * index)).load();
}
void setWindowWord(uint8_t* window, unsigned index, uint16_t value) {
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(window + 2 * index)).store(value);
}

// A failure once the driver is open: the driver (and its mutex) is given back.
SIStatus closeWith(SIStatus status) {
    DPRAMDriverClose();
    return status;
}

} // namespace

OSLock& SIQuasarLock() {
    static OSLock lock;
    return lock;
}

uint16_t SIQuasarBooted() {
    return g_booted.load();
}

void SIQuasarSetBooted(uint16_t booted) {
    g_booted.store(booted);
}

SIStatus SIQuasarOpenDpram(TLDeviceContext** device) {
    if (!device) return SI_INVALID_PARAMETER;
    *device = nullptr;
    const uint16_t opened = DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_VIREO);
    // The driver is not open on these three returns, so they skip closeWith, which the later
    // failures need. Disabled and in use keep their own codes because SIQuasarLocate does not try
    // the toolkit after them.
    if (opened == DPRAM_DISABLED) return SI_QUASAR_DISABLED;
    if (opened == DPRAM_IN_USE) return SI_QUASAR_IN_USE;
    if (opened != DPRAM_OPENED) return SI_QUASAR_NO_DRIVER;
    const DPRAMDriverState driver = DPRAMDriverSnapshot();
    if (driver.boards == 0) return closeWith(SI_QUASAR_NO_BOARD);
    uint8_t* window = nullptr;
    // The Quasar's one board is the master; a pair the driver cannot tell apart has no window
    // this process could reach.
    if (driver.master == BOARD_INFO_NO_MASTER || DPRAMMapWindow(1, &window) != 0 || !window) {
        TracePrintf(".. no DPRAM window of the board\n");
        return closeWith(SI_QUASAR_NO_BOARD);
    }
    // The page is selected before the probe, since the probe words go through the paged window.
    portWrite(DPR_PORT_PAGE, 1);
    setWindowWord(window, 0, SI_QUASAR_PROBE_FIRST);
    setWindowWord(window, 1, SI_QUASAR_PROBE_SECOND);
    // Only the first word decides; the second is written for the board's sake.
    if (windowWord(window, 0) != SI_QUASAR_PROBE_FIRST) return closeWith(SI_QUASAR_NO_BOARD);
    TLDeviceContext* d = OSNew<TLDeviceContext>();
    if (!d) return closeWith(SI_NO_MEMORY);
    d->letter = TL_LETTER_QUASAR;
    d->dprWindow = window;
    d->dprReset = SIQuasarResetLine;
    *device = d;
    return SI_OK;
}

void SIQuasarResetLine(TLDeviceContext*, uint16_t assert) {
    // Only the exact value 1 asserts the reset; another non-zero value, such as 2, releases it.
    portWrite(DPR_PORT_CONTROL, assert == 1 ? DPR_RESET_ASSERT : DPR_RESET_RELEASE);
}

SIStatus SIQuasarLocate(TLDeviceContext** device, const char* firmwareFile, const char* tag) {
    if (!device) return SI_INVALID_PARAMETER;
    QuasarGuard guard(SIQuasarLock());
    TracePrintf("Locate Zephra Connect via DPRAM\n");
    TracePrintf("#-----------------------------#\n");
    TracePrintf("Time=%d:\n", int(OSProcessClockMs()));
    *device = nullptr;
    SIQuasarSetBooted(0);
    SIStatus result = SIQuasarOpenDpram(device);
    if (result == SI_OK) {
        TracePrintf(".. using DPRAM at %p\n", static_cast<void*>((*device)->dprWindow));
        SIQuasarStartPowerLoader();
        TracePrintf("Preboot KastorGo\n");
        TLDeviceContext* d = *device;
        // The firmware file boot sets the booted flag itself, while the built-in one is flagged
        // here once both of its steps succeed. Neither outcome reaches result: a board that was
        // opened but failed its RAM boot still returns SI_OK, with SIQuasarBooted at 0.
        if (firmwareFile) {
            SIQuasarBootFirmware(d, firmwareFile, kQuasarCsImage, SI_QUASAR_CS_CHANNELS, 0);
        } else if (SIQuasarBootCld(d) == SI_OK &&
                   DPRStartCsFirmware(d, 0, SI_QUASAR_CS_CHANNELS) == 0) {
            SIQuasarSetBooted(1);
        }
    } else if (result != SI_QUASAR_DISABLED && result != SI_QUASAR_IN_USE && tag) {
        // Without a tag the DPRAM error stands; with one, the toolkit's result replaces it.
        TracePrintf(".. fail, locate ZephraConnect via Toolkit\n");
        result = SIQuasarLocateViaToolkit(device, firmwareFile, tag);
    }
    if (result != SI_OK)
        TracePrintf(".. locate error %s\n", SIErrorText(result));
    else
        TracePrintf(".. locate done\n");
    return result;
}

void SIQuasarClose(TLDeviceContext** device) {
    if (!device) return;
    QuasarGuard guard(SIQuasarLock());
    TracePrintf("%ld-Close Quasar\n", long(OSProcessClockMs()));
    TLDeviceContext* d = *device;
    *device = nullptr;
    if (d && d->letter == TL_LETTER_QUASAR) {
        SIQuasarSetBooted(0);
        // The poll thread is stopped before TLReleaseResources takes away what it uses.
        if (d->localSlave && d->cardDpr) TLStopDprPollThread(d->cardDpr);
        bool released = true;
        if (d->cardDpr) released = TLReleaseResources(d) == SI_OK;
        DPRFreeBootState(d);
        released = released && !d->dprBoot; // a trace thread left running keeps its record
        // The reset goes out through the DPRAM driver, so it must come before the driver is
        // closed.
        SIQuasarResetLine(d, 1);
        DPRAMDriverClose();
        SIQuasarAwaitPowerLoader();
        if (released)
            delete d;
        else // a thread of the card still runs and may reach its device
            TracePrintf(".. device context left to the card's running threads\n");
    } else if (d && d->letter == TL_LETTER_QUASAR_IP) {
        // For the IP device the link's own close does the whole teardown, and the DPRAM driver is
        // not touched.
        SIFSDevice* link = SIFSDeviceOf(d);
        SIVCIClose(&link);
    }
    // This runs even when there was no device, so the next open starts with an empty list and
    // checks the flash again for each description.
    SIQuasarFreeSentProtocols();
    TracePrintf(".. done\n");
}

// Clears the process-wide state alone: it takes no lock and closes no device, so it must not run
// alongside a locate, boot or close.
void SIQuasarResetProcessState() {
    SIQuasarResetPowerState();
    SIQuasarResetCableCache();
    SIQuasarSetBooted(0);
}
