// What the firmware library offers the driver layer, which cannot link it: the layer's
// firmware row (tl_backend_rows.h), filled once at the program's start.
#pragma once

// Fills the layer's firmware row: the network error log (SINetworkLogText) and the flash
// monitor of the protocol loads (SIMonLoadBegin, SIMonLoadEnd, SIMonConnect, SIMonDirectory).
void FWInstallLayerRow();
