// Paths every toolkit file needs: environment references expanded, a path in the temporary
// folder, a path under the common application-data folder. All three share the size rules of
// the toolkit: a size of 0 asks for the room (length + 1) and copies nothing; otherwise the
// destination must hold the text and its NUL, else the result is -1.
#pragma once
#include <cstddef>

namespace tk {

// The longest expanded path, as the system's path limit of the original.
constexpr size_t kMaxPathBytes = 260;

// Whether a path enclosed in double quotes loses them after expansion. The command library
// keeps them (it passes such paths on as they stand); the toolkit library strips them.
enum class Quotes { Strip, Keep };

// "%NAME%" is replaced by the environment variable NAME. An undefined variable, a '%' without
// its partner or a result over kMaxPathBytes gives -1. An empty source gives 0.
int TkExpandEnvironment(const char* source, char* destination, int size,
                        Quotes quotes = Quotes::Strip);

// The temporary folder joined with the part of fileName behind its last '\' or '/'; without a
// file name a unique new name "crv..." in that folder (the file is made and removed again).
int TkGetTempFilePath(const char* fileName, char* destination, int size);

// "<application-data folder>/<folder>/<fileName>" (or without the folder when it is null or
// empty), expanded as above. 0 when no file name is given.
int TkGetProgramDataPath(const char* folder, const char* fileName, char* destination, int size,
                         Quotes quotes = Quotes::Strip);

} // namespace tk
