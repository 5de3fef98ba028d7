// The KW1281 driver's device as the engine reaches it: "/dev/kw1281/1" of the VCI, its stand-in
// on the KW1281 ECU program everywhere else. Results: a descriptor or -1 on open; 0 or the
// driver's negative result on ioctl; 0 on close.
#pragma once

int kw1281_devOpen(const char* path);
int kw1281_devIoctl(int fd, unsigned long request, void* arg);
int kw1281_devClose(int fd);
