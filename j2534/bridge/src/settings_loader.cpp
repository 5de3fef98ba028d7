/*
 * Builds the bridge's settings from the library's own name and one INI file, and records what
 * makes the configuration unusable. LoadConfigFrom resets the settings, applies the module
 * variant's defaults, finds the file, lets ParseSettingsText run its lines through the table in
 * sections(), then derives dependent values and checks the result. Setters act the moment their
 * line is read, so the order of lines in the file matters. Problems set the ConfigFatal flag and
 * add a log line without stopping the load. LoadConfig writes the collected lines at the end, once
 * the log path has been worked out.
 */
#include "settings_loader.h"

#include "bridge_log.h"
#include "host_profile.h"
#include "lasting.h"
#include "library_paths.h"
#include "settings_values.h"

#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace ptb {

namespace {

// One row per variant; Brio has to stay first, because InfoOf falls back to the first row. The
// names in the fourth column are alternatives separated by "|".
const VariantInfo kVariants[] = {
    {BridgeVariant::Brio, "Brio", "Brio-VCI", "BRIO3-VCI|BRIO3_VCI|BRIO4-VCI|BRIO4_VCI",
     "PDUAPI_Marrow_Corvid_QLX.so"},
    {BridgeVariant::PDK, "PDK", "Podlink_C4", "Podlink", "PDUAPI_PODLINK_C4.so"},
    {BridgeVariant::TRX4410, "TRX4410", "TRX4410", "TRX4410|TRX4410A|TRX4410B", "PDUAPI_ZW.so"},
};

// The D-PDU library name that [Backend] Type may replace: the Brio default, also in its
// Windows spelling from a copied settings file.
bool isPlaceholderDll(const std::string& name) {
    // An empty name counts as replaceable too, so a DllName key left blank above [Backend] Type
    // still ends up with the variant's library.
    return name.empty() || EqualsNoCase(name, "PDUAPI_Marrow_Corvid_QLX.so") ||
           EqualsNoCase(name, "PDUAPI_Marrow_Corvid_QLX.dll");
}

// What each setter gets to work on. Both members refer to objects of the caller, so a Ctx must not
// outlive them. Messages go into log, as the log file's path is not settled while the lines are
// being read.
struct Ctx {
    BridgeSettings& s;
    std::vector<std::string>& log;
};

using Setter = std::function<void(Ctx&, const std::string&)>;
// The first row whose names fit the key is used, so a name repeated further down in the same
// section would have no effect.
struct KeyRow {
    const char* names; // first spelling, then aliases, separated by "|"
    Setter set;
};
// Aliases work as in KeyRow, and here too the first fitting row is taken. Two rows may set the
// same field, as [ISO15765] and [ISOTP] do; the later line in the file then wins.
struct SectionRow {
    const char* names;
    std::vector<KeyRow> keys;
};

#define BOOL_KEY(names, field)                                                                     \
    {                                                                                              \
        names, [](Ctx& c, const std::string& v) { c.s.field = ReadBool(v); }                       \
    }
#define UNSIGNED_KEY(names, field)                                                                 \
    {                                                                                              \
        names, [](Ctx& c, const std::string& v) { ReadUnsigned(v, c.s.field); }                    \
    }
// An empty value is stored as well and thereby clears an earlier one; PROGRAM_KEY is the variant
// that keeps it.
#define TEXT_KEY(names, field)                                                                     \
    {                                                                                              \
        names, [](Ctx& c, const std::string& v) { c.s.field = v; }                                 \
    }
// For program paths: a key with nothing behind the "=" leaves the default or the earlier value
// standing.
#define PROGRAM_KEY(names, field)                                                                  \
    {                                                                                              \
        names, [](Ctx& c, const std::string& v) {                                                  \
            if (!v.empty()) c.s.field = v;                                                         \
        }                                                                                          \
    }
// [PCMflash] keys count only once PCMflash is enabled.
#define PCM_BOOL_KEY(names, field)                                                                 \
    {                                                                                              \
        names, [](Ctx& c, const std::string& v) {                                                  \
            if (c.s.PCMflash.PCMflashEnabled) c.s.field = ReadBool(v);                             \
        }                                                                                          \
    }

// Runs for every key of a section on every line: compares in place, without allocating.
bool nameListHas(const char* names, const std::string& name) {
    // Walks the list entry by entry. For "Brio|BRIO-VCI" and the name "brio-vci", the first entry
    // has 4 characters against 8 and is passed over, the second has the right length and is
    // compared letter by letter without regard to case.
    const char* p = names;
    for (;;) {
        const char* bar = std::strchr(p, '|');
        const size_t len = bar ? size_t(bar - p) : std::strlen(p);
        // Equal length is required first, so a name that is merely the beginning of an entry does
        // not match, and the loop below cannot run past either text.
        if (len == name.size()) {
            size_t i = 0;
            while (i < len && std::tolower(static_cast<unsigned char>(p[i])) ==
                                  std::tolower(static_cast<unsigned char>(name[i])))
                ++i;
            if (i == len) return true;
        }
        if (!bar) return false;
        p = bar + 1;
    }
}

// Chooses the backend and, with it, a whole set of dependent settings. Keys in [ResourceIds],
// [CanFd] and [ISO15765] that touch the same fields hold only if they stand below this line in the
// file; above it they are overwritten.
void setBackendType(Ctx& c, const std::string& v) {
    static const struct {
        const char* words;
        BridgeVariant variant;
    } accepted[] = {
        {"Brio|BRIO-VCI|BRIO3|MARROW_BRIO3|ETH_BRIO3", BridgeVariant::Brio},
        {"TRX4410|TRX4410A", BridgeVariant::TRX4410},
        {"PDK|PDK_J2534|PODLINK|PODLINK_C4|ETH_PODLINK", BridgeVariant::PDK},
    };
    BridgeSettings& s = c.s;
    for (const auto& a : accepted) {
        if (!nameListHas(a.words, v)) continue;
        const VariantInfo& info = InfoOf(a.variant);
        s.Backend.TypeValid = true;
        s.Backend.Type = a.variant;
        s.VariantNumber = uint32_t(a.variant);
        s.DeviceShortName = info.deviceShortName;
        auto& r = s.ResourceIds;
        switch (a.variant) {
        case BridgeVariant::Brio:
            r = {0x300B0001, 0x300B0003, 0x300B0003, 0x300B0001, 0x300B0002, 0x300B0025,
                 0x300B0027, 0x300B0027, 0x300B0025, 0x300B0026, 0x300B0216, 0x30070001};
            break;
        case BridgeVariant::TRX4410:
            r = {0x30030001, 0x30030003, 0x30030003, 0x30030001, 0x30030002, 0x30030025,
                 0x30030027, 0x30030027, 0x30030025, 0x30030026, 0x30030216, 0x30070001};
            break;
        case BridgeVariant::PDK:
            r = {0x30012001, 0x30012003, 0x30012003, 0x30012001, 0x30012002, 0x30012111,
                 0x30012113, 0x30012103, 0x30012101, 0x30012112, 0xFFFFFFFF, 0xFFFFFFFF};
            break;
        }
        // These replace the values already in the fields, including the EnableComParams default
        // that LoadConfigFrom took from the library's name.
        s.CanFd.Enable = a.variant != BridgeVariant::PDK;
        s.CanFd.DataBaud = 2000000;
        s.CanFd.TxMaxDataLength = 64;
        s.Iso15765.EnableComParams = a.variant != BridgeVariant::PDK;
        // A library named explicitly in the file is kept; a blank or default name gives way to the
        // variant's own.
        if (isPlaceholderDll(s.DpduSettings.DllName)) s.DpduSettings.DllName = info.defaultDllName;
        return;
    }
    // A later invalid Type also revokes an earlier valid one; the fields that one had set stay,
    // but LoadConfigFrom then marks the configuration as fatal.
    s.Backend.TypeValid = false;
    c.log.push_back(
        "Dpdu_Init: ERROR: Backend type in INI is invalid. Allowed: Brio / TRX4410 / PDK");
}

// Turns a profile word into host flags. Forced records that the file chose a profile, which keeps
// [QRT] ForcePhysical from switching QRT off again.
void setProfileMode(Ctx& c, const std::string& v) {
    auto& h = c.s.Host;
    const std::string w = ToUpperAscii(v);
    // The neutral words change nothing and leave Forced as it is, so they do not cancel a profile
    // set by an earlier line.
    if (w.empty() || w == "DEFAULT" || w == "GENERIC") return;
    if (w == "QRT") {
        h.Forced = h.Qrt = true;
        // LoadConfigFrom runs its QRT step only while Zephra is off, so the flag is cleared here.
        h.Zephra = false;
        c.log.push_back("Profile Mode set to QRT");
    } else if (w == "ZEPHRA" || w == "HX") {
        h.Forced = h.Zephra = true;
    } else if (w == "KAIRO" || w == "ZW") {
        h.Forced = h.Kairo = true;
    } else if (w == "PCMFLASH" || w == "PCM_FLASH") {
        h.Forced = true;
        ApplyPcmflashPreset(c.s);
    } else if (w == "VELUM") {
        h.Forced = h.Velum = true;
    } else {
        c.log.push_back("Profile Mode ignored (unknown): " + v);
    }
}

// Serves [Profile] as well as [Bench]; the last line read decides. NoEcuRequested is set for a
// false value too, as it says that the key was present.
void setNoEcu(Ctx& c, const std::string& v) {
    c.s.Profile.NoEcuMode = ReadBool(v);
    c.s.NoEcuRequested = true;
}

const std::vector<SectionRow>& sections() {
    // Built on the first call and kept, so pointers to its rows stay valid during parsing. New
    // keys belong here; a key without a row is ignored.
    static const std::vector<SectionRow> rows = {
        {"BatteryConfig|Battery",
         {
             BOOL_KEY("AlwaysOverride|Override|Enabled", BatteryConfig.AlwaysOverride),
             {"DefaultMilliVolts|MilliVolts|Value|DefaultVolts|DefaultVoltage|Volts|Voltage",
              [](Ctx& c, const std::string& v) {
                  ReadVoltage(v, c.s.BatteryConfig.DefaultMilliVolts);
              }},
             {"MinValid",
              [](Ctx& c, const std::string& v) { c.s.BatteryConfig.MinValid = ReadDecimal(v); }},
             {"MaxValid",
              [](Ctx& c, const std::string& v) { c.s.BatteryConfig.MaxValid = ReadDecimal(v); }},
         }},
        {"Logging",
         {
             {"LogEnabled",
              [](Ctx& c, const std::string& v) { c.s.Logging.LogEnabled = ReadDecimal(v); }},
             TEXT_KEY("LogPath|LogDir", Logging.LogPath),
             TEXT_KEY("LogFile", Logging.LogFile),
             BOOL_KEY("ExposeResourceId", Logging.ExposeResourceId),
         }},
        {"General",
         {
             {"EnableInstanceLock",
              [](Ctx& c, const std::string& v) {
                  c.s.General.EnableInstanceLock = ReadStrictBool(v);
              }},
             {"Mode",
              [](Ctx& c, const std::string& v) {
                  const std::string w = ToUpperAscii(v);
                  // Other words leave both fields untouched, so a misspelled mode does not count
                  // as a request.
                  if (w == "BENCH" || w == "REALISTIC") {
                      c.s.Bench.BenchEnabled = w == "BENCH";
                      c.s.BenchRequested = true;
                  }
              }},
         }},
        {"Profile",
         {
             {"Mode|Name", setProfileMode},
             {"NoEcuMode|NoECUMode|NoEcu", setNoEcu},
         }},
        {"QRT",
         {
             {"ForcePhysical",
              [](Ctx& c, const std::string& v) {
                  // Yes selects the QRT profile. No withdraws it only while no profile has been
                  // forced: with Mode=QRT in [Profile] above it, ForcePhysical=0 clears the field
                  // but leaves Host.Qrt on.
                  c.s.QRT.ForcePhysical = ReadBool(v);
                  if (c.s.QRT.ForcePhysical)
                      c.s.Host.Qrt = true;
                  else if (!c.s.Host.Forced)
                      c.s.Host.Qrt = false;
              }},
             PROGRAM_KEY("QrtPath|QrtExePath", QRT.QrtPath),
             BOOL_KEY("RewriteFunctional7DF|Rewrite7DF", QRT.RewriteFunctional7DF),
             BOOL_KEY("TryIso15765ComParams|TryComParams", QRT.TryIso15765ComParams),
             BOOL_KEY("DisablePayloadOnlyFallback|DisablePayloadOnly",
                      QRT.DisablePayloadOnlyFallback),
             BOOL_KEY("DropOtherIsoTpRx|DropOtherRx", QRT.DropOtherIsoTpRx),
             BOOL_KEY("InjectTesterPresent|AutoTesterPresent", QRT.InjectTesterPresent),
             BOOL_KEY("InjectSessionStart|AutoSessionStart", QRT.InjectSessionStart),
             UNSIGNED_KEY("InjectDelayMs|WakeDelayMs", QRT.InjectDelayMs),
             {"Pairs|IdPairs", [](Ctx& c, const std::string& v) { ReadIdPairs(v, c.s.QRT.Pairs); }},
         }},
        {"PCMflash",
         {
             {"PCMflashEnabled|Enabled|Enable|Force",
              [](Ctx& c, const std::string& v) {
                  // Enabling switches four options on as a starting point, and lines below it can
                  // turn them off one by one. Because the PCM_BOOL_KEY rows check PCMflashEnabled
                  // as they are read, this key has to stand above them.
                  auto& p = c.s.PCMflash;
                  p.PCMflashEnabled = ReadBool(v);
                  if (p.PCMflashEnabled)
                      p.UseSendRecvIso15765 = p.TryIso15765ComParams =
                          p.InstallIso15765ResponseFilters = p.ForceUnloadOnClose = true;
              }},
             PCM_BOOL_KEY("ForceRawCan|ForceRaw|RawCan", PCMflash.ForceRawCan),
             PCM_BOOL_KEY("ForceIsoTp|ForceIso15765|IsoTp", PCMflash.ForceIsoTp),
             PCM_BOOL_KEY("ExclusiveDevice|Exclusive", PCMflash.ExclusiveDevice),
             PCM_BOOL_KEY("UseKwpOnCan|KwpOnCan|PreferKwpOnCan", PCMflash.UseKwpOnCan),
             PCM_BOOL_KEY("FallbackToIso15765|FallbackIso15765|Fallback",
                          PCMflash.FallbackToIso15765),
             PCM_BOOL_KEY("AllowKLine|EnableKLine|KLine", PCMflash.AllowKLine),
             PCM_BOOL_KEY("UseSendRecvIso15765|SendRecvIso15765", PCMflash.UseSendRecvIso15765),
             PCM_BOOL_KEY("UseSendRecvIso15765FD|SendRecvIso15765FD",
                          PCMflash.UseSendRecvIso15765FD),
             PCM_BOOL_KEY("TryIso15765ComParams|UseIso15765ComParams",
                          PCMflash.TryIso15765ComParams),
             PCM_BOOL_KEY("InstallIso15765ResponseFilters|InstallIso15765Filters",
                          PCMflash.InstallIso15765ResponseFilters),
             PCM_BOOL_KEY("ForceUnloadOnClose|ForceUnload", PCMflash.ForceUnloadOnClose),
             PCM_BOOL_KEY("KeepLoaded|KeepToolkitLoaded", KeepToolkitLoaded),
             TEXT_KEY("PcmflashPath|PcmflashExePath", PCMflash.PcmflashPath),
         }},
        {"Kairo",
         {
             BOOL_KEY("UseSendRecvIso15765|SendRecvIso15765", Kairo.UseSendRecvIso15765),
             BOOL_KEY("KeepLoaded|KeepToolkitLoaded", KeepToolkitLoaded),
             PROGRAM_KEY("KAIRO-Skiff|KairoPath|KairoExePath", Kairo.KairoSkiff),
         }},
        {"Zephra",
         {
             BOOL_KEY("UseSendRecvIso15765|SendRecvIso15765", Zephra.UseSendRecvIso15765),
             PROGRAM_KEY("ZEPHRA-Skiff|ZephraPath|ZephraExePath", Zephra.ZephraSkiff),
             BOOL_KEY("TryIso15765ComParams|UseIso15765ComParams", Zephra.TryIso15765ComParams),
             BOOL_KEY("InstallIso15765ResponseFilters|InstallIso15765Filters",
                      Zephra.InstallIso15765ResponseFilters),
             BOOL_KEY("ExclusiveDevice|Exclusive", Zephra.ExclusiveDevice),
             BOOL_KEY("ForceUnloadOnClose|ForceUnload", Zephra.ForceUnloadOnClose),
             BOOL_KEY("KeepLoaded|KeepToolkitLoaded", KeepToolkitLoaded),
         }},
        {"Velum", {TEXT_KEY("VelumPath|VelumExePath", Velum.VelumPath)}},
        {"Ignition",
         {
             BOOL_KEY("EnableOverride|Override|Enabled", Ignition.EnableOverride),
             BOOL_KEY("IgnitionState|State", Ignition.IgnitionState),
             BOOL_KEY("LauncherEnabled|AutoStart", Ignition.LauncherEnabled),
             TEXT_KEY("IgnitionExePath|ExePath", Ignition.IgnitionExePath),
         }},
        {"Bench|BenchMode",
         {
             {"BenchEnabled|Enabled|Mode|Bench",
              [](Ctx& c, const std::string& v) {
                  c.s.Bench.BenchEnabled = ReadBool(v);
                  c.s.BenchRequested = true;
              }},
             {"NoEcuMode|NoECUMode|NoEcu", setNoEcu},
             UNSIGNED_KEY("NoEcuTimeoutMs|NoECUTimeoutMs|NoEcuTimeout", Bench.NoEcuTimeoutMs),
         }},
        {"DpduSettings",
         {
             TEXT_KEY("DllName|DpduDll", DpduSettings.DllName),
             TEXT_KEY("DllPath|DpduDllPath", DpduSettings.DllPath),
             BOOL_KEY("ResourceIdProbe|ExposeResourceIds", DpduSettings.ResourceIdProbe),
             UNSIGNED_KEY("ModuleProbeQuickAttempts", DpduSettings.ModuleProbeQuickAttempts),
             UNSIGNED_KEY("ModuleProbeQuickDelayMs", DpduSettings.ModuleProbeQuickDelayMs),
             UNSIGNED_KEY("ModuleProbeSlowAttempts", DpduSettings.ModuleProbeSlowAttempts),
             UNSIGNED_KEY("ModuleProbeSlowDelayMs", DpduSettings.ModuleProbeSlowDelayMs),
             UNSIGNED_KEY("ModuleProbeReinitAttempts", DpduSettings.ModuleProbeReinitAttempts),
             UNSIGNED_KEY("ModuleProbeReinitDelayMs", DpduSettings.ModuleProbeReinitDelayMs),
             BOOL_KEY("CanFdAllowAltRawFallback|CanFdAllowRawFallback",
                      DpduSettings.CanFdAllowAltRawFallback),
             BOOL_KEY("CanFdAllowRidUndefFallback|CanFdAllowResourceIdUndefFallback",
                      DpduSettings.CanFdAllowRidUndefFallback),
         }},
        {"DoIP",
         {
             TEXT_KEY("Mode|DoipMode", DoIP.Mode),
             {"Fallback|AllowFallback",
              [](Ctx& c, const std::string& v) {
                  // FallbackGiven separates "not in the file" from "set to no". resolveDoipMode
                  // uses the value after parsing, and then only in Auto mode.
                  c.s.DoIP.Fallback = ReadBool(v);
                  c.s.DoIP.FallbackGiven = true;
              }},
             BOOL_KEY("DirectDoIP|BypassPduApi|BypassBackend|EnableDirect|EnableDirectDoIP",
                      DoIP.DirectDoIP),
             BOOL_KEY("DirectDoIPFallback|DirectFallback", DoIP.DirectDoIPFallback),
             BOOL_KEY("FallbackEnabled", DoIP.FallbackEnabled),
             {"NoBackendFallback|NoFallback",
              [](Ctx& c, const std::string& v) {
                  // Inverted: NoBackendFallback=1 clears both fallback switches, 0 sets both.
                  c.s.DoIP.DirectDoIPFallback = c.s.DoIP.FallbackEnabled = !ReadBool(v);
              }},
             BOOL_KEY("NativeDoIP|NativeEnabled", DoIP.NativeDoIP),
             BOOL_KEY("Discovery", DoIP.Discovery),
             BOOL_KEY("SkipVehicleIdRequest|DisableVehicleIdRequest", DoIP.SkipVehicleIdRequest),
             UNSIGNED_KEY("VehicleDiscoveryTimeMs", DoIP.VehicleDiscoveryTimeMs),
             UNSIGNED_KEY("VehicleDiscoveryCombinationMode|CombinationMode",
                          DoIP.VehicleDiscoveryCombinationMode),
             TEXT_KEY("DiscoveryAddress|DiscoveryIp", DoIP.DiscoveryAddress),
             {"TargetIp|TargetIP",
              [](Ctx& c, const std::string& v) {
                  // The native client takes over this address unless it already has its own. A
                  // non-blank NativeTargetIp line wins in either order: above, it makes the field
                  // non-empty; below, it overwrites it.
                  c.s.DoIP.TargetIp = v;
                  if (c.s.DoIP.NativeTargetIp.empty())
                      c.s.DoIP.NativeTargetIp = v;
              }},
             {"BindIp|BindIP",
              [](Ctx& c, const std::string& v) {
                  c.s.DoIP.BindIp = v;
                  if (c.s.DoIP.NativeBindIp.empty())
                      c.s.DoIP.NativeBindIp = v;
              }},
             {"TargetPort",
              [](Ctx& c, const std::string& v) {
                  // Unlike the addresses, the port is copied each time, so a different
                  // NativeTargetPort has to stand below this line.
                  ReadUnsigned(v, c.s.DoIP.TargetPort);
                  c.s.DoIP.NativeTargetPort = c.s.DoIP.TargetPort;
              }},
             BOOL_KEY("SkipEthSwitchIoctl|DisableEthSwitchIoctl", DoIP.SkipEthSwitchIoctl),
             BOOL_KEY("EthSwitchToggle|EthSwitchSequence", DoIP.EthSwitchToggle),
             UNSIGNED_KEY("EthSwitchDelayMs|EthSwitchToggleDelayMs", DoIP.EthSwitchDelayMs),
             UNSIGNED_KEY("SwitchSettleMs|EthSwitchSettleMs", DoIP.SwitchSettleMs),
             UNSIGNED_KEY("SwitchRetries|EthSwitchRetries", DoIP.SwitchRetries),
             UNSIGNED_KEY("SwitchRetryDelayMs|EthSwitchRetryDelayMs", DoIP.SwitchRetryDelayMs),
             BOOL_KEY("AllowEthSwitchFailure", DoIP.AllowEthSwitchFailure),
             BOOL_KEY("SwitchFirst|EthSwitchFirst", DoIP.SwitchFirst),
             BOOL_KEY("LegacyFlow", DoIP.LegacyFlow),
             BOOL_KEY("AllowEmptyResourceList", DoIP.AllowEmptyResourceList),
             BOOL_KEY("AllowMissingResourceList|AllowMissingResourceIds",
                      DoIP.AllowMissingResourceList),
             BOOL_KEY("UseRscDataFallback|UseRscDataOnly", DoIP.UseRscDataFallback),
             BOOL_KEY("UseRscDataWithResourceId|UseRscDataAndResourceId",
                      DoIP.UseRscDataWithResourceId),
             BOOL_KEY("AllowCreateAltRetry|CreateCllAllowAltRetry", DoIP.AllowCreateAltRetry),
             {"AltResourceIds|ResourceIdList|AlternateResourceIds",
              [](Ctx& c, const std::string& v) { ReadResourceIdList(v, c.s.DoIP.AltResourceIds); }},
             BOOL_KEY("UseRidUndefFallback", DoIP.UseRidUndefFallback),
             TEXT_KEY("DiscoveryBroadcast", DoIP.DiscoveryBroadcast),
             TEXT_KEY("DiscoveryUnicast", DoIP.DiscoveryUnicast),
             UNSIGNED_KEY("DiscoveryTimeoutMs", DoIP.DiscoveryTimeoutMs),
             TEXT_KEY("NativeTargetIp|NativeTargetIP", DoIP.NativeTargetIp),
             TEXT_KEY("NativeBindIp|NativeBindIP", DoIP.NativeBindIp),
             UNSIGNED_KEY("NativeTargetPort", DoIP.NativeTargetPort),
             UNSIGNED_KEY("NativeSrc", DoIP.NativeSrc),
             UNSIGNED_KEY("NativeDst", DoIP.NativeDst),
             UNSIGNED_KEY("NativeRA|RoutingActivationType", DoIP.NativeRA),
             BOOL_KEY("DoRA|DoRoutingActivation", DoIP.DoRA),
             BOOL_KEY("UseRaEntity|UseRaEntityAddress", DoIP.UseRaEntity),
         }},
        {"ISO15765",
         {
             {"UdsApduOnly|StripIsoTpPci",
              [](Ctx& c, const std::string& v) {
                  c.s.Iso15765.UdsApduOnly = ReadBool(v);
                  c.s.Iso15765.UdsApduOnlyGiven = true;
              }},
             {"PayloadPolicy|PayloadMode",
              [](Ctx& c, const std::string& v) {
                  // Looks for words inside the value and tries UDS and APDU first, so "UDS over
                  // ISOTP" selects UdsApduOnly. A value with none of the words keeps the flag but
                  // still marks it as given.
                  const std::string w = ToUpperAscii(v);
                  if (w.find("UDS") != std::string::npos || w.find("APDU") != std::string::npos)
                      c.s.Iso15765.UdsApduOnly = true;
                  else if (w.find("ISOTP") != std::string::npos ||
                           w.find("ISO-TP") != std::string::npos)
                      c.s.Iso15765.UdsApduOnly = false;
                  c.s.Iso15765.UdsApduOnlyGiven = true;
              }},
             BOOL_KEY("AssumeCanIdPrefix|AssumeCanIdInData", Iso15765.AssumeCanIdPrefix),
             BOOL_KEY("EnableComParams|ComParams|SetIds", Iso15765.EnableComParams),
             BOOL_KEY("FallbackToRawCan|FallbackRawCan", Iso15765.FallbackToRawCan),
             BOOL_KEY("FallbackCanIdInData|ForceCanIdInData|CanIdInDataFallback",
                      Iso15765.FallbackCanIdInData),
         }},
        {"DeviceFilter",
         {
             {"SerialNumber",
              [](Ctx& c, const std::string& v) {
                  // The mark is needed because checkDeviceFilter demands the key, not a value:
                  // SerialNumber= with nothing behind it satisfies the check.
                  c.s.DeviceFilter.SerialNumber = v;
                  c.s.DeviceFilter.SerialNumberGiven = true;
              }},
             TEXT_KEY("VendorName|IncludeVendor", DeviceFilter.VendorName),
             {"DeviceName",
              [](Ctx& c, const std::string& v) {
                  // DeviceName, IncludeModule and IncludeDevice each carry such a mark, and
                  // checkDeviceFilter accepts the device if one of the marked three fits.
                  c.s.DeviceFilter.DeviceName = v;
                  c.s.DeviceFilter.DeviceNameGiven = true;
              }},
             {"IncludeModule",
              [](Ctx& c, const std::string& v) {
                  c.s.DeviceFilter.IncludeModule = v;
                  c.s.DeviceFilter.IncludeModuleGiven = true;
              }},
             {"IncludeDevice|IncludedDevice",
              [](Ctx& c, const std::string& v) {
                  c.s.DeviceFilter.IncludeDevice = v;
                  c.s.DeviceFilter.IncludeDeviceGiven = true;
              }},
         }},
        {"Backend",
         {
             {"Type|BackendType", setBackendType},
             TEXT_KEY("DpduDll|DllName", DpduSettings.DllName),
             TEXT_KEY("DpduDllPath|DllPath", DpduSettings.DllPath),
         }},
        {"ResourceIds",
         {
             UNSIGNED_KEY("CanHS|CAN", ResourceIds.CanHS),
             UNSIGNED_KEY("CanRawHS|CANRAW", ResourceIds.CanRawHS),
             UNSIGNED_KEY("CanFdHS|CANFD|CANFDHS", ResourceIds.CanFdHS),
             UNSIGNED_KEY("Iso15765FdHS|ISO15765FD|ISO15765FDHS", ResourceIds.Iso15765FdHS),
             UNSIGNED_KEY("KwpOnCanHS|KwpOnCan|KwpCan|Kwp2000Can", ResourceIds.KwpOnCanHS),
             UNSIGNED_KEY("CanLS|CANLS", ResourceIds.CanLS),
             UNSIGNED_KEY("CanRawLS|CANRAWLS", ResourceIds.CanRawLS),
             UNSIGNED_KEY("CanFdLS|CANFDLS", ResourceIds.CanFdLS),
             UNSIGNED_KEY("Iso15765FdLS|ISO15765FDLS", ResourceIds.Iso15765FdLS),
             UNSIGNED_KEY("KwpOnCanLS|KwpOnCan2|Kwp2000Can2", ResourceIds.KwpOnCanLS),
             UNSIGNED_KEY("KLine|ISO9141", ResourceIds.KLine),
             UNSIGNED_KEY("DoIP|ETH", ResourceIds.DoIP),
         }},
        {"CanFd",
         {
             BOOL_KEY("Enable|Enabled|Support|Supported", CanFd.Enable),
             UNSIGNED_KEY("DataBaud|BaudrateFD|DataRate", CanFd.DataBaud),
             {"TxMaxDataLength|MaxLen|Dlc",
              [](Ctx& c, const std::string& v) {
                  // Read into a local first, so an unreadable value leaves both fields alone. 0
                  // also clears EnableTxMaxLen; a nonzero length does not set it again.
                  uint32_t n = 0;
                  if (!ReadUnsigned(v, n))
                      return;
                  c.s.CanFd.TxMaxDataLength = n;
                  if (n == 0)
                      c.s.CanFd.EnableTxMaxLen = false;
              }},
             BOOL_KEY("EnableTxMaxLen|SetTxMaxLen|TxMaxLenEnabled", CanFd.EnableTxMaxLen),
             BOOL_KEY("PreferIso15765Resource|PreferIso15765|PreferUdsResource",
                      CanFd.PreferIso15765Resource),
         }},
        {"ISOTP",
         {
             BOOL_KEY("EnableComParams|ComParams|SetIds", Iso15765.EnableComParams),
             BOOL_KEY("FallbackToRawCan|FallbackRawCan", Iso15765.FallbackToRawCan),
             BOOL_KEY("FallbackCanIdInData|ForceCanIdInData|CanIdInDataFallback",
                      Iso15765.FallbackCanIdInData),
         }},
        {"J2534|Transport", {BOOL_KEY("WriteUsesSendRecv|SendAsSendRecv", J2534.WriteUsesSendRecv)}},
    };
    return rows;
}

#undef BOOL_KEY
#undef UNSIGNED_KEY
#undef TEXT_KEY
#undef PROGRAM_KEY
#undef PCM_BOOL_KEY

void applyLine(Ctx& c, const SectionRow* section, const std::string& key,
               const std::string& value) {
    // Keys above the first header or in an unknown section end here.
    if (!section) return;
    // The comparison uses the row's whole names text, so giving that row an alias would break it.
    // The mark is set before the key is looked up, so an unknown key counts as well.
    if (EqualsNoCase(section->names, "DeviceFilter")) c.s.DeviceFilter.SectionHasKeys = true;
    for (const auto& row : section->keys) {
        if (nameListHas(row.names, key)) {
            row.set(c, value);
            return;
        }
    }
}

// "to join": one separator between, unless the first part already ends in one.
std::string joinParts(const std::string& a, const std::string& b) {
    return plat::joinPath(a, b);
}

std::string lastComponent(const std::string& path) {
    return plat::baseName(path);
}

// Works out where the log goes. With library folder /opt/b: LogPath "out" and LogFile "x/y.log"
// give /opt/b/out/y.log; without LogPath, LogFile "logs/a.log" gives /opt/b/Logs/a.log.
std::string resolveLogFilePath(const BridgeSettings& s, const std::string& libraryDir) {
    const std::string logPath = Trimmed(s.Logging.LogPath);
    std::string logFile = Trimmed(s.Logging.LogFile);
    if (logFile.empty()) logFile = s.ModuleBaseName + ".log";
    if (!logPath.empty()) {
        std::string folder = logPath;
        if (!IsAbsolutePath(folder) && !libraryDir.empty()) folder = joinParts(libraryDir, folder);
        // LogPath decides the folder alone: any folder in LogFile is dropped, even that of an
        // absolute path.
        return joinParts(folder, lastComponent(logFile));
    }
    if (IsAbsolutePath(logFile) || libraryDir.empty()) return logFile;
    // Removes a leading logs folder, in either slash style, which would otherwise appear twice:
    // Logs/logs/a.log.
    if (logFile.size() >= 5 && EqualsNoCase(logFile.substr(0, 5), "logs\\"))
        logFile = logFile.substr(5);
    else if (logFile.size() >= 5 && EqualsNoCase(logFile.substr(0, 5), "logs/"))
        logFile = logFile.substr(5);
    return joinParts(joinParts(libraryDir, "Logs"), logFile);
}

// Has to run after parsing, because Direct and Backend override the single DoIP switches wherever
// those stood in the file.
void resolveDoipMode(BridgeSettings& s, std::vector<std::string>& log) {
    auto& d = s.DoIP;
    const std::string mode = ToUpperAscii(d.Mode);
    if (mode == "DIRECT") {
        d.DirectDoIP = true;
        d.NativeDoIP = d.DirectDoIPFallback = d.FallbackEnabled = false;
        log.push_back("DoIP Mode=Direct (no backend fallback)");
    } else if (mode == "BACKEND") {
        d.DirectDoIP = d.NativeDoIP = d.DirectDoIPFallback = d.FallbackEnabled = false;
        log.push_back("DoIP Mode=Backend (DirectDoIP disabled)");
    } else {
        // Everything else counts as Auto, an empty or misspelled word included. Here the switches
        // keep what the file gave them unless Fallback was set, which then speaks for both
        // fallback switches.
        if (d.FallbackGiven) d.DirectDoIPFallback = d.FallbackEnabled = d.Fallback;
        log.push_back(std::string("DoIP Mode=Auto (fallback=") +
                      (d.DirectDoIPFallback ? "1" : "0") + ")");
    }
}

// Drops white space and case, so " Pod Link " becomes "podlink". Hyphens and underscores stay,
// which is why the Brio rule lists both spellings.
std::string normalizeDeviceName(const std::string& name) {
    std::string out;
    for (char c : name)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reports each problem it finds instead of stopping at the first, so one start shows them all. The
// rule applied is that of the variant from the library's name, not of [Backend] Type.
void checkDeviceFilter(Ctx& c) {
    BridgeSettings& s = c.s;
    const auto& f = s.DeviceFilter;
    if (!f.SectionHasKeys) ConfigFatal(s, c.log, "[DeviceFilter] section missing");
    if (!f.SerialNumberGiven) ConfigFatal(s, c.log, "[DeviceFilter] SerialNumber key missing");
    static const struct {
        BridgeVariant variant;
        const char* names;
        const char* text;
    } rules[] = {
        {BridgeVariant::Brio, "brio3-vci|brio3_vci|brio4-vci|brio4_vci",
         "[DeviceFilter] must specify Brio device (brio3-vci|brio3_vci|brio4-vci|brio4_vci)"},
        {BridgeVariant::TRX4410, "trx4410|trx4410a|trx4410b",
         "[DeviceFilter] must specify TRX4410 device (trx4410|trx4410a|trx4410b)"},
        {BridgeVariant::PDK, "podlink", "[DeviceFilter] must specify Podlink device (Podlink)"},
    };
    for (const auto& r : rules) {
        if (r.variant != s.ModuleVariant) continue;
        bool ok = false;
        const std::pair<bool, const std::string*> given[] = {
            {f.DeviceNameGiven, &f.DeviceName},
            {f.IncludeModuleGiven, &f.IncludeModule},
            {f.IncludeDeviceGiven, &f.IncludeDevice}};
        // One fitting entry is enough. The whole name must agree: "brio3" alone fits none of the
        // four Brio names, and VendorName is not consulted.
        for (const auto& g : given)
            ok = ok || (g.first && nameListHas(r.names, normalizeDeviceName(*g.second)));
        if (!ok) ConfigFatal(s, c.log, r.text);
    }
}

std::string readWholeFile(const std::string& path, bool& opened) {
    std::ifstream in(path, std::ios::binary);
    opened = bool(in);
    if (!in) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

const VariantInfo& InfoOf(BridgeVariant v) {
    for (const auto& info : kVariants)
        if (info.variant == v) return info;
    // A variant without a row is treated as Brio, so callers can rely on a valid reference.
    return kVariants[0];
}

BridgeVariant VariantFromBaseName(const std::string& name) {
    // The full name is compared without case, the partial match with it: "trx4410_j2534" is
    // recognised, "trx4410_x" falls through to Brio.
    if (EqualsNoCase(name, "TRX4410_J2534") || name.find("TRX4410") != std::string::npos)
        return BridgeVariant::TRX4410;
    // rfind with position 0 tests the beginning of the name, so "PDK2" counts and "myPDK" does
    // not.
    if (EqualsNoCase(name, "PDK_J2534") || name.rfind("PDK", 0) == 0) return BridgeVariant::PDK;
    return BridgeVariant::Brio;
}

BridgeSettings& Settings() {
    static Lasting<BridgeSettings> s; // as Device()
    return s.get();
}

void ConfigFatal(BridgeSettings& s, std::vector<std::string>& log, const std::string& text) {
    s.ConfigFatal = true;
    log.push_back("Configuration fatal: " + text);
}

bool IsAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    const char c = path[0];
    if (c == '\\' || c == '/') return true;
    // Drive letters count too, so a copied Windows setting such as C:\logs is not placed below the
    // library folder.
    return path.size() >= 2 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

bool HostPathIsPcmflash(const std::string& hostPath) {
    // The folder part is searched too, so a program inside a directory named PCMflash is taken for
    // the host.
    return !hostPath.empty() && ToLowerAscii(hostPath).find("pcmflash") != std::string::npos;
}

bool IsPcmflashHost() {
    static const bool host = HostPathIsPcmflash(plat::programPath());
    return host;
}

// Applies the text line by line to settings that already hold their defaults. Sections may appear
// more than once; if a plain key is repeated, its last line decides.
void ParseSettingsText(BridgeSettings& s, const std::string& text, std::vector<std::string>& log) {
    Ctx c{s, log};
    const SectionRow* section = nullptr; // before the first header nothing matches
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        TrimSpaces(line);
        // Comments are recognised at the start of a line alone; a ";" after a value becomes part
        // of the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // The closing bracket has to be the last character. A header with a remark behind it is
        // not taken as one, so the previous section would go on.
        if (line[0] == '[' && line.back() == ']') {
            const std::string name = Trimmed(line.substr(1, line.size() - 2));
            // An unknown section must not pass its keys to the one before it, so until the next
            // known header they match nothing.
            section = nullptr;
            for (const auto& row : sections())
                if (nameListHas(row.names, name)) {
                    section = &row;
                    break;
                }
            continue;
        }
        // The first "=" separates, so a value may contain more of them: LogFile = a=b.log gives
        // a=b.log. Lines without one are skipped.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        applyLine(c, section, Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1)));
    }
}

// Fills s from scratch; earlier contents are lost. The numbered steps rely on their order: the
// variant's defaults come before the file so that keys can change them, and the derived values
// come after it so that they see the final keys.
void LoadConfigFrom(BridgeSettings& s, const std::string& libraryPath,
                    std::vector<std::string>& log) {
    // 1-3: defaults, then what the library's own name decides.
    s = BridgeSettings{};
    s.ModuleBaseName = BaseNameOfLibrary(libraryPath);
    s.ModuleVariant = VariantFromBaseName(s.ModuleBaseName);
    const VariantInfo& info = InfoOf(s.ModuleVariant);
    s.VariantNumber = uint32_t(s.ModuleVariant);
    s.DeviceShortName = info.deviceShortName;
    s.DeviceNameFilter = info.deviceFilter;
    // For the ISO 15765 defaults TRX4410 is the exception: ComParams and UdsApduOnly off, CAN id
    // in data on. The file can change them, and a valid [Backend] Type sets EnableComParams anew.
    s.Iso15765.EnableComParams = s.ModuleVariant != BridgeVariant::TRX4410;
    s.Iso15765.UdsApduOnly = s.ModuleVariant != BridgeVariant::TRX4410;
    s.Iso15765.FallbackCanIdInData = s.ModuleVariant == BridgeVariant::TRX4410;

    // 4: beside the library, else in the current folder.
    const std::string candidate = IniPathOfLibrary(libraryPath);
    std::string found;
    if (FileExists(candidate))
        found = candidate;
    else if (FileExists(plat::baseName(candidate)))
        found = plat::baseName(candidate);
    s.SettingsFilePath = FullPath(found.empty() ? candidate : found);
    if (found.empty())
        log.push_back("No INI file found in any known location; using defaults: " +
                      s.SettingsFilePath);
    else
        log.push_back("Loading config from INI: " + s.SettingsFilePath);

    // 5: the keep-loaded switches, read as the system's profile calls read them.
    if (!found.empty()) {
        // -1 stands for a missing KeepLoaded and lets [Backend] KeepToolkitLoaded decide; a
        // KeepLoaded of 0 or 1 takes priority.
        const int32_t keepLoaded = plat::profileInt(found, "DpduSettings", "KeepLoaded", -1);
        const int32_t backendKeep = plat::profileInt(found, "Backend", "KeepToolkitLoaded", 0);
        const int32_t exitAfter =
            plat::profileInt(found, "DpduSettings", "ExitToolkitAfterSession", 0);
        const int32_t keep = keepLoaded >= 0 ? keepLoaded : backendKeep;
        // ExitToolkitAfterSession overrules both: KeepLoaded=1 with it set gives false. Since the
        // line parser runs afterwards, the KeepLoaded keys of [PCMflash], [Kairo] and [Zephra] can
        // still change the result.
        s.KeepToolkitLoaded = keep != 0 && exitAfter == 0;
        char line[160];
        std::snprintf(line, sizeof line,
                      "DpduSettings: KeepLoaded=%d ExitToolkitAfterSession=%d -> "
                      "KeepToolkitLoaded=%d",
                      keep != 0 ? 1 : 0, exitAfter != 0 ? 1 : 0, s.KeepToolkitLoaded ? 1 : 0);
        log.push_back(line);
    }

    // 6: the line parser.
    if (!found.empty()) {
        bool opened = false;
        const std::string text = readWholeFile(found, opened);
        ParseSettingsText(s, text, log);
    }

    // 7: derived values.
    resolveDoipMode(s, log);
    s.LogFilePath = resolveLogFilePath(s, plat::dirName(libraryPath));

    // For QRT without Zephra the [QRT] switch replaces whatever [ISO15765] or [Backend] Type had
    // put into EnableComParams, so this must follow the parser.
    if (s.Host.Qrt && !s.Host.Zephra) {
        s.Iso15765.EnableComParams = s.QRT.TryIso15765ComParams;
        log.push_back(s.QRT.TryIso15765ComParams
                          ? "QRT profile: ISO15765 ComParams enabled by config"
                          : "ISO15765: ComParam IDs disabled for QRT profile");
    }

    // Also reached after an invalid Type, which then leaves two log lines, one from setBackendType
    // and this one.
    if (!s.Backend.TypeValid) {
        s.ConfigFatal = true;
        log.push_back("Dpdu_Init: ERROR: Backend type not specified in INI (expected [Backend] "
                      "Type=Brio / TRX4410 / PDK)");
    } else if (s.Backend.Type != s.ModuleVariant) {
        // The file has to name the same variant as the library it belongs to; a settings file
        // copied from another variant ends here.
        s.ConfigFatal = true;
        log.push_back(std::string("Dpdu_Init: ERROR: Backend type in INI does not match DLL "
                                  "variant (INI=") +
                      InfoOf(s.Backend.Type).backendWord + ", DLL=" + info.backendWord + ")");
    }
    // Type replaces a blank name, so with a valid Type this means that a blank DllName stood below
    // it in the file.
    if (s.DpduSettings.DllName.empty()) {
        s.ConfigFatal = true;
        log.push_back("Dpdu_Init: ERROR: [DpduSettings] DllName is missing (no hardcoded "
                      "fallback paths)");
    }

    // One separator always goes between: a doubled one is harmless to the file functions.
    if (!s.DpduSettings.DllPath.empty())
        s.DpduLibraryPath = s.DpduSettings.DllName.empty()
                                ? std::string()
                                : s.DpduSettings.DllPath + "/" + s.DpduSettings.DllName;
    else
        s.DpduLibraryPath = s.DpduSettings.DllName;

    // Bench mode wins over the file's own battery and ignition settings, so it comes after
    // parsing.
    if (s.Bench.BenchEnabled) {
        s.BatteryConfig.AlwaysOverride = true;
        s.Ignition.EnableOverride = true;
        s.Ignition.IgnitionState = true;
        uint32_t mv = s.BatteryConfig.DefaultMilliVolts;
        // The value is limited to MinValid..MaxValid: 20000 with MaxValid 16000 gives 16000.
        // DefaultMilliVolts itself keeps its value.
        if (mv < uint32_t(s.BatteryConfig.MinValid))
            mv = uint32_t(s.BatteryConfig.MinValid);
        else if (mv > uint32_t(s.BatteryConfig.MaxValid))
            mv = uint32_t(s.BatteryConfig.MaxValid);
        s.BenchBatteryMilliVolts = mv;
        s.ReportedIgnitionValue = 1;
        log.push_back("Bench mode enabled: faking VBATT/ignition even when no VCI is connected");
    }
    if (s.Profile.NoEcuMode) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "NoEcuMode=ON (bench): clean timeouts, no fake ECU responses. Timeout=%lu "
                      "ms, VBatt=%lu mV",
                      static_cast<unsigned long>(s.Bench.NoEcuTimeoutMs),
                      static_cast<unsigned long>(s.BatteryConfig.DefaultMilliVolts));
        log.push_back(line);
    }

    // 8: the device filter.
    Ctx c{s, log};
    checkDeviceFilter(c);
}

void LoadConfig() {
    std::vector<std::string> log;
    BridgeSettings& s = Settings();
    LoadConfigFrom(s, GetLibraryPath(), log);
    // The collected lines are written only now, after LoadConfigFrom has set LogFilePath and the
    // banner has been reset.
    ResetLogBanner();
    for (const auto& line : log)
        WriteLog(line);
}

void LoadConfigOnce() {
    static std::once_flag once;
    // Callers arriving during the load wait for it to finish. If LoadConfig throws, the next call
    // tries again.
    std::call_once(once, LoadConfig);
}

} // namespace ptb
