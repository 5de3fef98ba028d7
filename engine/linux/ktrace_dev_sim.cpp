// The simulated base driver's trace device, fed by the simulated K-Line.
#include "ktrace_dev.h"

#include "klinesim/KBaseTrace.h"

int ktrace_devOpen(const char* path) {
    return kbasetrace_open(path);
}
long ktrace_devRead(int fd, void* buf, size_t n) {
    return kbasetrace_read(fd, buf, n);
}
long ktrace_devWrite(int fd, const void* buf, size_t n) {
    return kbasetrace_write(fd, buf, n);
}
int ktrace_devClose(int fd) {
    return kbasetrace_close(fd);
}
