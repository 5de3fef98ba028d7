// The crash report of the Linux engine: a segmentation fault writes the call stack and the
// kernel log to "crash.log" in the working directory and ends the process with exit code 1.
#pragma once

constexpr const char* CRASH_LOG_FILE = "crash.log";
constexpr int CRASH_EXIT_CODE = 1;

// Installs the handler (on its own stack, so that a stack overflow is reported too).
void CRASH_vInstall();
// Removes the report of an earlier run, so the file always tells of the latest crash.
void CRASH_vRemovePrevious();
