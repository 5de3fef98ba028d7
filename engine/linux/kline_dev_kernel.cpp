// The VCI's K-Line module: ioctl reports the module's negative result as errno.
#include "kline_dev.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int kline_devOpen(const char* path) {
    return open(path, O_RDWR | O_CLOEXEC);
}
int kline_devIoctl(int fd, unsigned long request, void* arg) {
    const int r = ioctl(fd, request, arg);
    return r < 0 ? -errno : r;
}
int kline_devClose(int fd) {
    return close(fd);
}
