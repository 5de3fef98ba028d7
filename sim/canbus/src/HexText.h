// Hex digits of the text fronts (slcan, socketcand), in both directions.
#pragma once
#include "platform/hex_text.h"

namespace canbus {
using plat::appendHex;
using plat::hexDigit;
using plat::hexValue;
} // namespace canbus
