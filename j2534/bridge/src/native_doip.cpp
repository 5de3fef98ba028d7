/*
 * Speaks DoIP over plain sockets: finds an entity by UDP, connects by TCP, activates routing and
 * then carries diagnostic messages both ways. DoipConnect runs these steps in order on the
 * caller's thread and only then starts the receive thread, which from that point is the socket's
 * sole reader. That thread queues incoming diagnostic data for DoipReceive and answers alive
 * checks itself. Writers share the socket under sendLock, and queueLock ties the queue to the
 * running flag. Stop ends the thread before the descriptor is closed, and both DoipClose and the
 * session's destructor go through it.
 */
#include "native_doip.h"

#include "bridge_log.h"
#include "bridge_settings.h"

#include "doip/doip_header.h"
#include "platform/destination_guard.h"
#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace ptb {

using namespace doipwire;
using Clock = std::chrono::steady_clock;

// Owns the socket and the receive thread; destroying it stops both. Where locks nest, closeLock is
// taken first, and neither queueLock nor sendLock may be held while the thread is joined, because
// the thread takes both.
struct NativeDoipSession {
    int fd = plat::kInvalidSocket;
    std::string targetIp;
    uint16_t targetPort = 0;
    uint16_t testerAddress = 0;
    std::atomic<uint16_t> entityAddress{0};
    uint8_t activationType = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> routingActive{false};
    std::thread receiveThread;
    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<std::vector<uint8_t>> queue;
    std::mutex sendLock;
    std::mutex closeLock;                     // one closer joins the thread
    uint32_t rxDiagLogs = 0, rxOtherLogs = 0; // receive thread only
    // Atomic because senders count their message before they take sendLock.
    std::atomic<uint32_t> txDiagLogs{0};

    ~NativeDoipSession() { Stop(); }
    void Stop();
};

namespace {

constexpr uint8_t kVersion = 0x02;
// Tested before the payload buffer is resized, so a length field from the network cannot force a
// large allocation during activation.
constexpr uint32_t kRoutingPayloadCap = 4096;
constexpr size_t kDiscoveryDatagramBytes = 512;
constexpr uint32_t kLoggedDiagnostics = 5;
constexpr uint32_t kLoggedOthers = 3;

std::mutex g_tagLock;
std::string g_tag; // empty: derived from the settings
std::atomic<DoipDatagramSender> g_sender{nullptr};

void Log(const std::string& text) {
    WriteLog(DoipLogTag() + ": " + text);
}

// Returns false so that callers can set the error and leave in one statement.
bool Fail(std::string& error, const char* text) {
    error = DoipLogTag() + ": " + text;
    return false;
}

std::string Hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
}

// At most 32 bytes, lower case, " ..." when there were more.
std::string HexDump(const uint8_t* p, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n && i < 32; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        out += b;
    }
    if (n > 32) out += " ...";
    return out;
}

bool ParseIpv4(const std::string& text, in_addr& out) {
    return !text.empty() && inet_pton(AF_INET, text.c_str(), &out) == 1;
}

void CloseSocket(int& fd) {
    if (fd != plat::kInvalidSocket) ::close(fd);
    fd = plat::kInvalidSocket;
}

// Reads exactly n bytes; false when the connection closed, failed or the deadline passed
// (`timedOut` tells the last apart).
bool ReadExact(int fd, uint8_t* p, size_t n, const Clock::time_point* deadline, bool& timedOut) {
    // With a deadline, each pass waits only for the time still left, so data trickling in byte by
    // byte cannot stretch the total. Less than one whole millisecond left truncates to 0 and
    // counts as timed out. Without a deadline, recv blocks until data comes or the socket is shut
    // down.
    timedOut = false;
    while (n > 0) {
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                return false;
            }
            const int r = plat::waitReadable(fd, static_cast<int>(left.count()));
            if (r == 0) {
                timedOut = true;
                return false;
            }
            if (r < 0) return false;
        }
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::string HeaderText(const uint8_t* header) {
    char b[48];
    std::snprintf(b, sizeof b, "version=0x%02x inverse=0x%02x", header[0], header[1]);
    return b;
}

// A header no entity may send (a version the standard does not have, a wrong inverse): the
// standard answers it with a generic header NACK 0x00 and closes the connection.
bool RefusedHeader(int fd, const uint8_t* header, std::mutex* sendLock) {
    Header h;
    if (checkEntityHeader(header, kHeaderSize, h) != kInvalid) return false;
    const auto nack = headerNackBytes(kVersion, kNackPattern);
    // The lock is null during routing activation, when no receive thread exists yet and the caller
    // is the only one writing. Once the session runs, the NACK must not land inside a message
    // another thread is sending.
    if (sendLock) {
        std::lock_guard<std::mutex> g(*sendLock);
        plat::sendAll(fd, nack.data(), nack.size());
    } else {
        plat::sendAll(fd, nack.data(), nack.size());
    }
    // Logged before the close, so whoever sees the connection end finds the line written.
    Log("rx invalid header (" + HeaderText(header) +
        "): generic header NACK sent, connection closed");
    ::shutdown(fd, SHUT_RDWR); // the socket itself goes with the session
    return true;
}

// Runs on the session's own thread until the connection ends, a header is refused, a length
// exceeds the limit or Stop clears running. Breaks before the switch end the loop; those inside it
// only drop or finish the current message. The payload of each message is read in full even when
// its type is ignored, since otherwise the next header would be read from the middle of the
// stream.
void ReceiveLoop(NativeDoipSession& s) {
    std::vector<uint8_t> payload;
    while (s.running) {
        uint8_t header[kHeaderSize];
        bool timedOut = false;
        if (!ReadExact(s.fd, header, kHeaderSize, nullptr, timedOut)) break;
        if (RefusedHeader(s.fd, header, &s.sendLock)) break;
        const uint16_t type = get16(header + 2);
        const uint32_t length = get32(header + 4);
        if (length > kMaxPayloadLength) break;
        payload.resize(length);
        if (length && !ReadExact(s.fd, payload.data(), length, nullptr, timedOut)) break;
        const bool logOther = s.rxOtherLogs < kLoggedOthers;
        switch (type) {
        case kDiagnostic: {
            if (length < 4) break;
            // The first four payload bytes hold the source and target addresses; only the user
            // data after them is queued, so a payload of 7 bytes yields 3. A payload of exactly 4
            // queues an empty message.
            std::vector<uint8_t> user(payload.begin() + 4, payload.end());
            if (s.rxDiagLogs < kLoggedDiagnostics) {
                ++s.rxDiagLogs;
                Log("rx diag #" + std::to_string(s.rxDiagLogs) + " size=" +
                    std::to_string(user.size()) + " data=" + HexDump(user.data(), user.size()));
            }
            {
                std::lock_guard<std::mutex> g(s.queueLock);
                s.queue.push_back(std::move(user));
            }
            s.queueSignal.notify_one();
            break;
        }
        case kRoutingResponse:
            // Byte 4 is the response code, after two 16-bit addresses, and 0x10 means that routing
            // was activated. Other codes leave the flag as it was.
            if (length > 4 && payload[4] == 0x10) s.routingActive = true;
            if (logOther) {
                ++s.rxOtherLogs;
                Log("rx routing activation response payload=" + HexDump(payload.data(), length));
            }
            break;
        case kAliveCheckRequest: {
            uint8_t tester[2];
            put16(tester, s.testerAddress);
            // Stop closes the descriptor under the same lock, so the test and the send see one
            // consistent state, and the reply cannot split a diagnostic message in progress.
            std::lock_guard<std::mutex> g(s.sendLock);
            if (s.fd != plat::kInvalidSocket) DoipSendMessage(s.fd, kAliveCheckResponse, tester, 2);
            break;
        }
        case kDiagnosticAck:
        case kDiagnosticNack:
            if (logOther) {
                ++s.rxOtherLogs;
                Log("rx ack payloadType=0x" + Hex4(type) +
                    " payload=" + HexDump(payload.data(), length));
            }
            break;
        default:
            if (logOther) {
                ++s.rxOtherLogs;
                Log("rx payloadType=0x" + Hex4(type) + " len=" + std::to_string(length));
            }
        }
    }
    {
        // Clearing the flag under queueLock keeps a DoipReceive caller from testing it, finding it
        // true and going to sleep just after the notification has passed.
        std::lock_guard<std::mutex> g(s.queueLock);
        s.running = false;
    }
    s.queueSignal.notify_all();
}

} // namespace

// May be called repeatedly: a second call finds no joinable thread and an invalid descriptor, as
// happens when DoipClose is followed by the destructor. Messages already queued are left in place.
void NativeDoipSession::Stop() {
    std::lock_guard<std::mutex> closing(closeLock);
    {
        // Released again before the join below, because the receive thread needs queueLock to
        // queue a message and to finish; holding it here would deadlock.
        std::lock_guard<std::mutex> g(queueLock);
        running = false;
    }
    queueSignal.notify_all();
    // Shutting the socket down ends the thread's blocking read; the descriptor itself is
    // closed only after the thread is gone, so no read ever lands on a reused number.
    if (fd != plat::kInvalidSocket) ::shutdown(fd, SHUT_RDWR);
    if (receiveThread.joinable()) {
        if (receiveThread.get_id() == std::this_thread::get_id())
            receiveThread.detach();
        else
            receiveThread.join();
    }
    // Taken only after the join, since the receive thread may be waiting for this lock to send a
    // reply. It also lets a send in progress on another thread finish before the descriptor goes.
    std::lock_guard<std::mutex> g(sendLock);
    CloseSocket(fd);
}

std::string DoipLogTag() {
    {
        // A tag set by SetDoipLogTag wins; setting an empty one returns to the name derived from
        // the settings. The lock ends with this block, before the settings are read.
        std::lock_guard<std::mutex> g(g_tagLock);
        if (!g_tag.empty()) return g_tag;
    }
    const auto& d = Settings().DoIP;
    return d.DirectDoIP && !d.NativeDoIP ? "DirectDoIP" : "NativeDoIP";
}

void SetDoipLogTag(const std::string& tag) {
    std::lock_guard<std::mutex> g(g_tagLock);
    g_tag = tag;
}

// Strips blanks, then one pair of matching quotes, then the blanks inside them, so "' abc '"
// becomes "abc". A lone quote character or mismatched quotes stay as they are.
std::string DoipTrimValue(const std::string& text) {
    auto trim = [](std::string t) {
        size_t b = 0, e = t.size();
        // The cast matters because isspace is undefined for negative values, which a plain char
        // can hold for bytes above 0x7F.
        while (b < e && std::isspace(static_cast<unsigned char>(t[b])))
            ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(t[e - 1])))
            --e;
        return t.substr(b, e - b);
    };
    std::string t = trim(text);
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = trim(t.substr(1, t.size() - 2));
    return t;
}

// The address arrives in network byte order and the port in host order. A refused destination
// returns -1, the same as a failed sendto, so callers need only one test.
long DoipDefaultDatagramSender(int fd, const uint8_t* bytes, size_t count, uint32_t address,
                               uint16_t port) {
    if (!plat::destinationAllowed(address)) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    return ::sendto(fd, bytes, count, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void SetDoipDatagramSender(DoipDatagramSender sender) {
    g_sender = sender;
}

// Header and payload go out from one buffer in one sendAll call. Locking is left to the caller:
// once the receive thread runs, sendLock must be held, or two messages could mix on the stream. A
// partial send counts as failure.
bool DoipSendMessage(int fd, uint16_t payloadType, const uint8_t* payload, size_t length) {
    if (fd == plat::kInvalidSocket) return false;
    std::vector<uint8_t> m(kHeaderSize + length);
    writeHeader(m.data(), kVersion, payloadType, static_cast<uint32_t>(length));
    if (length) std::copy(payload, payload + length, m.begin() + kHeaderSize);
    return plat::sendAll(fd, m.data(), m.size()) == static_cast<long>(m.size());
}

bool DoipSendVehicleIdRequest(int udpFd, const std::string& destination) {
    in_addr a{};
    if (!ParseIpv4(destination, a)) return false;
    uint8_t m[kHeaderSize];
    writeHeader(m, kVersion, kVehicleIdRequest, 0);
    // Loaded once, so a sender replaced or reset to null by another thread cannot change between
    // the test and the call.
    const DoipDatagramSender send = g_sender.load();
    const long n =
        (send ? send : DoipDefaultDatagramSender)(udpFd, m, sizeof m, a.s_addr, kDefaultPort);
    return n == static_cast<long>(sizeof m);
}

// Sends the request to the unicast address, if there is one, and also by broadcast, then judges
// the first datagram to arrive. One successful send is enough to go on waiting. The target is
// written only on success.
bool DoipDiscover(const NativeDoipSettings& settings, std::string& target, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, "UDP socket create failed");
    // Without SO_BROADCAST the system refuses to send to a broadcast address.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The port stays 0, so the system picks a free one, and replies come back to it. An empty or
    // unreadable bind address means all interfaces.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (!ParseIpv4(settings.bindIp, local.sin_addr)) local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        CloseSocket(fd);
        return Fail(error, "UDP bind failed");
    }
    const std::string& unicast = settings.discoveryUnicast;
    const std::string& broadcast = settings.discoveryBroadcast;
    if (!unicast.empty()) Log("discovery unicast -> " + unicast);
    if (!broadcast.empty()) Log("discovery broadcast -> " + broadcast);
    bool sent = false;
    if (!unicast.empty()) sent = DoipSendVehicleIdRequest(fd, unicast);
    if (DoipSendVehicleIdRequest(fd, broadcast.empty() ? "255.255.255.255" : broadcast))
        sent = true;
    if (!sent) {
        CloseSocket(fd);
        return Fail(error, "discovery send failed");
    }
    // The wait takes a signed int; a larger setting would turn negative without this cap.
    const int waitMs =
        static_cast<int>(std::min<uint32_t>(settings.discoveryTimeoutMs, 0x7FFFFFFF));
    if (plat::waitReadable(fd, waitMs) != 1) {
        CloseSocket(fd);
        return Fail(error, "discovery timeout");
    }
    uint8_t datagram[kDiscoveryDatagramBytes];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, datagram, sizeof datagram, 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    CloseSocket(fd);
    // The cast keeps the comparison signed, so the -1 of a failed recvfrom is caught here too. It
    // also guarantees that a full header is present before the lines below read from it.
    if (n < static_cast<ssize_t>(kHeaderSize)) return Fail(error, "discovery response too short");
    Header h;
    if (!isWholeEntityDatagram(datagram, static_cast<size_t>(n), h)) {
        Log("discovery response dropped (" + HeaderText(datagram) + " payload length " +
            std::to_string(get32(datagram + 4)) + " in " + std::to_string(n) + " bytes)");
        return Fail(error, "unexpected discovery response");
    }
    if (h.type != kAnnouncement || h.length < fixedPayloadLength(kAnnouncement) || h.length > 33)
        return Fail(error, "unexpected discovery response");
    // The target is taken from the datagram's sender address, not from the announcement's content.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    target = text;
    Log("discovery response from " + target);
    return true;
}

// Reads the socket directly, so it must run before the receive thread starts. One deadline covers
// the whole exchange: messages of other types are read and discarded, but they do not extend it.
// On success the entity address may have changed and routingActive is set.
bool DoipRoutingActivation(NativeDoipSession& s, uint32_t timeoutMs, std::string& error) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> payload;
    for (;;) {
        uint8_t header[kHeaderSize];
        bool timedOut = false;
        if (!ReadExact(s.fd, header, kHeaderSize, &deadline, timedOut))
            return Fail(error, timedOut ? "routing activation response timeout"
                                        : "routing activation response not received");
        if (RefusedHeader(s.fd, header, nullptr))
            return Fail(error, "routing activation response header invalid");
        const uint16_t type = get16(header + 2);
        const uint32_t length = get32(header + 4);
        if (length > kRoutingPayloadCap)
            return Fail(error, "routing activation response payload too large");
        payload.resize(length);
        if (length && !ReadExact(s.fd, payload.data(), length, &deadline, timedOut))
            return Fail(error, timedOut ? "routing activation response timeout"
                                        : "routing activation response payload read failed");
        // At least five bytes are needed, two addresses and the code. For example, 0e 80 10 01 10
        // gives A=0x0e80, B=0x1001 and code 0x10, which is accepted.
        if (type != kRoutingResponse || length < 5) continue;
        const uint8_t code = payload[4];
        char codeText[4];
        std::snprintf(codeText, sizeof codeText, "%02x", code);
        Log("routing activation response payload=" + HexDump(payload.data(), length));
        Log(std::string("routing activation response code=0x") + codeText);
        if (code != 0x10) {
            std::snprintf(codeText, sizeof codeText, "%02X", code);
            error = DoipLogTag() + ": routing activation rejected (code=0x" + codeText + ")";
            return false;
        }
        const uint16_t a = get16(payload.data());
        const uint16_t b = get16(payload.data() + 2);
        Log("RA response addresses A=0x" + Hex4(a) + " B=0x" + Hex4(b));
        // The answering entity's address B replaces the configured one when the setting asks for
        // it, or when the configured value is 0, 1 or 0xFFFF, which count here as not set. With
        // 0x1001 configured and 0x1002 answered, the configured address stays and a warning is
        // logged.
        const uint16_t configured = s.entityAddress;
        if (Settings().DoIP.UseRaEntity) {
            s.entityAddress = b;
            Log("RA updated targetAddress=0x" + Hex4(b) + " (UseRaEntityAddress=1)");
        } else if (configured == 0 || configured == 1 || configured == 0xFFFF) {
            s.entityAddress = b;
            Log("RA updated targetAddress=0x" + Hex4(b));
        } else if (configured != b && b != 0 && b != 0xFFFF) {
            Log("WARN: RA entity address 0x" + Hex4(b) + " differs from configured target 0x" +
                Hex4(configured));
        }
        s.routingActive = true;
        return true;
    }
}

// The output is emptied first, so after a failure the caller holds no session. Settings are
// trimmed in a copy and the caller's stay untouched. An unreadable target address is not an error
// but leads to discovery, as do an empty one and the limited broadcast address.
bool DoipConnect(const NativeDoipSettings& in, DoipSessionPtr* out, std::string& error) {
    if (!out) return Fail(error, "invalid output channel");
    out->reset();
    NativeDoipSettings cfg = in;
    for (std::string* t :
         {&cfg.targetIp, &cfg.bindIp, &cfg.discoveryBroadcast, &cfg.discoveryUnicast})
        *t = DoipTrimValue(*t);
    Log("config targetIp='" + cfg.targetIp + "' bindIp='" + cfg.bindIp + "' discoveryBroadcast='" +
        cfg.discoveryBroadcast + "' discoveryUnicast='" + cfg.discoveryUnicast +
        "' targetPort=" + std::to_string(cfg.targetPort));
    in_addr target{};
    if (!cfg.targetIp.empty() && !ParseIpv4(cfg.targetIp, target)) {
        Log("invalid targetIp '" + cfg.targetIp + "'; falling back to discovery");
        cfg.targetIp.clear();
    }
    if (cfg.targetIp.empty() || cfg.targetIp == "255.255.255.255") {
        std::string found;
        if (!DoipDiscover(cfg, found, error)) return false;
        cfg.targetIp = found;
    }
    Log("using targetIp=" + cfg.targetIp);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(error, "TCP socket create failed");
    if (!cfg.bindIp.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (!ParseIpv4(cfg.bindIp, local.sin_addr)) {
            // An unreadable bind address is only logged and the system chooses the local one,
            // whereas a valid address that cannot be bound ends the attempt.
            Log("invalid bindIp '" + cfg.bindIp + "'");
        } else if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            CloseSocket(fd);
            return Fail(error, "TCP bind failed");
        } else {
            Log("TCP bound to " + cfg.bindIp);
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(cfg.targetPort));
    if (!ParseIpv4(cfg.targetIp, to.sin_addr)) {
        CloseSocket(fd);
        return Fail(error, "invalid target IP");
    }
    // The order matters: a refused destination must short-circuit before connect sends anything.
    if (!plat::destinationAllowed(to.sin_addr.s_addr) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        CloseSocket(fd);
        return Fail(error, "TCP connect failed");
    }
    const std::string port = std::to_string(static_cast<uint16_t>(cfg.targetPort));
    Log("TCP connected to " + cfg.targetIp + ":" + port);

    // From here the session owns the descriptor, so the failure returns below need no CloseSocket;
    // the destructor does it.
    auto session = std::make_shared<NativeDoipSession>();
    session->fd = fd;
    session->targetIp = cfg.targetIp;
    session->targetPort = static_cast<uint16_t>(cfg.targetPort);
    session->testerAddress = static_cast<uint16_t>(cfg.testerAddress);
    session->entityAddress = static_cast<uint16_t>(cfg.entityAddress);
    session->activationType = static_cast<uint8_t>(cfg.activationType);

    if (!cfg.routingActivation) {
        Log("routing activation disabled (DoRoutingActivation=0)");
        // DoipSendDiagnostic refuses to send while this flag is false, so it must be set even
        // though no activation took place.
        session->routingActive = true;
    } else {
        // Two bytes of tester address, one of activation type, and four reserved bytes that the
        // initialiser leaves at zero.
        uint8_t request[7] = {};
        put16(request, session->testerAddress);
        request[2] = session->activationType;
        Log("routing activation request payload=" + HexDump(request, sizeof request));
        if (!DoipSendMessage(fd, kRoutingRequest, request, sizeof request))
            return Fail(error, "routing activation request send failed");
        if (!DoipRoutingActivation(*session, cfg.discoveryTimeoutMs, error)) return false;
    }
    // The thread holds no reference: whoever frees the session stops and joins it first.
    session->running = true;
    NativeDoipSession* raw = session.get();
    // ReceiveLoop tests running on entry, so the flag has to be set before the thread starts, or
    // the loop could end at once.
    session->receiveThread = std::thread([raw] { ReceiveLoop(*raw); });
    *out = std::move(session);
    return true;
}

// Prefixes the data with the two addresses: tester 0x0e80, entity 0x1001 and data 22 f1 90 become
// 0e 80 10 01 22 f1 90. Success means that the bytes were handed to the socket; the entity's
// acknowledgement is only logged by the receive thread.
bool DoipSendDiagnostic(const DoipSessionPtr& session, const uint8_t* data, size_t length,
                        std::string& error) {
    if (!session || session->fd == plat::kInvalidSocket)
        return Fail(error, "channel not initialized");
    if (!session->routingActive) return Fail(error, "routing not active");
    if (!data || length == 0) return Fail(error, "no data");
    std::vector<uint8_t> payload(4 + length);
    put16(payload.data(), session->testerAddress);
    put16(payload.data() + 2, session->entityAddress);
    std::copy(data, data + length, payload.begin() + 4);
    if (const uint32_t n = ++session->txDiagLogs; n <= kLoggedDiagnostics)
        Log("tx diag #" + std::to_string(n) + " size=" + std::to_string(length) +
            " data=" + HexDump(data, length));
    std::lock_guard<std::mutex> g(session->sendLock);
    if (!DoipSendMessage(session->fd, kDiagnostic, payload.data(), payload.size()))
        return Fail(error, "TCP send failed");
    return true;
}

// Waits until a message is queued, the connection ends or the deadline passes; a timeout of 0 just
// polls. On failure the output is left alone.
bool DoipReceive(const DoipSessionPtr& session, std::vector<uint8_t>& out, uint32_t timeoutMs,
                 std::string& error) {
    if (!session) return Fail(error, "channel not initialized");
    NativeDoipSession& s = *session;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(s.queueLock);
    s.queueSignal.wait_until(g, deadline, [&] { return !s.queue.empty() || !s.running; });
    // The queue is looked at before the running flag, so messages received before the connection
    // ended are still delivered, and "connection closed" comes only once they are used up.
    if (!s.queue.empty()) {
        out = std::move(s.queue.front());
        s.queue.pop_front();
        return true;
    }
    return Fail(error, s.running ? "timeout" : "connection closed");
}

// Stops the session even when others still hold a pointer to it: their waiting receives wake up
// and later sends fail. Only the caller's pointer is cleared, and the object goes with the last
// holder.
void DoipClose(DoipSessionPtr& session) {
    if (!session) return;
    session->Stop();
    session.reset();
}

} // namespace ptb
