// A CAN frame from its identifier and a list of data bytes, for the daemon's tests.
#pragma once
#include "canbus/CanFrame.h"

#include <cstdint>
#include <vector>

namespace canbus::test {

inline CanFrame mk(uint32_t id, std::vector<uint8_t> d, uint8_t flags = 0) {
    return makeCanFrame(id, d.data(), uint8_t(d.size()), flags);
}

} // namespace canbus::test
