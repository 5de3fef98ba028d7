// CUpdate: the update record of one network VCI. It compares the VCI's version file with the
// process-wide package lists of the three update folders and keeps the package files that
// bring newer versions, in the order they are to be applied.
//
// The lists are shared by every VCI of the process and their needed flags are rewritten by
// each comparison, so the comparison runs under one process-wide lock and each CUpdate copies
// the chosen paths for itself: one VCI's choice never reaches another's update run.
#pragma once
#include "tkserver/update_packages.h"

#include <cstdint>
#include <vector>

namespace tk {

enum class UpdateFolder { kAutomatic, kManual, kSpecial };

class CUpdate {
  public:
    CUpdate() = default;

    // Reads the packages of the three folders into the process-wide lists.
    static void LoadPackages(const char* automaticFolder, const char* manualFolder,
                             const char* specialFolder);
    static void FreePackages();
    static bool PackagesLoaded();
    // A copy of one list as it stands, for traces and tests.
    static UpdatePackageList CopyPackageList(UpdateFolder which);

    // The number of package files chosen for this VCI (automatic plus special).
    int32_t ParseVersionTxt(const char* text);
    // The chosen file with order number index + 1 that still exists; empty when none.
    void GetAutoPackagePath(C_String& out, int32_t index) const;
    void GetSpecialPackagePath(C_String& out, int32_t index) const;
    // True when every section of the package's update.ini accepts the board code.
    bool IsPackageForDevice(int32_t boardCode, const char* packagePath) const;

    int32_t CountAutoPackages() const;
    int32_t CountManualPackages() const;
    int32_t CountSpecialPackages() const;

    void SetBoardCode(int32_t code) { boardCode_ = code; }
    int32_t GetBoardCode() const { return boardCode_; }
    int32_t GetAutoCount() const { return autoCount_; }
    int32_t GetSpecialCount() const { return specialCount_; }
    const std::vector<UpdatePackageEntry>& GetVersionEntries() const { return versionEntries_; }
    const C_String& GetVersionText() const { return versionText_; }
    void Clear(bool freeText);

  private:
    struct Chosen {
        int32_t order;
        C_String path;
    };
    int32_t autoCount_ = 0;
    int32_t specialCount_ = 0;
    int32_t boardCode_ = 25;
    std::vector<UpdatePackageEntry> versionEntries_;
    C_String versionText_;
    // This VCI's choice, copied from the shared lists under their lock.
    std::vector<Chosen> autoChosen_, specialChosen_;
};

} // namespace tk
