// The VCI's KW1281 driver: ioctl reports the driver's negative result as errno.
#include "kw1281_dev.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int kw1281_devOpen(const char* path) {
    return open(path, O_RDWR | O_CLOEXEC);
}
int kw1281_devIoctl(int fd, unsigned long request, void* arg) {
    const int r = ioctl(fd, request, arg);
    return r < 0 ? -errno : r;
}
int kw1281_devClose(int fd) {
    return close(fd);
}
