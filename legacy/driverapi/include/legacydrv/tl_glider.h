// The progress dialog of firmware loads, drawn by the outside library "Glider.DLL" (loaded on
// first use through the layer's outside-library loader). Without the library the loads go on
// without a dialog.
#pragma once
#include <cstdint>

// Title and text hold at most this many characters.
constexpr unsigned kGliderTextMax = 399;

// 1 when the dialog is open (a dialog already open is reset to the new title and text; a null
// title or text keeps the one before); 0 when the library or one of its functions is missing.
int GliderOpenDialog(const char* title, const char* text);
void GliderSetProgress(uint16_t value);
void GliderCloseDialog();
// Closes an open dialog (and waits 500 ms for it to go) and unloads the library.
void GliderUnload();
