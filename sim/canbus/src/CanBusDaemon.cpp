/*
 * Runs simulated CAN buses in one background thread and connects local clients to them over a Unix
 * socket and loopback TCP ports. start() checks the options, opens the listeners and captures,
 * then launches run(), which owns buses and participants until stop() has joined it. Each round
 * waits for input or the next bus event, accepts clients and lets participants read; they call
 * back through IBusHub to attach and submit frames. advance() then hands finished frames to the
 * bus members, output is flushed, and dead participants are removed last.
 */
#include "canbus/CanBusDaemon.h"

#include "DaemonBus.h"
#include "Participant.h"
#include "TextParticipant.h"
#include "UnixParticipant.h"

#include "canbus/CanBusClient.h"
#include "canbus/CanBusProtocol.h"

#include "platform/clock.h"
#include "platform/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace canbus {
namespace {

// Loop times, bus arrival times and the hand-over stamps in submitted frames are all compared on
// this clock, so setting the system time does not disturb bus timing.
uint64_t monoNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Reads errno, so it has to run before any cleanup call that may overwrite it; bindTcp() builds
// its message before closing the socket for this reason.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

// Participants and the thread both keep the address of this object, so it stays in one place
// behind the unique_ptr of CCanBusDaemon.
class CCanBusDaemon::CImpl final : public IBusHub {
  public:
    // The loop uses the members, and destroying a joinable std::thread would terminate the
    // process, so the thread is joined first.
    ~CImpl() override { stop(); }

    bool start(const CanBusDaemonOptions& options);
    void stop();

    // IBusHub
    CDaemonBus* findBus(std::string_view name) override;
    void attach(AParticipant& p, CDaemonBus& bus) override;
    CanResult submit(AParticipant& p, uint32_t tag, const CanFrame& f) override;
    bool hasRoom(const AParticipant& p) const override;
    size_t pendingTx(const AParticipant& p) const override {
        return p.bus() ? p.bus()->schedule.pending(p.id()) : 0;
    }
    // The offset is taken once in start(), so capture times keep their monotonic spacing even when
    // the system clock is set during a run.
    uint64_t wallUs(uint64_t monoUs) const override { return monoUs + monoToWallUs_; }
    const CanBusDaemonOptions& options() const override { return options_; }

    std::string error;
    std::string socketPath;
    std::vector<std::pair<std::string, uint16_t>> slcanPorts;
    uint16_t socketcandPort = 0;
    // Atomic because the loop thread clears it when it ends, while callers may be reading it.
    std::atomic<bool> running{false};

  private:
    enum class Front : uint8_t { Unix, Slcan, Socketcand };
    // The descriptor belongs to listeners_ and is closed by closeAll(), not by a destructor. The
    // bus pointer is null for the two fronts that are not tied to one bus.
    struct Listener {
        int fd;
        Front front;
        CDaemonBus* bus; // slcan: the bus of the port
    };

    bool checkOptions();
    bool bindUnix();
    bool bindTcp(uint16_t port, Front front, CDaemonBus* bus, uint16_t& bound);
    void closeAll();
    void run();
    void acceptAll(const Listener& l);
    void advance(CDaemonBus& bus, uint64_t nowNs);
    void offerEarly(CDaemonBus& bus);
    void reap();

    CanBusDaemonOptions options_;
    // Held by pointer so that a bus keeps its address while the vector grows; listeners and
    // participants store raw pointers to it.
    std::vector<std::unique_ptr<CDaemonBus>> buses_;
    std::vector<Listener> listeners_;
    // Owns the participants. The member lists of the buses point into it, so during a run an entry
    // is erased by reap() alone, which clears those references first.
    std::map<uint32_t, std::unique_ptr<AParticipant>> participants_;
    uint32_t nextId_ = 1;
    // Read end, then write end, of the pipe that lets stop() interrupt a waiting ppoll(); -1 means
    // closed.
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopRequested_{false};
    std::thread thread_;
    uint64_t monoToWallUs_ = 0;
    // Set before the participants resume and again after the wait, so a submit() from either place
    // has a fresh reference time.
    uint64_t loopNowNs_ = 0;
    // Set only once our own bind has succeeded. Without it, a start() refused because another
    // daemon is live would unlink that daemon's socket.
    bool ownSocketFile_ = false;
};

// Creates the buses while checking them, so the duplicate test is simply a lookup among those
// already made, and the later port and capture checks see the full set. A failure leaves some
// buses behind for start() to clear.
bool CCanBusDaemon::CImpl::checkOptions() {
    if (options_.buses.empty()) {
        error = "no bus configured";
        return false;
    }
    for (const auto& b : options_.buses) {
        if (!wire::validBusName(b.name)) {
            error = "bad bus name '" + b.name + "' (1..32 of A-Z a-z 0-9 _ - .)";
            return false;
        }
        if (b.bitrate < kMinBitrate || b.bitrate > kMaxBitrate) {
            error = "bit rate of bus " + b.name + " out of range 1000..1000000";
            return false;
        }
        if (findBus(b.name)) {
            error = "bus " + b.name + " given twice";
            return false;
        }
        buses_.push_back(std::make_unique<CDaemonBus>(b.name, b.bitrate, options_.paced));
    }
    for (const auto& [bus, port] : options_.slcanPorts)
        if (!findBus(bus)) {
            error = "slcan port for unknown bus " + bus;
            return false;
        }
    for (const auto& [bus, file] : options_.pcapFiles)
        if (!findBus(bus)) {
            error = "pcap file for unknown bus " + bus;
            return false;
        }
    if (options_.txWindow == 0 || options_.rxQueue == 0 || options_.maxParticipants == 0) {
        error = "queue sizes must be at least 1";
        return false;
    }
    // A negative port passes on purpose: start() reads it as "no socketcand front". Port 0 is also
    // valid and lets the kernel choose.
    if (options_.socketcandPort > 65535) {
        error = "socketcand port out of range";
        return false;
    }
    return true;
}

bool CCanBusDaemon::CImpl::bindUnix() {
    socketPath =
        options_.socketPath.empty() ? CCanBusClient::defaultSocketPath() : options_.socketPath;
    if (socketPath.empty()) {
        error = "VCI_SIM_DIR is not set (or give a socket path)";
        return false;
    }
    // A socket file left by a daemon that died is replaced; a live daemon or any other kind of
    // file is left alone.
    const int fd = plat::listenUnix(socketPath, 64, SOCK_NONBLOCK, error);
    if (fd < 0) return false;
    ownSocketFile_ = true;
    listeners_.push_back(Listener{fd, Front::Unix, nullptr});
    return true;
}

// Port 0 asks the kernel for a free port, so the number really in use is read back into bound,
// which is what the accessors and readyLine() report.
bool CCanBusDaemon::CImpl::bindTcp(uint16_t port, Front front, CDaemonBus* bus, uint16_t& bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText("socket");
        return false;
    }
    plat::setReuseAddr(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only: no CAN bus on the network
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        error = errnoText("cannot listen on 127.0.0.1:" + std::to_string(port));
        ::close(fd);
        return false;
    }
    bound = plat::localPort(fd);
    listeners_.push_back(Listener{fd, front, bus});
    return true;
}

// Either everything comes up or nothing stays open: each failure after the first check goes
// through closeAll(), which leaves the error text in place for lastError().
bool CCanBusDaemon::CImpl::start(const CanBusDaemonOptions& options) {
    if (running) {
        error = "already running";
        return false;
    }
    // After a failed ppoll() the thread has finished but is still joinable, and assigning a new
    // thread over it would terminate the process.
    if (thread_.joinable()) // a loop that ended on its own
        thread_.join();
    closeAll();
    error.clear();
    // Stored before the checks because checkOptions() and bindUnix() read the member, not the
    // argument.
    options_ = options;
    if (!checkOptions() || !bindUnix()) {
        closeAll();
        return false;
    }
    for (const auto& [name, port] : options_.slcanPorts) {
        uint16_t bound = 0;
        if (!bindTcp(port, Front::Slcan, findBus(name), bound)) {
            closeAll();
            return false;
        }
        slcanPorts.emplace_back(name, bound);
    }
    if (options_.socketcandPort >= 0 &&
        !bindTcp(uint16_t(options_.socketcandPort), Front::Socketcand, nullptr, socketcandPort)) {
        closeAll();
        return false;
    }
    for (const auto& [name, file] : options_.pcapFiles) {
        auto w = std::make_unique<CCanPcapWriter>();
        if (!w->open(file, error)) {
            closeAll();
            return false;
        }
        findBus(name)->pcap = std::move(w);
    }
    // Non-blocking at both ends: the loop drains the pipe until read() fails, and the write in
    // stop() must not hang.
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = errnoText("pipe");
        closeAll();
        return false;
    }
    // With a wall clock of 1000005000000 us and a monotonic clock of 5000000 us the offset is
    // 1000000000000 us, so a frame at 5000100 us is captured at 1000005000100 us.
    monoToWallUs_ = plat::wallUs() - monoNs() / 1000;
    // Both flags are set before the thread exists. A stop request left from an earlier run would
    // end the loop at once, and setting running afterwards could overwrite the false of a loop
    // that failed immediately.
    stopRequested_ = false;
    running = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Without a thread this only repeats the cleanup, so it may be called twice or before start().
void CCanBusDaemon::CImpl::stop() {
    if (thread_.joinable()) {
        // The flag is set before the byte is written, so the loop finds it when the pipe wakes it.
        stopRequested_ = true;
        const char b = 1;
        [[maybe_unused]] ssize_t w = ::write(wake_[1], &b, 1);
        thread_.join();
    }
    running = false;
    // Only after the join, since this frees the objects and descriptors the loop works with.
    closeAll();
}

// Participants go first because they refer to the buses, which are destroyed near the end. It also
// works on a half-finished start, as each resource is tested or kept in a list.
void CCanBusDaemon::CImpl::closeAll() {
    participants_.clear();
    for (const auto& l : listeners_)
        ::close(l.fd);
    listeners_.clear();
    if (ownSocketFile_) {
        ::unlink(socketPath.c_str());
        ownSocketFile_ = false;
    }
    // Resetting to -1 keeps a second call from closing a descriptor number that has since been
    // reused.
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    buses_.clear(); // closes the captures
    slcanPorts.clear();
    socketcandPort = 0;
}

// The pointer stays valid until closeAll() clears the buses; an unknown name gives null.
CDaemonBus* CCanBusDaemon::CImpl::findBus(std::string_view name) {
    for (auto& b : buses_)
        if (b->name == name) return b.get();
    return nullptr;
}

// A second attach is ignored, so a participant stays on its first bus and is listed once there,
// which advance() relies on to deliver a frame once.
void CCanBusDaemon::CImpl::attach(AParticipant& p, CDaemonBus& bus) {
    if (p.bus()) return;
    p.setBus(&bus);
    bus.members.push_back(&p);
}

CanResult CCanBusDaemon::CImpl::submit(AParticipant& p, uint32_t tag, const CanFrame& f) {
    if (!p.bus()) return CanResult::Closed;
    if (!canFrameValid(f)) return CanResult::InvalidFrame;
    if (!hasRoom(p)) return CanResult::QueueFull;
    // The frame waits for the bus from when its sender handed it over, so the time this loop
    // took to wake up and read it is not charged to the bus. An older hand-over is held to the
    // bound rather than dropped: a late read must not let a frame handed over after it (by
    // another member, read in the same round) win the bus first.
    uint64_t arrivalNs = loopNowNs_;
    // With the loop at 10000000 ns, a stamp of 9990 us becomes an arrival at 9990000 ns. A stamp
    // of 0 or one not before the loop time leaves the loop time in force.
    const uint64_t handOverNs = f.timestampUs * 1000u;
    if (handOverNs != 0 && handOverNs < loopNowNs_) {
        const uint64_t maxAgeNs = wire::kMaxHandOverAgeUs * 1000u;
        // Neither subtraction can wrap: the hand-over lies before the loop time, and the bound is
        // subtracted only when the age, and so the loop time, exceeds it.
        arrivalNs = loopNowNs_ - handOverNs <= maxAgeNs ? handOverNs : loopNowNs_ - maxAgeNs;
    }
    p.bus()->schedule.enqueue(p.id(), tag, f, arrivalNs);
    return CanResult::Ok;
}

// The window counts the frames of one participant still held by the schedule. Without a bus there
// is nothing to count, so this says yes and submit() answers Closed instead.
bool CCanBusDaemon::CImpl::hasRoom(const AParticipant& p) const {
    return !p.bus() || p.bus()->schedule.pending(p.id()) < options_.txWindow;
}

void CCanBusDaemon::CImpl::acceptAll(const Listener& l) {
    for (;;) {
        const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return; // EAGAIN, or a connection that died before we took it
        // A connection over the limit is accepted and closed rather than left waiting, because a
        // pending one would keep the listener readable and the loop spinning. Dead participants
        // count until reap() has run.
        if (participants_.size() >= options_.maxParticipants) {
            ::close(fd);
            continue;
        }
        const uint32_t id = nextId_++;
        std::unique_ptr<AParticipant> p;
        switch (l.front) {
        case Front::Unix:
            p = std::make_unique<CUnixParticipant>(id, fd, *this);
            break;
        case Front::Slcan:
            // Turns off Nagle's algorithm, which could hold back short messages while earlier data
            // is unacknowledged.
            plat::setNoDelay(fd, true);
            p = std::make_unique<CSlcanParticipant>(id, fd, *this, *l.bus);
            break;
        case Front::Socketcand:
            plat::setNoDelay(fd, true);
            p = std::make_unique<CSocketcandParticipant>(id, fd, *this);
            break;
        }
        p->flush();
        // The newcomer is not in this round's poll set, so its input is first read in the next
        // round.
        participants_.emplace(id, std::move(p));
    }
}

// Delivers each frame that has ended by nowNs, in schedule order; after a late wake-up there can
// be several. The sender gets a confirmation and the other members get the frame.
void CCanBusDaemon::CImpl::advance(CDaemonBus& bus, uint64_t nowNs) {
    CCanBusSchedule::Completed c;
    while (bus.schedule.next(nowNs, c)) {
        if (bus.pcap) {
            bus.pcap->write(c.frame, wallUs(c.frame.timestampUs));
            bus.pcapDirty = true;
        }
        AParticipant* sender = nullptr;
        for (AParticipant* m : bus.members) {
            const auto& e = bus.earlyTo;
            // Members served by offerEarly() are skipped here, so nobody gets the same frame
            // twice. One that attached after the early offer is not in the list and is served now.
            const bool had = std::find(e.begin(), e.end(), m->id()) != e.end();
            if (m->id() == c.participant) {
                if (!had) m->onTxDone(c.tag, CanResult::Ok, c.frame);
                sender = m;
            } else if (!had) {
                m->onFrame(c.frame);
            }
        }
        // The early state describes one frame only and must be reset before the next one is
        // offered.
        bus.earlyTo.clear();
        bus.earlyOffered = false;
        // The confirmation goes out first: a sender that sends from its confirmations (the next
        // CF) must not wait behind the wake-ups of every receiver.
        if (sender) sender->flush();
    }
    offerEarly(bus);
}

// Gives the frame now occupying the bus to members that want it before its end. It runs every
// round, so earlyOffered keeps it to once per frame, and earlyTo records who was served for
// advance().
void CCanBusDaemon::CImpl::offerEarly(CDaemonBus& bus) {
    CCanBusSchedule::Completed on;
    if (bus.earlyOffered || !bus.schedule.onBus(on)) return;
    bus.earlyOffered = true;
    for (AParticipant* m : bus.members) {
        if (!m->earlyDelivery()) continue;
        bus.earlyTo.push_back(m->id());
        if (m->id() == on.participant && !on.senderGone) {
            m->onTxDone(on.tag, CanResult::Ok, on.frame);
            m->flush();
        } else if (m->id() != on.participant) {
            m->onFrame(on.frame);
        }
    }
}

// Runs last in a round, so the raw pointers in polled and in the member lists stay valid through
// reading and delivery. The bus forgets the participant before the object is destroyed.
void CCanBusDaemon::CImpl::reap() {
    for (auto it = participants_.begin(); it != participants_.end();) {
        AParticipant& p = *it->second;
        if (!p.dead()) {
            ++it;
            continue;
        }
        if (CDaemonBus* bus = p.bus()) {
            auto& m = bus->members;
            m.erase(std::remove(m.begin(), m.end(), &p), m.end());
            bus->schedule.removeParticipant(p.id());
        }
        it = participants_.erase(it);
    }
}

void CCanBusDaemon::CImpl::run() {
    // Frames end when their bit times say, not up to the timer slack later.
    plat::preciseWakeups();
    std::vector<pollfd> fds;
    std::vector<AParticipant*> polled;
    while (!stopRequested_) {
        fds.clear();
        polled.clear();
        // The order is fixed: wake pipe, listeners, then participants. The code after the wait
        // finds its entries by these positions.
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        for (const auto& l : listeners_)
            fds.push_back(pollfd{l.fd, POLLIN, 0});
        loopNowNs_ = monoNs();
        for (auto& [id, p] : participants_) {
            p->resume();
            short ev = 0;
            if (p->wantsInput()) ev |= POLLIN;
            if (p->wantsOutput()) ev |= POLLOUT;
            // poll ignores a negative descriptor, so a participant that is not polled keeps its
            // slot and polled stays aligned with fds.
            fds.push_back(pollfd{p->wantsPoll() ? p->fd() : -1, ev, 0});
            polled.push_back(p.get());
        }
        uint64_t nextNs = UINT64_MAX;
        for (const auto& b : buses_)
            nextNs = std::min(nextNs, b->schedule.nextEventNs());
        timespec ts{};
        timespec* timeout = nullptr;
        // With no event due the timeout stays null and the wait is open-ended. Otherwise a wait of
        // 1500000000 ns becomes 1 s and 500000000 ns, and an event already past gives 0, a mere
        // check.
        if (nextNs != UINT64_MAX) {
            const uint64_t now = monoNs();
            const uint64_t wait = nextNs > now ? nextNs - now : 0;
            ts.tv_sec = time_t(wait / 1000000000u);
            ts.tv_nsec = long(wait % 1000000000u);
            timeout = &ts;
        }
        if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
            error = errnoText("poll");
            break;
        }
        loopNowNs_ = monoNs();
        if (fds[0].revents) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        // Accepting changes participants_ but not fds or polled, so the indices used below still
        // match.
        for (size_t i = 0; i < listeners_.size(); ++i)
            if (fds[1 + i].revents & POLLIN) acceptAll(listeners_[i]);
        const size_t first = 1 + listeners_.size();
        for (size_t i = 0; i < polled.size(); ++i) {
            const short re = fds[first + i].revents;
            if (re & POLLIN)
                polled[i]->onReadable();
            else if (re & (POLLHUP | POLLERR))
                polled[i]->hangUp(); // what was sent before is read; now nobody is left
        }
        // Read again because handling input took time; frames that ended meanwhile are completed
        // in this round.
        const uint64_t now = monoNs();
        for (auto& b : buses_)
            advance(*b, now);
        for (auto& [id, p] : participants_)
            if (p->wantsOutput() || p->closing()) p->flush();
        // Captures are flushed once per round, not per frame, which saves writes when several
        // frames end together.
        for (auto& b : buses_)
            if (b->pcapDirty) {
                b->pcap->flush();
                b->pcapDirty = false;
            }
        reap();
    }
    // Also reached after a poll failure; the thread then stays joinable until start() or stop()
    // collects it.
    running = false;
}

CCanBusDaemon::CCanBusDaemon() : impl_(std::make_unique<CImpl>()) {}
// Defined where CImpl is complete, as unique_ptr needs for deletion; destroying it stops the loop.
CCanBusDaemon::~CCanBusDaemon() = default;

bool CCanBusDaemon::start(const CanBusDaemonOptions& options) {
    return impl_->start(options);
}
void CCanBusDaemon::stop() {
    impl_->stop();
}
bool CCanBusDaemon::running() const {
    return impl_->running;
}
const std::string& CCanBusDaemon::lastError() const {
    return impl_->error;
}
const std::string& CCanBusDaemon::socketPath() const {
    return impl_->socketPath;
}
uint16_t CCanBusDaemon::socketcandPort() const {
    return impl_->socketcandPort;
}

std::vector<std::pair<std::string, uint16_t>> CCanBusDaemon::slcanPorts() const {
    return impl_->slcanPorts;
}

// Gives 0 for a bus without an slcan port, and the first port if the bus has several.
uint16_t CCanBusDaemon::slcanPort(std::string_view bus) const {
    for (const auto& [name, port] : impl_->slcanPorts)
        if (name == bus) return port;
    return 0;
}

// One line for a program that waits for startup, for example "canbusd ready socket=/tmp/s
// buses=can0:500000 slcan=can0:4000 socketcand=0 paced=1". The ports are the bound ones, and
// socketcand=0 means that front is off.
std::string CCanBusDaemon::readyLine() const {
    std::string line = "canbusd ready socket=" + impl_->socketPath + " buses=";
    const auto& o = impl_->options();
    for (size_t i = 0; i < o.buses.size(); ++i)
        line += (i ? "," : "") + o.buses[i].name + ":" + std::to_string(o.buses[i].bitrate);
    line += " slcan=";
    for (size_t i = 0; i < impl_->slcanPorts.size(); ++i)
        line += (i ? "," : "") + impl_->slcanPorts[i].first + ":" +
                std::to_string(impl_->slcanPorts[i].second);
    line += " socketcand=" + std::to_string(impl_->socketcandPort);
    line += o.paced ? " paced=1" : " paced=0";
    return line;
}

} // namespace canbus
