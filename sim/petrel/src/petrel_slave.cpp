/*
 * Runs one thread for the control port and one per open data port. The control thread takes one
 * connection at a time, reads requests by the length in their header and answers them through
 * handleRequest; entering diagnosis makes it open the data ports, whose threads exchange
 * acknowledged frames between the PC and a SlaveLink each. The scripted faults are shared by these
 * threads and taken under mutex_, so each is used once. restart closes the data ports alone; the
 * control connection ends when handleRequest returns false. stop ends the control thread first,
 * then the data ports.
 */
#include "petrelsim/petrel_slave.h"

#include "petrelwire/idea.h"
#include "petrelwire/petrel_control.h"

#include "platform/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace petrelsim {

using namespace petrelwire;

namespace {

// Upper bound on how long a waiting thread takes to notice a stop flag, since each poll ends after
// this time at the latest.
constexpr int kPollMs = 200;
// The longest request the slave takes: a code chunk with its flags byte.
constexpr unsigned kRequestMax = kControlHeaderBytes + 1 + kChunkMax;
constexpr unsigned kImageHeaderBytes = 30;

std::string hex16(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

int listenOn(const std::string& address, uint16_t port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    plat::setReuseAddr(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        close(fd);
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Waits for a connection while `stopping` is clear: the connection, or -1.
int acceptWhile(int listener, const std::atomic<bool>& stopping) {
    while (!stopping.load()) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            plat::setNoDelay(fd, true);
            return fd;
        }
    }
    return -1;
}

// Reads exactly n bytes: false on the peer's end, an error or the stop.
bool readExact(int fd, uint8_t* to, size_t n, const std::atomic<bool>& stopping) {
    size_t got = 0;
    while (got < n) {
        if (stopping.load()) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return false;
        // There is no overall time limit: an idle peer keeps the connection until it closes or the
        // flag is set. With n 0 the loop is skipped and the result is true, as an empty payload
        // needs.
        if (ready <= 0) continue;
        const ssize_t r = recv(fd, to + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

std::vector<uint8_t> u16Reply(uint16_t v) {
    std::vector<uint8_t> out;
    putU16(out, v);
    return out;
}

std::vector<uint8_t> u32Reply(uint32_t v) {
    std::vector<uint8_t> out(4);
    petrelwire::putU32(out.data(), v);
    return out;
}

bool parseNumber(const std::string& s, uint32_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal and 0x forms alike, so 0x4033 and 16435 are the same. *end catches
    // trailing characters, errno a value too large for unsigned long.
    const unsigned long n = std::strtoul(s.c_str(), &end, 0);
    if (errno || *end || n > 0xFFFFFFFFul) return false;
    *v = uint32_t(n);
    return true;
}

} // namespace

// Splits at the first colon; the kind decides how the rest is read. "long:0x4033:600" gives
// request 0x4033 and value 600, the second colon being required.
bool parseFault(const std::string& text, Fault* fault) {
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    Fault f{};
    uint32_t v = 0;
    if (kind == "data-silent") {
        f.kind = Fault::DataSilent;
        *fault = f;
        return rest.empty();
    }
    if (kind == "ack" || kind == "frame") {
        if (!parseNumber(rest, &v) || v > 0xFFFF) return false;
        f.kind = kind == "ack" ? Fault::Ack : Fault::Frame;
        f.value = v;
        *fault = f;
        return true;
    }
    std::string request = rest;
    std::string value;
    if (kind == "long") {
        const size_t second = rest.find(':');
        if (second == std::string::npos) return false;
        request = rest.substr(0, second);
        if (!parseNumber(rest.substr(second + 1), &v) || v > 0xFFFF) return false;
        f.value = v;
    }
    uint32_t code = 0;
    if (!parseNumber(request, &code) || code > 0xFFFF) return false;
    f.request = uint16_t(code);
    if (kind == "code") {
        f.kind = Fault::WrongCode;
    } else if (kind == "undefined") {
        f.kind = Fault::Undefined;
    } else if (kind == "short") {
        f.kind = Fault::ShortLength;
    } else if (kind == "long") {
        f.kind = Fault::LongLength;
    } else if (kind == "silent") {
        f.kind = Fault::Silent;
    } else {
        return false;
    }
    *fault = f;
    return true;
}

// What one data port's thread works with. restart reads fd and sets stopping from another thread,
// hence the atomics; the listener is closed only after the thread has ended.
struct PetrelSlave::DataPort {
    size_t index = 0;
    uint16_t port = 0;
    int listener = -1;
    std::atomic<int> fd{-1};
    std::atomic<bool> stopping{false};
    std::unique_ptr<slsim::SlaveLink> link;
    std::thread thread;
};

PetrelSlave::PetrelSlave(PetrelConfig config, EventSink events)
    : config_(std::move(config)), events_(std::move(events)) {}

PetrelSlave::~PetrelSlave() {
    stop();
}

void PetrelSlave::say(const std::string& line) {
    if (events_) events_(line);
}

bool PetrelSlave::start(std::string& error) {
    // The socket listens before the thread exists, so a client can connect as soon as start
    // returns; with port 0 the real number is read back from the socket.
    listener_ = listenOn(config_.address, config_.controlPort, error);
    if (listener_ < 0) return false;
    controlPort_ = plat::localPort(listener_);
    control_ = std::thread(&PetrelSlave::controlLoop, this);
    return true;
}

void PetrelSlave::stop() {
    // A second call returns at once, so the destructor may follow an explicit stop.
    if (stopping_.exchange(true)) return;
    // The control thread goes first: it polls the listener closed next and could otherwise open
    // new data ports while restart is clearing them.
    if (control_.joinable()) control_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    restart(); // the data ports
}

slsim::SlaveLink* PetrelSlave::module(size_t i) {
    std::lock_guard<std::mutex> g(mutex_);
    return i < data_.size() ? data_[i]->link.get() : nullptr;
}

bool PetrelSlave::takeControlFault(uint16_t request, Fault* out) {
    // Depends on the order of Fault::Kind. Without the kind test a request with code 0 would take
    // a data fault, whose request field stays 0.
    return takeFirst(
        [request](const Fault& f) { return f.kind <= Fault::Silent && f.request == request; }, out);
}

bool PetrelSlave::takeDataFault(Fault::Kind kind, Fault* out) {
    return takeFirst([kind](const Fault& f) { return f.kind == kind; }, out);
}

// Faults are used in the order they were given. matches runs with mutex_ held and so must not take
// it.
bool PetrelSlave::takeFirst(const std::function<bool(const Fault&)>& matches, Fault* out) {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = config_.faults.begin(); it != config_.faults.end(); ++it) {
        if (!matches(*it)) continue;
        *out = *it;
        config_.faults.erase(it);
        return true;
    }
    return false;
}

void PetrelSlave::controlLoop() {
    while (!stopping_.load()) {
        const int fd = acceptWhile(listener_, stopping_);
        if (fd < 0) break;
        controlFd_ = fd;
        say("control connected");
        serveControl(fd);
        controlFd_ = -1;
        close(fd);
    }
}

void PetrelSlave::serveControl(int fd) {
    for (;;) {
        uint8_t header[kControlHeaderBytes];
        if (!readExact(fd, header, sizeof header, stopping_)) {
            say("control closed");
            return;
        }
        const uint16_t code = getU16(header);
        const uint16_t length = getU16(header + 2);
        // The length counts the header too, so the subtraction below cannot go under zero; a
        // request with 8 payload bytes says 12.
        if (length < kControlHeaderBytes || length > kRequestMax) {
            say("bad request length " + std::to_string(length));
            return;
        }
        std::vector<uint8_t> payload(length - kControlHeaderBytes);
        if (!readExact(fd, payload.data(), payload.size(), stopping_)) {
            say("control closed");
            return;
        }
        if (!handleRequest(fd, code, payload)) return;
    }
}

bool PetrelSlave::reply(int fd, uint16_t request, const std::vector<uint8_t>& payload) {
    Fault f{};
    const bool faulty = takeControlFault(request, &f);
    if (faulty && f.kind == Fault::Silent) {
        say("silent " + hex16(request));
        // True keeps the connection open: the PC is to see a missing answer, not a closed socket.
        return true;
    }
    uint16_t code = replyCode(request);
    uint16_t length = uint16_t(kControlHeaderBytes + payload.size());
    std::vector<uint8_t> body = payload;
    if (faulty && f.kind == Fault::WrongCode) code = uint16_t(request + kReplyOffset + 1);
    if (faulty && f.kind == Fault::Undefined) code = kReplyUndefined;
    if (faulty && f.kind == Fault::ShortLength) {
        length = 2;
        body.clear();
    }
    if (faulty && f.kind == Fault::LongLength) {
        length = uint16_t(f.value);
        // A longer length pads the real payload with zeros, a shorter one cuts it: with 8 bytes to
        // send, 20 gives 16 bytes and 6 gives 2.
        body.resize(length > kControlHeaderBytes ? length - kControlHeaderBytes : 0, 0);
    }
    std::vector<uint8_t> out;
    putU16(out, code);
    putU16(out, length);
    out.insert(out.end(), body.begin(), body.end());
    return plat::sendAll(fd, out.data(), out.size()) == long(out.size());
}

bool PetrelSlave::handleRequest(int fd, uint16_t code, const std::vector<uint8_t>& payload) {
    switch (code) {
    case kReqChallenge: {
        std::random_device random;
        for (uint8_t& b : challenge_)
            b = uint8_t(random());
        say("challenge");
        return reply(fd, code, std::vector<uint8_t>(challenge_, challenge_ + sizeof challenge_));
    }
    case kReqAnswer: {
        uint8_t expected[kChallengeBytes];
        ideaEncrypt(config_.key, challenge_, expected);
        const bool ok = payload.size() == kChallengeBytes &&
                        std::memcmp(payload.data(), expected, kChallengeBytes) == 0;
        std::memset(expected, 0, sizeof expected);
        say(ok ? "logon accepted" : "logon refused");
        return reply(fd, code, u16Reply(ok ? 1 : 0));
    }
    case kReqServerVersion:
        say("server version");
        // The Condor bit is left off for kOldServerVersion even when condor is set; for a Condor,
        // version 40000 goes out as 1073781824.
        return reply(fd, code,
                     u32Reply(config_.serverVersion == kOldServerVersion || !config_.condor
                                  ? config_.serverVersion
                                  : config_.serverVersion | kCondorBit));
    case kReqBiosVersion:
        say("bios version");
        return reply(fd, code, u32Reply(config_.biosVersion));
    case kReqServerCode:
    case kReqBiosCode: {
        const bool bios = code == kReqBiosCode;
        const char* what = bios ? "bios" : "server";
        if (payload.empty()) return reply(fd, code, u16Reply(1));
        const uint8_t flags = payload[0];
        // A first chunk drops whatever an unfinished download left; both kinds of download gather
        // in the same buffer. A chunk may carry both flags and is then a whole image.
        if (flags & kChunkFirst) image_.clear();
        image_.insert(image_.end(), payload.begin() + 1, payload.end());
        say(std::string(what) + " chunk flags=" + std::to_string(flags) +
            " bytes=" + std::to_string(payload.size() - 1));
        // The reply leaves before the image is evaluated, so after the last BIOS chunk the PC
        // still gets it ahead of the restart.
        if (!reply(fd, code, u16Reply(0))) return false;
        if (!(flags & kChunkLast)) return true;
        uint32_t version = 0;
        // An image shorter than its header gives version 0. Otherwise 400 at offset 12 and 5 at
        // offset 20 make 40005.
        if (image_.size() >= kImageHeaderBytes)
            version = uint32_t(getU16(image_.data() + 12)) * 100 + image_[20];
        say(std::string(what) + " loaded version=" + std::to_string(version) +
            " bytes=" + std::to_string(image_.size()));
        (bios ? config_.biosVersion : config_.serverVersion) = version;
        image_.clear();
        if (!bios) return true;
        say("restart"); // the new BIOS runs after a restart: every connection goes
        restart();
        return false;
    }
    case kReqEnterDiagnosis: {
        if (payload.size() < 6 || getU16(payload.data()) != config_.enterDiagWord) {
            say("enter diagnosis refused");
            return reply(fd, code, u16Reply(0));
        }
        // With reboots at 2 the first two valid requests are put off and the third opens the
        // ports.
        if (config_.reboots > 0) {
            --config_.reboots;
            say("rebooting");
            return reply(fd, code, u16Reply(kRebooting));
        }
        const uint16_t base = getU16(payload.data() + 2);
        const uint16_t delay = getU16(payload.data() + 4);
        // The ports listen before the reply goes out, so the PC can connect as soon as it reads
        // it. The count can be lower than config_.modules when a port could not be opened.
        const uint16_t opened = uint16_t(openDataPorts(base, config_.modules));
        say("enter diagnosis base=" + std::to_string(base) + " delay=" + std::to_string(delay) +
            " modules=" + std::to_string(opened));
        return reply(fd, code, u16Reply(opened));
    }
    case kReqKeepAlive:
        say("keep-alive");
        return true;
    case kReqCloseControl:
        say("close control");
        return reply(fd, code, {});
    case kReqCloseData:
        say("close data");
        return reply(fd, code, {});
    default: {
        say("undefined " + hex16(code));
        std::vector<uint8_t> out;
        putU16(out, kReplyUndefined);
        putU16(out, uint16_t(kControlHeaderBytes));
        return plat::sendAll(fd, out.data(), out.size()) == long(out.size());
    }
    }
}

size_t PetrelSlave::openDataPorts(uint16_t base, uint16_t count) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Asking again for the ports already open keeps them, with their connections and firmware
        // state. Any other base or count closes them all first, which also frees their port
        // numbers.
        if (!data_.empty() && data_[0]->port == base && data_.size() == count) return count;
    }
    restart();
    std::vector<std::unique_ptr<DataPort>> ports;
    // The sum is taken in 32 bits so that it cannot wrap: base 65535 with two modules opens that
    // one port and stops.
    for (uint16_t i = 0; i < count && uint32_t(base) + i <= 0xFFFF; ++i) {
        std::string error;
        const int listener = listenOn(config_.address, uint16_t(base + i), error);
        if (listener < 0) {
            say("data port " + std::to_string(base + i) + ": " + error);
            // Stopping at the first failure keeps the port number equal to base plus index for
            // every module.
            break;
        }
        auto port = std::make_unique<DataPort>();
        port->index = i;
        port->port = uint16_t(base + i);
        port->listener = listener;
        port->link = std::make_unique<slsim::SlaveLink>(config_.slave);
        ports.push_back(std::move(port));
    }
    std::lock_guard<std::mutex> g(mutex_);
    data_ = std::move(ports);
    // Threads start once data_ owns the ports; each keeps a plain pointer, valid until restart has
    // joined it.
    for (auto& port : data_)
        port->thread = std::thread(&PetrelSlave::dataLoop, this, port.get());
    return data_.size();
}

// Every data port goes: its connection, its listener and its thread.
void PetrelSlave::restart() {
    std::vector<std::unique_ptr<DataPort>> ports;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Taken out under the lock but joined without it, because a data thread takes mutex_ to
        // look for faults and the join would never end.
        ports.swap(data_);
    }
    for (auto& port : ports) {
        port->stopping = true;
        const int fd = port->fd.load();
        // Ends a wait in poll or recv at once; the thread itself closes the descriptor. stopping
        // is set before, so it does not accept again.
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        if (port->thread.joinable()) port->thread.join();
        close(port->listener);
    }
}

void PetrelSlave::dataLoop(DataPort* port) {
    while (!port->stopping.load()) {
        const int fd = acceptWhile(port->listener, port->stopping);
        if (fd < 0) break;
        port->fd = fd;
        say("data connected module=" + std::to_string(port->index));
        serveData(port, fd);
        port->fd = -1;
        close(fd);
    }
}

void PetrelSlave::serveData(DataPort* port, int fd) {
    std::vector<uint8_t> pending; // sent to the PC and not yet acknowledged, then what follows
    uint16_t lastSent = 0;
    std::vector<uint8_t> data(kFrameReceiveMax);
    uint8_t more[kFrameDataMax];
    for (;;) {
        uint8_t header[kFrameHeaderBytes];
        if (!readExact(fd, header, sizeof header, port->stopping)) break;
        const uint16_t n = getU16(header);
        // An acknowledgement counts for at most what the last frame carried, so the erase below
        // stays within pending.
        const uint16_t acknowledged = std::min(getU16(header + 2), lastSent);
        if (n > kFrameReceiveMax) {
            say("bad frame module=" + std::to_string(port->index) + " n=" + std::to_string(n));
            break;
        }
        if (!readExact(fd, data.data(), n, port->stopping)) break;
        port->link->fromHost(data.data(), n);
        if (config_.logFrames)
            say("frame module=" + std::to_string(port->index) + " n=" + std::to_string(n) +
                " ack=" + std::to_string(getU16(header + 2)));
        // Only confirmed bytes go; of 10 sent with 6 acknowledged, the other 4 lead the next
        // frame.
        pending.erase(pending.begin(), pending.begin() + acknowledged);
        Fault f{};
        // Once set, every module stays silent, as the flag is shared and nothing clears it;
        // incoming bytes still reach the firmware.
        if (takeDataFault(Fault::DataSilent, &f)) dataSilent_ = true;
        if (dataSilent_) {
            lastSent = 0;
            continue;
        }
        while (pending.size() < kFrameDataMax) {
            const size_t got = port->link->toHost(more, kFrameDataMax - pending.size());
            if (got == 0) break;
            pending.insert(pending.end(), more, more + got);
        }
        std::vector<uint8_t> out;
        uint16_t ack = n; // the slave stores every byte it gets
        if (takeDataFault(Fault::Ack, &f)) ack = uint16_t(f.value);
        if (takeDataFault(Fault::Frame, &f)) {
            putU16(out, uint16_t(f.value));
            putU16(out, ack);
            out.insert(out.end(), f.value, 0xEE);
            // The filler is not in pending, so an acknowledgement of it must not remove real
            // bytes; those go out with the next frame.
            lastSent = 0;
        } else {
            lastSent = uint16_t(std::min<size_t>(pending.size(), kFrameDataMax));
            putU16(out, lastSent);
            putU16(out, ack);
            out.insert(out.end(), pending.begin(), pending.begin() + lastSent);
        }
        if (plat::sendAll(fd, out.data(), out.size()) != long(out.size())) break;
    }
    say("data closed module=" + std::to_string(port->index));
}

} // namespace petrelsim
