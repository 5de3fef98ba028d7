/*
 * Brings packages onto a connected device through IUpdateTarget: one function installs an update,
 * the other an application. Both upload an archive, let the device extract it and delete it
 * afterwards. Each step runs only if the one before succeeded, and the caller gets the code of the
 * failure. An update is checked against the device, the file and the supply voltages before
 * anything is uploaded.
 */
#include "tkserver/update_run.h"

#include "tkcommon/c_api_call.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/update.h"
#include "tkcommon/zip_reader.h"

namespace tk {
namespace {

constexpr const char* kUpdateFolder = "/_system/update";
constexpr uint32_t kUpdateHoldOffMs = 200000;
constexpr int kExtractAttempts = 5;
constexpr int32_t kMaxExtensionAt = 49;

// The extension of the file name (from its last "."), lower case; empty when it has none.
C_String extensionOf(const char* path) {
    const C_String name = C_String(path ? path : "").GetFileName();
    const int32_t dot = name.ReverseFind(".");
    // A name without a dot or with only a leading one has no extension, nor has one whose last dot
    // lies beyond position 49. "Pkg.TGZ" gives ".tgz", "a.tar.gz" gives ".gz".
    if (dot <= 0 || dot > kMaxExtensionAt) return C_String();
    C_String ext = name.Mid(dot);
    ext.MakeLower();
    return ext;
}

// A failed reading or one below the minimum fails; 257 passes without a value.
bool supplyPasses(IUpdateTarget& target, int32_t channelId, int32_t minimum) {
    uint32_t millivolts = 0;
    const int32_t rc = target.GetVoltage(channelId, millivolts);
    // Must be tested before the success check, which would otherwise decide about this code.
    if (rc == kUpdatePicError) return true;
    if (!TkIsSuccessCode(uint32_t(rc))) return false;
    return millivolts >= uint32_t(minimum);
}

} // namespace

// The name on the device does not depend on the package name: "Pkg_7.TGZ" becomes "update.tgz",
// and a name without extension "update.zip".
C_String TkUpdateTargetName(const char* packagePath) {
    C_String ext = extensionOf(packagePath);
    C_String name = "update";
    name.Append(ext.IsEmpty() ? C_String(".zip") : ext);
    return name;
}

int32_t TkRunUpdate(IUpdateTarget& target, const UpdateSupplySettings& supply,
                    const char* packagePath) {
    if (!packagePath || !*packagePath) return kUpdateNoPath;
    TkTrace(kTraceDebug1, "CDevice_Podlink::cmdRunUpdate %s", packagePath);
    if (!target.IsConnected()) return kUpdateNotConnected;
    if (target.GetWorkingState() != 1) return kUpdateNotReserved;
    if (!C_String(packagePath).FileExists()) return kUpdateFileNotFound;
    if (!CUpdate().IsPackageForDevice(target.GetUpdateBoardCode(), packagePath))
        return kUpdateNotForDevice;

    if (target.IsPodlink()) {
        // A limit of 0 or from 30000 up switches the check off. With a limit of 11000, a reading
        // of 10999 refuses the update and 11000 passes.
        const int32_t vext = supply.minVoltageVExt;
        if (vext != 0 && vext < 30000 && !supplyPasses(target, kVoltageVehicleSupply, vext))
            return kUpdateLowExternalVoltage;
        // The battery limit takes effect only from 1001 to 29999.
        const int32_t vbatt = supply.minVoltageVBatt;
        if (vbatt > 1000 && vbatt < 30000 && !supplyPasses(target, kVoltageInternalBattery, vbatt))
            return kUpdateLowBatteryVoltage;
    }

    const C_String vciName = TkUpdateTargetName(packagePath);
    target.SetUpdateHoldOff(kUpdateHoldOffMs);
    int32_t rc = target.FileChangeDir(kUpdateFolder);
    if (TkIsSuccessCode(uint32_t(rc))) rc = target.FileUpload(packagePath, vciName);
    if (TkIsSuccessCode(uint32_t(rc))) {
        // The VCI writes a new version file when it has installed the package.
        target.FileDelete("VERSION.TXT");
        for (int attempt = 0; attempt < kExtractAttempts; ++attempt) {
            rc = target.FileExtract(vciName);
            // Only kUpdateNeedsPower is tried again; after five such answers it is also the
            // result.
            if (rc != kUpdateNeedsPower) break;
        }
        if (TkIsSuccessCode(uint32_t(rc)))
            TK_SYSLOG_EVENT("running", "CDevice_Podlink::cmdRunUpdate", "Update", packagePath,
                            false);
    }
    // The device gets time to finish and boot, and the archive is left in place. The caller still
    // receives kUpdateNeedsTime, not a success code.
    if (rc == kUpdateNeedsTime) {
        target.Sleep(20000);
        target.WaitAfterBoot(60000, true);
    } else {
        // Also runs after a failed upload or extraction. The results are ignored so that rc keeps
        // the real cause.
        target.FileDelete(vciName);
        target.FileChangeDir("/");
    }
    return rc;
}

int32_t TkUploadApplication(IUpdateTarget& target, const char* packagePath,
                            const char* application) {
    if (!target.IsConnected()) return kUpdateNotConnected;
    const C_String app = application ? application : "";
    const bool builtIn = app.CompareNoCase("qzt") == 0 || app.CompareNoCase("pdufw") == 0 ||
                         app.CompareNoCase("ides") == 0;
    int32_t rc = target.FileChangeDir("/");
    // In this case nothing is uploaded; it is enough that the application's folder can be entered.
    if (target.GetBcValue() != 0 && builtIn) {
        if (TkIsSuccessCode(uint32_t(rc))) rc = target.FileChangeDir(app);
        return TkIsSuccessCode(uint32_t(rc)) ? 0 : rc;
    }
    if (!TkIsSuccessCode(uint32_t(rc))) return rc;
    C_String ext = extensionOf(packagePath);
    if (ext.IsEmpty()) ext = ".zip";
    rc = target.FileMakeDir(app);
    // An existing folder is no error, but its old contents are deleted before the upload. That has
    // to wait until the folder has been entered, as "*" names no path.
    const bool existed = rc == kUpdateDirExists;
    if (!existed && !TkIsSuccessCode(uint32_t(rc))) return rc;
    rc = target.FileChangeDir(app);
    if (!TkIsSuccessCode(uint32_t(rc))) return rc;
    if (existed) target.FileDelete("*");
    const C_String vciName = app + ext;
    rc = target.FileUpload(packagePath, vciName);
    if (!TkIsSuccessCode(uint32_t(rc))) return rc;
    rc = target.FileExtract(vciName);
    if (!TkIsSuccessCode(uint32_t(rc))) return rc;
    return target.FileDelete(vciName);
}

} // namespace tk
