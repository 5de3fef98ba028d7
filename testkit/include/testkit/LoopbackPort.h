// A TCP port on 127.0.0.1 that is free now: bound once and released, so that a program started
// next can take it.
#pragma once
#include <cstdint>

namespace testkit {

uint16_t freeLoopbackPort();

} // namespace testkit
