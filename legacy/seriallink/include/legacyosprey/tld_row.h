// The Osprey back-end's slots in the layer's row for the letter D (legacydrv/tl_backend_rows.h),
// filled once at the program's start.
#pragma once

void TLDInstallLayerRow();
