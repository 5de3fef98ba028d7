// How much memory a process holds, for tests that bound it.
#pragma once
#include <sys/types.h>

namespace testkit {

// The resident set of a process in KiB (VmRSS), 0 when it cannot be read.
long residentKiB(pid_t pid);

} // namespace testkit
