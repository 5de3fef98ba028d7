/*
 * Plays the slave's side of the DPR dialog: each turn() empties the host's rings, fills the
 * slave's rings, serves the service byte and, on a slower cadence, updates the status area and the
 * monitor rings. A command goes from consume() through command() into replies_, from where
 * produce() puts it into the reply ring ahead of the script's own bytes. start() must come first,
 * since no channel is handled while channels_ is 0. The slave trusts its own indices in own_ and
 * monitorOwn_ and rewrites the DPR's copies from them. No step waits for a semaphore the host
 * holds; it gives up and a later turn looks again. The script supplies data, delays and faults,
 * and takes back counters and journals.
 */
#include "cs_runtime.h"

#include "dpr/dpr_cs_area.h"

#include <algorithm>

namespace dprsim {
namespace {

// The bytes of a command by its first byte; any other byte is a command of its own.
size_t commandLength(uint8_t first) {
    // The length includes the first byte itself, so a mux command is complete after three more
    // bytes.
    switch (first) {
    case DPR_CS_CMD_CABLE_TYPE:
        return 2;
    case DPR_CS_CMD_MUX:
        return 4;
    default:
        return 1;
    }
}

constexpr auto kMonitorEvery = std::chrono::microseconds(50);

// Decides which index the slave owns: in these two modes it moves the read index, in the other two
// the write index.
bool hostToSlave(unsigned mode) {
    return mode == DPR_CS_MODE_COMMAND || mode == DPR_CS_MODE_DATA;
}

} // namespace

CsRuntime::CsRuntime(SlaveMemory& memory, BoardFile& board, CsScript& script)
    : m_(memory), board_(board), s_(script) {}

// heldSemaphore_ is the number plus 1, so 3 gives back semaphore 2. Without this a hold made for
// the script would outlast the runtime and keep the host out.
CsRuntime::~CsRuntime() {
    if (heldSemaphore_) board_.release(Side::Card, heldSemaphore_ - 1);
}

void CsRuntime::setCanQueues(CanQueue* can1, CanQueue* can2) {
    can_[0] = can1;
    can_[1] = can2;
}

void CsRuntime::start(uint16_t channels, bool semaphores, const DprRingDesc a[4],
                      const DprRingDesc b[4], const DprRingDesc c[4], const DprRingDesc d[4],
                      const DprControlDesc control[4], const DprRingDesc e[4]) {
    // channels_ bounds the index into every per-channel array here, so it is limited before
    // anything uses it.
    channels_ = std::min<uint16_t>(channels, kCsChannels);
    semaphores_ = semaphores;
    // The status area starts empty (the version bytes stay).
    m_.fill(DPR_CS_BATTERY, 0, DPR_RUN_VERSION_MAJOR - DPR_CS_BATTERY);
    m_.fill(DPR_CS_COUNTER, 0, DPR_CS_STATUS_END - DPR_CS_COUNTER);
    for (unsigned ch = 0; ch < channels_; ++ch) {
        const DprRingDesc* laid[4] = {&a[ch], &b[ch], &c[ch], &d[ch]};
        for (unsigned mode = 0; mode < 4; ++mode) {
            DprRingDesc r = *laid[mode];
            const uint32_t size = TlScript::get(s_.channel(ch).ringSize[mode]);
            // The script can only shrink a ring. A size below 2 is ignored, since one byte always
            // stays free and such a ring could carry nothing. With 1024 laid out, 16 gives a ring
            // of 15 usable bytes, while 4096 changes nothing.
            if (size >= 2 && size < r.size) r.size = uint16_t(size);
            rings_[mode][ch] = r;
            own_[mode][ch] = 0;
            m_.store16(r.write, 0);
            m_.store16(r.read, 0);
        }
        pendingCommand_[ch].clear();
        replies_[ch].clear();
        monitorRings_[ch] = e[ch];
        monitorOwn_[ch] = 0;
        m_.store16(e[ch].write, 0);
        m_.store16(e[ch].read, 0);
    }
    // The service byte is one for all channels and uses the mailbox of channel 0. Without channels
    // there is no mailbox, and serve() returns before it needs one.
    if (channels_) mailbox_ = control[0];
    service_ = Service::Idle;
}

// Asks once and does not wait: on false `access` has not run, so callers must leave their own
// state as it was or be able to repeat the step.
template <class Access> bool CsRuntime::underSemaphore(unsigned n, Access access) {
    // A semaphore already held for the script must not be requested and released here, as the
    // release would end that hold.
    if (!semaphores_ || heldSemaphore_ == n + 1) {
        access();
        return true;
    }
    if (!board_.request(Side::Card, n)) return false;
    access();
    board_.release(Side::Card, n);
    return true;
}

// Makes the slave sit on a semaphore for as long as the script wants. The script's number is also
// plus 1, with 0 for none: going from 2 to 5 releases semaphore 1, then requests semaphore 4. A
// refused request is repeated each turn, and semaphoreHeld tells the script when the hold is real.
void CsRuntime::holdFaultSemaphore() {
    const uint32_t want = TlScript::get(s_.area().holdSemaphore);
    if (heldSemaphore_ && heldSemaphore_ != want) {
        board_.release(Side::Card, heldSemaphore_ - 1);
        heldSemaphore_ = 0;
        TlScript::set(s_.area().semaphoreHeld, 0);
    }
    if (want && want <= DPR_SEMAPHORES && !heldSemaphore_ && board_.request(Side::Card, want - 1)) {
        heldSemaphore_ = want;
        TlScript::set(s_.area().semaphoreHeld, 1);
    }
}

bool CsRuntime::turn(Clock::time_point now) {
    holdFaultSemaphore();
    bool busy = false;
    for (unsigned ch = 0; ch < channels_; ++ch) {
        CsChannelScript& cs = s_.channel(ch);
        // The flag is read first so that the byte is written only when the host has set it. A
        // refused semaphore leaves it for the next turn.
        if (!TlScript::get(cs.keepFlag))
            underSemaphore(DPR_CS_SEM_STATUS, [&] {
                if (m_.load8(DPR_CS_SLAVE_FLAGS + ch)) m_.store8(DPR_CS_SLAVE_FLAGS + ch, 0);
            });
        // The |= evaluates its right side even when busy is already true, so every ring gets its
        // look; a short-circuiting || would starve the later ones.
        for (unsigned mode = 0; mode < 4; ++mode)
            busy |= hostToSlave(mode) ? consume(ch, mode) : produce(ch, mode);
    }
    busy |= serve();
    // The status area and the monitors on a cadence of their own, so that the dialog's turns stay
    // short.
    if (now < monitorsDue_) return busy;
    monitorsDue_ = now + kMonitorEvery;
    status(now);
    for (unsigned slot = 0; slot < 4; ++slot) {
        const uint8_t value = slotByte(slot);
        // The slot byte holds the monitor type in the high four bits and the ring in the low four:
        // 0x31 is type 3 into ring 1. The reset comes before the feed, so that old records are
        // dropped before new ones are written.
        busy |= monitorCommand(slot, value);
        const unsigned ring = value & 0x0F;
        if (ring < channels_) busy |= feed(ring, uint8_t(value >> 4));
    }
    return busy;
}

// ---- status area and monitors ----

void CsRuntime::status(Clock::time_point now) {
    CsMonitorScript& ms = s_.area().monitors;
    // Read from the script before the semaphore is requested, which keeps the time the host is
    // locked out short.
    const uint16_t battery = uint16_t(TlScript::get(ms.battery));
    const uint16_t pin = uint16_t(TlScript::get(ms.pin));
    const uint8_t counter = uint8_t(TlScript::get(ms.counter));
    underSemaphore(DPR_CS_SEM_STATUS, [&] {
        m_.store16(DPR_CS_BATTERY, battery);
        m_.store16(DPR_CS_PIN, pin);
        m_.store8(DPR_CS_COUNTER, counter);
    });
    // A period of 0 stops this heartbeat. beatDue_ starts at the epoch, so the first beat comes as
    // soon as a period is set.
    if (const uint32_t period = TlScript::get(ms.heartbeatMs); period && now >= beatDue_) {
        beatDue_ = now + std::chrono::milliseconds(period);
        m_.store8(DPR_RUN_MONITOR_HEARTBEAT, uint8_t(m_.load8(DPR_RUN_MONITOR_HEARTBEAT) + 1));
    }
}

uint8_t CsRuntime::slotByte(unsigned slot) {
    CsMonitorScript& ms = s_.area().monitors;
    static constexpr uint8_t kDefault[4] = {DPR_CS_MON_CAN1 << 4 | 0, DPR_CS_MON_CAN2 << 4 | 1,
                                            DPR_CS_MON_UART1 << 4 | 2, DPR_CS_MON_UART2 << 4 | 3};
    // Without slotsSet, slot n serves ring n with its default type. The chosen value is returned
    // even when the semaphore kept it out of the DPR, so the monitors go by the script and not by
    // what the DPR shows.
    const uint8_t value =
        TlScript::get(ms.slotsSet) ? uint8_t(TlScript::get(ms.slot[slot])) : kDefault[slot];
    underSemaphore(DPR_CS_SEM_STATUS, [&] {
        if (m_.load8(DPR_CS_SLOTS + slot) != value) m_.store8(DPR_CS_SLOTS + slot, value);
    });
    return value;
}

// Any nonzero command word is handled as a reset; the value itself is only reported back to the
// script.
bool CsRuntime::monitorCommand(unsigned slot, uint8_t slotValue) {
    CsMonitorScript& ms = s_.area().monitors;
    const uint32_t word = DPR_CS_MONITOR_COMMANDS + 2u * slot;
    uint16_t value = 0;
    if (!underSemaphore(DPR_CS_SEM_STATUS, [&] { value = m_.load16(word); }) || value == 0 ||
        TlScript::get(ms.keepCommand[slot]))
        return false;
    // A reset empties the slot's ring and what waits for it.
    const unsigned ring = slotValue & 0x0F;
    if (ring < channels_) {
        const DprRingDesc& r = monitorRings_[ring];
        underSemaphore(DPR_CS_SEM_MONITORS, [&] {
            const uint16_t read = m_.load16(r.read);
            // The ring is emptied by moving the write index back to the host's read index: with
            // read 10 and write 25, write becomes 10 and 15 words are dropped. A read index out of
            // range is not adopted.
            if (read < r.size) monitorOwn_[ring] = read;
            m_.store16(r.write, monitorOwn_[ring]);
        });
    }
    dropRecords(uint8_t(slotValue >> 4));
    // Clearing the word is the answer to the host, so it comes last. If it is refused, the word is
    // found again at the next look and the reset repeated; the command is counted only once it has
    // been cleared.
    if (!underSemaphore(DPR_CS_SEM_STATUS, [&] { m_.store16(word, 0); })) return true;
    TlScript::set(ms.lastCommand[slot], value);
    TlScript::add(ms.commands[slot], 1);
    return true;
}

// Moves whole records from the type's source into the monitor ring until the source is empty or
// the next record does not fit. Sizes and indices here are in 16-bit words, r.data is a byte
// address.
bool CsRuntime::feed(unsigned ring, uint8_t type) {
    CsMonitorScript& ms = s_.area().monitors;
    const DprRingDesc& r = monitorRings_[ring];
    uint16_t& w = monitorOwn_[ring];
    if (TlScript::get(ms.hold[ring])) return false;
    // The script gives the index plus 1, so that 0 can mean no fault: 1 forces index 0.
    // monitorOwn_ is untouched, and a later feed restores the right index.
    if (const uint32_t bad = TlScript::get(ms.badIndex[ring])) {
        underSemaphore(DPR_CS_SEM_MONITORS, [&] { m_.store16(r.write, uint16_t(bad - 1)); });
        return false;
    }
    uint16_t read = 0;
    if (!underSemaphore(DPR_CS_SEM_MONITORS,
                        [&] {
                            read = m_.load16(r.read);
                            if (m_.load16(r.write) != w) m_.store16(r.write, w);
                        }) ||
        read >= r.size)
        return false;
    bool moved = false;
    uint8_t record[18];
    size_t bytes = 0;
    while (peekRecord(type, record, &bytes)) {
        const uint16_t words = uint16_t(bytes / 2);
        // One word stays free, because equal indices mean empty. With size 64, w 60 and read 4 the
        // room is 4 - 60 - 1 + 64 = 7 words; with w equal to read it is 63.
        const uint16_t room = uint16_t(w < read ? read - w - 1 : read - w - 1 + r.size);
        if (room < words) break;
        // A record may wrap: 6 words at w 60 of 64 put 4 at the end and 2 at the start, and w
        // becomes 2.
        const uint16_t first = std::min<uint16_t>(words, uint16_t(r.size - w));
        m_.write(r.data + 2u * w, record, 2u * first);
        if (words > first) m_.write(r.data, record + 2 * first, 2u * (words - first));
        w = uint16_t((w + words) % r.size);
        takeRecord(type);
        TlScript::add(ms.recordsWritten[ring], 1);
        moved = true;
    }
    if (moved) {
        // w refers to monitorOwn_ and has already moved. If the semaphore is refused here, the
        // comparison at the start of a later feed finds the DPR's index behind and publishes it
        // then.
        underSemaphore(DPR_CS_SEM_MONITORS, [&] { m_.store16(r.write, w); });
        board_.raiseEvent(DPR_CS_CHANNELS_MAX + ring); // records in monitor ring `ring`
    }
    return moved;
}

// Copies without removing, so a record that does not fit stays first in its source. `record` must
// have room for 18 bytes, the longest scripted record.
bool CsRuntime::peekRecord(uint8_t type, uint8_t* record, size_t* bytes) {
    CsMonitorScript& ms = s_.area().monitors;
    switch (type) {
    case DPR_CS_MON_CAN1:
    case DPR_CS_MON_CAN2: {
        CanQueue* q = can_[type - DPR_CS_MON_CAN1];
        if (!q) return false;
        std::lock_guard<std::mutex> g(q->m);
        // The drop count is passed on before the empty test, so the script learns of losses even
        // when no record waits.
        TlScript::set(ms.canDropped[type - DPR_CS_MON_CAN1], q->dropped);
        if (q->records.empty()) return false;
        std::copy(q->records.front().begin(), q->records.front().end(), record);
        *bytes = q->records.front().size();
        return true;
    }
    case DPR_CS_MON_UART1:
    case DPR_CS_MON_UART2: {
        const unsigned u = type - DPR_CS_MON_UART1;
        const uint32_t rd = TlScript::get(ms.uartRead[u]);
        if (rd == TlScript::get(ms.uartWrite[u])) return false;
        TlScript::copyOut(record, ms.uart[u][rd % kCsUartQueue], 8);
        *bytes = 8;
        return true;
    }
    case DPR_CS_MON_TYPE6: {
        const uint32_t rd = TlScript::get(ms.type6Read);
        if (rd == TlScript::get(ms.type6Write)) return false;
        TlScript::copyOut(record, ms.type6[rd % kCsType6Queue], 18);
        *bytes = 18;
        return true;
    }
    default:
        return false;
    }
}

void CsRuntime::takeRecord(uint8_t type) {
    CsMonitorScript& ms = s_.area().monitors;
    switch (type) {
    case DPR_CS_MON_CAN1:
    case DPR_CS_MON_CAN2: {
        // Not tested for null, as a record is taken only after peekRecord() has found one in this
        // queue.
        CanQueue* q = can_[type - DPR_CS_MON_CAN1];
        std::lock_guard<std::mutex> g(q->m);
        // The queue was unlocked after the peek, so its state is checked again before popping.
        if (!q->records.empty()) q->records.pop_front();
        break;
    }
    case DPR_CS_MON_UART1:
    case DPR_CS_MON_UART2:
        TlScript::add(ms.uartRead[type - DPR_CS_MON_UART1], 1);
        break;
    case DPR_CS_MON_TYPE6:
        TlScript::add(ms.type6Read, 1);
        break;
    default:
        break;
    }
}

// The scripted sources are emptied by moving the read counter up to the write counter; the records
// themselves stay in memory until overwritten.
void CsRuntime::dropRecords(uint8_t type) {
    CsMonitorScript& ms = s_.area().monitors;
    switch (type) {
    case DPR_CS_MON_CAN1:
    case DPR_CS_MON_CAN2:
        if (CanQueue* q = can_[type - DPR_CS_MON_CAN1]) {
            std::lock_guard<std::mutex> g(q->m);
            q->records.clear();
        }
        break;
    case DPR_CS_MON_UART1:
    case DPR_CS_MON_UART2: {
        const unsigned u = type - DPR_CS_MON_UART1;
        TlScript::set(ms.uartRead[u], TlScript::get(ms.uartWrite[u]));
        break;
    }
    case DPR_CS_MON_TYPE6:
        TlScript::set(ms.type6Read, TlScript::get(ms.type6Write));
        break;
    default:
        break;
    }
}

bool CsRuntime::consume(unsigned ch, unsigned mode) {
    CsChannelScript& cs = s_.channel(ch);
    const DprRingDesc& r = rings_[mode][ch];
    if (TlScript::get(cs.hold[mode])) return false;
    // Again the index plus 1. Only the DPR's copy is spoilt; own_ keeps the true place for the
    // repair below.
    if (const uint32_t bad = TlScript::get(cs.badIndex[mode])) {
        underSemaphore(DPR_CS_SEM_RINGS + ch, [&] { m_.store16(r.read, uint16_t(bad - 1)); });
        return false;
    }
    // The slave's own index is its copy; one a fault left in the DPR is put right.
    const uint16_t rd = own_[mode][ch];
    uint16_t w = 0;
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch, [&] {
            w = m_.load16(r.write);
            if (m_.load16(r.read) != rd) m_.store16(r.read, rd);
        }))
        return false;
    // A hold made while this turn was under way: the bytes the index shows may have been written
    // after it (the index is read with acquire, so a hold set before them is seen here).
    if (TlScript::get(cs.hold[mode])) return false;
    // A write index outside the ring is ignored until the host corrects it; equal indices mean
    // nothing waits.
    if (w >= r.size || w == rd) return false;
    // With size 16, rd 14 and w 3 there are 3 - 14 + 16 = 5 bytes: 2 from the end, 3 from the
    // start, and the new index is 19 % 16 = 3.
    const uint16_t n = uint16_t(w > rd ? w - rd : w - rd + r.size);
    uint8_t* bytes = taken_;
    const uint16_t first = std::min<uint16_t>(n, uint16_t(r.size - rd));
    m_.read(r.data + rd, bytes, first);
    if (n > first) m_.read(r.data, bytes + first, n - first);
    // The read index moves only after the bytes are copied out, since from then on the host may
    // overwrite them. They are journaled and executed only after this succeeds, so a retry does
    // not run a command twice.
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch,
                        [&] { m_.store16(r.read, uint16_t((rd + n) % r.size)); }))
        return false; // taken again next turn
    own_[mode][ch] = uint16_t((rd + n) % r.size);
    if (mode == DPR_CS_MODE_COMMAND) {
        CsScript::record(cs.commandIn, bytes, n);
        // Fed byte by byte, because one look may bring several commands or only part of one.
        for (uint16_t i = 0; i < n; ++i)
            command(ch, bytes[i]);
    } else {
        CsScript::record(cs.dataIn, bytes, n);
    }
    return true;
}

bool CsRuntime::produce(unsigned ch, unsigned mode) {
    CsChannelScript& cs = s_.channel(ch);
    const DprRingDesc& r = rings_[mode][ch];
    if (TlScript::get(cs.hold[mode])) return false;
    if (const uint32_t bad = TlScript::get(cs.badIndex[mode])) {
        underSemaphore(DPR_CS_SEM_RINGS + ch, [&] { m_.store16(r.write, uint16_t(bad - 1)); });
        return false;
    }
    // The reply ring has two sources, the runtime's own answers and the script's stream; the data
    // ring has the stream alone.
    CsStream& stream = mode == DPR_CS_MODE_REPLY ? cs.replyOut : cs.dataOut;
    std::deque<uint8_t>* own = mode == DPR_CS_MODE_REPLY ? &replies_[ch] : nullptr;
    const size_t ownBytes = own ? own->size() : 0;
    const uint16_t w = own_[mode][ch];
    // Looked at without the semaphore, so an idle ring does not take it from the host every turn.
    if (!ownBytes && TlScript::get(stream.written) == TlScript::get(stream.taken)) {
        // Nothing to put: only an index a fault left is put right.
        if (m_.load16(r.write) != w)
            underSemaphore(DPR_CS_SEM_RINGS + ch, [&] { m_.store16(r.write, w); });
        return false;
    }
    // A copy only: the stream's bytes count as taken once the write index is published.
    const std::vector<uint8_t> put = CsScript::pending(stream, r.size);
    uint16_t rd = 0;
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch, [&] {
            rd = m_.load16(r.read);
            if (m_.load16(r.write) != w) m_.store16(r.write, w);
        }))
        return false;
    if (TlScript::get(cs.hold[mode])) return false; // made while this turn was under way
    if (rd >= r.size || (!ownBytes && put.empty())) return false;
    // With size 16, w 14 and rd 3 the room is 3 - 14 - 1 + 16 = 4, again with one byte kept free.
    const uint16_t room = uint16_t(w < rd ? rd - w - 1 : rd - w - 1 + r.size);
    std::vector<uint8_t> bytes;
    if (own)
        for (size_t i = 0; i < ownBytes && bytes.size() < room; ++i)
            bytes.push_back((*own)[i]);
    const size_t fromOwn = bytes.size();
    // Script bytes follow only when all own replies went in, which keeps the order. With room 4, 6
    // reply bytes leave no place for the script, while 2 leave it 2.
    for (size_t i = 0; i < put.size() && bytes.size() < room && fromOwn == ownBytes; ++i)
        bytes.push_back(put[i]);
    if (bytes.empty()) return false;
    const uint16_t n = uint16_t(bytes.size());
    const uint16_t first = std::min<uint16_t>(n, uint16_t(r.size - w));
    m_.write(r.data + w, bytes.data(), first);
    if (n > first) m_.write(r.data, bytes.data() + first, n - first);
    // The index follows the data, so the host never reads bytes that are not there yet. On a
    // refusal own_ and both sources are unchanged, and the next turn starts from the same place.
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch,
                        [&] { m_.store16(r.write, uint16_t((w + n) % r.size)); }))
        return false; // written again next turn
    own_[mode][ch] = uint16_t((w + n) % r.size);
    board_.raiseEvent(ch); // data for the channel
    if (own) own->erase(own->begin(), own->begin() + long(fromOwn));
    // The rest of n came from the script: 4 bytes written with 2 own replies take 2 from the
    // stream.
    CsScript::take(stream, n - fromOwn);
    return true;
}

// Collects bytes until the command is complete, across turns if need be: three bytes of a mux
// command stay in pendingCommand_ until the fourth arrives.
void CsRuntime::command(unsigned ch, uint8_t byte) {
    std::vector<uint8_t>& cmd = pendingCommand_[ch];
    cmd.push_back(byte);
    if (cmd.size() < commandLength(cmd[0])) return;
    CsChannelScript& cs = s_.channel(ch);
    std::vector<uint8_t> reply;
    switch (cmd[0]) {
    case DPR_CS_CMD_SLAVE_STATE: {
        // Until the script sets a state the slave reports itself ready, with sub-state 0.
        const bool set = TlScript::get(cs.stateSet);
        reply = {cmd[0], 0, uint8_t(set ? TlScript::get(cs.state) : DPR_CS_SLAVE_READY),
                 uint8_t(set ? TlScript::get(cs.subState) : 0)};
        break;
    }
    case DPR_CS_CMD_CABLE_TYPE:
        reply = {cmd[0], 0, uint8_t(TlScript::get(cs.cableType))};
        break;
    case DPR_CS_CMD_MUX: {
        TlScript::copyIn(cs.lastMux, cmd.data(), 4);
        const uint32_t result = TlScript::get(cs.muxResult);
        // The result goes out low byte first: 0x1234 is sent as 0x34, 0x12.
        reply = {cmd[0], uint8_t(TlScript::get(cs.muxStatus)), uint8_t(result),
                 uint8_t(result >> 8)};
        break;
    }
    default:
        break;
    }
    cmd.clear();
    // An unknown command, or any command while the script is silent, is used up without a reply
    // and is not counted.
    if (reply.empty() || TlScript::get(cs.silent)) return;
    replies_[ch].insert(replies_[ch].end(), reply.begin(), reply.end());
    TlScript::add(cs.commands, 1);
}

// A request goes from Idle to Delaying and back to Idle, or to Stuck when the script wants the
// byte never cleared. Only one request is under way at a time.
bool CsRuntime::serve() {
    if (!channels_) return false;
    CsScriptArea& a = s_.area();
    switch (service_) {
    case Service::Idle: {
        uint8_t number = 0;
        if (!underSemaphore(DPR_CS_SEM_STATUS, [&] { number = m_.load8(DPR_CS_SERVICE); }) ||
            !number)
            return false;
        serviceNumber_ = number;
        uint8_t request[DPR_CS_CONTROL_DATA];
        // Copied at once, because the reply may later be written over the same mailbox area.
        m_.read(mailbox_.fifth, request, sizeof request);
        TlScript::copyIn(a.lastRequest, request, sizeof request);
        TlScript::set(a.lastService, number);
        // A delay of 0 is already due when the case below is entered, so such a request is
        // answered in the same turn.
        serviceDue_ =
            Clock::now() + std::chrono::microseconds(TlScript::get(a.service[number].delayUs));
        service_ = Service::Delaying;
        [[fallthrough]];
    }
    case Service::Delaying: {
        // Reports work while waiting, which keeps the caller polling closely and the delay near
        // its scripted length.
        if (Clock::now() < serviceDue_) return true;
        const CsServiceScript& sc = a.service[serviceNumber_];
        const uint32_t flags = TlScript::get(sc.flags);
        if (flags & kCsReplyData) {
            uint8_t reply[DPR_CS_CONTROL_DATA];
            TlScript::copyOut(reply, sc.reply, sizeof reply);
            m_.write(mailbox_.fifth, reply, sizeof reply);
        }
        // Reply and length must be in place before the service byte is cleared, as the cleared
        // byte tells the host that they can be read.
        m_.store16(mailbox_.first + DPR_CS_SERVICE_LENGTH, uint16_t(TlScript::get(sc.length)));
        if (flags & kCsNeverClear) {
            TlScript::add(a.services, 1);
            service_ = Service::Stuck;
            return true;
        }
        // On a refusal the state stays Delaying: the next turn writes the same answer again and
        // retries, and the service is counted once, after the clear.
        if (!underSemaphore(DPR_CS_SEM_STATUS, [&] { m_.store8(DPR_CS_SERVICE, 0); }))
            return true; // cleared next turn
        TlScript::add(a.services, 1);
        service_ = Service::Idle;
        return true;
    }
    case Service::Stuck:
        // Until the fault is taken back; then the byte is a request again.
        if (TlScript::get(a.service[serviceNumber_].flags) & kCsNeverClear) return false;
        service_ = Service::Idle;
        return false;
    }
    return false;
}

} // namespace dprsim
