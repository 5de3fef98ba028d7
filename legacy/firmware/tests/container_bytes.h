// Small hand-laid firmware files for the tests: little-endian fields appended to a byte string,
// so each test shows the bytes it reads.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fwtest {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(unsigned v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& zstr(const std::string& s) { return text(s).u8(0); }
    Bytes& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& fill(size_t n, uint8_t v = 0) {
        b.insert(b.end(), n, v);
        return *this;
    }
    size_t size() const { return b.size(); }
};

// An image: header with the given fields, then its segments (address, data) with check words
// as given (the tests that need real ones compute them), then the closing segment.
struct Seg {
    uint32_t address;
    std::vector<uint8_t> data;
    uint16_t check;
};
inline std::vector<uint8_t> image(uint16_t version, uint8_t build, uint32_t date,
                                  const std::vector<Seg>& segments, bool closing = true) {
    Bytes body;
    for (const auto& s : segments)
        body.u32(s.address).u16(unsigned(s.data.size())).raw(s.data).u16(s.check);
    if (closing) body.u32(0).u16(0).u16(0x0E10); // the CRC-16 of six zero bytes
    Bytes h;
    h.text("LEAD01").u16(0x0607).u32(uint32_t(body.size())).u16(version).u32(0x0E0E0E0E);
    h.u16(unsigned(segments.size() + (closing ? 1 : 0))).u8(build).u8(0x21).u32(date);
    h.u32(0x1A1A1A1A).raw(body.b);
    return h.b;
}

// A plain container: the images from offset 4, the table, the pointer to it.
inline std::vector<uint8_t>
plainContainer(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& images) {
    Bytes c;
    c.text("FRM0");
    std::vector<uint32_t> offsets;
    for (const auto& [name, bytes] : images) {
        offsets.push_back(uint32_t(c.size()));
        c.raw(bytes);
    }
    const uint32_t table = uint32_t(c.size());
    c.zstr("SLAVE FIRMWARE TABLE").u16(unsigned(images.size()));
    for (size_t i = 0; i < images.size(); ++i)
        c.zstr(images[i].first).u32(offsets[i]);
    c.u32(table);
    return c.b;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = std::getc(f)) != EOF)
        out.push_back(uint8_t(c));
    std::fclose(f);
    return out;
}

} // namespace fwtest
