// The card's side of a board's bus-token area (dpr/dpr_token_area.h), played by a test as the
// card's firmware would: the state bytes of channels 0-3, the card flag and the turn of the
// host/card lock, the hold time; the DPR semaphore held on request; and what the host wrote
// and every host access the board saw (BoardFile::hostAccesses).
//
// With `guarded` set the script's own accesses take the DPR semaphore first, as a card in
// semaphore mode does; it waits for it while the host holds it.
#pragma once
#include "dprsim/board_file.h"

#include "dpr/dpr_token_area.h"

#include <cstdint>
#include <vector>

namespace dprsim {

class TokenScript {
  public:
    TokenScript(BoardFile& board, unsigned page = 1, unsigned semaphore = 1, bool guarded = false);

    // ---- the card's fields ----
    void setState(unsigned channel, uint8_t state); // 1 take, 2 offer back
    void setCardFlag(uint8_t flag);
    void setTurn(uint8_t turn);
    void setHoldTime(uint16_t ms);
    // Zeroes the whole area.
    void clear();

    // ---- what the host wrote (or the card, for its own fields) ----
    uint8_t state(unsigned channel) const;
    uint8_t result(unsigned channel) const;
    uint8_t holderMask() const;
    uint8_t turn() const;
    uint8_t hostFlag() const;
    uint8_t cardFlag() const;
    uint16_t grantWindow() const;
    uint16_t holdTime() const;

    // ---- the DPR semaphore ----
    // Takes it for the card; false while the host holds it.
    bool holdSemaphore();
    void releaseSemaphore();
    unsigned semaphore() const { return semaphore_; }

    // ---- the host's accesses ----
    std::vector<HostAccess> hostAccesses() const { return board_.hostAccesses(); }
    // Those that reached a semaphore register.
    std::vector<HostAccess> semaphoreAccesses() const;
    void clearHostAccesses() { board_.clearHostAccesses(); }

  private:
    uint8_t load8(uint32_t offset) const;
    void store8(uint32_t offset, uint8_t value);
    uint16_t load16(uint32_t offset) const;
    void store16(uint32_t offset, uint16_t value);
    // Around an access of the script while it is guarded.
    void enter() const;
    void leave() const;

    BoardFile& board_;
    unsigned page_;
    unsigned semaphore_;
    bool guarded_;
};

} // namespace dprsim
