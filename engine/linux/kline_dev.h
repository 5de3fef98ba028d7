// The K-Line module's devices as the engine reaches them: "/dev/klinemod/1" and "/2" of the
// kernel module on the VCI, the module's user-space port on the simulated line everywhere else.
// Results: a descriptor or -1 on open; the module's result (0, -1, -14) on ioctl; 0 on close.
#pragma once

int kline_devOpen(const char* path);
int kline_devIoctl(int fd, unsigned long request, void* arg);
int kline_devClose(int fd);
