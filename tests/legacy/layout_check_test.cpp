// The layout check on a scratch tree of its own: the script and the few real files its rules
// for the legacy layer look at, copied into a temporary folder, with one include added per case.
// The script takes the folder above its own as the tree's root.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// What the scratch tree holds, taken from the real one.
const char* const kCopied[] = {
    "scripts/check_layout.sh",
    "engine/core/array_list.h",
    "engine/sim/include/engsim/SimClock.h",
    "legacy/driverapi/include/legacydrv/os_temp_file.h",
    "legacy/driverapi/src/os_temp_file.cpp",
    "sim/dpr/src/crosspoint.cpp",
    "engine/win/CMakeLists.txt",
};

struct LayoutCase {
    const char* name;
    const char* file; // the file the include goes into (made when it is not there)
    const char* include;
    int exitCode;
    const char* message;
};

class LayoutCheck : public ::testing::TestWithParam<LayoutCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.ok());
        for (const char* path : kCopied) {
            const fs::path to = fs::path(tree_.path()) / path;
            fs::create_directories(to.parent_path());
            fs::copy_file(fs::path(VDIAG_SOURCE_DIR) / path, to);
        }
        // The rules name these parts; each is there, even empty.
        for (const char* dir : {"pduapi", "j2534", "toolkit", "gui", "tools", "wire", "platform",
                                "kernel", "demo", "legacy/common"})
            fs::create_directories(fs::path(tree_.path()) / dir);
    }
    // The script's exit code; its output in `output`.
    int run(std::string& output) {
        testkit::CChildProcess check;
        const std::string log = tree_.file("check.log");
        if (!check.start("/bin/bash", {tree_.file("scripts/check_layout.sh")}, {}, log)) return -1;
        const int code = check.wait(60000);
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        output = s.str();
        return code;
    }
    testkit::CTempDir tree_{"layout_"};
};

TEST_P(LayoutCheck, FailsOnlyOnAnIncludeThatCrossesTheLegacyLayersBorder) {
    const LayoutCase& c = GetParam();
    if (c.file) {
        const fs::path target = fs::path(tree_.path()) / c.file;
        fs::create_directories(target.parent_path());
        std::ofstream(target, std::ios::app) << "#include " << c.include << "\n";
    }
    std::string output;
    EXPECT_EQ(run(output), c.exitCode) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    if (c.exitCode != 0) {
        // The offending line is named with its file.
        EXPECT_NE(output.find(std::string(c.file) + ":"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutCheck,
    ::testing::Values(
        LayoutCase{"AsCopied", nullptr, nullptr, 0, "layout: dependencies point one way"},
        LayoutCase{"EngineHeaderByNameInLegacy", "legacy/driverapi/src/os_temp_file.cpp",
                   "\"array_list.h\"", 1,
                   "layout: engine, PC or simulator header included by the legacy layer"},
        LayoutCase{"EngineLibraryFolderInLegacy", "legacy/driverapi/src/os_temp_file.cpp",
                   "<engsim/SimClock.h>", 1,
                   "layout: engine, PC or simulator header included by the legacy layer"},
        LayoutCase{"LegacyHeaderInSim", "sim/dpr/src/crosspoint.cpp",
                   "\"legacydrv/os_temp_file.h\"", 1,
                   "layout: legacy-layer header included outside engine/win"},
        LayoutCase{"LegacyHeaderInTheWindowsEnginePlatform", "engine/win/win_start.cpp",
                   "\"legacydrv/os_temp_file.h\"", 0, "layout: dependencies point one way"},
        LayoutCase{"LegacyHeaderInTheLegacyLeaf", "legacy/common/src/leaf.cpp",
                   "\"legacydrv/os_temp_file.h\"", 1,
                   "layout: legacy-layer header included by its leaf legacy/common"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
