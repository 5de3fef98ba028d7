/*
 * Passes the file named by ENGSIM_SCRIPT to the transport's rule loader under a lock, and answers
 * repeated calls for the same path with the stored result.
 */
#include "sim_script.h"

#include "engsim/SimTransport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace engsim {

bool loadScriptFromEnvironment() {
    static std::mutex mutex;
    static std::string loadedPath;
    static bool ok = true;
    std::lock_guard lock(mutex);
    const char* path = std::getenv("ENGSIM_SCRIPT");
    if (!path || !*path) return true;
    // Each file is read once; initFirmwareEngine and can_iOpen both ask.
    if (loadedPath == path) return ok;
    // Stored before loading, so a file that failed is not tried again until the path changes.
    loadedPath = path;
    std::vector<std::string> errors;
    ok = SimTransport::loadRulesFile(path, &errors);
    for (const std::string& e : errors)
        fprintf(stderr, "%s: ENGSIM_SCRIPT %s: %s\n", program_invocation_short_name, path,
                e.c_str());
    if (ok) printf("scripted ECU: %zu rules from %s\n", SimTransport::ruleCount(), path);
    return ok;
}

} // namespace engsim
