/*
 * Turns payload bytes into synthetic IPv4 packets and appends them to a capture file. tcp() and
 * udp() build the transport header with its checksum, then packet() adds the IP header and the
 * record header. No handshake is written; sequence numbers are derived from the bytes recorded so
 * far. One lock guards file, sequence numbers and packet counter, and without an open file the
 * calls do nothing.
 */
#include "simdoip/PcapWriter.h"

#include <platform/clock.h>

namespace simdoip {

namespace {
// Packet fields are big-endian; le32 and le16 below serve the capture's own headers, which are
// little-endian.
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, static_cast<uint16_t>(x >> 16));
    put16(v, static_cast<uint16_t>(x));
}
void le32(std::FILE* f, uint32_t x) {
    uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
    std::fwrite(b, 1, 4, f);
}
void le16(std::FILE* f, uint16_t x) {
    uint8_t b[2] = {uint8_t(x), uint8_t(x >> 8)};
    std::fwrite(b, 1, 2, f);
}
// An odd last byte counts as the high half of a word: 01 02 03 sums to 0x0102 + 0x0300 = 0x0402
// and yields 0xFBFD. sum brings in the pseudo header.
uint16_t checksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}
uint32_t pseudoSum(Endpoint from, Endpoint to, uint8_t protocol, size_t length) {
    return (from.address >> 16) + (from.address & 0xFFFF) + (to.address >> 16) +
           (to.address & 0xFFFF) + protocol + static_cast<uint32_t>(length);
}
} // namespace

CPcapWriter::~CPcapWriter() {
    close();
}

bool CPcapWriter::open(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    le32(file_, 0xA1B2C3D4);
    le16(file_, 2);
    le16(file_, 4);
    le32(file_, 0);
    le32(file_, 0);
    le32(file_, 65535);
    le32(file_, 228); // raw IPv4
    // Flushed so that the file is a valid, empty capture before the first packet.
    std::fflush(file_);
    return true;
}

void CPcapWriter::close() {
    std::lock_guard<std::mutex> g(lock_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void CPcapWriter::tcp(Endpoint from, Endpoint to, const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> g(lock_);
    if (!file_) return;
    // The reference survives the second lookup, which may insert, because std::map does not move
    // its elements.
    uint32_t& seq = sequence_[{from.address, from.port, to.address, to.port}];
    uint32_t ack = sequence_[{to.address, to.port, from.address, from.port}];
    std::vector<uint8_t> l4;
    put16(l4, from.port);
    put16(l4, to.port);
    // Streams start at 1, as if a SYN had used 0. After a first message of 12 bytes the next one
    // has sequence number 13, and the other side acknowledges 13.
    put32(l4, seq + 1);
    put32(l4, ack + 1);
    l4.push_back(0x50); // header of 5 words
    l4.push_back(0x18); // PSH, ACK
    put16(l4, 65535);
    put16(l4, 0); // checksum below
    put16(l4, 0);
    l4.insert(l4.end(), bytes, bytes + count);
    uint16_t c = checksum(l4.data(), l4.size(), pseudoSum(from, to, 6, l4.size()));
    l4[16] = static_cast<uint8_t>(c >> 8);
    l4[17] = static_cast<uint8_t>(c);
    seq += static_cast<uint32_t>(count);
    packet(6, from, to, l4);
}

void CPcapWriter::udp(Endpoint from, Endpoint to, const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> g(lock_);
    if (!file_) return;
    std::vector<uint8_t> l4;
    put16(l4, from.port);
    put16(l4, to.port);
    put16(l4, static_cast<uint16_t>(8 + count));
    put16(l4, 0);
    l4.insert(l4.end(), bytes, bytes + count);
    uint16_t c = checksum(l4.data(), l4.size(), pseudoSum(from, to, 17, l4.size()));
    // In UDP a checksum of 0 means that there is none, so a computed 0 is sent as 0xFFFF.
    if (c == 0) c = 0xFFFF;
    l4[6] = static_cast<uint8_t>(c >> 8);
    l4[7] = static_cast<uint8_t>(c);
    packet(17, from, to, l4);
}

// Needs lock_ held and file_ open, which both callers see to.
void CPcapWriter::packet(uint8_t protocol, Endpoint from, Endpoint to,
                         const std::vector<uint8_t>& l4) {
    std::vector<uint8_t> ip;
    ip.push_back(0x45);
    ip.push_back(0);
    put16(ip, static_cast<uint16_t>(20 + l4.size()));
    put16(ip, ipId_++);
    put16(ip, 0x4000); // don't fragment
    ip.push_back(64);
    ip.push_back(protocol);
    put16(ip, 0);
    put32(ip, from.address);
    put32(ip, to.address);
    uint16_t c = checksum(ip.data(), ip.size());
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    ip.insert(ip.end(), l4.begin(), l4.end());
    uint64_t us = plat::wallUs();
    le32(file_, static_cast<uint32_t>(us / 1000000));
    le32(file_, static_cast<uint32_t>(us % 1000000));
    le32(file_, static_cast<uint32_t>(ip.size()));
    le32(file_, static_cast<uint32_t>(ip.size()));
    std::fwrite(ip.data(), 1, ip.size(), file_);
    // Flushed per packet, so the capture can be read while the entity runs.
    std::fflush(file_);
}

} // namespace simdoip
