// The base driver's trace device of the VCI.
#include "ktrace_dev.h"

#include <fcntl.h>
#include <unistd.h>

int ktrace_devOpen(const char* path) {
    return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}
long ktrace_devRead(int fd, void* buf, size_t n) {
    return long(read(fd, buf, n));
}
long ktrace_devWrite(int fd, const void* buf, size_t n) {
    return long(write(fd, buf, n));
}
int ktrace_devClose(int fd) {
    return close(fd);
}
