// A stand-in for the version library: answers "DE" and a hardware id, or (HANG_FOREVER) never
// answers.
#include <cstdint>
#include <cstring>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int32_t VersionGetLanguage(char* buffer,
                                                                             int32_t size) {
#ifdef HANG_FOREVER
    for (;;)
        pause();
#endif
    if (!buffer || size < 3) return 0;
    std::strcpy(buffer, "de");
    return 2;
}

extern "C" __attribute__((visibility("default"))) int32_t
VersionGetLicenseHardwareId(char* buffer, int32_t size) {
    if (!buffer || size < 9) return 0;
    std::strcpy(buffer, "HW-12345");
    return 8;
}
