// The server's one list of known VCIs: lookups by key, the pool exchange, the automatic
// selection candidate and the list's refresh threads.
// Stand-in until the device list is built: always empty, no threads.
#pragma once
#include "tkcommon/c_api_call.h"

#include <cstdint>

namespace tk {

class CDevice;
struct DevicePoolRecord;

class CDeviceList {
  public:
    CDeviceList();
    virtual ~CDeviceList();
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;

    void StartHwInfo();
    void StartPing(uint32_t interval);
    void StartRemote(uint32_t interval);
    bool WaitForRemoteCheck();

    bool SetPoolData(DevicePoolRecord* records, int32_t count);
    // The number of pool records (also beyond room); fills records when given.
    int32_t GetPoolData(DevicePoolRecord* records, int32_t room);
    bool SetRemoteDevice(int32_t add, const char* serialText, const char* ip,
                         const char* logicalText, const char* name);

    bool Lock(const char* requester);
    void Unlock();
    int32_t GetCount();
    bool IsDeviceInList(CDevice* device);
    CDevice* GetAutoselection(int32_t networkWeight, int32_t serialWeight);
    // Null with 701 or 930 stored in result when no single device matches.
    CDevice* GetDevice(int32_t key, bool visibleOnly, C_ApiCall& result);
    // A new array (delete[]) of the matching devices; its count.
    int32_t GetDevices(int32_t key, bool visibleOnly, CDevice**& array, int32_t& count);
    // The caller holds the list's lock.
    void CheckDuplicates(int32_t key, bool visibleOnly, C_ApiCall& result);
    bool CountDeviceTypes(int32_t& serial, int32_t& networkLan, int32_t& networkWlan,
                          int32_t& eflo);
    int32_t Deregister(const char* serialText);
    int32_t ResetStatus(const char* keyText);
    int32_t DoKeyFinder(int32_t key);
};

} // namespace tk
