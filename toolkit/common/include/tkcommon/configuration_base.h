// The toolkit's settings: finds and reads toolkit.ini, keeps every value with its default,
// knows the installation's folders and files by id, determines the interface language and the
// tester hardware id, sets up the trace service and reads and writes the remote devices. It
// also keeps the language text table that ReadLanguageFile fills.
#pragma once
#include "tkcommon/c_string.h"
#include "tkcommon/text_pool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tk {

struct C_ColorRange {
    C_String from, to;
    uint32_t secondColor = 0; // red in the low byte, then green, then blue
    uint32_t firstColor = 0;
};

struct C_SettingsData {
    C_String language = "de";
    int32_t lanDhcp = 0, lanAuto = 0;
    C_String lanIpAddress, lanMask, lanGateway;
    C_String wlanRegion;
    int32_t infraDhcp = 0;
    C_String infraIpAddress, infraMask, infraSsid, infraEncoding, infraKey;
    bool infraWep = true, infraWpa = true, infraWpa2 = false;
    C_String adhocIpAddress, adhocMask, adhocSsid, adhocEncoding, adhocKey;
    bool adhocWep = true, adhocWpa = false, adhocWpa2 = false;
    C_String radiusServer, radiusUser, radiusPassword;
    int32_t colorRangeCount = 0;
    std::vector<C_ColorRange> colorRanges;
};

// File ids of GetFilePath.
enum FileId : int32_t {
    kFileLogs = 2,
    kFileSelfdiagLog = 3,
    kFileSelfdiagPackage = 4,
    kFileUpdateAuto = 5,
    kFileUpdateManual = 6,
    kFileUpdateSpecial = 7,
    kFileLogsPodlink = 8,
    kFileToolkitConfig = 21,
    kFileSettings = 22,
    kFileLanguage = 23,
    kFileSelect = 25,
    kFileAdmin = 26,
    kFileWlanMode = 27,
    kFileAux1 = 28,
    kFileUmts = 29,
    kFileDevicePool = 30,
    kFileSimulation = 31,
    kFileTracePrefix = 41,
    kFileNetworkLog = 42
};

class CConfigurationBase {
  public:
    CConfigurationBase();
    virtual ~CConfigurationBase() = default;
    CConfigurationBase(const CConfigurationBase&) = delete;
    CConfigurationBase& operator=(const CConfigurationBase&) = delete;

    bool ReadSettings();
    C_String GetFilePath(int32_t id);
    C_String GetIniFilePath() { return GetFilePath(kFileSettings); }
    void SetModuleDirectory(const char* path);
    // With productVersion, the product version text, else "major.minor.build.revision"; the
    // length, 0 when the module has no version.
    int32_t GetModuleVersion(C_String& out, bool productVersion, const void* module = nullptr);
    // "a.b.c.d" of a version word (one byte each, most significant first).
    static void FormatVersionWord(C_String& out, uint32_t word);
    uint32_t GetModuleVersionNumber(const void* module = nullptr);
    void SetRunMode(int32_t mode);
    void SetupTrace(bool setUpFiles, bool noSessionLog, bool noViewer, bool noNetworkLog);
    void TraceStartInfo(bool dump);
    void DumpSettings();
    void GetColorRange(const char* text, uint32_t& secondColor, uint32_t& firstColor) const;
    // Max + 5 entries, empty where no device is set.
    int32_t LoadRemoteDevices(std::vector<C_String>& out);
    void FreeRemoteDevices(std::vector<C_String>& devices) { devices.clear(); }
    int32_t SaveRemoteDevices(const std::vector<C_String>& devices);
    // Asks the version library, at most kVersionWaitMs; true when a language came back.
    bool StartVersionDllThread(C_String& language, C_String& hardwareId);
    static constexpr uint32_t kVersionWaitMs = 10000;
    // The version library (default: "vxverload.so" in the module folder).
    void SetVersionLibrary(const char* path) { versionLibrary_ = path; }

    // Language texts (the language file and its built-in defaults).
    bool ReadLanguageFile();
    bool GetTranslation(int32_t id, const char* key, C_String& out, const char* fallback);
    void GetEnumSection(C_String& out, const char* type, int32_t value);
    C_String GetWorkingStateText(int32_t value);
    bool GetNextTranslation(int32_t category, int32_t index, C_String& key, C_String& value);
    int32_t GetTranslationCount() const { return languageTable_.GetCount(); }
    bool ReadDescriptionFile(const char* path, C_String& description, C_String& name);
    // The same over the file's text in memory (a package member).
    bool ReadDescriptionText(const char* text, size_t length, C_String& description,
                             C_String& name);

    // The values read; names follow the keys.
    struct Values {
        // COMServer Settings
        int32_t doTracing = 0, traceDebug = 0, traceModule = 0, doLogging = 0;
        int32_t traceCommunication = 0, traceNoFile = 0, traceNoTraceWin = 0;
        int32_t traceNetwork = 1, tracePodlink = 1, loadPools = 1, workShopMode = 1;
        int32_t autoSelection = 1, preferOsprey = 0, autoSelectChannel = 1, zipLogFiles = 1;
        int32_t zipLogDayCount = 1, waitForEFLO = 0, registrationExpireTime = 90;
        int32_t useOldAdminMMI = 0, disableLANSettings = 1, disablePowerCheckD = 0;
        int32_t disableDllReinit = 0, wlanWorkaroundGarageIP = 0, pingTime = 0;
        int32_t multicastTime = 5000, multicastObserver = 0, zphFindTime = 15000;
        int32_t castFlags = 3, castFlagsCopy = 3, deviceCastFlags = 1, deviceCastTime = 10;
        // SysTrayIcons
        int32_t deviceIcon = 1, connectionStateIcon = 1, networkIcon = 2, showInTray = 1;
        int32_t showConfiguration = 0, trayUpdateInterval = 3;
        // SoftwareUpdate, SysMon
        int32_t minUpdateVoltageVBatt = 7200, minUpdateVoltageVExt = 11000;
        int32_t timeSpecialUpdate = 30, checkAkkuVoltage = 1;
        // Toolkit
        int32_t useLanguageFont = 0, maxDeviceNumber = 40, colorRanges = 0;
        // MMI_Selection, MMI_Administration, MMIWlanMode
        int32_t selectionUpdateInterval = 5, showDefaultPodlink = 0, showAvailableOnly = 0;
        int32_t statusSymbol = 1, adminUpdateInterval = 5, remoteVciDialog = 0;
        int32_t remoteVciAllowConfig = 0, disableMMIWlanMode = 1;
    } values;
    int32_t runMode = 1000;
    C_String deviceLanguage = "de", zipLogPath, skipComPorts, comPortsToUse, addSelection;
    C_String toolkitLanguage, infoUpdateLink, langConfigFile, langConfigSection, langConfigElem;
    C_String hardwareId = "unknown id";
    C_SettingsData settingsData;

  protected:
    C_String readString(const char* key, const char* fallback);
    int32_t readInt(const char* key, int32_t fallback);
    int32_t preloadIniFile();
    void readDirectories();
    void readColorRanges();
    void determineLanguage();
    bool languageFileExists(const C_String& candidate);
    C_String moduleFolder();

    C_String moduleFolder_;
    C_String settingsPath_;
    C_String currentSection_;
    C_TextTable settingsTable_;
    C_TextTable languageTable_;
    int32_t translationCursor_ = -1;
    int32_t translationCategory_ = -1;
    // Directory settings: Logfiles, LogfilesPodlink, SelfdiagLog, SelfdiagPackage, UpdateAuto,
    // UpdateManual, UpdateSpecial, DevicePool.
    C_String dirLogs_ = "..\\logs\\", dirLogsPodlink_ = "..\\logs\\";
    C_String dirSelfdiagLog_ = "..\\SelfTest\\LogFiles\\";
    C_String dirSelfdiagPackage_ = "..\\SelfTest\\TestPackages\\";
    C_String dirUpdateAuto_ = "..\\update_automatic\\", dirUpdateManual_ = "..\\update_manual\\";
    C_String dirUpdateSpecial_ = "..\\update_special\\";
    C_String devicePool_ = ".\\toolkit_devices.ini";
    C_String versionLibrary_;
};

} // namespace tk
