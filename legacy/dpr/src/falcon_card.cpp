// The Falcon card's open: the driver chosen, the boards initialised, their slaves found in the
// pages of each board's dual-port RAM, a device context per slave, and the card-wide locks.
#include "falcon_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_card_slots.h"
#include "legacydpr/dpr_driver.h"
#include "legacydpr/isa_probe.h"
#include "legacydpr/tevio_ports.h"

#include "legacydrv/tl_trace.h"

#include "dpr/isa_board.h"
#include "outside/win_device.h"

#include <cstdio>

// The one card state of the process: board table, windows, defaults and locks, also used by the
// boot functions.
FalconCard g_falcon;

namespace {

void say(const char* line, bool trace) {
    std::fputs(line, stdout);
    std::fflush(stdout);
    if (trace) TracePrintf("%s", line);
}

// The card slots emptied, so that the next open's SelectCardOps installs those of its kind.
void clearCardSlots() {
    InstallCardSlotSet(CardSlotSet{});
}

// Puts the given opener behind DrvOpen, where SICOpenCard calls it; the other driver functions are
// the same for PCI and ISA.
void installMaker(CardDrvOpenFn open) {
    InstallDriverOps(open, DrvClose, DrvWritePort, DrvReadPort, DrvWriteMemory, DrvReadMemory);
    clearCardSlots();
}

// What a failed open found is given up: its devices, the PCI windows, the board table.
void discardCard() {
    // Devices go first: they are found through the table and their dprPage points into it, so the
    // table is cleared after them.
    FalconForEachSlave([](FalconPage& p) {
        FalconFreeDevice(p.device);
        p.device = nullptr;
    });
    for (uint8_t*& w : g_falcon.pciWindow) {
        if (w) DPRAMUnmapWindow(w);
        w = nullptr;
    }
    g_falcon.table = FalconBoardTable{};
    g_falcon.present[0] = g_falcon.present[1] = false;
    g_falcon.master = nullptr;
    g_falcon.slaves = 0;
    g_falcon.dprShared = false;
}

// A PCI board takes the page number counted from 1. An ISA board also needs the window in the high
// digit, one lower for each page: window index 13 and page 2 give (13 - 2) * 16 | 3 = 0xB3. On ISA
// a page above windowIndex has no valid value; FalconFindSlaves does not probe such pages.
uint16_t pageSelectValue(const FalconBoard& b, unsigned page, int windowIndex) {
    if (b.pci) return uint16_t(page + 1);
    return uint16_t((windowIndex - int(page)) * 16 | int(page + 1));
}

// The DPR path of a slave on this board: the PCI window, the Tevio driver's upper memory, or
// the memory slots of the maker's driver.
void fillAccess(TLDeviceContext& d, const FalconBoard& b, unsigned board) {
    const CardAccessTable& t = CardAccess();
    d.letter = TL_LETTER_FALCON;
    // For PCI, port holds the board's number in the driver, 0 or 1, and not an I/O address.
    d.dprBoard = uint16_t(b.pci ? b.port & 1u : board);
    if (b.pci)
        d.dprWindow = g_falcon.pciWindow[board];
    else if (g_falcon.tevioWindow)
        d.dprWindow = g_falcon.tevioWindow + (g_falcon.window[board] - ISA_WINDOW_BASE);
    d.dprPortWrite = t.DrvWritePort;
    d.dprPortRead = t.DrvReadPort;
    d.dprWrite = t.DrvWriteMemory;
    d.dprRead = t.DrvReadMemory;
    d.dprReset = FalconResetHook;
}

// A board entered, its multiplexer initialised, its shadows read and its slaves found.
int16_t setUpBoard(unsigned board, uint16_t port, uint8_t pci) {
    FalconBoard& b = g_falcon.table.board[board];
    // FalconFindSlaves works from port and pci, so they are entered before the search.
    b.port = port;
    b.index = uint16_t(board);
    b.pci = pci;
    const CardAccessTable& t = CardAccess();
    if (!t.C_InitBoard ||
        t.C_InitBoard(g_falcon.interrupt, uint8_t(board + 1), g_falcon.pins) != CARD_OK) {
        TracePrintf("Falcon: board %u: multiplexer not initialised\n", board + 1);
        return FALCON_MUX_ERROR;
    }
    g_falcon.present[board] = true;
    // Read before the search, which overwrites reg0 on ISA boards and adds ISA_CONTROL_PAGE_TEST
    // to reg2.
    CardGetRegistersFn shadows = board == 0 ? t.C_GetMasterRegisters : t.C_GetSlaveRegisters;
    if (shadows) shadows(&b.reg0, &b.reg2);
    if (pci && !g_falcon.pciWindow[board] &&
        DPRAMMapWindow(uint16_t(board + 1), &g_falcon.pciWindow[board]) != 0)
        TracePrintf("Falcon: board %u: no window\n", board + 1);
    const int16_t found = FalconFindSlaves(uint16_t(board));
    // FalconFindSlaves gives -1 on error, which must not lower the count.
    if (found > 0) g_falcon.slaves = uint16_t(g_falcon.slaves + found);
    ++g_falcon.table.boards;
    return 0;
}

// A slave board at the master's address: one slave with status -108, no device.
void sameAddress() {
    g_falcon.table.board[1].pages[0].status = FALCON_SAME_ADDRESS;
    ++g_falcon.slaves;
    TracePrintf("Falcon: master and slave board at one address\n");
}

int16_t finishOpen() {
    if (g_falcon.slaves == 0) return FALCON_NO_SLAVES;
    return 0;
}

} // namespace

FalconBoardTable& FalconBoards() {
    return g_falcon.table;
}

FalconPage* FalconPageOf(const TLDeviceContext* device, unsigned* board, unsigned* page) {
    // Without this check a null device would match the first empty page.
    if (!device) return nullptr;
    for (unsigned b = 0; b < FALCON_BOARDS; ++b)
        for (unsigned p = 0; p < FALCON_PAGES; ++p)
            if (g_falcon.table.board[b].pages[p].device == device) {
                if (board) *board = b;
                if (page) *page = p;
                return &g_falcon.table.board[b].pages[p];
            }
    return nullptr;
}

const char* CardDriverName() {
    return g_falcon.driverName;
}

void FalconSetCardDefaults(uint32_t window1, uint32_t window2, uint16_t masterPort,
                           uint16_t slavePort, uint8_t interrupt) {
    // A 0 leaves the default as it is, so a program can set one value alone.
    if (window1) g_falcon.defaultWindow[0] = window1;
    if (window2) g_falcon.defaultWindow[1] = window2;
    if (masterPort) g_falcon.defaultPort[0] = masterPort;
    if (slavePort) g_falcon.defaultPort[1] = slavePort;
    if (interrupt) g_falcon.defaultInterrupt = interrupt;
}

void FalconSetPageDisableMask(uint16_t mask) {
    // 12 bits, 6 for each of two boards: the bit is 6 * board + page, so 0x100 turns off page 2 of
    // the second board.
    g_falcon.disableMask = uint16_t(mask & 0x0FFFu);
}

uint32_t FalconDprAccessCount() {
    return g_falcon.dprAccessCount.load();
}

// Marks the pages first and checks them in a second pass. The second word differs by page, so two
// pages that show the same memory are not both counted: if pages 0 and 1 do, page 0 reads back the
// word of page 1 and is dropped.
int16_t FalconFindSlaves(uint16_t board) {
    if (board >= FALCON_BOARDS) return -1;
    FalconBoard& b = g_falcon.table.board[board];
    const CardAccessTable& t = CardAccess();
    int index = 0;
    if (!b.pci) {
        index = IsaWindowIndex(g_falcon.window[board]);
        if (index < 0) {
            TracePrintf("Falcon: board %u: window 0x%X fits none of the 16\n", board + 1u,
                        unsigned(g_falcon.window[board]));
            return -1;
        }
        // The window index sits in the high digit: index 13 gives 0xD0.
        b.reg0 = uint16_t(index << 4);
        b.reg2 = uint16_t(b.reg2 | ISA_CONTROL_PAGE_TEST);
        if (t.DrvWritePort) {
            t.DrvWritePort(b.port + ISA_REG_WINDOW, b.reg0);
            t.DrvWritePort(b.port + ISA_REG_CONTROL, b.reg2);
        }
    }
    // A probe device per page: the same access as the slave's device will have.
    TLDeviceContext probe{};
    fillAccess(probe, b, board);
    bool asked[FALCON_PAGES] = {};
    for (unsigned p = 0; p < FALCON_PAGES; ++p) {
        b.pages[p].page = TLDprPage{b.port, pageSelectValue(b, p, index)};
        const bool disabled = g_falcon.disableMask >> (6 * board + p) & 1u;
        // A page above the window index would select a window below 0, so it is not probed on ISA
        // boards.
        if (disabled || (!b.pci && int(p) > index)) continue;
        asked[p] = true;
        probe.dprPage = &b.pages[p].page;
        DPRSelectPage(&probe);
        DPRWrite16(&probe, 0, FALCON_PROBE_WORD);
        DPRWrite16(&probe, 2, uint16_t(FALCON_PROBE_PAGE_WORD + p));
        DPRUnlock(&probe, 0);
    }
    int16_t found = 0;
    for (unsigned p = 0; p < FALCON_PAGES; ++p) {
        if (!asked[p]) continue;
        probe.dprPage = &b.pages[p].page;
        DPRSelectPage(&probe);
        const bool slave = DPRRead16(&probe, 0) == FALCON_PROBE_WORD &&
                           DPRRead16(&probe, 2) == uint16_t(FALCON_PROBE_PAGE_WORD + p);
        DPRUnlock(&probe, 0);
        if (!slave) continue;
        TLDeviceContext* d = OSNew<TLDeviceContext>();
        // Out of memory costs this page alone; the search goes on and the slave is not counted.
        if (!d) {
            b.pages[p].status = FALCON_NO_MEMORY;
            continue;
        }
        fillAccess(*d, b, board);
        // A pointer into the board table, not a copy: the entry has to stay in place as long as
        // the device lives.
        d->dprPage = &b.pages[p].page;
        b.pages[p].device = d;
        b.pages[p].status = 0;
        // The master device is the slave on page 0 of the first board; without one there, master
        // stays null and FalconCreateLocks makes no channel locks.
        if (board == 0 && p == 0) g_falcon.master = d;
        ++found;
        TracePrintf("Falcon: board %u page %u: slave\n", board + 1u, p);
    }
    return found;
}

int16_t CrvOpenCard(uint16_t kind) {
    const bool pci = kind == CARD_KIND_PCI;
    if (DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr,
                        pci ? DPRAM_MODE_PCI : DPRAM_MODE_CARD_DRIVER) != DPRAM_OPENED)
        return FALCON_DRIVER_ERROR;
    g_falcon.interrupt = g_falcon.defaultInterrupt;
    // setUpBoard needs C_InitBoard, and installMaker has emptied the slots, so they are filled
    // before a board is set up.
    SelectCardOps(kind);
    bool master = false, slave = false;
    uint16_t masterPort = 0, slavePort = 1;
    if (pci) {
        const DPRAMDriverState s = DPRAMDriverSnapshot();
        master = s.boards >= 1 && s.master != BOARD_INFO_NO_MASTER;
        slave = master && s.boards == 2;
        if (master) {
            // The driver may have the master as either of its boards: master 1 gives port 1 here
            // and port 0 for the slave board.
            masterPort = uint16_t(s.master);
            slavePort = uint16_t(1 - s.master);
            g_falcon.window[0] = s.board[s.master].memoryAddress;
            if (slave) g_falcon.window[1] = s.board[1 - s.master].memoryAddress;
        }
    } else {
        BoardInfoRecord info{};
        C_ProbeBoardsIoctl(&info);
        const XpVariant& v = XpIoctlVariant();
        master = v.boards[0].port != 0;
        slave = v.boards[1].port != 0;
        for (unsigned b = 0; b < FALCON_BOARDS; ++b) {
            const uint32_t item =
                b == 0 ? WIN_DPR_CONFIG_MASTER_WINDOW : WIN_DPR_CONFIG_SLAVE_WINDOW;
            uint32_t address = 0;
            // When the driver does not answer for a window, the program's default is used.
            if (!DPRAMDriverRequest(WIN_DPR_CONFIG_QUERY, &item, sizeof item, &address,
                                    sizeof address))
                address = g_falcon.defaultWindow[b];
            g_falcon.window[b] = address;
        }
    }
    TracePrintf("Falcon: %s boards: master %d slave %d\n", pci ? "PCI" : "ISA", int(master),
                int(slave));
    if (master) {
        // kind becomes the board's pci flag, which is tested as true or false, so CARD_KIND_ISA
        // must be 0.
        if (int16_t r = setUpBoard(0, masterPort, uint8_t(kind))) return r;
    }
    if (slave) {
        // Two boards in one window could not be told apart, so the second is not initialised.
        if (master && g_falcon.window[1] == g_falcon.window[0]) {
            sameAddress();
        } else if (int16_t r = setUpBoard(1, slavePort, uint8_t(kind))) {
            return r;
        }
    }
    return finishOpen();
}

uint16_t CrvOpenPciCard() {
    // The opener returns uint16_t and SICOpenCard casts it back, so -1 travels as 65535 and
    // arrives as -1.
    return uint16_t(CrvOpenCard(CARD_KIND_PCI));
}

uint16_t CrvOpenIsaCard() {
    return uint16_t(CrvOpenCard(CARD_KIND_ISA));
}

int16_t TevioOpenDriver() {
    if (!TevioOpenPorts()) return FALCON_DRIVER_ERROR;
    uint32_t ports[2] = {0, 0};
    WinDevAddr window = 0;
    // Both answers are needed; if either fails the ports are closed again and SICOpenCard goes on
    // to the maker's ISA driver.
    if (!TevioRequest(WIN_TEVIO_BOARD_PORTS, ports, sizeof ports) ||
        !TevioRequest(WIN_TEVIO_MEMORY_WINDOW, &window, sizeof window)) {
        TevioClosePorts();
        return FALCON_DRIVER_ERROR;
    }
    g_falcon.fixedPort[0] = g_falcon.fixedPort[1] = 0;
    g_falcon.interrupt = 0;
    // The driver's ports, else the defaults a program set (none: the candidates are probed).
    for (unsigned b = 0; b < FALCON_BOARDS; ++b)
        g_falcon.fixedPort[b] =
            ports[b] && ports[b] <= 0xFFFF ? uint16_t(ports[b]) : g_falcon.defaultPort[b];
    g_falcon.tevioWindow = reinterpret_cast<uint8_t*>(uintptr_t(window));
    // TevioOpenCard becomes the table's opener and runs when SICOpenCard calls DrvOpen, not here.
    InstallTevioOps(TevioOpenCard);
    return 0;
}

int16_t TevioProbeIsaBoards() {
    const CardAccessTable& t = CardAccess();
    XpVariant& v = XpPortVariant();
    // Tries one port for one board: the port is set, the counter test run, and on failure the port
    // goes back to 0, so a failed try leaves no address behind.
    auto answers = [&](unsigned board, uint32_t port) {
        CardSetPortFn set = board == 0 ? t.C_SetMasterPort : t.C_SetSlavePort;
        if (!set) return false;
        set(uint16_t(port));
        if (XpCounterTest(v, uint8_t(board + 1))) return true;
        set(0);
        return false;
    };
    uint32_t found[FALCON_BOARDS] = {0, 0};
    if (g_falcon.fixedPort[0]) {
        if (answers(0, g_falcon.fixedPort[0])) found[0] = g_falcon.fixedPort[0];
    } else {
        for (uint32_t c : kIsaCandidatePorts)
            if (c % 2 == 0 && !found[0] && answers(0, c)) found[0] = c;
    }
    if (g_falcon.fixedPort[1]) {
        if (answers(1, g_falcon.fixedPort[1])) found[1] = g_falcon.fixedPort[1];
    } else {
        // The second board is looked for at the odd address above an even candidate: 0x300 would
        // be tried as 0x301.
        for (uint32_t c : kIsaCandidatePorts)
            if (c % 2 == 0 && !found[1] && answers(1, c + 1)) found[1] = c + 1;
    }
    if (!found[0] && !found[1]) return FALCON_NO_SLAVES;
    // The windows are the program's defaults here; fillAccess turns them into offsets from
    // ISA_WINDOW_BASE.
    for (unsigned b = 0; b < FALCON_BOARDS; ++b)
        g_falcon.window[b] = g_falcon.defaultWindow[b];
    if (found[0])
        if (int16_t r = setUpBoard(0, uint16_t(found[0]), 0)) return r;
    if (found[1]) {
        if (found[0] && g_falcon.window[1] == g_falcon.window[0]) {
            sameAddress();
        } else if (int16_t r = setUpBoard(1, uint16_t(found[1]), 0)) {
            return r;
        }
    }
    return finishOpen();
}

uint16_t TevioOpenCard() {
    // PCI boards come through the maker's PCI driver, tried before this one; the port driver
    // reaches the ISA boards.
    const int16_t r = TevioProbeIsaBoards();
    SelectCardOps(CARD_KIND_ISA); // the port variant's slots stay
    return uint16_t(r);
}

int16_t SICOpenCard() {
    // What is left of an earlier open is cleared first. Then PCI boards are tried through the
    // maker's driver, after it the port driver, and the maker's ISA driver if the port driver does
    // not open.
    discardCard();
    for (unsigned b = 0; b < FALCON_BOARDS; ++b)
        g_falcon.window[b] = 0;
    installMaker(CrvOpenPciCard);
    int16_t r = int16_t(CardAccess().DrvOpen());
    if (r == 0) {
        g_falcon.driverName = FALCON_DRIVER_CORVID;
        say("Using Corvid driver\n", false);
        return FalconCreateLocks();
    }
    // discardCard unmaps the PCI windows, so it comes before the driver is closed.
    discardCard();
    DPRAMDriverClose();
    if (TevioOpenDriver() == 0) {
        g_falcon.driverName = FALCON_DRIVER_TEVIO;
        say("USING Tevio DRIVER\n", true);
    } else {
        g_falcon.driverName = FALCON_DRIVER_CORVID;
        say("Using Corvid driver\n", true);
        installMaker(CrvOpenIsaCard);
    }
    r = int16_t(CardAccess().DrvOpen ? CardAccess().DrvOpen() : FALCON_DRIVER_ERROR);
    if (r == 0) return FalconCreateLocks();
    TracePrintf("Falcon: open failed (%d)\n", int(r));
    return r;
}

int16_t FalconCreateEmptyDevices(uint16_t count) {
    FalconBoard& b = g_falcon.table.board[0];
    for (unsigned p = 0; p < count && p < FALCON_PAGES; ++p) {
        // Pages that have a device keep it, so a second call adds just what is missing.
        if (b.pages[p].device) continue;
        TLDeviceContext* d = OSNew<TLDeviceContext>();
        if (!d) return FALCON_NO_MEMORY;
        d->letter = TL_LETTER_FALCON;
        d->dprReset = FalconResetHook;
        b.pages[p].page = TLDprPage{b.port, uint16_t(p + 1)};
        b.pages[p].device = d;
        if (p == 0) g_falcon.master = d;
        ++g_falcon.slaves;
    }
    return 0;
}

// ---- locks ----

int16_t FalconCreateLocks() {
    // Locks that exist are kept; a second call creates just the missing ones.
    for (OSLock** l : {&g_falcon.dprAccess, &g_falcon.muxAccess, &g_falcon.serviceAccess})
        if (!*l && !(*l = OSCreateLock())) return FALCON_NO_LOCKS;
    g_falcon.dprShared = SICCountSlaves() >= 2;
    // The slaves of a board share its page register (and a PCI board's window): each one's DPR
    // steps take DPRAccess, the other locks are the master device's.
    FalconForEachSlave([](FalconPage& p) {
        if (p.device != g_falcon.master) p.device->dprLock = FalconSlaveLock;
    });
    if (!g_falcon.master) return 0;
    for (OSLock*& l : g_falcon.channelLocks)
        if (!l && !(l = OSCreateLock())) return FALCON_NO_LOCKS;
    g_falcon.master->dprLock = FalconLock;
    return 0;
}

uint16_t FalconSlaveLock(TLDeviceContext* device, uint16_t request) {
    // The high byte, a channel number, is dropped; requests for other locks return 0 without
    // locking.
    const uint16_t kind = request & 0xFF;
    return kind == DPR_LOCK_DEVICE || kind == DPR_UNLOCK_DEVICE ? FalconLock(device, kind) : 0;
}

void FalconDestroyLocks() {
    // Slaves are closed while the locks still exist, as their closing may still take them.
    FalconForEachSlave([](FalconPage& p) {
        TLDeviceContext* d = p.device;
        SICCloseSlave(d);
    });
    for (OSLock*& l : g_falcon.channelLocks) {
        OSDeleteLock(l);
        l = nullptr;
    }
    for (OSLock** l : {&g_falcon.dprAccess, &g_falcon.muxAccess, &g_falcon.serviceAccess}) {
        OSDeleteLock(*l);
        *l = nullptr;
    }
}

uint16_t FalconLock(TLDeviceContext*, uint16_t request) {
    // A request carries the kind in the low byte and the channel in the high byte: 0x0302 is kind
    // 2 for channel 3.
    const uint16_t kind = request & 0xFF;
    const uint16_t channel = request >> 8;
    OSLock* lock = nullptr;
    switch (kind) {
    case DPR_LOCK_DEVICE:
    case DPR_UNLOCK_DEVICE:
        // One slave has nobody to share the page register with.
        if (g_falcon.dprShared) lock = g_falcon.dprAccess;
        // Counts requests for the shared lock, before waiting for it; unlocks and single-slave
        // cards do not count.
        if (lock && kind == DPR_LOCK_DEVICE) g_falcon.dprAccessCount.fetch_add(1);
        break;
    case DPR_LOCK_MUX:
    case DPR_UNLOCK_MUX:
        lock = g_falcon.muxAccess;
        break;
    case DPR_LOCK_CHANNEL:
    case DPR_UNLOCK_CHANNEL:
        // A channel beyond the array has no lock, and the request then returns 0 without waiting.
        lock = channel < FALCON_CHANNEL_LOCKS ? g_falcon.channelLocks[channel] : nullptr;
        break;
    case DPR_LOCK_SERVICE:
    case DPR_UNLOCK_SERVICE:
        lock = g_falcon.serviceAccess;
        break;
    default:
        break;
    }
    if (!lock) return 0;
    // Even kinds enter and odd kinds leave, so each lock request must have an even value and its
    // unlock partner an odd one.
    if (kind % 2 == 0)
        OSEnterLock(lock);
    else
        OSLeaveLock(lock);
    return 0;
}

void SICCloseCard() {
    // Slaves and locks go first, then the devices and windows, and the drivers after them, since
    // the earlier steps may still reach the card.
    FalconDestroyLocks();
    discardCard();
    if (CardAccess().DrvClose) CardAccess().DrvClose();
    DPRAMDriverClose();
    TevioClosePorts();
    // discardCard leaves this pointer alone, and an old one would steer fillAccess in the next
    // open to a closed driver's memory.
    g_falcon.tevioWindow = nullptr;
    for (FalconLevelSlot& s : g_falcon.levels)
        s = FalconLevelSlot{};
    g_falcon.levelMask = 0;
    g_falcon.measureHeld = false;
    CardAccessResetProcessState();
}
