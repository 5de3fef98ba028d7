// The simulated line's device under the toolkit's name.
#pragma once
#include "serialline/serial_line_device.h"

namespace tk {
using serialline::CLineSerialPort;
} // namespace tk
