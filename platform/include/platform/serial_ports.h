// The PC's serial ports under their Windows names: a small settings file "serialports.ini" in
// the application-data folder maps each name to a device, one line per port in section
// "Ports" ("COM3=/dev/ttyUSB0"). The names are listed as written, like the system's DOS device
// names, so a name that is no port ("COM1A") shows up and is sorted out by the caller. A device
// path that is a Unix socket is a simulated line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

std::string serialPortsPath();
// The names of section "Ports" in file order.
std::vector<std::string> serialPortNames();
// The device of "COM<port>", empty when none is set.
std::string serialPortDevice(int32_t port);

} // namespace plat
