// Terminal devices through the kernel's termios records that take a free rate, so that rates
// without a Bxxx constant (56000) are set as the Windows call sets them. <termios.h> is not
// included: its records clash with the kernel's.
#include "platform/serial_device_termios.h"

#include "platform/clock.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plat {
namespace {

// Most architectures keep the free rates in termios2; on PowerPC the kernel's own termios
// record carries them and no termios2 exists.
#ifdef TCGETS2
using KernelTermios = termios2;
constexpr unsigned long kGetTermios = TCGETS2;
constexpr unsigned long kSetTermios = TCSETS2;
#else
using KernelTermios = struct termios;
constexpr unsigned long kGetTermios = TCGETS;
constexpr unsigned long kSetTermios = TCSETS;
#endif

// A device waits in real time: its poll time-outs pass whatever clock the caller's waits run on.
uint64_t realMs() {
    return plat::systemMonoUs() / 1000;
}

int32_t errorOf(int e) {
    switch (e) {
    case EACCES:
    case EPERM:
        return kSerialAccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return kSerialSharingViolation;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return kSerialNotFound;
    default:
        return kSerialGeneralFailure;
    }
}

// Milliseconds left until deadline, 0 when passed.
int leftMs(uint64_t deadline) {
    const uint64_t now = realMs();
    return now >= deadline ? 0 : int(deadline - now);
}

// Moves length bytes by step (a read or a write from the offset given) as the device takes them,
// until the time-out; -1 when the device fails before the first byte.
template <typename Step>
int32_t transfer(int fd, short events, int32_t length, uint32_t timeoutMs, Step step) {
    if (fd < 0 || length <= 0) return 0;
    const uint64_t deadline = realMs() + timeoutMs;
    int32_t done = 0;
    while (done < length) {
        const ssize_t n = step(done);
        if (n > 0) {
            done += int32_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return done > 0 ? done : -1;
        pollfd p{fd, events, 0};
        const int wait = leftMs(deadline);
        if (wait == 0 || poll(&p, 1, wait) <= 0) break;
    }
    return done;
}

} // namespace

int32_t CTermiosSerialPort::open(const std::string& path, bool read, bool write) {
    if (fd_ >= 0) return kSerialOk;
    const int mode = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    const int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errorOf(errno);
    if (!isatty(fd)) {
        ::close(fd);
        return kSerialGeneralFailure;
    }
    // The advisory lock sees holders of other processes and of this one; TIOCEXCL keeps out
    // programs that do not lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return errorOf(e == EWOULDBLOCK ? EBUSY : e);
    }
    ioctl(fd, TIOCEXCL);
    fd_ = fd;
    baud_ = 0;
    return kSerialOk;
}

void CTermiosSerialPort::close() {
    if (fd_ < 0) return;
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool CTermiosSerialPort::configure(int32_t baud, int32_t byteSize, int32_t parity,
                                   int32_t stopBits) {
    if (fd_ < 0) return false;
    KernelTermios t{};
    if (ioctl(fd_, kGetTermios, &t) != 0) return false;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD);
    t.c_cflag |= CREAD | CLOCAL | BOTHER;
    switch (byteSize) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    if (parity == kParityOdd) t.c_cflag |= PARENB | PARODD;
    if (parity == kParityEven) t.c_cflag |= PARENB;
    if (stopBits != kStopOne) t.c_cflag |= CSTOPB;
    t.c_ispeed = t.c_ospeed = speed_t(baud);
    t.c_cflag &= ~tcflag_t(CBAUD << IBSHIFT); // the input rate follows the output rate
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd_, kSetTermios, &t) != 0) return false;
    KernelTermios back{};
    baud_ = ioctl(fd_, kGetTermios, &back) == 0 ? int32_t(back.c_ospeed) : baud;
    return true;
}

void CTermiosSerialPort::purge() {
    if (fd_ < 0) return;
    ioctl(fd_, TCFLSH, TCIOFLUSH);
    ioctl(fd_, TIOCCBRK);
}

int32_t CTermiosSerialPort::write(const uint8_t* data, int32_t length, uint32_t timeoutMs) {
    return transfer(fd_, POLLOUT, length, timeoutMs,
                    [&](int32_t done) { return ::write(fd_, data + done, size_t(length - done)); });
}

int32_t CTermiosSerialPort::read(uint8_t* data, int32_t length, uint32_t timeoutMs) {
    return transfer(fd_, POLLIN, length, timeoutMs,
                    [&](int32_t done) { return ::read(fd_, data + done, size_t(length - done)); });
}

int32_t CTermiosSerialPort::available() {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0) return -1;
    return n;
}

int32_t CTermiosSerialPort::outputPending() {
    int n = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &n) != 0) return -1;
    return n;
}

bool CTermiosSerialPort::getModemLines(uint32_t& lines) {
    int bits = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    lines = 0;
    if (bits & TIOCM_DTR) lines |= kLineDtr;
    if (bits & TIOCM_RTS) lines |= kLineRts;
    if (bits & TIOCM_CTS) lines |= kLineCts;
    if (bits & TIOCM_DSR) lines |= kLineDsr;
    if (bits & TIOCM_RNG) lines |= kLineRing;
    if (bits & TIOCM_CAR) lines |= kLineRlsd;
    return true;
}

bool CTermiosSerialPort::setModemLine(uint32_t line, bool on) {
    int bits = 0;
    if (fd_ < 0 || ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    const int mask = (line & kLineDtr ? TIOCM_DTR : 0) | (line & kLineRts ? TIOCM_RTS : 0);
    bits = on ? bits | mask : bits & ~mask;
    return ioctl(fd_, TIOCMSET, &bits) == 0;
}

bool CTermiosSerialPort::setBreak(bool on) {
    return fd_ >= 0 && ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0;
}

} // namespace plat
