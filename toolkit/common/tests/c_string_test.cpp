/*
 * Tests the string and string list classes in narrow and wide builds, and the UTF-8 conversions.
 * Tables drive the INI lookup, path normalising and UTF-8 cases; the rest are short sequences in
 * which a step may work on the text left by the one before. Narrow text with bytes above 0x7F is
 * treated as Windows-1252 unless a test names UTF-8.
 */
#include "testkit/TempDir.h"
#include "tkcommon/c_string.h"
#include "tkcommon/c_string_list.h"
#include "tkcommon/utf8.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using tk::C_String;
using tk::C_StringList;

TEST(CString, CapacityGrowsInSteps16) {
    C_String s;
    EXPECT_EQ(s.GetCapacity(), 16);
    // Sixteen characters plus the terminator need 17 places, so the capacity goes to the next
    // step, 32.
    s.Append("0123456789abcdef");
    EXPECT_EQ(s.GetCapacity(), 32);
    EXPECT_EQ(C_String(int32_t(0)).GetCapacity(), 16);
    EXPECT_EQ(C_String("abc").GetCapacity(), 16);
}

TEST(CString, FormatDoublesAndMayNameItsOwnText) {
    const std::string big(10000, 'x');
    C_String s;
    s.Format("%s", big.c_str());
    EXPECT_EQ(s.GetLength(), 10000);
    s = "abc";
    s.Format("%s-%s", s.GetData(), s.GetData()); // reads the old text, which stays alive
    EXPECT_STREQ(s, "abc-abc");
}

TEST(CString, SearchesAndExtraction) {
    const C_String s("abcab");
    EXPECT_EQ(s.Find(""), -1);
    EXPECT_EQ(s.FindNoCase(""), -1);
    EXPECT_EQ(s.Count(""), 0);
    EXPECT_EQ(s.FindNoCase("CA"), 2);
    // Matches do not overlap: "aaaa" holds two, not three.
    EXPECT_EQ(C_String("aaaa").Count("aa"), 2);
    // Occurrences count from 1: "ab" stands at 0 and 3, so the second is at 3 and the second from
    // the end at 0.
    EXPECT_EQ(s.FindNth(2, "ab"), 3);
    EXPECT_EQ(s.FindNth(3, "ab"), -1);
    EXPECT_EQ(s.ReverseFind("ab"), 3);
    EXPECT_EQ(s.FindNthFromEnd(2, "ab"), 0);
    EXPECT_TRUE(s.Mid(5).IsEmpty());
    EXPECT_STREQ(s.Left(100), "abcab");
    EXPECT_STREQ(s.Right(2), "ab");
    EXPECT_STREQ(s.Mid(1, 2), "bc");
}

TEST(CString, EditsInPlace) {
    C_String s("  a b  ");
    s.Trim();
    EXPECT_STREQ(s, "a b");
    s.Replace(" ", "--");
    EXPECT_STREQ(s, "a--b");
    s.Insert(4, "!");
    s.Prepend(">");
    EXPECT_STREQ(s, ">a--b!");
    // The count is cut to what is left after position 2.
    s.Delete(2, 100);
    EXPECT_STREQ(s, ">a");
    // Past the end of ">a", so positions 2 and 3 are filled with blanks.
    s.SetAt(4, 'z');
    EXPECT_STREQ(s, ">a  z");
    s = "\xC4pfel";
    s.MakeLower();
    EXPECT_STREQ(s, "\xE4pfel");
    s.MakeUpper();
    EXPECT_STREQ(s, "\xC4PFEL");
    EXPECT_EQ(C_String("\xE4").CompareNoCase("\xC4"), 0);
}

TEST(CString, IpAddressAndHex) {
    // Trailing text makes the whole address invalid, reported as 0.
    EXPECT_EQ(C_String("10.0.0.1x").ToIpAddress(true), 0u);
    EXPECT_EQ(C_String("192.168.1.2").ToIpAddress(true), 0xC0A80102u);
    C_String s;
    s.FormatIpAddress(0xC0A80102u);
    EXPECT_STREQ(s, "192.168.1.2");
    s = "4a4B";
    s.FromHex();
    EXPECT_EQ(std::string(s.GetData()), "\x4A\x4B");
    // One bad digit empties the text instead of leaving a part result.
    s = "4G";
    s.FromHex();
    EXPECT_TRUE(s.IsEmpty());
    s = "JK";
    s.ToHex();
    EXPECT_STREQ(s, "4A4B");
    s = "\xE4";
    s.AnsiToUtf8();
    EXPECT_STREQ(s, "\xC3\xA4");
}

struct IniRow {
    const char* text;
    const char* section;
    const char* key;
    const char* fallback;
    // The number of characters in value, as GetIniValue returns it.
    int result;
    const char* value;
};

class IniValue : public ::testing::TestWithParam<IniRow> {};

TEST_P(IniValue, Looks) {
    const IniRow& r = GetParam();
    // Starts non-empty, so a row that expects empty text shows that out was written.
    char out[80] = "x";
    EXPECT_EQ(C_String(r.text).GetIniValue(r.section, r.key, r.fallback, out, sizeof out),
              r.result);
    EXPECT_STREQ(out, r.value);
}

// The fallback applies when the section exists without the key; a missing section and an empty
// value both give empty text. Section names match without case, a key may match the end of a
// longer name (Port in SysLogPort) but not its beginning (Key in KeyX), and outer blanks and a
// trailing semicolon comment are cut from the value.
INSTANTIATE_TEST_SUITE_P(Edges, IniValue,
                         ::testing::Values(IniRow{"[S]\nSysLogPort = 12\n", "S", "Port", nullptr, 2,
                                                  "12"},
                                           IniRow{"[s]\r\nKey=5\r\n", "S", "Key", "d", 1, "5"},
                                           IniRow{"[S]\nKey=\n", "S", "Key", "d", 0, ""},
                                           IniRow{"[T]\nKey=5\n", "S", "Key", "d", 0, ""},
                                           IniRow{"[S]\nOther=1\n", "S", "Key", "d", 1, "d"},
                                           IniRow{"[S]\n;Key=1\nKey = a b ;c\n[U]\nKey=2", "S",
                                                  "Key", nullptr, 3, "a b"},
                                           IniRow{"[S]\nKeyX=1\n", "S", "Key", "d", 1, "d"}));

struct PathRow {
    const char* in;
    const char* out;
};

class Normalize : public ::testing::TestWithParam<PathRow> {};

TEST_P(Normalize, RemovesDotComponents) {
    C_String s(GetParam().in);
    EXPECT_EQ(s.NormalizePath(), int32_t(std::strlen(GetParam().out)));
    EXPECT_STREQ(s, GetParam().out);
}

// A ".." with nothing before it stays, the server and share of a network path stay in place, and
// both kinds of separator work.
INSTANTIATE_TEST_SUITE_P(Edges, Normalize,
                         ::testing::Values(PathRow{"C:\\a\\b\\..\\c\\.\\d\\", "C:\\a\\c\\d\\"},
                                           PathRow{"\\\\server\\share\\x\\..\\y",
                                                   "\\\\server\\share\\y"},
                                           PathRow{"..\\logs", "..\\logs"},
                                           PathRow{"/opt/tk/lib/../logs/", "/opt/tk/logs/"}));

TEST(CString, PathPieces) {
    EXPECT_STREQ(C_String("C:\\dir\\f.txt").GetPath(), "C:\\dir");
    EXPECT_STREQ(C_String("\\f").GetPath(), "\\");
    EXPECT_STREQ(C_String("a/b").GetFileName(), "b");
    C_String s("dir");
    // Without a separator in the text a backslash is added; after "dir/" none is needed.
    EXPECT_STREQ(s.AppendPath("f"), "dir\\f");
    C_String t("dir/");
    EXPECT_STREQ(t.AppendPath("f"), "dir/f");
}

TEST(CString, WideBuildConvertsThroughWindows1252) {
    tk::C_StringW w("\x80uro");
    // Byte 0x80 is the euro sign in Windows-1252, U+20AC in UTF-16, and it comes back as 0x80.
    EXPECT_EQ(w.GetData()[0], u'\u20AC');
    w.MakeUpper();
    C_String back(w.GetData());
    EXPECT_STREQ(back, "\x80URO");
    plat::BSTR b = C_String("ab").AllocSysString();
    EXPECT_EQ(plat::sysStringLen(b), 2u);
    plat::sysFreeString(b);
}

TEST(CStringList, SplitAndSort) {
    C_StringList list;
    // An empty last part is dropped, but an empty first part counts.
    EXPECT_EQ(list.Split("a,b,", ","), 2);
    EXPECT_EQ(list.Split(",a", ","), 2);
    C_String s;
    ASSERT_TRUE(list.GetAt(0, s));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(list.Split("", ","), 0);

    // False sorts in descending order, so the walk gives c, b, a.
    C_StringList down(false);
    down.Add("b");
    down.Add("c");
    down.Add("a");
    ASSERT_TRUE(down.GetFirst(s));
    EXPECT_STREQ(s, "c");
    ASSERT_TRUE(down.GetNext(s));
    ASSERT_TRUE(down.GetNext(s));
    EXPECT_STREQ(s, "a");
    EXPECT_FALSE(down.GetNext(s));
    EXPECT_FALSE(down.GetAt(3, s));
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CStringList, WideListSplitsSortsAndFindsFiles) {
    tk::C_StringListW list(true);
    EXPECT_EQ(list.Split(u"z\u00e9;a;m\u4e2d", u";"), 3);
    tk::C_StringW s;
    ASSERT_TRUE(list.GetFirst(s));
    EXPECT_TRUE(s == u"a");
    ASSERT_TRUE(list.GetLast(s));
    EXPECT_TRUE(s == u"z\u00e9");
    ASSERT_TRUE(list.GetPrev(s));
    EXPECT_TRUE(s == u"m\u4e2d");
    EXPECT_EQ(list.Add(u"abcdef", 3), 3);

    testkit::CTempDir dir;
    std::ofstream(dir.path() + "/one.txt") << "1";
    // Matches the pattern too, but with false AddFiles leaves this directory out; the file is
    // listed by name without its path.
    std::filesystem::create_directory(dir.path() + "/sub.txt");
    tk::C_StringListW files;
    const std::u16string pattern(dir.path().begin(), dir.path().end());
    EXPECT_EQ(files.AddFiles((pattern + u"/*.txt").c_str(), false), 1);
    ASSERT_EQ(files.GetCount(), 1);
    ASSERT_TRUE(files.GetAt(0, s));
    EXPECT_TRUE(s == u"one.txt");
}

struct Utf8Row {
    const char* bytes;
    bool lenient;
    tk::TkUtf8Result result;
    std::u16string out;
};

class Utf8 : public ::testing::TestWithParam<Utf8Row> {};

TEST_P(Utf8, Converts) {
    const Utf8Row& r = GetParam();
    const auto* s = reinterpret_cast<const uint8_t*>(r.bytes);
    const auto* end = s + std::strlen(r.bytes);
    char16_t buf[16] = {};
    char16_t* t = buf;
    EXPECT_EQ(tk::TkUtf8ToUtf16(&s, end, &t, buf + 16, r.lenient), r.result);
    // Text converted before an error is kept: a bad sequence after "a" leaves "a".
    EXPECT_EQ(std::u16string(buf, size_t(t - buf)), r.out);
}

// ED A0 80 encodes a surrogate and stays illegal even in lenient mode; E0 80 80 and C0 AF are
// overlong; E2 82 is cut short, so it reports an exhausted source rather than an illegal one.
INSTANTIATE_TEST_SUITE_P(
    Edges, Utf8,
    ::testing::Values(Utf8Row{"a\xC3\xA4", false, tk::kUtf8Ok, u"a\u00E4"},
                      Utf8Row{"\xF0\x9F\x98\x80", false, tk::kUtf8Ok, u"\U0001F600"},
                      Utf8Row{"a\xED\xA0\x80", false, tk::kUtf8Illegal, u"a"},
                      Utf8Row{"a\xED\xA0\x80", true, tk::kUtf8Illegal, u"a"},
                      Utf8Row{"\xE0\x80\x80", false, tk::kUtf8Illegal, u""},
                      Utf8Row{"\xC0\xAF", false, tk::kUtf8Illegal, u""},
                      Utf8Row{"b\xE2\x82", false, tk::kUtf8SourceExhausted, u"b"}));

TEST(Utf8, WideAndLatin1Folding) {
    char16_t* wide = nullptr;
    tk::TkUtf8ToWide("\xC3\xA4x", &wide);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"\u00E4x");
    // TkUtf8ToWide overwrites the pointer with null, so the first buffer must be freed before the
    // next call.
    delete[] wide;
    tk::TkUtf8ToWide("\xFF", &wide);
    EXPECT_EQ(wide, nullptr);
    char out[8];
    EXPECT_EQ(tk::TkUtf8ToLatin1("\xC3\xA4!", out), 2);
    EXPECT_STREQ(out, "\xE4!");
}

} // namespace
