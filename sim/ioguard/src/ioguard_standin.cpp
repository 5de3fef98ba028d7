// The guard library's two queries as a stand-in. $VCI_SIM_DIR/ioguard holds one line
// "<serial text> <hardware version> <hardware date>" (numbers in hex); without it both queries
// answer 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define SIMIOGUARD_API extern "C" __attribute__((visibility("default")))

namespace {

bool readGuard(char serial[16], uint32_t* version, uint32_t* date) {
    const char* d = std::getenv("VCI_SIM_DIR");
    if (!d) return false;
    FILE* f = std::fopen((std::string(d) + "/ioguard").c_str(), "r");
    if (!f) return false;
    const bool ok = std::fscanf(f, "%15s %x %x", serial, version, date) == 3;
    std::fclose(f);
    return ok;
}

} // namespace

SIMIOGUARD_API int32_t read_I2Cinfo(uint8_t* record) {
    char serial[16];
    uint32_t version = 0, date = 0;
    if (!record || !readGuard(serial, &version, &date)) return 1;
    std::memcpy(record + 24, &version, 4);
    std::memcpy(record + 28, &date, 4);
    return 0;
}

SIMIOGUARD_API int32_t getSerialNumberPod(char* buffer) {
    char serial[16];
    uint32_t version = 0, date = 0;
    if (!buffer || !readGuard(serial, &version, &date)) return 1;
    // The caller's buffer holds 8 bytes: 7 characters and the zero.
    serial[7] = '\0';
    std::memcpy(buffer, serial, std::strlen(serial) + 1);
    return 0;
}
