#include "tkserver/configuration.h"

#include <cstddef>
#include <new>

namespace tk {

CConfiguration::CConfiguration() = default;
CConfiguration::~CConfiguration() = default;

int32_t CConfiguration::ReadSelectedDevice(int32_t) {
    return -1;
}

bool CConfiguration::SaveSelectedDevice(int32_t, int32_t) {
    return true;
}

bool CConfiguration::PoolLoad(DevicePoolRecord*& records, int32_t& count) {
    records = nullptr;
    count = 0;
    return true;
}

bool CConfiguration::PoolSave(DevicePoolRecord*, int32_t) {
    return true;
}

DevicePoolRecord* CConfiguration::PoolAlloc(int32_t n) {
    if (n < 1 || n > 1000) return nullptr;
    return new (std::nothrow) DevicePoolRecord[size_t(n)];
}

bool CConfiguration::PoolFree(DevicePoolRecord* records) {
    delete[] records;
    return true;
}

void CConfiguration::LoadUpdatePackages() {}
void CConfiguration::FreeUpdatePackages() {}

} // namespace tk
