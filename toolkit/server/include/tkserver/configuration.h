// The server's configuration: the toolkit settings plus the device-pool file (pooled and remote
// VCIs, each channel's selected device) and the update package lists.
// Stand-in until the pool store is built: it keeps nothing and loads nothing.
#pragma once
#include "tkcommon/c_string.h"
#include "tkcommon/configuration_base.h"

#include <cstdint>

namespace tk {

// One pooled or remote network VCI as it travels between the pool file and the device list.
struct DevicePoolRecord {
    int32_t serialNumber = 0;
    int32_t logicalNumber = 0;
    int32_t lastUseTime = 0;
    int32_t deregistrationTime = 0;
    int32_t boardCode = 0;
    bool remote = false;
    C_String lanMac;
    C_String wlanMac;
    int32_t reserved = 0;
    C_String ipAddress;
    C_String location;
    int32_t hwVersion = 0;
};

class CConfiguration : public CConfigurationBase {
  public:
    CConfiguration();
    ~CConfiguration() override;

    // -1 when no selection is stored.
    int32_t ReadSelectedDevice(int32_t channel);
    // (-1, -1) empties the stored selections.
    bool SaveSelectedDevice(int32_t channel, int32_t value);
    // A new array (freed with PoolFree) and its count; null and 0 when nothing was loaded.
    bool PoolLoad(DevicePoolRecord*& records, int32_t& count);
    bool PoolSave(DevicePoolRecord* records, int32_t count);
    DevicePoolRecord* PoolAlloc(int32_t n);
    bool PoolFree(DevicePoolRecord* records);
    void LoadUpdatePackages();
    void FreeUpdatePackages();
};

} // namespace tk
