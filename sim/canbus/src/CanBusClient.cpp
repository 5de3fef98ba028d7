/*
 * Connects a program to one simulated bus over the daemon's Unix socket and turns the daemon's
 * records into a queue of client events. Opening sends a Hello and waits for the acknowledgement;
 * after that, sending and receiving both read the socket through the same drain step, so a sender
 * waiting for room also queues incoming frames for a later receive. One mutex guards the state,
 * and methods ending in Locked expect it held. It is let go only while waiting for the socket or
 * sleeping until a frame's end, so state must be checked again after either.
 */
#include "canbus/CanBusClient.h"

#include "platform/clock.h"
#include "platform/net.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace canbus {
namespace {

// Milliseconds left until deadlineMs; -1 stays "without limit".
int remainingMs(int timeoutMs, uint64_t deadlineMs) {
    if (timeoutMs < 0) return -1;
    const uint64_t now = plat::monoMs();
    // The check comes first because the unsigned difference would wrap once the deadline has
    // passed. Before that it is at most the original time-out, so it fits an int.
    return now >= deadlineMs ? 0 : int(deadlineMs - now);
}

uint64_t deadlineOf(int timeoutMs) {
    return timeoutMs < 0 ? UINT64_MAX : plat::monoMs() + uint64_t(timeoutMs);
}

// The daemon's clock (never a test's injected one).
uint64_t daemonClockUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

} // namespace

CCanBusClient::~CCanBusClient() {
    close();
}

// Gives an empty string when the variable is unset or empty, which open() reports as NoSimDir.
// Both "/tmp/sim" and "/tmp/sim/" lead to "/tmp/sim/canbusd.sock".
std::string CCanBusClient::defaultSocketPath() {
    const char* dir = std::getenv(wire::kSimDirEnv);
    if (!dir || !*dir) return {};
    std::string path(dir);
    if (path.back() != '/') path += '/';
    return path + wire::kSocketFileName;
}

// The daemon learns of the setting only from the Hello, so it has to be set before opening.
// heldLocked() reads the same flag to decide whether events must wait for their stamp.
void CCanBusClient::setEarlyDelivery(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    early_ = on;
}

CanResult CCanBusClient::open(std::string_view busName, int timeoutMs) {
    const std::string path = defaultSocketPath();
    if (path.empty()) return CanResult::NoSimDir;
    return openAt(path, busName, timeoutMs);
}

CanResult CCanBusClient::openAt(const std::string& socketPath, std::string_view busName,
                                int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    // After a close the descriptor may outlive open_ until the last waiting thread has returned.
    // Opening is refused until then, since overwriting fd_ would leave that thread to close the
    // new connection.
    if (open_ || fd_ >= 0) return CanResult::AlreadyOpen;
    sockaddr_un addr{};
    // The path must be shorter than sun_path so that a zero from the cleared address still ends
    // it: with Linux's 108 bytes, 107 characters is the longest accepted.
    if (!wire::validBusName(busName) || socketPath.empty() ||
        socketPath.size() >= sizeof addr.sun_path)
        return CanResult::InvalidArgument;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return CanResult::IoError;
    addr.sun_family = AF_UNIX;
    socketPath.copy(addr.sun_path, socketPath.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return CanResult::ConnectFailed;
    }
    fd_ = fd;
    open_ = true;
    disconnected_ = false;
    unconfirmed_ = 0;
    daemonDropped_ = localDropped_ = 0;
    receivedQueued_ = 0;
    events_.clear();
    reader_ = wire::CRecordReader();
    const CanResult r = handshakeLocked(busName, timeoutMs);
    if (r != CanResult::Ok) {
        releaseLocked(false);
        disconnected_ = false;
    }
    return r;
}

// Runs with the mutex held throughout, so other calls on this client wait until it ends. The
// deadline is fixed once, so an acknowledgement arriving in pieces does not extend the time-out.
CanResult CCanBusClient::handshakeLocked(std::string_view busName, int timeoutMs) {
    std::string out;
    encode(wire::Hello{wire::kVersion, std::string(busName),
                       early_ ? wire::kHelloEarlyDelivery : uint8_t(0)},
           out);
    if (plat::sendAll(fd_, out.data(), out.size()) < 0) return CanResult::ConnectFailed;
    const uint64_t deadline = deadlineOf(timeoutMs);
    for (;;) {
        // The acknowledgement is the first record; anything else is a protocol fault.
        const int ready = plat::waitReadable(fd_, remainingMs(timeoutMs, deadline));
        if (ready == 0) return CanResult::Timeout;
        uint8_t buf[256];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        // A wake-up without data, or an interrupted read, goes back to waiting with whatever time
        // is left.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (ready < 0 || n <= 0) return CanResult::ConnectFailed;
        reader_.feed(buf, size_t(n));
        wire::Record rec;
        const auto st = reader_.next(rec);
        if (st == wire::CRecordReader::Status::NeedMore) continue;
        if (st == wire::CRecordReader::Status::Malformed) return CanResult::ProtocolError;
        wire::Error err;
        if (decode(rec, err))
            return err.status == CanResult::Ok ? CanResult::ProtocolError : err.status;
        wire::HelloAck ack;
        if (!decode(rec, ack) || ack.version != wire::kVersion) return CanResult::ProtocolError;
        if (ack.status != CanResult::Ok) return ack.status;
        // With a window of 0, send() could never find a free place.
        if (ack.txWindow == 0) return CanResult::ProtocolError;
        info_.bitrate = ack.bitrate;
        info_.paced = (ack.busFlags & wire::kBusFlagPaced) != 0;
        info_.txWindow = ack.txWindow;
        info_.rxQueue = ack.rxQueue;
        // Records that followed the acknowledgement in the same read are ordinary events.
        while (reader_.next(rec) == wire::CRecordReader::Status::Ready)
            if (!handleRecord(rec)) return CanResult::ProtocolError;
        return CanResult::Ok;
    }
}

void CCanBusClient::close() {
    std::unique_lock<std::mutex> lock(m_);
    releaseLocked(false);
    disconnected_ = false;
    events_.clear();
    receivedQueued_ = 0;
    unconfirmed_ = 0;
}

// Ends the session but keeps events_, so what was read before the daemon went away can still be
// received; close() clears the queue itself. Only the call that finds the client open records who
// ended it.
void CCanBusClient::releaseLocked(bool byDaemon) {
    if (open_) disconnected_ = byDaemon;
    open_ = false;
    if (fd_ < 0) return;
    // A thread blocked in poll() wakes from the shutdown; it closes the descriptor then, so the
    // number cannot be reused under its feet.
    ::shutdown(fd_, SHUT_RDWR);
    if (waiters_ == 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool CCanBusClient::isOpen() const {
    std::lock_guard<std::mutex> lock(m_);
    return open_;
}

int CCanBusClient::waitingCalls() const {
    std::lock_guard<std::mutex> lock(m_);
    return waiters_;
}

CanBusInfo CCanBusClient::info() const {
    std::lock_guard<std::mutex> lock(m_);
    return info_;
}

bool CCanBusClient::hasQueuedEvents() const {
    std::lock_guard<std::mutex> lock(m_);
    return !events_.empty() && heldLocked(daemonClockUs()) == 0;
}

// For callers that poll fd() themselves: events already read no longer make the descriptor
// readable, so this tells how long to wait instead. 0 means one can be taken now, UINT64_MAX that
// none is queued.
uint64_t CCanBusClient::nextEventInUs() const {
    std::lock_guard<std::mutex> lock(m_);
    if (events_.empty()) return UINT64_MAX;
    const uint64_t now = daemonClockUs();
    const uint64_t due = heldLocked(now);
    return due == 0 ? 0 : due - now;
}

// Returns the absolute stamp the front event must wait for, or 0 when it may go out now. Only the
// front is looked at, so later events stay behind a held one and order is kept.
uint64_t CCanBusClient::heldLocked(uint64_t nowUs) const {
    if (!early_ || events_.empty()) return 0;
    const CanClientEvent& ev = events_.front();
    // Only frames that went on the bus carry a time to wait for; the rest follow in order.
    if (ev.kind != CanClientEvent::Kind::Received && ev.kind != CanClientEvent::Kind::TxConfirmed)
        return 0;
    return ev.frame.timestampUs > nowUs ? ev.frame.timestampUs : 0;
}

uint32_t CCanBusClient::unconfirmed() const {
    std::lock_guard<std::mutex> lock(m_);
    return unconfirmed_;
}

uint64_t CCanBusClient::droppedFrames() const {
    std::lock_guard<std::mutex> lock(m_);
    return daemonDropped_ + localDropped_;
}

int CCanBusClient::fd() const {
    std::lock_guard<std::mutex> lock(m_);
    return open_ ? fd_ : -1;
}

// Turns one record into a queued event; false means the session cannot go on, and the caller ends
// it.
bool CCanBusClient::handleRecord(const wire::Record& r) {
    CanClientEvent ev;
    switch (r.type) {
    case wire::MsgType::Receive: {
        wire::Receive m;
        if (!decode(r, m)) return false;
        // Bounds the memory used when nobody receives. The frame is counted and the session
        // continues, hence true; confirmations are not subject to this limit.
        if (receivedQueued_ >= kLocalQueueMax) {
            ++localDropped_;
            return true;
        }
        ev.kind = CanClientEvent::Kind::Received;
        ev.frame = m.frame;
        ++receivedQueued_;
        break;
    }
    case wire::MsgType::TxDone: {
        wire::TxDone m;
        // A confirmation with nothing outstanding breaks the one-answer-per-Transmit rule, and
        // decrementing would wrap the counter.
        if (!decode(r, m) || unconfirmed_ == 0) return false;
        --unconfirmed_;
        ev.kind = m.status == CanResult::Ok ? CanClientEvent::Kind::TxConfirmed
                                            : CanClientEvent::Kind::TxFailed;
        ev.frame = m.frame;
        ev.tag = m.tag;
        ev.status = m.status;
        break;
    }
    case wire::MsgType::RxOverrun: {
        wire::RxOverrun m;
        if (!decode(r, m)) return false;
        // The record carries a running total, so it replaces the old value: totals of 3 and then 5
        // mean 5 dropped, not 8.
        daemonDropped_ = m.totalDropped;
        ev.kind = CanClientEvent::Kind::RxOverrun;
        ev.dropped = daemonDropped_ + localDropped_;
        break;
    }
    default:
        return false; // Error records and stray acknowledgements end the session
    }
    events_.push_back(ev);
    return true;
}

// Takes what the socket holds without blocking. Gone can be returned even though this call queued
// events first, so receive() looks at the queue before the connection state.
CCanBusClient::Drain CCanBusClient::readLocked() {
    bool got = false;
    uint8_t buf[16384];
    // At most 16 reads of 16384 bytes, 256 KiB in all, so a busy bus cannot keep the mutex held
    // indefinitely.
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            releaseLocked(true);
            return Drain::Gone;
        }
        got = true;
        reader_.feed(buf, size_t(n));
        wire::Record rec;
        for (;;) {
            const auto st = reader_.next(rec);
            if (st == wire::CRecordReader::Status::NeedMore) break;
            if (st == wire::CRecordReader::Status::Malformed || !handleRecord(rec)) {
                releaseLocked(true);
                return Drain::Gone;
            }
        }
        // A short read means the socket was emptied, which saves another call just to see EAGAIN.
        if (size_t(n) < sizeof buf) break;
    }
    return got ? Drain::Some : Drain::None;
}

// Reads first and waits only if nothing was there. None does not prove that the time is up,
// because another thread may have taken the data, so callers check their own deadline.
CCanBusClient::Drain CCanBusClient::drainLocked(std::unique_lock<std::mutex>& lock, int timeoutMs) {
    if (!open_) return Drain::Gone;
    Drain d = readLocked();
    if (d != Drain::None || timeoutMs == 0) return d;
    const int fd = fd_;
    // Counting this thread before unlocking makes releaseLocked() leave the descriptor open while
    // it is being polled.
    ++waiters_;
    lock.unlock();
    const int ready = plat::waitReadable(fd, timeoutMs);
    lock.lock();
    --waiters_;
    if (!open_) {
        // Closed by another thread while we waited: the last waiter closes the descriptor.
        if (waiters_ == 0 && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return Drain::Gone;
    }
    if (ready <= 0) return Drain::None;
    return readLocked();
}

CanResult CCanBusClient::send(const CanFrame& frame, uint32_t tag, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    if (!open_) return closedResult();
    if (!canFrameValid(frame)) return CanResult::InvalidFrame;
    const uint64_t deadline = deadlineOf(timeoutMs);
    // Confirmations already in the socket free places in the window.
    if (unconfirmed_ >= info_.txWindow && readLocked() == Drain::Gone) return closedResult();
    // A wake-up may bring only received frames, so the window is checked again each time. With a
    // window of 64 and 64 unconfirmed, one TxDone is enough to go on.
    while (unconfirmed_ >= info_.txWindow) {
        const int left = remainingMs(timeoutMs, deadline);
        if (left == 0) return CanResult::QueueFull;
        if (drainLocked(lock, left) == Drain::Gone) return closedResult();
    }
    std::string out;
    wire::Transmit m{tag, frame};
    // Taken after the wait for room, and it replaces any timestamp the caller put in the frame;
    // the daemon arbitrates from this time.
    m.frame.timestampUs = daemonClockUs(); // the hand-over time

    encode(m, out);
    if (plat::sendAll(fd_, out.data(), out.size()) < 0) {
        // Part of the record may already have been sent, and the stream cannot continue from the
        // middle of one.
        releaseLocked(true);
        return CanResult::Disconnected;
    }
    // The mutex has been held since the record was sent, so no thread can process its TxDone
    // before it is counted here.
    ++unconfirmed_;
    return CanResult::Ok;
}

// The queue must not be empty. Only received frames count towards receivedQueued_, so only they
// give a place back.
void CCanBusClient::popLocked(CanClientEvent& ev) {
    ev = events_.front();
    events_.pop_front();
    if (ev.kind == CanClientEvent::Kind::Received) --receivedQueued_;
}

CanResult CCanBusClient::receive(CanClientEvent& ev, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    const uint64_t deadline = deadlineOf(timeoutMs);
    for (;;) {
        if (!events_.empty()) {
            const uint64_t now = daemonClockUs();
            const uint64_t due = heldLocked(now);
            if (due == 0) {
                popLocked(ev);
                return CanResult::Ok;
            }
            // Its frame is still on the bus: wait for its end, within the time given.
            const int left = remainingMs(timeoutMs, deadline);
            if (left == 0) return CanResult::Timeout;
            uint64_t waitUs = due - now;
            // With 5000 µs to the stamp and 2 ms left, it sleeps 2000 µs; the next pass then
            // returns Timeout and the event stays queued. A negative left means no limit and no
            // cap.
            if (left > 0 && waitUs > uint64_t(left) * 1000u) waitUs = uint64_t(left) * 1000u;
            lock.unlock();
            plat::sleepUs(waitUs);
            lock.lock();
            // Another thread may have taken the event or closed the client during the sleep, so
            // everything is examined afresh.
            continue;
        }
        if (!open_) return closedResult();
        const int left = remainingMs(timeoutMs, deadline);
        if (drainLocked(lock, left) == Drain::None && remainingMs(timeoutMs, deadline) == 0)
            return CanResult::Timeout;
    }
}

// Events of other kinds met on the way are discarded, confirmations and overrun notices included.
// A caller that needs them should use receive().
CanResult CCanBusClient::receiveFrame(CanFrame& frame, int timeoutMs) {
    const uint64_t deadline = deadlineOf(timeoutMs);
    for (;;) {
        CanClientEvent ev;
        const CanResult r = receive(ev, remainingMs(timeoutMs, deadline));
        if (r != CanResult::Ok) return r;
        if (ev.kind == CanClientEvent::Kind::Received) {
            frame = ev.frame;
            return CanResult::Ok;
        }
    }
}

// Waits on the counter, not the queue: the confirmations it reads remain queued for receive(), as
// do frames that arrive meanwhile.
CanResult CCanBusClient::waitAllConfirmed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    const uint64_t deadline = deadlineOf(timeoutMs);
    for (;;) {
        if (!open_) return closedResult();
        if (unconfirmed_ == 0) return CanResult::Ok;
        const int left = remainingMs(timeoutMs, deadline);
        if (drainLocked(lock, left) == Drain::None && remainingMs(timeoutMs, deadline) == 0)
            return unconfirmed_ == 0 ? CanResult::Ok : CanResult::Timeout;
    }
}

} // namespace canbus
