// The program: the options, the mode and its file checks (before any toolkit call), then the
// run in administration mode.
#include "vxscriptopts/script_options.h"
#include "vxscriptlib/script_run.h"

#include "tkcommon/admin_token.h"

#include <memory>
#include <new>

namespace script {
namespace {

// run tells only Script apart from the rest: Script loops over the file's lines, every other mode
// runs one pass. The action within a pass follows from the values set in ScriptState, not from the
// mode.
enum class Mode { Script, Update, Selftest, FactoryReset, ShowVersion, Configure };

constexpr int kLineBuffer = 4096;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// The script file as the file check found it; '\' counts as the folder separator there too.
FILE* openScript(tk::C_String path) {
    // Only this copy is changed, so the caller's message about a failed open still shows the name
    // with its own separators.
    path.Replace("\\", "/");
    return std::fopen(path.GetData(), "r");
}

// script and line may be null unless mode is Script, the one case that reads them.
void run(ScriptState& s, Mode mode, FILE* script, char* line, FILE* out) {
    const bool registered =
        PrintResult("VondaToolkitInitialiseToolkit", VondaToolkitInitialiseToolkit(), out);
    if (registered && PrintResult("VondaToolkitSetAdminMode",
                                  VondaToolkitSetAdminMode(tk::TkCreateAdminToken()), out)) {
        do {
            if (mode == Mode::Script) {
                // A longer line comes in pieces, each taken as a line.
                if (!std::fgets(line, kLineBuffer - 1, script)) break;
                ApplyScriptLine(line, s);
            }
            // A line such as NUMBER=12 only stores its value for a later pass. A trigger that
            // reached no VCI stays set, so each later line starts another pass until one connects.
            if (s.execute || s.factoryReset > kTriggerOff || s.showVersion > kTriggerOff)
                RunScriptPass(s, out);
            s.execute = false;
        } while (mode == Mode::Script);
    }
    // Reached after a failed initialisation or a refused switch too, so administration mode is
    // switched off before the toolkit is released on every way out of the loop.
    VondaToolkitSetAdminMode(0);
    PrintResult("VondaToolkitUnInitialiseToolkit", VondaToolkitUnInitialiseToolkit(), out);
}

} // namespace

int ScriptMain(int argc, const char* const* argv, FILE* out) {
    ScriptOptions options;
    if (options.JoinCommandLine(argc, argv) < 1) {
        PrintScriptUsage(out);
        return kExitUsage;
    }
    ScriptState s;
    s.number = options.GetValue(kNumber);
    s.address = options.GetValue(kIp);
    s.gateway = options.GetValue(kGateway);
    s.serialFilter = options.GetValue(kSerialFilter);
    s.numberFilter = options.GetValue(kNumberFilter);

    Mode mode = Mode::Configure;
    tk::C_String scriptName;
    // The first option present in this order decides and the others are not looked at: with
    // /script and /factoryreset together, the reset trigger stays unset and only the script's
    // lines act.
    if (options.IsSet(kScript)) {
        scriptName = options.GetValue(kScript);
        if (!CheckScriptFile(scriptName, out)) return kExitNoFile;
        mode = Mode::Script;
    } else if (options.IsSet(kUpdate)) {
        s.updatePackage = options.GetValue(kUpdate);
        if (!CheckScriptFile(s.updatePackage, out)) return kExitNoFile;
        mode = Mode::Update;
        s.all = options.IsSet(kAll);
    } else if (options.IsSet(kSelfdiag)) {
        s.selftestPackage = options.GetValue(kSelfdiag);
        if (!CheckScriptFile(s.selftestPackage, out)) return kExitNoFile;
        mode = Mode::Selftest;
    } else if (options.IsSet(kFactoryReset)) {
        mode = Mode::FactoryReset;
        // The pass waits for the VCI's restart and clears the trigger only when a script line set
        // it; from the command line no second pass follows.
        s.factoryReset = kTriggerCommandLine;
    } else if (options.IsSet(kShowVersion)) {
        mode = Mode::ShowVersion;
        s.showVersion = kTriggerCommandLine;
    } else if (s.number.IsEmpty() && s.address.IsEmpty()) {
        std::fputs("Error: No valid commandline arguments", out);
        return kExitNoFile;
    }
    // The command line's modes run at once; a script runs where its lines say.
    s.execute = mode != Mode::Script;

    std::unique_ptr<int32_t[]> updated(new (std::nothrow) int32_t[kUpdatedRoom]);
    if (!updated) return kExitNoMemory;
    // ScriptState only borrows the array, so its owner must live until run has returned. Passes
    // add the serial numbers of updated VCIs here and hand them to the next device search.
    s.updated = updated.get();
    std::unique_ptr<char[]> line;
    std::unique_ptr<FILE, FileCloser> script;
    if (mode == Mode::Script) {
        line.reset(new (std::nothrow) char[kLineBuffer]);
        if (!line) return kExitNoMemory;
        script.reset(openScript(scriptName));
        if (!script) {
            std::fprintf(out, "Error: File '%s' doesn't exist\n", scriptName.GetData());
            return kExitNoFile;
        }
    }
    run(s, mode, script.get(), line.get(), out);
    std::fflush(out);
    // The status says that the run took place, not that it succeeded: failed toolkit calls are
    // printed to out and do not change it.
    return kExitRun;
}

} // namespace script
