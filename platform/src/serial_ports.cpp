/*
 * Looks up serial devices in the Ports section of an INI file, loaded afresh at each call; port 3
 * reads key COM3, and a missing key gives an empty string.
 */
#include "platform/serial_ports.h"

#include "platform/ini_file.h"
#include "platform/paths.h"

namespace plat {

std::string serialPortsPath() {
    return joinPath(appDataDir(), "serialports.ini");
}

std::vector<std::string> serialPortNames() {
    return IniFile::load(serialPortsPath()).keys("Ports");
}

std::string serialPortDevice(int32_t port) {
    const auto path = IniFile::load(serialPortsPath()).get("Ports", "COM" + std::to_string(port));
    return path ? *path : std::string();
}

} // namespace plat
