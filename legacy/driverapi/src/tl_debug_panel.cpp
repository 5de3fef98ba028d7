/*
 * Manages the debug panels of a device, one record per protocol slot, whose windows are run by
 * functions looked up in an outside library. Opening builds a record, loads the library, resolves
 * its three functions, replaces the slot's earlier record and only then opens the panel. Closing a
 * panel leaves its record in place; freeing a record closes the panel first, then unloads the
 * library and deletes the record.
 */
#include "legacydrv/tl_debug_panel.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/os_outside_library.h"

#include <cstdio>

SIStatus TLDebugPanelClose(ProtocolDebugPanel* panel) {
    if (!panel) return SI_INVALID_PARAMETER;
    // isOpen makes a second close harmless, so the paths that free a record can call this
    // unconditionally.
    if (panel->isOpen) {
        if (panel->close) panel->close(panel->panel);
        panel->isOpen = 0;
    }
    return SI_OK;
}

SIStatus TLDebugPanelCloseAll(TLDeviceContext* device) {
    if (!device) return SI_INVALID_PARAMETER;
    for (ProtocolDebugPanel*& slot : device->debugPanels) {
        ProtocolDebugPanel* panel = slot;
        if (!panel) continue;
        TLDebugPanelClose(panel);
        // Nothing calls into the panel's library once it is closed.
        if (panel->library) OSFreeOutsideLibrary(panel->library);
        delete panel;
        slot = nullptr;
    }
    return SI_OK;
}

SIStatus TLDebugPanelAttach(TLDeviceContext* device, uint16_t slot, TLPanelStateTraceFn trace,
                            void* panel) {
    if (!device || slot >= TL_PROTOCOL_SLOTS) return SI_INVALID_PARAMETER;
    // An empty slot is not an error: nothing is stored and SI_OK is returned.
    if (ProtocolDebugPanel* record = device->debugPanels[slot]) {
        record->stateTrace = trace;
        record->panel = panel;
    }
    return SI_OK;
}

namespace {

// Does not clear the slot that held the record; the caller must overwrite it, as `store` does.
void freeRecord(ProtocolDebugPanel* panel) {
    if (!panel) return;
    TLDebugPanelClose(panel);
    if (panel->library) OSFreeOutsideLibrary(panel->library);
    delete panel;
}

template <class F> bool resolve(void* library, const char* name, F& to) {
    to = reinterpret_cast<F>(OSOutsideLibrarySymbol(library, name));
    return to != nullptr;
}

} // namespace

uint16_t TLDebugPanelOpen(TLDeviceContext* device, uint16_t channel, const char* path,
                          const char* name) {
    if (!device || !device->debugFlag || channel >= TL_PROTOCOL_SLOTS) return 0;
    ProtocolDebugPanel* panel = OSNew<ProtocolDebugPanel>();
    if (!panel) return 0;
    panel->device = device;
    panel->channel = channel;
    char* const* names = nullptr;
    uint32_t count = 0;
    GbfStateNames(path, &names, &count);
    panel->stateNames = names;
    // The count field has 16 bits, so 70000 names are recorded as 65535 instead of wrapping to
    // 4464.
    panel->stateCount = uint16_t(count > 0xFFFF ? 0xFFFF : count);
    // The slot's earlier panel goes before this one opens.
    auto store = [&] {
        freeRecord(device->debugPanels[channel]);
        device->debugPanels[channel] = panel;
    };
    panel->library = OSLoadOutsideLibrary("Lantern.DLL");
    // Without the library the record still takes the slot, keeping its state names, though 0 is
    // returned. If a function is missing, the new record is freed and the slot keeps its earlier
    // one.
    if (!panel->library) {
        store();
        return 0;
    }
    if (!resolve(panel->library, "ControlPanelOpen", panel->open) ||
        !resolve(panel->library, "ControlPanelStateTrace", panel->stateTrace) ||
        !resolve(panel->library, "ControlPanelClose", panel->close)) {
        freeRecord(panel);
        return 0;
    }
    store();
    std::snprintf(panel->title, sizeof panel->title, "%s/%d", name ? name : "", int(channel));
    panel->panel = panel->open(panel->title, nullptr, nullptr, nullptr);
    panel->isOpen = 1;
    return 1;
}

int16_t GbfOpenDebugPanel(const char* name, uint16_t channel, TLDeviceContext* device,
                          const char* path) {
    if (!device || !device->debugFlag) return 0;
    const GbfProtocol* protocol = nullptr;
    // A load failure is returned as it is, before `protocol` is used. Whether the panel itself
    // opened is not reported: the result is 0 either way.
    if (int16_t st = TLLoadGbf(name, &protocol, path, 1)) return st;
    TLDebugPanelOpen(device, channel, path, name && *name ? name : protocol->name);
    return 0;
}
