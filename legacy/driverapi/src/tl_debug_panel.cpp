#include "legacydrv/tl_debug_panel.h"

#include "legacydrv/os_outside_library.h"

SIStatus TLDebugPanelClose(ProtocolDebugPanel* panel) {
    if (!panel) return SI_INVALID_PARAMETER;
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
    if (ProtocolDebugPanel* record = device->debugPanels[slot]) {
        record->stateTrace = trace;
        record->panel = panel;
    }
    return SI_OK;
}
