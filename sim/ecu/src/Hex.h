// Hexadecimal and decimal fields of the ECU's text options.
#pragma once
#include "textfmt/hex_text.h"

namespace simecu {
using textfmt::hexDigit;
using textfmt::parseDecimal;
using textfmt::parseHexBytes;
using textfmt::parseHexU32;
} // namespace simecu
