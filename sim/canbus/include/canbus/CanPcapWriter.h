// Writes the frames crossing a bus to a pcap file with link type LINKTYPE_CAN_SOCKETCAN (227),
// so captures open in Wireshark/tshark with their CAN, ISO 15765 and UDS dissectors.
//
// File header (24 bytes, little-endian, magic a1b2c3d4: microsecond time stamps), then per frame
// a 16-byte record header (ts_sec, ts_usec, incl_len 16, orig_len 16) and the 16-byte
// SocketCAN frame:
//   u32 can_id   big-endian, CAN_EFF_FLAG 0x80000000 for 29-bit, CAN_RTR_FLAG 0x40000000
//   u8  len, u8 pad, u8 res0, u8 res1, u8 data[8] (zero beyond len)
#pragma once
#include "canbus/CanFrame.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace canbus {

class CCanPcapWriter {
  public:
    static constexpr uint32_t kLinkType = 227;
    static constexpr size_t kFileHeaderSize = 24;
    static constexpr size_t kRecordSize = 16 + 16;

    CCanPcapWriter() = default;
    ~CCanPcapWriter() { close(); }
    CCanPcapWriter(const CCanPcapWriter&) = delete;
    CCanPcapWriter& operator=(const CCanPcapWriter&) = delete;

    // Creates (or truncates) the file and writes the file header; false with error set.
    bool open(const std::string& path, std::string& error);
    // wallUs: the frame's wall-clock time in microseconds since the epoch.
    bool write(const CanFrame& f, uint64_t wallUs);
    void flush();
    void close();
    bool isOpen() const { return file_ != nullptr; }

    static void encodeFileHeader(uint8_t out[kFileHeaderSize]);
    static void encodeRecord(const CanFrame& f, uint64_t wallUs, uint8_t out[kRecordSize]);

  private:
    std::FILE* file_ = nullptr;
};

} // namespace canbus
