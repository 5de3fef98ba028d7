/*
 * Sends control codes to a device node by ioctl or, when VCI_SIM_DIR is set and not empty, appends
 * them to a log in that folder. The choice is made in open(), which first closes any earlier
 * descriptor; control() fails while nothing is open.
 */
#include "platform/vireo_device.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plat {

namespace {

const char* simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : nullptr;
}

} // namespace

VireoDevice::~VireoDevice() {
    close();
}

bool VireoDevice::open() {
    close();
    const char* sim = simDir();
    simulated_ = sim != nullptr;
    const std::string path = sim ? std::string(sim) + "/vireo0" : "/dev/vireo0";
    fd_ = ::open(path.c_str(), (sim ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    return fd_ >= 0;
}

bool VireoDevice::control(uint32_t code, uint32_t value) {
    if (fd_ < 0) return false;
    if (!simulated_) return ::ioctl(fd_, code, &value) == 0;
    const std::string log = std::string(simDir()) + "/vireo0.log";
    FILE* f = std::fopen(log.c_str(), "a");
    if (!f) return false;
    // Code 0x1A with value 5 is logged as "0x0000001A 5".
    std::fprintf(f, "0x%08X %u\n", code, value);
    // The text is buffered, so a failed write may show only when fclose flushes it.
    return std::fclose(f) == 0;
}

void VireoDevice::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace plat
