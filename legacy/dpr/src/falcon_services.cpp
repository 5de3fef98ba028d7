// The Falcon card's services: the UARTs' pins, the level channels, the pin configuration, the
// voltages, the measuring pin and the cable coding; the reset hook, the close of a slave and the
// accessors of the slaves and the master device.
#include "dpr_boot_internal.h"
#include "falcon_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_si_services.h"
#include "legacydpr/dpr_tl_settings.h"

#include "legacydrv/si_load_gpd.h"
#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_status.h"
#include "legacydrv/tl_trace.h"

namespace {

// Low cursor byte with which SICNextSlave starts at the first page; other low bytes hold the board
// in the high four bits and the page in the low four.
constexpr uint16_t kNoCursor = 0xFF;

// The multiplexer lock of the device (only the master device's hook holds one).
class MuxLocked {
  public:
    // Lock codes come in pairs: the constructor passes the enter code and the destructor that code
    // plus one, which leaves the same lock. Copying is deleted because a copy would leave twice.
    explicit MuxLocked(TLDeviceContext* device, uint16_t lock = DPR_LOCK_MUX)
        : device_(device), lock_(lock) {
        DPRLock(device_, lock_);
    }
    ~MuxLocked() { DPRLock(device_, uint16_t(lock_ + 1)); }
    MuxLocked(const MuxLocked&) = delete;
    MuxLocked& operator=(const MuxLocked&) = delete;

  private:
    TLDeviceContext* device_;
    uint16_t lock_;
};

// Runs under the multiplexer lock. A recorded pin of 0 means the UART has no connection, which
// counts as success. Board and page count from 0 here and from 1 at the card, hence the two
// additions.
int16_t deselectLocked(FalconPage& p, unsigned board, unsigned page, uint8_t uart) {
    const CardAccessTable& t = CardAccess();
    const uint8_t pin = p.uartPins[uart];
    if (!pin) return 0;
    // Cleared before the card is asked, so a refused call still leaves the UART recorded as
    // unconnected and a second call returns 0.
    p.uartPins[uart] = 0;
    if (!t.C_DeselectMux ||
        t.C_DeselectMux(pin, uart, uint8_t(page + 1), uint8_t(board + 1), g_falcon.pins))
        return FALCON_MUX_ERROR;
    return 0;
}

int16_t selectLocked(FalconPage& p, unsigned board, unsigned page, uint8_t pin, uint8_t uart) {
    const CardAccessTable& t = CardAccess();
    // A UART holds one pin at a time, so the old one goes first and its status is ignored. If the
    // new pin is then refused, the UART stays without a pin; the old one is not connected again.
    if (p.uartPins[uart]) deselectLocked(p, board, page, uart);
    if (!t.C_SelectMux ||
        t.C_SelectMux(pin, uart, uint8_t(page + 1), uint8_t(board + 1), g_falcon.pins)) {
        TracePrintf("Falcon: pin %u to UART %u refused\n", unsigned(pin), unsigned(uart));
        return FALCON_MUX_ERROR;
    }
    p.uartPins[uart] = pin;
    return 0;
}

// The level channels' sign to the card: pin 21 low for 49 ms, then the levels settle.
int16_t pulse() {
    // Blocks for 250 ms in all (1 + 49 + 200), and both callers hold the multiplexer lock
    // meanwhile.
    const CardAccessTable& t = CardAccess();
    if (!t.C_SetPinLevel) return FALCON_MUX_ERROR;
    FalconPause(1);
    int8_t s = t.C_SetPinLevel(FALCON_PULSE_PIN, 0);
    FalconPause(49);
    // Runs even when the first call failed, so that the pin is not left low; the OR keeps a
    // failure of either call.
    s = int8_t(s | t.C_SetPinLevel(FALCON_PULSE_PIN, 255));
    FalconPause(200);
    return s ? FALCON_MUX_ERROR : 0;
}

// A table without this entry counts as a failure, the same as a status other than CARD_OK.
int16_t setLevels(uint16_t mask) {
    const CardAccessTable& t = CardAccess();
    return t.C_SetPinLevels && t.C_SetPinLevels(mask) == CARD_OK ? 0 : FALCON_MUX_ERROR;
}

// Each slot owns four bits of the level mask: slot 2 with code 0x5 gives 0x0500. Higher bits of
// the code are dropped, so slot 1 with 0x13 gives 0x0030. Code 0x0F yields the slot's whole field,
// used to clear it.
uint16_t slotMask(unsigned slot, uint8_t code) {
    return uint16_t((code & 0x0Fu) << (4 * slot));
}

// A local slave is asked through the given function; another device is read from its DPR at the
// offset. The result is set to 0 up front, so a timeout does not leave an old voltage with the
// caller.
int16_t readVoltage(TLDeviceContext* device, uint16_t offset, uint16_t* millivolts,
                    TLStatus (*local)(TLDeviceContext*, uint16_t*)) {
    if (!FalconPageOf(device) || !millivolts) return SI_INVALID_PARAMETER;
    *millivolts = 0;
    if (device->localSlave) return SIStatusFromTL(local(device, millivolts));
    // 0xFFFF stands for "not measured yet": the wait goes on while the word reads so, and any
    // other value, 0 included, ends it.
    uint16_t value = 0xFFFF;
    DPRSelectPage(device);
    const bool measured = DPRBootWaitFor(device, FALCON_VOLTAGE_WAIT_MS, [&] {
        value = DPRRead16(device, offset);
        return value != 0xFFFF;
    });
    // Undoes DPRSelectPage before the result is judged, so the timeout path leaves nothing held.
    DPRUnlock(device, 0);
    if (!measured) {
        TracePrintf("Falcon: voltage at 0x%X not measured\n", unsigned(offset));
        return FALCON_VOLTAGE_TIMEOUT;
    }
    *millivolts = value;
    return 0;
}

// Cuts one field out of the coding register of board 1, reached through the master device. The
// shift is done before the mask: a register of 0xB5 gives 5 for shift 0 and mask 7, 6 for shift 3
// and mask 7, and 2 for shift 6 and mask 3. Without a master or a port reader the value stays 0.
int16_t coding(uint16_t* value, unsigned shift, uint16_t mask) {
    if (!value) return SI_INVALID_PARAMETER;
    *value = 0;
    TLDeviceContext* master = g_falcon.master;
    const CardAccessTable& t = CardAccess();
    if (!master || !t.DrvReadPort) return FALCON_NO_SLAVES;
    const FalconBoard& b = g_falcon.table.board[0];
    DPRSelectPage(master);
    const uint16_t reg = t.DrvReadPort(b.port + (b.pci ? FALCON_PCI_CODING : FALCON_ISA_CODING));
    DPRUnlock(master, 0);
    *value = uint16_t(reg >> shift & mask);
    return 0;
}

// A step on one of the device's UARTs: a UART the channel does not have reaches no table, then
// the device's page is found and the step runs under the multiplexer lock.
template <class Step> int16_t onUartPage(TLDeviceContext* device, uint8_t uart, Step step) {
    // Has to precede the step, which uses the number as an index into uartPins.
    if (uart >= FALCON_UARTS) return FALCON_MUX_ERROR;
    unsigned board = 0, page = 0;
    FalconPage* p = FalconPageOf(device, &board, &page);
    if (!p) return SI_INVALID_PARAMETER;
    // Held until the step has returned, so a step may change the page's pins, the level slots and
    // levelMask together. Steps call the ...Locked helpers, not the public functions, which would
    // enter the lock again.
    MuxLocked locked(device);
    return step(*p, board, page);
}

} // namespace

void FalconPause(uint32_t ms) {
    OSSleep(ms);
}

// ---- multiplexer ----

int16_t SICSelectMux(TLDeviceContext* device, uint8_t pin, uint8_t uart) {
    return onUartPage(device, uart, [&](FalconPage& p, unsigned board, unsigned page) -> int16_t {
        return selectLocked(p, board, page, pin, uart);
    });
}

int16_t SICDeselectMux(TLDeviceContext* device, uint8_t uart) {
    return onUartPage(device, uart, [&](FalconPage& p, unsigned board, unsigned page) -> int16_t {
        return deselectLocked(p, board, page, uart);
    });
}

// Takes the first free slot, connects the UART to that slot's pin, sends the levels of all slots
// and pulses. The slot and levelMask are recorded last, so a failure leaves both as they were.
int16_t SICSetLevelChannel(TLDeviceContext* device, uint8_t uart, uint8_t code) {
    return onUartPage(device, uart, [&](FalconPage& p, unsigned board, unsigned page) -> int16_t {
        unsigned slot = FALCON_LEVEL_SLOTS;
        for (unsigned s = 0; s < FALCON_LEVEL_SLOTS && slot == FALCON_LEVEL_SLOTS; ++s)
            if (!g_falcon.levels[s].device) slot = s;
        if (slot == FALCON_LEVEL_SLOTS) return FALCON_MUX_ERROR;
        // A code another slot uses is refused before its pin is connected.
        for (const FalconLevelSlot& s : g_falcon.levels)
            if (s.device && (s.code & 0x0F) == (code & 0x0F)) return FALCON_MUX_ERROR;
        // The pin follows from the slot: slot 0 uses pin 1, slot 1 pin 2. A pin the UART had
        // before is disconnected here.
        if (int16_t r = selectLocked(p, board, page, uint8_t(slot + 1), uart)) return r;
        // Replaces this slot's four bits and keeps the others: levelMask 0x0021 with slot 2 and
        // code 4 becomes 0x0421.
        const uint16_t mask =
            uint16_t((g_falcon.levelMask & ~slotMask(slot, 0x0F)) | slotMask(slot, code));
        int16_t r = setLevels(mask);
        if (r == 0) r = pulse();
        if (r) {
            // Takes back the connection made above; the caller gets FALCON_MUX_ERROR whatever this
            // returns.
            deselectLocked(p, board, page, uart);
            return FALCON_MUX_ERROR;
        }
        g_falcon.levelMask = mask;
        g_falcon.levels[slot] = FalconLevelSlot{uint8_t(code & 0x0F), uart, device};
        return 0;
    });
}

// Finds the slot by device and UART together; without one, nothing is touched.
int16_t SICClearLevelChannel(TLDeviceContext* device, uint8_t uart) {
    return onUartPage(device, uart, [&](FalconPage& p, unsigned board, unsigned page) -> int16_t {
        unsigned slot = FALCON_LEVEL_SLOTS;
        for (unsigned s = 0; s < FALCON_LEVEL_SLOTS; ++s)
            if (g_falcon.levels[s].device == device && g_falcon.levels[s].uart == uart) slot = s;
        if (slot == FALCON_LEVEL_SLOTS) return FALCON_MUX_ERROR;
        int16_t r = deselectLocked(p, board, page, uart);
        const uint16_t mask = uint16_t(g_falcon.levelMask & ~slotMask(slot, 0x0F));
        // Still tried after a failed disconnect, so that the level goes away in any case; the
        // pulse is skipped if the levels were refused.
        if (setLevels(mask) || pulse()) r = FALCON_MUX_ERROR;
        // A failure keeps the slot taken and levelMask unchanged, so the call can be repeated. The
        // disconnect then returns 0 at once, because the pin record is already empty.
        if (r) return r;
        g_falcon.levelMask = mask;
        g_falcon.levels[slot] = FalconLevelSlot{};
        return 0;
    });
}

// Returns a copy; a slot number out of range gives an empty slot with no device.
FalconLevelSlot FalconLevelSlotAt(unsigned slot) {
    return slot < FALCON_LEVEL_SLOTS ? g_falcon.levels[slot] : FalconLevelSlot{};
}

// Points at the live array, so a later SICSetPinConfiguration shows through the pointer.
const uint16_t* FalconPinConfiguration() {
    return g_falcon.pins;
}

namespace {

// Every board's multiplexer again with the configuration; the chip forgets its connections.
int16_t initBoards() {
    // A board that fails does not stop the loop: the next one is still initialised and the error
    // is returned at the end. The pin records are cleared even for the failed board.
    const CardAccessTable& t = CardAccess();
    int16_t r = 0;
    for (unsigned b = 0; b < FALCON_BOARDS; ++b) {
        if (!g_falcon.present[b]) continue;
        if (!t.C_InitBoard || t.C_InitBoard(g_falcon.interrupt, uint8_t(b + 1), g_falcon.pins))
            r = FALCON_MUX_ERROR;
        for (FalconPage& p : g_falcon.table.board[b].pages)
            for (uint8_t& pin : p.uartPins)
                pin = 0;
    }
    return r;
}

} // namespace

// Reads CARD_PIN_CONFIG_ENTRIES flags from the caller. The new configuration stays stored when a
// board refuses it.
int16_t SICSetPinConfiguration(const uint16_t* flags) {
    if (!flags) return SI_INVALID_PARAMETER;
    MuxLocked locked(g_falcon.master);
    for (unsigned i = 0; i < CARD_PIN_CONFIG_ENTRIES; ++i)
        g_falcon.pins[i] = flags[i];
    return initBoards();
}

// Narrows each flag to 16 bits: 0x00020005 becomes 0x0005, while 0x00010000, whose low half is 0,
// becomes 1.
int16_t SICSetPinConfigurationWide(const uint32_t* flags) {
    if (!flags) return SI_INVALID_PARAMETER;
    MuxLocked locked(g_falcon.master, DPR_LOCK_DEVICE);
    // A flag counts by being non-zero: one set only in its high half stays set.
    for (unsigned i = 0; i < CARD_PIN_CONFIG_ENTRIES; ++i)
        g_falcon.pins[i] = flags[i] & 0xFFFFu ? uint16_t(flags[i]) : uint16_t(flags[i] ? 1 : 0);
    return initBoards();
}

// ---- voltages ----

int16_t SICGetPinVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return readVoltage(device, FALCON_PIN_VOLTAGE_OFFSET, millivolts, TLACGetPinVoltage);
}

int16_t SICGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts) {
    return readVoltage(device, FALCON_BATTERY_OFFSET, millivolts, TLACGetBatteryVoltage);
}

// The limit itself counts as off, since the voltage must exceed FALCON_IGNITION_MV. A failed
// reading returns its error with the result at 0.
int16_t SICGetIgnition(TLDeviceContext* device, uint16_t* on) {
    if (!on) return SI_INVALID_PARAMETER;
    *on = 0;
    uint16_t mv = 0;
    if (int16_t r = SICGetPinVoltage(device, &mv)) return r;
    *on = mv > FALCON_IGNITION_MV ? 1 : 0;
    return 0;
}

// ---- measuring pin ----

int16_t SICSelectMeasurePin(uint8_t pin) {
    TLDeviceContext* master = g_falcon.master;
    const CardAccessTable& t = CardAccess();
    if (!master || !t.C_SelectMeasurePin) return FALCON_MUX_ERROR;
    DPRSelectPage(master);
    if (t.C_SelectMeasurePin(pin) != CARD_OK) {
        DPRUnlock(master, 0);
        return FALCON_MUX_ERROR;
    }
    FalconPause(50);
    return 0; // the DPR access lock stays held until the release
}

// Selects pin 0 and then unlocks even if the card refused, so an error does not keep the DPR
// access held. Call it after a successful select, whose lock it gives back.
int16_t SICReleaseMeasurePin() {
    TLDeviceContext* master = g_falcon.master;
    const CardAccessTable& t = CardAccess();
    if (!master || !t.C_SelectMeasurePin) return FALCON_MUX_ERROR;
    const int8_t s = t.C_SelectMeasurePin(0);
    DPRUnlock(master, 0);
    return s ? FALCON_MUX_ERROR : 0;
}

// Gives a status, not a measured value: the pin is selected, held for the 50 ms pause and
// released.
int16_t SICMeasurePin(uint8_t pin) {
    if (int16_t r = SICSelectMeasurePin(pin)) return r;
    return SICReleaseMeasurePin();
}

int16_t SICMuxPinService(TLDeviceContext* device, uint16_t channel, uint8_t pin, uint8_t a,
                         uint8_t b, uint8_t c) {
    if (!FalconPageOf(device)) return SI_INVALID_PARAMETER;
    // Entered before the measuring pin takes the DPR access, and left after it is released; keep
    // this order so that the locks nest.
    MuxLocked service(device, DPR_LOCK_SERVICE);
    if (SICSelectMeasurePin(pin)) return FALCON_MUX_ERROR;
    FalconPause(50);
    const SIStatus r = SIACMuxPinService(device, channel, a, b, c);
    // The pin is released whatever the service returned, and a failed release hides the service's
    // own status.
    if (SICReleaseMeasurePin()) return FALCON_MUX_ERROR;
    return int16_t(r);
}

// ---- cable coding ----

int16_t SICGetCableType(uint16_t* value) {
    return coding(value, 0, 7);
}

int16_t SICGetCableCode2(uint16_t* value) {
    return coding(value, 3, 7);
}

int16_t SICGetCableCode3(uint16_t* value) {
    return coding(value, 6, 3);
}

// ---- reset, close, accessors ----

void FalconResetHook(TLDeviceContext* device, uint16_t hold) {
    unsigned board = 0, page = 0;
    if (!FalconPageOf(device, &board, &page)) return;
    FalconBoard& b = g_falcon.table.board[board];
    b.reg2 = hold ? uint16_t(b.reg2 & ~(1u << page)) : uint16_t(b.reg2 | 1u << page);
    const CardAccessTable& t = CardAccess();
    if (t.DrvWritePort)
        t.DrvWritePort(b.port + (b.pci ? FALCON_PCI_RESET : FALCON_ISA_RESET), b.reg2);
    // Passes the low bytes on to the card table as well, board 1 through the master entry and
    // board 2 through the slave one.
    CardSetRegistersFn shadows = board == 0 ? t.C_SetMasterRegisters : t.C_SetSlaveRegisters;
    if (shadows) shadows(uint8_t(b.reg0), uint8_t(b.reg2));
}

void FalconFreeDevice(TLDeviceContext* d) {
    if (!d) return;
    // The polling thread stops before the resources it may use are released below.
    if (d->localSlave && d->cardDpr) TLStopDprPollThread(d->cardDpr);
    if (d->cardDpr) TLReleaseResources(d);
    DPRFreeBootState(d);
    SIFreeFlashDirectory(d);
    if (d->dprClose) d->dprClose(d);
    // Empties the device's slots so that none points at a freed context, and removes their bits
    // from levelMask so that the next levels sent leave them out. The card itself is not written
    // here.
    for (unsigned i = 0; i < FALCON_LEVEL_SLOTS; ++i) {
        if (g_falcon.levels[i].device != d) continue;
        g_falcon.levels[i] = FalconLevelSlot{};
        g_falcon.levelMask = uint16_t(g_falcon.levelMask & ~slotMask(i, 0x0F));
    }
    if (g_falcon.master == d) g_falcon.master = nullptr;
    if (d->dprBoot)
        TracePrintf("Falcon: device left to its trace thread\n"); // it still reaches the record
    else
        delete d;
}

int16_t SICCloseSlave(TLDeviceContext* device) {
    FalconPage* p = FalconPageOf(device);
    if (!p) return SI_INVALID_PARAMETER;
    // Must run while the page record still names the device, because the hook finds its board and
    // page through it.
    FalconResetHook(device, 1);
    p->device = nullptr;
    p->mode = FALCON_MODE_NONE;
    // The check keeps the unsigned count from wrapping below 0.
    if (g_falcon.slaves) --g_falcon.slaves;
    FalconFreeDevice(device);
    TracePrintf("Falcon: slave closed\n");
    return 0;
}

// Counts the filled page records afresh and does not use g_falcon.slaves.
uint16_t SICCountSlaves() {
    uint16_t n = 0;
    FalconForEachSlave([&](FalconPage&) { ++n; });
    return n;
}

// Walks the page records from the one after the cursor: low byte 0x12 means board 2, page 3, so
// the search goes on at that board's fourth page. The cursor's high byte is kept, so 0x03FF
// becomes 0x0300 if the very first page is filled. At the end it returns 0 and leaves the cursor
// alone.
uint16_t SICNextSlave(uint16_t* cursor) {
    if (!cursor) return 0;
    const uint16_t low = *cursor & 0xFF;
    int next = low == kNoCursor ? 0 : int(low >> 4) * int(FALCON_PAGES) + int(low & 0x0F) + 1;
    for (; next < int(FALCON_BOARDS * FALCON_PAGES); ++next) {
        const unsigned b = unsigned(next) / FALCON_PAGES, p = unsigned(next) % FALCON_PAGES;
        if (!g_falcon.table.board[b].pages[p].device) continue;
        *cursor = uint16_t((*cursor & 0xFF00) | (b * 16 + p));
        return 1;
    }
    return 0;
}

TLDeviceContext* SICGetMasterDevice() {
    return g_falcon.master;
}

// Makes the device on the first page of board 1 the master and returns with its page selected; no
// DPRUnlock is called here.
TLDeviceContext* SICTakeMasterDevice() {
    TLDeviceContext* d = g_falcon.table.board[0].pages[0].device;
    if (!d) return nullptr;
    g_falcon.master = d;
    DPRSelectPage(d);
    return d;
}

void SICWritePort(uint32_t port, uint16_t value) {
    if (CardAccess().DrvWritePort) CardAccess().DrvWritePort(port, value);
}

// Without a port reader the result is 0, which a caller cannot tell from a register that reads 0.
uint16_t SICReadPort(uint32_t port) {
    return CardAccess().DrvReadPort ? CardAccess().DrvReadPort(port) : 0;
}
