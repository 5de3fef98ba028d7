// Hexadecimal and decimal fields of the ECU's text options.
#pragma once
#include "platform/hex_text.h"

namespace simecu {
using plat::hexDigit;
using plat::parseDecimal;
using plat::parseHexBytes;
using plat::parseHexU32;
} // namespace simecu
