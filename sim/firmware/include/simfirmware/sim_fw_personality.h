// Our own opaque firmware: its first segment names the personality a simulator runs when the
// code is started, and carries the settings of that personality. The segment's data is
//   "VDSIMFW1\n" "personality=<name>\n" "<key>=<value>\n" ...
// padded with zero bytes to an even length (the loaders count 16-bit words).
#pragma once
#include "simfirmware/sim_fw_image.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace simfw {

struct Personality {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    // The value of `key`, or `otherwise`.
    std::string value(const std::string& key, const std::string& otherwise = "") const;
};

std::vector<uint8_t> personalityData(const Personality& personality);
Segment personalitySegment(const Personality& personality, uint32_t address = 0);
// False for data that is not a personality segment.
bool readPersonality(const uint8_t* data, size_t length, Personality* personality);
// The personality of an image: its first segment's.
bool imagePersonality(const Image& image, Personality* personality);

} // namespace simfw
