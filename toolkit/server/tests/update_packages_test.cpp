/*
 * Checks how update packages become a package list: ini text is parsed into entries, entries are
 * sorted and matched against board codes, and zip files are opened for their update.ini member.
 * The first tests work on text and structs alone, while those on the UpdatePackagesZip fixture
 * write real archives into a temporary folder and read them back. A reference number ties the
 * layers together: the caller hands it to the parser, and the folder scan uses the index of the
 * file for it. Failures show in the return value and in the recorded trace lines.
 */
#include "testkit/TempDir.h"
#include "tkserver/update_packages.h"
#include "tkcommon/zip_reader.h"
#include "trace_recorder.h"
#include "zip_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using tk::UpdatePackageList;

TEST(UpdatePackagesIni, SectionsKeysAndValues) {
    UpdatePackageList list;
    // The text mixes CRLF and LF line ends, upper and lower case keys, blanks around the
    // separator, and both "=" and ":" as separator. In "PROVIDES:2:1:7" only the first colon
    // separates the key; the others belong to the version.
    tk::TkParseUpdateIni("; a comment before any section\r\n"
                         "[appl]\r\n"
                         "mode = automatic\r\n"
                         "Name=Application\r\n"
                         "HWID=25,36 ; comment\r\n"
                         "PROVIDES:2:1:7\r\n"
                         "requires= 1.4\r\n"
                         "[]\n"
                         "MODE=AUTO\n"
                         "[boot]\n"
                         "HWID=x25\n"
                         " PROVIDES=9.9.9\n"
                         "[csd]\n",
                         3, list);
    ASSERT_EQ(list.entries.size(), 3u); // the section without a name does not count
    const tk::UpdatePackageEntry& appl = list.entries[0];
    EXPECT_STREQ(appl.sectionName, "appl");
    EXPECT_EQ(appl.reference, 3);
    EXPECT_EQ(appl.automatic, 1);
    EXPECT_STREQ(appl.displayName, "Application");
    EXPECT_STREQ(appl.hwidList, "25,36");
    EXPECT_STREQ(appl.providesText, "2:1:7");
    EXPECT_EQ(appl.providesVersion.major, 2);
    EXPECT_EQ(appl.providesVersion.minor, 1);
    EXPECT_EQ(appl.providesVersion.patch, 7);
    EXPECT_EQ(appl.requiresVersion.major, 1);
    EXPECT_EQ(appl.requiresVersion.minor, 4);
    // "1.4" has no third number, so the patch level is filled with 0.
    EXPECT_EQ(appl.requiresVersion.patch, 0);
    // No digits at the start of HWID: the default board; a key must start its line.
    EXPECT_STREQ(list.entries[1].hwidList, "25");
    EXPECT_EQ(list.entries[1].providesVersion.major, 0);
    // MODE=AUTO stands under the nameless section just before [boot]; a 1 here would mean that its
    // keys leak into the next section.
    EXPECT_EQ(list.entries[1].automatic, 0);
    EXPECT_STREQ(list.entries[2].sectionName, "csd");
}

TEST(UpdatePackagesIni, SortsByBoardsThenComponentNewestFirst) {
    UpdatePackageList list;
    tk::TkParseUpdateIni("[b]\nHWID=25\nPROVIDES=1.0.0\n"
                         "[A]\nHWID=36\nPROVIDES=1.0.0\n"
                         "[a]\nHWID=25\nPROVIDES=1.0.0\n"
                         "[b]\nHWID=25\nPROVIDES=1.2.0\n"
                         "[b]\nHWID=25\nPROVIDES=1.2.0\nREQUIRES=1.1.0\n",
                         0, list);
    tk::TkSortPackages(list);
    std::string order;
    for (const auto& e : list.entries)
        order += std::string(e.hwidList) + "/" + e.sectionName.GetData() + "/" +
                 e.providesText.GetData() + "/" + e.requiresText.GetData() + " ";
    // The board list decides first, so "A" for board 36 comes last. Within board 25, a precedes b,
    // then 1.2.0 precedes 1.0.0, and of the two equal 1.2.0 entries the one with the higher
    // REQUIRES comes first.
    EXPECT_EQ(order, "25/a/1.0.0/ 25/b/1.2.0/1.1.0 25/b/1.2.0/ 25/b/1.0.0/ 36/A/1.0.0/ ");

    TraceRecorder trace;
    tk::TkTracePackages(tk::kTraceInformation, list);
    // The leading 01 is the position in the sorted list counted from 0, so this line belongs to
    // the b entry with 1.2.0 and 1.1.0.
    EXPECT_TRUE(trace.has(tk::kTraceInformation,
                          "01:b          01-02-00000000 01-01-00000000 ID:25 Auto:0 Spec:0 Ref:0 "
                          "(1.2.0)"));
}

TEST(UpdatePackagesIni, BoardCodes) {
    struct Row {
        const char* hwid;
        int code;
        bool accepted;
    } rows[] = {{"25,36", 25, true}, {"25,36", 36, true}, {"25,36", 2, false},
                {"25,36", 5, false}, {"99999", 2, true},  {"99999", 7777, true},
                {"25", 25, true},    {"25", 26, false},   {"", 25, false}};
    // Codes are compared as whole numbers: 2 and 5 both occur as characters in "25,36" and are
    // still refused. The empty list refuses even 25, because the default board is filled in by the
    // parser and these entries are built by hand.
    for (const Row& r : rows) {
        tk::UpdatePackageEntry e;
        e.hwidList = r.hwid;
        EXPECT_EQ(tk::TkAcceptsBoardCode(e, r.code), r.accepted) << r.hwid << " / " << r.code;
    }
}

class UpdatePackagesZip : public ::testing::Test {
  protected:
    testkit::CTempDir dir_{"h37zip_"};
};

TEST_F(UpdatePackagesZip, UnreadablePackagesAreTracedAndGiveNothing) {
    TraceRecorder trace;
    { std::ofstream(dir_.file("broken.zip")) << "not a zip archive"; }
    // This archive opens but lacks update.ini, which separates the two failures: an unreadable
    // archive is traced as an error, a missing member only at debug level.
    ASSERT_TRUE(ziptest::writeZip(dir_.file("empty.zip"), {{"readme.txt", "x"}}));
    UpdatePackageList list;
    EXPECT_FALSE(tk::TkReadUpdateIni(dir_.file("broken.zip").c_str(), 0, list));
    EXPECT_TRUE(trace.has(tk::kTraceError, "unzOpen error for file"));
    EXPECT_FALSE(tk::TkReadUpdateIni(dir_.file("empty.zip").c_str(), 1, list));
    EXPECT_TRUE(trace.has(tk::kTraceDebug1, "unzLocateFile error"));
    EXPECT_TRUE(list.entries.empty());
}

// The member reader's own cases are tkcommon's (zip_reader_test.cpp); here what the update
// packages make of them.
TEST_F(UpdatePackagesZip, MembersAreCappedWithRoomForTheTerminator) {
    const std::string tooLarge(size_t(tk::kZipMemberLimit), 'a');
    ASSERT_TRUE(
        ziptest::writeZip(dir_.file("p.zip"), {{"UPDATE.INI", "[appl]\nPROVIDES=1.0.0\n"}}));
    // Member names are compared without case.
    UpdatePackageList list;
    EXPECT_TRUE(tk::TkReadUpdateIni(dir_.file("p.zip").c_str(), 0, list));
    EXPECT_EQ(list.entries.size(), 1u);

    TraceRecorder trace;
    // The four characters of the section header push the member past kZipMemberLimit, as tooLarge
    // alone already has that length.
    ASSERT_TRUE(ziptest::writeZip(dir_.file("big.zip"), {{"update.ini", "[a]\n" + tooLarge}}));
    EXPECT_FALSE(tk::TkReadUpdateIni(dir_.file("big.zip").c_str(), 0, list));
    EXPECT_TRUE(trace.has(tk::kTraceError, "too large"));
    // The one entry is still that of p.zip: a refused read neither adds to the list nor clears it.
    EXPECT_EQ(list.entries.size(), 1u);
}

TEST_F(UpdatePackagesZip, ScanTakesPackageFilesInCaseBlindOrder) {
    ASSERT_TRUE(ziptest::writeZip(dir_.file("b.zip"), {{"update.ini", "[b]\n"}}));
    ASSERT_TRUE(ziptest::writeZip(dir_.file("A.zip"), {{"update.ini", "[a]\n"}}));
    // c.txt is a complete archive with a valid update.ini, so only its extension can keep it out
    // of the list.
    ASSERT_TRUE(ziptest::writeZip(dir_.file("c.txt"), {{"update.ini", "[c]\n"}}));
    ASSERT_TRUE(ziptest::writeZip(dir_.file("d.TGZ"), {{"update.ini", "[d]\n"}}));
    TraceRecorder trace;
    UpdatePackageList list;
    tk::TkScanPackages(dir_.path().c_str(), list);
    ASSERT_EQ(list.files.size(), 3u);
    EXPECT_EQ(std::string(list.files[0].path), dir_.file("A.zip"));
    EXPECT_EQ(std::string(list.files[1].path), dir_.file("b.zip"));
    EXPECT_EQ(std::string(list.files[2].path), dir_.file("d.TGZ"));
    // Scanning alone marks no file as needed; that takes a comparison with a device's versions.
    EXPECT_EQ(list.files[0].needed, 0);
    EXPECT_EQ(list.files[0].order, 99);
    // Entries carry the index of their file.
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_STREQ(list.entries[0].sectionName, "a");
    EXPECT_EQ(list.entries[0].reference, 0);
    EXPECT_EQ(list.entries[1].reference, 1);
    EXPECT_EQ(list.entries[2].reference, 2);
    EXPECT_TRUE(trace.has(tk::kTraceInformation, "Ref:1 File:b.zip"));
    EXPECT_TRUE(trace.has(tk::kTraceInformation, "Path packages " + dir_.path()));

    // The list still holds three files and entries from the first scan, so this shows that a scan
    // empties it even when the folder cannot be read.
    tk::TkScanPackages((dir_.path() + "/missing").c_str(), list);
    EXPECT_TRUE(list.files.empty());
    EXPECT_TRUE(list.entries.empty());
}

} // namespace
