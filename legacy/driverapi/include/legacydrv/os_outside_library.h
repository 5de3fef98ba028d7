// The one loader of the layer's outside libraries (the progress dialog, and the voltage, debug
// panel, USB link and toolkit libraries of the back-ends). A library is loaded by absolute path
// only, never by plain name, so neither the search path nor the working folder can put another
// file in its place: from the folder named by VCI_OUTSIDE_LIB_DIR when it is set, else from
// the running program's own folder. A Windows name ("Glider.DLL") stands for its Linux file
// ("Glider.so").
#pragma once
#include <string>

// The path the library of that name is loaded from; empty for a name that is not a plain file
// name (a separator or "..") or when the program's folder is unknown.
std::string OSOutsideLibraryPath(const char* fileName);
// The library, or null when it is missing or cannot be loaded.
void* OSLoadOutsideLibrary(const char* fileName);
void* OSOutsideLibrarySymbol(void* library, const char* name);
void OSFreeOutsideLibrary(void* library);
