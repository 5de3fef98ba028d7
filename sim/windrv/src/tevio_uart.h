// The Tevio serial driver: two 16550 UARTs register by register (divisor latch, interrupt
// enable, FIFO control, line control, modem control, line and modem status) whose lines are
// the simulated serial lines of COM1 and COM2 (serialports.ini), so the far end sees the rate
// the divisor gives, DTR, RTS and BREAK, and every byte.
#pragma once
#include "windrv/windrv.h"

#include <memory>
#include <string>

namespace windrv {

std::unique_ptr<Device> makeTevcom1(const std::string& dir);
std::unique_ptr<Device> makeTevcom2(const std::string& dir);
std::unique_ptr<Device> makeTevcom(const std::string& dir);

} // namespace windrv
