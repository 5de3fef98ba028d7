/*
 * Serves one peer of the binary protocol. Received bytes are cut into records for handle(), which
 * wants one hello before any transmit; an accepted hello attaches the participant to its bus and
 * sets joined_, which opens both directions. Answers, confirmations and frames are queued, and
 * encode() turns them into wire records. A violation queues an Error record and closes the
 * connection once it is flushed.
 */
#include "UnixParticipant.h"

namespace canbus {

void CUnixParticipant::onFrame(const CanFrame& f) {
    if (joined_) queueFrame(f);
}

void CUnixParticipant::onTxDone(uint32_t tag, CanResult status, const CanFrame& f) {
    queueTxDone(tag, status, f);
}

void CUnixParticipant::fail(CanResult status, const std::string& text) {
    std::string out;
    wire::encode(wire::Error{status, text}, out);
    queueRaw(std::move(out));
    closeAfterFlush();
}

void CUnixParticipant::onBytes(const uint8_t* data, size_t n) {
    reader_.feed(data, n);
    wire::Record r;
    // Tested before each record, so whatever follows a failing record in the same read is ignored:
    // after a second hello, a transmit behind it is not submitted.
    while (!closing()) {
        const auto st = reader_.next(r);
        if (st == wire::CRecordReader::Status::NeedMore) return;
        if (st == wire::CRecordReader::Status::Malformed) {
            fail(CanResult::ProtocolError, "malformed record header");
            return;
        }
        handle(r);
    }
}

void CUnixParticipant::handle(const wire::Record& r) {
    if (r.type == wire::MsgType::Hello) {
        wire::Hello hello;
        if (joined_ || !decode(r, hello)) {
            fail(CanResult::ProtocolError, joined_ ? "second hello" : "malformed hello");
            return;
        }
        wire::HelloAck ack;
        // No lookup is made for a foreign version, so a null bus covers both refusals and the
        // ack's status tells them apart.
        CDaemonBus* bus = hello.version == wire::kVersion ? hub_.findBus(hello.bus) : nullptr;
        if (hello.version != wire::kVersion)
            ack.status = CanResult::ProtocolError;
        else if (!bus)
            ack.status = CanResult::UnknownBus;
        std::string out;
        if (bus) {
            hub_.attach(*this, *bus);
            joined_ = true;
            early_ = (hello.options & wire::kHelloEarlyDelivery) != 0;
            ack.bitrate = bus->schedule.bitrate();
            ack.busFlags = bus->schedule.paced() ? wire::kBusFlagPaced : 0;
            ack.txWindow = hub_.options().txWindow;
            ack.rxQueue = hub_.options().rxQueue;
        }
        wire::encode(ack, out);
        queueRaw(std::move(out));
        if (!bus) closeAfterFlush();
        return;
    }
    if (r.type == wire::MsgType::Transmit && joined_) {
        wire::Transmit tx;
        if (!decode(r, tx)) {
            fail(CanResult::InvalidFrame, "malformed transmit record");
            return;
        }
        const CanResult st = hub_.submit(*this, tx.tag, tx.frame);
        // A refused frame gets its TxDone here, with the sender's own tag; an accepted one is
        // answered later through onTxDone().
        if (st != CanResult::Ok) queueTxDone(tx.tag, st, tx.frame);
        return;
    }
    // Also reached by a transmit that comes before the hello.
    fail(CanResult::ProtocolError, joined_ ? "unexpected record" : "hello expected first");
}

void CUnixParticipant::encode(const OutItem& item, std::string& out) {
    switch (item.kind) {
    case OutItem::Kind::Frame:
        wire::encode(wire::Receive{item.frame}, out);
        break;
    case OutItem::Kind::TxDone:
        wire::encode(wire::TxDone{item.tag, item.status, item.frame}, out);
        break;
    case OutItem::Kind::Raw:
        out += item.raw;
        break;
    }
}

void CUnixParticipant::encodeOverrun(uint64_t totalDropped, std::string& out) {
    wire::encode(wire::RxOverrun{totalDropped}, out);
}

} // namespace canbus
