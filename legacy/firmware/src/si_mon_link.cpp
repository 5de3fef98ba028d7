/*
 * Turns the callbacks of a SIMonLink into message and reply steps, and lays out directory entries.
 * The simon helpers wrap plain buffers in TLDataPiece records and pass them to SIMonLinkSend or
 * SIMonLinkReceive, so a failing transport surfaces as SIMON_TIMEOUT either way. Entries are
 * written by SIMonMakeEntry and read back by small accessors that must keep to the same byte
 * offsets. The notify callback is the only state held here, and it serves every link.
 */
#include "legacyfw/si_mon.h"

#include "legacyfw/fw_status.h"

#include "legacydrv/os_layer.h"

#include "fw_bytes.h"
#include "si_mon_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

using namespace fwbytes;

namespace {

// Atomic because one thread may replace the callback while another runs notify; null means nobody
// is told.
std::atomic<SIMonNotifyFn> g_notify{nullptr};

constexpr uint16_t kSendSelector = 0;
constexpr uint16_t kReceiveSelector = 1;

} // namespace

int16_t SIMonLinkSend(const SIMonLink* link, uint16_t count, const TLDataPiece* pieces) {
    if (!link || !link->send) return SIMON_TIMEOUT;
    return link->send(link->context, link->unit, 0, kSendSelector, count, pieces) == 0
               ? 0
               : SIMON_TIMEOUT;
}

int16_t SIMonLinkReceive(const SIMonLink* link, uint32_t totalMs, uint32_t waitMs, uint16_t count,
                         const TLDataPiece* pieces) {
    if (!link || !link->receive) return SIMON_TIMEOUT;
    OSStopwatch watch;
    OSStopwatchStart(&watch);
    unsigned late = 0;
    // Failed attempts before totalMs are free. After it SIMON_LATE_ATTEMPTS more are tolerated, so
    // the call can outlast totalMs.
    while (link->receive(link->context, link->unit, waitMs, kReceiveSelector, count, pieces) != 0) {
        if (link->idle) link->idle();
        // The stopwatch runs on: after the time-out every failed attempt counts.
        if (OSStopwatchElapsed(&watch) >= totalMs && ++late > SIMON_LATE_ATTEMPTS)
            return SIMON_TIMEOUT;
    }
    return 0;
}

void SIMonFreeDirectory(SIMonDir* directory) {
    if (!directory) return;
    std::free(directory->entries);
    directory->entries = nullptr;
    directory->count = 0;
}

void SIMonEntryName(const SIMonEntry* entry, char name[SIMON_NAME_SIZE + 1]) {
    std::memcpy(name, entry->bytes, SIMON_NAME_SIZE);
    // A 20-character name fills its field without a terminator, hence the extra byte.
    name[SIMON_NAME_SIZE] = 0;
}

uint32_t SIMonEntryLength(const SIMonEntry* entry) {
    return u32(entry->bytes + 24);
}
uint32_t SIMonEntryValue(const SIMonEntry* entry) {
    return u32(entry->bytes + 28);
}
uint32_t SIMonEntryCrc(const SIMonEntry* entry) {
    return u32(entry->bytes + 32);
}

void SIMonMakeEntry(SIMonEntry* entry, const char* name, uint8_t kind, uint8_t type,
                    uint32_t length, uint32_t value, uint32_t crc) {
    std::memset(entry->bytes, 0, sizeof entry->bytes);
    simon::name20(name, entry->bytes);
    // Bytes 20 and 23 keep the zero from the memset.
    entry->bytes[21] = kind;
    entry->bytes[22] = type;
    put32(entry->bytes + 24, length);
    put32(entry->bytes + 28, value);
    put32(entry->bytes + 32, crc);
}

void SIMonSetNotify(SIMonNotifyFn notify) {
    g_notify.store(notify);
}

namespace simon {

int16_t command(const SIMonLink* link, uint8_t code, const void* parameters, uint16_t length) {
    TLDataPiece pieces[2] = {{&code, 1}, {const_cast<void*>(parameters), length}};
    return SIMonLinkSend(link, parameters && length ? 2 : 1, pieces);
}

int16_t sendPiece(const SIMonLink* link, const void* data, uint16_t length) {
    TLDataPiece piece{const_cast<void*>(data), length};
    return SIMonLinkSend(link, 1, &piece);
}

int16_t reply(const SIMonLink* link, void* to, uint16_t length, uint32_t totalMs, uint32_t waitMs) {
    TLDataPiece piece{to, length};
    return SIMonLinkReceive(link, totalMs, waitMs, 1, &piece);
}

int16_t headerVerdict(const uint8_t r[2]) {
    if (r[1] == 0) return 0;
    // Either bit of 0x06 is enough: 0x03 gives SIMON_FLASH_FULL, 0x01 gives SIMON_PROGRAMMING.
    return (r[1] & 0x06) ? SIMON_FLASH_FULL : SIMON_PROGRAMMING;
}

void name20(const char* name, uint8_t out[SIMON_NAME_SIZE]) {
    std::memset(out, 0, SIMON_NAME_SIZE);
    for (unsigned i = 0; name && i < SIMON_NAME_SIZE && name[i]; ++i)
        out[i] = uint8_t(name[i]);
}

bool sameName(const SIMonEntry* entry, const char* name) {
    char own[SIMON_NAME_SIZE + 1];
    SIMonEntryName(entry, own);
    uint8_t wanted[SIMON_NAME_SIZE];
    // Passing the wanted name through name20 cuts it like the stored one, so a 25-character name
    // matches an entry holding its first 20.
    name20(name, wanted);
    char other[SIMON_NAME_SIZE + 1];
    std::memcpy(other, wanted, SIMON_NAME_SIZE);
    other[SIMON_NAME_SIZE] = 0;
    return strcasecmp(own, other) == 0;
}

void notify(const char* name) {
    // Loaded once, so a concurrent SIMonSetNotify(nullptr) cannot clear it between test and call.
    if (const SIMonNotifyFn f = g_notify.load()) f(name);
}

} // namespace simon
