/*
 * Plays the card's side of the token area on one page of the board, for reading and setting its
 * states, flags and times. The named accessors go through the four load and store functions, which
 * wrap each access in enter() and leave(). With guarded_ set, these take and release the semaphore
 * for the card; otherwise the access goes straight to the page. The semaphore can also be held by
 * hand, and the board's list of host accesses searched for those that touch it.
 */
#include "dprsim/token_script.h"

#include <thread>

namespace dprsim {

TokenScript::TokenScript(BoardFile& board, unsigned page, unsigned semaphore, bool guarded)
    : board_(board), page_(page), semaphore_(semaphore), guarded_(guarded) {}

void TokenScript::enter() const {
    if (!guarded_) return;
    // Tries without a time limit, so a semaphore that is never given up blocks the caller here.
    while (!board_.request(Side::Card, semaphore_))
        std::this_thread::yield();
}

void TokenScript::leave() const {
    if (guarded_) board_.release(Side::Card, semaphore_);
}

uint8_t TokenScript::load8(uint32_t offset) const {
    enter();
    const uint8_t v = board_.loadByte(page_, offset);
    leave();
    return v;
}

void TokenScript::store8(uint32_t offset, uint8_t value) {
    enter();
    board_.storeByte(page_, offset, value);
    leave();
}

uint16_t TokenScript::load16(uint32_t offset) const {
    enter();
    const uint16_t v = board_.loadWord(page_, offset);
    leave();
    return v;
}

void TokenScript::store16(uint32_t offset, uint16_t value) {
    enter();
    board_.storeWord(page_, offset, value);
    leave();
}

void TokenScript::setState(unsigned channel, uint8_t state) {
    if (channel < DPR_TOKEN_CHANNELS) store8(DPR_TOKEN_STATE + channel, state);
}

void TokenScript::setCardFlag(uint8_t flag) {
    store8(DPR_TOKEN_CARD_FLAG, flag);
}

void TokenScript::setTurn(uint8_t turn) {
    store8(DPR_TOKEN_TURN, turn);
}

void TokenScript::setHoldTime(uint16_t ms) {
    store16(DPR_TOKEN_HOLD_TIME, ms);
}

void TokenScript::clear() {
    // When guarded, the semaphore is taken anew for each byte, so the host can get in between and
    // see a half-cleared area.
    for (uint32_t at = DPR_TOKEN_STATE; at < DPR_TOKEN_AREA_END; ++at)
        store8(at, 0);
}

uint8_t TokenScript::state(unsigned channel) const {
    // A channel out of range reads as 0, the same as a stored 0.
    return channel < DPR_TOKEN_CHANNELS ? load8(DPR_TOKEN_STATE + channel) : 0;
}

uint8_t TokenScript::result(unsigned channel) const {
    return channel < DPR_TOKEN_CHANNELS ? load8(DPR_TOKEN_RESULT + channel) : 0;
}

uint8_t TokenScript::holderMask() const {
    return load8(DPR_TOKEN_HOLDER_MASK);
}

uint8_t TokenScript::turn() const {
    return load8(DPR_TOKEN_TURN);
}

uint8_t TokenScript::hostFlag() const {
    return load8(DPR_TOKEN_HOST_FLAG);
}

uint8_t TokenScript::cardFlag() const {
    return load8(DPR_TOKEN_CARD_FLAG);
}

uint16_t TokenScript::grantWindow() const {
    return load16(DPR_TOKEN_GRANT_WINDOW);
}

uint16_t TokenScript::holdTime() const {
    return load16(DPR_TOKEN_HOLD_TIME);
}

bool TokenScript::holdSemaphore() {
    // A single try, whatever guarded_ says; the caller must look at the result.
    return board_.request(Side::Card, semaphore_);
}

void TokenScript::releaseSemaphore() {
    board_.release(Side::Card, semaphore_);
}

std::vector<HostAccess> TokenScript::semaphoreAccesses() const {
    std::vector<HostAccess> found;
    for (const HostAccess& a : board_.hostAccesses()) {
        const bool memory =
            a.kind == HostAccessKind::MemoryRead || a.kind == HostAccessKind::MemoryWrite;
        // Also finds an access that starts below the semaphores and runs into them: 4 bytes from 2
        // below count, 4 bytes from 4 below end just short.
        if (memory && uint32_t(a.offset) + a.length > DPR_SEMAPHORE_OFFSET) found.push_back(a);
    }
    return found;
}

} // namespace dprsim
