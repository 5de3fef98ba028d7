// The simulated line: every change of the output lines and every data frame is acknowledged by
// the far end, and reads of modem lines or waiting bytes first wait for that, so the result
// does not depend on how fast the far end's process is scheduled.
#include "serialline/serial_line_device.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace serialline {

using namespace plat;
namespace {

// A device waits in real time: its poll time-outs pass whatever clock the caller's waits run on.
uint64_t realMs() {
    return plat::systemMonoUs() / 1000;
}
} // namespace

int32_t CLineSerialPort::open(const std::string& path, bool, bool) {
    if (fd_ >= 0) return kSerialOk;
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return kSerialNotFound;
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return errno == EACCES ? kSerialAccessDenied : kSerialGeneralFailure;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return kSerialSharingViolation;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        ::close(lock);
        return e == ENOENT || e == ECONNREFUSED ? kSerialNotFound : kSerialGeneralFailure;
    }
    fd_ = fd;
    lockFd_ = lock;
    baud_ = 0;
    outLines_ = 0;
    lineSeq_ = 0;
    dataSent_ = 0;
    ack_ = Ack{};
    reader_ = FrameReader{};
    input_.clear();
    return kSerialOk;
}

void CLineSerialPort::close() {
    if (fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) ::close(lockFd_);
    fd_ = lockFd_ = -1;
}

void CLineSerialPort::fail() {
    close();
}

bool CLineSerialPort::configure(int32_t baud, int32_t, int32_t, int32_t) {
    if (fd_ < 0 || baud <= 0) return false;
    baud_ = baud;
    return send(encodeRate(uint32_t(baud)));
}

bool CLineSerialPort::send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail();
            return false;
        }
        done += size_t(n);
    }
    return fd_ >= 0;
}

bool CLineSerialPort::pump(uint32_t waitMs) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(waitMs)) <= 0) return true;
    uint8_t buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
        fail();
        return false;
    }
    reader_.feed(buf, size_t(n));
    Frame f;
    while (reader_.next(f)) {
        if (f.type == kData)
            input_.insert(input_.end(), f.payload.begin(), f.payload.end());
        else
            decodeAck(f, ack_);
    }
    if (reader_.bad()) fail();
    return fd_ >= 0;
}

bool CLineSerialPort::settle() {
    // A paced far end takes the bytes still on their way at the line's rate first.
    const uint64_t onTheWay = byteTimeUs(dataSent_ - ack_.dataCount, uint32_t(baud_)) / 1000;
    const uint64_t deadline = realMs() + kAckWaitMs + onTheWay;
    while (fd_ >= 0 && (ack_.lineSeq != lineSeq_ || ack_.dataCount != dataSent_)) {
        const uint64_t now = realMs();
        if (now >= deadline) {
            fail(); // a far end that stops answering is a broken line
            return false;
        }
        if (!pump(uint32_t(deadline - now))) return false;
    }
    return fd_ >= 0;
}

void CLineSerialPort::purge() {
    if (!settle()) return;
    pollfd p{fd_, POLLIN, 0};
    while (fd_ >= 0 && poll(&p, 1, 0) > 0 && pump(0)) {
    }
    input_.clear();
    if (outLines_ & kBreak) setBreak(false);
}

int32_t CLineSerialPort::write(const uint8_t* data, int32_t length, uint32_t) {
    if (fd_ < 0 || length <= 0) return fd_ < 0 ? -1 : 0;
    if (!send(encodeData(data, size_t(length)))) return -1;
    dataSent_ += uint32_t(length);
    return length;
}

int32_t CLineSerialPort::read(uint8_t* data, int32_t length, uint32_t timeoutMs) {
    if (fd_ < 0 || length <= 0) return fd_ < 0 ? -1 : 0;
    const uint64_t deadline = realMs() + timeoutMs;
    while (int32_t(input_.size()) < length) {
        const uint64_t now = realMs();
        if (now >= deadline || !pump(uint32_t(deadline - now))) break;
    }
    const int32_t n = std::min(length, int32_t(input_.size()));
    for (int32_t i = 0; i < n; ++i) {
        data[i] = input_.front();
        input_.pop_front();
    }
    return n;
}

int32_t CLineSerialPort::available() {
    // Bytes that wait already answer at once; only "none" needs the far end to have taken
    // everything sent, and so answered all it will for it.
    if (input_.empty() && !settle()) return -1;
    pump(0);
    return int32_t(input_.size());
}

int32_t CLineSerialPort::outputPending() {
    return settle() ? 0 : -1; // the far end's acknowledgement says the bytes have left
}

bool CLineSerialPort::getModemLines(uint32_t& lines) {
    if (!settle()) return false;
    lines =
        (outLines_ & kDtr ? uint32_t(kLineDtr) : 0u) | (outLines_ & kRts ? uint32_t(kLineRts) : 0u);
    if (ack_.modem & kCts) lines |= kLineCts;
    if (ack_.modem & kDsr) lines |= kLineDsr;
    if (ack_.modem & kRing) lines |= kLineRing;
    if (ack_.modem & kRlsd) lines |= kLineRlsd;
    return true;
}

bool CLineSerialPort::setModemLine(uint32_t line, bool on) {
    if (fd_ < 0) return false;
    const uint8_t mask = uint8_t((line & kLineDtr ? kDtr : 0) | (line & kLineRts ? kRts : 0));
    outLines_ = on ? uint8_t(outLines_ | mask) : uint8_t(outLines_ & ~mask);
    return sendLines();
}

bool CLineSerialPort::setBreak(bool on) {
    if (fd_ < 0) return false;
    outLines_ = on ? uint8_t(outLines_ | kBreak) : uint8_t(outLines_ & ~kBreak);
    return sendLines();
}

bool CLineSerialPort::sendLines() {
    return send(encodeLines(++lineSeq_, outLines_));
}

} // namespace serialline
