// The delivery of each record of the response stream (the table in sifs_response.h).
#include "legacysl/sifs_command.h"
#include "legacysl/sifs_response.h"

#include "sifs_stream.h"

#include "legacydrv/tl_debug_panel.h"
#include "legacydrv/tl_trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include "slwire/sl_commands.h"
#include "slwire/sl_records.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

using namespace slwire;

constexpr uint32_t kControlPiece = 32000; // the data of records 84 and 87 move in such pieces
constexpr uint32_t kRingStoreMs = 50;     // how long a full target ring is waited for
constexpr uint16_t kEventNoData = 0xFFFE; // expected length of an event without data
constexpr uint16_t kNotifyKept = 2000;    // notification bytes kept

// Called before each piece of a record 84 or 87 is moved; null means no call. Atomic, as it may be
// set while records are being delivered.
std::atomic<void (*)(SIFSDevice*, uint8_t, uint32_t)> g_pieceHook{nullptr};

// Low byte first and read byte by byte, so p needs no alignment: the bytes 34 12 give 0x1234.
uint16_t u16At(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t u32At(const uint8_t* p) {
    return uint32_t(u16At(p)) | uint32_t(u16At(p + 2)) << 16;
}
void putU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void traceDropped(uint8_t type, const char* what, int value, int limit) {
    TracePrintf("## SIFS record %d dropped: %s %d, limit %d\n", int(type), what, value, limit);
}

// ---- the card of the TL mode ----

// Holds the device's card for the record being delivered (null without TL mode).
class CardUse {
  public:
    // The card pointer is read only once the lock is held, and the lock stays held until the
    // destructor. A change of the card made under the same lock therefore waits until the record
    // is finished.
    explicit CardUse(SIFSDevice* d) : d_(d) {
        OSEnterLock(d_->cardUseLock);
        card_ = d_->tlCard.load(std::memory_order_acquire);
    }
    ~CardUse() { OSLeaveLock(d_->cardUseLock); }
    CardUse(const CardUse&) = delete;
    CardUse& operator=(const CardUse&) = delete;
    TLCardContext* card() const { return card_; }
    // The channel's event area, or null (traced) for a channel outside the card's channels.
    TLEventArea* area(uint8_t type, uint16_t channel) const {
        if (!card_ || !card_->eventAreas) return nullptr;
        // The channel must exist both on the card and on the device, so the smaller count is the
        // limit.
        const uint16_t limit = std::min(card_->eventAreaCount, d_->channelCount);
        if (channel >= limit) {
            traceDropped(type, "channel", channel, limit);
            return nullptr;
        }
        return &card_->eventAreas[channel];
    }

  private:
    SIFSDevice* d_;
    TLCardContext* card_;
};

// ---- event queue ----

void resetQueue(TLEventArea* a) {
    // Equal positions make the queue empty. waitFlag is cleared last, so a transmit that sees it
    // fall finds the queue already reset.
    a->writePos.store(0, std::memory_order_release);
    a->readPos.store(0, std::memory_order_release);
    a->dataWrite.store(0);
    a->dataRead.store(0);
    a->waitFlag.store(0);
}

uint16_t nextRecord(uint16_t i) {
    return uint16_t((i + 1) % TL_EVENT_RECORDS);
}

// The open entry is complete: published, and a transmit that waits gets the queue reset. A
// received message (flag B) counts as data waiting in the card's status record of the channel.
void completeEvent(SIFSDevice* d, TLEventArea* a, const uint8_t* entry) {
    // The range check makes sure that the entry's area lies in the present card's array before the
    // pointer difference serves as a channel index; the smaller count keeps that index inside
    // channelStatus as well.
    TLCardContext* card = d->tlCard.load(std::memory_order_acquire);
    if (entry[1] && card && card->channelStatus && card->eventAreas && a >= card->eventAreas &&
        a < card->eventAreas + std::min(card->eventAreaCount, card->channelCount))
        card->channelStatus[a - card->eventAreas].dataWaiting.fetch_add(1);
    // The release store comes after the entry's bytes are written, so a reader that loads writePos
    // with acquire sees them complete. Only then is the entry no longer pending.
    a->writePos.store(nextRecord(a->writePos.load()), std::memory_order_release);
    a->pending.store(0);
    if (a->waitFlag.load()) resetQueue(a);
}

// n data bytes of the open entry (which stand whole in the stream) into the data ring behind
// what the entry has received; bytes past its expected length are dropped.
void eventData(SIFSDevice* d, uint8_t type, TLEventArea* a, uint8_t* entry, uint16_t n) {
    // The entry itself remembers how far it has got: start in the data ring at byte 5, bytes
    // received at 7, bytes expected at 9. That lets an event's data arrive over several records.
    const uint16_t offset = u16At(entry + 5);
    uint16_t received = u16At(entry + 7);
    const uint16_t expected = u16At(entry + 9);
    const uint16_t want = expected > received ? uint16_t(expected - received) : 0;
    const uint16_t put = std::min(n, want);
    // The sum is formed in 32 bits so that it cannot overflow before the modulo. In a ring of 1000
    // bytes, offset 990 and received 5 give 995; 8 new bytes then go in as 5 at the end and 3 at
    // the start.
    uint16_t at = uint16_t((uint32_t(offset) + received) % TL_EVENT_DATA_BYTES);
    for (uint16_t done = 0; done < put;) {
        const uint16_t run =
            std::min<uint16_t>(uint16_t(put - done), uint16_t(TL_EVENT_DATA_BYTES - at));
        SIFSTakeStreamBytes(d, a->data + at, run);
        done = uint16_t(done + run);
        at = uint16_t((at + run) % TL_EVENT_DATA_BYTES);
    }
    received = uint16_t(received + put);
    putU16(entry + 7, received);
    // Bytes that find no place must still leave the stream, or the next record would be read from
    // the middle of this one.
    if (n > put) {
        traceDropped(type, "data bytes past the event's length", n - put, want);
        SIFSSkipStreamBytes(d, uint16_t(n - put));
    }
    // An expected length that was cut to 0 completes here at once. Otherwise the entry stays open
    // and the transfer thread is woken.
    if (received >= expected)
        completeEvent(d, a, entry);
    else
        OSSetEvent(d->link->transmitEvent);
}

// [128, channel, flags, status, u16 expected, n, n bytes], all in the stream.
void eventHead(SIFSDevice* d, uint16_t length) {
    uint8_t head[7];
    SIFSTakeStreamBytes(d, head, 7);
    // length includes the 7 head bytes, so n is what still stands in the stream. Each early return
    // below has to skip exactly these n bytes.
    const uint16_t n = uint16_t(length - 7);
    CardUse use(d);
    TLEventArea* a = use.area(kRecEventHead, head[1]);
    if (!a) {
        SIFSSkipStreamBytes(d, n);
        return;
    }
    const uint16_t write = a->writePos.load();
    const uint16_t read = a->readPos.load(std::memory_order_acquire);
    // One entry always stays unused: a full queue would otherwise have equal positions and look
    // empty.
    if (write >= TL_EVENT_RECORDS || read >= TL_EVENT_RECORDS || nextRecord(write) == read) {
        TracePrintf("###### Event queue full, discard response %d, wr=%x, rd=%x\n", int(n),
                    unsigned(d->stream.write.load()), unsigned(d->stream.read.load()));
        SIFSSkipStreamBytes(d, n);
        return;
    }
    // Layout of an entry: a flag in each of the bytes 0 to 2, then u16 values for the status at 3,
    // the start in the data ring at 5, the bytes received at 7 and the bytes expected at 9.
    uint8_t* entry = a->records[write];
    std::memset(entry, 0, TL_EVENT_RECORD_BYTES);
    const uint8_t flags = head[2];
    entry[0] = flags & 1;
    entry[1] = (flags >> 1) & 1;
    entry[2] = (flags >> 2) & 1;
    // The status fills only the low byte and the high byte is set to FF: 05 is stored as 0xFF05.
    putU16(entry + 3, uint16_t(head[3] | 0xFF00));
    const uint16_t recordExpected = u16At(head + 4);
    uint16_t expected = recordExpected;
    // Bit 7 says "no data" only together with bit 1; without bit 1 it has no effect here. A
    // flagged event that does bring data wakes the transfer thread.
    if (flags & 2) {
        if (flags & 0x80)
            expected = kEventNoData;
        else
            OSSetEvent(d->link->transmitEvent);
    }
    // Such an event is published at once and takes no room in the data ring. The expected length
    // is still entered, so the reader can see that nothing follows.
    if (expected == kEventNoData || recordExpected == 0) {
        putU16(entry + 9, expected);
        SIFSSkipStreamBytes(d, n);
        a->writePos.store(nextRecord(write), std::memory_order_release);
        return;
    }
    // The data ring's free room bounds the event's data.
    const uint16_t dataWrite = a->dataWrite.load();
    const uint16_t dataRead = a->dataRead.load();
    if (dataWrite >= TL_EVENT_DATA_BYTES || dataRead >= TL_EVENT_DATA_BYTES) {
        traceDropped(kRecEventHead, "data ring position", dataWrite, TL_EVENT_DATA_BYTES);
        SIFSSkipStreamBytes(d, n);
        return;
    }
    // One byte stays free so that a full ring does not look empty. In a ring of 1000 bytes, read
    // 30 and write 10 leave 19; read 10 and write 30 leave 979.
    const uint16_t room = dataRead > dataWrite
                              ? uint16_t(dataRead - dataWrite - 1)
                              : uint16_t(dataRead + TL_EVENT_DATA_BYTES - 1 - dataWrite);
    expected = std::min(expected, room);
    putU16(entry + 5, dataWrite);
    putU16(entry + 9, expected);
    // The whole expected length is reserved now, before the data are in. Later pieces find their
    // place through the entry's own offset and received count, not through dataWrite.
    a->dataWrite.store(uint16_t((uint32_t(dataWrite) + expected) % TL_EVENT_DATA_BYTES));
    // Open until its data are in, with n = 0 too (records 130 bring them).
    a->pending.store(1);
    eventData(d, kRecEventHead, a, entry, n);
}

// [130, channel, n, n bytes], all in the stream.
void eventDataRecord(SIFSDevice* d, uint16_t length) {
    uint8_t head[3];
    SIFSTakeStreamBytes(d, head, 3);
    const uint16_t n = uint16_t(length - 3);
    CardUse use(d);
    TLEventArea* a = use.area(kRecEventData, head[1]);
    if (!a) {
        SIFSSkipStreamBytes(d, n);
        return;
    }
    // The open entry is the one at writePos, because completeEvent moves writePos on only when the
    // data are complete. The record therefore needs to name nothing but the channel.
    const uint16_t write = a->writePos.load();
    if (!a->pending.load() || write >= TL_EVENT_RECORDS) {
        TracePrintf("## SIFS record %d dropped: no open event on channel %d\n", int(kRecEventData),
                    int(head[1]));
        SIFSSkipStreamBytes(d, n);
        return;
    }
    eventData(d, kRecEventData, a, a->records[write], n);
}

// [43, channel, status]
void channelAck(SIFSDevice* d) {
    uint8_t r[3];
    SIFSTakeStreamBytes(d, r, 3);
    CardUse use(d);
    if (!use.card()) return;
    TLEventArea* a = use.area(kRecChannelAck, r[1]);
    if (!a) return;
    // The slots have a count of their own, so passing the check of the event area is not enough to
    // index them.
    if (r[1] >= d->slotCount) {
        traceDropped(kRecChannelAck, "channel", r[1], d->slotCount);
        return;
    }
    // The type byte and the status are the two bytes that SIYReadTLChannelResponse waits for.
    const uint8_t ack[2] = {kRecChannelAck, r[2]};
    LinBufWrite(&d->slots[r[1]].reply, ack, 2);
    // With an event still open the reset is left to completeEvent; doing it here would move
    // writePos away from the entry whose data are still arriving.
    if (a->waitFlag.load() && !a->pending.load()) resetQueue(a);
}

// ---- replies ----

void tlReply(SIFSDevice* d, uint8_t type, uint16_t length) {
    LinBuf* reply = &d->tlReply;
    // Held over all the pieces, so that a reader taking the same lock cannot find the type byte
    // without its data.
    LinBufLock(reply);
    switch (type) {
    case kRecTLControl: // the type byte and the data, not the count
        RingBufReadBlock(&d->stream, reply, 1);
        RingBufSkip(&d->stream, 1);
        RingBufReadBlock(&d->stream, reply, uint16_t(length - 2));
        break;
    case kRecSiscan: // only the data
        RingBufSkip(&d->stream, 2);
        RingBufReadBlock(&d->stream, reply, uint16_t(length - 2));
        break;
    default:
        RingBufReadBlock(&d->stream, reply, length);
        break;
    }
    LinBufUnlock(reply);
    // The ring calls above work on the stream directly, so the bytes are counted here in one go.
    // In each case the bytes read and skipped add up to length.
    SIFSCountTaken(d, length);
}

int controlReply(SIFSDevice* d, const uint8_t* head) {
    // Returns 1 once the whole reply has been moved and 0 when a move stopped early. The head was
    // only peeked at, so it still stands in the stream and is moved with the rest.
    const uint8_t type = head[0];
    if (type != kRecFileData && type != kRecDumpData)
        return SIFSMoveControlReply(d, recordLength(head)) ? 1 : 0;
    // Here the length is a u32 at byte 2, so the head is 6 bytes and is moved on its own before
    // the data.
    if (!SIFSMoveControlReply(d, 6)) return 0;
    // 70000 bytes move as 32000, 32000 and 6000; a length of 0 moves nothing beyond the head.
    for (uint32_t left = u32At(head + 2); left;) {
        const uint32_t piece = std::min(left, kControlPiece);
        if (auto hook = g_pieceHook.load()) hook(d, type, piece);
        if (!SIFSMoveControlReply(d, piece)) return 0;
        left -= piece;
    }
    return 1;
}

// ---- channel-response and monitor rings ----

enum class StoreMode { System, Dialog, Monitor };

// Context for ringHasRoom, which the wait hands back as a plain pointer. It lives on the stack of
// storeToRing, which outlasts the wait.
struct RingRoom {
    const RingBuf* ring;
};
bool ringHasRoom(const void* context) {
    return RingBufRoom(static_cast<const RingRoom*>(context)->ring) > 0;
}

// n bytes (in the stream) into the target ring; a ring that stays full for kRingStoreMs is marked
// overrun and takes nothing more until it is reset.
void storeToRing(SIFSDevice* d, SIFSRing* target, uint16_t n, StoreMode mode) {
    if (target->overrun.load()) {
        SIFSSkipStreamBytes(d, n);
        return;
    }
    const RingRoom room{&target->bytes};
    // One deadline covers the whole record, not each wait. A target that is emptied slowly gets 50
    // ms in all.
    const uint64_t deadline = plat::deadlineAfterMs(kRingStoreMs);
    while (n) {
        // Moves what fits at the moment, which can be less than n; the loop brings the rest as the
        // reader makes room.
        const uint16_t moved = RingBufTransfer(&d->stream, &target->bytes, n);
        SIFSCountTaken(d, moved);
        n = uint16_t(n - moved);
        if (!n) return;
        // The clock is looked at before waiting too, so a target that keeps freeing a few bytes
        // cannot stretch the record past the deadline.
        if (plat::monoUs() >= deadline || !OSWaitUntilDeadline(ringHasRoom, &room, deadline)) {
            target->overrun.store(1);
            // What was already moved stays in the target; only the rest is dropped, so the stream
            // stands at the next record.
            SIFSSkipStreamBytes(d, n);
            switch (mode) {
            case StoreMode::System:
                TracePrintf("## CSChannelSMMsg SM Msg overrun\n");
                break;
            case StoreMode::Dialog:
                Prompt("## Channel response overrun\n");
                break;
            case StoreMode::Monitor:
                TracePrintf("## Monitor buffer overrun\n");
                break;
            }
            return;
        }
    }
}

// [144 or 145, ring, n, n bytes]
void channelRingData(SIFSDevice* d, uint8_t type, uint16_t length) {
    uint8_t head[3];
    SIFSTakeStreamBytes(d, head, 3);
    const uint16_t n = uint16_t(length - 3);
    // The ring number comes from the stream and is checked before it is used as an index.
    if (head[1] >= SIFS_CHANNEL_RINGS) {
        traceDropped(type, "ring", head[1], SIFS_CHANNEL_RINGS);
        SIFSSkipStreamBytes(d, n);
        return;
    }
    const bool dialog = type == kRecDialogReply;
    SIFSRing* ring = &d->channelRings[dialog ? SIFS_GROUP_DIALOG : SIFS_GROUP_SYSTEM][head[1]];
    storeToRing(d, ring, n, dialog ? StoreMode::Dialog : StoreMode::System);
}

// [131 or 146, ring, n, n bytes], then the brake when the ring is more than half full.
void monitorData(SIFSDevice* d, uint8_t type, uint16_t length) {
    uint8_t head[3];
    SIFSTakeStreamBytes(d, head, 3);
    const uint16_t n = uint16_t(length - 3);
    const uint8_t index = head[1];
    if (index >= SIFS_MONITOR_RINGS) {
        traceDropped(type, "ring", index, SIFS_MONITOR_RINGS);
        SIFSSkipStreamBytes(d, n);
        return;
    }
    SIFSRing* ring = &d->monitorRings[index];
    if (ring->brake.load() == SIFS_BRAKE_BRAKED)
        TracePrintf("Read monitoring on brake %d\n", int(n));
    storeToRing(d, ring, n, StoreMode::Monitor);
    // Looked at after storing, so this record counts too: in a ring of 1000 bytes the brake comes
    // at 501, not at 500. A ring already braked gets no second command.
    if (RingBufCount(&ring->bytes) > ring->bytes.size / 2 &&
        ring->brake.load() != SIFS_BRAKE_BRAKED) {
        TracePrintf("Brake monitoring\n");
        uint8_t command[3] = {type == kRecTLMonitorData ? kCmdTLMonitorSwitch : kCmdMonitorSwitch,
                              index, kMonitorHold};
        const TLDataPiece part{command, 3};
        // The state changes only when the command went out; after a failure the next record for
        // this ring tries again. SIFSMonitorRead lets the ring run again once it is nearly empty.
        if (SIFSSendCommand(d, 1, &part) == SI_OK) ring->brake.store(SIFS_BRAKE_BRAKED);
    }
}

// ---- the rest ----

// [132, mode, u32 value, u16 length, length bytes]; the bytes may be many and arrive slowly.
int notification(SIFSDevice* d) {
    uint8_t head[8];
    SIFSTakeStreamBytes(d, head, 8);
    const uint16_t length = u16At(head + 6);
    TLEventCallbackEntry& entry = d->eventCallback;
    const TLEventCallback callback = entry.callback.load();
    // Without a card or a callback nobody takes the data, but the bytes still have to leave the
    // stream.
    if (!d->tlCard.load(std::memory_order_acquire) || !callback)
        return SIFSSkipStreamBytes(d, length) ? 1 : 0;
    TLDeviceEventRecord& record = d->eventRecord;
    // A mode other than 1 or 2 leaves the flag as the previous notification set it.
    if (head[1] == 1) record.flag = 0;
    if (head[1] == 2) record.flag = 1;
    record.value = u32At(head + 2);
    const uint16_t kept = std::min(length, kNotifyKept);
    // Waits for one byte at a time and takes whatever has come, because the notification need not
    // stand whole in the stream. Returning 0 gives up before the callback has been called.
    for (uint16_t done = 0; done < kept;) {
        if (!SIFSWaitStreamBytes(d, 1)) return 0;
        const uint16_t got = RingBufRead(&d->stream, uint16_t(kept - done), record.data + done, 0);
        SIFSCountTaken(d, got);
        done = uint16_t(done + got);
    }
    if (length > kept) {
        traceDropped(kRecNotification, "bytes past the notification area", length - kept,
                     kNotifyKept);
        if (!SIFSSkipStreamBytes(d, uint16_t(length - kept))) return 0;
    }
    record.length = kept;
    // Called last, when flag, value, data and length are all in place. It runs on the delivering
    // thread, so no further record is delivered until it returns.
    callback(entry.context.load(), entry.eventRecord.load());
    return 1;
}

void monitorSlots(SIFSDevice* d) {
    uint8_t r[5];
    SIFSTakeStreamBytes(d, r, 5);
    for (uint16_t slot = 0; slot < SIFS_MONITOR_SLOTS; ++slot) {
        const uint8_t b = r[1 + slot];
        // The high four bits are the kind and the low four the ring: 0x21 is kind 2 on ring 1. A
        // ring out of range is stored and traced all the same.
        d->monitorSlots[slot].store(b);
        if ((b >> 4) && (b & 0x0F) >= SIFS_MONITOR_RINGS)
            TracePrintf("## SIFS record 147: slot %d names ring %d, limit %d (refused when used)\n",
                        int(slot), int(b & 0x0F), int(SIFS_MONITOR_RINGS));
    }
}

void traceRecords(SIFSDevice* d, uint16_t length) {
    // Room for the type, the count byte and the most data that a count byte can announce.
    uint8_t r[2 + 255];
    SIFSTakeStreamBytes(d, r, length);
    // Divisor that turns the u32 of an entry into milliseconds, rounded down: 5760 gives 9 with
    // 625 and 10 with 576.
    const uint32_t perMs =
        (d->letter == TL_LETTER_PLOVER || d->letter == TL_LETTER_QUASAR_IP) ? 625u : 576u;
    // Entries of 8 bytes: u16 name, channel, overrun mark, u32 time. A rest shorter than 8 is
    // ignored, so 20 bytes hold 2 entries.
    const uint16_t count = uint16_t(r[1] / 8);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = r + 2 + 8 * i;
        const uint16_t name = u16At(e);
        const uint8_t channel = e[2];
        // A wrong channel ends the whole record, not just the entry. The bytes were taken above,
        // so the stream stays in step.
        if (channel > 3) {
            TracePrintf("Help, silly trace channel %d\n", int(channel));
            return;
        }
        const ProtocolDebugPanel* panel = d->debugPanels[channel];
        if (!panel || !panel->isOpen || !panel->stateTrace) continue;
        if (e[3]) panel->stateTrace(panel->panel, "Overrun", 0);
        if (name < panel->stateCount && panel->stateNames)
            panel->stateTrace(panel->panel, panel->stateNames[name], u32At(e + 4) / perMs);
    }
}

void powerDown(SIFSDevice* d) {
    uint8_t r[2];
    SIFSTakeStreamBytes(d, r, 2);
    TracePrintf("Warning: Turbine reports power down\n");
    // The error and the stop flag are set before the event, so that the woken thread finds both.
    SIFSSetLinkError(d, -723);
    d->link->transferStop.store(1);
    OSSetEvent(d->link->transmitEvent); // a transfer thread that waits for work looks again
}

void debugDump(SIFSDevice* d) {
    uint8_t r[81];
    SIFSTakeStreamBytes(d, r, 81);
    // The heading takes 10 characters, the bytes 240, the line breaks between them 4, and the last
    // break and the end mark 2: 256 of the 264.
    char text[16 + 80 * 3 + 8];
    int at = std::snprintf(text, sizeof text, "DPRDebug:\n");
    for (int i = 0; i < 80; ++i) {
        if (i && i % 16 == 0) text[at++] = '\n';
        at += std::snprintf(text + at, sizeof text - size_t(at), "%02x ", unsigned(r[1 + i]));
    }
    std::snprintf(text + at, sizeof text - size_t(at), "\n");
    TracePrintf("%s", text);
}

// [178, n, n bytes]: u16 channel and a 16-byte object image each.
void receiveObjects(SIFSDevice* d, uint16_t length) {
    uint8_t r[2 + 255];
    SIFSTakeStreamBytes(d, r, length);
    CardUse use(d);
    if (!use.card()) return;
    // 2 bytes of channel and 16 of image make 18; a count of 40 gives 2 objects and the last 4
    // bytes are ignored.
    const uint16_t count = uint16_t(r[1] / 18);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* o = r + 2 + 18 * i;
        const uint16_t channel = u16At(o);
        if (channel >= d->slotCount) {
            traceDropped(kRecReceiveObjects, "channel", channel, d->slotCount);
            continue;
        }
        const uint8_t* image = o + 2;
        SIFSChannelSlot& slot = d->slots[channel];
        // The slot's reply lock also guards its receive objects, so search and copy form one step
        // for others that take it.
        LinBufLock(&slot.reply);
        uint8_t* target = nullptr;
        // The key: bytes 0 and 1 and the u32 at 2.
        for (int k = 0; k < 7 && !target; ++k)
            if (std::memcmp(slot.receiveObjects[k], image, 6) == 0) target = slot.receiveObjects[k];
        // A free entry is looked for only when no entry has the key, so a new image replaces the
        // old one of the same key. Free means that byte 0 and the u32 at 2 are zero.
        for (int k = 0; k < 6 && !target; ++k)
            if (slot.receiveObjects[k][0] == 0 && u32At(slot.receiveObjects[k] + 2) == 0)
                target = slot.receiveObjects[k];
        if (target) std::memcpy(target, image, SIFS_RECEIVE_OBJECT_BYTES);
        LinBufUnlock(&slot.reply);
        if (!target)
            traceDropped(kRecReceiveObjects, "object without a free entry, channel", channel,
                         SIFS_RECEIVE_OBJECTS);
    }
}

// These types go to the control ring, where SIFSReadControlResponse reads them. A type missing
// from the list runs into whole, whose default puts it into tlReply instead, so its reader would
// wait in vain.
bool isControlReply(uint8_t type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 44:
    case 48:
    case 50:
    case 51:
    case 52:
    case 58:
    case 59:
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
    case 90:
    case 91:
    case 92:
    case 93:
    case 94:
    case 95:
    case 96:
    case 176:
        return true;
    default:
        return false;
    }
}

// A record taken whole once it is all in the stream.
int whole(SIFSDevice* d, uint8_t type, uint16_t length) {
    // Because the whole record has arrived, the handlers below can take their bytes without
    // checking each result.
    if (!SIFSWaitStreamBytes(d, length)) return 0;
    switch (type) {
    case kRecChannelAck:
        channelAck(d);
        break;
    case kRecEventHead:
        eventHead(d, length);
        break;
    case kRecEventData:
        eventDataRecord(d, length);
        break;
    case kRecTLMonitorData:
    case kRecMonitorData:
        monitorData(d, type, length);
        break;
    case kRecSystemMessage:
    case kRecDialogReply:
        channelRingData(d, type, length);
        break;
    case kRecMonitorSlots:
        monitorSlots(d);
        break;
    case kRecTraceRecords:
        traceRecords(d, length);
        break;
    case kRecPowerDown:
        powerDown(d);
        break;
    case kRecDebugDump:
        debugDump(d);
        break;
    case kRecReceiveObjects:
        receiveObjects(d, length);
        break;
    default: // the TL replies
        tlReply(d, type, length);
        break;
    }
    return 1;
}

} // namespace

// Returns 1 for a delivered record, 0 when there is no device or link or a wait or move ended
// early, and -1 for a type whose head length is unknown. Type and head are only peeked at, so
// after -1 the byte still stands in the stream.
int SIFSDeliverRecord(SIFSDevice* d) {
    if (!d || !d->link) return 0;
    uint8_t head[kRecordHeadMax];
    if (!SIFSPeekStreamBytes(d, head, 1)) return 0;
    const uint8_t type = head[0];
    const uint8_t headBytes = recordHeadBytes(type);
    if (!headBytes) return -1;
    // Set before the rest of the head is waited for, so a record torn in its head counts as in
    // progress too. timedOut reads this mark to tell a stuck stream from a missing reply.
    d->recordInProgress.store(type);
    int delivered = 0;
    if (SIFSPeekStreamBytes(d, head, headBytes)) {
        if (isControlReply(type))
            delivered = controlReply(d, head);
        else if (type == kRecNotification)
            delivered = notification(d);
        else
            delivered = whole(d, type, uint16_t(recordLength(head)));
    }
    // Cleared after a failure as well, or a later time-out would blame a record that is no longer
    // being worked on.
    d->recordInProgress.store(0);
    return delivered;
}

// Null switches the hook off. A piece whose hook was already loaded can still call the old one.
void SIFSSetControlPieceHook(void (*hook)(SIFSDevice* device, uint8_t type, uint32_t bytes)) {
    g_pieceHook.store(hook);
}
