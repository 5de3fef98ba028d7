// Hex digits of the text fronts (slcan, socketcand), in both directions.
#pragma once
#include "textfmt/hex_text.h"

namespace canbus {
using textfmt::appendHex;
using textfmt::hexDigit;
using textfmt::hexValue;
} // namespace canbus
