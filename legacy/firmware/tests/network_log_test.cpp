// The network error log in the application-data folder: the header of a new file, the two
// entry forms.
#include "legacyfw/fw_layer_row.h"
#include "legacyfw/si_network_log.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/si_api.h"
#include "legacydrv/tl_backend_rows.h"

#include "platform/local_time.h"

#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Single-digit month, day and time parts, so the expected stamp 2026.03.07 08.09.05 also proves
// the zero padding.
plat::LocalTime fixedTime() {
    plat::LocalTime t;
    t.year = 2026, t.month = 3, t.day = 7, t.hour = 8, t.minute = 9, t.second = 5;
    return t;
}

// Points the log folder at a temporary one and stops the clock, so a test can compare the whole
// log file byte for byte. The data folder below it is not made here: the first entry has to create
// it.
class NetworkLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        setenv("VCI_PROGRAMDATA", (tmp_.path() + "/data").c_str(), 1);
        plat::setLocalTimeSource(fixedTime);
    }
    // Environment and time source belong to the whole process, so both are put back for the tests
    // that follow.
    void TearDown() override {
        plat::setLocalTimeSource(nullptr);
        unsetenv("VCI_PROGRAMDATA");
    }
    std::string log() const { return testkit::readFile(tmp_.file("data/Network.log")); }
    testkit::CTempDir tmp_{"netlog_"};
};

// Ends with its own line break, and an entry opens with another, which leaves a blank line between
// header and first entry.
const std::string kHeader = "Logfile for Slave Interface Network Errors\r\n"
                            "Timestamp           [ProcessID/ThreadID] Hint+Error\r\n";

// Code 1 writes the text alone after the stamp and drops the third argument. The negative codes
// add process and thread number, a media field and the error's number and text, and close with a
// line break of their own. Null texts come out empty, which leaves the doubled spaces around
// "Media=-".
TEST_F(NetworkLog, HeaderOnlyOnANewFileAndBothEntryForms) {
    EXPECT_STREQ(SINetworkLogName(), "Network.log");
    SINetworkLog(1, "connected to 127.0.0.1", "unused");
    // Built on the thread that makes the calls, since the entry names the calling thread.
    const std::string ids =
        "[" + std::to_string(getpid()) + "/" + std::to_string(OSCurrentThreadId()) + "]";
    SINetworkLog(-3, "TCPRecv", "port 4000");
    SINetworkLogText(-90, nullptr);
    SINetworkLog(-2, nullptr, nullptr);
    EXPECT_EQ(log(), kHeader + "\r\n2026.03.07 08.09.05 connected to 127.0.0.1" +
                         "\r\n2026.03.07 08.09.05 " + ids +
                         " TCPRecv Media=- port 4000 09302: timeout of slave handshake\r\n" +
                         "\r\n2026.03.07 08.09.05 " + ids +
                         "  Media=-  09970: error reading firmware file\r\n" +
                         "\r\n2026.03.07 08.09.05 " + ids +
                         "  Media=-  09301: malloc error (no memory left)\r\n");
}

// Four threads write 50 identical lines each, so the 200 expected entries read the same in
// whatever order they land. A second header, a torn line or a lost one breaks the comparison.
TEST_F(NetworkLog, WritersAtOnceWriteOneHeaderAndWholeEntries) {
    std::string expected = kHeader;
    for (int i = 0; i < 200; ++i)
        expected += "\r\n2026.03.07 08.09.05 line";
    // Several rounds on a new file each: the race for the header is run again every time.
    for (int round = 0; round < 10; ++round) {
        std::remove(tmp_.file("data/Network.log").c_str());
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([] {
                for (int i = 0; i < 50; ++i)
                    SINetworkLog(1, "line", "");
            });
        for (auto& w : writers)
            w.join();
        // Read only after all writers are joined; a fatal check ends the test at the first bad
        // round.
        ASSERT_EQ(log(), expected) << "round " << round;
    }
    // Nothing but the log is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.file("data")))
        names.push_back(e.path().filename().string());
    // A lock or temporary file left beside the log would show up here.
    EXPECT_EQ(names, std::vector<std::string>{"Network.log"});
}

TEST_F(NetworkLog, AFolderThatCannotBeMadeLosesTheEntry) {
    // A regular file stands where a parent folder would be needed, so the path below it cannot be
    // created. The temporary stream closes at the end of this statement, with the "x" on disk
    // before the log is tried.
    std::ofstream(tmp_.file("file")) << "x";
    setenv("VCI_PROGRAMDATA", tmp_.file("file/below").c_str(), 1);
    SINetworkLog(-3, "lost", "");
    EXPECT_EQ(testkit::readFile(tmp_.file("file")), "x");
}

// The driver layer reaches the log only through a row of functions held for the whole process. Its
// call returns 0 with or without a row, so only the file shows whether a line arrived.
TEST_F(NetworkLog, TheDriverLayersLogLineGoesThroughTheRowThisLibraryFills) {
    EXPECT_EQ(SINetworkLogLine("before the row"), 0);
    EXPECT_EQ(log(), "") << "no row: the line is lost";
    FWInstallLayerRow();
    EXPECT_EQ(SINetworkLogLine("channel 3 lost its link"), 0);
    EXPECT_EQ(SINetworkLogLine(nullptr), 0);
    // Takes the row out again, or the next run of this test in the same process would find its
    // first line logged. The two lines already written stay, the null one as a bare stamp.
    TLSetFirmwareRow(nullptr);
    EXPECT_EQ(log(), kHeader + "\r\n2026.03.07 08.09.05 channel 3 lost its link" +
                         "\r\n2026.03.07 08.09.05 ");
}

} // namespace
