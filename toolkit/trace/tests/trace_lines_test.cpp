/*
 * Drives the trace calls inside the test's own process and compares what reaches the session log,
 * the network log and the viewer window with exact text. Most cases call startSession, set mode
 * flags, trace and then compare the whole of sessionLines, so an extra line fails a case just as a
 * missing one does. The fixture's prefix() supplies the module name and thread number that stand
 * before a line's label. Viewer cases create the receiving window before the trace call whose
 * message they look for.
 */
#include "TraceFixture.h"

#include <cwchar>

namespace tracetest {
namespace {

using Lines = TraceFixture;

TEST_F(Lines, MasterFlagOffStopsEveryKind) {
    const std::string log = startSession();
    auto viewer = plat::WindowMessageReceiver::create("MfxTraceWindow");
    ASSERT_TRUE(viewer);
    for (int i = 1; i < VXTRACE_MODE_COUNT; ++i)
        traceSetMode(i, 1);
    // The loop has just set this flag too. It is cleared so that a silent viewer can only be the
    // work of the master flag.
    traceSetMode(VXTRACE_MODE_NO_VIEWER, 0);
    traceSetMode(VXTRACE_MODE_MASTER, 0);
    for (const int kind : {1, 92, 99}) {
        EXPECT_EQ(traceIsActive(kind), 0) << kind;
        trace(kind, const_cast<char*>("dropped"));
    }
    tracef(99, "%s", "dropped");
    EXPECT_EQ(sessionLines(), "");
    EXPECT_FALSE(viewer->receive(0));
}

struct KindRow {
    int kind;
    int flag; // the mode flag it needs, -1 for none
    // The exact text between prefix and payload, padding included. The 3 in some labels is the
    // length of the "abc" that the test traces.
    const char* label;
};

class KindLabels : public TraceFixture, public ::testing::WithParamInterface<KindRow> {};

// A row with a flag traces the same text twice, before and after the flag is set. One line at the
// end therefore proves that the first call was dropped. For {4, 4} the kind reads inactive, flag 4
// is set, and the log then holds the prefix and "SOCKET          ; abc".
TEST_P(KindLabels, KindNeedsItsFlagAndWritesItsLabel) {
    const KindRow row = GetParam();
    startSession();
    EXPECT_EQ(traceIsActive(row.kind), row.flag < 0 ? 1 : 0);
    trace(row.kind, const_cast<char*>("abc"));
    if (row.flag >= 0) {
        EXPECT_EQ(sessionLines(), "");
        traceSetMode(row.flag, 1);
        EXPECT_EQ(traceIsActive(row.kind), 1);
        trace(row.kind, const_cast<char*>("abc"));
    }
    EXPECT_EQ(sessionLines(), prefix() + row.label + "abc\n");
}

// Kinds 4 and 11 share flag 4, and 5 and 6 share flag 2. Kind 11 has no label, so its text follows
// the prefix directly. The unknown kinds -5 and 1000 must come out like kind 8 and need no flag.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, KindLabels,
    ::testing::Values(KindRow{1, -1, "SEND     3 bytes; "}, KindRow{2, -1, "RECV     3 bytes; "},
                      KindRow{3, -1, "SEND BUFFER 3 bytes; "}, KindRow{4, 4, "SOCKET          ; "},
                      KindRow{5, 2, "MODULE ENTRY => ; "}, KindRow{6, 2, "MODULE LEAVE <= ; "},
                      KindRow{7, 7, "DEBUG1          ; "}, KindRow{8, -1, "BYTES          3; "},
                      KindRow{9, -1, "MULTICAST       ; "}, KindRow{11, 4, ""},
                      KindRow{22, 8, "DEBUG2          ; "}, KindRow{23, 9, "DEBUG3          ; "},
                      KindRow{26, 12, "DEBUG6          ; "}, KindRow{90, -1, "INFORMATION     ; "},
                      KindRow{91, -1, "WARNING         ; "}, KindRow{99, -1, "ERROR           ; "},
                      KindRow{-5, -1, "BYTES          3; "},
                      KindRow{1000, -1, "BYTES          3; "}));

TEST_F(Lines, FlagsOfOtherKindsDoNotOpenAKind) {
    startSession();
    traceSetMode(VXTRACE_MODE_DEBUG2, 1); // DEBUG2 only
    EXPECT_EQ(traceIsActive(22), 1);
    EXPECT_EQ(traceIsActive(23), 0);
    EXPECT_EQ(traceIsActive(7), 0);
    traceSetMode(VXTRACE_MODE_SOCKET, 1);
    EXPECT_EQ(traceIsActive(11), 1);
    EXPECT_EQ(traceIsActive(92), 0); // needs flag 14
}

TEST_F(Lines, TimeStampLeadsEveryLineWhenOn) {
    startSession();
    traceSetMode(VXTRACE_MODE_TIMESTAMP, 1);
    trace(90, const_cast<char*>("stamped"));
    // The literal time can match only while the fixture holds the clock still.
    EXPECT_EQ(sessionLines(),
              "2026-01-05 14:07:09.250; " + prefix() + "INFORMATION     ; stamped\n");
}

TEST_F(Lines, NetworkLineHasNoModuleNameButKeepsItsSeparator) {
    startSession();
    traceSetMode(VXTRACE_MODE_NETWORK_LOG, 1);
    const std::string net = logs_.file("net.log");
    ASSERT_EQ(traceSetLogfileNetA(net.c_str(), nullptr), 1);
    trace(92, const_cast<char*>("network"));
    // Cutting prefix() at "0x" removes the module name and its separator, and the leading "; "
    // puts the separator back. A prefix of "M; 0x1A2B; " thus gives "; 0x1A2B; network", with no
    // kind label.
    EXPECT_EQ(afterHeader(readFile(net)),
              "; " + prefix().substr(prefix().find("0x")) + "network\n");
    EXPECT_EQ(sessionLines(), ""); // kind 92 never goes to the session log
}

TEST_F(Lines, TextsAboveFourKilobytesAreCut) {
    startSession();
    // 4096 is the longest text written whole. One character more is cut back to 4096 and marked
    // with " ...".
    const std::string exact(4096, 'a');
    const std::string over(4097, 'b');
    trace(90, const_cast<char*>(exact.c_str()));
    tracef(90, "%s", over.c_str());
    EXPECT_EQ(sessionLines(), prefix() + "INFORMATION     ; " + exact + "\n" + prefix() +
                                  "INFORMATION     ; " + std::string(4096, 'b') + " ...\n");
}

TEST_F(Lines, BufferLengthsTakeTheirCharacters) {
    startSession();
    traceBuffer(90, "abcdefgh", 5);
    traceBuffer(90, "abcdefgh", 0);  // whole text
    traceBuffer(90, "abc\0def", 7);  // ends at the NUL
    traceBuffer(90, "abcdefgh", -1); // nothing
    traceBuffer(90, nullptr, 3);     // nothing
    // Length 0 means the whole text for the narrow call but nothing for the wide one.
    traceBufferw(90, L"wxyz", 0);    // nothing
    traceBufferw(90, L"wxyz", 2);
    // The length counts wide characters, not bytes written: U+263A becomes three UTF-8 bytes and
    // the lone surrogate a '?', so 2 characters give 4 bytes.
    traceBufferw(90, L"\x263A\xD800", 2); // no narrow form: the default character
    const std::string p = prefix() + "INFORMATION     ; ";
    // Eight calls leave five lines, as the three marked "nothing" do not even write an empty one.
    EXPECT_EQ(sessionLines(),
              p + "abcde\n" + p + "abcdefgh\n" + p + "abc\n" + p + "wx\n" + p + "\xE2\x98\xBA?\n");
}

// The label shows the characters used, not the argument: 5 of 8 in the first call, and 8 for a
// length of 0.
TEST_F(Lines, ByteCountLabelsCountTheTextTaken) {
    startSession();
    traceBuffer(1, "abcdefgh", 5);
    traceBuffer(3, "abcdefgh", 0);
    EXPECT_EQ(sessionLines(), prefix() + "SEND     5 bytes; abcde\n" + prefix() +
                                  "SEND BUFFER 8 bytes; abcdefgh\n");
}

TEST_F(Lines, WithoutSessionLogTheLineIsDroppedAlsoForTheViewer) {
    // No startSession here, so the master flag is set by hand. Otherwise the flag, not the absent
    // log, could explain the dropped line.
    traceSetMode(VXTRACE_MODE_MASTER, 1);
    auto viewer = plat::WindowMessageReceiver::create("MfxTraceWindow");
    ASSERT_TRUE(viewer);
    trace(1, const_cast<char*>("nowhere"));
    EXPECT_FALSE(viewer->receive(0));
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 0); // no session log is set
}

TEST_F(Lines, ModeIndexesOutsideTheTableChangeNothing) {
    const std::string log = startSession();
    traceSetMode(15, 1);
    traceSetMode(-1, 1);
    traceSetMode(1000, 1);
    // Each of these kinds needs a flag, so a stray write that hit one of their flags would show up
    // as an active kind.
    for (int kind : {4, 5, 7, 22, 26, 92})
        EXPECT_EQ(traceIsActive(kind), 0) << kind;
    // The fields beside the flags are untouched: the session log still takes lines.
    trace(90, const_cast<char*>("still here"));
    EXPECT_EQ(sessionLines(), prefix() + "INFORMATION     ; still here\n");
}

TEST_F(Lines, ModuleNameIsCutTo27Characters) {
    startSession();
    // Of the 40 digits the first 27 stay, ending in the third run's 6. The empty and null names
    // that follow must leave this name in place.
    traceSetModuleA("0123456789012345678901234567890123456789");
    traceSetModuleA(""); // ignored
    traceSetModuleA(nullptr);
    trace(90, const_cast<char*>("x"));
    // A lone surrogate in a module name turns into '.', where traceBufferw writes '?'.
    traceSetModuleW(L"Wide\xD800");
    trace(90, const_cast<char*>("y"));
    EXPECT_EQ(sessionLines(), prefix("012345678901234567890123456") + "INFORMATION     ; x\n" +
                                  prefix("Wide.") + "INFORMATION     ; y\n");
}

TEST_F(Lines, ViewerGetsTheLineBehindItsMarker) {
    startSession();
    auto viewer = plat::WindowMessageReceiver::create("MfxTraceWindow");
    ASSERT_TRUE(viewer);
    trace(90, const_cast<char*>("to viewer"));
    const std::string line = prefix() + "INFORMATION     ; to viewer\n";
    auto m = viewer->receive(1000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dwData, 0x6E697774u);
    EXPECT_EQ(m->bytes, "--- " + line);

    traceSetMode(VXTRACE_MODE_NO_VIEWER, 1);
    trace(90, const_cast<char*>("file only"));
    // The flag silences only the viewer; the comparison at the end still expects "file only" in
    // the log.
    EXPECT_FALSE(viewer->receive(0));
    traceSetMode(VXTRACE_MODE_NO_VIEWER, 0);

    // A viewer that closed is replaced by the next one of the class.
    viewer.reset();
    trace(90, const_cast<char*>("lost"));
    // Created after "lost" was traced, so the first message it receives must be "found again".
    // This shows that a vanished window does not end delivery for good.
    auto next = plat::WindowMessageReceiver::create("MfxTraceWindow");
    ASSERT_TRUE(next);
    trace(90, const_cast<char*>("found again"));
    m = next->receive(1000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes, "--- " + prefix() + "INFORMATION     ; found again\n");
    EXPECT_EQ(sessionLines(), line + prefix() + "INFORMATION     ; file only\n" + prefix() +
                                  "INFORMATION     ; lost\n" + prefix() +
                                  "INFORMATION     ; found again\n");
}

TEST_F(Lines, FormattedLinesGrowTheirBufferUpTo32768) {
    startSession();
    tracef(90, "%d-%s", 42, "x");
    const std::string big(20000, 'c');
    tracef(90, "%s", big.c_str()); // needs a grown buffer; written cut
    // With its terminating NUL this text needs 32769 characters, one more than the limit, and the
    // whole line is dropped instead of cut. The empty and null formats below write nothing either.
    const std::string tooBig(32768, 'd');
    tracef(90, "%s", tooBig.c_str()); // does not fit the largest buffer
    tracef(90, "");
    tracef(90, nullptr);
    const std::string p = prefix() + "INFORMATION     ; ";
    EXPECT_EQ(sessionLines(), p + "42-x\n" + p + std::string(4096, 'c') + " ...\n");
}

TEST_F(Lines, BadArgumentListWritesTheErrorLine) {
    startSession();
    tracef(90, "%ls", L"\xD800"); // no narrow form: formatting fails
    // In a wide format %s takes a narrow string, and these bytes are not valid UTF-8, so the
    // conversion fails. The error line then carries the format itself and the ERROR label,
    // although kind 90 was asked for.
    tracefw(90, L"%s", "\xFF\xFE");
    // %ls needs no conversion in a wide format, so formatting succeeds. The surrogate becomes '.'
    // only when the finished line is narrowed.
    tracefw(90, L"%d %ls", 7, L"\x263A\xD800");
    const std::string e = prefix() + "ERROR           ; Wrong parameterlist during trace of: ";
    EXPECT_EQ(sessionLines(),
              e + "%ls\n" + e + "%s\n" + prefix() + "INFORMATION     ; 7 \xE2\x98\xBA.\n");
}

} // namespace
} // namespace tracetest
