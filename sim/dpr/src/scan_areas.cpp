/*
 * Polls the shared page for what the PC asks of its CAN objects and hands each request to
 * objects_. mailbox() notes where the header and the slot areas lie; serve() then collects the
 * request bits under the header's lock, works through the slots under each area's own lock and
 * writes changes back. Opening takes two steps: the mailbox command reserves an area, and the
 * first take command found there opens the object. The members have no mutex, so reset(),
 * mailbox(), serve() and heard() belong on one thread.
 */
#include "scan_areas.h"

#include "dpr/dpr_tl_area.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace dprsim {
namespace sw = siscanwire;
namespace {

// The second byte of a mailbox reply; publish() also compares the result of txStatus() with kDone.
constexpr uint8_t kDone = 0, kBadSlot = 1, kTaken = 2;
// A lock the PC holds is tried again on the next turn after this.
constexpr auto kLockSpin = std::chrono::milliseconds(2);

} // namespace

// Frames for controller 2 leave through can2, those for any other number through can1. The
// callback captures this and uses ports_, which is declared before objects_ and so is set first.
ScanAreas::ScanAreas(SlaveMemory& memory, TlScript& script, CanPort& can1, CanPort& can2)
    : mem_(memory), script_(script), ports_{&can1, &can2},
      objects_([this](unsigned controller,
                      const canbus::CanFrame& f) { ports_[controller == 2 ? 1 : 0]->send(f); },
               [](const std::string& line) { std::fprintf(stderr, "dprfw: %s\n", line.c_str()); }) {
}

void ScanAreas::reset() {
    header_ = 0;
    pending_[0] = pending_[1] = 0;
    // Objects are closed while the flags still tell which are open; with the flags cleared first
    // they would stay open in objects_.
    for (unsigned s = 0; s < sw::kSlots; ++s) {
        if (txOpen_[s]) objects_.closeTx(s);
        if (rxOpen_[s]) objects_.closeRx(s);
    }
    txArea_.fill(0);
    rxArea_.fill(0);
    txOpen_.fill(false);
    rxOpen_.fill(false);
    published_.fill(0);
    sentPublished_.fill(0);
}

// The parameters are two 16-bit words at the start of the TL data: a slot (for the header a block
// number, just logged) and a page offset. nullopt means the command is none of these, unlike a
// pair with an error status, which is a command handled and refused.
std::optional<std::pair<uint8_t, uint8_t>> ScanAreas::mailbox(uint8_t command) {
    const uint16_t first = mem_.load16(tl(DPR_TL_SYS_DATA));
    const uint16_t second = mem_.load16(tl(DPR_TL_SYS_DATA + 2));
    switch (command) {
    case sw::kMbRegisterHeader:
        // An offset of 0 leaves no header registered: serve() then does nothing and opens are
        // refused.
        header_ = second;
        std::fprintf(stderr, "dprfw: scan header block=%u at=%u\n", first, second);
        return std::pair<uint8_t, uint8_t>{0, kDone};
    case sw::kMbOpenTx:
    case sw::kMbOpenRx: {
        const bool tx = command == sw::kMbOpenTx;
        // The range check comes before first is used as an index. A slot can be opened only once a
        // header is registered.
        if (first >= sw::kSlots || !header_) return std::pair<uint8_t, uint8_t>{0, kBadSlot};
        auto& area = tx ? txArea_ : rxArea_;
        // A nonzero offset marks the slot as reserved, so a second open needs a close before it.
        // Transmit and receive slots are counted apart: slot 3 can be reserved in both.
        if (area[first]) return std::pair<uint8_t, uint8_t>{0, kTaken};
        // This only reserves the area; txOpen_ or rxOpen_ stays false until serveTx() or serveRx()
        // finds a take command there.
        area[first] = second;
        std::fprintf(stderr, "dprfw: scan mailbox open %s slot=%u at=%u\n", tx ? "tx" : "rx", first,
                     second);
        return std::pair<uint8_t, uint8_t>{0, kDone};
    }
    case sw::kMbCloseTx:
    case sw::kMbCloseRx: {
        const bool tx = command == sw::kMbCloseTx;
        if (first >= sw::kSlots) return std::pair<uint8_t, uint8_t>{0, kBadSlot};
        auto& area = tx ? txArea_ : rxArea_;
        auto& open = tx ? txOpen_ : rxOpen_;
        // An area reserved but not yet taken has no object behind it, hence the check.
        if (open[first]) tx ? objects_.closeTx(first) : objects_.closeRx(first);
        area[first] = 0;
        open[first] = false;
        // A request collected but not yet served is dropped, so that it does not run against the
        // next area opened in this slot. Slot 3 clears bit 0x8.
        pending_[tx ? 0 : 1] &= ~(uint64_t(1) << first);
        published_[first] = 0;
        return std::pair<uint8_t, uint8_t>{0, kDone};
    }
    default:
        return std::nullopt;
    }
}

// The slave's side of the two-sided lock at `turn` (turn, PC flag, slave flag): its flag, the
// turn to the PC's side, then while the PC wants it and it is the PC's turn, wait a little.
bool ScanAreas::lock(uint32_t turn) {
    // The flag has to be up before the turn is given away. The fence keeps the load of the PC's
    // flag below from passing these stores; without it both sides could see the other's flag down
    // and enter together.
    mem_.store8(turn + 2, 1);
    mem_.store8(turn, 1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const auto end = std::chrono::steady_clock::now() + kLockSpin;
    // Either is enough to enter: the PC's flag down, or the turn no longer 1.
    while (mem_.load8(turn + 1) != 0 && mem_.load8(turn) == 1) {
        if (std::chrono::steady_clock::now() >= end) {
            // Giving up lowers the slave's flag again, so the PC is not kept out by a slave that
            // has stopped waiting. After false the caller holds nothing and must not unlock.
            unlock(turn);
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Every lock taken and kept: the slave flag set, the turn given to the PC once.
bool ScanAreas::hold() {
    auto take = [&](uint32_t turn) {
        // A flag already up is left alone: writing the turn again on each pass would let in a PC
        // that is waiting at the lock.
        if (mem_.load8(turn + 2) == 1) return;
        mem_.store8(turn + 2, 1);
        mem_.store8(turn, 1);
    };
    if (header_) take(header_ + sw::kHdrTurn);
    for (unsigned s = 0; s < sw::kSlots; ++s) {
        if (txArea_[s]) take(txArea_[s] + sw::kTxTurn);
        if (rxArea_[s]) take(rxArea_[s] + sw::kRxTurn);
    }
    // Reported as no work done, since no request is served while the locks are held.
    return false;
}

bool ScanAreas::serve() {
    // The registered offset points kHeaderAt bytes into its block, so the block's state byte is
    // found by going back that far. A block in another state is left untouched.
    if (!header_ || mem_.load8(header_ - sw::kHeaderAt) != sw::kBlockState) return false;
    if (TlScript::get(script_.area().scanHoldLocks)) return hold();
    bool busy = false;
    const uint32_t h = header_;
    uint64_t transfers = 0;
    // Without the header's lock nothing is read, and the PC's bits stay in the bitmaps for the
    // next turn.
    if (!lock(h + sw::kHdrTurn)) return false;
    uint8_t raw[sw::kMaskBytes];
    // The requests are taken out of the bitmaps at once: a bit the PC sets again for its next
    // request on the same object, once this one is served, stays for the next turn.
    for (unsigned b = 0; b < 2; ++b) {
        mem_.read(h + sw::kHdrBitmap[b], raw, sizeof raw);
        const uint64_t taken = sw::getMask(raw);
        if (!taken) continue;
        // Added to what is there, as bits may be left from an earlier turn in which the area's
        // lock was not to be had.
        pending_[b] |= taken;
        sw::putMask(raw, 0);
        mem_.write(h + sw::kHdrBitmap[b], raw, sizeof raw);
    }
    mem_.read(h + sw::kHdrBitmap[sw::kBitmapCodeTransfer], raw, sizeof raw);
    transfers = sw::getMask(raw); // the PC clears these itself
    // A sub-command of 0 means no group request. It is set back to 0 while the lock is still held,
    // so one request runs once.
    if (const uint8_t sub = mem_.load8(h + sw::kHdrGroupSub)) {
        mem_.read(h + sw::kHdrGroupMask, raw, sizeof raw);
        const uint64_t mask = sw::getMask(raw);
        if (sub == sw::kRxGroupStart || sub == sw::kRxGroupStop)
            objects_.groupRx(sub, mask);
        else
            objects_.groupTx(sub, mask);
        mem_.store8(h + sw::kHdrGroupSub, 0);
        busy = true;
    }
    // Released before the slots are walked, so the PC can post new requests meanwhile and the
    // slave holds one lock at a time.
    unlock(h + sw::kHdrTurn);

    for (unsigned s = 0; s < sw::kSlots; ++s) {
        // The shift is done in 64 bits like the masks; a plain int would overflow from slot 31 on.
        const uint64_t bit = uint64_t(1) << s;
        // Code pieces go first, so that a define served in the same turn already finds them in
        // code_.
        if (transfers & bit) busy |= codePiece(s);
        // An area whose lock the PC holds is served on a later turn.
        if (pending_[0] & bit && serveTx(s)) {
            pending_[0] &= ~bit;
            busy = true;
        }
        if (pending_[1] & bit && serveRx(s)) {
            pending_[1] &= ~bit;
            busy = true;
        }
        // Runs for each slot on every turn, requested or not, because frames heard on the bus
        // change objects without the PC asking.
        publish(s);
    }
    return busy;
}

// Collects control code that arrives in pieces, without the area's lock: the flags byte is the
// handshake. The transfer bit may stay set over several turns, so kCodePiece decides whether there
// is a new piece, and kCodeFirst starts the code afresh.
bool ScanAreas::codePiece(unsigned s) {
    const uint32_t a = txArea_[s];
    if (!a) return false;
    const uint8_t flags = mem_.load8(a + sw::kTxCodeFlags);
    if (!(flags & sw::kCodePiece)) return false;
    if (flags & sw::kCodeFirst) code_[s].clear();
    // The cap keeps a larger length in the area from running past piece[].
    const uint8_t n = std::min<uint8_t>(mem_.load8(a + sw::kTxLength), sw::kCodePieceBytes);
    uint8_t piece[sw::kCodePieceBytes];
    mem_.read(a + sw::kTxData, piece, n);
    if (code_[s].size() + n <= sw::kCodeMax) code_[s].insert(code_[s].end(), piece, piece + n);
    // Cleared after the bytes are copied, since from here on the PC may put the next piece in the
    // same place.
    mem_.store8(a + sw::kTxCodeFlags, 0);
    return true;
}

// True means the request is finished and its bit can go; false means the area's lock was not
// obtained and the bit must stay pending.
bool ScanAreas::serveTx(unsigned s) {
    const uint32_t a = txArea_[s];
    if (!a) return true; // a bit without an object: nothing to do
    if (!lock(a + sw::kTxTurn)) return false;
    const uint8_t command = mem_.load8(a + sw::kTxCommand);
    // The same command has two meanings: the first take opens the object with channel, mode and
    // open value, a later one defines its frame from count, identifier, data and the code
    // collected so far.
    if (command == sw::kTxTake) {
        if (!txOpen_[s]) {
            objects_.openTx(s, mem_.load8(a + sw::kTxChannel), mem_.load8(a + sw::kTxMode),
                            mem_.load32(a + sw::kTxOpenValue));
            txOpen_[s] = true;
        } else {
            uint8_t data[8];
            mem_.read(a + sw::kTxData, data, sizeof data);
            // Eight data bytes are read whatever the length says, and the length is capped to
            // match: 12 in the area is passed on as 8.
            objects_.defineTx(s, mem_.load16(a + sw::kTxCount), mem_.load32(a + sw::kTxId), data,
                              std::min<uint8_t>(mem_.load8(a + sw::kTxLength), 8), code_[s]);
        }
    } else if (command != 0 && txOpen_[s]) {
        objects_.controlTx(s, command);
    }
    // The command is cleared under the lock, also when it was ignored for want of an open object,
    // so the PC finds the area ready for its next one.
    mem_.store8(a + sw::kTxCommand, 0);
    unlock(a + sw::kTxTurn);
    return true;
}

bool ScanAreas::serveRx(unsigned s) {
    const uint32_t a = rxArea_[s];
    if (!a) return true;
    if (!lock(a + sw::kRxTurn)) return false;
    const uint8_t command = mem_.load8(a + sw::kRxCommand);
    // Unlike in serveTx(), a take on an object already open goes to controlRx() like any other
    // command.
    if (command == sw::kTxTake && !rxOpen_[s]) {
        objects_.openRx(s, mem_.load8(a + sw::kRxChannel), mem_.load8(a + sw::kRxMode),
                        mem_.load32(a + sw::kRxId));
        rxOpen_[s] = true;
    } else if (command != 0 && rxOpen_[s]) {
        objects_.controlRx(s, command);
    }
    mem_.store8(a + sw::kRxCommand, 0);
    unlock(a + sw::kRxTurn);
    return true;
}

// What changed of an object goes into its area: a receive object's last frame, a transmit
// object's frame count.
void ScanAreas::publish(unsigned s) {
    if (rxOpen_[s] && rxArea_[s]) {
        const scansim::RxMessage m = objects_.peekRx(s);
        // published_ holds the value last written to the area; while the object still shows it,
        // neither the lock nor the area is touched.
        if (m.b != published_[s]) {
            const uint32_t a = rxArea_[s];
            // published_ is not updated on this way out, so the change is tried again next turn;
            // the transmit half of the slot waits with it.
            if (!lock(a + sw::kRxTurn)) return;
            mem_.store8(a + sw::kRxLength, m.length);
            mem_.write(a + sw::kRxData, m.data, sizeof m.data);
            mem_.store32(a + sw::kRxValueA, m.a);
            mem_.store32(a + sw::kRxValueB, m.b);
            mem_.store32(a + sw::kRxValueC, m.c);
            unlock(a + sw::kRxTurn);
            published_[s] = m.b;
        }
    }
    if (txOpen_[s] && txArea_[s]) {
        uint32_t value = 0, id = 0;
        // The count is written only when the status call succeeds and the value is new, which
        // spares the lock on idle turns.
        if (objects_.txStatus(s, &value, &id) == kDone && value != sentPublished_[s]) {
            const uint32_t a = txArea_[s];
            if (!lock(a + sw::kTxTurn)) return;
            mem_.store32(a + sw::kTxStatusValue, value);
            unlock(a + sw::kTxTurn);
            sentPublished_[s] = value;
        }
    }
}

} // namespace dprsim
