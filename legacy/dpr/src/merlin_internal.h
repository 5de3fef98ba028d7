// What the Merlin card's parts share: the one card of the process (its driver is opened
// exclusively), with its mappings, locks and events.
#pragma once
#include "legacydpr/merlin_card.h"

#include "legacydrv/os_layer.h"

#include <cstdint>

// The heartbeat reads of a running CS firmware take the semaphore at 0x4002.
constexpr uint16_t MERLIN_BEAT_SEMAPHORE = 1;

struct MerlinCard {
    int32_t handle = -1;
    uint8_t* window = nullptr;   // the card's memory as the device uses it
    uint8_t* setAside = nullptr; // the quirk's: attached only for the boots
    OSLock* channelLocks[MERLIN_CHANNEL_LOCKS] = {};
    OSLock* serviceLock = nullptr;
    OSEvent* events[MERLIN_EVENTS] = {};
};
extern MerlinCard g_merlin;

struct MerlinEventText {
    char text[20];
};
// "MerlinCmdEvent%d" (0-3) or "MerlinMonEvent%d" (4-8 as 0-4).
MerlinEventText MerlinEventName(uint16_t event);
