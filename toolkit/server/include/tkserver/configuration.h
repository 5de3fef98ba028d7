// The server's configuration: the settings of the common library plus the device-pool file
// (toolkit_devices.ini) with the pooled VCIs, the remote VCIs registered by address and each
// channel's selected device. Every access to that file runs under the named mutex
// "Global\LockToolkitIniFile", which every toolkit process of every user shares.
#pragma once
#include "tkcommon/c_mutex.h"
#include "tkcommon/c_string.h"
#include "tkcommon/configuration_base.h"

#include <cstdint>
#include <string>

namespace tk {

// One pooled or remote network VCI as the device list and the pool file exchange it.
struct DevicePoolRecord {
    int32_t serialNumber = 0;
    int32_t logicalNumber = 0;
    int32_t lastUseTime = 0;        // seconds since 1970, 0 = never
    int32_t deregistrationTime = 0; // seconds since 1970; 99 in a loaded remote record
    int32_t boardCode = 0;
    bool remote = false;
    C_String lanMac;
    C_String wlanMac;
    int32_t reserved = 0;
    C_String ipAddress;    // remote devices only
    C_String locationText; // remote devices only
    int32_t hwVersion = 0;
};

// The deregistration time that marks a record loaded from "RemoteDevices".
constexpr int32_t kRemoteRecordMarker = 99;

class CConfiguration : public CConfigurationBase {
  public:
    CConfiguration();
    ~CConfiguration() override = default;

    // Channel<channel> of "COMServer Selected Podlinks"; -1 when absent or channel not 0..99.
    int32_t ReadSelectedDevice(int32_t channel);
    // (-1, -1) empties the section; true for channels 0..99 and for (-1, -1).
    bool SaveSelectedDevice(int32_t channel, int32_t value);
    // A new array (free with PoolFree) of the remote and, with LoadPools, the pooled VCIs.
    bool PoolLoad(DevicePoolRecord*& records, int32_t& count);
    // count 1..999; rewrites the pool and the remote section.
    bool PoolSave(const DevicePoolRecord* records, int32_t count);
    // n empty records, n = 1..1000; null otherwise.
    static DevicePoolRecord* PoolAlloc(int32_t n);
    static bool PoolFree(DevicePoolRecord* records);

    // The process-wide update package lists of the folders UpdateAuto, UpdateManual and
    // UpdateSpecial: loaded at the server's start, freed at its end.
    void LoadUpdatePackages();
    void FreeUpdatePackages();

  private:
    std::string poolPath();
    C_Mutex fileLock_;
};

} // namespace tk
