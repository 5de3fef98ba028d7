// The VCI's own CAN driver devices.
#include "can_dev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int can_devOpen(const char* path) {
    return open(path, O_RDWR | O_CLOEXEC);
}
int can_devIoctl(int fd, unsigned long request, void* arg) {
    return ioctl(fd, request, arg);
}
int can_devClose(int fd) {
    return close(fd);
}
int can_devPollFd(int fd) {
    return fd;
}
// The descriptor itself becomes readable for a record, so nothing is held back here.
bool can_devHasRecord(int) {
    return false;
}
// No record is held in user space, so callers keep their own waiting time.
uint64_t can_devNextRecordInUs(int) {
    return UINT64_MAX;
}
