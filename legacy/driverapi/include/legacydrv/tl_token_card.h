// The card form of the bus-token view: a dual-port-RAM card (A, C, V without the local-slave
// flag) whose firmware asks for and offers back token 0 through the token area of its DPR
// (dpr/dpr_token_area.h).
//
// Every access is one guarded access made with the device's access lock held and its page
// selected (the caller's DPRSelectPage ... DPRUnlock):
//   plain     the DPR access layer's read or write (the mapped window, or the memory hooks
//             with the flush read)
//   guarded   with the device's semaphore mode clear, a plain access. Set: request the DPR
//             semaphore (write 0), read it up to 20 times; the first 0 means held: the access,
//             then release (write 1). After 20 busy reads: release, give the access lock back,
//             yield, take it and the page again and ask anew; after 20,000 ms the access is
//             given up with -11.
//
// The host/card lock (TLCardLockTokenArea): host flag 1, turn 0; the host has the lock as soon
// as the turn is not 0 or the card flag is 0. Between two looks it gives the access lock back,
// yields and takes it and the page again; after four periods of 5,000 ms it gives up with -11
// and leaves the host flag 1. The unlock writes the host flag 0.
//
// The layer reaches the DPR access layer through a row that the DPR back-end library fills at
// start (legacydpr: DPRInstallAccessRow); without it a card has no token view.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstdint>

// What the card form asks of the DPR access layer (legacydpr's dpr_access.h, the same names).
struct TLDprAccessRow {
    void (*DPRSelectPage)(TLDeviceContext* device);
    int (*DPRUnlock)(TLDeviceContext* device, int result);
    uint8_t (*DPRRead8)(TLDeviceContext* device, uint32_t offset);
    uint16_t (*DPRRead16)(TLDeviceContext* device, uint32_t offset);
    void (*DPRWrite8)(TLDeviceContext* device, uint32_t offset, uint8_t value);
    void (*DPRWrite16)(TLDeviceContext* device, uint32_t offset, uint16_t value);
    uint16_t (*DPRReadSemaphore)(TLDeviceContext* device, unsigned n);
    void (*DPRWriteSemaphore)(TLDeviceContext* device, unsigned n, uint16_t value);
};
// Fill (or, with null, empty) the row; it must live as long as the process.
void TLSetDprAccessRow(const TLDprAccessRow* row);
const TLDprAccessRow* TLDprAccessBackend();

// The bounds of the card's waits: the host/card lock's period and its count, and the guarded
// access's whole wait.
constexpr uint32_t TL_TOKEN_CARD_PERIOD_MS = 5000;
constexpr uint32_t TL_TOKEN_CARD_PERIODS = 4;
constexpr uint32_t TL_TOKEN_SEMAPHORE_WAIT_MS = 20000;
constexpr unsigned TL_TOKEN_SEMAPHORE_READS = 20;

// Whether the device's token state lives in its card's token area (and the row is there).
bool TLTokenOnCard(const TLDeviceContext* device);

// The access lock and page around a run of accesses (nothing without the row).
void TLCardTokenBegin(TLDeviceContext* device);
void TLCardTokenEnd(TLDeviceContext* device);

// One guarded access of the token area: 0, or -11 when the DPR semaphore was not had within
// TL_TOKEN_SEMAPHORE_WAIT_MS (a read then gives 0, a write wrote nothing). Within the access
// lock.
int16_t TLCardTokenRead8(TLDeviceContext* device, uint32_t offset, uint8_t* value);
int16_t TLCardTokenRead16(TLDeviceContext* device, uint32_t offset, uint16_t* value);
int16_t TLCardTokenWrite8(TLDeviceContext* device, uint32_t offset, uint8_t value);
int16_t TLCardTokenWrite16(TLDeviceContext* device, uint32_t offset, uint16_t value);

// The host/card lock (within the access lock): 0 or -11.
int16_t TLCardLockTokenArea(TLDeviceContext* device);
void TLCardUnlockTokenArea(TLDeviceContext* device);
