// One connection to the ECU program per open descriptor; every ioctl is one request and its
// reply, so the engine's single thread sees the driver's answer at once.
#include "kw1281sim/Kw1281Device.h"

#include "kw1281sim/Kw1281Link.h"
#include "outside/kw1281_drv.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kw1281sim {

namespace {

// Descriptors handed to the caller are kFdBase plus the slot in g_sock, so 300 to 303; devIoctl
// and devClose subtract the base again to find the slot.
constexpr int kFdBase = 300;
constexpr int kMaxOpen = 4;
constexpr int kReplyTimeoutMs = 2000;
constexpr int kErrRefused = -1, kErrIo = -5, kErrBadFd = -9, kErrInvalid = -22;

// Guards g_sock and is held through a whole request and its reply, so two threads cannot mix their
// records on one socket.
std::mutex g_mutex;
std::array<int, kMaxOpen> g_sock = {-1, -1, -1, -1};

int connectEcu() {
    std::string path = socketPath();
    sockaddr_un a{};
    // A path as long as sun_path is refused too, because the terminating zero must fit; that zero
    // comes from the value-initialised address, as the copy leaves it out.
    if (path.empty() || path.size() >= sizeof a.sun_path) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One call: the reply's payload after its result, or the error.
int call(int sock, Op op, const std::vector<uint8_t>& payload, std::vector<uint8_t>* rest) {
    Record r;
    // Every failure of the exchange gives kErrIo: a failed send, no reply in time, a reply to
    // another op, or fewer than the four bytes of the result.
    if (!sendRecord(sock, uint8_t(op), payload) || !recvRecord(sock, r, kReplyTimeoutMs) ||
        r.op != (uint8_t(op) | kReplyBit) || r.payload.size() < 4)
        return kErrIo;
    if (rest) rest->assign(r.payload.begin() + 4, r.payload.end());
    return int32_t(getU32(r.payload.data()));
}

std::vector<uint8_t> bytesAt(uintptr_t addr, size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(addr);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

int poll(int sock, KW1281PollRecord* rec) {
    std::vector<uint8_t> rest;
    int r = call(sock, Op::Poll, {}, &rest);
    if (r != 0) return r;
    // Two bytes of error and four of timestamp come first, also when no block is due; a rest of 10
    // bytes therefore means a block of 4.
    if (rest.size() < 6) return kErrIo;
    size_t n = rest.size() - 6;
    rec->u16Error = getU16(rest.data());
    rec->u32Timestamp = getU32(rest.data() + 2);
    rec->u16Length = uint16_t(n);
    // The driver never writes past the caller's buffer, whatever length it reports.
    if (auto* buf = reinterpret_cast<uint8_t*>(rec->uptrBuffer))
        std::memcpy(buf, rest.data() + 6, n < KW1281_BLOCK_MAX ? n : KW1281_BLOCK_MAX);
    return 0;
}

} // namespace

int devOpen(const char* path) {
    if (!path || std::strcmp(path, KW1281_DRV_DEVICE) != 0) {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard<std::mutex> g(g_mutex);
    for (int i = 0; i < kMaxOpen; ++i) {
        // The lowest free slot is taken, so a number that devClose released is given out again; a
        // failed connection leaves the slot free.
        if (g_sock[size_t(i)] >= 0) continue;
        int s = connectEcu();
        if (s < 0) {
            errno = ENODEV;
            return -1;
        }
        g_sock[size_t(i)] = s;
        return kFdBase + i;
    }
    errno = EMFILE;
    return -1;
}

int devIoctl(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> g(g_mutex);
    int i = fd - kFdBase;
    // A descriptor outside the range, or one whose slot holds -1, is refused before arg is looked
    // at.
    if (i < 0 || i >= kMaxOpen || g_sock[size_t(i)] < 0) return kErrBadFd;
    int sock = g_sock[size_t(i)];
    if (!arg) return kErrInvalid;
    switch (request) {
    case KW1281_IOCTL_SET_COMPARAMS: {
        auto* rec = static_cast<KW1281ComParamRecord*>(arg);
        if (!rec->uptrSet) return kErrInvalid;
        return call(sock, Op::SetComParams, bytesAt(rec->uptrSet, KW1281_COMPARAMS_SIZE), nullptr);
    }
    case KW1281_IOCTL_SET_BUSPARAMS:
        return call(sock, Op::SetBusParams,
                    bytesAt(reinterpret_cast<uintptr_t>(arg), KW1281_BUSPARAMS_SIZE), nullptr);
    case KW1281_IOCTL_START: {
        std::vector<uint8_t> p;
        putU32(p, *static_cast<uint32_t*>(arg));
        return call(sock, Op::Start, p, nullptr);
    }
    case KW1281_IOCTL_SEND: {
        auto* rec = static_cast<KW1281SendRecord*>(arg);
        // A null pointer is accepted with length 0: bytesAt then gives no bytes and the decision
        // is left to the ECU.
        if (rec->u8Length != 0 && !rec->uptrData) return kErrInvalid;
        std::vector<uint8_t> p = {rec->u8PrimitiveType};
        std::vector<uint8_t> data = bytesAt(rec->uptrData, rec->u8Length);
        p.insert(p.end(), data.begin(), data.end());
        // Any non-zero result becomes kErrRefused here, a broken exchange included, whereas the
        // other requests pass their code through.
        return call(sock, Op::Send, p, nullptr) == 0 ? 0 : kErrRefused;
    }
    case KW1281_IOCTL_POLL:
        return poll(sock, static_cast<KW1281PollRecord*>(arg));
    default:
        return kErrInvalid;
    }
}

int devClose(int fd) {
    std::lock_guard<std::mutex> g(g_mutex);
    int i = fd - kFdBase;
    if (i < 0 || i >= kMaxOpen || g_sock[size_t(i)] < 0) return kErrBadFd;
    ::close(g_sock[size_t(i)]);
    g_sock[size_t(i)] = -1;
    return 0;
}

} // namespace kw1281sim
