// What the Falcon card's parts share: the one card of the process, its boards and slaves, its
// locks, level slots and pin configuration.
#pragma once
#include "legacydpr/card_access_table.h"
#include "legacydpr/falcon_card.h"

#include "legacydrv/os_layer.h"

#include <atomic>
#include <cstdint>

struct FalconCard {
    FalconBoardTable table{};
    TLDeviceContext* master = nullptr;
    uint16_t slaves = 0; // slave devices (and the slave board at the master's address)
    // Set once with the locks: two or more slaves share page registers, so DPR steps take
    // DPRAccess. Fixed while the devices live, so that a leave always matches its enter.
    bool dprShared = false;
    const char* driverName = FALCON_DRIVER_CORVID;
    uint32_t defaultWindow[FALCON_BOARDS] = {FALCON_DEFAULT_WINDOW_1, FALCON_DEFAULT_WINDOW_2};
    uint32_t window[FALCON_BOARDS] = {}; // the boards' window addresses found by the open
    uint16_t defaultPort[FALCON_BOARDS] = {};
    uint16_t fixedPort[FALCON_BOARDS] = {};
    uint8_t defaultInterrupt = FALCON_DEFAULT_INTERRUPT;
    uint8_t interrupt = FALCON_DEFAULT_INTERRUPT;
    uint16_t disableMask = 0;
    uint16_t pins[CARD_PIN_CONFIG_ENTRIES] = {};
    bool present[FALCON_BOARDS] = {};       // entered and its multiplexer initialised
    uint8_t* pciWindow[FALCON_BOARDS] = {}; // mapped once per PCI board
    uint8_t* tevioWindow = nullptr;         // the ISA boards' upper memory, when mapped
    OSLock* dprAccess = nullptr;
    OSLock* muxAccess = nullptr;
    OSLock* serviceAccess = nullptr;
    OSLock* channelLocks[FALCON_CHANNEL_LOCKS] = {};
    std::atomic<uint32_t> dprAccessCount{0};
    FalconLevelSlot levels[FALCON_LEVEL_SLOTS] = {};
    uint16_t levelMask = 0;
    bool measureHeld = false;
};
extern FalconCard g_falcon;

// The page record of a device, or null; board and page when asked.
FalconPage* FalconPageOf(const TLDeviceContext* device, unsigned* board = nullptr,
                         unsigned* page = nullptr);
// Every page record that holds a device, board 1 first.
template <class Each> void FalconForEachSlave(Each each) {
    for (unsigned b = 0; b < FALCON_BOARDS; ++b)
        for (unsigned p = 0; p < FALCON_PAGES; ++p)
            if (g_falcon.table.board[b].pages[p].device) each(g_falcon.table.board[b].pages[p]);
}
// Frees a device context of the card (its threads, resources and boot state first); the page
// record is cleared by the caller.
void FalconFreeDevice(TLDeviceContext* device);
// Pauses on the platform's clock (tests move it).
void FalconPause(uint32_t ms);
