// The bridge's process-wide settings record, filled once per process from its settings file.
// Fields carry the name of their key's first spelling, grouped by section.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ptb {

enum class BridgeVariant : uint32_t { Brio = 0, PDK = 1, TRX4410 = 2 };

// What the library's own file name (or [Backend] Type) makes of the bridge.
struct VariantInfo {
    BridgeVariant variant;
    const char* backendWord;     // compared with [Backend] Type
    const char* deviceShortName; // handed to the D-PDU binding
    const char* deviceFilter;    // "|"-separated module names of discovery
    const char* defaultDllName;  // D-PDU library that [Backend] Type chooses
};
const VariantInfo& InfoOf(BridgeVariant v);
BridgeVariant VariantFromBaseName(const std::string& moduleBaseName);

enum class DoipMode { Auto, Direct, Backend };

using IdPair = std::pair<uint32_t, uint32_t>; // request id, response id

struct BridgeSettings {
    struct {
        bool AlwaysOverride = false;
        uint32_t DefaultMilliVolts = 12500;
        int32_t MinValid = 9000;
        int32_t MaxValid = 18000;
    } BatteryConfig;

    struct {
        int32_t LogEnabled = 1;
        std::string LogPath;
        std::string LogFile;
        bool ExposeResourceId = false;
    } Logging;

    struct {
        bool EnableInstanceLock = true;
    } General;

    struct {
        bool NoEcuMode = false; // also [Bench] NoEcuMode
    } Profile;

    struct {
        bool ForcePhysical = false;
        std::string QrtPath = "qrt32r3";
        bool RewriteFunctional7DF = true;
        bool TryIso15765ComParams = false;
        bool DisablePayloadOnlyFallback = false;
        bool DropOtherIsoTpRx = false;
        bool InjectTesterPresent = true;
        bool InjectSessionStart = true;
        uint32_t InjectDelayMs = 25;
        std::vector<IdPair> Pairs;
    } QRT;

    struct {
        bool PCMflashEnabled = false;
        bool ForceRawCan = false;
        bool ForceIsoTp = false;
        bool ExclusiveDevice = false;
        bool UseKwpOnCan = false;
        bool FallbackToIso15765 = true;
        bool AllowKLine = false;
        bool UseSendRecvIso15765 = false;
        bool UseSendRecvIso15765FD = false;
        bool TryIso15765ComParams = true;
        bool InstallIso15765ResponseFilters = false;
        bool ForceUnloadOnClose = false;
        std::string PcmflashPath;
    } PCMflash;

    struct {
        bool UseSendRecvIso15765 = false;
        std::string KairoSkiff = "pdufw.J2534";
    } Kairo;

    struct {
        bool UseSendRecvIso15765 = true;
        std::string ZephraSkiff = "Skiff32";
        bool TryIso15765ComParams = true;
        bool InstallIso15765ResponseFilters = true;
        bool ExclusiveDevice = true;
        bool ForceUnloadOnClose = true;
    } Zephra;

    struct {
        std::string VelumPath;
    } Velum;

    struct {
        bool EnableOverride = false;
        bool IgnitionState = true;
        bool LauncherEnabled = false;
        std::string IgnitionExePath;
    } Ignition;

    struct {
        bool BenchEnabled = false; // bench mode, also set by [General] Mode
        uint32_t NoEcuTimeoutMs = 200;
    } Bench;

    struct {
        std::string DllName;
        std::string DllPath;
        bool ResourceIdProbe = false;
        uint32_t ModuleProbeQuickAttempts = 6;
        uint32_t ModuleProbeQuickDelayMs = 150;
        uint32_t ModuleProbeSlowAttempts = 10;
        uint32_t ModuleProbeSlowDelayMs = 350;
        uint32_t ModuleProbeReinitAttempts = 8;
        uint32_t ModuleProbeReinitDelayMs = 350;
        bool CanFdAllowAltRawFallback = false;
        bool CanFdAllowRidUndefFallback = false;
    } DpduSettings;

    struct {
        std::string Mode;
        bool Fallback = false;
        bool FallbackGiven = false;
        bool DirectDoIP = false;
        bool DirectDoIPFallback = false;
        bool FallbackEnabled = false;
        bool NativeDoIP = false;
        bool Discovery = true;
        bool SkipVehicleIdRequest = false;
        uint32_t VehicleDiscoveryTimeMs = 2000;
        uint32_t VehicleDiscoveryCombinationMode = 2;
        std::string DiscoveryAddress = "255.255.255.255";
        std::string TargetIp;
        std::string BindIp;
        uint32_t TargetPort = 13400;
        bool SkipEthSwitchIoctl = false;
        bool EthSwitchToggle = true;
        uint32_t EthSwitchDelayMs = 5000;
        uint32_t SwitchSettleMs = 400;
        uint32_t SwitchRetries = 2;
        uint32_t SwitchRetryDelayMs = 250;
        bool AllowEthSwitchFailure = false;
        bool SwitchFirst = true;
        bool LegacyFlow = false;
        bool AllowEmptyResourceList = false;
        bool AllowMissingResourceList = false;
        bool UseRscDataFallback = true;
        bool UseRscDataWithResourceId = false;
        bool AllowCreateAltRetry = true;
        std::vector<uint32_t> AltResourceIds;
        bool UseRidUndefFallback = false;
        std::string DiscoveryBroadcast;
        std::string DiscoveryUnicast;
        uint32_t DiscoveryTimeoutMs = 2000;
        std::string NativeTargetIp;
        std::string NativeBindIp;
        uint32_t NativeTargetPort = 13400;
        uint32_t NativeSrc = 0x0E80;
        uint32_t NativeDst = 0x0E00;
        uint32_t NativeRA = 0;
        bool DoRA = true;
        bool UseRaEntity = false;
    } DoIP;

    struct {
        bool UdsApduOnly = true;
        bool UdsApduOnlyGiven = false;
        bool AssumeCanIdPrefix = true;
        bool EnableComParams = true;
        bool FallbackToRawCan = false;
        bool FallbackCanIdInData = false;
    } Iso15765; // [ISO15765]

    struct {
        std::string SerialNumber;
        std::string VendorName;
        std::string DeviceName;
        std::string IncludeModule;
        std::string IncludeDevice;
        bool SectionHasKeys = false;
        bool SerialNumberGiven = false;
        bool DeviceNameGiven = false;
        bool IncludeModuleGiven = false;
        bool IncludeDeviceGiven = false;
    } DeviceFilter;

    struct {
        bool TypeValid = false; // a Type from the accepted list was read last
        BridgeVariant Type = BridgeVariant::Brio;
    } Backend;

    struct {
        uint32_t CanHS = 0x300C0001;
        uint32_t CanRawHS = 0x300C0003;
        uint32_t CanFdHS = 0;
        uint32_t Iso15765FdHS = 0;
        uint32_t KwpOnCanHS = 0;
        uint32_t CanLS = 0;
        uint32_t CanRawLS = 0;
        uint32_t CanFdLS = 0;
        uint32_t Iso15765FdLS = 0;
        uint32_t KwpOnCanLS = 0;
        uint32_t KLine = 0x300C0215;
        uint32_t DoIP = 0x300B0203;
    } ResourceIds;

    struct {
        bool Enable = false;
        uint32_t DataBaud = 2000000;
        uint32_t TxMaxDataLength = 64;
        bool EnableTxMaxLen = true;
        bool PreferIso15765Resource = false;
    } CanFd;

    struct {
        bool WriteUsesSendRecv = true;
    } J2534;

    // Derived values.
    BridgeVariant ModuleVariant = BridgeVariant::Brio; // from the library's own name
    std::string ModuleBaseName = "ptbridge";
    uint32_t VariantNumber = 0;          // [Backend] Type's variant once read
    std::string DeviceShortName;         // for the D-PDU binding
    std::string DeviceNameFilter;        // "|"-separated module names of discovery
    std::string SettingsFilePath;        // full path of the file read (or looked for)
    bool KeepToolkitLoaded = false;      // keep the D-PDU library loaded after a session
    bool BenchRequested = false;         // a bench switch was present in the file
    bool NoEcuRequested = false;         // a no-ECU switch was present in the file
    std::string LogFilePath;             // the session log
    std::string DpduLibraryPath;         // DllPath joined to DllName
    uint32_t BenchBatteryMilliVolts = 0; // DefaultMilliVolts clamped, bench mode only
    uint32_t ReportedIgnitionValue = 1;
    bool LastLoggedIgnitionState = false;
    bool ConfigFatal = false;

    // Host profile (set by [Profile] Mode and [QRT] ForcePhysical, then by the host detection).
    struct {
        bool Forced = false;
        bool Qrt = false;
        bool Zephra = false;
        bool Kairo = false;
        bool Velum = false;
        bool PcmflashPresetApplied = false;
        bool PcmflashHost = false;
        std::string Flavour = "Generic";
    } Host;

    bool PcmflashProfileActive() const {
        return PCMflash.PCMflashEnabled && (Host.PcmflashHost || Host.PcmflashPresetApplied);
    }
};

// The record of this process.
BridgeSettings& Settings();

} // namespace ptb
