// The dual-port-RAM back-end's part of the letter dispatch (legacydrv/tl_backend_rows.h): the
// rows of letters A, C (TLDprRow, whose DPR slots also serve V) and V (TLQuasarRow), filled
// with what this library has built so far. A slot still empty gives the dispatch's default.
#pragma once

// Fills the rows once (again: the same rows); the program calls it at start.
void DPRInstallBackendRows();
