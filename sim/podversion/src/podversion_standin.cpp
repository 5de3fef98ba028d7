// A stand-in for the outside version component, scripted by "podversion.ini" in VCI_SIM_DIR:
//   [PodVersion] Language=DE  HardwareId=...  Hang=1 (the queries never return)
// Every call is appended as a line to "podversion.log" there, so tests see what was asked.
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "outside/pod_version_api.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

#define STANDIN_API __attribute__((visibility("default")))

namespace {

std::mutex lock;
std::u16string held; // the last answer, readable until release

std::string simDir() {
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : ".";
}

void logCall(const char* name) {
    if (FILE* f = std::fopen((simDir() + "/podversion.log").c_str(), "a")) {
        std::fprintf(f, "%s\n", name);
        std::fclose(f);
    }
}

const char16_t* answer(const char* call, const char* key) {
    logCall(call);
    const std::string ini = simDir() + "/podversion.ini";
    if (plat::profileInt(ini, "PodVersion", "Hang", 0) != 0)
        for (;;)
            pause();
    const std::string none = "\x01";
    const std::string text = plat::profileString(ini, "PodVersion", key, none);
    if (text == none) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    held.clear();
    for (char c : text)
        held.push_back(plat::cp1252ToUtf16(c));
    return held.c_str();
}

} // namespace

extern "C" STANDIN_API int init() {
    logCall("init");
    return 0;
}

extern "C" STANDIN_API const char16_t* getLanguageISO() {
    return answer("getLanguageISO", "Language");
}

extern "C" STANDIN_API const char16_t* getLicenseHardwareId() {
    return answer("getLicenseHardwareId", "HardwareId");
}

extern "C" STANDIN_API void release() {
    logCall("release");
    std::lock_guard<std::mutex> g(lock);
    held.assign(u"(released)");
}
