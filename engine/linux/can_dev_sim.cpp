// The driver's user-space stand-in, whose devices are participants of the simulated bus.
#include "can_dev.h"

#include "candev/vcidrv.h"

#include <fcntl.h>

int can_devOpen(const char* path) {
    return vcidrv_open(path, O_RDWR);
}
int can_devIoctl(int fd, unsigned long request, void* arg) {
    return vcidrv_ioctl(fd, request, arg);
}
int can_devClose(int fd) {
    return vcidrv_close(fd);
}
int can_devPollFd(int fd) {
    return vcidrv_pollFd(fd);
}
bool can_devHasRecord(int fd) {
    return vcidrv_hasRecord(fd);
}
uint64_t can_devNextRecordInUs(int fd) {
    return vcidrv_nextRecordInUs(fd);
}
