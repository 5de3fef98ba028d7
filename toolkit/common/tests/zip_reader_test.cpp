// The package-member reader: a member read whole into memory within its cap, names found
// without regard to case, and each failure named by its status; Windows paths opened as local.
#include "testkit/TempDir.h"
#include "tkcommon/zip_reader.h"
#include "zip_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ZipReader, MembersAreCappedWithRoomForTheTerminator) {
    testkit::CTempDir dir("tkzip_");
    // One byte of the limit belongs to the terminator, so limit - 1 characters are the longest
    // text that fits and exactly limit characters are already too many.
    const std::string justFits(size_t(tk::kZipMemberLimit - 1), 'a');
    const std::string tooLarge(size_t(tk::kZipMemberLimit), 'a');
    ASSERT_TRUE(ziptest::writeZip(dir.file("p.zip"), {{"fits.txt", justFits},
                                                      {"large.txt", tooLarge},
                                                      {"UPDATE.INI", "[appl]\nPROVIDES=1.0.0\n"},
                                                      {"empty.txt", ""},
                                                      {"zero.txt", std::string("ab\0cd", 5)}}));
    tk::C_String out = "unchanged";
    tk::ZipMemberResult r = tk::TkReadZipMember(dir.file("p.zip").c_str(), "large.txt", out);
    EXPECT_EQ(r.status, tk::ZipMemberStatus::kTooLarge);
    // The size of a refused member is still reported, so a caller can say how large it was.
    EXPECT_EQ(r.size, tk::kZipMemberLimit);
    EXPECT_STREQ(out, "unchanged");
    r = tk::TkReadZipMember(dir.file("p.zip").c_str(), "fits.txt", out);
    ASSERT_EQ(r.status, tk::ZipMemberStatus::kOk);
    EXPECT_EQ(out.GetLength(), tk::kZipMemberLimit - 1);
    // Stored as UPDATE.INI and asked for in small letters.
    r = tk::TkReadZipMember(dir.file("p.zip").c_str(), "update.ini", out); // any case
    ASSERT_EQ(r.status, tk::ZipMemberStatus::kOk);
    EXPECT_STREQ(out, "[appl]\nPROVIDES=1.0.0\n");
    // out still holds the ini text from the call above, so the empty result shows that a
    // successful read replaces the old text even when the member has no bytes.
    r = tk::TkReadZipMember(dir.file("p.zip").c_str(), "empty.txt", out);
    ASSERT_EQ(r.status, tk::ZipMemberStatus::kOk);
    EXPECT_STREQ(out, "");
    r = tk::TkReadZipMember(dir.file("p.zip").c_str(), "zero.txt", out);
    ASSERT_EQ(r.status, tk::ZipMemberStatus::kOk);
    EXPECT_STREQ(out, "ab"); // a text: it ends at the first zero byte
}

TEST(ZipReader, FailuresAreNamedAndLeaveTheTextAlone) {
    testkit::CTempDir dir("tkzip_");
    { std::ofstream(dir.file("broken.zip")) << "not a zip archive"; }
    ASSERT_TRUE(ziptest::writeZip(dir.file("p.zip"), {{"a.txt", "a"}}));
    struct Case {
        std::string archive;
        const char* member;
        tk::ZipMemberStatus status;
    };
    // The first three archives can't be opened at all, while the last two cases open a good
    // archive that lacks the member. "../a.txt" is not shortened to the existing "a.txt"; the name
    // has to match as a whole.
    const Case cases[] = {
        {dir.file("broken.zip"), "a.txt", tk::ZipMemberStatus::kOpenFailed},
        {dir.file("none.zip"), "a.txt", tk::ZipMemberStatus::kOpenFailed},
        {dir.path(), "a.txt", tk::ZipMemberStatus::kOpenFailed}, // a folder
        {dir.file("p.zip"), "b.txt", tk::ZipMemberStatus::kNotFound},
        {dir.file("p.zip"), "../a.txt", tk::ZipMemberStatus::kNotFound},
    };
    for (const Case& c : cases) {
        // A fresh text for each case, so a change made by one failure can't hide behind another.
        tk::C_String out = "unchanged";
        EXPECT_EQ(tk::TkReadZipMember(c.archive.c_str(), c.member, out).status, c.status)
            << c.archive << " " << c.member;
        EXPECT_STREQ(out, "unchanged");
    }
    tk::C_String out;
    // A null archive and a null member name both count as a failed open, so the second is not
    // reported as kNotFound although the archive itself is good.
    EXPECT_EQ(tk::TkReadZipMember(nullptr, "a.txt", out).status, tk::ZipMemberStatus::kOpenFailed);
    EXPECT_EQ(tk::TkReadZipMember(dir.file("p.zip").c_str(), nullptr, out).status,
              tk::ZipMemberStatus::kOpenFailed);
    // The archive named in the Windows manner.
    std::string windows = dir.file("p.zip");
    // Turns a path like /x/p.zip into \x\p.zip. To Linux a backslash is an ordinary character of a
    // file name, so the read succeeds only if the reader converts the path first.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    EXPECT_EQ(tk::TkReadZipMember(windows.c_str(), "a.txt", out).status, tk::ZipMemberStatus::kOk);
    // Only the separators change: the drive letter stays, and a path mixing both kinds comes out
    // with forward slashes throughout.
    EXPECT_STREQ(tk::TkLocalPath("C:\\a\\b/c.zip"), "C:/a/b/c.zip");
    EXPECT_STREQ(tk::TkLocalPath(nullptr), "");
}

} // namespace
