/*
 * Carries a text peer's commands to the bus and bus frames back as text. Received bytes collect in
 * pending_; pump() cuts them at the terminator and feeds them to the session, whose hooks submit
 * frames to the hub and whose answers are queued as raw output. While the hub or the output is
 * full, commands stay in pending_ until resume() pumps again. Frames from the bus go through
 * onFrame() into the queue and through encode() into the peer's format.
 */
#include "TextParticipant.h"

namespace canbus {

void ATextParticipant::onBytes(const uint8_t* data, size_t n) {
    pending_.append(reinterpret_cast<const char*>(data), n);
    pump();
}

void ATextParticipant::resume() {
    pump();
    // The connection ends only when the peer has stopped sending, no command is left and none of
    // its frames still waits in the hub. Output not yet written is flushed first.
    if (inputEnded() && pending_.empty() && hub_.pendingTx(*this) == 0) {
        if (wantsOutput())
            closeAfterFlush();
        else
            endConnection();
    }
}

void ATextParticipant::pump() {
    if (pending_.empty() || closing() || dead()) return;
    std::string out;
    size_t pos = 0;
    while (pos < pending_.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(pending_.data()) + pos;
        const size_t end = pending_.find(terminator_, pos);
        if (end == std::string::npos) {
            // The start of a command: the session keeps it until the rest arrives.
            feedSession(p, pending_.size() - pos, out);
            pos = pending_.size();
            break;
        }
        // Held back while the bus or the peer's unread answers are full; resume() goes on.
        if (!hub_.hasRoom(*this) || outputFull(out.size())) break;
        // The terminator is fed too. With '\r' and "V\rt1", end is 1, so two bytes go in and pos
        // becomes 2; "t1" then goes in as an unfinished command.
        feedSession(p, end + 1 - pos, out);
        pos = end + 1;
    }
    pending_.erase(0, pos);
    if (!out.empty()) queueRaw(std::move(out));
}

CSlcanParticipant::CSlcanParticipant(uint32_t id, int fd, IBusHub& hub, CDaemonBus& bus)
    : ATextParticipant(id, fd, hub, '\r'),
      session_([this](const CanFrame& f) { return hub_.submit(*this, 0, f) == CanResult::Ok; },
               hub.options().slcanAck) {
    hub.attach(*this, bus);
}

void CSlcanParticipant::onFrame(const CanFrame& f) {
    if (session_.isOpen()) queueFrame(f);
}

void CSlcanParticipant::feedSession(const uint8_t* data, size_t n, std::string& out) {
    session_.feed(data, n, out);
}

void CSlcanParticipant::encode(const OutItem& item, std::string& out) {
    if (item.kind == OutItem::Kind::Frame)
        CSlcanSession::formatFrame(item.frame, out);
    else if (item.kind == OutItem::Kind::Raw)
        out += item.raw;
}

CSocketcandParticipant::CSocketcandParticipant(uint32_t id, int fd, IBusHub& hub)
    : ATextParticipant(id, fd, hub, '>'),
      session_(CSocketcandSession::Hooks{
          [this](std::string_view name) {
              CDaemonBus* bus = hub_.findBus(name);
              // Runs inside feedSession(), when the peer names its bus; an unknown name attaches
              // nothing and returns false to the session.
              if (bus) hub_.attach(*this, *bus);
              return bus != nullptr;
          },
          [this](const CanFrame& f) { return hub_.submit(*this, 0, f) == CanResult::Ok; }}) {
    queueRaw(CSocketcandSession::kGreeting);
}

void CSocketcandParticipant::onFrame(const CanFrame& f) {
    if (session_.mode() == CSocketcandSession::Mode::Raw) queueFrame(f);
}

void CSocketcandParticipant::feedSession(const uint8_t* data, size_t n, std::string& out) {
    session_.feed(data, n, out);
}

void CSocketcandParticipant::encode(const OutItem& item, std::string& out) {
    if (item.kind == OutItem::Kind::Frame)
        CSocketcandSession::formatFrame(item.frame, hub_.wallUs(item.frame.timestampUs), out);
    else if (item.kind == OutItem::Kind::Raw)
        out += item.raw;
}

} // namespace canbus
