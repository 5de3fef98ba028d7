// Uploading software into a network VCI: the software update package (into /_system/update,
// extracted there, the VCI may reboot) and application or self-test packages (into a folder of
// their own). The device reaches its VCI through IUpdateTarget, so the sequence can be followed
// without a VCI.
#pragma once
#include "tkcommon/c_string.h"

#include <cstdint>

namespace tk {

// Result codes of the uploads besides the VCI's replies.
enum UpdateRunCode : int32_t {
    kUpdateNoPath = 599,
    kUpdateNotConnected = 512,
    kUpdateNotReserved = 502,
    kUpdateFileNotFound = 603,
    kUpdateNotForDevice = 661,
    kUpdateLowExternalVoltage = 646,
    kUpdateLowBatteryVoltage = 645,
    kUpdateNeedsTime = 185,  // the extract started an installation that cuts the connection
    kUpdateNeedsPower = 280, // the extract needs external power
    kUpdatePicError = 257,   // the voltage could not be measured
    kUpdateDirExists = 245
};

// Channel ids of the voltages read before an update.
constexpr int32_t kVoltageVehicleSupply = 107;   // OBD16
constexpr int32_t kVoltageInternalBattery = 111; // VIB

// The supply checks of an update ("SoftwareUpdate" settings, millivolts).
struct UpdateSupplySettings {
    int32_t minVoltageVExt = 11000;
    int32_t minVoltageVBatt = 7200;
};

// What an upload needs of the device and its VCI. File commands answer the VCI's reply code.
class IUpdateTarget {
  public:
    virtual ~IUpdateTarget() = default;
    virtual bool IsConnected() = 0;
    virtual int32_t GetWorkingState() = 0;
    virtual int32_t GetUpdateBoardCode() = 0;
    // Supply checks apply to this family only.
    virtual bool IsPodlink() = 0;
    // The VCI has the named application built in.
    virtual int32_t GetBcValue() = 0;
    // PM GETVOLTAGE, blocking.
    virtual int32_t GetVoltage(int32_t channelId, uint32_t& millivolts) = 0;
    // Keeps the device visible and its keep-alive paused for that long from now.
    virtual void SetUpdateHoldOff(uint32_t ms) = 0;
    virtual int32_t FileChangeDir(const char* folder) = 0;
    virtual int32_t FileMakeDir(const char* folder) = 0;
    virtual int32_t FileUpload(const char* localPath, const char* vciName) = 0;
    virtual int32_t FileDelete(const char* vciName) = 0;
    virtual int32_t FileExtract(const char* vciName) = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // Waits for the VCI to come back and attaches again; the attach result.
    virtual int32_t WaitAfterBoot(uint32_t ms, bool checkMode) = 0;
};

// "update" with the package's extension in lower case; ".zip" when the file name has none.
C_String TkUpdateTargetName(const char* packagePath);
// Uploads and extracts a software update package; the last reply code or a code above.
int32_t TkRunUpdate(IUpdateTarget& target, const UpdateSupplySettings& supply,
                    const char* packagePath);
// Uploads and extracts an application package into the folder of the application.
int32_t TkUploadApplication(IUpdateTarget& target, const char* packagePath,
                            const char* application);

} // namespace tk
