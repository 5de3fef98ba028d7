// The filter and room of the VCI searches.
#pragma once
#include <cstdint>

namespace tk {

// The discovery filter that asks every VCI (0 to 254 ask for one number).
constexpr int32_t kAllVcis = 255;
// The answers one search for one VCI takes.
constexpr int32_t kSearchRoom = 10;

} // namespace tk
