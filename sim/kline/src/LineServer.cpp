/*
 * Serves simulated lines to other processes over a Unix socket. The owner calls listen once and
 * then runOnce repeatedly, which brings the simulated clock up to real time, waits for sockets or
 * the next due event and handles incoming records. A client first sends Hello to become the driver
 * or an ECU port of a named line. Driver calls then go to a CKBasePort and ECU records to a CPort,
 * and what happens on the line returns as Callback or Event records.
 */
#include "klinesim/LineServer.h"

#include "platform/clock.h"
#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace klinesim {

using wire::Record;
using wire::Type;

// Turns the driver's callbacks into Callback records for one client. The plain pointer refers to
// the Client that owns this sink, and hello sets it before the driver is created.
struct CLineServer::DriverSink : IKBaseSink {
    Client* client = nullptr;
    void put(wire::CallbackKind k, uint8_t v, uint64_t tag = 0);
    void rx(uint8_t b) override { put(wire::CallbackKind::Rx, b); }
    void error() override { put(wire::CallbackKind::Error, 0); }
    void fiveBaudDone(bool ok) override { put(wire::CallbackKind::FiveBaudDone, ok ? 1 : 0); }
    void fastInitSend() override { put(wire::CallbackKind::FastInitSend, 0); }
    void breakDone() override { put(wire::CallbackKind::BreakDone, 0); }
    void timed(unsigned slot, uint64_t tag) override {
        put(wire::CallbackKind::Timed, uint8_t(slot), tag);
    }
};

// One connection, which becomes a driver or an ECU port through hello. Failures just set dead,
// because they can occur inside clock callbacks or while clients_ is being walked, and runOnce
// removes the entry later.
struct CLineServer::Client {
    int fd = -1;
    bool dead = false;
    bool greeted = false;
    std::vector<uint8_t> in;
    CLine* line = nullptr;
    std::unique_ptr<DriverSink> sink;
    std::unique_ptr<CKBasePort> driver;
    std::unique_ptr<CPort> ecu;

    void send(Type t, const std::vector<uint8_t>& p) {
        // A failed send may have left part of a record in the stream, so the connection cannot be
        // used further.
        if (!dead && !wire::sendRecord(fd, t, p)) dead = true;
    }
    ~Client() {
        // The driver was built on the sink and goes first. Both ports leave before the descriptor
        // they report through is closed.
        driver.reset();
        ecu.reset();
        if (fd >= 0) ::close(fd);
    }
};

void CLineServer::DriverSink::put(wire::CallbackKind k, uint8_t v, uint64_t tag) {
    wire::Writer w;
    w.u8(uint8_t(k)).u8(v).u64(tag);
    client->send(Type::Callback, w.b);
}

CLineServer::CLineServer() : startUs_(plat::monoUs()) {}

CLineServer::~CLineServer() {
    // The clients' ports detach from their lines when destroyed, so they must go while lines and
    // clock still exist.
    clients_.clear();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

uint64_t CLineServer::nowUs() const {
    return plat::monoUs() - startUs_;
}

// Runs the line events that have become due, so simulated time follows real time from the
// construction of the server.
void CLineServer::sync() {
    clock_.runUntil(std::max(nowUs(), clock_.now()));
}

bool CLineServer::listen(const std::string& path, const std::vector<std::string>& lines,
                         std::string& why) {
    for (const auto& n : lines) {
        if (n.empty() || n.size() > wire::kMaxName) {
            why = "line name must be 1.." + std::to_string(wire::kMaxName) + " characters";
            return false;
        }
        lines_[n] = std::make_unique<CLine>(clock_);
    }
    // A live line program keeps its socket; only one left by a program that died is replaced.
    listenFd_ = plat::listenUnix(path, 16, SOCK_NONBLOCK, why);
    if (listenFd_ < 0) return false;
    path_ = path;
    return true;
}

void CLineServer::runOnce(uint64_t maxWaitUs) {
    sync();
    uint64_t wait = maxWaitUs;
    // Shortens the wait to the next line event, and to zero if that is already overdue.
    if (auto next = clock_.next()) wait = std::min(wait, *next > nowUs() ? *next - nowUs() : 0);
    std::vector<pollfd> fds;
    fds.push_back({listenFd_, POLLIN, 0});
    for (const auto& c : clients_)
        fds.push_back({c->fd, POLLIN, 0});
    // Splits microseconds into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns.
    const timespec ts{time_t(wait / 1000000u), long(wait % 1000000u) * 1000};
    if (::ppoll(fds.data(), fds.size(), &ts, nullptr) > 0) {
        // Entry i belongs to client i - 1. This holds during the loop because dead clients are
        // erased at the end and new ones are appended after it.
        for (size_t i = 1; i < fds.size(); i++)
            if (fds[i].revents) read(*clients_[i - 1]);
        if (fds[0].revents & POLLIN) accept();
    }
    // Events may have become due during the wait. Their callbacks can mark clients dead, so this
    // runs before the removal.
    sync();
    clients_.erase(
        std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->dead; }),
        clients_.end());
}

void CLineServer::accept() {
    for (;;) {
        // The listening socket does not block, so the loop ends when no connection is waiting. The
        // accepted socket does block, which the send timeout below needs, and read asks for
        // non-blocking reception per call.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // A client that does not read its records must not stop the line for long.
        const timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        clients_.push_back(std::move(c));
    }
}

// Takes up to 1024 bytes per pass, and the rest makes the next poll return at once. An incomplete
// record stays in c.in until its remaining bytes arrive.
void CLineServer::read(Client& c) {
    uint8_t buf[1024];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) c.dead = true;
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    Record r;
    for (;;) {
        const int t = wire::take(c.in, r);
        if (t == 0) return;
        // Brings the clock up to date before the record acts on the line, so that the action gets
        // the current time.
        sync();
        if (t < 0 || !handle(c, r)) {
            c.dead = true;
            return;
        }
    }
}

// Checks the first record and creates the port for the requested role. A refusal is still
// acknowledged with its reason, then the false result makes read drop the client.
bool CLineServer::hello(Client& c, const Record& r) {
    wire::Reader rd(r.payload);
    const uint16_t version = rd.u16();
    const auto role = wire::Role(rd.u8());
    const uint8_t n = rd.u8();
    const auto name = rd.rest();
    auto ack = [&](wire::HelloStatus s) {
        wire::Writer w;
        w.u16(wire::kVersion).u8(uint8_t(s));
        c.send(Type::HelloAck, w.b);
        return s == wire::HelloStatus::Ok;
    };
    if (!rd.ok || version != wire::kVersion || name.size() != n ||
        (role != wire::Role::Driver && role != wire::Role::Ecu))
        return ack(wire::HelloStatus::BadHello);
    auto it = lines_.find(std::string(name.begin(), name.end()));
    if (it == lines_.end()) return ack(wire::HelloStatus::UnknownLine);
    CLine* line = it->second.get();
    if (role == wire::Role::Driver) {
        // A line takes one driver but several ECU ports. Dead drivers are ignored because they
        // stay in the list until the end of the pass, and a reconnect would otherwise be refused.
        for (const auto& o : clients_)
            if (o->driver && o->line == line && !o->dead)
                return ack(wire::HelloStatus::DriverTaken);
        c.sink = std::make_unique<DriverSink>();
        c.sink->client = &c;
        c.driver = std::make_unique<CKBasePort>(*line, *c.sink);
    } else {
        c.ecu = std::make_unique<CPort>(*line);
        // Capturing the client by reference works because clients_ holds pointers, so the object
        // stays in place when the vector grows. The clock does not advance before the
        // acknowledgement, so no event can overtake it.
        c.ecu->onEvent = [&c](const LineEvent& e) {
            wire::Writer w;
            w.u8(uint8_t(e.kind)).u8(e.value).u64(e.startUs).u64(e.endUs);
            c.send(Type::Event, w.b);
        };
    }
    c.line = line;
    c.greeted = true;
    return ack(wire::HelloStatus::Ok);
}

// Runs one driver operation from its record. A false result means a malformed record and costs the
// client its connection, while an operation that the driver refuses is reported through result.
bool CLineServer::call(Client& c, const Record& r) {
    wire::Reader rd(r.payload);
    const uint32_t tag = rd.u32();
    const auto op = wire::Op(rd.u8());
    CKBasePort& d = *c.driver;
    int32_t result = 0;
    uint32_t value = 0;
    switch (op) {
    case wire::Op::Open:
        result = d.open();
        break;
    case wire::Op::Close:
        result = d.close();
        break;
    case wire::Op::Send: {
        const auto bytes = rd.rest();
        if (bytes.size() > wire::kMaxTransmit) return false;
        result = d.send(bytes.data(), unsigned(bytes.size()));
        break;
    }
    case wire::Op::StopSending:
        d.stopSending();
        break;
    case wire::Op::SendBreak: {
        const uint32_t low = rd.u32(), high = rd.u32();
        // Durations from the client are capped, here at 60000, instead of being rejected.
        result = d.sendBreak(std::min(low, 60000u), std::min(high, 60000u));
        break;
    }
    case wire::Op::FiveBaud: {
        const uint32_t address = rd.u32(), timeout = rd.u32();
        result = d.fiveBaudAndSync(uint8_t(address), std::min(timeout, 600000u));
        break;
    }
    case wire::Op::FastInit:
        result = d.fastInit();
        break;
    case wire::Op::SetBaudrate:
        result = d.setBaudrate(rd.u32());
        // Returns the rate the driver holds after the call, which can be compared with the
        // requested one.
        value = uint32_t(d.baudrate());
        break;
    case wire::Op::SetFormat: {
        const uint32_t bits = rd.u32(), parity = rd.u32(), stop = rd.u32();
        result = d.setFormat(int(bits), int(parity), int(stop));
        break;
    }
    case wire::Op::SetInterbyte:
        d.setInterbyte100us(std::min(rd.u32(), 100000u));
        break;
    case wire::Op::SetInitParams: {
        uint32_t v[7];
        for (auto& x : v)
            x = std::min(rd.u32(), 600000u);
        d.setInitParams({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
        break;
    }
    case wire::Op::Timed: {
        const uint32_t slot = rd.u32(), delay = rd.u32();
        const uint64_t t = rd.u64();
        d.timed(slot, delay, t);
        break;
    }
    default:
        return false;
    }
    if (!rd.ok) return false;
    // Tag zero marks a call whose sender expects no reply. Other tags are returned so that the
    // client can match the reply to its call.
    if (tag != 0) {
        wire::Writer w;
        w.u32(tag).u32(uint32_t(result)).u32(value);
        c.send(Type::Reply, w.b);
    }
    return true;
}

// Enforces the order and the roles: Hello comes first and once, Call needs a driver, Format and
// Transmit need an ECU port. Anything else returns false and ends the connection.
bool CLineServer::handle(Client& c, const Record& r) {
    if (!c.greeted) return r.type == Type::Hello && hello(c, r);
    if (r.type == Type::Call && c.driver) return call(c, r);
    if (!c.ecu) return false;
    wire::Reader rd(r.payload);
    if (r.type == Type::Format) {
        UartFormat f;
        f.baud = rd.u32();
        f.dataBits = rd.u8();
        f.parity = rd.u8();
        f.stopBits = rd.u8();
        // A baud rate of zero must not pass, as byteTimeUs would return zero and bytes would take
        // no time.
        if (!rd.ok || f.baud == 0 || f.baud > kUartClockHz || f.dataBits < 7 || f.dataBits > 9 ||
            f.stopBits < 1 || f.stopBits > 2)
            return false;
        c.ecu->setFormat(f);
        return true;
    }
    if (r.type == Type::Transmit) {
        const uint64_t at = rd.u64();
        const uint32_t gap = rd.u32();
        auto bytes = rd.rest();
        if (!rd.ok || bytes.empty() || bytes.size() > wire::kMaxTransmit || gap > 10000000u)
            return false;
        // The start time counts on the server's clock. One that has already passed means at once,
        // since the scheduler moves it up to now.
        c.ecu->transmit(std::move(bytes), at, gap);
        return true;
    }
    return false;
}

} // namespace klinesim
