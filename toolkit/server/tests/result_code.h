// A toolkit result taken apart: its code (the low 16 bits) and its error flag.
#pragma once
#include "tkcommon/c_api_call.h"

#include <cstdint>

namespace servertest {

inline uint32_t code(int32_t result) {
    return uint32_t(result) & 0xFFFF;
}

inline bool failed(int32_t result) {
    return (uint32_t(result) & tk::kResultErrorFlag) != 0;
}

} // namespace servertest
