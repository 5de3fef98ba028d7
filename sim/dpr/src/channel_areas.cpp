/*
 * Plays the slave's half of a hand-over protocol in DPR memory, one turn at a time. serve first
 * takes the queued frames and confirmations, then runs the timers, then visits each area for split
 * code, mode request, window bytes, command, script and delivery. A message command joins the
 * buffered bytes and passes them to transmit; receiveFrame rebuilds what is heard into ready, from
 * which deliver feeds the window. The PC reads a changed state, count or request byte as the end
 * of a step, so results and journal entries are written before that byte.
 */
#include "channel_areas.h"

#include "dpr/dpr_channel_area.h"
#include "dpr/quasar_tl.h"
#include "dpr/tl_control_elements.h"
#include "isotp/tp_codec.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace dprsim {
namespace {

// What one toggle buffer or the added bytes may hold: the PC's transmit ring.
constexpr size_t kBufferMax = 8200;
constexpr uint32_t kFrameWindow = 8; // frames a channel keeps unconfirmed

// Keeps equal tags of the two controllers apart: controller 2 with tag 5 gives 0x200000005.
uint64_t key(unsigned controller, uint32_t tag) {
    return uint64_t(controller) << 32 | tag;
}

// Bytes beyond kBufferMax are dropped silently: with 8190 held and 60 offered, 10 go in. The inner
// min keeps the subtraction from wrapping below zero.
void append(std::vector<uint8_t>& to, const uint8_t* bytes, size_t n) {
    n = std::min(n, kBufferMax - std::min(kBufferMax, to.size()));
    to.insert(to.end(), bytes, bytes + n);
}

// The end byte of the code in field[0..size): walked element by element.
size_t codeEnd(const uint8_t* field, size_t size) {
    size_t pos = 0;
    while (pos < size && field[pos] != TLCC_END) {
        const int n = tlccElementLength(field + pos, size - pos);
        // A length of zero or less would never move pos on, so the walk ends there and the rest of
        // the field is left out.
        if (n <= 0) break;
        pos += size_t(n);
    }
    // The last element may claim more bytes than the field has left; the result must stay a valid
    // end for the copy in takeCode.
    return std::min(pos, size);
}

} // namespace

ChannelAreas::ChannelAreas(SlaveMemory& memory, TlScript& script, CanPort& can1, CanPort& can2,
                           const std::atomic<bool>& stop)
    : mem_(memory), script_(script), stop_(stop), s_(script.area().areas), ports_{&can1, &can2} {}

void ChannelAreas::reset(unsigned areas) {
    areas_.assign(areas, Area{});
    // Without the old tags, confirmed drops a late confirmation of a frame sent before the reset
    // instead of charging it to the new area of the same number.
    uses_.clear();
    clearHeard();
    for (unsigned n = 0; n < areas; ++n) {
        mem_.fill(base(n), 0, DPR_TL_CHANNEL_AREA_BYTES);
        // What a test put in for an earlier start is not taken again.
        if (TlAreaScript* sc = script(n)) {
            areas_[n].injectsSeen = TlScript::get(sc->injectWrite);
            areas_[n].postsSeen = TlScript::get(sc->postWrite);
            TlScript::set(sc->injectRead, areas_[n].injectsSeen);
            TlScript::set(sc->postRead, areas_[n].postsSeen);
        }
    }
    TlScript::set(s_.served, areas);
}

uint32_t ChannelAreas::base(unsigned n) const {
    return tl(dprChannelArea(n));
}

// Null for areas beyond the script's table; these run unscripted, so callers must test the result.
TlAreaScript* ChannelAreas::script(unsigned n) {
    return n < kTlAreaScripts ? &s_.area[n] : nullptr;
}

// Delays the slave's next hand-over by the script's delayUs. It sleeps in short slices and looks
// at stop_ between them, so a long delay does not hold up the end of the slave.
void ChannelAreas::handOverPause(unsigned n) {
    const TlAreaScript* sc = script(n);
    const uint32_t us = sc ? TlScript::get(sc->delayUs) : 0;
    if (!us) return;
    const auto end = Clock::now() + std::chrono::microseconds(us);
    while (!stop_.load(std::memory_order_acquire) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void ChannelAreas::journal(unsigned n, uint8_t step, uint8_t value, uint16_t length,
                           const Bytes* code, uint32_t message) {
    TlAreaEntry e{};
    e.area = uint8_t(n);
    e.step = step;
    e.value = value;
    e.areasInUse = mem_.load8(tl(DPR_TL_SYS_AREAS_IN_USE));
    e.length = length;
    if (code) {
        // A code longer than the entry's field is cut; codeLength tells the bytes kept, not the
        // bytes received.
        e.codeLength = uint16_t(std::min(code->size(), sizeof e.code));
        std::memcpy(e.code, code->data(), e.codeLength);
    }
    e.message = message;
    script_.logAreaStep(e);
}

bool ChannelAreas::serve() {
    // What was heard is handled before the deadlines are checked, so a flow control or consecutive
    // frame already in the queue still counts as in time.
    bool busy = takeHeard();
    busy |= timers();
    for (unsigned n = 0; n < areas_.size(); ++n)
        busy |= serveArea(n);
    return busy;
}

bool ChannelAreas::serveArea(unsigned n) {
    const TlAreaScript* sc = script(n);
    // A stall freezes only the PC's side: requests stay unanswered in the window, while takeHeard
    // and timers go on serving the area's channel.
    if (sc && TlScript::get(sc->stall)) return false;
    Area& a = areas_[n];
    const uint32_t b = base(n);
    // An area the PC took as a block of another layer is not a channel.
    if (!a.open && mem_.load8(b + DPR_CA_STATE) == DPR_CA_BLOCK) return false;
    bool busy = false;
    // The second half of a split code arrives first. It is kept in a.half, and clearing the length
    // byte tells the PC that the code field is free for the first part; takeCode joins the two.
    if (const uint8_t half = mem_.load8(b + DPR_CA_SPLIT_LENGTH)) {
        handOverPause(n);
        a.half.resize(std::min<uint32_t>(half, DPR_CA_CODE_BYTES));
        mem_.read(b + DPR_CA_CODE, a.half.data(), a.half.size());
        journal(n, kTlAreaHalf, half);
        mem_.store8(b + DPR_CA_SPLIT_LENGTH, 0);
        busy = true;
    }
    if (const uint8_t mode = mem_.load8(b + DPR_CA_MODE_REQUEST)) {
        handOverPause(n);
        takeMode(n, a, mode);
        busy = true;
    }
    // The state is read before the window is emptied, so a chunk put in ahead of a command is
    // already buffered when that command runs below.
    const uint8_t state = mem_.load8(b + DPR_CA_STATE);
    // A block keeps its command in the state byte over several turns and takes the window for
    // itself, so consume must not run beside it.
    busy |= state == DPR_CA_CMD_BLOCK ? blockStep(n, a) : consume(n, a);
    switch (state) {
    case DPR_CA_CMD_OPEN:
    case DPR_CA_CMD_FRAME:
    case DPR_CA_CMD_MESSAGE:
    case DPR_CA_CMD_STREAM:
    case DPR_CA_CMD_CLOSE:
        // A held command stays in the state byte and is found again on the next turn. Blocks are
        // not held, since blockStep has already run.
        if (sc && TlScript::get(sc->holdCommands)) break;
        handOverPause(n);
        command(n, a, state);
        busy = true;
        break;
    default:
        break;
    }
    busy |= scripted(n, a);
    busy |= deliver(n, a);
    return busy;
}

// ---- the PC's side of the window ----

void ChannelAreas::takeMode(unsigned n, Area& a, uint8_t mode) {
    const uint32_t b = base(n);
    // Leaving the receive mode takes back a chunk the PC has not read; it comes again.
    if (mem_.load8(b + DPR_CA_MODE) == DPR_CA_MODE_RECEIVE && mode != DPR_CA_MODE_RECEIVE &&
        a.inWindow) {
        // With 120 bytes delivered and 60 of them still in the window, delivery goes back to 60,
        // and deliver writes the same chunk again once the receive mode returns.
        a.delivered -= a.inWindow;
        a.inWindow = 0;
        mem_.store8(b + DPR_CA_COUNT, 0);
    }
    switch (mode) {
    case DPR_CA_MODE_TOGGLE_1:
    case DPR_CA_MODE_TOGGLE_2:
        // Toggling selects a buffer and starts it empty; resuming below selects it and keeps its
        // bytes. lastToggle decides which buffer a later frame or message command sends.
        a.lastToggle = mode - DPR_CA_MODE_TOGGLE_1;
        a.toggle[a.lastToggle].clear();
        break;
    case DPR_CA_MODE_RESUME_1:
    case DPR_CA_MODE_RESUME_2:
        a.lastToggle = mode - DPR_CA_MODE_RESUME_1;
        break;
    default:
        break;
    }
    mem_.store8(b + DPR_CA_MODE, mode);
    journal(n, kTlAreaMode, mode);
    // Cleared last: once the PC sees its request gone, the new mode is in force and journaled.
    mem_.store8(b + DPR_CA_MODE_REQUEST, 0);
}

// Moves at most one chunk per turn from the window into the buffer the mode names. In other modes
// the count is left alone, as deliver uses the same byte in the opposite direction.
bool ChannelAreas::consume(unsigned n, Area& a) {
    const uint32_t b = base(n);
    const uint8_t mode = mem_.load8(b + DPR_CA_MODE);
    // Modes that differ only in the top bit fill the same buffer. The form is also the index:
    // RESUME_1 and RESUME_2 must stay 1 and 2 for toggle[form - 1] to be in range.
    const uint8_t form = mode & 0x7F;
    if (form != DPR_CA_MODE_RESUME_1 && form != DPR_CA_MODE_RESUME_2 && form != DPR_CA_MODE_ADD)
        return false;
    uint8_t chunk[DPR_CA_WINDOW_BYTES];
    const uint8_t k = readChunk(n, chunk);
    if (!k) return false;
    append(form == DPR_CA_MODE_ADD ? a.extra : a.toggle[form - 1], chunk, k);
    mem_.store8(b + DPR_CA_COUNT, 0);
    return true;
}

uint8_t ChannelAreas::readChunk(unsigned n, uint8_t* chunk) {
    const uint32_t b = base(n);
    const uint8_t count = mem_.load8(b + DPR_CA_COUNT);
    if (!count) return 0;
    handOverPause(n);
    const uint8_t k = std::min<uint8_t>(count, DPR_CA_WINDOW_BYTES);
    mem_.read(b + DPR_CA_WINDOW, chunk, k);
    // Both the PC's own count and the bytes really taken are logged, so a count above the window
    // size remains visible in the journal.
    journal(n, kTlAreaChunk, count, k);
    return k;
}

// Collects a block over as many turns as it has chunks. With a length of 100 and two chunks of 60,
// the first is taken whole and 40 bytes of the second; the other 20 are dropped. A length of zero
// goes straight to the result.
bool ChannelAreas::blockStep(unsigned n, Area& a) {
    const uint32_t b = base(n);
    if (!a.block) {
        a.block = true;
        // The length is read only on the first turn; a.block marks that it has been taken and is
        // dropped again at the end, so the next block starts afresh.
        a.blockLength = mem_.load16(b + DPR_CA_CODE);
        a.blockData.clear();
    }
    if (a.blockData.size() < a.blockLength) {
        uint8_t chunk[DPR_CA_WINDOW_BYTES];
        const uint8_t k = readChunk(n, chunk);
        if (!k) return false;
        const size_t take = std::min<size_t>(k, a.blockLength - a.blockData.size());
        a.blockData.insert(a.blockData.end(), chunk, chunk + take);
        // The window is given back only between chunks. After the last one the count stays set
        // until the end mark has replaced the data.
        if (a.blockData.size() < a.blockLength) {
            mem_.store8(b + DPR_CA_COUNT, 0);
            return true;
        }
    }
    // The result first, then the sign the PC waits for.
    const uint32_t message =
        script_.logAreaMessage(a.blockData.data(), uint32_t(a.blockData.size()));
    journal(n, kTlAreaCommand, DPR_CA_CMD_BLOCK, a.blockLength, nullptr, message);
    const TlAreaScript* sc = script(n);
    mem_.store16(b + DPR_CA_ERROR_CODE, uint16_t(sc ? TlScript::get(sc->blockResult) : 0));
    mem_.store32(b + DPR_CA_WINDOW, DPR_CA_BLOCK_END);
    mem_.store8(b + DPR_CA_COUNT, 0);
    mem_.store8(b + DPR_CA_CODE, 0);
    a.block = false;
    mem_.store8(b + DPR_CA_STATE, DPR_CA_IDLE);
    return true;
}

// Joins a split code and hands the field back. With an empty field and no second half the result
// is the end byte alone, which transmit takes as "no change to the open's code".
ChannelAreas::Bytes ChannelAreas::takeCode(unsigned n, Area& a) {
    uint8_t field[DPR_CA_CODE_BYTES];
    mem_.read(base(n) + DPR_CA_CODE, field, sizeof field);
    // The first part without its end byte, then the second half with its own.
    Bytes code(field, field + codeEnd(field, sizeof field));
    if (a.half.empty())
        code.push_back(TLCC_END);
    else
        code.insert(code.end(), a.half.begin(), a.half.end());
    a.half.clear();
    // The field is the PC's again; a command that brings no code finds none.
    mem_.store8(base(n) + DPR_CA_CODE, 0);
    return code;
}

void ChannelAreas::command(unsigned n, Area& a, uint8_t c) {
    const uint32_t b = base(n);
    switch (c) {
    case DPR_CA_CMD_OPEN: {
        const Bytes code = takeCode(n, a);
        a.open = true;
        // A code that does not parse still opens the area, with a default QtlCode, and no error is
        // posted here.
        if (!parseQtlCode(code.data(), code.size(), &a.code)) a.code = QtlCode{};
        a.current = a.code;
        a.tx = Tx{};
        a.rx = Rx{};
        journal(n, kTlAreaCommand, c, 0, &code);
        mem_.store8(b + DPR_CA_STATE, DPR_CA_IDLE);
        return;
    }
    case DPR_CA_CMD_FRAME:
    case DPR_CA_CMD_MESSAGE: {
        const Bytes code = takeCode(n, a);
        // The added bytes come first, then the toggle buffer's.
        Bytes message = std::move(a.extra);
        append(message, a.toggle[a.lastToggle].data(), a.toggle[a.lastToggle].size());
        // A moved-from vector has no promised content, so it is cleared explicitly. Both toggle
        // buffers go too, whichever was sent, so that no byte leaks into the next message.
        a.extra.clear();
        a.toggle[0].clear();
        a.toggle[1].clear();
        const uint32_t seq = script_.logAreaMessage(message.data(), uint32_t(message.size()));
        // Logged before transmit, which takes the message away and may itself raise the error or
        // transmit flag before the state turns idle.
        journal(n, kTlAreaCommand, c, uint16_t(message.size()), &code, seq);
        transmit(n, a, c, code, std::move(message));
        mem_.store8(b + DPR_CA_STATE, DPR_CA_IDLE);
        return;
    }
    case DPR_CA_CMD_STREAM: {
        // The message already streamed is this long: the rest of the buffer is not its.
        const uint16_t length = mem_.load16(b + DPR_CA_CODE);
        Bytes& t = a.toggle[a.lastToggle];
        // A length of 100 cuts a buffer of 180 bytes to 100; a length above the buffer's size
        // changes nothing.
        if (t.size() > length) t.resize(length);
        journal(n, kTlAreaCommand, c, length);
        mem_.store8(b + DPR_CA_CODE, 0);
        mem_.store8(b + DPR_CA_STATE, DPR_CA_IDLE);
        return;
    }
    case DPR_CA_CMD_CLOSE: {
        // The script's counts outlive the channel. Reset to zero, they would differ from a write
        // count of, say, 3, and scripted would take the old injection once more.
        const uint32_t injects = a.injectsSeen, posts = a.postsSeen;
        a = Area{};
        a.injectsSeen = injects;
        a.postsSeen = posts;
        mem_.fill(b + DPR_CA_SEEN, 0, DPR_TL_CHANNEL_AREA_BYTES - 1);
        journal(n, kTlAreaCommand, c);
        // The area is offered as free only after it has been cleared and the close journaled.
        mem_.store8(b + DPR_CA_STATE, DPR_CA_FREE);
        return;
    }
    default:
        return;
    }
}

// ---- the slave's side ----

void ChannelAreas::post(unsigned n, uint32_t flag, uint16_t code) {
    // The code is stored before its flag, so a PC that sees the flag reads the code that belongs
    // to it. Other flags leave the error code as it was.
    if (flag == DPR_CA_FLAG_ERROR) mem_.store16(base(n) + DPR_CA_ERROR_CODE, code);
    mem_.store8(base(n) + flag, 1);
}

// Drops the message being sent before posting the error. With tx idle, later failures of that
// message's remaining frames are ignored in confirmed. A reception in progress is not touched.
void ChannelAreas::fail(unsigned n, Area& a, uint16_t code) {
    a.tx = Tx{};
    post(n, DPR_CA_FLAG_ERROR, code);
}

bool ChannelAreas::scripted(unsigned n, Area& a) {
    TlAreaScript* sc = script(n);
    if (!sc) return false;
    bool busy = false;
    // Any change of the write count triggers one take, so a count raised twice between turns
    // yields a single message. The read count follows only after the bytes have been copied.
    if (const uint32_t w = TlScript::get(sc->injectWrite); w != a.injectsSeen) {
        Bytes m(std::min(TlScript::get(sc->injectLength), kTlAreaMessageBytes));
        TlScript::copyOut(m.data(), sc->inject, m.size());
        // An empty injection is acknowledged but not queued: a received length of 0 means that no
        // message is waiting, so it could not be announced.
        if (!m.empty()) a.ready.push_back(std::move(m));
        a.injectsSeen = w;
        TlScript::set(sc->injectRead, w);
        busy = true;
    }
    if (const uint32_t w = TlScript::get(sc->postWrite); w != a.postsSeen) {
        const uint32_t flags = TlScript::get(sc->postFlags);
        if (flags & 8)
            mem_.store16(base(n) + DPR_CA_ERROR_CODE, uint16_t(TlScript::get(sc->postCode)));
        // Bits 0 to 3 raise the four flag bytes from DPR_CA_FLAG_TRANSMIT on: postFlags 9 raises
        // the first and the fourth. Bit 3 also brings the error code, stored above before the
        // flags.
        for (uint32_t i = 0; i < 4; ++i)
            if (flags & (1u << i)) mem_.store8(base(n) + DPR_CA_FLAG_TRANSMIT + i, 1);
        a.postsSeen = w;
        TlScript::set(sc->postRead, w);
        busy = true;
    }
    return busy;
}

// Hands one message at a time to the PC. It is announced by length and flag, then goes out in
// chunks while the PC holds the receive mode: 130 bytes go as 60, 60 and 10. The PC zeroes the
// count to ask for more, and the received length to finish, which lets the next message in.
bool ChannelAreas::deliver(unsigned n, Area& a) {
    const uint32_t b = base(n);
    if (!a.delivering) {
        if (a.ready.empty() || mem_.load16(b + DPR_CA_RECEIVED_LENGTH) != 0) return false;
        a.message = std::move(a.ready.front());
        a.ready.pop_front();
        a.delivering = true;
        a.delivered = 0;
        a.inWindow = 0;
        // The length before the flag that tells of it.
        mem_.store16(b + DPR_CA_RECEIVED_LENGTH, uint16_t(a.message.size()));
        post(n, DPR_CA_FLAG_RECEIVE);
        return true;
    }
    if (mem_.load8(b + DPR_CA_MODE) != DPR_CA_MODE_RECEIVE) return false;
    if (mem_.load8(b + DPR_CA_COUNT)) return false; // the PC has a chunk to read
    TlAreaScript* sc = script(n);
    bool busy = false;
    // The count is back at 0, so the PC has taken the chunk. Only now is it added to the script's
    // total; a chunk withdrawn by takeMode is not.
    if (a.inWindow) {
        if (sc) TlScript::add(sc->deliveredBytes, a.inWindow);
        a.inWindow = 0;
        busy = true;
    }
    if (a.delivered < a.message.size()) {
        handOverPause(n);
        const uint8_t k =
            uint8_t(std::min<size_t>(DPR_CA_WINDOW_BYTES, a.message.size() - a.delivered));
        mem_.write(b + DPR_CA_WINDOW, a.message.data() + a.delivered, k);
        a.delivered += k;
        a.inWindow = k;
        // The script can announce a count that differs from the bytes in the window; delivery
        // still advances by the true k.
        const uint32_t forced = sc ? TlScript::get(sc->windowCount) : 0;
        mem_.store8(b + DPR_CA_COUNT, uint8_t(forced ? forced : k));
        return true;
    }
    if (mem_.load16(b + DPR_CA_RECEIVED_LENGTH) == 0) {
        a.delivering = false;
        a.message.clear();
        if (sc) TlScript::add(sc->deliveredMessages, 1);
        return true;
    }
    return busy;
}

// ---- the channel ----

unsigned ChannelAreas::controllerOf(const Area& a) const {
    return a.code.index == 2 ? 2 : 1;
}

// Starts a send and reports every refusal through fail. Success of a CAN send is posted later by
// confirmed, when the last frame is out.
void ChannelAreas::transmit(unsigned n, Area& a, uint8_t command, const Bytes& codeBytes,
                            Bytes message) {
    QtlCode over;
    // The command's code applies over the open's for this message only; the next one starts from
    // a.code again. Until then current also decides which responses frameHeard accepts and how
    // receiveFrame answers them.
    a.current = codeBytes.size() > 1 && parseQtlCode(codeBytes.data(), codeBytes.size(), &over)
                    ? mergeQtlCode(a.code, over)
                    : a.code;
    if (!a.open) return fail(n, a, QTL_ERR_NOT_OPEN);
    // A UART channel's line is the script's: the message is out once it is journaled.
    if (a.code.kind == 1) return post(n, DPR_CA_FLAG_TRANSMIT);
    const QtlCode& code = a.current;
    if (!code.request.set) return fail(n, a, QTL_ERR_BAD_REQUEST);
    a.tx = Tx{};
    Tx& tx = a.tx;
    tx.to = code.request;
    if (command == DPR_CA_CMD_FRAME || code.frameChannel) {
        if (message.empty() || message.size() > TPC_CAN_MAX_DLC)
            return fail(n, a, QTL_ERR_BAD_REQUEST);
        QtlAddress to = code.request;
        to.ext = false; // a frame channel's data are the frame
        tx.lastTag =
            sendFrame(n, a, to, message.data(), uint8_t(message.size()), code, Role::Frame, false);
        if (!tx.lastTag) return fail(n, a, QTL_ERR_NOT_SENT);
        tx.phase = TxPhase::WaitDone;
        return;
    }
    if (message.empty() || message.size() > TPC_MAX_MESSAGE) return fail(n, a, QTL_ERR_BAD_REQUEST);
    // A new message abandons an answer that is only partly received, so its late consecutive
    // frames are ignored.
    a.rx = Rx{};
    tx.data = std::move(message);
    const uint16_t error =
        slaveStartSend(tx, code, false, [&](const uint8_t* frame, uint8_t k, bool first) {
            return sendFrame(n, a, tx.to, frame, k, code, first ? Role::First : Role::Single);
        });
    if (error) fail(n, a, error);
}

uint32_t ChannelAreas::sendFrame(unsigned n, const Area& a, const QtlAddress& to,
                                 const uint8_t* bytes, uint8_t length, const QtlCode& code,
                                 Role role, bool pad) {
    canbus::CanFrame f;
    f.id = to.id;
    if (to.is29) f.flags |= canbus::kCanFlagExtended;
    std::memcpy(f.data, bytes, length);
    f.len = pad ? TPC_uiPad(f.data, length, code.padding, code.filler) : length;
    const unsigned controller = controllerOf(a);
    const uint32_t tag = ports_[controller - 1]->send(f);
    // Tag 0 means the port refused the frame, so there is nothing to wait for. Confirmations are
    // queued and handled on this thread, so the entry is in place before confirmed looks for it.
    if (tag) uses_[key(controller, tag)] = Use{n, role};
    return tag;
}

bool ChannelAreas::takeHeard() {
    return drainHeard(
        [&](unsigned controller, const canbus::CanFrame& f) { frameHeard(controller, f); },
        [&](unsigned controller, uint32_t tag, bool ok) { confirmed(controller, tag, ok); });
}

// Gives a frame to the first open CAN area whose current code expects it, so with overlapping
// responses the lowest area number wins. The tap sees the frame whether or not an area takes it.
void ChannelAreas::frameHeard(unsigned controller, const canbus::CanFrame& f) {
    if (tap_) tap_(controller, f);
    for (unsigned n = 0; n < areas_.size(); ++n) {
        Area& a = areas_[n];
        if (!a.open || a.code.kind == 1 || controllerOf(a) != controller) continue;
        for (int r = 0; r < a.current.responseCount; ++r) {
            const QtlAddress& from = a.current.responses[r];
            if (!slaveAddressed(from, f)) continue;
            if (a.current.frameChannel)
                a.ready.emplace_back(f.data, f.data + std::min<uint8_t>(f.len, 8));
            else
                receiveFrame(n, a, from, f);
            return;
        }
    }
}

// Rebuilds messages from frames. A single or first frame replaces a reception under way without an
// error; frames that do not parse are ignored.
void ChannelAreas::receiveFrame(unsigned n, Area& a, const QtlAddress& from,
                                const canbus::CanFrame& f) {
    TpFrameView v;
    if (TPC_eParse(f.data, f.len, from.ext, &v) != TpParse::OK) return;
    const QtlCode& code = a.current;
    const auto flowControl = [&] {
        uint8_t fc[8];
        const uint8_t k = TPC_uiBuildFc(fc, TpAddr{code.request.ext, code.request.extAddr},
                                        TPC_FS_CTS, code.blockSize, code.stmin);
        sendFrame(n, a, code.request, fc, k, code, Role::Control);
    };
    Rx& rx = a.rx;
    switch (v.type) {
    case TpPci::SF:
        rx = Rx{};
        a.ready.emplace_back(v.payload, v.payload + v.payloadLen);
        return;
    case TpPci::FF:
        rx = Rx{};
        rx.active = true;
        rx.expected = v.dl;
        rx.data.assign(v.payload, v.payload + v.payloadLen);
        rx.blockLeft = code.blockSize;
        rx.deadline = Clock::now() + slaveCodeMs(code.cr);
        flowControl();
        post(n, DPR_CA_FLAG_FIRST_FRAME);
        return;
    case TpPci::CF: {
        if (!rx.active) return;
        // The sequence starts at 1 and wraps from 15 to 0. A lost or repeated frame breaks it, and
        // the whole reception is given up.
        if (v.sn != (rx.sn & 0x0F)) {
            rx = Rx{};
            return fail(n, a, QTL_ERR_BAD_SEQUENCE);
        }
        // The last frame may carry padding. For 18 bytes with 6 in the first frame, the next
        // brings 7 and the last gives 5 of its 7.
        const size_t take = std::min<size_t>(rx.expected - rx.data.size(), v.payloadLen);
        rx.data.insert(rx.data.end(), v.payload, v.payload + take);
        rx.sn = uint8_t((rx.sn + 1) & 0x0F);
        rx.deadline = Clock::now() + slaveCodeMs(code.cr);
        if (rx.data.size() >= rx.expected) {
            a.ready.push_back(std::move(rx.data));
            // A block size of 0 asks for no further flow control; with 8, another one goes out
            // after eight consecutive frames. The frame that completes the message never causes
            // one.
            rx = Rx{};
        } else if (code.blockSize && --rx.blockLeft == 0) {
            rx.blockLeft = code.blockSize;
            flowControl();
        }
        return;
    }
    case TpPci::FC:
        // A flow control nobody waits for is ignored, so a stray one cannot disturb a send.
        if (a.tx.phase != TxPhase::WaitFc) return;
        if (const uint16_t error = slaveFlowControl(a.tx, f.data + TPC_uiOffset(from.ext), code))
            fail(n, a, error);
        return;
    }
}

void ChannelAreas::confirmed(unsigned controller, uint32_t tag, bool ok) {
    const auto it = uses_.find(key(controller, tag));
    if (it == uses_.end()) return;
    const Use use = it->second;
    uses_.erase(it);
    if (use.area >= areas_.size() || !areas_[use.area].open) return;
    Area& a = areas_[use.area];
    if (!ok) {
        // A failed frame ends the send in progress. Once tx is idle, only a lost flow control is
        // still reported, because the sender of the answer would wait for it in vain.
        if (a.tx.phase != TxPhase::Idle || use.role == Role::Control)
            fail(use.area, a, QTL_ERR_NOT_SENT);
        return;
    }
    // The transmit flag waits for the confirmation of the last frame, not for its queueing;
    // earlier frames' confirmations only remove their entry.
    if (a.tx.phase == TxPhase::WaitDone && tag == a.tx.lastTag) {
        a.tx.phase = TxPhase::Idle;
        post(use.area, DPR_CA_FLAG_TRANSMIT);
    }
}

bool ChannelAreas::sendConsecutive(unsigned n, Area& a) {
    const CanPort& port = *ports_[controllerOf(a) - 1];
    bool refused = false;
    const bool busy = slaveSendConsecutive(
        a.tx, a.current, kFrameWindow, [&] { return port.unconfirmed(); },
        [&](const uint8_t* frame, uint8_t k, bool last) {
            return sendFrame(n, a, a.tx.to, frame, k, a.current, last ? Role::Last : Role::Middle);
        },
        &refused);
    // fail resets a.tx, so the refusal is reported only after slaveSendConsecutive has finished
    // working on it.
    if (refused) fail(n, a, QTL_ERR_NOT_SENT);
    return busy;
}

bool ChannelAreas::timers() {
    bool busy = false;
    const auto now = Clock::now();
    for (unsigned n = 0; n < areas_.size(); ++n) {
        Area& a = areas_[n];
        if (a.tx.phase == TxPhase::SendCf) busy |= sendConsecutive(n, a);
        if (a.tx.phase == TxPhase::WaitFc && now > a.tx.deadline) {
            fail(n, a, QTL_ERR_NO_ANSWER);
            busy = true;
        }
        if (a.rx.active && now > a.rx.deadline) {
            // Reception is dropped before the error is posted, so the timeout is reported once and
            // not on every turn.
            a.rx = Rx{};
            fail(n, a, QTL_ERR_FRAME_TIMEOUT);
            busy = true;
        }
    }
    return busy;
}

} // namespace dprsim
