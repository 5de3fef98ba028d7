/*
 * Brings the D-PDU library up and down and connects a VCI module through it. Dpdu_Init loads the
 * first usable candidate library and constructs the API, counting nested inits; Dpdu_OpenModule
 * requires that, then probes for modules, picks one and files it under a fresh bridge handle.
 * Dpdu_CloseModule and Dpdu_Shutdown undo this, releasing links before the module they run on.
 * Binding() holds the library, its entry points and the init count they share, while the device
 * state carries the closing and communication-loss flags.
 */
#include "dpdu_client.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "doip_prep.h"
#include "dpdu_tables.h"
#include "library_paths.h"
#include "module_select.h"
#include "pdu_calls.h"
#include "settings_loader.h"

#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace ptb {

namespace {

// Clearing the handle makes a repeated call close nothing twice. `initialised` and `initCount` are
// left alone, so a caller that had constructed the API must reset them itself.
void Unload() {
    DpduBinding& b = Binding();
    if (b.library) dlclose(b.library);
    b.library = nullptr;
    b.loaded = false;
    ForgetRefusedComParams();
}

// For log lines only. The first return points into the settings' own string, so the pointer holds
// only while those settings stay unchanged.
const char* BackendLogName(const BridgeSettings& s) {
    if (!s.DeviceShortName.empty()) return s.DeviceShortName.c_str();
    switch (s.Backend.Type) {
    case BridgeVariant::PDK:
        return "PODLINK";
    case BridgeVariant::TRX4410:
        return "ZW/KAIRO";
    default:
        return "BRIO3";
    }
}

// Lists where to look, best first: the configured absolute path, an absolute DllName, the bridge's
// own directory, then the plain name. With DllName "libx.so" and the bridge in "/opt/b" the last
// two are "/opt/b/libx.so" and "libx.so"; the latter has no slash, so dlopen runs its usual
// library search.
std::vector<std::string> Candidates(const BridgeSettings& s) {
    const std::string& name = s.DpduSettings.DllName;
    std::vector<std::string> c;
    if (!s.DpduLibraryPath.empty() && IsAbsolutePath(s.DpduLibraryPath))
        c.push_back(s.DpduLibraryPath);
    if (IsAbsolutePath(name)) c.push_back(name);
    std::string own = GetLibraryDir();
    if (!own.empty()) {
        if (own.back() != '/' && own.back() != '\\') own += '/';
        c.push_back(own + name);
    }
    c.push_back(name);
    return c;
}

// Tries the candidates in turn and stops at the first that loads and has both PDUConstruct and
// PDUDestruct. The paths tried are gathered for the error text, since a failure may concern
// several files.
bool Load(const BridgeSettings& s, std::string& error) {
    DpduBinding& b = Binding();
    std::string tried;
    for (const std::string& cand : Candidates(s)) {
        if (cand.empty()) continue;
        tried += (tried.empty() ? "" : "; ") + cand;
        LogF("Dpdu_Init: trying D-PDU DLL '%s'", cand.c_str());
        // Drops whatever the previous attempt left, so the binding never holds more than one
        // library.
        Unload();
        // RTLD_NOW makes unresolved symbols fail here, where the next candidate can still be
        // tried, rather than at a later call. RTLD_LOCAL keeps the library's symbols from
        // resolving references in others.
        if (void* lib = dlopen(cand.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            b.library = lib;
            LoadPduEntryPoints(lib);
            if (b.pdu.PDUConstruct && b.pdu.PDUDestruct) {
                b.loaded = true;
                LogF("Dpdu_Init: successfully loaded '%s'", cand.c_str());
                WriteLog("Dpdu_Init loaded backend: PASS");
                return true;
            }
            // It loaded but lacks a needed entry point, so it is closed again before the next
            // candidate.
            Unload();
        }
        LogF("Dpdu_Init: Load failed for '%s'", cand.c_str());
    }
    error = "Failed to load BRIO3 D-PDU DLL. Tried: " + tried;
    LogF("Dpdu_Init loaded backend: FAIL (tried: %s)", tried.c_str());
    WriteLog(error);
    return false;
}

std::mutex& ModuleLock() {
    static std::mutex m; // never destroyed (nor on the heap)
    return m;
}

// A missing entry point reads as kPduFctFailed, the same status that Dpdu_OpenModule answers with
// its one retry.
uint32_t ModuleConnect(uint32_t hMod) {
    auto fn = Binding().pdu.PDUModuleConnect;
    return Reachable(fn) ? uint32_t(fn(hMod)) : kPduFctFailed;
}

// One probing phase; true with a usable list in `list`.
bool ProbeModuleIds(uint32_t& result, PDU_MODULE_ITEM*& list, int32_t attempts, uint32_t delayMs,
                    const char* phase, int32_t& counter) {
    // Success needs status 0 and at least one module; an empty list is destroyed and asked for
    // again. On true the caller owns `list` and must destroy it, on false it is null. `counter`
    // runs on across phases so the log numbers the attempts continuously. With attempts at 0
    // nothing is called and `result` keeps its earlier value.
    for (int32_t i = 1; i <= attempts; ++i) {
        ++counter;
        auto fn = Binding().pdu.PDUGetModuleIds;
        list = nullptr;
        result = Reachable(fn) ? uint32_t(fn(&list)) : kPduFctFailed;
        if (result == 0 && list && list->NumEntries > 0) return true;
        const uint32_t count = list ? list->NumEntries : 0;
        SafeDestroyItem(list);
        list = nullptr;
        LogF("Dpdu_OpenModule: PDUGetModuleIds attempt %d (%s) returned %s, modules=%d", counter,
             phase, FormatHex(result).c_str(), int(count));
        // The pause also follows the last attempt, so 3 attempts at 200 ms take at least 600 ms to
        // fail, and the next phase starts after a full delay.
        if (delayMs != 0) SleepMs(delayMs);
    }
    return false;
}

const char* YN(bool b) {
    return b ? "Y" : "N";
}

} // namespace

// Init calls nest: each successful one raises the count, and the stack comes down only when
// Dpdu_Shutdown has brought it back to zero. A failed call raises nothing and needs no shutdown.
bool Dpdu_Init(std::string& error) {
    DeviceState& d = Device();
    DpduBinding& b = Binding();
    d.closing.exchange(false);
    if (b.initialised) {
        // A library kept loaded by the last shutdown starts afresh as a loaded one does: the
        // communication loss that shut it down is behind it. A nested init leaves it alone.
        if (b.initCount == 0) {
            d.commLost.exchange(false);
            d.commLostTick.exchange(0);
        }
        ++b.initCount;
        return true;
    }
    WriteLog("Dpdu_Init: starting D-PDU initialisation");
    d.commLost.exchange(false);
    d.commLostTick.exchange(0);
    const BridgeSettings& s = Settings();
    // The settings are checked before any library is loaded, so these failures leave nothing to
    // undo.
    if (!s.Backend.TypeValid) {
        error = "Backend type not specified in INI (expected [Backend] Type=Brio / TRX4410 / PDK)";
        LogF("Dpdu_Init: ERROR: %s", error.c_str());
        return false;
    }
    const char* backend = BackendLogName(s);
    LogF("Backend: %s (DpduDll='%s')", backend, s.DpduSettings.DllName.c_str());
    LogF("Backend : %s", backend);
    if (s.DpduSettings.DllName.empty()) {
        error = "DpduSettings.DllName not specified in INI";
        LogF("Dpdu_Init: ERROR: %s", error.c_str());
        return false;
    }
    if (!Load(s, error)) return false;

    // PDUConstruct takes a non-const pointer, so the texts are writable arrays rather than
    // literals. Being static, they outlive the call.
    static char kEmpty[] = "";
    static char kDirect[] = "Connection=Direct";
    static char kService[] = "UseService=0";
    const struct {
        char* text;
        const char* label;
    } options[] = {{nullptr, "default (nullptr)"},
                   {kEmpty, "empty string"},
                   {kDirect, "Connection=Direct"},
                   {kService, "UseService=0"}};
    uint32_t result = kPduFctFailed;
    // The option texts are tried in order until one returns 0. If none does, the error reports
    // only the last status; the earlier ones are in the log.
    for (const auto& o : options) {
        LogF("Dpdu_Init: calling PDUConstruct with option '%s'", o.label);
        result = Reachable(b.pdu.PDUConstruct) ? uint32_t(b.pdu.PDUConstruct(o.text, nullptr))
                                               : kPduFctFailed;
        WriteLog("Dpdu_Init: PDUConstruct returned " + FormatHex(result));
        if (result == 0) {
            b.initialised = true;
            b.initCount = 1;
            error.clear();
            LogF("Dpdu_Init: D-PDU initialised PASS using option %s", o.label);
            WriteLog("PDUConstruct OK: PASS");
            return true;
        }
    }
    WriteLog("PDUConstruct PASS: FAIL");
    error = "PDUConstruct failed with error " + FormatHex(result) +
            ". BRIO3/MVCI runtime or VCI may not be initialised.";
    WriteLog(error);
    // `initialised` is still false here, so with the library released the next Dpdu_Init starts
    // again from loading.
    Unload();
    return false;
}

// Lowers the init count and tears down only at the last level: after two inits the first call goes
// from 2 to 1 and returns, the second reaches 0 and goes on.
void Dpdu_Shutdown(bool keepLoaded) {
    DpduBinding& b = Binding();
    const PduEntryPoints& t = b.pdu;
    Device().closing.exchange(true);
    if (!b.initialised) return;
    if (--b.initCount > 0) return;
    // After a kept-loaded shutdown the count is already 0, so another call takes it to -1, sets it
    // back and carries on. That is how Dpdu_Shutdown(false) can still unload a library that was
    // kept earlier.
    if (b.initCount < 0) b.initCount = 0;
    WriteLog("Dpdu_Shutdown: tearing down D-PDU stack");
    // Emptying the table first means no new lookup finds these links, while a transfer already
    // holding a share keeps its entry's memory. Each link is disconnected before it is destroyed.
    for (const auto& [handle, link] : BridgeLinkTable().takeAll()) {
        if (Reachable(t.PDUDisconnect)) t.PDUDisconnect(link->hMod, link->hCll);
        if (Reachable(t.PDUDestroyComLogicalLink))
            t.PDUDestroyComLogicalLink(link->hMod, link->hCll);
    }
    // Links are gone by now. The locator and the Ethernet switch are addressed through hMod, so
    // both are dealt with before the module is disconnected.
    for (const auto& [handle, hMod] : DpduModuleTable()) {
        StopLocatorAndDiscovery(hMod);
        DisableEthSwitch(hMod);
        if (Reachable(t.PDUModuleDisconnect)) t.PDUModuleDisconnect(hMod);
        SleepMs(250);
    }
    DpduModuleTable().clear();
    // Skips the destruct and the unload and leaves `initialised` true, so the next Dpdu_Init only
    // counts and does not load or construct again.
    if (keepLoaded) {
        b.initCount = 0;
        SleepMs(250);
        WriteLog("Dpdu_Shutdown: completed (kept toolkit loaded)");
        return;
    }
    // The destruct code lives in the library, so it must run before Unload closes it.
    if (Reachable(t.PDUDestruct)) t.PDUDestruct();
    Unload();
    b.initialised = false;
    SleepMs(150);
    WriteLog("Dpdu_Shutdown: completed");
}

// Probes, chooses and connects one module; `moduleHandle` is written only on success. The lock is
// held through all retries and pauses, so a second open waits until the first has finished.
bool Dpdu_OpenModule(uint32_t& moduleHandle, std::string& error) {
    std::lock_guard<std::mutex> held(ModuleLock());
    const BridgeSettings& s = Settings();
    const auto& p = s.DpduSettings;
    WriteLog("Dpdu_OpenModule");
    if (!Binding().initialised) {
        error = "Dpdu_OpenModule called before Dpdu_Init";
        return false;
    }
    uint32_t result = 0;
    PDU_MODULE_ITEM* list = nullptr;
    int32_t counter = 0;
    // The slow phase runs only when the quick one found nothing.
    bool ok = ProbeModuleIds(result, list, int32_t(p.ModuleProbeQuickAttempts),
                             p.ModuleProbeQuickDelayMs, "quick", counter) ||
              ProbeModuleIds(result, list, int32_t(p.ModuleProbeSlowAttempts),
                             p.ModuleProbeSlowDelayMs, "slow", counter);
    if (!ok) {
        SafeDestroyItem(list);
        list = nullptr;
        WriteLog("Dpdu_OpenModule: no modules after retries; attempting D-PDU reinit");
        // The reinit really reloads the library only when this was the last init.
        Dpdu_Shutdown(false);
        std::string initError;
        // If the reinit fails, `ok` stays false and `result` still holds the status of the last
        // probe, which is what the error below reports.
        if (Dpdu_Init(initError)) {
            counter = 0;
            ok = ProbeModuleIds(result, list, int32_t(p.ModuleProbeReinitAttempts),
                                p.ModuleProbeReinitDelayMs, "reinit", counter);
        } else {
            LogF("Dpdu_OpenModule: reinit failed: %s", initError.c_str());
        }
    }
    if (!ok) {
        error = "PDUGetModuleIds failed or no modules available (error " + FormatHex(result) + ")";
        WriteLog(error);
        SafeDestroyItem(list);
        return false;
    }
    const auto& f = s.DeviceFilter;
    const bool filters = !f.DeviceName.empty() || !f.VendorName.empty() || !f.SerialNumber.empty();
    LogF("Dpdu_OpenModule: filtersSet=%s DeviceName='%s' VendorName='%s' SerialNumber='%s'",
         YN(filters), f.DeviceName.c_str(), f.VendorName.c_str(), f.SerialNumber.c_str());
    // Points into `list`, so it is valid only until the list is destroyed.
    const PDU_MODULE_DATA* chosen = nullptr;
    int32_t best = INT32_MIN;
    uint32_t bestIndex = 0;
    // The second test covers a list that reports entries but has no array.
    for (uint32_t i = 0; i < list->NumEntries && list->pModuleData; ++i) {
        const PDU_MODULE_DATA& m = list->pModuleData[i];
        const std::string name = m.pVendorModuleName ? m.pVendorModuleName : "";
        const std::string info = m.pVendorAdditionalInfo ? m.pVendorAdditionalInfo : "";
        const std::string combined = name + " " + info;
        LogF("PDU Module[%u]: hMod=%u Vendor='%s' Info='%s' Status=%d", i, m.hMod, name.c_str(),
             info.c_str(), int(m.ModuleStatus));
        const bool usable = m.ModuleStatus == PDU_MODST_AVAIL || m.ModuleStatus == PDU_MODST_READY;
        if (filters) {
            // All three filters must match. DeviceName and SerialNumber are looked for in name and
            // info together, VendorName in the name alone. The first usable match is taken without
            // scoring.
            const bool all = MatchesDeviceNamePattern(combined, f.DeviceName) &&
                             ContainsNoCase(name, f.VendorName) &&
                             ContainsNoCase(combined, f.SerialNumber);
            // A matching module that is not available ends the open at once, even if a later entry
            // would match too.
            if (all && m.ModuleStatus == PDU_MODST_NOT_AVAIL) {
                error = "Matching module is NOT_AVAIL (likely already in use by another process).";
                LogF("Dpdu_OpenModule: %s", error.c_str());
                SafeDestroyItem(list);
                return false;
            }
            if (all && usable) {
                LogF("Dpdu_OpenModule: selected module index %u (hMod=%u) Vendor='%s' Info='%s'", i,
                     m.hMod, name.c_str(), info.c_str());
                chosen = &m;
                break;
            }
            continue;
        }
        if (!usable) continue;
        const ModuleScore sc = ScoreModule(name, info);
        LogF("Dpdu_OpenModule: candidate index %u score=%d looksMarrow=%s serial=%s conn=%s "
             "connUsb=%s connIp=%s connWifi=%s j2534std=%s",
             i, sc.score, YN(sc.looksMarrow), YN(sc.serial), YN(sc.conn), YN(sc.connUsb),
             YN(sc.connIp), YN(sc.connWifi), YN(sc.j2534std));
        // The strict comparison keeps the first of equals: scores 10, 40, 40 choose index 1.
        // Starting from INT32_MIN lets a negative score win when nothing better turns up.
        if (sc.score > best) {
            best = sc.score;
            bestIndex = i;
            chosen = &m;
        }
    }
    if (!chosen) {
        error = filters ? "No module matches the configured filters "
                          "(DeviceName/VendorName/SerialNumber)."
                        : "No suitable module found in PDU module list.";
        WriteLog(error);
        SafeDestroyItem(list);
        return false;
    }
    if (!filters)
        LogF("Dpdu_OpenModule: selected best module index %d (hMod=%u) score=%d Vendor='%s' "
             "Info='%s'",
             int(bestIndex), chosen->hMod, best,
             chosen->pVendorModuleName ? chosen->pVendorModuleName : "",
             chosen->pVendorAdditionalInfo ? chosen->pVendorAdditionalInfo : "");
    // Copied out because the list, and `chosen` with it, goes away on the next line.
    const uint32_t hMod = chosen->hMod;
    SafeDestroyItem(list);

    uint32_t r = ModuleConnect(hMod);
    if (r != 0) WriteLog("Dpdu_OpenModule: ModuleConnect attempt 1 failed: " + FormatHex(r));
    // Only this status is tried again, once and after 1200 ms; other errors are final at the first
    // attempt.
    if (r == kPduFctFailed) {
        WriteLog("Dpdu_OpenModule: MARROW LockDevice failed (device busy/locked)");
        WriteLog("Dpdu_OpenModule: got 0x01 (PDU_ERR_FCT_FAILED) - likely device busy/locked; "
                 "retrying once after backoff");
        SleepMs(1200);
        r = ModuleConnect(hMod);
        if (r != 0) WriteLog("Dpdu_OpenModule: ModuleConnect retry failed: " + FormatHex(r));
    }
    if (r != 0) {
        error = "PDUModuleConnect failed with error " + FormatHex(r);
        WriteLog(error);
        return false;
    }
    LogF("Dpdu_OpenModule: ModuleConnect OK (PASS), hMod=%u", hMod);
    for (const char* line : {"ModuleConnect OK", "ModuleConnect OK (VCI)",
                             "ModuleConnect OK (VCI): PASS", "ModuleConnect OK: PASS"})
        WriteLog(line);
    // Callers get the bridge's own number; the module table is what leads from it back to hMod.
    moduleHandle = NextModuleHandle();
    DpduModuleTable()[moduleHandle] = hMod;
    error.clear();
    return true;
}

// Closes one module and the links that run on it. The init count is not touched, so a matching
// Dpdu_Shutdown is still needed to bring the API down.
bool Dpdu_CloseModule(uint32_t moduleHandle, std::string& error) {
    Device().closing.exchange(true);
    auto& modules = DpduModuleTable();
    auto it = modules.find(moduleHandle);
    if (it == modules.end()) {
        error = "Dpdu_CloseModule: invalid module handle";
        return false;
    }
    const uint32_t hMod = it->second;
    LogF("Dpdu_CloseModule: module=%u hMod=%u", moduleHandle, hMod);
    DisableEthSwitch(hMod);
    const PduEntryPoints& t = Binding().pdu;
    // Takes only this module's links; those of other modules stay in the table and keep working.
    for (const auto& [handle, link] : BridgeLinkTable().takeAll(hMod)) {
        if (Reachable(t.PDUDisconnect)) t.PDUDisconnect(hMod, link->hCll);
        if (Reachable(t.PDUDestroyComLogicalLink)) t.PDUDestroyComLogicalLink(hMod, link->hCll);
    }
    if (Reachable(t.PDUModuleDisconnect)) t.PDUModuleDisconnect(hMod);
    SleepMs(200);
    modules.erase(moduleHandle);
    error.clear();
    return true;
}

} // namespace ptb
