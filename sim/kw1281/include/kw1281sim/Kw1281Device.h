// The KW1281 driver's stand-in: open, ioctl and close of "/dev/kw1281/1" as the engine calls
// them, each ioctl carried to the KW1281 ECU program and its answer back. Results as the
// driver's: a descriptor or -1 (errno ENODEV: no such device or no ECU program) on open; 0 or
// a negative value on ioctl (-1 refused, -5 the ECU program went away, -9 not open, -22 an
// unknown number); 0 on close.
#pragma once

namespace kw1281sim {

int devOpen(const char* path);
int devIoctl(int fd, unsigned long request, void* arg);
int devClose(int fd);

} // namespace kw1281sim
