// The self-test of a serial VCI: the outside tool "vetra_w32" in the "vetra" folder of the
// self-test packages runs against the VCI's COM port and writes its protocol into
// "protocol.dat" of the self-test log folder; the protocol becomes an XML report
// "Osprey_<date>_<time>.xml" beside the self-diagnosis stylesheet, and with the old
// administration program also a plain log.
//
// The tool runs in its own folder with an argument vector: the process's current folder never
// changes. A tool that does not end in time is ended by its process id, never by name. The
// parameter file's text is no format: only its first integer and first text conversion are
// replaced, by the port and the protocol path.
#pragma once
#include "tkcommon/c_string.h"

#include <cstdint>

namespace tk {

// Results besides 0.
enum OspreySelfTestResult : int32_t { kOspreySelfTestNoFolder = 610, kOspreySelfTestFailed = 616 };

constexpr uint32_t kOspreySelfTestWaitMs = 80000;
constexpr const char* kOspreyDefaultCommandLine =
    "vetra_w32.exe part=osprey2 chksys chkslave hwdetect detailed NODISPLAY com=%d "
    "FILE=\"%s\"";

struct OspreySelfTestPlace {
    C_String logFolder;     // the self-test log folder (file id 3)
    C_String packageFolder; // the self-test packages folder (file id 4)
    int32_t comPort = 0;
    bool plainLog = false; // UseOldAdminMMI
};

// The command line of a parameter-file text: its first integer conversion (%d, %i, %u with
// flags, width and length) becomes the port, its first %s the protocol path, "%%" a "%", and
// every other character stays as it is.
C_String TkOspreyCommandLine(const char* text, int32_t port, const char* protocolPath);

// 0, 610 or 616; reportPath is the report written (empty when none).
int32_t TkRunOspreySelfTest(const OspreySelfTestPlace& place, C_String& reportPath);

} // namespace tk
