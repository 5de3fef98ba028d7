/*
 * Writes CAN frames to a pcap capture file. open() creates the file and writes its header, write()
 * appends one fixed-size record per frame, and flush() or close() pushes out what stdio still
 * buffers. The encoders fill plain byte arrays and need no open file.
 */
#include "canbus/CanPcapWriter.h"

#include <cerrno>
#include <cstring>

namespace canbus {
namespace {

constexpr uint32_t kCanEffFlag = 0x80000000u;
constexpr uint32_t kCanRtrFlag = 0x40000000u;

void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

} // namespace

void CCanPcapWriter::encodeFileHeader(uint8_t out[kFileHeaderSize]) {
    std::memset(out, 0, kFileHeaderSize);
    le32(out, 0xa1b2c3d4u);
    le16(out + 4, 2);
    le16(out + 6, 4);
    // thiszone and sigfigs stay 0
    le32(out + 16, 16); // snaplen: a SocketCAN frame
    le32(out + 20, kLinkType);
}

// A 16-byte pcap record header, then a 16-byte SocketCAN frame. A wallUs of 1500000 is stored as 1
// second and 500000 microseconds.
void CCanPcapWriter::encodeRecord(const CanFrame& f, uint64_t wallUs, uint8_t out[kRecordSize]) {
    std::memset(out, 0, kRecordSize);
    le32(out, uint32_t(wallUs / 1000000u));
    le32(out + 4, uint32_t(wallUs % 1000000u));
    le32(out + 8, 16);
    le32(out + 12, 16);
    uint32_t canId = f.id & (f.extended() ? kCanExtendedIdMax : kCanStandardIdMax);
    if (f.extended()) canId |= kCanEffFlag;
    if (f.remote()) canId |= kCanRtrFlag;
    // The identifier is big-endian while the pcap fields are little-endian: a remote frame with
    // standard identifier 0x123 becomes 40 00 01 23.
    be32(out + 16, canId);
    out[20] = f.len > kCanMaxLen ? kCanMaxLen : f.len;
    std::memcpy(out + 24, f.data, f.payloadLen());
}

bool CCanPcapWriter::open(const std::string& path, std::string& error) {
    // Releases a file from an earlier open(), which would otherwise leak.
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t hdr[kFileHeaderSize];
    encodeFileHeader(hdr);
    // Flushed at once so that an unwritable file is reported here and not at some later record.
    if (std::fwrite(hdr, 1, sizeof hdr, file_) != sizeof hdr || std::fflush(file_) != 0) {
        // The message is built before close(), which may change errno.
        error = "cannot write " + path + ": " + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

bool CCanPcapWriter::write(const CanFrame& f, uint64_t wallUs) {
    if (!file_) return false;
    uint8_t rec[kRecordSize];
    encodeRecord(f, wallUs, rec);
    return std::fwrite(rec, 1, sizeof rec, file_) == sizeof rec;
}

void CCanPcapWriter::flush() {
    if (file_) std::fflush(file_);
}

void CCanPcapWriter::close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace canbus
