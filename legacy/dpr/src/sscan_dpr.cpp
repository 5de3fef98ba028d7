// The dual-port-RAM back-end of the SScan API: the objects' blocks among the card's unused
// channel areas, the two-sided locks with the slave, the mailbox commands of open and close, and
// the request bitmaps, group requests and control-code pieces of the header.
//
// Every DPR access runs under the device lock (DPRSelectPage ... DPRUnlock), which each wait
// gives back between its looks; mailbox commands take their own locks, so none is called with
// the device lock held. The card's object lock (taken by the API) serialises the rest.
#include "sscan_dpr.h"

#include "dpr_tl_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_tl_layout.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_trace.h"

#include "dpr/dpr_channel_area.h"
#include "siscanwire/siscan_wire.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace sw = siscanwire;

namespace {

// This limit applies to one wait, not to a whole operation. SScanDprControlObject can wait four
// times (command byte, object lock, header lock, command byte again), so a silent slave can hold a
// caller for several times this long.
constexpr uint32_t kWaitMs = 5000;
// The block clear goes out in writes of at most this many bytes.
constexpr uint32_t kClearPiece = 100;

// Turns a channel area's number into its DPR offset; the state byte and the areas of a block are
// addressed relative to it.
uint32_t blockAt(uint16_t block) {
    return TLDprAt(dprChannelArea(block));
}

// The area as the trace shows it: its address in the window, or its DPR offset.
const void* shown(const TLDeviceContext* device, uint32_t at) {
    if (device->dprWindow) return device->dprWindow + at;
    return reinterpret_cast<const void*>(uintptr_t(at));
}

// What byteIs compares. It lives on waitByte's stack, which is enough because the wait is over
// before waitByte returns.
struct ByteIs {
    uint32_t at;
    uint8_t value;
};
bool byteIs(TLDeviceContext* device, const void* context) {
    const auto* b = static_cast<const ByteIs*>(context);
    return DPRRead8(device, b->at) == b->value;
}
// True once the byte holds the value, false when kWaitMs passes first. Call it with the device
// lock held. Since the wait gives that lock back between looks, DPR contents read before the call
// may be out of date after it.
bool waitByte(TLDeviceContext* device, uint32_t at, uint8_t value) {
    const ByteIs b{at, value};
    return TLDprWait(device, kWaitMs, byteIs, &b);
}

// The lock's bytes: turn, PC flag, slave flag.
bool lockFree(TLDeviceContext* device, const void* context) {
    // The PC may enter when the turn is no longer 0 or the slave's flag is down. Turn 0 with slave
    // flag 1 is the one combination that keeps it waiting.
    const uint32_t turn = *static_cast<const uint32_t*>(context);
    return DPRRead8(device, turn) != 0 || DPRRead8(device, turn + 2) == 0;
}

// The PC's side of a two-sided lock, under the device lock: false after kWaitMs, the PC's flag
// then withdrawn.
bool SScanDprLock(TLDeviceContext* device, uint32_t turn) {
    // The flag goes up before the turn is given away. In the other order the slave could take the
    // turn, still see no PC flag and enter, while the PC then enters on the nonzero turn. Example:
    // the PC writes flag 1 and turn 0; with the slave's flag at 1 it waits, and it enters when the
    // slave lowers that flag or sets the turn.
    DPRWrite8(device, turn + 1, 1);
    DPRWrite8(device, turn, 0);
    // The slave must see both before the PC looks at its flag.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (TLDprWait(device, kWaitMs, lockFree, &turn)) return true;
    // A flag left up would go on claiming the lock for a PC that has stopped waiting.
    DPRWrite8(device, turn + 1, 0);
    return false;
}
// Lowering the PC's flag is the whole release; the turn byte stays as it is. The device lock must
// be held here too.
void SScanDprUnlock(TLDeviceContext* device, uint32_t turn) {
    DPRWrite8(device, turn + 1, 0);
}

// Offset of the first of the object's three lock bytes. infoArea must already be set, which is why
// SScanDprOpenObject stores it before its first lock.
uint32_t turnOf(const SScanObject* o) {
    return o->infoArea + (o->transmit ? sw::kTxTurn : sw::kRxTurn);
}
uint32_t commandOf(const SScanObject* o) {
    return o->infoArea + (o->transmit ? sw::kTxCommand : sw::kRxCommand);
}

// The object's area locked after its command byte went back to 0; each failure traced.
bool takeObject(TLDeviceContext* device, const SScanObject* o) {
    // On success the caller holds the object's lock and must give it back with SScanDprUnlock; on
    // failure it holds only the device lock, as before the call. Waiting for command 0 first keeps
    // a new command from overwriting one the slave has not taken yet.
    const char* kind = o->transmit ? "Tx" : "Rx";
    if (!waitByte(device, commandOf(o), 0)) {
        TracePrintf("TIMEOUT AWAITING SScanDpr%sInfo->Command==0 %x\n", kind,
                    unsigned(DPRRead8(device, commandOf(o))));
        return false;
    }
    if (!SScanDprLock(device, turnOf(o))) {
        TracePrintf("TIMEOUT AWAITING SScanDpr%sInfo->Mutex %p, stat=%d\n", kind,
                    shown(device, o->infoArea), int(DPRRead8(device, turnOf(o) + 2)));
        return false;
    }
    return true;
}

// Sets or clears the object's bit in a request bitmap, under the header lock.
bool requestBit(TLDeviceContext* device, const SScanCard* card, unsigned bitmap, uint16_t slot,
                bool on) {
    // A card without a header fails here without any wait, and leaves the same trace line as a
    // timeout.
    const uint32_t turn = card->header + sw::kHdrTurn;
    if (!card->header || !SScanDprLock(device, turn)) {
        TracePrintf("TIMEOUT AWAITING SScanDprHeader->Mutex %p\n", shown(device, card->header));
        return false;
    }
    // The whole bitmap is read, changed and written back while the header lock is held, so the
    // bits of other slots survive. For slot 5, setting ORs in 0x20 and clearing ANDs with the
    // complement of 0x20. The slot must be below 64.
    uint8_t raw[sw::kMaskBytes];
    DPRReadBlock(device, card->header + sw::kHdrBitmap[bitmap], raw, sizeof raw);
    uint64_t mask = sw::getMask(raw);
    mask = on ? mask | uint64_t(1) << slot : mask & ~(uint64_t(1) << slot);
    sw::putMask(raw, mask);
    DPRWriteBlock(device, card->header + sw::kHdrBitmap[bitmap], raw, sizeof raw);
    SScanDprUnlock(device, turn);
    return true;
}

// ---- the area table ----

int areaEntry(const SScanCard* card, uint32_t address) {
    // Index of the table entry with this DPR offset, or -1. Unused entries are passed over, so an
    // address left in one could not match.
    for (int i = 0; i < SSCAN_AREAS; ++i)
        if (card->areas[i].state != SSCAN_AREA_UNUSED && card->areas[i].address == address)
            return i;
    return -1;
}

// True for a block that has entries in the table or carries the registered header. takeBlock uses
// it to pass over such blocks whatever their state byte reads.
bool blockOurs(const SScanCard* card, uint16_t block) {
    for (const SScanDprArea& a : card->areas)
        if (a.state != SSCAN_AREA_UNUSED && a.block == block) return true;
    return card->header && card->headerBlock == block;
}

// Gives a block back to the card's channels: its areas forgotten, its state byte 0.
void releaseBlock(TLDeviceContext* device, SScanCard* card, uint16_t block) {
    // The table entries go first, so none still offers an area of the block once its state byte
    // says free. This function takes the device lock itself, so callers come without it.
    for (SScanDprArea& a : card->areas)
        if (a.state != SSCAN_AREA_UNUSED && a.block == block) a = SScanDprArea{};
    DPRSelectPage(device);
    DPRWrite8(device, blockAt(block) + DPR_CA_STATE, DPR_CA_FREE);
    DPRUnlock(device, 0);
}

// Takes the first channel area whose state byte is 0 as a block: cleared, state 8, its areas
// available; the first block becomes the header's, registered with the slave. False when no
// area is free, the table is full, or the registration failed (the block then given back).
bool takeBlock(TLDeviceContext* device, SScanCard* card) {
    // Reached from SScanDprAllocArea when no area is available. The device lock is held only for
    // the search, clear and claim; it must be released before the mailbox command that registers a
    // header.
    TLCardContext* tc = TLACCardOfDevice(device);
    DprTlLayout layout{};
    if (!tc || !TLDprLayoutOfCard(tc, &layout)) return false;
    const bool header = card->header == 0;
    const uint32_t count = header ? sw::kHeaderAreasPerBlock : sw::kAreasPerBlock;
    // Room for all the block's areas is checked before the DPR is touched, so a full table leaves
    // no block claimed.
    int room = 0;
    for (const SScanDprArea& a : card->areas)
        room += a.state == SSCAN_AREA_UNUSED;
    if (room < int(count)) return false;
    int block = -1;
    // Search and claim happen under one hold of the device lock, so no other user of that lock can
    // take the same area in between.
    DPRSelectPage(device);
    for (uint32_t i = 0; i < layout.channelAreas && i <= 0xFFFF; ++i) {
        if (blockOurs(card, uint16_t(i))) continue;
        if (DPRRead8(device, blockAt(uint16_t(i)) + DPR_CA_STATE) == DPR_CA_FREE) {
            block = int(i);
            break;
        }
    }
    if (block < 0) {
        DPRUnlock(device, 0);
        return false;
    }
    const uint32_t at = blockAt(uint16_t(block));
    // The last piece is cut to what remains: a clear of 250 bytes would go out as 100, 100 and 50.
    for (uint32_t done = 0; done < sw::kBlockClearBytes; done += kClearPiece)
        DPRFillBlock(device, at + sw::kBlockClear + done, 0,
                     std::min(kClearPiece, sw::kBlockClearBytes - done));
    // The state byte changes only after the clear, so the block is not marked as taken while old
    // contents are still being wiped.
    DPRWrite8(device, at + DPR_CA_STATE, sw::kBlockState);
    DPRUnlock(device, 0);
    // The new areas fill whichever entries are unused, not necessarily neighbours. Each entry
    // therefore keeps its block number, by which releaseBlock finds them again.
    uint32_t added = 0;
    for (SScanDprArea& a : card->areas) {
        if (added == count) break;
        if (a.state != SSCAN_AREA_UNUSED) continue;
        a.address = at + (header ? sw::kHeaderAreaAt[added] : sw::kAreaAt[added]);
        a.state = SSCAN_AREA_AVAILABLE;
        a.block = uint16_t(block);
        ++added;
    }
    if (!header) return true;
    // The header offset is set before the command because it is part of its data. Block and offset
    // go out low byte first: an offset of 0x1234 is sent as 0x34, 0x12.
    card->header = at + sw::kHeaderAt;
    card->headerBlock = uint16_t(block);
    const uint8_t in[4] = {uint8_t(block), uint8_t(block >> 8), uint8_t(card->header),
                           uint8_t(card->header >> 8)};
    if (TLACMailboxCommand(device, sw::kMbRegisterHeader, in, sizeof in, nullptr, nullptr) == TL_OK)
        return true;
    // With the header back at 0, the next takeBlock starts over with a header block and a new
    // registration.
    card->header = 0;
    releaseBlock(device, card, uint16_t(block));
    return false;
}

// An available area marked in use: its DPR offset, 0 when none could be had.
uint32_t SScanDprAllocArea(TLDeviceContext* device, SScanCard* card) {
    // The first round looks for an area left over from earlier blocks; if there is none, takeBlock
    // adds a block and the second round picks from it. Offset 0 means failure, so callers test the
    // result for 0.
    for (int round = 0; round < 2; ++round) {
        for (SScanDprArea& a : card->areas) {
            if (a.state != SSCAN_AREA_AVAILABLE) continue;
            a.state = SSCAN_AREA_IN_USE;
            return a.address;
        }
        if (!takeBlock(device, card)) return 0;
    }
    return 0;
}

void SScanDprFreeArea(TLDeviceContext* device, SScanCard* card, uint32_t address) {
    // An address the table does not know is ignored.
    const int e = areaEntry(card, address);
    if (e < 0) return;
    card->areas[e].state = SSCAN_AREA_AVAILABLE;
    const uint16_t block = card->areas[e].block;
    // The area is already marked available, so these flags count only the others. A block with no
    // area in use goes back at once, except the header's block.
    bool blockInUse = false, anyInUse = false;
    for (const SScanDprArea& a : card->areas) {
        if (a.state != SSCAN_AREA_IN_USE) continue;
        anyInUse = true;
        blockInUse |= a.block == block;
    }
    if (!blockInUse && block != card->headerBlock) releaseBlock(device, card, block);
    // The header's block stays while any area of the card is in use, since the request bitmaps and
    // the group command live in it. When the last area goes, the header is dropped, and the next
    // open registers a new one.
    if (!anyInUse && card->header) {
        card->header = 0;
        releaseBlock(device, card, card->headerBlock);
    }
}

// ---- the operations ----

uint16_t SScanDprGetVersion(TLDeviceContext* device, uint16_t* cable, uint32_t* firmware) {
    *cable = device->identity.version;
    *firmware = device->identity.build;
    return SSCAN_OK;
}

uint16_t SScanDprSetBaudrate(TLDeviceContext* device, uint16_t controller, uint32_t bitRate,
                             uint16_t value) {
    if (controller > 1) return SSCAN_BAD_CONTROLLER;
    // Rate and value go out low byte first: 500000 is 0x0007A120 and is sent as 0x20, 0xA1, 0x07,
    // 0x00.
    const uint8_t in[6] = {uint8_t(bitRate),       uint8_t(bitRate >> 8), uint8_t(bitRate >> 16),
                           uint8_t(bitRate >> 24), uint8_t(value),        uint8_t(value >> 8)};
    const TLStatus r = TLACMailboxCommand(
        device, controller == 0 ? DPR_TL_CMD_CAN1_BITRATE : DPR_TL_CMD_CAN2_BITRATE, in, sizeof in,
        nullptr, nullptr);
    // A refusal by the mailbox status is reported as a bad controller; every other failure counts
    // as a communication error.
    if (r == TL_OK) return SSCAN_OK;
    return r == TL_MAILBOX_STATUS ? SSCAN_BAD_CONTROLLER : SSCAN_COMMUNICATION;
}

// Writes the sub-code under the object's lock, releases that lock, sets the request bit and waits
// for the command byte to return to 0. SSCAN_OK thus means that the slave took the command. It
// must be called without the device lock.
uint16_t SScanDprControlObject(SScanCard* card, SScanObject* o, uint8_t subCode) {
    TLDeviceContext* device = o->owner;
    DPRSelectPage(device);
    bool ok = takeObject(device, o);
    if (ok) {
        DPRWrite8(device, commandOf(o), subCode);
        SScanDprUnlock(device, turnOf(o));
        ok = requestBit(device, card, o->transmit ? sw::kBitmapTxRequest : sw::kBitmapRxRequest,
                        o->index, true) &&
             waitByte(device, commandOf(o), 0);
    }
    return uint16_t(DPRUnlock(device, ok ? SSCAN_OK : SSCAN_COMMUNICATION));
}

// The length selects what is sent: 4 bytes carry slot and area, 2 bytes only the slot, as the
// close commands use. Only the low 16 bits of the area go out.
uint16_t mailboxSlot(TLDeviceContext* device, uint8_t command, uint16_t slot, uint32_t area,
                     uint16_t length) {
    const uint8_t in[4] = {uint8_t(slot), uint8_t(slot >> 8), uint8_t(area), uint8_t(area >> 8)};
    return TLACMailboxCommand(device, command, in, length, nullptr, nullptr);
}

uint16_t SScanDprOpenObject(TLDeviceContext* device, SScanCard* card, bool transmit,
                            SScanObject** handle, uint16_t channel, uint32_t identifier,
                            uint8_t mode) {
    // The slot before the area: a 49th open takes nothing and sends nothing.
    SScanObject* o = SScanTakeSlot(card, device, transmit, channel);
    if (!o) return SSCAN_NO_SLOT;
    const uint32_t area = SScanDprAllocArea(device, card);
    if (!area) {
        SScanFreeSlot(o);
        return SSCAN_COMMUNICATION;
    }
    // Takes back the steps of an open that failed halfway. The close command is sent only if the
    // slave accepted the open, and its result is ignored because the open has failed anyway.
    const auto undo = [&](bool opened) {
        if (opened) mailboxSlot(device, transmit ? sw::kMbCloseTx : sw::kMbCloseRx, o->index, 0, 2);
        SScanDprFreeArea(device, card, area);
        SScanFreeSlot(o);
        return SSCAN_COMMUNICATION;
    };
    if (mailboxSlot(device, transmit ? sw::kMbOpenTx : sw::kMbOpenRx, o->index, area, 4) != TL_OK)
        return undo(false);
    o->infoArea = area;
    DPRSelectPage(device);
    if (!SScanDprLock(device, turnOf(o))) {
        TracePrintf("TIMEOUT AWAITING SScanDpr%sInfo->Mutex %p, stat=%d\n", transmit ? "Tx" : "Rx",
                    shown(device, area), int(DPRRead8(device, turnOf(o) + 2)));
        // The device lock goes back before undo, which sends a mailbox command and may release a
        // block.
        DPRUnlock(device, 0);
        return undo(true);
    }
    // The parameters are written under the object's lock, so a slave that keeps to the lock does
    // not see a half-filled area.
    if (transmit) {
        DPRWrite32(device, area + sw::kTxOpenValue, identifier);
        DPRWrite8(device, area + sw::kTxMode, mode);
        DPRWrite8(device, area + sw::kTxChannel, uint8_t(channel));
        DPRWrite8(device, area + sw::kTxLength, 0);
        DPRWrite16(device, area + sw::kTxCount, 0);
        DPRWrite32(device, area + sw::kTxId, 0);
        DPRWrite32(device, area + sw::kTxStatusValue, 0);
    } else {
        DPRWrite32(device, area + sw::kRxId, identifier);
        DPRWrite8(device, area + sw::kRxMode, mode);
        DPRWrite8(device, area + sw::kRxChannel, uint8_t(channel));
        DPRWrite8(device, area + sw::kRxCommand, sw::kTxTake);
    }
    // Both locks are released here because SScanDprControlObject, used for a transmit object,
    // takes them itself. A receive object already has its command byte written and needs only its
    // request bit; the open does not wait for the slave to take it.
    SScanDprUnlock(device, turnOf(o));
    DPRUnlock(device, 0);
    if (transmit) {
        if (SScanDprControlObject(card, o, sw::kTxTake) != SSCAN_OK) return undo(true);
    } else {
        DPRSelectPage(device);
        const bool ok = requestBit(device, card, sw::kBitmapRxRequest, o->index, true);
        DPRUnlock(device, 0);
        if (!ok) return undo(true);
    }
    *handle = o;
    return SSCAN_OK;
}

uint16_t SScanDprCloseObject(SScanCard* card, SScanObject* o) {
    TLDeviceContext* device = o->owner;
    // A slave that does not take the stop still gets the close.
    SScanDprControlObject(card, o, o->transmit ? sw::kTxStop : sw::kRxStop);
    SScanDprControlObject(card, o, sw::kRelease);
    // If the close command fails, slot and area stay taken, so the area is not handed to another
    // object while the slave may still use it.
    if (mailboxSlot(device, o->transmit ? sw::kMbCloseTx : sw::kMbCloseRx, o->index, 0, 2) != TL_OK)
        return SSCAN_COMMUNICATION;
    SScanDprFreeArea(device, card, o->infoArea);
    SScanFreeSlot(o);
    return SSCAN_OK;
}

// Sends the control code first, if there is one, then the message itself. Both go through the same
// data field, so the message is written only after the slave has taken the last code piece.
uint16_t SScanDprSetTxMessage(SScanCard* card, SScanObject* o, const SScanMessage& m) {
    TLDeviceContext* device = o->owner;
    const uint32_t area = o->infoArea;
    DPRSelectPage(device);
    if (!takeObject(device, o)) return uint16_t(DPRUnlock(device, SSCAN_COMMUNICATION));
    const auto fail = [&] {
        SScanDprUnlock(device, turnOf(o));
        return uint16_t(DPRUnlock(device, SSCAN_COMMUNICATION));
    };
    if (m.code) {
        // The bit in the code-transfer bitmap stays set for as long as pieces are handed over. The
        // object's lock is held throughout, and the header lock is taken inside it for each change
        // of the bit.
        if (!requestBit(device, card, sw::kBitmapCodeTransfer, o->index, true)) return fail();
        for (uint16_t at = 0; at < m.codeLength; at = uint16_t(at + sw::kCodePieceBytes)) {
            // A code one byte longer than kCodePieceBytes goes out as a full piece flagged first
            // and a 1-byte piece flagged last; a code that fits in one piece carries both flags.
            const uint8_t n = uint8_t(std::min<uint32_t>(sw::kCodePieceBytes, m.codeLength - at));
            uint8_t flags = sw::kCodePiece;
            if (at == 0) flags |= sw::kCodeFirst;
            if (at + n >= m.codeLength) flags |= sw::kCodeLast;
            // The flags byte is written last because it announces the piece: data and length must
            // be in place by then. The slave sets it back to 0 when it has taken the piece, and
            // only then may the next one overwrite the data.
            DPRWriteBlock(device, area + sw::kTxData, m.code + at, n);
            DPRWrite8(device, area + sw::kTxLength, n);
            DPRWrite8(device, area + sw::kTxCodeFlags, flags);
            if (!waitByte(device, area + sw::kTxCodeFlags, 0)) {
                requestBit(device, card, sw::kBitmapCodeTransfer, o->index, false);
                return fail();
            }
        }
        if (!requestBit(device, card, sw::kBitmapCodeTransfer, o->index, false)) return fail();
    }
    // The full field is written with zeros after the message, so no bytes of a control code or an
    // earlier message remain. m.length must not exceed SSCAN_DATA_BYTES, the size of this buffer.
    uint8_t data[SSCAN_DATA_BYTES] = {};
    std::memcpy(data, m.data, m.length);
    DPRWriteBlock(device, area + sw::kTxData, data, sizeof data);
    DPRWrite8(device, area + sw::kTxLength, m.length);
    DPRWrite16(device, area + sw::kTxCount, m.count);
    DPRWrite32(device, area + sw::kTxId, m.identifier);
    DPRWrite32(device, area + sw::kTxStatusValue, 0);
    // The command byte follows the fields it refers to, and the request bit is set only after the
    // lock is released. Unlike SScanDprControlObject, this does not wait for the slave to take the
    // message; the next takeObject does.
    DPRWrite8(device, area + sw::kTxCommand, sw::kTxTake);
    SScanDprUnlock(device, turnOf(o));
    const bool ok = requestBit(device, card, sw::kBitmapTxRequest, o->index, true);
    return uint16_t(DPRUnlock(device, ok ? SSCAN_OK : SSCAN_COMMUNICATION));
}

// Reads both values under one hold of the object's lock, so they belong together. It does not wait
// for the command byte, so a message not yet taken does not delay the query.
uint16_t SScanDprGetTxStatus(SScanCard*, SScanObject* o, uint32_t* value1, uint32_t* value2) {
    TLDeviceContext* device = o->owner;
    DPRSelectPage(device);
    if (!SScanDprLock(device, turnOf(o))) {
        TracePrintf("TIMEOUT AWAITING SScanDprTxInfo->Mutex %p, stat=%d\n",
                    shown(device, o->infoArea), int(DPRRead8(device, turnOf(o) + 2)));
        return uint16_t(DPRUnlock(device, SSCAN_COMMUNICATION));
    }
    *value1 = DPRRead32(device, o->infoArea + sw::kTxStatusValue);
    *value2 = DPRRead32(device, o->infoArea + sw::kTxId);
    SScanDprUnlock(device, turnOf(o));
    return uint16_t(DPRUnlock(device, SSCAN_OK));
}

// The data buffer must hold SSCAN_DATA_BYTES, as the whole field is copied whatever the length.
// The length read from the DPR is capped at that size, so callers can use it as a bound.
uint16_t SScanDprReadRxMessage(SScanCard*, SScanObject* o, uint8_t* length, uint8_t* data,
                               uint32_t* value1, uint32_t* value2, uint32_t* value3) {
    TLDeviceContext* device = o->owner;
    DPRSelectPage(device);
    if (!SScanDprLock(device, turnOf(o))) {
        TracePrintf("TIMEOUT AWAITING SScanDprRxInfo->Mutex %p, stat=%d\n",
                    shown(device, o->infoArea), int(DPRRead8(device, turnOf(o) + 2)));
        return uint16_t(DPRUnlock(device, SSCAN_COMMUNICATION));
    }
    *length = std::min<uint8_t>(DPRRead8(device, o->infoArea + sw::kRxLength), SSCAN_DATA_BYTES);
    DPRReadBlock(device, o->infoArea + sw::kRxData, data, SSCAN_DATA_BYTES);
    *value1 = DPRRead32(device, o->infoArea + sw::kRxValueB);
    *value2 = DPRRead32(device, o->infoArea + sw::kRxValueC);
    *value3 = DPRRead32(device, o->infoArea + sw::kRxValueA);
    SScanDprUnlock(device, turnOf(o));
    return uint16_t(DPRUnlock(device, SSCAN_OK));
}

uint16_t SScanDprControlGroup(TLDeviceContext* device, SScanCard* card, bool transmit,
                              uint16_t channel, uint8_t subCode) {
    // Without a header no object was ever opened: there is nobody to tell.
    if (!card->header) return SSCAN_COMMUNICATION;
    // The mask holds one bit per open object of this direction and channel; with none open it is 0
    // and the command is still sent.
    uint8_t raw[sw::kMaskBytes];
    sw::putMask(raw, SScanChannelMask(card, transmit, channel));
    const uint32_t turn = card->header + sw::kHdrTurn;
    DPRSelectPage(device);
    if (!SScanDprLock(device, turn)) {
        TracePrintf("TIMEOUT AWAITING SScanDprHeader->Mutex %p\n", shown(device, card->header));
        return uint16_t(DPRUnlock(device, SSCAN_COMMUNICATION));
    }
    // Mask and sub-code are written under one hold of the header lock, so the slave gets them as a
    // pair. The lock is released before the wait, because the slave needs it to take the command.
    DPRWriteBlock(device, card->header + sw::kHdrGroupMask, raw, sizeof raw);
    DPRWrite8(device, card->header + sw::kHdrGroupSub, subCode);
    SScanDprUnlock(device, turn);
    const bool taken = waitByte(device, card->header + sw::kHdrGroupSub, 0);
    if (!taken) TracePrintf("TIMEOUT AWAITING SScanDprHeader->GroupCommand==0\n");
    return uint16_t(DPRUnlock(device, taken ? SSCAN_OK : SSCAN_COMMUNICATION));
}

// The entries are matched by position, so their order must follow the fields of SScanLinkRow.
const SScanLinkRow kRow = {SScanDprGetVersion,    SScanDprSetBaudrate,  SScanDprOpenObject,
                           SScanDprCloseObject,   SScanDprSetTxMessage, SScanDprGetTxStatus,
                           SScanDprControlObject, SScanDprControlGroup, SScanDprReadRxMessage};

} // namespace

// The only way into this back-end from outside, as everything else here has internal linkage. The
// row is a constant that lasts as long as the program, so callers may keep the pointer.
const SScanLinkRow* SScanDprRow() {
    return &kRow;
}
