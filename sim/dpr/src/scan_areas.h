// The slave's side of the CAN objects it handles itself (siscanwire/siscan_wire.h) on a card
// in TL mode: the blocks the PC takes among the channel areas, the header it registers with
// mailbox command 15, the objects opened and closed with commands 17 to 20, the request
// bitmaps, group requests and control-code pieces, each area behind its two-sided lock. The
// objects themselves are scansim's, their frames on the card's controllers.
//
// With the script's scanHoldLocks set the slave takes every lock it sees and keeps it.
#pragma once
#include "slave_can.h"
#include "slave_memory.h"

#include "dprsim/tl_script.h"
#include "siscansim/scan_objects.h"

#include <array>
#include <optional>

namespace dprsim {

class ScanAreas {
  public:
    ScanAreas(SlaveMemory& memory, TlScript& script, CanPort& can1, CanPort& can2);

    // At the slave's start: nothing registered, no object open.
    void reset();
    // A mailbox command of the objects: its reply length and status, none for another command.
    std::optional<std::pair<uint8_t, uint8_t>> mailbox(uint8_t command);
    // One turn over the header and the areas; true when it did anything.
    bool serve();
    // A frame heard on a controller (the slave's thread).
    void heard(unsigned controller, const canbus::CanFrame& f) { objects_.heard(controller, f); }

  private:
    bool lock(uint32_t turn);
    void unlock(uint32_t turn) { mem_.store8(turn + 2, 0); }
    bool hold();
    bool serveTx(unsigned slot);
    bool serveRx(unsigned slot);
    bool codePiece(unsigned slot);
    void publish(unsigned slot);

    SlaveMemory& mem_;
    TlScript& script_;
    CanPort* ports_[2];
    scansim::ScanObjects objects_;
    uint32_t header_ = 0; // page offset of the registered header, 0 none
    std::array<uint32_t, siscanwire::kSlots> txArea_{}, rxArea_{};
    std::array<bool, siscanwire::kSlots> txOpen_{}, rxOpen_{};
    std::array<scansim::Bytes, siscanwire::kSlots> code_;
    std::array<uint32_t, siscanwire::kSlots> published_{};
    std::array<uint32_t, siscanwire::kSlots> sentPublished_{};
    uint64_t pending_[2] = {0, 0}; // requests taken from bitmaps 0 and 1, not yet served
};

} // namespace dprsim
