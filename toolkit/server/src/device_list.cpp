#include "tkserver/device_list.h"

namespace tk {

CDeviceList::CDeviceList() = default;
CDeviceList::~CDeviceList() = default;

void CDeviceList::StartHwInfo() {}
void CDeviceList::StartPing(uint32_t) {}
void CDeviceList::StartRemote(uint32_t) {}

bool CDeviceList::WaitForRemoteCheck() {
    return false;
}

bool CDeviceList::SetPoolData(DevicePoolRecord*, int32_t) {
    return true;
}

int32_t CDeviceList::GetPoolData(DevicePoolRecord*, int32_t) {
    return 0;
}

bool CDeviceList::SetRemoteDevice(int32_t, const char*, const char*, const char*, const char*) {
    return true;
}

bool CDeviceList::Lock(const char*) {
    return true;
}

void CDeviceList::Unlock() {}

int32_t CDeviceList::GetCount() {
    return 0;
}

bool CDeviceList::IsDeviceInList(CDevice*) {
    return false;
}

CDevice* CDeviceList::GetAutoselection(int32_t, int32_t) {
    return nullptr;
}

CDevice* CDeviceList::GetDevice(int32_t, bool, C_ApiCall& result) {
    result.SetResult(701);
    return nullptr;
}

int32_t CDeviceList::GetDevices(int32_t, bool, CDevice**& array, int32_t& count) {
    array = nullptr;
    count = 0;
    return 0;
}

void CDeviceList::CheckDuplicates(int32_t, bool, C_ApiCall&) {}

bool CDeviceList::CountDeviceTypes(int32_t& serial, int32_t& networkLan, int32_t& networkWlan,
                                   int32_t& eflo) {
    serial = networkLan = networkWlan = eflo = 0;
    return true;
}

int32_t CDeviceList::Deregister(const char*) {
    return 703;
}

int32_t CDeviceList::ResetStatus(const char*) {
    return 703;
}

int32_t CDeviceList::DoKeyFinder(int32_t) {
    return int32_t(kResultErrorFlag | 533);
}

} // namespace tk
