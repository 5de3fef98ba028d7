/*
 * Writes a personality, a name with key=value settings, as text into a firmware segment and reads
 * it back. The text opens with a magic line and a personality= line and ends at a zero byte, which
 * lets readPersonality tell it from other data. imagePersonality looks for it only in an image's
 * first segment.
 */
#include "simfirmware/sim_fw_personality.h"

#include <cstring>

namespace simfw {
namespace {

constexpr char kMagic[] = "VDSIMFW1\n";
constexpr size_t kMagicLength = sizeof kMagic - 1;

} // namespace

std::string Personality::value(const std::string& key, const std::string& otherwise) const {
    for (const auto& [k, v] : values)
        if (k == key) return v;
    return otherwise;
}

std::vector<uint8_t> personalityData(const Personality& p) {
    std::string text = std::string(kMagic) + "personality=" + p.name + "\n";
    for (const auto& [k, v] : p.values)
        text += k + "=" + v + "\n";
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    // The terminating zero comes first, then one more if the length is still odd: 31 characters
    // give 32 bytes, 32 give 34.
    if (data.size() % 2) data.push_back(0);
    return data;
}

Segment personalitySegment(const Personality& p, uint32_t address) {
    Segment s;
    s.address = address;
    s.data = personalityData(p);
    return s;
}

bool readPersonality(const uint8_t* data, size_t length, Personality* out) {
    if (!data || length < kMagicLength || std::memcmp(data, kMagic, kMagicLength) != 0)
        return false;
    Personality p;
    bool named = false;
    size_t at = kMagicLength;
    while (at < length && data[at] != 0) {
        size_t end = at;
        while (end < length && data[end] != '\n' && data[end] != 0)
            ++end;
        const std::string entry(reinterpret_cast<const char*>(data + at), end - at);
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
        // Only the first personality key is the name; a repeated one is kept as an ordinary
        // setting.
        if (key == "personality" && !named) {
            p.name = value;
            named = true;
        } else {
            p.values.push_back({key, value});
        }
        // A newline is stepped over, while a zero byte stays in place for the loop condition to
        // stop on.
        at = end < length && data[end] == '\n' ? end + 1 : end;
    }
    if (!named || p.name.empty()) return false;
    if (out) *out = p;
    return true;
}

bool imagePersonality(const Image& image, Personality* personality) {
    return !image.segments.empty() && readPersonality(image.segments[0].data.data(),
                                                      image.segments[0].data.size(), personality);
}

} // namespace simfw
