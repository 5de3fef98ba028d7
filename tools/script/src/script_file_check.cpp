#include "vxscriptopts/script_options.h"

#include "platform/paths.h"

#include <climits>
#include <unistd.h>

namespace script {
namespace {

bool endsWithSeparator(const tk::C_String& s) {
    const int32_t n = s.GetLength();
    return n > 0 && (s.GetData()[n - 1] == '/' || s.GetData()[n - 1] == '\\');
}

// The program's folder with its separator: the path up to and including its last one.
tk::C_String programFolder() {
    const tk::C_String program(plat::programPath().c_str());
    for (int32_t i = program.GetLength() - 1; i >= 0; --i)
        if (program.GetData()[i] == '/' || program.GetData()[i] == '\\') return program.Left(i + 1);
    return tk::C_String();
}

tk::C_String currentFolder() {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return tk::C_String();
    tk::C_String folder(cwd);
    if (!endsWithSeparator(folder)) folder.Append('/');
    return folder;
}

bool missing(const tk::C_String& path, FILE* out) {
    std::fprintf(out, "Error: File '%s' doesn't exist\n", path.GetData());
    return false;
}

} // namespace

bool CheckScriptFile(tk::C_String& path, FILE* out) {
    if (path.FileExists()) return true;
    // A name with a drive (or any colon) is taken as given, or not at all.
    if (path.Find(":") >= 0) return missing(path, out);
    for (const tk::C_String& folder : {programFolder(), currentFolder()}) {
        if (folder.IsEmpty()) continue;
        const tk::C_String candidate = folder + path;
        if (candidate.FileExists()) {
            path = candidate;
            return true;
        }
    }
    return missing(path, out);
}

} // namespace script
