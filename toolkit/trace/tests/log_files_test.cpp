/*
 * Checks through the trace exports how session and network logs are named, headed, refused,
 * cleared and cut. Each test sets the modes, gives a log path and then compares whole file
 * contents or looks for files that must not exist. The clock of the fixture stands still, so the
 * stamp in a session log's name is known beforehand, and a test that needs a second file moves the
 * clock itself. Kind 90 is used for session lines and kind 92 for network lines.
 */
#include "TraceFixture.h"

#include "log_files.h"

#include <pwd.h>

namespace tracetest {
namespace {

using LogFiles = TraceFixture;

// Looks up the effective user, and gives an empty name when there is no entry for it.
std::string user() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

TEST_F(LogFiles, SessionLogIsNamedAfterItsStartAndHeaded) {
    traceSetMode(VXTRACE_MODE_MASTER, 1);
    // The folder ends with a backslash, as Windows callers write it.
    const std::string folder = logs_.path() + "\\";
    ASSERT_EQ(traceSetLogfileA(folder.c_str(), "Toolkit", "4.2.1"), 1);
    // The backslash is expected as a slash, both in the file name and in the "Start" line.
    const std::string path = logs_.path() + "/Toolkit_20260105_140709.log";
    EXPECT_EQ(readFile(path), "Version : 4.2.1\nStart   : " + path + "\nComputer: " + hostName() +
                                  "\nUser    : " + user() + "\n");
    trace(90, const_cast<char*>("first"));
    EXPECT_EQ(afterHeader(readFile(path)), prefix() + "INFORMATION     ; first\n");

    // A new call starts a new file; without a version there is no version line.
    fixedNow() = at(2026, 1, 5, 14, 7, 10);
    // The name counts whole seconds, so the clock had to move by one for this call to get a file
    // of its own.
    ASSERT_EQ(traceSetLogfileA(logs_.folder().c_str(), "Toolkit", ""), 1);
    const std::string second = logs_.file("Toolkit_20260105_140710.log");
    EXPECT_EQ(lines(readFile(second)).front(), "Start   : " + second);
    trace(90, const_cast<char*>("second"));
    // The first file is unchanged, so "second" went elsewhere.
    EXPECT_EQ(afterHeader(readFile(path)), prefix() + "INFORMATION     ; first\n");
}

TEST_F(LogFiles, NullPrefixOrFlag6EndSessionLogging) {
    startSession();
    // A null prefix counts as success although it leaves no log; the 0 from packing is what shows
    // that the path is gone.
    EXPECT_EQ(traceSetLogfileA(logs_.folder().c_str(), nullptr, "1.0"), 1);
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 0); // no session log any more

    traceSetMode(VXTRACE_MODE_NO_SESSION_LOG, 1);
    fixedNow() = at(2026, 1, 5, 15, 0, 0);
    EXPECT_EQ(traceSetLogfileA(logs_.folder().c_str(), "Toolkit", "1.0"), 1);
    EXPECT_FALSE(exists(logs_.file("Toolkit_20260105_150000.log")));
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 0);
}

// The call fails but the path stays set. The late file holds just the traced line, as the header
// belongs to the call that failed.
TEST_F(LogFiles, SessionLogThatCannotBeCreatedKeepsItsPath) {
    traceSetMode(VXTRACE_MODE_MASTER, 1);
    const std::string missing = logs_.file("later") + "/";
    EXPECT_EQ(traceSetLogfileA(missing.c_str(), "Toolkit", "1.0"), 0);
    // Lines try the same file again, so it appears once its folder exists.
    ASSERT_TRUE(plat::makeDirs(logs_.file("later")));
    trace(90, const_cast<char*>("late"));
    EXPECT_EQ(readFile(missing + "Toolkit_20260105_140709.log"),
              prefix() + "INFORMATION     ; late\n");
}

TEST_F(LogFiles, PathTooLongForTheSharedFieldIsRefused) {
    startSession();
    // 259 characters fit the field with its terminator; one more does not.
    const std::string folder = logs_.folder();
    const size_t nameChars = std::string("_20260105_140709.log").size();
    // The stamp and extension take 20 characters, so a folder of 40 leaves 199 for the prefix: 40
    // + 199 + 20 = 259.
    const std::string fits(259 - folder.size() - nameChars, 'p');
    EXPECT_EQ(traceSetLogfileA(folder.c_str(), fits.c_str(), nullptr), 1);
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 1);
    const std::string tooLong = fits + "p";
    EXPECT_EQ(traceSetLogfileA(folder.c_str(), tooLong.c_str(), nullptr), 0);
    // Packing succeeded with the path that fits, so this 0 shows that the refused call also
    // cleared the earlier path.
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 0); // path empty, not cut
    trace(90, const_cast<char*>("dropped"));
    EXPECT_FALSE(exists(folder + tooLong + "_20260105_140709.log"));
    EXPECT_FALSE(exists(folder + fits.substr(0, fits.size()) + "p"));

    traceSetMode(VXTRACE_MODE_NETWORK_LOG, 1);
    // Filled up to exactly 260 characters, one more than the field holds beside its terminator.
    const std::string longNet = folder + std::string(260 - folder.size(), 'n');
    EXPECT_EQ(traceSetLogfileNetA(longNet.c_str(), nullptr), 0);
    trace(92, const_cast<char*>("dropped"));
    EXPECT_FALSE(exists(longNet));
}

TEST_F(LogFiles, NetworkLogNeedsFlag14) {
    traceSetMode(VXTRACE_MODE_MASTER, 1);
    const std::string net = logs_.file("net.log");
    // With flag 14 off the call reports success but keeps no path, which the trace after switching
    // the flag on proves.
    EXPECT_EQ(traceSetLogfileNetA(net.c_str(), "1.0"), 1);
    EXPECT_FALSE(exists(net));
    traceSetMode(VXTRACE_MODE_NETWORK_LOG, 1);
    trace(92, const_cast<char*>("no path"));
    EXPECT_FALSE(exists(net));

    ASSERT_EQ(traceSetLogfileNetA(net.c_str(), "1.0"), 1);
    EXPECT_EQ(readFile(net), "Version : 1.0\nStart   : " + net + "\nComputer: " + hostName() +
                                 "\nUser    : " + user() + "\n");
    // Set again on an existing file: appended to, no second header.
    ASSERT_EQ(traceSetLogfileNetA(net.c_str(), "2.0"), 1);
    trace(92, const_cast<char*>("kept"));
    // Four header lines and "kept"; a second header would make it nine.
    EXPECT_EQ(lines(readFile(net)).size(), 5u);

    traceSetMode(VXTRACE_MODE_NETWORK_LOG, 0);
    EXPECT_EQ(traceSetLogfileNetA(net.c_str(), "1.0"), 1); // clears the path
    traceSetMode(VXTRACE_MODE_NETWORK_LOG, 1);
    trace(92, const_cast<char*>("cleared"));
    // Still five lines: the call made with the flag off cleared the path, so "cleared" was not
    // written here.
    EXPECT_EQ(lines(readFile(net)).size(), 5u);
}

TEST_F(LogFiles, NetworkLogAboveTenMegabytesIsCutAtTheNextLine) {
    traceSetMode(VXTRACE_MODE_MASTER, 1);
    traceSetMode(VXTRACE_MODE_NETWORK_LOG, 1);
    const std::string net = logs_.file("net.log");
    // 10,485,760 bytes of 64-byte lines.
    std::string line(63, 'x');
    line += '\n';
    std::string body;
    body.reserve(0xA00000 + 1);
    // 0xA00000 / 64 gives 163,840 lines, which fill the limit exactly.
    for (int i = 0; i < 0xA00000 / 64; ++i)
        body += line;
    ASSERT_EQ(body.size(), 10485760u);
    writeFile(net, body);
    ASSERT_EQ(traceSetLogfileNetA(net.c_str(), "1.0"), 1);
    EXPECT_EQ(readFile(net).size(), 10485760u); // at the limit: left alone

    // One byte more: the next line cuts it to what follows the first line feed of the last 5 MiB.
    std::ofstream(net, std::ios::binary | std::ios::app) << "y";
    const std::string before = readFile(net);
    // The tail begins at offset 5,242,881, one byte into a 64-byte line. Dropping the rest of that
    // line, 63 bytes, leaves 81,919 whole lines and the "y", 5,242,817 bytes in all.
    const std::string tail = before.substr(before.size() - 0x500000);
    const std::string kept = tail.substr(tail.find('\n') + 1);
    trace(92, const_cast<char*>("after cut"));
    // Network lines carry no module name, so just the thread id is taken from the common prefix.
    const std::string tid = prefix().substr(prefix().find("0x"));
    // The header written after a cut has no version line. The new line follows directly on the
    // "y", which had no line feed.
    EXPECT_EQ(readFile(net),
              "Start   : " + net + "\nComputer: " + hostName() + "\nUser    : " + user() +
                  "\n\n... skipped to reduce file size ...\n" + kept + "; " + tid + "after cut\n");
    EXPECT_FALSE(exists(net + ".cut"));
}

TEST_F(LogFiles, WideFormsNeedEveryText) {
    traceSetMode(VXTRACE_MODE_MASTER, 1);
    const std::string narrowFolder = logs_.folder();
    // Widening byte by byte is right for ASCII paths only.
    const std::wstring folder(narrowFolder.begin(), narrowFolder.end());
    // An empty version is refused here, whereas the narrow form accepts it and leaves the version
    // line out.
    EXPECT_EQ(traceSetLogfileW(folder.c_str(), L"Toolkit", L""), 0);
    EXPECT_EQ(traceSetLogfileW(folder.c_str(), nullptr, L"1.0"), 0);
    EXPECT_FALSE(exists(sessionLog()));
    EXPECT_EQ(traceSetLogfileW(folder.c_str(), L"Toolkit", L"\x263A"), 1);
    // The version U+263A must arrive as its three UTF-8 bytes.
    EXPECT_EQ(lines(readFile(sessionLog())).front(), "Version : \xE2\x98\xBA");

    traceSetMode(VXTRACE_MODE_NETWORK_LOG, 1);
    const std::string net = logs_.file("net.log");
    const std::wstring wnet(net.begin(), net.end());
    EXPECT_EQ(traceSetLogfileNetW(wnet.c_str(), L""), 0);
    EXPECT_FALSE(exists(net));
    EXPECT_EQ(traceSetLogfileNetW(wnet.c_str(), L"1.0"), 1);
    EXPECT_TRUE(exists(net));
}

} // namespace
} // namespace tracetest
