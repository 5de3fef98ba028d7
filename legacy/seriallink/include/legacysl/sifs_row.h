// The slave-link back-end's slots in the layer's row for the letters W, X, Y and v
// (legacydrv/tl_backend_rows.h), filled once at the program's start.
#pragma once

void SIFSInstallLayerRow();
