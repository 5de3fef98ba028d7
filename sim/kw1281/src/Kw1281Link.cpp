/*
 * Packs each record into one buffer for sending and rebuilds it from the stream in two steps,
 * first the fixed header, then as many bytes as it announces.
 */
#include "kw1281sim/Kw1281Link.h"

#include "platform/net.h"

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>

namespace kw1281sim {

namespace {

bool recvExact(int fd, uint8_t* p, size_t n, int timeoutMs) {
    size_t done = 0;
    while (done < n) {
        // The time limit starts anew with each wait, so a record arriving in pieces may take
        // longer than timeoutMs in total.
        if (plat::waitReadable(fd, timeoutMs) <= 0) return false;
        ssize_t r = ::recv(fd, p + done, n - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

} // namespace

std::string socketPath() {
    const char* dir = std::getenv("VCI_SIM_DIR");
    return dir && *dir ? std::string(dir) + "/" + kSocketFileName : std::string();
}

bool sendRecord(int fd, uint8_t op, const std::vector<uint8_t>& payload) {
    if (payload.size() > kMaxPayload) return false;
    std::vector<uint8_t> b = {op, 0};
    putU16(b, uint16_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return plat::sendAll(fd, b.data(), b.size()) == long(b.size());
}

bool recvRecord(int fd, Record& out, int timeoutMs) {
    uint8_t h[kHeaderSize];
    if (!recvExact(fd, h, sizeof h, timeoutMs)) return false;
    size_t n = getU16(h + 2);
    // The length is checked before anything is allocated for it; 512 is accepted, 513 is not.
    if (n > kMaxPayload) return false;
    out.op = h[0];
    out.payload.assign(n, 0);
    return n == 0 || recvExact(fd, out.payload.data(), n, timeoutMs);
}

void putU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void putU32(std::vector<uint8_t>& b, uint32_t v) {
    // Low half first: the result -1 goes out as FF FF FF FF, the number 410 as 9A 01 00 00.
    putU16(b, uint16_t(v));
    putU16(b, uint16_t(v >> 16));
}
uint16_t getU16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t getU32(const uint8_t* p) {
    return uint32_t(getU16(p)) | uint32_t(getU16(p + 2)) << 16;
}

} // namespace kw1281sim
