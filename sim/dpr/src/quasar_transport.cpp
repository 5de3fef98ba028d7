/*
 * Plays the slave's transport layer between two rings in shared memory and two CAN ports. One turn
 * of serve() takes whole records from the command ring, feeds heard frames and send confirmations
 * into the channels and tester-present jobs, checks deadlines, sends due jobs, and copies queued
 * bytes into the response ring. Answers queue in out_, or in later_ while a long message is being
 * streamed, so that a record never lands inside another. The tester-present jobs come from
 * mailbox(), not from the ring.
 */
#include "quasar_transport.h"

#include "dpr/dpr_tl_area.h"
#include "dpr/quasar_tl.h"
#include "isotp/tp_codec.h"

#include <algorithm>
#include <cstring>

namespace dprsim {
namespace {

constexpr uint32_t kCommandBytes = DPR_TL_RING1_BYTES;
constexpr uint32_t kResponseBytes = DPR_TL_RING2_BYTES;
// Frames a channel keeps unconfirmed at once: enough to keep the bus busy.
constexpr uint32_t kFrameWindow = 8;
// How long a job waits for its answer when its code gives a p2max of 0.
constexpr uint32_t kTesterPresentAnswerMs = 100;

uint64_t key(unsigned controller, uint32_t tag) {
    // The controller sits in the upper half, so equal tags from the two ports stay apart:
    // controller 2 with tag 5 gives 0x200000005.
    return uint64_t(controller) << 32 | tag;
}

void bump(uint32_t& field) {
    TlScript::add(field, 1);
}

} // namespace

// Both ports are kept by address and must outlive this object. Index 0 is controller 1, index 1 is
// controller 2.
QuasarTransport::QuasarTransport(SlaveMemory& memory, TlQuasarScript& script, CanPort& can1,
                                 CanPort& can2)
    : mem_(memory), s_(script), ports_{&can1, &can2} {}

void QuasarTransport::reset() {
    commandRead_ = 0;
    responseWrite_ = 0;
    out_.clear();
    later_.clear();
    owed_ = Owed{};
    streaming_ = false;
    channels_.clear();
    jobs_.clear();
    uses_.clear();
    clearHeard();
    // Just the two positions the slave owns are written; the other two belong to the host.
    mem_.store16(tl(DPR_TL_RING1_READ), 0);
    mem_.store16(tl(DPR_TL_RING2_WRITE), 0);
    // Bytes a test put in for an earlier start are not sent again.
    TlScript::set(s_.injectRead, TlScript::get(s_.injectWrite));
}

bool QuasarTransport::serve() {
    // The steps are joined with |= and not ||, so a busy step doesn't keep the later ones from
    // running. Responses come last, which lets an answer made in this turn leave in the same turn.
    bool busy = readCommands();
    busy |= takeHeard();
    busy |= timers();
    busy |= runJobs();
    busy |= writeResponses();
    return busy;
}

// ---- command ring ----

bool QuasarTransport::readCommands() {
    // A nonzero value from the script is published in place of the real read position, and no
    // record is taken. commandRead_ stays untouched, so the true position is back as soon as the
    // script clears the value.
    const uint32_t bad = TlScript::get(s_.badCommandRead);
    if (bad) {
        mem_.store16(tl(DPR_TL_RING1_READ), uint16_t(bad));
        return false;
    }
    mem_.store16(tl(DPR_TL_RING1_READ), commandRead_);
    if (TlScript::get(s_.stallCommands)) return false;
    const uint16_t write = mem_.load16(tl(DPR_TL_RING1_WRITE));
    if (write >= kCommandBytes) return false;
    bool busy = false;
    for (;;) {
        const uint32_t held = qtlHeld(write, commandRead_, kCommandBytes);
        if (held < QTL_RECORD_HEADER_BYTES) return busy;
        uint8_t header[QTL_RECORD_HEADER_BYTES];
        // Reads without consuming and wraps at the ring's end, since a record may begin near the
        // end and go on at the front.
        auto peek = [&](uint32_t from, uint8_t* to, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                to[i] = mem_.load8(tl(DPR_TL_RING1_DATA) + (from + i) % kCommandBytes);
        };
        peek(commandRead_, header, sizeof header);
        const uint8_t command = header[0];
        const uint16_t length = u16(header + 2);
        uint32_t body = 0;
        // Byte 1 of the header is a piece number in the two piece commands and the length of the
        // control code in the others. A message with a code of 20 bytes and a length of 5
        // therefore has a body of 25. Data beyond QTL_RECORD_DATA_MAX isn't in this record but
        // came earlier in pieces.
        if (command == QTL_CMD_FIRST_PIECE || command == QTL_CMD_NEXT_PIECE)
            body = std::min<uint32_t>(length, QTL_RECORD_DATA_MAX);
        else if (command == QTL_CMD_CLOSE)
            body = 0;
        else
            body = header[1] + std::min<uint32_t>(length, QTL_RECORD_DATA_MAX);
        if (held < QTL_RECORD_HEADER_BYTES + body) return busy; // the rest is on its way
        // The body is copied out before the read position moves, because the host may reuse that
        // room as soon as it sees the new position.
        std::vector<uint8_t> bytes(body);
        peek(commandRead_ + QTL_RECORD_HEADER_BYTES, bytes.data(), body);
        commandRead_ = uint16_t((commandRead_ + QTL_RECORD_HEADER_BYTES + body) % kCommandBytes);
        mem_.store16(tl(DPR_TL_RING1_READ), commandRead_);
        takeRecord(header, bytes.data(), body);
        busy = true;
    }
}

void QuasarTransport::logRecord(const uint8_t* header, const uint8_t* code, uint16_t codeLength,
                                const uint8_t* data, uint16_t dataLength) {
    // Sequence numbers start at 1 and pick the slot, so record 1 goes to slot 0 and the oldest
    // record is overwritten when the log is full.
    const uint32_t seq = TlScript::get(s_.recordNext) + 1;
    TlQuasarRecord& r = s_.records[(seq - 1) % kTlQuasarRecords];
    // Zero marks the slot as being rewritten. The number goes in after the contents, so a reader
    // that finds it unchanged around its own copy has one whole record.
    TlScript::set(r.seq, 0);
    TlQuasarRecord copy{};
    copy.command = header[0];
    copy.byte1 = header[1];
    copy.length = u16(header + 2);
    copy.channel = u16(header + 4);
    copy.codeLength = codeLength;
    // A record without a body (a close) has no bytes to point at.
    if (codeLength) std::memcpy(copy.code, code, std::min<size_t>(codeLength, sizeof copy.code));
    if (dataLength) std::memcpy(copy.data, data, std::min<size_t>(dataLength, sizeof copy.data));
    // Copies everything behind seq, which needs seq to be the first field of the record.
    TlScript::copyIn(reinterpret_cast<uint8_t*>(&r) + sizeof r.seq,
                     reinterpret_cast<const uint8_t*>(&copy) + sizeof copy.seq,
                     sizeof copy - sizeof copy.seq);
    TlScript::set(r.seq, seq);
    TlScript::set(s_.recordNext, seq);
}

void QuasarTransport::takeRecord(const uint8_t* header, const uint8_t* body, uint32_t bodyLength) {
    const uint8_t command = header[0];
    const uint16_t length = u16(header + 2);
    const uint16_t number = u16(header + 4);
    const bool piece = command == QTL_CMD_FIRST_PIECE || command == QTL_CMD_NEXT_PIECE;
    // Pieces and closes carry no control code, so byte 1 must not be taken as a length for them.
    const uint16_t codeLength = piece || command == QTL_CMD_CLOSE ? 0 : header[1];
    const uint8_t* data = body + codeLength;
    const uint32_t dataLength = bodyLength - codeLength;
    logRecord(header, body, codeLength, data, uint16_t(dataLength));
    // An unknown number gets a new channel here, so pieces and address tables have a place to go;
    // a frame or message on a channel that isn't open still fails further down.
    Channel& ch = channels_[number];
    QtlCode code;
    // A malformed code counts as an empty one, so the record is carried out with the channel's own
    // settings.
    if (codeLength && !parseQtlCode(body, codeLength, &code)) code = QtlCode{};
    switch (command) {
    case QTL_CMD_OPEN:
        // A stream must be filled up before the channel is wiped, since the host has already been
        // told its length.
        abortStream(number);
        ch = Channel{};
        ch.open = true;
        ch.code = code;
        ch.current = code;
        return;
    case QTL_CMD_CLOSE:
        abortStream(number);
        channels_.erase(number);
        return;
    case QTL_CMD_FIRST_PIECE:
    case QTL_CMD_NEXT_PIECE: {
        // Piece 2 starts at twice QTL_RECORD_DATA_MAX. A piece that doesn't fit the buffer as a
        // whole is dropped.
        const uint32_t offset = uint32_t(header[1]) * QTL_RECORD_DATA_MAX;
        if (offset + dataLength <= ch.pieces.size())
            std::memcpy(ch.pieces.data() + offset, data, dataLength);
        return;
    }
    case QTL_CMD_ADDRESS_TABLE:
        return table(ch, data, dataLength);
    case QTL_CMD_FRAME:
    case QTL_CMD_MESSAGE:
    case QTL_CMD_FUNCTIONAL: {
        // This test comes first because the length is used below to index pieces.
        if (length > QTL_MESSAGE_MAX) return fail(number, ch, QTL_ERR_BAD_REQUEST);
        std::vector<uint8_t> message(data, data + dataLength);
        // The record brings the start of the message and the pieces bring the rest, stored at
        // their final offsets. With a length of dataLength + 10, the last ten bytes come from
        // pieces[dataLength] on.
        if (length > dataLength)
            message.insert(message.end(), ch.pieces.begin() + dataLength,
                           ch.pieces.begin() + length);
        if (!ch.open) return fail(number, ch, QTL_ERR_NOT_OPEN);
        // The base is the code the channel was opened with, not the one last used, so what a
        // record overrides holds for that record alone.
        const QtlCode merged = mergeQtlCode(ch.code, code);
        if (command == QTL_CMD_FRAME) return frames(number, ch, merged, message);
        return request(number, ch, command, merged, std::move(message));
    }
    default:
        return;
    }
}

void QuasarTransport::table(Channel& ch, const uint8_t* data, uint32_t length) {
    ch.table.clear();
    if (length < QTL_TABLE_COUNTS_BYTES) return;
    // The body starts with four counts, followed by the entries in this order: 29-bit, 29-bit
    // extended, 11-bit, 11-bit extended. Hence c < 2 means 29 bits and an odd c means an extended
    // byte. Counts of 1, 0, 2, 0 give one 29-bit entry and then two 11-bit ones. The test against
    // length stops a count that promises more than the body holds.
    const uint32_t sizes[4] = {QTL_ENTRY_29_BYTES, QTL_ENTRY_29X_BYTES, QTL_ENTRY_11_BYTES,
                               QTL_ENTRY_11X_BYTES};
    uint32_t at = QTL_TABLE_COUNTS_BYTES;
    for (int c = 0; c < 4; ++c) {
        const uint16_t count = u16(data + 2 * c);
        for (uint16_t i = 0; i < count && at + sizes[c] <= length; ++i, at += sizes[c]) {
            Entry e;
            e.request.set = e.response.set = true;
            e.request.is29 = e.response.is29 = c < 2;
            e.request.ext = e.response.ext = c == 1 || c == 3;
            e.request.id = c < 2 ? u32(data + at) : u16(data + at);
            e.response.id = c < 2 ? u32(data + at + 4) : u16(data + at + 2);
            if (e.request.ext) {
                // The two extended bytes follow the two identifiers, which take 8 bytes with 29
                // bits and 4 with 11.
                const uint32_t x = c < 2 ? 8 : 4;
                e.request.extAddr = data[at + x];
                e.response.extAddr = data[at + x + 1];
            }
            ch.table.push_back(e);
        }
    }
}

void QuasarTransport::frames(uint16_t number, Channel& ch, const QtlCode& code,
                             const std::vector<uint8_t>& m) {
    // The controller comes from the opening code, so a record can't move a channel to the other
    // bus. Any index but 2 means controller 1.
    const unsigned controller = ch.code.index == 2 ? 2 : 1;
    ch.current = code;
    ch.tx = Tx{};
    if (!code.request.set) return fail(number, ch, QTL_ERR_BAD_REQUEST);
    QtlAddress to = code.request;
    to.ext = false; // a frame channel's data are the frame
    if (!code.consecutive) {
        if (m.size() > TPC_CAN_MAX_DLC) return fail(number, ch, QTL_ERR_BAD_REQUEST);
        ch.tx.lastTag = sendFrame(controller, to, m.data(), uint8_t(m.size()), code, number,
                                  Role::Frame, false);
    } else {
        // Consecutive frames from the start sequence number, seven data bytes each.
        uint8_t sn = code.startSn;
        for (size_t at = 0; at < m.size(); at += 7) {
            uint8_t frame[8];
            // The sequence nibble wraps after 15: 20 bytes from a startSn of 14 make frames that
            // begin with 0x2E, 0x2F and 0x20 and carry 7, 7 and 6 bytes.
            frame[0] = uint8_t(0x20 | (sn++ & 0x0F));
            const size_t n = std::min<size_t>(7, m.size() - at);
            std::memcpy(frame + 1, m.data() + at, n);
            // The tag of the last frame is the one that stays, so confirmed() reports the message
            // sent when that frame is through.
            ch.tx.lastTag =
                sendFrame(controller, to, frame, uint8_t(n + 1), code, number, Role::Frame, false);
        }
    }
    if (!ch.tx.lastTag) return fail(number, ch, QTL_ERR_NOT_SENT);
    ch.tx.phase = TxPhase::WaitDone;
}

void QuasarTransport::request(uint16_t number, Channel& ch, uint8_t command, const QtlCode& code,
                              std::vector<uint8_t> message) {
    ch.current = code;
    ch.tx = Tx{};
    ch.answerDue = false;
    // A new request gives up an answer still being received. The stream is filled up first; once
    // rx is cleared, leftover consecutive frames of the old answer find no active reception.
    abortStream(number);
    ch.rx = Rx{};
    const unsigned controller = ch.code.index == 2 ? 2 : 1;
    if (!code.request.set || message.empty()) return fail(number, ch, QTL_ERR_BAD_REQUEST);
    Tx& tx = ch.tx;
    tx.to = code.request;
    tx.data = std::move(message);
    const bool functional = command == QTL_CMD_FUNCTIONAL;
    if (functional) {
        // Keeps the addresses of the table and forgets the results of the previous functional
        // request.
        for (Entry& e : ch.table)
            e = Entry{e.request, e.response, false, Rx{}};
        ch.functional = true;
        ch.functionalDone = 0;
        ch.functionalDeadline = Clock::now() + slaveCodeMs(code.p2max);
    }
    // A functional request goes in a single frame only.
    const uint16_t error =
        slaveStartSend(tx, code, functional, [&](const uint8_t* frame, uint8_t n, bool first) {
            return sendFrame(controller, tx.to, frame, n, code, number,
                             first ? Role::First : Role::Single);
        });
    if (error) fail(number, ch, error);
}

// ---- frames ----

bool QuasarTransport::takeHeard() {
    return drainHeard(
        [&](unsigned controller, const canbus::CanFrame& f) { frameHeard(controller, f); },
        [&](unsigned controller, uint32_t tag, bool ok) { confirmed(controller, tag, ok); });
}

uint32_t QuasarTransport::sendFrame(unsigned controller, const QtlAddress& to, const uint8_t* bytes,
                                    uint8_t length, const QtlCode& code, uint16_t channel,
                                    Role role, bool pad) {
    canbus::CanFrame f;
    f.id = to.id;
    if (to.is29) f.flags |= canbus::kCanFlagExtended;
    std::memcpy(f.data, bytes, length);
    f.len = pad ? TPC_uiPad(f.data, length, code.padding, code.filler) : length;
    CanPort& port = *ports_[controller == 2 ? 1 : 0];
    const uint32_t tag = port.send(f);
    // A confirmation brings back just the controller and the tag, so the channel and role are kept
    // here for confirmed(). Tag 0 means the port took no frame, and there is nothing to wait for.
    if (tag) uses_[key(controller, tag)] = Use{channel, role};
    return tag;
}

void QuasarTransport::frameHeard(unsigned controller, const canbus::CanFrame& f) {
    // A tester-present job that waits for its answer takes it first.
    for (Job& job : jobs_) {
        if (!job.awaiting || (job.code.index == 2 ? 2u : 1u) != controller) continue;
        const QtlAddress& from = job.code.responses[0];
        if (!slaveAddressed(from, f)) continue;
        TpFrameView v;
        if (TPC_eParse(f.data, f.len, from.ext, &v) != TpParse::OK || v.type != TpPci::SF) continue;
        const std::vector<uint8_t> answer(v.payload, v.payload + v.payloadLen);
        auto starts = [&](const std::vector<uint8_t>& p) {
            return !p.empty() && answer.size() >= p.size() &&
                   std::equal(p.begin(), p.end(), answer.begin());
        };
        job.awaiting = false;
        if (job.stopped) return; // the answer to the job's last message: nobody else's
        // The expected answer sets the job's state and raises no event; other answers are reported
        // to the host.
        if (starts(job.code.tpPositive)) {
            job.state = 1;
            return;
        }
        // An answer is negative when it starts with the job's own negative bytes or with 0x7F, the
        // service identifier of a UDS negative response.
        const uint8_t st =
            starts(job.code.tpNegative) || answer[0] == 0x7F ? QTL_TP_NEGATIVE : QTL_TP_OTHER;
        job.state = 3;
        status(job.channel, QTL_FLAG_TESTER_PRESENT, 0, st);
        // The count waits in owed_ because the record is still queued; writeResponses() passes it
        // to the script once the queue is empty.
        ++owed_.testerPresentEvents;
        return;
    }
    for (auto& [number, ch] : channels_) {
        if (!ch.open || ch.code.frameChannel || (ch.code.index == 2 ? 2u : 1u) != controller)
            continue;
        if (ch.functional) {
            for (size_t e = 0; e < ch.table.size(); ++e) {
                Entry& entry = ch.table[e];
                // A completed entry takes no more frames, so a second answer from the same address
                // goes on to the channel's own response addresses below.
                if (!entry.complete && slaveAddressed(entry.response, f))
                    if (receiveInto(number, ch, entry.rx, entry.response, entry.request, f, int(e)))
                        return;
            }
        }
        for (int r = 0; r < ch.current.responseCount; ++r) {
            const QtlAddress& from = ch.current.responses[r];
            if (slaveAddressed(from, f) &&
                receiveInto(number, ch, ch.rx, from, ch.current.request, f, -1))
                return;
        }
    }
}

// Takes one frame into a reception and returns true when the frame was used up; false lets the
// caller try the next address or channel. An entry below 0 means the channel's own reception,
// otherwise it is the index into the address table.
bool QuasarTransport::receiveInto(uint16_t number, Channel& ch, Rx& rx, const QtlAddress& from,
                                  const QtlAddress& replyTo, const canbus::CanFrame& f, int entry) {
    TpFrameView v;
    if (TPC_eParse(f.data, f.len, from.ext, &v) != TpParse::OK) return false;
    const unsigned controller = ch.code.index == 2 ? 2 : 1;
    const auto now = Clock::now();
    if (entry < 0 && (v.type == TpPci::SF || v.type == TpPci::FF)) {
        // The answer has begun; a response pending (7F xx 78) asks for P2Star more.
        const bool pending = v.type == TpPci::SF && v.payloadLen == 3 && v.payload[0] == 0x7F &&
                             v.payload[2] == 0x78;
        // A response pending keeps the wait but doesn't begin one, so a stray 7F xx 78 without an
        // open request sets no timeout. Any other single or first frame ends the wait.
        ch.answerDue = pending && ch.answerDue;
        if (pending) ch.answerBy = now + slaveCodeMs(ch.current.p2star);
    }
    // Takes the bytes by value because rx is cleared before they are sent, and callers pass bytes
    // that rx itself held.
    auto complete = [&](std::vector<uint8_t> data) {
        const bool streamed = rx.streamed;
        rx = Rx{};
        const uint16_t length = uint16_t(data.size());
        if (entry < 0) {
            const uint8_t header[6] = {QTL_RSP_DATA,    0,
                                       uint8_t(length), uint8_t(length >> 8),
                                       uint8_t(number), uint8_t(number >> 8)};
            // A streamed message has its header and bytes queued already, so just the status
            // follows.
            if (!streamed) respond(header, data.data(), length);
            status(number, QTL_FLAG_COMPLETE);
            return;
        }
        Entry& e = ch.table[size_t(entry)];
        e.complete = true;
        // The last byte carries the table index where other records have the high byte of the
        // channel number, which leaves room for the low byte only.
        const uint8_t header[6] = {QTL_RSP_FUNCTIONAL_DATA, 0,
                                   uint8_t(length),         uint8_t(length >> 8),
                                   uint8_t(number),         uint8_t(entry)};
        respond(header, data.data(), length);
        const uint8_t done[6] = {QTL_RSP_FUNCTIONAL_STATUS, QTL_FLAG_COMPLETE, 0, 0,
                                 uint8_t(number),           uint8_t(entry)};
        respond(done);
        ++owed_.functionalComplete;
        // Each finished answer gives the remaining entries a fresh P2 time. The request ends early
        // when all of them have answered.
        ch.functionalDeadline = now + slaveCodeMs(ch.current.p2max);
        if (++ch.functionalDone == ch.table.size()) endFunctional(number, ch);
    };
    switch (v.type) {
    case TpPci::SF:
        complete(std::vector<uint8_t>(v.payload, v.payload + v.payloadLen));
        return true;
    case TpPci::FF: {
        // Functional answers are not streamed, so their first frames must leave the channel's
        // stream alone.
        if (entry < 0) abortStream(number);
        rx = Rx{};
        rx.active = true;
        rx.expected = v.dl;
        rx.data.assign(v.payload, v.payload + v.payloadLen);
        // The first frame counts as number 0, so the first consecutive frame must carry 1.
        rx.sn = 1;
        rx.blockLeft = ch.current.blockSize;
        rx.deadline = now + slaveCodeMs(ch.current.cr);
        uint8_t fc[8];
        const uint8_t n = TPC_uiBuildFc(fc, TpAddr{replyTo.ext, replyTo.extAddr}, TPC_FS_CTS,
                                        ch.current.blockSize, ch.current.stmin);
        sendFrame(controller, replyTo, fc, n, ch.current, number, Role::Control);
        if (entry < 0) {
            status(number, QTL_FLAG_FIRST_FRAME_RECEIVED);
            // There is one stream at a time. A message that starts while another is streaming is
            // collected in rx.data, and complete() sends it as one record.
            if (!streaming_) {
                startStream(number, v.dl, v.payload, v.payloadLen);
                rx.streamed = true;
            }
        }
        return true;
    }
    case TpPci::CF: {
        if (!rx.active) return false;
        if (v.sn != (rx.sn & 0x0F)) {
            // Filling up the stream comes first: a stream left open would hold the error record,
            // and all later ones, back in later_.
            if (rx.streamed) abortStream(number);
            rx = Rx{};
            if (entry < 0) fail(number, ch, QTL_ERR_BAD_SEQUENCE);
            return true;
        }
        const size_t need = rx.expected - rx.data.size();
        // The last frame may carry padding. Of a message of 10 bytes, 6 come with the first frame,
        // so 4 of the next 7 are taken.
        const size_t taken = std::min<size_t>(need, v.payloadLen);
        rx.data.insert(rx.data.end(), v.payload, v.payload + taken);
        if (rx.streamed) streamBytes(v.payload, taken);
        rx.sn = uint8_t((rx.sn + 1) & 0x0F);
        rx.deadline = now + slaveCodeMs(ch.current.cr);
        if (rx.data.size() >= rx.expected) {
            complete(std::move(rx.data));
        } else if (ch.current.blockSize && --rx.blockLeft == 0) {
            // A block is full and the message goes on, so the sender waits for another flow
            // control. With a block size of 2 that is after every second consecutive frame; a
            // block size of 0 never gets here.
            rx.blockLeft = ch.current.blockSize;
            uint8_t fc[8];
            const uint8_t n = TPC_uiBuildFc(fc, TpAddr{replyTo.ext, replyTo.extAddr}, TPC_FS_CTS,
                                            ch.current.blockSize, ch.current.stmin);
            sendFrame(controller, replyTo, fc, n, ch.current, number, Role::Control);
        }
        return true;
    }
    case TpPci::FC:
        // Functional requests go out in a single frame, so flow control matters just to the
        // channel's own transmission, and then only while it waits for one.
        if (entry >= 0 || ch.tx.phase != TxPhase::WaitFc) return false;
        flowControl(number, ch, f.data + TPC_uiOffset(from.ext));
        return true;
    }
    return false;
}

void QuasarTransport::flowControl(uint16_t number, Channel& ch, const uint8_t* pci) {
    if (const uint16_t error = slaveFlowControl(ch.tx, pci, ch.current)) fail(number, ch, error);
}

void QuasarTransport::confirmed(unsigned controller, uint32_t tag, bool ok) {
    auto it = uses_.find(key(controller, tag));
    if (it == uses_.end()) return;
    const Use use = it->second;
    uses_.erase(it);
    if (use.role == Role::Job) {
        if (ok) return;
        for (Job& job : jobs_)
            if (job.channel == use.channel) job.awaiting = false;
        // The frame never reached the bus, so the jobs of this channel stop waiting for an answer
        // and the host gets an event instead.
        status(use.channel, QTL_FLAG_TESTER_PRESENT, 0, QTL_TP_TRANSMIT_TIMEOUT);
        ++owed_.testerPresentEvents;
        return;
    }
    auto found = channels_.find(use.channel);
    if (found == channels_.end()) return;
    Channel& ch = found->second;
    // A lost frame counts while a transmission is under way, or when it was a flow control,
    // without which the other side won't go on. A late failure from a message already given up is
    // ignored.
    if (!ok) {
        if (ch.tx.phase != TxPhase::Idle || use.role == Role::Control)
            fail(use.channel, ch, QTL_ERR_NOT_SENT);
        return;
    }
    if (use.role == Role::First) status(use.channel, QTL_FLAG_FIRST_FRAME_SENT);
    // The frames before the last are confirmed too, but the tag picks out the one that completes
    // the message.
    if (ch.tx.phase == TxPhase::WaitDone && tag == ch.tx.lastTag) {
        ch.tx.phase = TxPhase::Idle;
        status(use.channel, QTL_FLAG_SENT);
        bump(s_.messagesSent);
        // P2 starts when the bus has confirmed the request, not when the host gave it. Functional
        // requests have their own deadline, and frame channels expect no answer.
        if (!ch.functional && !ch.code.frameChannel) {
            ch.answerDue = true;
            ch.answerBy = Clock::now() + slaveCodeMs(ch.current.p2max);
        }
    }
}

// ---- time ----

bool QuasarTransport::sendConsecutive(uint16_t number, Channel& ch) {
    const unsigned controller = ch.code.index == 2 ? 2 : 1;
    // The window is measured on the port, so channels that share a controller also share its
    // kFrameWindow frames.
    const CanPort& port = *ports_[controller == 2 ? 1 : 0];
    bool refused = false;
    const bool busy = slaveSendConsecutive(
        ch.tx, ch.current, kFrameWindow, [&] { return port.unconfirmed(); },
        [&](const uint8_t* frame, uint8_t n, bool last) {
            return sendFrame(controller, ch.tx.to, frame, n, ch.current, number,
                             last ? Role::Last : Role::Middle);
        },
        &refused);
    // Handled after the helper has returned, because fail() resets the ch.tx that the helper works
    // on.
    if (refused) fail(number, ch, QTL_ERR_NOT_SENT);
    return busy;
}

bool QuasarTransport::timers() {
    bool busy = false;
    const auto now = Clock::now();
    for (auto& [number, ch] : channels_) {
        if (ch.tx.phase == TxPhase::SendCf) busy |= sendConsecutive(number, ch);
        if (ch.tx.phase == TxPhase::WaitFc && now > ch.tx.deadline) {
            fail(number, ch, QTL_ERR_NO_ANSWER);
            busy = true;
        }
        if (ch.rx.active && now > ch.rx.deadline) {
            if (ch.rx.streamed) abortStream(number);
            ch.rx = Rx{};
            fail(number, ch, QTL_ERR_FRAME_TIMEOUT);
            busy = true;
        }
        // Running out of time is the normal end here: the host gets a complete status, however
        // many entries have answered.
        if (ch.functional && now > ch.functionalDeadline) {
            endFunctional(number, ch);
            busy = true;
        }
        // No answer has begun in time. Once one has, receiveInto() clears answerDue and the frame
        // deadline of rx takes over.
        if (ch.answerDue && now > ch.answerBy) {
            ch.answerDue = false;
            fail(number, ch, QTL_ERR_FRAME_TIMEOUT);
            busy = true;
        }
    }
    return busy;
}

bool QuasarTransport::runJobs() {
    bool busy = false;
    const auto now = Clock::now();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        Job& job = *it;
        if (job.awaiting && now > job.answerBy) {
            job.awaiting = false;
            if (!job.stopped) {
                job.state = 2;
                status(job.channel, QTL_FLAG_TESTER_PRESENT, 0, QTL_TP_RECEIVE_TIMEOUT);
                ++owed_.testerPresentEvents;
            }
            busy = true;
        }
        // A stopped job that still waits stays in the list, so that frameHeard() can swallow its
        // last answer before it reaches a channel. It is erased after that answer or after the
        // timeout.
        if (job.stopped) {
            it = job.awaiting ? std::next(it) : jobs_.erase(it);
            continue;
        }
        ++it;
        if (now < job.nextAt) continue;
        // Set before the attempt, so a frame that can't be sent is tried again after a full period
        // and not on every turn.
        job.nextAt = now + slaveCodeMs(job.code.tpPeriod);
        const QtlAddress& to = job.code.request;
        uint8_t frame[8];
        const uint8_t n =
            TPC_uiBuildSf(frame, TpAddr{to.ext, to.extAddr}, job.code.tpMessage.data(),
                          uint16_t(job.code.tpMessage.size()));
        const unsigned controller = job.code.index == 2 ? 2 : 1;
        if (!n || !sendFrame(controller, to, frame, n, job.code, job.channel, Role::Job)) {
            status(job.channel, QTL_FLAG_TESTER_PRESENT, 0, QTL_TP_TRANSMIT_TIMEOUT);
            ++owed_.testerPresentEvents;
            continue;
        }
        // The period counts from the frame's hand-over to the bus: a turn that ran late
        // after its clock reading must not bring the next frame early.
        job.nextAt = Clock::now() + slaveCodeMs(job.code.tpPeriod);
        bump(s_.testerPresentSent);
        if (job.code.tpAnswered && job.code.responseCount) {
            job.awaiting = true;
            // P2 counts in units of 10 ms: a p2max of 5 waits 50 ms, and 0 falls back to 100 ms.
            const uint16_t p2 = job.code.p2max;
            job.answerBy = now + (p2 ? std::chrono::milliseconds(uint32_t(p2) * 10)
                                     : std::chrono::milliseconds(kTesterPresentAnswerMs));
        }
        busy = true;
    }
    return busy;
}

// Stopped jobs are passed over because one with the same id may still be waiting in the list.
// mailbox() stops the old job before it adds a new one, so at most one per id is running.
QuasarTransport::Job* QuasarTransport::runningJob(uint32_t id) {
    for (Job& job : jobs_)
        if (job.id == id && !job.stopped) return &job;
    return nullptr;
}

// Returns the number of answer bytes stored in the data area, or nothing when the command isn't
// handled here.
std::optional<uint8_t> QuasarTransport::mailbox(uint8_t command) {
    uint8_t data[DPR_TL_SYS_DATA_BYTES];
    mem_.read(tl(DPR_TL_SYS_DATA), data, sizeof data);
    const uint32_t id = mem_.load32(tl(DPR_TL_SYS_PARAMETER));
    switch (command) {
    case DPR_TL_CMD_TP_START: {
        Job job;
        job.id = id;
        // Three prefix bytes come before the code: the marker, the kind and the controller. A
        // result word of 1 tells the host that the job was refused, and 0 that it was taken.
        if (data[0] != DPR_TL_TP_PREFIX || !parseQtlCode(data + 3, sizeof data - 3, &job.code) ||
            job.code.tpMessage.empty()) {
            mem_.store16(tl(DPR_TL_SYS_DATA), 1);
            return 2;
        }
        job.code.kind = data[1];
        job.code.index = data[2];
        // Events carry the context byte when the code gives one, otherwise the low 16 bits of the
        // id.
        job.channel = job.code.hasContext ? job.code.context : uint16_t(id);
        job.nextAt = Clock::now();
        if (Job* old = runningJob(id)) old->stopped = true; // the new one takes its place
        jobs_.push_back(job);
        mem_.store16(tl(DPR_TL_SYS_DATA), 0);
        return 2;
    }
    case DPR_TL_CMD_TP_STOP:
        if (Job* job = runningJob(id)) job->stopped = true;
        mem_.store16(tl(DPR_TL_SYS_DATA), 0);
        return 2;
    case DPR_TL_CMD_TP_STATUS: {
        const Job* job = runningJob(id);
        // The answer is 0 without a running job. Otherwise 1 stands for the expected answer, 2 for
        // a timeout and 3 for any other answer.
        mem_.store16(tl(DPR_TL_SYS_DATA), job ? job->state : 0);
        return 2;
    }
    case DPR_TL_CMD_TIMESTAMP: {
        // 625 kHz is 5/8 of a tick per microsecond, so one second gives 625000 ticks. The product
        // is formed in 64 bits, and the 32-bit result wraps after about 1.9 hours.
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                .count();
        // Device time counts a 625 kHz clock; the channel's form answers in the parameter word.
        const uint32_t ticks = uint32_t(uint64_t(us) * 5 / 8);
        mem_.store32(tl(DPR_TL_SYS_PARAMETER), ticks);
        mem_.store32(tl(DPR_TL_SYS_DATA), ticks);
        return 4;
    }
    default:
        return std::nullopt;
    }
}

// ---- responses ----

void QuasarTransport::respond(const uint8_t* header, const uint8_t* data, uint16_t length) {
    // During a stream out_ ends inside a message, so whole records wait in later_ until
    // streamBytes() has queued the last byte.
    std::deque<uint8_t>& to = streaming_ ? later_ : out_;
    to.insert(to.end(), header, header + QTL_RESPONSE_BYTES);
    if (length) to.insert(to.end(), data, data + length);
}

void QuasarTransport::startStream(uint16_t number, uint16_t length, const uint8_t* first,
                                  uint16_t n) {
    const uint8_t header[6] = {QTL_RSP_DATA,    0,
                               uint8_t(length), uint8_t(length >> 8),
                               uint8_t(number), uint8_t(number >> 8)};
    // The header must go out before streaming_ is set, or respond() would put it into later_,
    // behind its own data.
    respond(header);
    streaming_ = true;
    streamChannel_ = number;
    streamLeft_ = length;
    streamBytes(first, n);
}

void QuasarTransport::streamBytes(const uint8_t* bytes, size_t n) {
    if (!streaming_) return;
    n = std::min<size_t>(n, streamLeft_);
    out_.insert(out_.end(), bytes, bytes + n);
    streamLeft_ -= uint32_t(n);
    // With 20 bytes announced, 6 from the first frame leave 14, and two full consecutive frames
    // bring that to 0. Then the stream closes and the records that waited follow it in their
    // order.
    if (streamLeft_) return;
    streaming_ = false;
    out_.insert(out_.end(), later_.begin(), later_.end());
    later_.clear();
}

void QuasarTransport::abortStream(uint16_t number) {
    if (!streaming_ || streamChannel_ != number) return;
    // The host counts on the announced length, so missing bytes are made up with zeros: 13 of 20
    // sent means seven more. The last of them closes the stream and releases later_.
    const std::vector<uint8_t> fill(streamLeft_, 0);
    streamBytes(fill.data(), fill.size());
    if (auto it = channels_.find(number); it != channels_.end()) it->second.rx.streamed = false;
}

void QuasarTransport::status(uint16_t channel, uint8_t flags, uint16_t value, uint8_t tpStatus) {
    // The tester-present status shares the first byte with the record type and must fit its upper
    // four bits.
    const uint8_t header[6] = {uint8_t(QTL_RSP_STATUS | tpStatus << 4),
                               flags,
                               uint8_t(value),
                               uint8_t(value >> 8),
                               uint8_t(channel),
                               uint8_t(channel >> 8)};
    respond(header);
}

// Ends the sending side and a functional request but leaves rx alone, so a caller that gives up a
// reception clears it itself.
void QuasarTransport::fail(uint16_t number, Channel& ch, uint16_t code) {
    ch.tx = Tx{};
    ch.answerDue = false;
    ch.functional = false;
    status(number, QTL_FLAG_ERROR, code);
}

void QuasarTransport::endFunctional(uint16_t number, Channel& ch) {
    ch.functional = false;
    status(number, QTL_FLAG_COMPLETE);
    ++owed_.functionalEnded;
}

bool QuasarTransport::writeResponses() {
    // Bytes of the test go between two records of the slave's own (behind a stream).
    for (uint32_t r = TlScript::get(s_.injectRead), w = TlScript::get(s_.injectWrite); r != w;
         ++r) {
        (streaming_ ? later_ : out_)
            .push_back(std::atomic_ref<uint8_t>(s_.inject[r % kTlQuasarInjectBytes])
                           .load(std::memory_order_relaxed));
        // The two counters run on without wrapping at the buffer size; the modulo is applied just
        // to the index.
        TlScript::set(s_.injectRead, r + 1);
    }
    const uint32_t bad = TlScript::get(s_.badResponseWrite);
    if (bad) {
        mem_.store16(tl(DPR_TL_RING2_WRITE), uint16_t(bad));
        return false;
    }
    const uint16_t read = mem_.load16(tl(DPR_TL_RING2_READ));
    // The position is published even with nothing to send, which restores the true value after the
    // script clears badResponseWrite. A read position outside the ring gives no usable room, so
    // the bytes stay queued.
    if (out_.empty() || read >= kResponseBytes) {
        mem_.store16(tl(DPR_TL_RING2_WRITE), responseWrite_);
        return false;
    }
    // What doesn't fit stays in out_ for a later turn, so a record may reach the ring in parts.
    const uint32_t n =
        std::min<uint32_t>(qtlFree(responseWrite_, read, kResponseBytes), uint32_t(out_.size()));
    for (uint32_t i = 0; i < n; ++i) {
        mem_.store8(tl(DPR_TL_RING2_DATA) + responseWrite_, out_.front());
        out_.pop_front();
        responseWrite_ = uint16_t((responseWrite_ + 1) % kResponseBytes);
    }
    // Published after the bytes are stored, so the position doesn't announce data that isn't there
    // yet.
    mem_.store16(tl(DPR_TL_RING2_WRITE), responseWrite_);
    TlScript::add(s_.responseBytes, n);
    // later_ fills only during a stream, so both tests together mean that no record is left
    // waiting.
    if (out_.empty() && !streaming_) {
        // What the records reported is in the ring now.
        TlScript::add(s_.functionalComplete, owed_.functionalComplete);
        TlScript::add(s_.functionalEnded, owed_.functionalEnded);
        TlScript::add(s_.testerPresentEvents, owed_.testerPresentEvents);
        owed_ = Owed{};
    }
    return n != 0;
}

} // namespace dprsim
