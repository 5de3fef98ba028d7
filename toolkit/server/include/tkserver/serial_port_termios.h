// The terminal device under the toolkit's name.
#pragma once
#include "platform/serial_device_termios.h"

namespace tk {
using plat::CTermiosSerialPort;
} // namespace tk
