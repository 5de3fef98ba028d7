// The KW1281 driver's stand-in, which carries each call to the KW1281 ECU program.
#include "kw1281_dev.h"

#include "kw1281sim/Kw1281Device.h"

int kw1281_devOpen(const char* path) {
    return kw1281sim::devOpen(path);
}
int kw1281_devIoctl(int fd, unsigned long request, void* arg) {
    return kw1281sim::devIoctl(fd, request, arg);
}
int kw1281_devClose(int fd) {
    return kw1281sim::devClose(fd);
}
