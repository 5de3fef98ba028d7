// The TRX4410 locator's entry points as a stand-in. Its devices come from
// $VCI_SIM_DIR/trx4410_devices, one a line: address|status|connection digit|serial|alias. Each
// text is copied into the 159-byte record at its offset and may run on to the record's end, as a
// careless library's would. Initialize answers 0 when $VCI_SIM_DIR/trx4410_init_fails exists.
// Every call is appended to $VCI_SIM_DIR/trx4410_calls.log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define SIMTRX_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kRecordSize = 159;

std::mutex gMutex;
std::vector<uint8_t> gRecords;

std::string simFile(const char* name) {
    const char* d = std::getenv("VCI_SIM_DIR");
    return std::string(d ? d : "/tmp") + "/" + name;
}

void note(const char* call) {
    std::ofstream(simFile("trx4410_calls.log"), std::ios::app) << call << "\n";
}

void put(uint8_t* record, size_t offset, const std::string& text) {
    const size_t n = std::min(text.size() + 1, kRecordSize - offset);
    std::memcpy(record + offset, text.c_str(), n);
}

} // namespace

SIMTRX_API int32_t Initialize() {
    note("Initialize");
    return std::ifstream(simFile("trx4410_init_fails")) ? 0 : 1;
}

SIMTRX_API int32_t Deinitialize() {
    note("Deinitialize");
    return 1;
}

SIMTRX_API int32_t GetDeviceList(uint32_t* count, void** records) {
    note("GetDeviceList");
    std::lock_guard<std::mutex> g(gMutex);
    std::vector<std::vector<std::string>> devices;
    std::ifstream in(simFile("trx4410_devices"));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string part; std::getline(s, part, '|');)
            f.push_back(part);
        f.resize(5);
        devices.push_back(f);
    }
    gRecords.assign(devices.size() * kRecordSize, 0);
    for (size_t i = 0; i < devices.size(); ++i) {
        uint8_t* r = gRecords.data() + i * kRecordSize;
        const auto& d = devices[i];
        put(r, 35, d[1]);
        r[37] = d[2].empty() ? '0' : uint8_t(d[2][0]);
        put(r, 40, d[3]);
        put(r, 51, d[4]);
        put(r, 16, d[0]); // last: a long address runs over the fields behind it
    }
    *count = uint32_t(devices.size());
    *records = gRecords.empty() ? nullptr : gRecords.data();
    return 1;
}

SIMTRX_API int32_t LockDevice() {
    return 0;
}
SIMTRX_API int32_t UnlockDevice() {
    return 0;
}
SIMTRX_API int32_t RequestModules() {
    return 0;
}
#ifndef SIMTRXLOCATOR_WITHOUT_UPDATESTATUS
SIMTRX_API int32_t UpdateStatus() {
    return 0;
}
#endif
SIMTRX_API int32_t GetError() {
    return 0;
}
