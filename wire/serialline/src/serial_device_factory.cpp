/*
 * Chooses the device class by file type; stat follows symbolic links, and a path it cannot examine
 * gets the terminal device.
 */
#include "platform/serial_device_termios.h"
#include "serialline/serial_line_device.h"

#include <sys/stat.h>

namespace serialline {

std::unique_ptr<plat::SerialDevice> makeSerialDevice(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return std::make_unique<CLineSerialPort>();
    return std::make_unique<plat::CTermiosSerialPort>();
}

} // namespace serialline
