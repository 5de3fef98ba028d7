// The README's road by hand: the shell block of its "By hand" section, taken from the README as
// it stands, run from the top folder with free ports and a private temporary folder.
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The first ```sh block after the "## By hand" heading; empty when there is none.
std::string byHandBlock(const std::string& readme) {
    const size_t section = readme.find("\n## By hand\n");
    if (section == std::string::npos) return "";
    const size_t open = readme.find("\n```sh\n", section);
    const size_t next = readme.find("\n## ", section + 1);
    if (open == std::string::npos || (next != std::string::npos && open > next)) return "";
    const size_t from = open + 7;
    const size_t close = readme.find("\n```\n", from);
    return close == std::string::npos ? "" : readme.substr(from, close + 1 - from);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ReadmeRoad, TheByHandBlockReadsTheVinThreeTimes) {
    const std::string block = byHandBlock(testkit::readFile(VDIAG_SOURCE_DIR "README.md"));
    ASSERT_FALSE(block.empty()) << "README.md has no shell block under \"## By hand\"";
    testkit::CTempDir tmp("vrd_");
    ASSERT_TRUE(tmp.ok());
    const uint16_t enginePort = testkit::freeLoopbackPort();
    uint16_t csdPort = testkit::freeLoopbackPort();
    while (csdPort == enginePort)
        csdPort = testkit::freeLoopbackPort();
    ASSERT_NE(enginePort, 0);
    ASSERT_NE(csdPort, 0);
    const std::string build = fs::path(testkit::builtProgram("")).parent_path().parent_path();

    // A session of its own, so that whatever the block left running goes with it.
    const std::string script = std::string("cd '") + VDIAG_SOURCE_DIR + "'\n" +
                               "trap 'kill $(jobs -p) 2>/dev/null' EXIT\n" + block;
    testkit::CChildProcess road;
    ASSERT_TRUE(road.start("/usr/bin/setsid", {"bash", "-euo", "pipefail", "-c", script},
                           {{"B", build},
                            {"TMPDIR", tmp.path()},
                            {"CC", VDIAG_CC},
                            {"PDUFW_PORT", std::to_string(enginePort)},
                            {"CSD_PORT", std::to_string(csdPort)}},
                           tmp.file("road.log")));
    const pid_t session = road.pid();
    const int code = road.wait(120000);
    ::kill(-session, SIGKILL);
    const std::string out = testkit::readFile(tmp.file("road.log"));
    EXPECT_EQ(code, 0) << out;

    const std::string vin = "WVWZZZ1JZ3W386752";
    EXPECT_EQ(count(out, "VIN read from the ECU at 0x7E8 (22 F1 90): " + vin), 1u) << out;
    EXPECT_EQ(count(out, "\nVIN: " + vin), 2u) << out; // the D-PDU API and the J2534 reads

    // The engine's normal start and clients show no error line.
    std::string folder;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        if (fs::exists(e.path() / "pdufw.log")) folder = e.path();
    ASSERT_FALSE(folder.empty()) << "the block left no pdufw.log";
    const std::string engineLog = testkit::readFile(folder + "/pdufw.log");
    EXPECT_NE(engineLog.find("engine listening on port"), std::string::npos);
    for (const std::string& line : testkit::splitLines(engineLog)) {
        std::string lower = line;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("error"), std::string::npos) << "pdufw: " << line;
    }
}

} // namespace
