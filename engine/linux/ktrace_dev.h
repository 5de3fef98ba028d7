// The K-Line base driver's trace device as the engine reaches it: "/dev/kbasetrace/0" on the
// VCI, the simulated base driver's stand-in everywhere else. Each record read is 16 bytes
// (Mon_tKLineTrace); results as read(2) and write(2) give them, -1 on failure.
#pragma once
#include <cstddef>

int ktrace_devOpen(const char* path);
long ktrace_devRead(int fd, void* buf, size_t n);
long ktrace_devWrite(int fd, const void* buf, size_t n);
int ktrace_devClose(int fd);
