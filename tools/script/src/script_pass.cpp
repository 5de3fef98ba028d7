// One pass: the VCIs the filters choose, each selected and connected on the administration
// channel for the first action that applies, then the D-PDU API settings when a line set them.
#include "vxscriptlib/script_run.h"

#include "platform/ini_file.h"
#include "platform/timed_wait.h"
#include "tkcommon/configuration_base.h"

namespace script {
namespace {

bool connect(FILE* out) {
    return PrintResult("VondaToolkitConnect", VondaToolkitConnect(kScriptChannel, kApplicationName),
                       out);
}

void disconnect() {
    VondaToolkitDisconnect(kScriptChannel);
}

// A trigger's action; true when the VCI was connected.
bool factoryReset(const ScriptState& s, FILE* out) {
    if (!connect(out)) return false;
    PrintResult("VondaToolkitDeviceFactoryReset", VondaToolkitDeviceFactoryReset(kScriptChannel),
                out);
    disconnect();
    if (s.factoryReset == kTriggerScriptLine) {
        // The VCI restarts; the script's next line must not find it half way.
        std::fflush(out);
        plat::pauseMs(kFactoryResetRestartMs);
    }
    return true;
}

bool showVersion(FILE* out) {
    if (!connect(out)) return false;
    SoftwareInfo** list = nullptr;
    PrintResult("VondaToolkitGetDeviceSoftwareInfo",
                VondaToolkitGetDeviceSoftwareInfo(kScriptChannel, &list), out);
    if (list && list[0]) {
        for (SoftwareInfo** p = list; *p; ++p)
            std::fprintf(out, "%s = %s\n", (*p)->name ? (*p)->name : "",
                         (*p)->version ? (*p)->version : "");
        std::fputs("\n", out);
    } else {
        std::fputs("Error: Softwarelist can't be requested.\n", out);
    }
    if (list) VondaToolkitDeleteArrayOfSoftwareInfo(&list);
    disconnect();
    return true;
}

void update(ScriptState& s, const ScriptDevice& d, FILE* out) {
    if (!connect(out)) return;
    std::fprintf(out, "- Update firmware %s\n", s.updatePackage.GetData());
    std::fflush(out);
    const int32_t r = VondaToolkitUpdateFirmware(kScriptChannel, s.updatePackage.GetData(), 1);
    if (PrintResult("VondaToolkitUpdateFirmware", r, out) && s.updated &&
        s.updatedCount < kUpdatedRoom)
        s.updated[s.updatedCount++] = d.serialNumber;
    disconnect();
}

void selftest(ScriptState& s, FILE* out) {
    if (!connect(out)) return;
    std::fprintf(out, "- Run selftest %s\n", s.selftestPackage.GetData());
    std::fflush(out);
    int32_t result = 0;
    PrintResult(
        "VondaToolkitExecuteSelftestSync",
        VondaToolkitExecuteSelftestSync(s.selftestPackage.GetData(), kScriptChannel, &result), out);
    std::fprintf(out, "- Selftest result: %d\n", int(result));
    disconnect();
}

void configure(ScriptState& s, const ScriptDevice& d, FILE* out) {
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    if (BuildConfigureRecord(s, d.logicalNumber, &record, out)) {
        std::fprintf(out, "- Run Config Nr:%s IP:%s Gateway:%s\n", s.number.GetData(),
                     s.address.GetData(), s.gateway.GetData());
        if (connect(out)) {
            PrintResult("VondaToolkitDeviceConfigure",
                        VondaToolkitDeviceConfigure(kScriptChannel, &record), out);
            disconnect();
        }
    }
    VondadeviceClear(&record);
    s.number.Empty();
    s.address.Empty();
    s.gateway.Empty();
}

// The first action that applies, for one VCI; true when a trigger's action connected it.
bool act(ScriptState& s, const ScriptDevice& d, FILE* out) {
    std::fprintf(out, "Use device %02d (SN:%06d)\n", int(d.logicalNumber), int(d.serialNumber));
    tk::C_String number;
    number.SetInt(d.logicalNumber);
    if (!PrintResult("VondaToolkitSelectDevice",
                     VondaToolkitSelectDevice(kScriptChannel, number.GetData(), d.partType), out))
        return false;
    if (s.factoryReset > kTriggerOff) return factoryReset(s, out);
    if (s.showVersion > kTriggerOff) return showVersion(out);
    if (!s.updatePackage.IsEmpty())
        update(s, d, out);
    else if (!s.selftestPackage.IsEmpty())
        selftest(s, out);
    else
        configure(s, d, out);
    return false;
}

// The toolkit's settings file, which its D-PDU API reads: in the program-data folder when
// there is one, else beside the toolkit library.
bool settingsFile(tk::C_String& path, FILE* out) {
    char* folder = nullptr;
    const int32_t r = VondaToolkitGetToolkitDirectory(1, &folder);
    const bool ok = PrintResult("VondaToolkitGetToolkitDirectory", r, out) && folder && *folder;
    if (ok) {
        tk::CConfigurationBase configuration;
        configuration.SetModuleDirectory(folder);
        path = configuration.GetFilePath(tk::kFileSettings);
    }
    if (folder) VondaToolkitDeleteChar(folder);
    return ok;
}

// Writes the value and empties it; a value that could not be written stays for the next pass.
void writeSetting(const tk::C_String& path, const char* key, tk::C_String& value, FILE* out) {
    if (value.IsEmpty()) return;
    if (plat::writeProfileString(path.GetData(), "D-PDU API", key, value.GetData()))
        value.Empty();
    else
        std::fprintf(out, "Error: File '%s' can't be written\n", path.GetData());
}

void writePduApiSettings(ScriptState& s, FILE* out) {
    if (s.logLevel.IsEmpty() && s.logFile.IsEmpty()) return;
    tk::C_String path;
    if (!settingsFile(path, out)) return;
    std::fprintf(out, "- Writing PDU-API configuration to %s \n", path.GetData());
    writeSetting(path, "LogFilename", s.logFile, out);
    writeSetting(path, "LogLevel", s.logLevel, out);
}

} // namespace

bool PrintResult(const char* call, int32_t code, FILE* out) {
    if (code < 200) return true;
    std::fprintf(out, "%s (Code: %03d)\n\n", call, int(code));
    return false;
}

void RunScriptPass(ScriptState& s, FILE* out) {
    if (s.all && s.updatePackage.IsEmpty()) s.all = false;
    std::vector<ScriptDevice> devices;
    const int32_t n =
        GetScriptDevices(devices, s.numberFilter, s.serialFilter, s.updatedCount, s.updated);
    std::fprintf(out, "\nDevices found: %d\n", int(n));
    if (n == 1 || (n > 1 && (s.all || s.showVersion > kTriggerOff))) {
        // A script line's trigger holds for the whole pass and goes once a VCI was reached;
        // the VCIs after the first are not left to the other actions' values.
        bool reached = false;
        for (const ScriptDevice& d : devices)
            reached = act(s, d, out) || reached;
        if (reached) {
            if (s.factoryReset == kTriggerScriptLine)
                s.factoryReset = kTriggerOff;
            else if (s.showVersion == kTriggerScriptLine)
                s.showVersion = kTriggerOff;
        }
    } else if (n == 0) {
        std::fputs("\nError: No devices found\n\n", out);
    } else {
        std::fputs("\nError: Too much devices found\n\n", out);
    }
    writePduApiSettings(s, out);
    std::fflush(out);
}

} // namespace script
