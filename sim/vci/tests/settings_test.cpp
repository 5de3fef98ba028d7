// The settings of simvci from a file and its command line, and the program itself: its ready
// line, replies from its settings, its log of command lines and its orderly end.
#include "simvci/SimVciCommandLine.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

namespace {

using namespace simvci;

// Both sources fill one SimVciSettings, so what they script adds up: the file gives two replies
// and a silent command, and --drop adds a fourth entry. The delay does not count as an entry of
// its own, because it lands in the one reply-raw already made for CONN READINFO.
TEST(SimVciSettings, DirectivesFromFileAndCommandLine) {
    SimVciSettings s;
    std::string error;
    // In reply-raw the parser receives a backslash and an n and turns them into a line feed
    // itself, whereas a plain reply gets its line feed appended: "100 1000" becomes "100 1000\n".
    ASSERT_TRUE(parseSimVciSettings("# a VCI on the bench\n"
                                    "port 0\n"
                                    "\n"
                                    "voltage OBD16=-250\n"
                                    "reply PM GETVOLTAGE ID1 BLOCKING => 100 1000\n"
                                    "reply-raw CONN READINFO=>100- a\\n100 b\\n\n"
                                    "delay CONN READINFO=>250\n"
                                    "silent PM GETVOLTAGE VPRG BLOCKING\r\n",
                                    s, error))
        << error;
    // An option is the directive's name behind two dashes with its value in the next argument. The
    // welcome text is given without a line end, and the parser adds it.
    ASSERT_TRUE(parseSimVciCommandLine({"--welcome", "100 WLAN 09 654321 reserved V1 41",
                                        "--idle-timeout-ms", "5000", "--drop", "UTASK STOP"},
                                       s, error))
        << error;
    EXPECT_EQ(s.config.port, 0);
    EXPECT_EQ(s.config.voltagesMv.at("OBD16"), -250);
    EXPECT_EQ(s.config.welcome, "100 WLAN 09 654321 reserved V1 41\n");
    EXPECT_EQ(s.config.idleTimeoutMs, 5000u);
    ASSERT_EQ(s.scripts.size(), 4u);
    EXPECT_EQ(s.scripts[0].first, "PM GETVOLTAGE ID1 BLOCKING");
    EXPECT_EQ(s.scripts[0].second.bytes, "100 1000\n");
    EXPECT_EQ(s.scripts[1].second.bytes, "100- a\n100 b\n");
    EXPECT_EQ(s.scripts[1].second.delayMs, 250u);
    EXPECT_TRUE(s.scripts[2].second.silent);
    EXPECT_TRUE(s.scripts[3].second.drop);
}

TEST(SimVciSettings, DeviceDirectives) {
    testkit::CTempDir dir;
    const std::string keys = dir.file("vci.keys");
    // The unnamed stream is closed at the end of this statement, so the key file is complete
    // before the parser is told of it.
    std::ofstream(keys) << "InitialWords=01234567 89ABCDEF FEDCBA98 76543210 0\n";
    SimVciSettings s;
    std::string error;
    // A task's command is split at the space into program and argument, while the values of
    // --selftest-log and --file have their written-out \n decoded.
    ASSERT_TRUE(parseSimVciCommandLine(
        {"--auth-keys", keys, "--wlan", "off", "--task", "app=>/bin/sleep 5", "--pdufw-port",
         "6801", "--selftest-task", "diag", "--selftest-log", "1 a\\n", "--cyclic-logs", "3",
         "--file", "/_system/update/VERSION.TXT=>appl:x:2:0:9\\n"},
        s, error))
        << error;
    EXPECT_EQ(s.config.authKeyFile, keys);
    EXPECT_FALSE(s.config.wlan);
    EXPECT_EQ(s.config.tasks.at("app"), (std::vector<std::string>{"/bin/sleep", "5"}));
    EXPECT_EQ(s.config.pdufwPort, 6801);
    EXPECT_EQ(s.config.selfTestTask, "diag");
    EXPECT_EQ(s.config.selfTestLog, "1 a\n");
    EXPECT_EQ(s.config.cyclicLogs, 3);
    EXPECT_EQ(s.config.files.at("/_system/update/VERSION.TXT"), "appl:x:2:0:9\n");
}

TEST(SimVciSettings, BadDirectivesAreNamed) {
    struct Row {
        const char* text;
        const char* message;
    };
    for (Row r :
         {Row{"voltage OBD99=5", "line 1: unknown pin 'OBD99'"},
          Row{"\nport 70000", "line 2: '70000' is not a number up to 65535"},
          Row{"reply CONN KEEPALIVE", "line 1: expected LINE=>VALUE, not 'CONN KEEPALIVE'"},
          Row{"reply-raw A B=>\\q", "line 1: bad escape in the reply for 'A B'"},
          Row{"fly away", "line 1: unknown setting 'fly'"},
          Row{"task app=>bin/app", "line 1: task 'app' needs the absolute path of its program"},
          Row{"cyclic-logs 11", "line 1: '11' is not a number up to 10"},
          Row{"file VERSION.TXT=>x", "line 1: file needs an absolute path and a content, not "
                                     "'VERSION.TXT=>x'"},
          Row{"settings other.txt", "line 1: settings files do not nest"}}) {
        SimVciSettings s;
        std::string error;
        EXPECT_FALSE(parseSimVciSettings(r.text, s, error)) << r.text;
        EXPECT_EQ(error, r.message);
    }
    SimVciSettings s;
    std::string error;
    // Errors from the command line name the option instead of a line number.
    EXPECT_FALSE(parseSimVciCommandLine({"--port"}, s, error));
    EXPECT_EQ(error, "--port needs a value (N)");
    EXPECT_FALSE(parseSimVciCommandLine({"stray"}, s, error));
    // Control bytes become \x and two hex digits, and a backslash is doubled, so a received line
    // stays one line in the log and an escape cannot be mistaken for typed text.
    EXPECT_EQ(escapeText(std::string("a\r\n\\", 4)), "a\\x0D\\x0A\\\\");
}

// Port 0 leaves the choice of the port to the system, so the ready line is the only way for the
// test to learn where to connect.
TEST(SimVciProgram, ServesItsSettingsLogsEveryLineAndEndsOnSigterm) {
    testkit::CTempDir dir;
    std::string settings = dir.file("vci.txt");
    std::ofstream(settings) << "voltage ID1=3900\nreply CONN READINFO=>100 bench VCI\n";
    testkit::CChildProcess child;
    ASSERT_TRUE(child.startPiped({SIMVCI_PATH, "--port", "0", "--settings", settings}));
    std::string line;
    ASSERT_TRUE(child.readLine(line));
    ASSERT_EQ(line.rfind("simvci ready address=127.0.0.1 port=", 0), 0u) << line;
    // The port follows the last '=' of the line; an earlier one belongs to the address.
    uint16_t port = uint16_t(std::stoul(line.substr(line.rfind('=') + 1)));

    int fd = canbus::test::connectTcp(port);
    ASSERT_GE(fd, 0);
    std::string got;
    ASSERT_TRUE(canbus::test::readUntil(fd, got, "\n"));
    // The L ends the hex escape \x01; a letter from A to F in its place would be read as part of
    // the number.
    canbus::test::sendText(fd, "PM GETVOLTAGE ID1 BLOCKING\nCONN READINFO\nBAD\x01LINE X\n");
    got.clear();
    ASSERT_TRUE(canbus::test::readUntil(fd, got, "CSD: Unknown Command\n"));
    EXPECT_EQ(got, "100 3900\n100 bench VCI\n204 CSD: Unknown Command\n");
    ::close(fd);

    std::vector<std::string> lines;
    // The size is tested before reading, so that the loop does not wait for a sixth line while the
    // program is still running.
    while (lines.size() < 5 && child.readLine(line))
        lines.push_back(line.substr(line.find(" ms ") + 4)); // without the time
    EXPECT_EQ(lines,
              (std::vector<std::string>{"conn 1 opened", "conn 1: PM GETVOLTAGE ID1 BLOCKING",
                                        "conn 1: CONN READINFO", "conn 1: BAD\\x01LINE X",
                                        "conn 1 closed by the client"}));
    // The signal handler only sets a flag and main then returns 0, so this also shows that the
    // process was not killed by the signal.
    EXPECT_EQ(child.stop(SIGTERM), 0);
}

TEST(SimVciProgram, RefusesAnAddressOutsideLoopback) {
    testkit::CChildProcess child;
    ASSERT_TRUE(child.startPiped({SIMVCI_PATH, "--address", "0.0.0.0", "--port", "0"}));
    // main returns 1 when the server does not start, which is what an address outside 127.x.y.z
    // leads to.
    EXPECT_EQ(child.wait(), 1);
}

} // namespace
