// The Merlin card's device context over the PC-card socket driver: open and close, the
// controller quirk, the hooks (reset, memory, locks), the semaphores and the events.
#include "merlin_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_boot.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/si_load_gpd.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_trace.h"

#include "dpr/dpr_layout.h"
#include "outside/win_device.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Runs the one PC card of the process through requests on the driver handle held here. PcCardOpen
// gets the handle and the mapping and decides whether the device sees a window or is left with the
// request-based hooks. MerlinOpenDevice then fills a context with those hooks, makes the locks and
// releases the semaphores. The hooks work on this shared record rather than on their device
// argument, so two open cards cannot coexist. MerlinSetupEvents reads the ring layout from the
// boot state, so that layout must be filled in first.
MerlinCard g_merlin;

namespace {

// With no open handle this fails without reaching the driver, which makes port writes before an
// open or after a close do nothing. The returned byte count is dropped, so success rests on the
// driver's answer alone.
bool request(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
    uint32_t returned = 0;
    return g_merlin.handle >= 0 &&
           windev_control(g_merlin.handle, code, in, inSize, out, outSize, &returned) != 0;
}

// The output is written even when the request fails, so a caller must test the return value before
// using it.
bool u32Request(uint32_t code, uint32_t* out) {
    uint32_t v = 0;
    const bool ok = request(code, nullptr, 0, &v, sizeof v);
    if (out) *out = v;
    return ok;
}

bool parameter(uint32_t code, uint32_t which, uint32_t value) {
    const WinPccParameter p{which, value};
    uint32_t result = 0;
    return request(code, &p, sizeof p, &result, sizeof result);
}

uint8_t* mapping(uint32_t code) {
    WinDevAddr a = 0;
    if (!request(code, nullptr, 0, &a, sizeof a)) return nullptr;
    return reinterpret_cast<uint8_t*>(uintptr_t(a));
}

// This has to run while the handle is open, because request refuses otherwise and the mapping
// would stay.
void unmapping(uint8_t* window) {
    if (!window) return;
    const WinDevAddr a = WinDevAddr(uintptr_t(window));
    request(WIN_DPR_UNMAP_WINDOW, &a, sizeof a, nullptr, 0);
}

// Card memory through the driver: words when offset and length are both even.
bool memory(bool write, void* data, uint16_t offset, uint16_t length) {
    const bool words = offset % 2 == 0 && length % 2 == 0;
    uint32_t code = write ? (words ? WIN_DPR_MEM_WORD_WRITE : WIN_DPR_MEM_BYTE_WRITE)
                          : (words ? WIN_DPR_MEM_WORD_READ : WIN_DPR_MEM_BYTE_READ);
    // The count is in units of the chosen access: 6 bytes at offset 0x10 go as 3 words, while 5
    // bytes there go as 5 single bytes.
    const WinDprTransfer t{offset, WinDevAddr(uintptr_t(data)),
                           uint32_t(words ? length / 2u : length)};
    return request(code, &t, sizeof t, nullptr, 0);
}

// The hook has no return value, so a refused write shows up in the trace and nowhere else.
void memoryWrite(uint16_t, const void* source, uint16_t offset, uint16_t length) {
    if (!source || !length) return;
    if (!memory(true, const_cast<void*>(source), offset, length))
        TracePrintf("Merlin: write of %u bytes at 0x%x refused\n", unsigned(length),
                    unsigned(offset));
}

uint32_t memoryRead(uint16_t, void* destination, uint16_t offset, uint16_t length) {
    if (destination) {
        if (length && !memory(false, destination, offset, length))
            TracePrintf("Merlin: read of %u bytes at 0x%x refused\n", unsigned(length),
                        unsigned(offset));
        return 0;
    }
    // Without a destination only a value of 1, 2 or 4 bytes comes back.
    if (length != 1 && length != 2 && length != 4) return 0;
    // Zeroed so that a 1 or 2 byte read is zero-extended: bytes 0x34, 0x12 come back as 0x1234. A
    // refused read also returns 0, which a caller cannot tell from a stored zero.
    uint8_t b[4] = {};
    if (!memory(false, b, offset, length)) return 0;
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
}

void portWrite(uint32_t port, uint16_t value) {
    // The low address bit is cleared because the transfer is one 16-bit word: port 3 is written as
    // port 2.
    const WinDprTransfer t{port & ~1u, WinDevAddr(uintptr_t(&value)), 1};
    request(WIN_DPR_PORT_WRITE, &t, sizeof t, nullptr, 0);
}

uint16_t portRead(uint32_t port) {
    uint16_t value = 0;
    const WinDprTransfer t{port & ~1u, WinDevAddr(uintptr_t(&value)), 1};
    request(WIN_DPR_PORT_READ, &t, sizeof t, nullptr, 0);
    return value;
}

void closeEvents() {
    for (uint16_t i = 0; i < MERLIN_EVENTS; ++i) {
        if (!g_merlin.events[i]) continue;
        OSCloseEvent(g_merlin.events[i]);
        // Clearing the slot makes a second call harmless and lets MerlinSetupEvents create the
        // event afresh.
        g_merlin.events[i] = nullptr;
        TracePrintf("Merlin: event %s closed\n", MerlinEventName(i).text);
    }
}

// The close hook: the driver's mappings and handle, then the events it signalled.
void closeHook(TLDeviceContext* device) {
    // The device drops its pointer before the mapping goes, so it does not keep an address that is
    // no longer mapped.
    if (device && device->dprWindow == g_merlin.window) device->dprWindow = nullptr;
    unmapping(g_merlin.window);
    unmapping(g_merlin.setAside);
    g_merlin.window = g_merlin.setAside = nullptr;
    // The handle closes after the unmapping, which needs it, and before the events, whose
    // addresses the driver was given when they were armed.
    if (g_merlin.handle >= 0) windev_close(g_merlin.handle);
    g_merlin.handle = -1;
    closeEvents();
}

// The first character must match exactly while the following ones are compared in upper case, so
// the constant has to be in capitals after its first character. The caller must guarantee that the
// whole word is readable at this address.
bool isWordAt(const uint8_t* at) {
    if (at[0] != uint8_t(MERLIN_FIRMWARE_WORD[0])) return false;
    for (unsigned i = 1; MERLIN_FIRMWARE_WORD[i]; ++i)
        if (std::toupper(at[i]) != MERLIN_FIRMWARE_WORD[i]) return false;
    return true;
}

} // namespace

MerlinEventText MerlinEventName(uint16_t event) {
    MerlinEventText t{};
    if (event < MERLIN_COMMAND_EVENTS)
        std::snprintf(t.text, sizeof t.text, "MerlinCmdEvent%d", int(event));
    else
        std::snprintf(t.text, sizeof t.text, "MerlinMonEvent%d",
                      int(event - MERLIN_COMMAND_EVENTS));
    return t;
}

uint8_t* PcCardWindowSetAside() {
    return g_merlin.setAside;
}

// Returns 1 when the word is found, 0 when the area was mapped and searched without a match, and
// -1 when the area could not be set up or mapped.
int PcCardCheckFirmwareWord() {
    int result = -1;
    uint32_t status = 0;
    // The chain stops at the first refusal. The status is read after the apply, and each of the
    // window bits must be set; one of them alone does not pass.
    if (parameter(WIN_PCC_SET_PARAMETER, WIN_PCC_PARAM_BASE, MERLIN_FIRMWARE_BASE) &&
        parameter(WIN_PCC_SET_PARAMETER, WIN_PCC_PARAM_LENGTH, MERLIN_FIRMWARE_LENGTH) &&
        parameter(WIN_PCC_WINDOW_CONTROL, 0, WIN_PCC_WINDOW_ENABLE) &&
        u32Request(WIN_PCC_APPLY, nullptr) && u32Request(WIN_PCC_STATUS, &status) &&
        (status & MERLIN_STATUS_WINDOW_BITS) == MERLIN_STATUS_WINDOW_BITS) {
        if (const uint8_t* area = mapping(WIN_PCC_MAP_CONFIGURED)) {
            result = 0;
            // The word lies wholly within the 64 KB mapped: 65,529 starts of 7 bytes.
            for (uint32_t i = 0; i < MERLIN_FIRMWARE_SEARCH && !result; ++i)
                if (isWordAt(area + i)) result = 1;
            unmapping(const_cast<uint8_t*>(area));
        }
    }
    // The settings are put back on every path, including after a setup that stopped halfway.
    parameter(WIN_PCC_SET_PARAMETER, WIN_PCC_PARAM_BASE, 0);
    parameter(WIN_PCC_SET_PARAMETER, WIN_PCC_PARAM_LENGTH, 0);
    parameter(WIN_PCC_WINDOW_CONTROL, 0, WIN_PCC_WINDOW_RESTORE);
    TracePrintf("Merlin: firmware word test %d (status 0x%x)\n", result, unsigned(status));
    return result;
}

int PcCardOpen(uint8_t** window) {
    if (window) *window = nullptr;
    if (g_merlin.handle >= 0) return MERLIN_CARD_NO_DRIVER; // not shared
    g_merlin.handle = windev_open(WIN_DEVICE_PC_CARD);
    if (g_merlin.handle < 0) return MERLIN_CARD_NO_DRIVER;
    uint32_t status = 0;
    // A refused status request and a status of 0 both count as a missing card. The handle is reset
    // so that a later open can try again.
    if (!u32Request(WIN_PCC_STATUS, &status) || status == 0) {
        windev_close(g_merlin.handle);
        g_merlin.handle = -1;
        return MERLIN_CARD_MISSING;
    }
    uint8_t* mapped = mapping(WIN_DPR_MAP_WINDOW);
    // Only a definite match sets the window aside; results 0 and -1 both leave it in use. A failed
    // mapping still opens the card, with a null window, and the caller sees the same null as when
    // the window is set aside.
    if (mapped && PcCardCheckFirmwareWord() == 1) {
        g_merlin.setAside = mapped;
        TracePrintf("Merlin: card memory through the driver's requests\n");
    } else {
        g_merlin.window = mapped;
        if (window) *window = mapped;
    }
    return MERLIN_CARD_OPEN;
}

// The port value is inverted against the argument: a non-zero hold writes 0, and zero writes 0xFF
// to let the slave run.
void MerlinResetHook(TLDeviceContext*, uint16_t hold) {
    portWrite(0, hold ? 0 : 0xFF);
}

void MerlinInitSemaphores(TLDeviceContext* device) {
    if (!device) return;
    device->dprSemaphores = DPR_SEMAPHORES;
    device->dprBeatSemaphore = MERLIN_BEAT_SEMAPHORE;
    // Each semaphore is released, so none stays taken from an earlier use of the card.
    for (unsigned n = 0; n < DPR_SEMAPHORES; ++n)
        DPRWriteSemaphore(device, n, DPR_SEMAPHORE_RELEASE);
}

// Existing locks are kept and only empty slots are filled. A failure leaves the locks made so far,
// so the caller must follow it with MerlinDestroyLocks, as MerlinOpenDevice does.
int16_t MerlinCreateLocks(TLDeviceContext*) {
    for (auto*& l : g_merlin.channelLocks)
        if (!l && !(l = OSCreateLock())) return MERLIN_NO_LOCKS;
    if (!g_merlin.serviceLock && !(g_merlin.serviceLock = OSCreateLock())) return MERLIN_NO_LOCKS;
    return 0;
}

void MerlinDestroyLocks(TLDeviceContext*) {
    for (auto*& l : g_merlin.channelLocks) {
        OSDeleteLock(l);
        // With the slot cleared, MerlinLock does nothing for this channel and MerlinCreateLocks
        // can fill it again.
        l = nullptr;
    }
    OSDeleteLock(g_merlin.serviceLock);
    g_merlin.serviceLock = nullptr;
}

uint16_t MerlinLock(TLDeviceContext*, uint16_t request) {
    // The low byte holds the operation and the high byte the channel, so a request of 0x0200 plus
    // the operation addresses channel 2. A channel beyond the array finds no lock and returns 0,
    // the same value as a successful lock.
    const uint16_t kind = request & 0xFF;
    const uint16_t channel = request >> 8;
    OSLock* lock = nullptr;
    if (kind == DPR_LOCK_CHANNEL || kind == DPR_UNLOCK_CHANNEL)
        lock = channel < MERLIN_CHANNEL_LOCKS ? g_merlin.channelLocks[channel] : nullptr;
    else if (kind == DPR_LOCK_SERVICE || kind == DPR_UNLOCK_SERVICE)
        lock = g_merlin.serviceLock;
    if (!lock) return 0; // the DPR itself is not locked: one slave, no page
    if (kind == DPR_LOCK_CHANNEL || kind == DPR_LOCK_SERVICE)
        OSEnterLock(lock);
    else
        OSLeaveLock(lock);
    return 0;
}

int16_t MerlinOpenDevice(TLDeviceContext** device) {
    if (!device) return SI_INVALID_PARAMETER;
    *device = nullptr;
    TLDeviceContext* d = OSNew<TLDeviceContext>();
    if (!d) return MERLIN_NO_MEMORY;
    d->letter = TL_LETTER_MERLIN;
    uint8_t* window = nullptr;
    if (const int r = PcCardOpen(&window)) {
        TracePrintf("Merlin: card not usable (%d)\n", r);
        // The context is simply deleted: a failed PcCardOpen leaves no handle of its own, and
        // closeHook here would close the card under a device that is already open.
        delete d;
        return MERLIN_DRIVER_ERROR;
    }
    d->dprWindow = window;
    d->dprPortWrite = portWrite;
    d->dprPortRead = portRead;
    d->dprWrite = memoryWrite;
    d->dprRead = memoryRead;
    d->dprClose = closeHook;
    d->dprLock = MerlinLock;
    d->dprReset = MerlinResetHook;
    if (MerlinCreateLocks(d) != 0) {
        MerlinDestroyLocks(d);
        // The driver is open by now, so the hook must give back the mappings and the handle before
        // the context goes.
        closeHook(d);
        delete d;
        return MERLIN_NO_LOCKS;
    }
    MerlinInitSemaphores(d);
    TracePrintf("Merlin: open, %s\n", window ? "window mapped" : "no window");
    *device = d;
    return 0;
}

int16_t MerlinCreateEmptyDevice(TLDeviceContext** device) {
    if (!device) return SI_INVALID_PARAMETER;
    *device = OSNew<TLDeviceContext>();
    if (!*device) return MERLIN_NO_MEMORY;
    (*device)->dprPortWrite = portWrite;
    return 0;
}

int16_t MerlinCloseDevice(TLDeviceContext** device) {
    if (!device || !*device) return SI_INVALID_PARAMETER;
    TLDeviceContext* d = *device;
    *device = nullptr;
    // This goes first because the port write needs the driver handle, which the close hook gives
    // up below.
    portWrite(0, 0); // the slave held in reset
    // The poll thread is stopped before the resources it works with are released and before the
    // window is unmapped.
    if (d->localSlave && d->cardDpr) TLStopDprPollThread(d->cardDpr);
    if (d->cardDpr) TLReleaseResources(d);
    DPRFreeBootState(d);
    if (d->dprClose) d->dprClose(d);
    MerlinDestroyLocks(d);
    SIFreeFlashDirectory(d);
    TracePrintf("Merlin: closed\n");
    if (d->dprBoot)
        TracePrintf("Merlin: device left to its trace thread\n"); // it still reaches the record
    else
        delete d;
    return 0;
}

// ---- events ----

uint16_t MerlinWaitEvent(TLDeviceContext*, uint16_t event, uint32_t timeoutMs) {
    // An unknown or uncreated event returns 0 at once, without waiting out the timeout.
    if (event >= MERLIN_EVENTS || !g_merlin.events[event]) return 0;
    return OSWaitEvent(g_merlin.events[event], timeoutMs);
}

int16_t MerlinAcknowledgeEvent(TLDeviceContext*, uint16_t event, uint32_t value, uint16_t* result) {
    WinPccEventAck k{event, value, 0};
    WinPccEventAck back{};
    if (event >= MERLIN_EVENTS || !request(WIN_PCC_EVENT_ACK, &k, sizeof k, &back, sizeof back))
        return MERLIN_DRIVER_ERROR;
    // The caller's result is written only on success and keeps its old value otherwise.
    if (result) *result = back.result;
    return 0;
}

int16_t MerlinReleaseEvent(TLDeviceContext*, uint16_t event) {
    const uint32_t n = event;
    if (event >= MERLIN_EVENTS || !request(WIN_PCC_EVENT_RELEASE, &n, sizeof n, nullptr, 0))
        return MERLIN_DRIVER_ERROR;
    return 0;
}

int16_t MerlinSetupEvents(TLDeviceContext* device, uint16_t channels) {
    DPRBootState* state = DPRBootStateOf(device);
    if (!state) return MERLIN_NO_MEMORY;
    for (uint16_t i = 0; i < MERLIN_EVENTS; ++i) {
        if (g_merlin.events[i]) continue;
        if (!(g_merlin.events[i] = OSCreateEvent())) {
            // This closes every event of the card, including those left from an earlier setup, so
            // a failure leaves none behind.
            closeEvents();
            return MERLIN_NO_MEMORY;
        }
        TracePrintf("Merlin: event %s created\n", MerlinEventName(i).text);
    }
    state->eventWait = MerlinWaitEvent;
    for (uint16_t slot = 0; slot < MERLIN_MONITOR_EVENTS; ++slot) {
        // Slots without a channel are programmed too, with this fixed pair in place of a ring.
        uint32_t offset = 20, size = 2;
        if (slot < channels && slot < DPR_CS_CHANNELS_MAX) {
            offset = state->ringE[slot].write;
            // The ring size is doubled and four added: a size of 100 gives 204.
            size = state->ringE[slot].size * 2u + 4u;
        }
        // Each slot owns two consecutive parameters, offset then size: slot 2 uses
        // WIN_PCC_PARAM_RING + 4 and + 5.
        parameter(WIN_PCC_SET_PARAMETER, WIN_PCC_PARAM_RING + 2u * slot, offset);
        parameter(WIN_PCC_SET_PARAMETER, WIN_PCC_PARAM_RING + 2u * slot + 1u, size);
    }
    for (uint16_t c = 0; c < channels && c < MERLIN_COMMAND_EVENTS; ++c) {
        // A channel has one command event and one monitor event; with four command events, channel
        // 1 arms events 1 and 5. A refused arming is traced, the event is still released, and the
        // setup goes on to return 0.
        for (uint16_t e : {c, uint16_t(MERLIN_COMMAND_EVENTS + c)}) {
            const WinPccEventArm arm{e, WinDevAddr(uintptr_t(g_merlin.events[e]))};
            if (!request(WIN_PCC_EVENT_ARM, &arm, sizeof arm, nullptr, 0))
                TracePrintf("Merlin: event %s not armed\n", MerlinEventName(e).text);
            MerlinReleaseEvent(device, e);
        }
    }
    return 0;
}
