// The progress dialog over the Glider stand-in, and the outside-library loader's search.
#include "legacy_fixture.h"

#include "legacydrv/os_outside_library.h"
#include "legacydrv/tl_glider.h"

#include "platform/paths.h"
#include "testkit/ChildProcess.h"

#include <filesystem>

namespace legacytest {
namespace {

const std::string kGlider = GLIDER_SO; // the stand-in, in a folder of its own

class Glider : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        setenv("VCI_OUTSIDE_LIB_DIR", plat::dirName(kGlider).c_str(), 1);
    }
    void TearDown() override {
        // The base goes first, so that the unload still happens while the variables of this
        // fixture are set.
        LegacyTest::TearDown(); // unloads the library
        unsetenv("VCI_OUTSIDE_LIB_DIR");
        unsetenv("VCI_SIM_DIR");
    }
    std::string calls() const { return file("glider.log"); }
};

TEST_F(Glider, DialogCallsReachTheLibraryInOrder) {
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    useVirtualClock(); // the unload's pause
    EXPECT_EQ(GliderOpenDialog("Loading", "firmware"), 1);
    GliderSetProgress(50);
    // A null title keeps the old one: the log shows a reset of dialog 1 with "Loading" and the new
    // text.
    EXPECT_EQ(GliderOpenDialog(nullptr, "step 2"), 1); // the open dialog is reset
    GliderCloseDialog();
    GliderSetProgress(60); // no dialog: nothing
    GliderCloseDialog();
    EXPECT_EQ(GliderOpenDialog(std::string(500, 't').c_str(), "again"), 1);
    GliderUnload();
    // The calls made without a dialog, progress 60 and the second close, must leave no line. The
    // reopened dialog has number 2, and its 500-character title arrives cut to kGliderTextMax.
    EXPECT_EQ(calls(), "open 1 Loading|firmware\n"
                       "progress 1 50\n"
                       "reset 1 Loading|step 2\n"
                       "close 1\n"
                       "open 2 " +
                           std::string(kGliderTextMax, 't') +
                           "|again\n"
                           "close 2\n");
    ASSERT_TRUE(viewer->receive(2000)); // the clear
    // The reset is traced as an open too, hence two open lines before the first close.
    for (const char* line :
         {"Glider open\n", "Glider open\n", "Glider close\n", "Glider open\n", "Glider terminate\n",
          "Glider close\n", "Free Glider lib\n", ".. OK\n"})
        EXPECT_EQ(nextLine(*viewer), line);
}

TEST_F(Glider, UnloadClosesAnOpenDialogAndWaits500ms) {
    useVirtualClock();
    ASSERT_EQ(GliderOpenDialog("t", "x"), 1);
    const uint64_t before = g_nowUs;
    GliderUnload();
    // The virtual clock moves only by the code's own pauses, so the difference is exact: 500,000
    // microseconds.
    EXPECT_EQ(g_nowUs - before, 500'000u);
    GliderUnload(); // nothing loaded: nothing to do
    EXPECT_EQ(g_nowUs - before, 500'000u);
    EXPECT_EQ(calls(), "open 1 t|x\nclose 1\n");
}

TEST_F(Glider, MissingLibraryGivesNoDialogAndIsLookedForAgain) {
    const std::string empty = tmp_.file("empty");
    ASSERT_TRUE(plat::makeDirs(empty));
    setenv("VCI_OUTSIDE_LIB_DIR", empty.c_str(), 1);
    EXPECT_EQ(GliderOpenDialog("t", "x"), 0);
    GliderSetProgress(1);
    GliderCloseDialog();
    setenv("VCI_OUTSIDE_LIB_DIR", plat::dirName(kGlider).c_str(), 1);
    EXPECT_EQ(GliderOpenDialog("t", "x"), 1);
    // The attempts without a library are not in the log; only the open after the folder was
    // corrected is.
    EXPECT_EQ(calls(), "open 1 t|x\n");
}

TEST(OutsideLibraryPath, PlainNamesOnlyFromAnAbsoluteFolder) {
    unsetenv("VCI_OUTSIDE_LIB_DIR");
    const std::string own = plat::dirName(plat::programPath());
    // The ending is replaced by .so whatever its case, while the rest of the name keeps its
    // spelling, which matters on a case-sensitive file system.
    EXPECT_EQ(OSOutsideLibraryPath("Glider.DLL"), own + "/Glider.so");
    EXPECT_EQ(OSOutsideLibraryPath("ioPower.dll"), own + "/ioPower.so");
    EXPECT_EQ(OSOutsideLibraryPath("Lantern.so"), own + "/Lantern.so");
    for (const char* bad : {"", "..", ".", "../Glider.so", "sub/Glider.so", "a\\b.dll"})
        EXPECT_EQ(OSOutsideLibraryPath(bad), "") << bad;
    EXPECT_EQ(OSOutsideLibraryPath(nullptr), "");
    setenv("VCI_OUTSIDE_LIB_DIR", "/opt/outside", 1);
    EXPECT_EQ(OSOutsideLibraryPath("Glider.DLL"), "/opt/outside/Glider.so");
    setenv("VCI_OUTSIDE_LIB_DIR", "relative/dir", 1);
    // A relative folder gives no path at all; the loader does not fall back to the program's own
    // folder.
    EXPECT_EQ(OSOutsideLibraryPath("Glider.DLL"), "");
    unsetenv("VCI_OUTSIDE_LIB_DIR");
    EXPECT_EQ(OSLoadOutsideLibrary("../Glider.so"), nullptr);
}

// The probe program in a working folder that holds a copy of the library, with the library's
// folder on the search path: only the folder the loader names counts.
TEST_F(Glider, ProbeFindsTheLibraryNeitherOnTheSearchPathNorInTheWorkingFolder) {
    // The probe would otherwise inherit the folder from the fixture and find the library in the
    // first run.
    unsetenv("VCI_OUTSIDE_LIB_DIR");
    std::error_code ec;
    std::filesystem::copy_file(kGlider, tmp_.file("Glider.so"), ec);
    ASSERT_FALSE(ec) << ec.message();
    auto run = [](const std::map<std::string, std::string>& env) {
        testkit::CChildProcess probe;
        if (!probe.startPiped({GLIDER_PROBE}, env)) return std::string("cannot start");
        const std::string out = probe.readAll();
        probe.wait();
        return out;
    };
    const std::string dir = plat::dirName(kGlider);
    EXPECT_EQ(run({{"LD_LIBRARY_PATH", dir + ":" + tmp_.path()}}), "0\n");
    EXPECT_EQ(run({{"VCI_OUTSIDE_LIB_DIR", dir}}), "1\n");
    // Naming the temporary folder makes the copy load, so the 0 of the first run came from where
    // the loader looks and not from a bad copy.
    EXPECT_EQ(run({{"VCI_OUTSIDE_LIB_DIR", tmp_.path()}}), "1\n");
    // Only two of the three runs opened a dialog. Both have number 1, because each probe is a
    // process of its own.
    EXPECT_EQ(calls(), "open 1 probe|loading\nclose 1\nopen 1 probe|loading\nclose 1\n");
}

} // namespace
} // namespace legacytest
