/*
 * Serves testers from one thread that polls a wake pipe, a listening TCP socket, a UDP socket and
 * the connected clients. Bytes from a client collect in its buffer, are cut into whole messages
 * and dispatched by type; diagnostic requests go through the simulated ECUs, and TCP output leaves
 * through one function that can merge or split it. Identification answers and the announcements
 * after the start wait in a queue of due times. Commands only record a request under a lock and
 * wake the thread, which alone touches clients and queue while it runs. stop() joins it before
 * closing any descriptor.
 */
#include "simdoip/DoipEntity.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <doip/doip_header.h>
#include <platform/clock.h>
#include <platform/net.h>

using namespace doipwire;

namespace simdoip {

// One tester connection. The struct does not close fd itself, so whoever drops a client (stop,
// runCommands, readClient) must close it first. rx holds received bytes that do not yet make a
// whole message.
struct CDoipEntity::Client {
    int fd = -1;
    Endpoint peer;
    std::vector<uint8_t> rx;
    bool sentNack = false; // the tester answered something with a generic header NACK
};

namespace {

std::vector<uint8_t> message(uint8_t version, uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(kHeaderSize);
    writeHeader(m.data(), version, type, static_cast<uint32_t>(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

std::vector<uint8_t> headerNack(uint8_t version, uint8_t code) {
    return message(version, kHeaderNack, {code});
}

void add16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// A hostile entity's version bytes in place of the honest ones.
std::vector<uint8_t> withHeader(std::vector<uint8_t> m, const std::optional<HeaderBytes>& h) {
    // Only the two version bytes change; type and length stay correct, so the receiver still sees
    // where the message ends.
    if (h && m.size() >= 2) {
        m[0] = h->version;
        m[1] = h->inverse;
    }
    return m;
}

// Answers go out in the request's version; a version the entity does not know gets 0x02.
uint8_t answerVersion(uint8_t requested) {
    return requested == 0x01 || requested == 0x02 || requested == 0x03 ? requested : 0x02;
}

} // namespace

CDoipEntity::CDoipEntity(EntityConfig config) : config_(std::move(config)) {
    // Each address gets its own responder with the same script. An address listed twice keeps its
    // first responder, since emplace does not replace.
    for (uint16_t a : config_.ecus) {
        simecu::UdsResponderConfig c;
        c.vin = config_.vin;
        c.nrcs = config_.nrcs;
        // An empty answer list makes the responder stay silent on that request.
        for (const auto& r : config_.unanswered)
            c.answers.push_back({r, {}});
        ecus_.emplace(a, simecu::CUdsResponder(c));
    }
}

CDoipEntity::~CDoipEntity() {
    stop();
}

namespace {

// Whether the address (network order) is one of this host's own, so that what is sent to it
// never leaves the machine.
bool isOwnAddress(uint32_t address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    for (ifaddrs* i = list; i && !own; i = i->ifa_next)
        own = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
              reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
    ::freeifaddrs(list);
    return own;
}

} // namespace

// Sets up sockets, pipe and capture before the thread exists. Each failure after the address
// checks goes through stop(), which copes with a half-built entity because descriptors not yet
// opened are -1.
bool CDoipEntity::start(std::string& why) {
    in_addr a{};
    if (inet_pton(AF_INET, config_.address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        why = "address must be a loopback address 127.x.x.x: " + config_.address;
        return false;
    }
    address_ = ntohl(a.s_addr);
    // The target may be a loopback address or one of the host's own. When the setting is empty,
    // announceAddress_ keeps 0x7FFFFFFF, which is 127.255.255.255.
    if (!config_.announceTo.empty()) {
        in_addr t{};
        if (inet_pton(AF_INET, config_.announceTo.c_str(), &t) != 1 ||
            ((ntohl(t.s_addr) >> 24) != 127 && !isOwnAddress(t.s_addr))) {
            why = "announcements go only to this host: " + config_.announceTo;
            return false;
        }
        announceAddress_ = ntohl(t.s_addr);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = a;

    tcpFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    plat::setReuseAddr(tcpFd_);
    local.sin_port = htons(config_.tcpPort);
    if (tcpFd_ < 0 || ::bind(tcpFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(tcpFd_, 8) != 0) {
        // The text is built before stop(), whose close calls could change errno.
        why = "cannot listen on TCP " + config_.address + ":" + std::to_string(config_.tcpPort) +
              ": " + std::strerror(errno);
        stop();
        return false;
    }
    // With port 0 the kernel has picked a port, so the real one is read back. The socket is then
    // made non-blocking because runCommands accepts until nothing is left; a blocking accept would
    // hang the thread there.
    tcpPort_ = plat::localPort(tcpFd_);
    ::fcntl(tcpFd_, F_SETFL, ::fcntl(tcpFd_, F_GETFL) | O_NONBLOCK);

    udpFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    local.sin_port = htons(config_.udpPort);
    if (udpFd_ < 0 || ::setsockopt(udpFd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(udpFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        why = "cannot bind UDP " + config_.address + ":" + std::to_string(config_.udpPort) + ": " +
              std::strerror(errno);
        stop();
        return false;
    }
    udpPort_ = plat::localPort(udpFd_);

    // Both ends are non-blocking: notify() must not block while its caller holds commandLock_, and
    // the loop reads until the pipe is empty.
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = "cannot make a pipe";
        stop();
        return false;
    }
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
    if (!config_.pcapPath.empty() && !pcap_.open(config_.pcapPath)) {
        why = "cannot write " + config_.pcapPath;
        stop();
        return false;
    }
    const uint64_t now = plat::monoMs();
    // The queue can be filled without a lock as the thread does not run yet. Three announcements
    // fall due at now, now + 500 and now + 1000 ms.
    for (uint32_t i = 0; i < config_.announceAtStart; ++i)
        pending_.push_back(
            {now + 500u * i, announcement(0x02), announceAddress_, config_.announcePort});
    // Must be set before the thread starts, or loop() could see false and return at once.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return true;
}

// Can be called repeatedly, and the destructor calls it again. The order matters: clear the flag,
// wake the poll that may be sleeping without a timeout, join, and only then close what the thread
// was using. It must not be called from the note callback, which runs on the thread being joined.
void CDoipEntity::stop() {
    running_ = false;
    notify();
    if (thread_.joinable()) thread_.join();
    for (auto& c : clients_)
        ::close(c->fd);
    clients_.clear();
    for (int* fd : {&tcpFd_, &udpFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    pcap_.close();
}

// A failed write to a full pipe does no harm: the bytes already in it will wake the poll.
void CDoipEntity::notify() {
    if (wakeWrite_ >= 0) {
        uint8_t b = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
    }
}

// The request is a flag, not a count, so several calls before the thread wakes give one
// announcement. The flag is set before the wake byte is written, so the thread finds it when it
// looks.
void CDoipEntity::announce() {
    std::lock_guard<std::mutex> g(commandLock_);
    announceCommand_ = true;
    notify();
}

void CDoipEntity::closeClients() {
    std::lock_guard<std::mutex> g(commandLock_);
    closeCommand_ = true;
    notify();
}

void CDoipEntity::sendAliveCheck() {
    std::lock_guard<std::mutex> g(commandLock_);
    aliveCommand_ = true;
    notify();
}

// Unlike the flags, raw messages are queued, so each call is carried out, in order.
void CDoipEntity::sendRaw(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(commandLock_);
    rawCommands_.push_back(bytes);
    notify();
}

// n is compared with the total since construction, not with the responses since this call. Returns
// false when the time runs out first.
bool CDoipEntity::waitAliveResponses(uint32_t n, int timeoutMs) {
    std::unique_lock<std::mutex> g(counterLock_);
    return counterSignal_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                   [&] { return aliveResponses_ >= n; });
}

bool CDoipEntity::waitClosedAfterNack(uint32_t n, int timeoutMs) {
    std::unique_lock<std::mutex> g(counterLock_);
    return counterSignal_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                   [&] { return closedAfterNack_ >= n; });
}

// Takes the requests in one step and acts after releasing the lock, so callers do not wait for
// sends. Within a batch the order is fixed, whatever the order of the calls: raw bytes and alive
// check per client, then the announcement, then closing. Raw bytes queued along with a close are
// therefore sent before it.
void CDoipEntity::runCommands() {
    std::vector<std::vector<uint8_t>> raw;
    bool ann, close, alive;
    {
        std::lock_guard<std::mutex> g(commandLock_);
        raw.swap(rawCommands_);
        ann = announceCommand_;
        close = closeCommand_;
        alive = aliveCommand_;
        announceCommand_ = closeCommand_ = aliveCommand_ = false;
    }
    // A client whose connect has returned is in the accept queue: take it before acting, so a
    // command right after a connect reaches that client.
    while (acceptClient()) {
    }
    // Raw bytes take the usual send path without any header check, so splitAfter cuts them too.
    for (auto& c : clients_) {
        for (auto& r : raw)
            sendTcp(*c, {r});
        if (alive) sendTcp(*c, {message(0x02, kAliveCheckRequest, {})});
    }
    // Announcements go to the tester's listening port.
    if (ann) sendUdp(announceAddress_, config_.announcePort, announcement(0x02));
    if (close) {
        // These closes are the entity's own, so they do not count in closedAfterNack_.
        for (auto& c : clients_)
            ::close(c->fd);
        clients_.clear();
    }
}

void CDoipEntity::loop() {
    while (running_) {
        // Rebuilt every turn because clients come and go. The first three places are fixed;
        // clients start at index 3.
        std::vector<pollfd> fds = {
            {wakeRead_, POLLIN, 0}, {tcpFd_, POLLIN, 0}, {udpFd_, POLLIN, 0}};
        for (auto& c : clients_)
            fds.push_back({c->fd, POLLIN, 0});
        // -1 sleeps until something happens. Otherwise the nearest due time wins: entries due in
        // 500 and 1000 ms give 500, an overdue one gives 0. The cap of 60000 keeps the cast to int
        // in range; a longer delay just takes several turns.
        int timeout = -1;
        uint64_t now = plat::monoMs();
        for (auto& p : pending_) {
            int left =
                p.dueMs > now ? static_cast<int>(std::min<uint64_t>(p.dueMs - now, 60000)) : 0;
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        // After a signal the revents are still the zeros set above, so the turn only looks at the
        // pending queue.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        // stop() wakes the poll as well; commands not yet picked up are dropped here.
        if (!running_) break;
        if (fds[0].revents) {
            // The pipe is emptied before the commands are taken. A command arriving in between
            // leaves its own byte behind and wakes the next poll, so none is lost.
            uint8_t b[64];
            while (::read(wakeRead_, b, sizeof b) > 0) {
            }
            runCommands();
        }
        if (fds[1].revents & POLLIN) acceptClient();
        if (fds[2].revents & POLLIN) readDatagram();
        // Clients may go while reading: walk the descriptors polled, not the list.
        for (size_t i = 3; i < fds.size(); ++i) {
            // Any event counts, not only POLLIN: a hangup or an error must reach recv, which then
            // removes the client.
            if (!fds[i].revents) continue;
            auto it = std::find_if(clients_.begin(), clients_.end(),
                                   [&](auto& c) { return c->fd == fds[i].fd; });
            if (it != clients_.end()) readClient(**it);
        }
        // The clock is read again so that an identification answer queued in this turn without
        // delay goes out now.
        now = plat::monoMs();
        for (size_t i = 0; i < pending_.size();) {
            if (pending_[i].dueMs <= now) {
                // The entry is moved out before the erase, and i stays because the next entry
                // slides into its place.
                Pending p = std::move(pending_[i]);
                pending_.erase(pending_.begin() + static_cast<long>(i));
                sendUdp(p.address, p.port, p.bytes);
            } else {
                ++i;
            }
        }
    }
}

// Returns false when no connection is waiting, which ends the loop in runCommands. A client
// accepted during a turn is first polled in the next one.
bool CDoipEntity::acceptClient() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = ::accept4(tcpFd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd < 0) return false;
    plat::setNoDelay(fd, true);
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->peer = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    clients_.push_back(std::move(c));
    return true;
}

// Does one recv per wake-up; what does not fit the buffer makes the next poll return again. When
// the peer has closed or recv fails, the client is destroyed, so the caller must not use c
// afterwards.
void CDoipEntity::readClient(Client& c) {
    uint8_t buffer[4096];
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return;
        // A reset counts as a close here, just as an orderly end does.
        if (c.sentNack) {
            {
                std::lock_guard<std::mutex> g(counterLock_);
                ++closedAfterNack_;
            }
            counterSignal_.notify_all();
            if (config_.note) config_.note("tester closed the connection after a header NACK");
        }
        // A copy is needed because remove_if and erase destroy the Client that c refers to while
        // the comparison still needs the number.
        int fd = c.fd;
        ::close(fd);
        clients_.erase(
            std::remove_if(clients_.begin(), clients_.end(), [&](auto& x) { return x->fd == fd; }),
            clients_.end());
        return;
    }
    // Captured before parsing, so malformed bytes show up in the capture too.
    pcap_.tcp(c.peer, {address_, tcpPort_}, buffer, static_cast<size_t>(n));
    c.rx.insert(c.rx.end(), buffer, buffer + n);
    // One recv may bring several messages or part of one. Whole ones are handled in turn and a
    // remainder stays in rx for the next call.
    while (c.rx.size() >= kHeaderSize) {
        Header h;
        HeaderCheck r = checkHeader(c.rx.data(), c.rx.size(), h);
        if (r == kInvalid) { // the stream cannot be trusted any more
            sendTcp(c, {headerNack(0x02, kNackPattern)});
            c.rx.clear();
            return;
        }
        uint8_t v = answerVersion(h.version);
        // Checked before completeness, so an oversized length is refused from the header alone
        // instead of collecting its payload. The rest of the buffer goes too, since the next
        // message boundary would lie beyond the refused payload.
        if (h.length > kMaxPayloadLength) {
            sendTcp(c, {headerNack(v, kNackTooLarge)});
            c.rx.clear();
            return;
        }
        if (r == kIncomplete) return;
        size_t total = kHeaderSize + h.length;
        std::vector<uint8_t> m(c.rx.begin(), c.rx.begin() + static_cast<long>(total));
        c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<long>(total));
        handleTcp(c, m.data(), m.size());
    }
}

// Expects exactly one complete message whose header readClient has already accepted, which is why
// the result of checkHeader is not looked at again.
void CDoipEntity::handleTcp(Client& c, const uint8_t* m, size_t length) {
    Header h;
    checkHeader(m, length, h);
    uint8_t v = answerVersion(h.version);
    const uint8_t* p = m + kHeaderSize;
    switch (h.type) {
    // Gets no answer of its own. The mark on the client lets readClient recognise a later close as
    // the tester's reaction.
    case kHeaderNack: {
        c.sentNack = true;
        ++headerNacks_;
        char text[40];
        // 0xFF is printed when the NACK came without a code byte.
        std::snprintf(text, sizeof text, "header NACK 0x%02X received",
                      h.length >= 1 ? p[0] : 0xFFu);
        if (config_.note) config_.note(text);
        return;
    }
    case kRoutingRequest: {
        // The longer form has four more bytes at the end; either way the tester address can be
        // read from the first two.
        if (h.length != 7 && h.length != 11) {
            sendTcp(c, {headerNack(v, kNackInvalidLength)});
            return;
        }
        // Counts requests that routingNack refuses as well, but not those of a wrong length.
        ++routingRequests_;
        if (config_.routingNack) {
            sendTcp(c, {headerNack(v, *config_.routingNack)});
            return;
        }
        const auto& codes = config_.routingCodes;
        // With codes {0x00, 0x10} the first activation gets 0x00 and every later one 0x10. The
        // index is shared by all connections, so a reconnecting tester continues the sequence. An
        // empty list means 0x10.
        uint8_t code = codes.empty() ? 0x10 : codes[std::min(routingIndex_, codes.size() - 1)];
        ++routingIndex_;
        std::vector<uint8_t> payload;
        add16(payload, config_.answerTester ? config_.answerTester : get16(p));
        add16(payload, config_.logicalAddress);
        payload.push_back(code);
        // Two addresses and the code make 5 bytes; zeros fill up to 9, or to 13 with the OEM
        // field.
        payload.resize(config_.routingOem ? 13 : 9, 0);
        sendTcp(c, {withHeader(message(v, kRoutingResponse, payload), config_.routingHeader)});
        return;
    }
    case kAliveCheckResponse:
        if (h.length != 2) {
            sendTcp(c, {headerNack(v, kNackInvalidLength)});
            return;
        }
        {
            // The counter is atomic, yet it is raised under the lock: otherwise a waiter could
            // test it, miss the change and then sleep through the notification.
            std::lock_guard<std::mutex> g(counterLock_);
            ++aliveResponses_;
        }
        counterSignal_.notify_all();
        return;
    case kDiagnostic:
        // Two addresses of two bytes and at least one byte of request make 5, so handleDiagnostic
        // never sees an empty request.
        if (h.length < 5) {
            sendTcp(c, {headerNack(v, kNackInvalidLength)});
            return;
        }
        if (h.length > 65536) { // more than the entity buffers
            sendTcp(c, {headerNack(v, kNackOutOfMemory)});
            return;
        }
        handleDiagnostic(c, v, p, h.length);
        return;
    default:
        sendTcp(c, {headerNack(v, kNackUnknownType)});
    }
}

// Builds the acknowledge and the answers of all addressed ECUs first and sends them in one call,
// which is what lets merge join them. A functional request reaches the ECUs in ascending address
// order.
void CDoipEntity::handleDiagnostic(Client& c, uint8_t v, const uint8_t* p, uint32_t length) {
    uint16_t source = get16(p), target = get16(p + 2);
    std::vector<uint8_t> request(p + 4, p + length);
    bool functional = target == 0xE400;
    std::vector<uint16_t> targets;
    if (functional)
        for (auto& e : ecus_)
            targets.push_back(e.first);
    else if (ecus_.count(target))
        targets.push_back(target);

    // Swaps the addresses and echoes the request. Request 3E 00 from tester 0x0E00 to 0x1010 with
    // code 0x00 gives the payload 10 10 0E 00 00 3E 00.
    auto ack = [&](uint16_t type, uint8_t code) {
        std::vector<uint8_t> payload;
        add16(payload, target);
        add16(payload, source);
        payload.push_back(code);
        payload.insert(payload.end(), request.begin(), request.end());
        return message(v, type, payload);
    };
    // An unknown target is refused in Silent mode too. A refused request does not reach any
    // responder, so it uses up none of their scripted answers.
    if (targets.empty() || config_.diagReply == DiagReply::NackUnknownTarget) {
        sendTcp(c, {ack(kDiagnosticNack, 0x03)});
        return;
    }
    std::vector<std::vector<uint8_t>> out;
    // Silent leaves out only the acknowledge; the ECUs still answer.
    if (config_.diagReply == DiagReply::Ack) out.push_back(ack(kDiagnosticAck, config_.ackCode));
    for (uint16_t ecu : targets) {
        for (auto& a : ecus_.at(ecu).handle(request, functional)) {
            std::vector<uint8_t> payload;
            // The answer names the ECU itself, also when the request went to the functional
            // address.
            add16(payload, ecu);
            add16(payload, source);
            payload.insert(payload.end(), a.data.begin(), a.data.end());
            out.push_back(withHeader(message(v, kDiagnostic, payload), config_.diagHeader));
        }
    }
    sendTcp(c, out);
}

// Merging comes first and splitting second, so with both set the joined bytes are cut once. An
// empty list sends nothing.
void CDoipEntity::sendTcp(Client& c, const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<std::vector<uint8_t>> segments;
    if (config_.merge) {
        std::vector<uint8_t> all;
        for (auto& m : messages)
            all.insert(all.end(), m.begin(), m.end());
        segments.push_back(std::move(all));
    } else {
        segments = messages;
    }
    for (auto& s : segments) {
        // There is one cut at most. With splitAfter 5, a 12-byte segment goes out as bytes 0 to 5
        // and 5 to 12; a segment of 5 bytes or fewer stays whole, and its empty second part is
        // skipped below.
        size_t cut = config_.splitAfter && config_.splitAfter < s.size() ? config_.splitAfter : 0;
        for (auto [from, to] : {std::pair<size_t, size_t>{0, cut ? cut : s.size()},
                                std::pair<size_t, size_t>{cut ? cut : s.size(), s.size()}}) {
            if (from == to) continue;
            // On failure the remaining messages are dropped, but the client stays listed; removing
            // it is left to readClient. Only bytes that were sent are captured.
            if (plat::sendAll(c.fd, s.data() + from, to - from) < 0) return;
            pcap_.tcp({address_, tcpPort_}, c.peer, s.data() + from, to - from);
        }
    }
}

// Takes address and port in host order. A failed send is not reported; it is only missing from the
// capture.
void CDoipEntity::sendUdp(uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    if (::sendto(udpFd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) == static_cast<ssize_t>(bytes.size()))
        pcap_.udp({address_, udpPort_}, {address, port}, bytes.data(), bytes.size());
}

std::vector<uint8_t> CDoipEntity::announcement(uint8_t version) const {
    // The VIN is cut or padded with '0' to 17 characters, so the fields after it keep their
    // offsets: 17 + 2 + 6 + 6 + 1 = 32 bytes, or 33 with the sync status.
    std::vector<uint8_t> payload(config_.vin.begin(), config_.vin.end());
    payload.resize(17, '0');
    add16(payload, config_.logicalAddress);
    payload.insert(payload.end(), config_.eid, config_.eid + 6);
    payload.insert(payload.end(), config_.gid, config_.gid + 6);
    payload.push_back(0x00); // no further action
    if (config_.syncStatus) payload.push_back(0x00);
    return withHeader(message(version, kAnnouncement, payload), config_.identHeader);
}

// Each datagram is taken as one whole message. Nothing is kept for a later one, so an incomplete
// message is refused at once.
void CDoipEntity::readDatagram() {
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n =
        ::recvfrom(udpFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    uint32_t peer = ntohl(from.sin_addr.s_addr);
    uint16_t port = ntohs(from.sin_port);
    pcap_.udp({peer, port}, {address_, udpPort_}, buffer, static_cast<size_t>(n));
    Header h;
    HeaderCheck r = checkHeader(buffer, static_cast<size_t>(n), h);
    uint8_t v = answerVersion(h.version);
    std::vector<uint8_t> answer;
    if (r == kInvalid) {
        answer = headerNack(0x02, kNackPattern);
    } else if (h.length > kMaxPayloadLength) {
        answer = headerNack(v, kNackTooLarge);
    } else if (r != kComplete) {
        answer = headerNack(v, kNackInvalidLength);
    } else if (h.type == kVehicleIdRequest || h.type == kVehicleIdRequestVin) {
        // A plain request has no payload; one by VIN carries exactly 17 characters. This check
        // also ensures that the comparison below has 17 bytes to read.
        uint32_t want = h.type == kVehicleIdRequest ? 0 : 17;
        if (h.length != want) {
            answer = headerNack(v, kNackInvalidLength);
        } else if (h.type == kVehicleIdRequestVin &&
                   (config_.vin.size() != 17 ||
                    std::memcmp(buffer + kHeaderSize, config_.vin.data(), 17) != 0)) {
            return; // another vehicle's VIN: silence
        } else {
            // Queued rather than slept on, so other testers are served during the delay. The
            // header NACKs below are not delayed.
            pending_.push_back(
                {plat::monoMs() + config_.identDelayMs, announcement(v), peer, port});
            return;
        }
    } else if (h.type == kAnnouncement) {
        return; // another entity's announcement
    } else {
        answer = headerNack(v, kNackUnknownType);
    }
    sendUdp(peer, port, answer);
}

} // namespace simdoip
