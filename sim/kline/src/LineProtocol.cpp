/*
 * Defines how a line server and its clients talk over a Unix stream socket. A record is a
 * four-byte header, holding type, a zero byte and the payload length with the low byte first,
 * followed by the payload. Writer and Reader build and parse payloads, while encode and take add
 * and remove the header. A client starts with connectAndHello, which returns a socket ready for
 * further records.
 */
#include "klinesim/LineProtocol.h"

#include "platform/net.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace klinesim::wire {

// The length field has 16 bits, for example 2C 01 for 300 bytes. The size is not checked here, so
// the caller must keep to kMaxPayload, beyond which take rejects the record.
std::vector<uint8_t> encode(Type type, const std::vector<uint8_t>& payload) {
    Writer w;
    w.u8(uint8_t(type)).u8(0).u16(uint16_t(payload.size()));
    w.bytes(payload.data(), payload.size());
    return w.b;
}

// Returns 1 with one record removed from buf, 0 if more bytes are needed and -1 for an invalid
// header. The header is judged before the payload has arrived, so a bad length is not waited for.
// After -1 the buffer is unchanged and the stream cannot be resumed.
int take(std::vector<uint8_t>& buf, Record& out) {
    if (buf.size() < kHeaderSize) return 0;
    const size_t n = size_t(buf[2]) | size_t(buf[3]) << 8;
    if (buf[0] < uint8_t(Type::Hello) || buf[0] > uint8_t(Type::Event) || buf[1] != 0 ||
        n > kMaxPayload)
        return -1;
    if (buf.size() < kHeaderSize + n) return 0;
    out.type = Type(buf[0]);
    out.payload.assign(buf.begin() + kHeaderSize, buf.begin() + long(kHeaderSize + n));
    buf.erase(buf.begin(), buf.begin() + long(kHeaderSize + n));
    return 1;
}

Writer& Writer::u8(uint8_t v) {
    b.push_back(v);
    return *this;
}
Writer& Writer::u16(uint16_t v) {
    return u8(uint8_t(v)).u8(uint8_t(v >> 8));
}
Writer& Writer::u32(uint32_t v) {
    return u16(uint16_t(v)).u16(uint16_t(v >> 16));
}
Writer& Writer::u64(uint64_t v) {
    return u32(uint32_t(v)).u32(uint32_t(v >> 32));
}
Writer& Writer::bytes(const uint8_t* p, size_t n) {
    b.insert(b.end(), p, p + n);
    return *this;
}

// Once a read runs past the end, ok stays false and later reads give zero. Callers can therefore
// read a whole group of fields and test ok once.
uint8_t Reader::u8() {
    if (!ok || pos >= b.size()) {
        ok = false;
        return 0;
    }
    return b[pos++];
}
uint16_t Reader::u16() {
    // Read in a statement of its own, because the order of two reads within one expression would
    // be unspecified.
    const uint16_t lo = u8();
    return uint16_t(lo | uint16_t(u8()) << 8);
}
uint32_t Reader::u32() {
    const uint32_t lo = u16();
    return lo | uint32_t(u16()) << 16;
}
uint64_t Reader::u64() {
    const uint64_t lo = u32();
    return lo | uint64_t(u32()) << 32;
}
std::vector<uint8_t> Reader::rest() {
    if (!ok) return {};
    std::vector<uint8_t> r(b.begin() + long(pos), b.end());
    pos = b.size();
    return r;
}

// Gives an empty string when neither a path nor the directory variable is set, which
// connectAndHello refuses.
std::string socketPath(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    const char* dir = std::getenv(kSimDirEnv);
    if (!dir || !*dir) return {};
    return std::string(dir) + "/" + kSocketFileName;
}

bool sendRecord(int fd, Type type, const std::vector<uint8_t>& payload) {
    const auto rec = encode(type, payload);
    return plat::sendAll(fd, rec.data(), rec.size()) == long(rec.size());
}

namespace {
// Returns false on timeout, error or a closed peer. The time limit applies to each wait and not to
// the whole block.
bool recvExact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        if (plat::waitReadable(fd, 5000) <= 0) return false;
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}
} // namespace

// On success the caller owns the returned descriptor. Failures return -1 with the socket closed,
// and status is written once an answer has been parsed, so a refusal can be told from a failed
// connection.
int connectAndHello(const std::string& path, Role role, const std::string& line,
                    HelloStatus* status) {
    sockaddr_un a{};
    // A path must be shorter than sun_path, so that the zeroed structure supplies its terminator.
    if (path.empty() || path.size() >= sizeof a.sun_path || line.empty() || line.size() > kMaxName)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    Writer w;
    w.u16(kVersion).u8(uint8_t(role)).u8(uint8_t(line.size()));
    w.bytes(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !sendRecord(fd, Type::Hello, w.b)) {
        ::close(fd);
        return -1;
    }
    // Exactly the HelloAck, so that nothing after it is read here.
    std::vector<uint8_t> buf(kHeaderSize);
    Record r;
    if (!recvExact(fd, buf.data(), kHeaderSize)) {
        ::close(fd);
        return -1;
    }
    const size_t n = size_t(buf[2]) | size_t(buf[3]) << 8;
    // An oversized length is replaced by zero for the resize and then rejected below, before
    // payload is read.
    buf.resize(kHeaderSize + (n <= kMaxPayload ? n : 0));
    if (n > kMaxPayload || !recvExact(fd, buf.data() + kHeaderSize, n) || take(buf, r) != 1) {
        ::close(fd);
        return -1;
    }
    Reader rd(r.payload);
    // Skips the server's version to reach the status byte.
    rd.u16();
    const auto st = HelloStatus(rd.u8());
    if (status) *status = st;
    if (r.type != Type::HelloAck || !rd.ok || st != HelloStatus::Ok || !buf.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace klinesim::wire
