// How much memory a process holds, for tests that bound it.
#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

namespace testkit {

// The resident set of a process in KiB (VmRSS), 0 when it cannot be read.
long residentKiB(pid_t pid);

// The bytes this process holds on the heap now (the address sanitizer's count in its builds).
size_t heapInUseBytes();

// What the loader itself keeps on the heap per dlopen and dlclose of a library, for bounds on
// a test's growth: nothing in plain builds; with the address sanitizer about 1 KB every third
// cycle.
size_t loaderBytesPerLoad();

// Whether the file at path is mapped into this process (a library still loaded).
bool mappedInThisProcess(const std::string& path);

} // namespace testkit
