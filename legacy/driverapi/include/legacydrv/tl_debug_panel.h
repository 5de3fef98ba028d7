// The debug panels of a device's protocol slots: the record of an outside panel opened for a
// protocol on a remote slave (the protocol loader opens it), and the steps that open, close and
// re-attach it. The device's owner closes its panels, once no thread reports to them. The panel
// is the outside library "Lantern" (outside/lantern.h), loaded by absolute path
// (os_outside_library.h); without it protocols load without a panel.
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// The panel's entry points: open (title, then three values the caller chooses) gives the
// panel's handle; the state trace reports a state's text and a value; close ends the panel.
using TLPanelOpenFn = void* (*)(const char* title, void* a, void* b, void* c);
using TLPanelStateTraceFn = void (*)(void* panel, const char* text, uint32_t value);
using TLPanelCloseFn = void (*)(void* panel);

constexpr unsigned TL_PANEL_TITLE_MAX = 50;

// One panel record (made with OSNew, kept in the device's slot of its protocol).
struct ProtocolDebugPanel {
    void* library; // the panel's outside library (os_outside_library.h), null when missing
    TLPanelOpenFn open;
    TLPanelCloseFn close;
    TLPanelStateTraceFn stateTrace;
    void* panel;     // the handle open gave
    uint16_t isOpen; // 1 from its open to its close
    const char* const* stateNames;
    uint16_t stateCount;
    TLDeviceContext* device;
    uint16_t channel;
    char title[TL_PANEL_TITLE_MAX + 1]; // "%s/%d": protocol name, channel number
};

// An open panel: its close function with its handle, and it is marked closed. 0; -31 for null.
SIStatus TLDebugPanelClose(ProtocolDebugPanel* panel);
// Each of the device's protocol slots that has a panel record: closed, the record (and its
// library) freed and the slot emptied. 0; -31 for a null device.
SIStatus TLDebugPanelCloseAll(TLDeviceContext* device);
// Replaces the state-trace function and the panel handle of the slot's record, when there is
// one. 0; -31 for a null device or a slot at or above TL_PROTOCOL_SLOTS.
SIStatus TLDebugPanelAttach(TLDeviceContext* device, uint16_t slot, TLPanelStateTraceFn trace,
                            void* panel);

// Opens the panel of protocol `name` of `path` for the device's channel `channel` (a protocol
// slot, below TL_PROTOCOL_SLOTS) when the device's debug flag is set: the record with the state
// names of the file's latest description (GbfStateNames), the library's three entry points and
// the handle that ControlPanelOpen("%s/%d" of the name and the channel, cut to
// TL_PANEL_TITLE_MAX, 0, 0, 0) gives. It takes the slot (a record there before is closed and
// freed). Without the library the record is stored without entry points. 1 when a panel was
// opened, else 0; nothing is stored without the debug flag or for a channel outside the slots.
uint16_t TLDebugPanelOpen(TLDeviceContext* device, uint16_t channel, const char* path,
                          const char* name);
// With the device's debug flag: TLLoadGbf with the state names, then TLDebugPanelOpen with the
// name (or the one the file gave when none was given). TLLoadGbf's error, else 0.
int16_t GbfOpenDebugPanel(const char* name, uint16_t channel, TLDeviceContext* device,
                          const char* path);
