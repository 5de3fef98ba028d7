// The K-Line module's user-space port, whose base driver joins the line program.
#include "kline_dev.h"

#include "klinemod/klinemod_dev.h"

int kline_devOpen(const char* path) {
    return klinemod_open(path);
}
int kline_devIoctl(int fd, unsigned long request, void* arg) {
    return klinemod_ioctl(fd, request, arg);
}
int kline_devClose(int fd) {
    return klinemod_close(fd);
}
