/*
 * Chooses the port class by what the path names: CLineSerialPort for a socket, CTermiosSerialPort
 * for anything else, even a path that stat cannot find.
 */
#include "tkserver/serial_port_device.h"

#include "tkserver/serial_port_line.h"
#include "tkserver/serial_port_termios.h"

#include <sys/stat.h>

namespace tk {

std::unique_ptr<SerialPort> TkMakeSerialPort(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return std::make_unique<CLineSerialPort>();
    return std::make_unique<CTermiosSerialPort>();
}

} // namespace tk
