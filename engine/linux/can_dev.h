// The CAN driver's devices as the CAN layer reaches them: the kernel devices on the VCI, the
// user-space stand-in of the driver on any other machine. Results as open, ioctl and close.
#pragma once
#include <cstdint>

int can_devOpen(const char* path);
int can_devIoctl(int fd, unsigned long request, void* arg);
int can_devClose(int fd);
// The descriptor that becomes readable when the device has a record, or -1.
int can_devPollFd(int fd);
// Whether the device holds a record its descriptor does not announce.
bool can_devHasRecord(int fd);
// Microseconds until a record the device holds (read already, perhaps not yet due) can be
// received: 0 when one can be now, UINT64_MAX when it holds none.
uint64_t can_devNextRecordInUs(int fd);
