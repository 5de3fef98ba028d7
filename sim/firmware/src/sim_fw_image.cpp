/*
 * Serialises images and packs them into a container. imageBytes and imageCrc share the same
 * segment list and check words, so a deliberately wrong check word shows up in both.
 * containerBytes appends the images first and notes where each begins, because the table behind
 * them needs those offsets.
 */
#include "simfirmware/sim_fw_image.h"

#include "simfirmware/sim_fw_crc.h"

#include <cstdio>

namespace simfw {
namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The segments as written: the image's own and the closing one.
std::vector<Segment> written(const Image& image) {
    std::vector<Segment> all = image.segments;
    if (image.closing) all.push_back(Segment{});
    return all;
}

// Also gives the closing segment a check word, computed over its six zero head bytes.
uint16_t checkOf(const Segment& s) {
    return s.check ? *s.check : segmentCheck(s.address, s.data.data(), s.data.size());
}

constexpr char kSignature[] = "SLAVE FIRMWARE TABLE";

} // namespace

std::vector<uint8_t> imageBytes(const Image& image) {
    std::vector<uint8_t> body;
    const std::vector<Segment> all = written(image);
    for (const Segment& s : all) {
        put32(body, s.address);
        put16(body, uint32_t(s.data.size()));
        body.insert(body.end(), s.data.begin(), s.data.end());
        put16(body, checkOf(s));
    }
    std::vector<uint8_t> b(image.lead.begin(), image.lead.end());
    put16(b, image.word6);
    // The body is built first because the header states its size. One segment of 4 bytes and the
    // closing one make 12 + 8 = 20 bytes and a count of 2.
    put32(b, image.dataLength ? *image.dataLength : uint32_t(body.size()));
    put16(b, image.version);
    put32(b, image.value14);
    put16(b, image.segmentCount ? *image.segmentCount : uint32_t(all.size()));
    b.push_back(image.build);
    b.push_back(image.byte21);
    put32(b, image.date);
    put32(b, image.value26);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

uint32_t imageCrc(const Image& image) {
    uint32_t reg = 0xFFFFFFFF;
    for (const Segment& s : written(image)) {
        const uint16_t c = checkOf(s);
        const uint8_t word[2] = {uint8_t(c), uint8_t(c >> 8)};
        reg = crc32Register(word, 2, reg);
    }
    return reg;
}

std::vector<uint8_t> containerBytes(const Container& container) {
    const bool gpd = container.layout == Layout::Gpd;
    std::vector<uint8_t> b = container.prefix;
    const size_t base = gpd ? 80 : 0;
    if (gpd) {
        // 80 bytes and the 30-byte block; a longer prefix is kept, and the images start after it.
        if (b.size() < 110) b.resize(110, 0);
        b[0] = 'G', b[1] = 'P', b[2] = 'D';
    }
    std::vector<uint32_t> offsets;
    for (const Image& image : container.images) {
        // Taken before the image is appended. In the plain layout a prefix counts towards the
        // offset.
        offsets.push_back(uint32_t(b.size() - base));
        const std::vector<uint8_t> bytes = imageBytes(image);
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    const uint32_t table = uint32_t(b.size());
    // sizeof takes in the terminating zero, which belongs to the signature.
    b.insert(b.end(), kSignature, kSignature + sizeof kSignature);
    put16(b, uint32_t(container.images.size()));
    for (size_t i = 0; i < container.images.size(); ++i) {
        const std::string& name = container.images[i].name;
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        put32(b, offsets[i]);
    }
    if (gpd)
        set32(b, 80 + 14, uint32_t(table - base));
    else
        put32(b, table);
    return b;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failing close counts as failure because
    // buffered bytes may be written just then.
    return std::fclose(f) == 0 && ok;
}

} // namespace simfw
