/*
 * Exercises the choice of update packages for a device. The static functions of CUpdate load three
 * folders into lists shared by all objects; ParseVersionTxt then compares a device's version text
 * with them and returns how many packages it needs. Each object has its own board code and its own
 * choice, read back by index through the path getters. The board code has to be set and the lists
 * loaded before the comparison, since both decide its result. Two tests check that objects working
 * on the same lists, in turn or in parallel threads, keep their choices apart.
 */
#include "testkit/TempDir.h"
#include "tkserver/update.h"
#include "trace_recorder.h"
#include "zip_fixture.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

struct Package {
    std::string file;
    std::string updateIni;
};

// The three update folders of one test; the lists are loaded from them and freed at the end.
class UpdatePackagesChoice : public ::testing::Test {
  protected:
    // The lists outlive the CUpdate objects, so without this the next test would start with the
    // packages of the previous one.
    void TearDown() override { tk::CUpdate::FreePackages(); }

    std::string folder(const char* name) const { return base_ + "/" + name + "/"; }

    // Writes the archives first and loads the lists last, because a package added after loading
    // would not be in them. The manual folder is created but stays empty.
    void load(const std::vector<Package>& automatic, const std::vector<Package>& special = {}) {
        ::mkdir(base_.c_str(), 0755);
        for (const char* name : {"auto", "manual", "special"})
            ::mkdir((base_ + "/" + name).c_str(), 0755);
        for (const Package& p : automatic)
            ASSERT_TRUE(ziptest::writeZip(folder("auto") + p.file, {{"update.ini", p.updateIni}}));
        for (const Package& p : special)
            ASSERT_TRUE(
                ziptest::writeZip(folder("special") + p.file, {{"update.ini", p.updateIni}}));
        tk::CUpdate::LoadPackages(folder("auto").c_str(), folder("manual").c_str(),
                                  folder("special").c_str());
    }

    // The file names of the chosen packages in their order.
    static std::string chosen(const tk::CUpdate& u, bool special) {
        std::string names;
        // Indexes are read until the first empty path; the limit of 8 only makes sure that the
        // loop ends. The names are joined with blanks so that choice and order can be compared as
        // one string.
        for (int32_t i = 0; i < 8; ++i) {
            // A new string each round keeps the path of the previous index from being taken for an
            // answer.
            tk::C_String path;
            if (special)
                u.GetSpecialPackagePath(path, i);
            else
                u.GetAutoPackagePath(path, i);
            if (path.IsEmpty()) break;
            names += std::string(names.empty() ? "" : " ") + path.GetFileName().GetData();
        }
        return names;
    }

    testkit::CTempDir dir_{"h37upd_"};
    // Not constant, because EdgeCases points it to a new folder for each row. It is initialized
    // from dir_ and so must be declared after it.
    std::string base_ = dir_.path();
};

// It has no HWID line, so the parser's default board 25 applies: board 25 accepts the package and
// 26 refuses it.
const char* const kAppl210 = "[appl]\nMODE=AUTO\nPROVIDES=2.1.0\n";

TEST_F(UpdatePackagesChoice, EdgeCases) {
    struct Row {
        const char* what;
        std::vector<Package> automatic, special;
        int board;
        const char* versionTxt;
        int count;
        const char* autoChosen;
        const char* specialChosen;
    };
    // A version line is component, middle field, version: "appl:x:2:0:9" means appl at 2.0.9. A
    // package counts only when strictly newer, so 2.1.0 gives 1 and 2.0.9 gives 0. Component names
    // are compared with case. In the special folder, csd at 2.0.0 gets its package in the last
    // row, where boot is at 1.0.0, but not in the row before, where boot is at 2.0.0 too.
    const std::vector<Row> rows = {
        {"appl 2.1.0 is newer than 2:0:9",
         {{"appl.zip", kAppl210}},
         {},
         25,
         "appl:x:2:0:9",
         1,
         "appl.zip",
         ""},
        {"2.0.9 is not newer than 2:0:9",
         {{"appl.zip", "[appl]\nMODE=AUTO\nPROVIDES=2.0.9\n"}},
         {},
         25,
         "appl:x:2:0:9",
         0,
         "",
         ""},
        {"PROVIDES with colons",
         {{"appl.zip", "[appl]\nMODE=AUTO\nPROVIDES=2:1:0\n"}},
         {},
         25,
         "appl:x:2:0:9",
         1,
         "appl.zip",
         ""},
        {"a value without a middle field",
         {{"appl.zip", kAppl210}},
         {},
         25,
         "appl:2:0:9",
         1,
         "appl.zip",
         ""},
        {"an unreadable version is 0.0.0",
         {{"appl.zip", kAppl210}},
         {},
         25,
         "appl:x:v2",
         1,
         "appl.zip",
         ""},
        {"only the exact component", {{"appl.zip", kAppl210}}, {}, 25, "APPL:x:2:0:9", 0, "", ""},
        {"not automatic",
         {{"appl.zip", "[appl]\nMODE=MANUAL\nPROVIDES=2.1.0\n"}},
         {},
         25,
         "appl:x:2:0:9",
         0,
         "",
         ""},
        {"HWID 25,36 accepts 36",
         {{"appl.zip", "[appl]\nMODE=AUTO\nHWID=25,36\nPROVIDES=2.1.0\n"}},
         {},
         36,
         "appl:x:2:0:9",
         1,
         "appl.zip",
         ""},
        {"HWID 25,36 refuses 2",
         {{"appl.zip", "[appl]\nMODE=AUTO\nHWID=25,36\nPROVIDES=2.1.0\n"}},
         {},
         2,
         "appl:x:2:0:9",
         0,
         "",
         ""},
        {"HWID 99999 accepts all",
         {{"appl.zip", "[appl]\nMODE=AUTO\nHWID=99999\nPROVIDES=2.1.0\n"}},
         {},
         7,
         "appl:x:2:0:9",
         1,
         "appl.zip",
         ""},
        {"no HWID refuses 26", {{"appl.zip", kAppl210}}, {}, 26, "appl:x:2:0:9", 0, "", ""},
        {"newest package of a component first",
         {{"a.zip", kAppl210}, {"b.zip", "[appl]\nMODE=AUTO\nPROVIDES=2.2.0\n"}},
         {},
         25,
         "appl:x:2:0:9",
         1,
         "b.zip",
         ""},
        {"files numbered in file order",
         {{"b.zip", "[base]\nMODE=AUTO\nPROVIDES=1.1\n"}, {"A.zip", kAppl210}, {"c.txt", kAppl210}},
         {},
         25,
         "appl:x:2:0:9\nbase:x:1:0:0\n",
         2,
         "A.zip b.zip",
         ""},
        {"csd and boot of major 2 get no special packages",
         {},
         {{"boot.zip", "[boot]\nMODE=AUTO\nPROVIDES=2.5.0\n"},
          {"csd.zip", "[csd]\nMODE=AUTO\nPROVIDES=2.5.0\n"}},
         25,
         "boot:x:2:0:0\ncsd:x:2:0:0",
         0,
         "",
         ""},
        {"special: boot before csd before the rest",
         {},
         {{"a_csd.zip", "[csd]\nMODE=AUTO\nPROVIDES=2.5.0\n"},
          {"b_other.zip", "[other]\nMODE=AUTO\nPROVIDES=1.0.0\n"},
          {"c_boot.zip", "[boot]\nMODE=AUTO\nPROVIDES=2.5.0\n"}},
         25,
         "boot:x:1:0:0\ncsd:x:2:0:0\nother:x:0:9:0",
         3,
         "",
         "c_boot.zip a_csd.zip b_other.zip"},
    };
    int index = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tk::CUpdate::FreePackages();
        // Each row gets its own folder; in a common one the archives of earlier rows would be
        // loaded again.
        base_ = dir_.file("case" + std::to_string(index++));
        load(r.automatic, r.special);
        tk::CUpdate u;
        u.SetBoardCode(r.board);
        // The count covers the automatic and special folders together and counts a component once:
        // a.zip and b.zip both offer a newer appl, but the result is 1 and only b.zip is chosen.
        EXPECT_EQ(u.ParseVersionTxt(r.versionTxt), r.count);
        EXPECT_EQ(chosen(u, false), r.autoChosen);
        EXPECT_EQ(chosen(u, true), r.specialChosen);
        EXPECT_EQ(u.GetAutoCount() + u.GetSpecialCount(), r.count);
    }
}

TEST_F(UpdatePackagesChoice, ComparisonIsTracedAndNeedsLoadedLists) {
    tk::CUpdate u;
    // The same object is used again after loading, so an early comparison without lists does not
    // spoil later ones.
    EXPECT_EQ(u.ParseVersionTxt("appl:x:2:0:9"), 0); // nothing loaded
    load({{"appl.zip", kAppl210}});
    TraceRecorder trace;
    // Only the first line counts. The others lack a component name, a version or any colon and are
    // skipped. An empty version is thus dropped, while an unreadable one such as "v2" is taken as
    // 0.0.0.
    EXPECT_EQ(u.ParseVersionTxt("appl:x:2:0:9\n:x:1\nempty:x:\nno colon\n"), 1);
    // SetBoardCode was not called, so 25 is the default board. This line shows the version as the
    // device wrote it, the next one in its parsed form 2.0.9.
    EXPECT_TRUE(trace.has(tk::kTraceInformation, "Podlink versioninfo (25): appl (2:0:9)"));
    EXPECT_TRUE(trace.has(tk::kTraceDebug1, "CUpdate::ParseVersionTxt detects a newer version for "
                                            "appl (Package:2.1.0 Device:2.0.9)"));
    ASSERT_EQ(u.GetVersionEntries().size(), 1u);
    EXPECT_STREQ(u.GetVersionEntries()[0].hwidList, "25");
    // The text is kept as received, including the lines that gave no entry.
    EXPECT_STREQ(u.GetVersionText(), "appl:x:2:0:9\n:x:1\nempty:x:\nno colon\n");
    EXPECT_EQ(u.CountAutoPackages(), 1);

    // A chosen file that disappears is no longer offered.
    std::remove((folder("auto") + "appl.zip").c_str());
    // The preset value shows that the getter empties the path when the file is gone, and does not
    // merely leave it alone.
    tk::C_String path = "stale";
    u.GetAutoPackagePath(path, 0);
    EXPECT_TRUE(path.IsEmpty());
}

// The lists' needed flags are shared; each VCI keeps the choice of its own comparison.
TEST_F(UpdatePackagesChoice, OneVciChoiceDoesNotReachAnother) {
    load({{"appl.zip", kAppl210}, {"base.zip", "[base]\nMODE=AUTO\nHWID=25,36\nPROVIDES=3.0\n"}});
    tk::CUpdate first, second;
    second.SetBoardCode(36);
    // For board 25 only appl is newer, since base 3.0 equals the device's 3.0.0. For board 36 the
    // appl package is refused by its board, and base 3.0 is newer than 2.0.0.
    EXPECT_EQ(first.ParseVersionTxt("appl:x:2:0:9\nbase:x:3:0:0"), 1);
    EXPECT_EQ(second.ParseVersionTxt("appl:x:2:0:9\nbase:x:2:0:0"), 1);
    // Both choices are read only after the second comparison; read earlier, an overwritten first
    // choice would go unnoticed.
    EXPECT_EQ(chosen(first, false), "appl.zip");
    EXPECT_EQ(chosen(second, false), "base.zip");
    // The shared list holds the last comparison only.
    const tk::UpdatePackageList shared = tk::CUpdate::CopyPackageList(tk::UpdateFolder::kAutomatic);
    ASSERT_EQ(shared.files.size(), 2u);
    // File 0 is appl.zip: the second comparison has cleared the flag that the first one set.
    EXPECT_EQ(shared.files[0].needed, 0);
    EXPECT_EQ(shared.files[1].needed, 1);
}

// Two VCIs attaching at the same time each get their own choice.
TEST_F(UpdatePackagesChoice, ConcurrentComparisonsKeepTheirChoice) {
    load({{"appl.zip", kAppl210}, {"base.zip", "[base]\nMODE=AUTO\nHWID=36\nPROVIDES=3.0\n"}});
    // Both threads count their mismatches here, and the total is checked once after they have been
    // joined.
    std::atomic<int> wrong{0};
    auto attach = [&](int32_t board, const char* version, const char* expected) {
        for (int i = 0; i < 200; ++i) {
            tk::CUpdate u;
            u.SetBoardCode(board);
            if (u.ParseVersionTxt(version) != 1 || chosen(u, false) != expected) ++wrong;
        }
    };
    // Both threads pass the same version text and differ only in the board, so a choice taken over
    // from the other thread shows up as the wrong file name.
    std::thread a(attach, 25, "appl:x:2:0:9\nbase:x:1:0:0", "appl.zip");
    std::thread b(attach, 36, "appl:x:2:0:9\nbase:x:1:0:0", "base.zip");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(UpdatePackagesChoice, PackageFitsWhenEverySectionAcceptsTheBoard) {
    load({});
    const std::string pkg = dir_.file("pkg.zip"), none = dir_.file("none.zip");
    // Board 36 is in both sections, but 25 is missing from [b], and one refusing section is enough
    // to reject the package.
    ASSERT_TRUE(ziptest::writeZip(pkg, {{"update.ini", "[a]\nHWID=25,36\n[b]\nHWID=36\n"}}));
    ASSERT_TRUE(ziptest::writeZip(none, {{"update.ini", "; no sections\n"}}));
    tk::CUpdate u;
    EXPECT_TRUE(u.IsPackageForDevice(36, pkg.c_str()));
    EXPECT_FALSE(u.IsPackageForDevice(25, pkg.c_str()));
    // Without sections there is nothing to refuse the board, so the package fits.
    EXPECT_TRUE(u.IsPackageForDevice(25, none.c_str()));
}

} // namespace
