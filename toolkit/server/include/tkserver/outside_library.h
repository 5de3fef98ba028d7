// The outside libraries the toolkit loads by file name from its own folder (the folder of the
// library this code is linked into, as it was loaded): the serial probe and the Zephra connect
// library. A Windows name ("SerialProbe.dll") is looked for as the Linux one ("SerialProbe.so").
#pragma once
#include <string>

namespace tk {

std::string TkOutsideLibraryPath(const char* fileName);
// The library loaded from there (its own symbols kept to itself); null when it cannot be.
void* TkLoadOutsideLibrary(const char* fileName);
// Tests load from a folder of their own; null or empty returns to the own folder.
void TkSetOutsideLibraryFolder(const char* folder);

} // namespace tk
