// Feeds arbitrary bytes as a self-test log to the unattended run's report and as a package's
// settings text to the package reader: any text gives a report (empty for no log) and settings,
// never a crash, an overrun or a hang.
#include "guiadmin/selftest_package.h"
#include "guiadmin/selftest_report.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string report = gui::SelftestReportText(text);
    (void)report;
    gui::SelftestPackage package;
    gui::ReadSelftestSettings(text.c_str(), package);
    return 0;
}
