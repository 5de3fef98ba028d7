// vxscript as a process over the real toolkit library and two simvci VCIs, numbers 07 and 08,
// on loopback addresses of their own: each mode from the command line or a script, what the
// VCIs received, and what the program printed.
#include "script_road.h"

#include "testkit/LoopbackPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using programtest::Vci;
using scripttest::Lines;
using scripttest::Outcome;
using scripttest::ScriptRoad;

// The output of a run whose attach was answered with 262, the code that the factory reset test
// below makes its VCI reply.
std::string refusedConnect() {
    return "VondaToolkitConnect (Code: 262)\n\n";
}

TEST_F(ScriptRoad, ShowVersionListsTheSoftwareOfTheVciOfTheSerialNumber) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    // Both VCIs are running, so only the serial filter can bring the count down to 1.
    const Outcome r = run({"/showversion", "/sn=" + std::to_string(kSerial8)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nDevices found: 1\nUse device 08 (SN:190008)\n" + versions() + "\n");
    // Finding a VCI doesn't attach to it. The one that was filtered out must have no CONN ATTACH
    // at all, and the chosen one exactly one.
    EXPECT_EQ(attaches(*a), 0u);
    EXPECT_EQ(attaches(*b), 1u);
}

TEST_F(ScriptRoad, ConfigureMovesTheVciWhichTheNextRunFindsByItsNewNumber) {
    auto a = vci(7, kSerial7, {"--drop", "LAN COMMIT"}), b = vci(8, kSerial8);
    const std::string moved = testkit::freeLoopbackAddress(4349);
    // An ASSERT, because an empty address would turn /ip= into a different request and make the
    // rest of the test meaningless.
    ASSERT_FALSE(moved.empty());
    const Outcome r = run({"/number=9", "/ip=" + moved + "/16", "/gateway=127.0.0.1",
                           "/sn=" + std::to_string(kSerial7)});
    EXPECT_EQ(r.status, 0);
    // The program prints the values as they were typed, so the number reads 9 here, while the VCI
    // is sent the two-digit 09 checked below.
    EXPECT_EQ(r.out, "\nDevices found: 1\nUse device 07 (SN:190007)\n- Run Config Nr:9 IP:" +
                         moved + "/16 Gateway:127.0.0.1\n");
    const Lines lines = commandLines(*a);
    // Only the presence of each command is checked, not the order. On a mismatch the full list of
    // received commands is printed.
    for (const std::string& line : Lines{"SYSTEM SETNAME 09", "LAN SETIPADDR " + moved + "/16",
                                         "LAN SETGATEWAY 127.0.0.1", "LAN COMMIT"})
        EXPECT_TRUE(has(lines, line)) << line << "\n" << testing::PrintToString(lines);
    EXPECT_EQ(attaches(*b), 0u);
    // The VCI restarted at its new address; only there can the next run reach it.
    ASSERT_TRUE(a->waitForLine("ready address=" + moved));
    // The search now goes by the new number 9, and the unchanged serial number in the output shows
    // that it is the same VCI.
    const Outcome again = run({"/showversion", "/nr=9"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "\nDevices found: 1\nUse device 09 (SN:190007)\n" + versions() + "\n");
    EXPECT_EQ(a->currentAddress(), moved);
    // One attach came from the configuring run and one from this run. The simulated VCI keeps its
    // command list across its restart.
    EXPECT_EQ(attaches(*a), 2u);
}

TEST_F(ScriptRoad, TheSameNumberIsNotSentButTheConfigurationIs) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    // The number given is the one that the VCI already has, and there is no address, so the
    // configuration record stays empty.
    const Outcome r = run({"/number=7", "/sn=" + std::to_string(kSerial7)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\nDevices found: 1\nUse device 07 (SN:190007)\n- Run Config Nr:7 IP: Gateway:\n");
    const Lines lines = commandLines(*a);
    // The query shows that the configuration was still carried out on the VCI. Without it, the
    // check for missing SET commands would also pass if the program had done nothing.
    EXPECT_TRUE(has(lines, "SYSTEM GETCASTMODE"));
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("SYSTEM SETNAME", 0) == 0 || l.rfind("LAN SET", 0) == 0;
    }));
}

TEST_F(ScriptRoad, SelfdiagRunsThePackageAndPrintsItsResult) {
    // The task name given to the simulated VCI has to be the application named in the package's
    // selftest.ini, selfDiag, since that is the name the toolkit starts, as checked below.
    auto a = vci(7, kSerial7),
         b = vci(8, kSerial8,
                 {"--selftest-port", "4002", "--selftest", "PS=40,END", "--selftest-task",
                  "selfDiag", "--selftest-log", "1 2.0.0\\n2 end\\n3 08\\n5 3 odd\\n"});
    const std::string package = selftestPackage();
    const Outcome r = run({"/selfdiag=" + package, "/sn=" + std::to_string(kSerial8)});
    EXPECT_EQ(r.status, 0);
    // The result line comes after the line announcing the self-test, and the package is printed
    // with its full path.
    EXPECT_EQ(r.out, "\nDevices found: 1\nUse device 08 (SN:190008)\n- Run selftest " + package +
                         "\n- Selftest result: 1\n");
    const Lines lines = commandLines(*b);
    EXPECT_TRUE(has(lines, "UTASK START selfDiag"));
    EXPECT_EQ(attaches(*a), 0u);
}

TEST_F(ScriptRoad, UpdateOfAllVcisUpdatesBoth) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    const std::string package = updatePackage();
    const std::string updating = "- Update firmware " + package + "\n";
    // With /all, two found VCIs are accepted; the same command without it is refused in a test
    // further down.
    const Outcome r = run({"/update=" + package, "/all"});
    EXPECT_EQ(r.status, 0);
    // The VCIs are handled one after the other, 07 before 08. A failed step would add a line with
    // its code, so the exact text also shows that both updates succeeded.
    EXPECT_EQ(r.out, "\nDevices found: 2\nUse device 07 (SN:190007)\n" + updating +
                         "Use device 08 (SN:190008)\n" + updating);
    for (Vci* v : {a.get(), b.get()}) {
        const Lines lines = commandLines(*v);
        EXPECT_TRUE(has(lines, "FILE UPLOAD update.zip")) << testing::PrintToString(lines);
        EXPECT_TRUE(has(lines, "FILE EXTRACT update.zip"));
        // The update ends with the VCI's restart, and it is attached again.
        EXPECT_TRUE(has(lines, "PM RESET"));
    }
}

TEST_F(ScriptRoad, BadValuesOfTheCommandLineEndWithOneLineAndReachNoVci) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The program looks for VCIs and names the chosen one before it checks the values, so these
    // lines come ahead of the error for a bad address or number.
    const std::string found = "\nDevices found: 1\nUse device 07 (SN:190007)\n";
    // The first two cases find a VCI and then fail on the value. In the third, the serial number
    // is too long for any VCI, so the search itself comes back empty.
    const Case cases[] = {
        {{"/ip=300.1.2.3/40", "/sn=190007"}, found + "Error: Invalid IP address '300.1.2.3/40'\n"},
        {{"/number=abc", "/nr=7"}, found + "Error: Invalid logical number 'abc'\n"},
        {{"/showversion", "/sn=" + std::string(30, '9')},
         "\nDevices found: 0\n\nError: No devices found\n\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        // The exit status stays 0 after a bad value, so a caller can tell the failure only from
        // the printed text.
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    // The VCI 07 was found and named in two of the cases, yet it must not have been attached: the
    // values are checked before any connection is made.
    EXPECT_EQ(attaches(*a), 0u);
    EXPECT_EQ(attaches(*b), 0u);
}

TEST_F(ScriptRoad, AnUpdateWithoutAllNeedsExactlyOneVci) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    // The package is a valid one, so the number of VCIs found is the only thing that can stop this
    // run.
    const Outcome r = run({"/update=" + updatePackage()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\nDevices found: 2\n\nError: Too much devices found\n\n");
    EXPECT_EQ(attaches(*a), 0u);
    EXPECT_EQ(attaches(*b), 0u);
}

TEST_F(ScriptRoad, ARejectedUpdateIsReportedAndOfferedAgain) {
    // The VCI takes the upload but answers the extraction with 280. The program reports this as
    // code 646 of the update call, not as the VCI's own number.
    auto a = vci(7, kSerial7, {"--reply", "FILE EXTRACT=>280 external power"}),
         b = vci(8, kSerial8);
    const std::string package = updatePackage();
    const std::string pass = "\nDevices found: 1\nUse device 07 (SN:190007)\n- Update firmware " +
                             package + "\nVondaToolkitUpdateFirmware (Code: 646)\n\n";
    const Outcome r = run({"/script=" + file("rejected.txt", "SN=190007\nUPDATE=" + package +
                                                                 "\nEXECUTE\nEXECUTE\n")});
    EXPECT_EQ(r.status, 0);
    // Both EXECUTE lines give the same output. A VCI whose update failed isn't counted as updated,
    // so the second pass finds it again instead of reporting that there are no devices.
    EXPECT_EQ(r.out, pass + pass);
    const Lines lines = commandLines(*a);
    // Two uploads show that the second pass really tried the update again and didn't just repeat
    // the message.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "FILE UPLOAD update.zip"), 2)
        << testing::PrintToString(lines);
    EXPECT_EQ(attaches(*b), 0u);
}

TEST_F(ScriptRoad, FactoryResetResetsTheVciOfTheSerialNumber) {
    auto a = vci(7, kSerial7), b = vci(8, kSerial8);
    const Outcome r = run({"/factoryreset", "/sn=" + std::to_string(kSerial7)});
    EXPECT_EQ(r.status, 0);
    // The reset prints no line of its own, so the command received by the VCI is the only evidence
    // that it took place.
    EXPECT_EQ(r.out, "\nDevices found: 1\nUse device 07 (SN:190007)\n");
    EXPECT_TRUE(has(commandLines(*a), "SYSTEM FACTORYDEFAULTS"));
    EXPECT_EQ(attaches(*b), 0u);
}

TEST_F(ScriptRoad, AScriptsFactoryResetWhoseConnectionFailsRunsAgainOnTheNextLine) {
    // The VCI refuses each attach, so every pass ends at the connection and the reset request
    // stays set in the script's state.
    auto a = vci(7, kSerial7, {"--reply", "CONN ATTACH=>262 refused"}), b = vci(8, kSerial8);
    const Outcome r =
        run({"/script=" + file("reset.txt", "SN=190007\nFACTORYRESET\nNUMBER=12\nALL\n")});
    EXPECT_EQ(r.status, 0);
    const std::string pass = "\nDevices found: 1\nUse device 07 (SN:190007)\n" + refusedConnect();
    // FACTORYRESET runs a pass at once. As the request is still set, the lines NUMBER=12 and ALL
    // each run one more, which makes three. The SN line comes before the request and runs none.
    EXPECT_EQ(r.out, pass + pass + pass);
    EXPECT_FALSE(has(commandLines(*a), "SYSTEM FACTORYDEFAULTS"));
}

TEST_F(ScriptRoad, ScriptFilesOfBadBytesAreReadLineByLine) {
    // A VCI that no line's filter chooses (the toolkit starts faster when one answers).
    auto b = vci(8, kSerial8);
    const std::string none = "\nDevices found: 0\n\nError: No devices found\n\n";
    std::string binary;
    // The factor 37 is odd, so any 256 steps in a row produce each byte value once, zero bytes and
    // line ends among them. The first bytes are 11, 48 and 85. The content is the same on every
    // run, and no line of it starts a pass.
    for (int i = 0; i < 9000; ++i)
        binary += char((i * 37 + 11) & 0xFF);
    struct Case {
        const char* name;
        std::string text;
        std::string out;
    };
    // In LongLine the first piece ends after the 4094 x, so the remainder reads as EXECUTE. In
    // HighBytes only the last line is a keyword, in spite of its carriage return, and its bad
    // address goes unreported because no VCI is found. NoLineEnd shows that the last line counts
    // without a line end.
    const Case cases[] = {
        // A line longer than a piece: each piece is a line, the second one a keyword here.
        {"LongLine", "SN=1\n" + std::string(4094, 'x') + "EXECUTE\n", none},
        {"LongValue", "SN=" + std::string(9997, '1') + "\nEXECUTE\n", none},
        {"HighBytes", "SN=\xE9\xFF\n\xE9\xFF=EXECUTE\nIP=10.0.0.\xE9\nEXECUTE\r\n", none},
        {"NoLineEnd", "SN=1\nEXECUTE", none},
        {"Binary", binary, ""},
    };
    for (const Case& c : cases) {
        // All cases use the same file name; file() truncates it, so nothing of a longer earlier
        // text remains.
        const Outcome r = run({"/script=" + file("bytes.txt", c.text)});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
    EXPECT_EQ(attaches(*b), 0u);
}

} // namespace
