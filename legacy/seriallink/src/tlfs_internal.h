// What the slave link's transport-layer files share.
#pragma once
#include "legacysl/tlfs_api.h"

// Holds a card's lock for one command and its reply.
class CardLock {
  public:
    explicit CardLock(TLCardContext* card) : card_(card) {
        if (card_) OSEnterLock(&card_->cardLock);
    }
    ~CardLock() {
        if (card_) OSLeaveLock(&card_->cardLock);
    }
    CardLock(const CardLock&) = delete;
    CardLock& operator=(const CardLock&) = delete;

  private:
    TLCardContext* card_;
};

// The slave-link device of a channel, or null.
SIFSDevice* tlfsDevice(TLChannelContext* channel);
// Compiles `code` (null: the one-byte default) into out[0..100): 0 or 0xFFCC.
TLStatus tlfsCompile(const uint8_t* code, uint8_t* out, uint16_t* length);
// The slave-status map of a TL reply [type, status].
TLStatus tlfsSlaveStatus(uint8_t status);
// The fixed map: 1 -> 0xFFCF, 2 -> 0xFFBF, other -> 0xFF9F.
TLStatus tlfsFixedStatus(uint8_t status);
