/*
 * Prepares a VCI for DoIP by switching the Ethernet activation line on and sending a vehicle
 * identification request. Dpdu_RunDoipPreSteps drives the sequence: it turns the bridge handle
 * into the library's module handle, may connect a separate DoIP entity module, then runs the
 * switch step before the request. IOCTL numbers are looked up by name at run time. The switch
 * state is remembered so that DisableEthSwitch acts only after a successful enable, and the
 * commands address the module itself, with PDU_HANDLE_UNDEF in place of a link handle.
 */
#include "doip_prep.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "dpdu_tables.h"
#include "pdu_calls.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace ptb {

namespace {

constexpr uint32_t kEthSwitchItem = 0x1801;
constexpr uint32_t kEthActivationPin = 8;

// Zero means not looked up yet; a failed lookup stores nothing, so the next call asks the library
// again.
std::atomic<uint32_t> g_ethSwitchId{0};
std::atomic<bool> g_ethSwitchOn{false};
uint32_t g_entityHandle = 0; // under the API lock

// The library receives this through an untyped pointer and reads it by position, so the order and
// width of the fields must stay as they are.
struct EthSwitchData {
    uint32_t state;
    uint32_t pin;
};

uint32_t SendEthSwitch(uint32_t hMod, uint32_t id, uint32_t state) {
    EthSwitchData data{state, kEthActivationPin};
    PDU_DATA_ITEM item{T_PDU_IT(kEthSwitchItem), &data};
    return SafeIoCtl(hMod, PDU_HANDLE_UNDEF, id, &item, nullptr);
}

bool EthSwitchId(uint32_t& id) {
    id = g_ethSwitchId.load();
    if (id != 0) return true;
    if (!LookupIoCtlId("PDU_IOCTL_SET_ETH_SWITCH_STATE", id)) return false;
    g_ethSwitchId.exchange(id);
    return true;
}

std::string Lower(const char* s) {
    std::string t = s ? s : "";
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can become.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

} // namespace

bool LookupIoCtlId(const char* name, uint32_t& id) {
    if (!name) return false;
    // Starts as a failure, so an unreachable entry point ends in the same logged error path as a
    // name the library refuses.
    uint32_t r = kPduFctFailed;
    if (Reachable(Binding().pdu.PDUGetObjectId)) {
        uint32_t exc = 0;
        r = GuardedGetIoCtlId(name, &id, &exc);
        if (exc != 0)
            LogF("PDUGetObjectId exception=%s objType=%d name=%s", FormatHex(exc).c_str(), 32803,
                 name);
    }
    if (r != 0) {
        LogF("Dpdu_OpenLink: PDUGetObjectId failed for %s: %s", name, FormatHex(r).c_str());
        return false;
    }
    LogF("Dpdu_OpenLink: PDUGetObjectId %s -> %u", name, id);
    return true;
}

bool SetEthSwitchState(uint32_t hMod, uint32_t id, uint32_t state) {
    const uint32_t r = SendEthSwitch(hMod, id, state);
    LogF("Dpdu_OpenLink: IOCTL SET_ETH_SWITCH_STATE (%u) state=%u hCLL=%u -> %s", id, state,
         PDU_HANDLE_UNDEF, FormatHex(r).c_str());
    return r == 0;
}

bool EnableEthSwitch(uint32_t hMod) {
    const BridgeSettings& s = Settings();
    // Skipping counts as success but leaves g_ethSwitchOn alone, so a shutdown has nothing to
    // switch off on its account.
    if (s.DoIP.SkipEthSwitchIoctl) {
        WriteLog("Dpdu_OpenLink: Skipping ETH_SWITCH_STATE IOCTL (SkipEthSwitchIoctl=1)");
        return true;
    }
    uint32_t id = 0;
    if (!EthSwitchId(id)) return false;
    bool ok;
    if (s.DoIP.EthSwitchToggle) {
        const bool off = SetEthSwitchState(hMod, id, 0);
        if (s.DoIP.EthSwitchDelayMs != 0) SleepMs(s.DoIP.EthSwitchDelayMs);
        const bool on = SetEthSwitchState(hMod, id, 1); // sent even when off failed
        // Both commands must succeed. If off fails and on works, the result is still false,
        // g_ethSwitchOn is not raised, and the retry loop in Dpdu_RunDoipPreSteps can repeat the
        // pair.
        ok = off && on;
    } else {
        ok = SetEthSwitchState(hMod, id, 1);
    }
    if (ok) g_ethSwitchOn.exchange(true);
    return ok;
}

void DisableEthSwitch(uint32_t hMod) {
    if (!g_ethSwitchOn.load() || Settings().DoIP.SkipEthSwitchIoctl) return;
    uint32_t id = 0;
    if (!EthSwitchId(id)) return;
    const uint32_t r = SendEthSwitch(hMod, id, 0);
    LogF("Dpdu_Shutdown: IOCTL SET_ETH_SWITCH_STATE (%u) state=0 hCLL=%u -> %s", id,
         PDU_HANDLE_UNDEF, FormatHex(r).c_str());
    // Cleared whatever the IOCTL returned, so a refused switch-off is logged once and not sent
    // again by a second shutdown.
    g_ethSwitchOn.exchange(false);
}

// Tries a list of stop commands by name on the module. Names the library does not resolve are
// skipped and a failing IOCTL is only logged, so one refusal does not keep the rest from being
// sent.
void StopLocatorAndDiscovery(uint32_t hMod) {
    static const struct {
        const char* name;
        uint32_t value;
    } kRows[] = {{"PDU_IOCTL_SET_LOCATOR_STATE", 0},
                 {"PDU_IOCTL_SET_DISCOVERY_STATE", 0},
                 {"PDU_IOCTL_SET_VEHICLE_DISCOVERY_STATE", 0},
                 {"PDU_IOCTL_DISABLE_LOCATOR", 1},
                 {"PDU_IOCTL_DISABLE_DISCOVERY", 1},
                 {"PDU_IOCTL_STOP_LOCATOR", 0},
                 {"PDU_IOCTL_STOP_DISCOVERY", 0}};
    for (const auto& row : kRows) {
        uint32_t id = 0;
        if (!LookupIoCtlId(row.name, id)) continue;
        // The item needs a pointer to writable data, while the table row is const; the copy also
        // keeps the row unchanged if the library writes to it.
        uint32_t value = row.value;
        PDU_DATA_ITEM item{PDU_IT_IO_UNUM32, &value};
        const uint32_t r = SafeIoCtl(hMod, PDU_HANDLE_UNDEF, id, &item, nullptr);
        LogF("Dpdu_Shutdown: IOCTL %s (%u) value=%u hCLL=%u -> %s", row.name, id, row.value,
             PDU_HANDLE_UNDEF, FormatHex(r).c_str());
    }
}

// True means that the request was accepted or that the settings make it unnecessary; false is left
// for a failed name lookup or IOCTL.
bool RequestVehicleId(uint32_t hMod) {
    const BridgeSettings& s = Settings();
    if (s.DoIP.SkipVehicleIdRequest) {
        WriteLog("Dpdu_OpenLink: Skipping DoIP VEHICLE_ID_REQUEST (SkipVehicleIdRequest=1)");
        return true;
    }
    if (!s.DoIP.TargetIp.empty()) {
        WriteLog("Dpdu_OpenLink: Skipping DoIP VEHICLE_ID_REQUEST (TargetIp override set)");
        return true;
    }
    if (!s.DoIP.Discovery) {
        WriteLog("Dpdu_OpenLink: Skipping DoIP VEHICLE_ID_REQUEST (Discovery=0)");
        return true;
    }
    uint32_t id = 0;
    if (!LookupIoCtlId("PDU_IOCTL_VEHICLE_ID_REQUEST", id)) return false;
    // The null pointers go with zero values: no preselection and an empty destination address
    // list. Only the combination mode and the discovery time come from the settings.
    PDU_IO_VEHICLE_ID_REQUEST_DATA data{
        0, nullptr, s.DoIP.VehicleDiscoveryCombinationMode, s.DoIP.VehicleDiscoveryTimeMs,
        0, nullptr};
    PDU_DATA_ITEM item{PDU_IT_IO_VEHICLE_ID_REQUEST, &data};
    const uint32_t r = SafeIoCtl(hMod, PDU_HANDLE_UNDEF, id, &item, nullptr);
    LogF("Dpdu_OpenLink: IOCTL VEHICLE_ID_REQUEST (%u) hCLL=%u -> %s", id, PDU_HANDLE_UNDEF,
         FormatHex(r).c_str());
    return r == 0;
}

void RunVehicleIdStep(uint32_t hMod) {
    if (!RequestVehicleId(hMod))
        LogF("Dpdu_RunDoipPreSteps: VEHICLE_ID_REQUEST failed on hMod=%u (continuing)", hMod);
}

// Finds the DoIP entity module among those the library reports, connects it and registers it under
// a bridge handle. hMod receives the library's own handle, not the bridge handle, and is left
// unset on failure.
bool ConnectDoipEntityModule(uint32_t& hMod) {
    auto& modules = DpduModuleTable();
    if (g_entityHandle != 0) {
        // The remembered handle is trusted only while the module table still has it; once the
        // entry is gone, the handle is dropped and the search runs again.
        auto it = modules.find(g_entityHandle);
        if (it != modules.end()) {
            hMod = it->second;
            return true;
        }
        g_entityHandle = 0;
    }
    const PduEntryPoints& t = Binding().pdu;
    if (!Reachable(t.PDUGetModuleIds)) return false;
    PDU_MODULE_ITEM* list = nullptr;
    const uint32_t r = t.PDUGetModuleIds(&list);
    if (r != 0 || !list || list->NumEntries == 0 || !list->pModuleData) {
        SafeDestroyItem(list);
        return false;
    }
    bool found = false;
    uint32_t entity = 0;
    std::string name, info;
    for (uint32_t i = 0; i < list->NumEntries; ++i) {
        const PDU_MODULE_DATA& m = list->pModuleData[i];
        const std::string lower = Lower(m.pVendorModuleName);
        // The first match wins, and case does not matter: a module named VENDOR_ISO_13400 is
        // lowered first and then matches the second pattern.
        if (lower.find("doip_entity") != std::string::npos ||
            lower.find("iso_13400") != std::string::npos) {
            found = true;
            entity = m.hMod;
            // The strings belong to the library's list, so they are copied before SafeDestroyItem
            // releases it; the log line at the end still needs them.
            name = m.pVendorModuleName ? m.pVendorModuleName : "";
            info = m.pVendorAdditionalInfo ? m.pVendorAdditionalInfo : "";
            break;
        }
    }
    SafeDestroyItem(list);
    if (!found) return false;
    const uint32_t c =
        Reachable(t.PDUModuleConnect) ? uint32_t(t.PDUModuleConnect(entity)) : kPduFctFailed;
    if (c != 0) {
        WriteLog("Dpdu_OpenLink: DoIP entity ModuleConnect failed: " + FormatHex(c));
        return false;
    }
    const uint32_t handle = NextModuleHandle();
    modules[handle] = entity;
    g_entityHandle = handle;
    hMod = entity;
    LogF("Dpdu_OpenLink: DoIP entity module connected, hMod=%u Vendor='%s' Info='%s'", entity,
         name.c_str(), info.c_str());
    return true;
}

bool Dpdu_RunDoipPreSteps(uint32_t moduleHandle, std::string& error) {
    const BridgeSettings& s = Settings();
    auto& modules = DpduModuleTable();
    auto it = modules.find(moduleHandle);
    if (moduleHandle == 0 || it == modules.end()) {
        error = moduleHandle == 0 ? "Dpdu_RunDoipPreSteps: invalid module handle"
                                  : "Dpdu_RunDoipPreSteps: unknown module handle";
        WriteLog(error);
        return false;
    }
    // Copied out before ConnectDoipEntityModule may add a row to the same table, so the steps
    // below do not depend on the iterator.
    const uint32_t hMod = it->second;
    uint32_t entity = 0;
    bool haveEntity = false;
    // A missing entity module is not an error: the sequence goes on with the main module alone.
    if (!s.DoIP.LegacyFlow && ConnectDoipEntityModule(entity) && entity != 0) {
        haveEntity = true;
        LogF("Dpdu_RunDoipPreSteps: DoIP entity module hMod=%u", entity);
    }
    // SwitchRetries counts attempts in total, not repeats after the first: 3 allows three tries,
    // and 0 is raised to 1 so that the switch is tried at least once. The retry delay also follows
    // the last failed try.
    const uint32_t attempts = s.DoIP.SwitchRetries == 0 ? 1 : s.DoIP.SwitchRetries;
    bool switched = false;
    for (uint32_t n = 1; n <= attempts && !switched; ++n) {
        if (EnableEthSwitch(hMod)) {
            if (s.DoIP.SwitchSettleMs != 0) SleepMs(s.DoIP.SwitchSettleMs);
            switched = true;
        } else {
            LogF("Dpdu_RunDoipPreSteps: ETH switch attempt %u failed (will retry)", n);
            if (s.DoIP.SwitchRetryDelayMs != 0) SleepMs(s.DoIP.SwitchRetryDelayMs);
        }
    }
    // A failed switch is tolerated only when AllowEthSwitchFailure is on and SwitchFirst is off;
    // SwitchFirst makes it fatal in either case.
    if (!switched && (s.DoIP.SwitchFirst || !s.DoIP.AllowEthSwitchFailure)) {
        error = "DoIP pre-steps failed (ETH switch)";
        WriteLog(error);
        return false;
    }
    RunVehicleIdStep(hMod);
    // The comparison avoids sending the request twice when the entity turns out to be the same
    // library module.
    if (haveEntity && entity != hMod) RunVehicleIdStep(entity);
    error.clear();
    return true;
}

void DetectCommLost(const char* operation, int32_t code) {
    DeviceState& d = Device();
    // The exchange lets only the first report through until the flag is cleared, so commLostTick
    // keeps the time of the first failure and repeated errors do not flood the log.
    if (d.commLost.exchange(true)) return;
    d.commLostTick.exchange(TickCount());
    LogF("Dpdu: COMM LOST at %s: err=%s (%d)", operation ? operation : "?",
         FormatHex(uint32_t(code)).c_str(), code);
}

} // namespace ptb
