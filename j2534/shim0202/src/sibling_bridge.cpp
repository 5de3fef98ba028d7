/*
 * Finds the bridge library beside the shim, loads it and hands out its functions as one table. The
 * path comes from the shim's own file name, and the names are looked up into a local table that is
 * published together with the module handle only when all were found. The table is therefore
 * usable only between a successful load and the unload.
 */
#include "sibling_bridge.h"

#include "platform/paths.h"

#include <dlfcn.h>
#include <strings.h>

namespace shim {

namespace {

void* g_module = nullptr;
BridgeEntryPoints g_entry;

template <typename F> bool Resolve(void* module, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(module, name));
    return out != nullptr;
}

bool ResolveSiblingExports(void* m, BridgeEntryPoints& e) {
    // Joined with &= and not &&, so a missing name does not stop the later lookups.
    bool all = Resolve(m, "PassThruOpen", e.open);
    all &= Resolve(m, "PassThruClose", e.close);
    all &= Resolve(m, "PassThruConnect", e.connect);
    all &= Resolve(m, "PassThruDisconnect", e.disconnect);
    all &= Resolve(m, "PassThruReadMsgs", e.readMsgs);
    all &= Resolve(m, "PassThruWriteMsgs", e.writeMsgs);
    all &= Resolve(m, "PassThruStartPeriodicMsg", e.startPeriodicMsg);
    all &= Resolve(m, "PassThruStopPeriodicMsg", e.stopPeriodicMsg);
    all &= Resolve(m, "PassThruStartMsgFilter", e.startMsgFilter);
    all &= Resolve(m, "PassThruStopMsgFilter", e.stopMsgFilter);
    all &= Resolve(m, "PassThruSetProgrammingVoltage", e.setProgrammingVoltage);
    all &= Resolve(m, "PassThruReadVersion", e.readVersion);
    all &= Resolve(m, "PassThruGetLastError", e.getLastError);
    all &= Resolve(m, "PassThruIoctl", e.ioctl);
    return all;
}

} // namespace

std::string SiblingPathOf(const std::string& ownPath) {
    static const std::string ending = "_0202.so";
    if (ownPath.size() < ending.size()) return ownPath;
    const size_t at = ownPath.size() - ending.size();
    if (strcasecmp(ownPath.c_str() + at, ending.c_str()) != 0) return ownPath;
    // Skips the five characters of "_0202" and keeps the rest as spelled: for "ptbridge_0202.so"
    // at is 8, and "ptbridge" plus ".so" gives "ptbridge.so".
    return ownPath.substr(0, at) + ownPath.substr(at + 5);
}

std::string ResolveSiblingPath() {
    // The function's own address tells which loaded file this code lives in.
    const std::string own = plat::modulePathOf(reinterpret_cast<const void*>(&ResolveSiblingPath));
    return own.empty() ? own : SiblingPathOf(own);
}

bool EnsureSiblingLoaded(std::string& error) {
    // Only success is remembered, so a failed load is tried again on the next call.
    if (g_module) return true;
    const std::string path = ResolveSiblingPath();
    if (path.empty()) {
        error = "Failed to resolve wrapper path";
        return false;
    }
    // Local: the bridge's names never stand in for the shim's own in later lookups.
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        error = "Failed to load sibling 04.04 J2534 DLL";
        return false;
    }
    BridgeEntryPoints e;
    if (!ResolveSiblingExports(m, e)) {
        // Gives back the reference dlopen took, also when the path led to the shim itself.
        dlclose(m);
        error = "Sibling 04.04 J2534 DLL missing required exports";
        return false;
    }
    g_module = m;
    g_entry = e;
    return true;
}

bool SiblingLoaded() {
    return g_module != nullptr;
}

const BridgeEntryPoints& Sibling() {
    return g_entry;
}

void UnloadSibling() {
    if (g_module) dlclose(g_module);
    g_module = nullptr;
    // The old pointers lead into the closed module, so they are cleared with the handle.
    g_entry = {};
}

} // namespace shim
