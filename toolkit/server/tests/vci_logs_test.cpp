/*
 * Checks how cyclic logs are fetched from a VCI, packed into one zip archive and later removed by
 * age. An in-memory VCI hands its logs to the real fetch code, which writes into a temporary
 * folder, and the tests then compare that folder and the VCI's remaining files. The fixture pins
 * local time to 17 December 2026, 11:02:03, so archive names and ages come out the same on every
 * run.
 */
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "tkserver/vci_logs.h"
#include "trace_recorder.h"
#include "zip_fixture.h"

#include <ctime>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utime.h>

namespace {

// A VCI holding cyclic logs 0 to count-1.
class FakeVciFiles final : public tk::IVciLogFiles {
  public:
    explicit FakeVciFiles(int count) {
        for (int n = 0; n < count; ++n)
            files.insert("/cyclic_" + std::to_string(n) + ".log");
    }
    // Answers 100 when the log exists and 242 when it doesn't, the same codes as Delete, so a
    // second Delete of one log gives 242.
    int32_t Download(const char* vciFile, const char* localPath) override {
        if (!files.count(vciFile)) return 242;
        std::ofstream(localPath) << "log of " << vciFile << "\n";
        return 100;
    }
    int32_t Delete(const char* vciFile) override { return files.erase(vciFile) ? 100 : 242; }
    std::set<std::string> files;
};

// Fails at Create already, which stands for an archive that can't be made.
class RefusingWriter final : public tk::ILogArchiveWriter {
  public:
    bool Create(const char*) override { return false; }
    bool Add(const char*, const char*) override { return false; }
    bool Close() override { return false; }
};

// Skips dot names, and gives an empty set for a folder that can't be opened.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

plat::LocalTime fixedLogTime() {
    return ziptest::localTime(2026, 12, 17, 11, 2, 3);
}

class VciLogs : public ::testing::Test {
  protected:
    void SetUp() override { plat::setLocalTimeSource(&fixedLogTime); }
    void TearDown() override { plat::setLocalTimeSource(nullptr); }
    testkit::CTempDir dir_{"h37log_"};
};

// The serial number is padded to six digits, so 12345 becomes 012345, followed by the date and
// time of the fixed clock.
TEST_F(VciLogs, CyclicLogsArePackedIntoOneArchive) {
    FakeVciFiles vci(4);
    auto writer = tk::TkMakeZipLogWriter();
    EXPECT_EQ(tk::TkFetchCyclicLogs(vci, dir_.path().c_str(), 12345, fixedLogTime(), 0, *writer),
              4);
    EXPECT_TRUE(vci.files.empty()); // each fetched log deleted on the VCI
    const std::string archive = "Podlink_012345_20261217_110203.zip";
    // Comparing the whole set also proves that the loose logs are gone once packed.
    EXPECT_EQ(filesIn(dir_.path()), std::set<std::string>{archive});

    const std::string listing = testkit::runForOutput({"/usr/bin/unzip", "-t", dir_.file(archive)});
    EXPECT_NE(listing.find("No errors detected"), std::string::npos) << listing;
    for (int n = 0; n < 4; ++n)
        EXPECT_NE(listing.find("Podlink_012345_20261217_110203_" + std::to_string(n) + ".log"),
                  std::string::npos)
            << listing;
}

TEST_F(VciLogs, MissingFolderOrArchiveKeepsTheLogs) {
    TraceRecorder trace;
    FakeVciFiles vci(2);
    auto writer = tk::TkMakeZipLogWriter();
    EXPECT_EQ(tk::TkFetchCyclicLogs(vci, dir_.file("none").c_str(), 1, fixedLogTime(), 0, *writer),
              0);
    EXPECT_TRUE(trace.has(tk::kTraceError, "Path for logfiles of cyclic logger doesn't exist"));
    EXPECT_EQ(vci.files.size(), 2u);

    RefusingWriter refusing;
    // The result counts the fetched logs, so it is 2 although no archive was made.
    EXPECT_EQ(tk::TkFetchCyclicLogs(vci, dir_.path().c_str(), 1, fixedLogTime(), 0, refusing), 2);
    EXPECT_EQ(filesIn(dir_.path()).size(), 2u); // not packed, not deleted
}

TEST_F(VciLogs, OldArchivesRemovedAfterTheKeptDays) {
    const std::string old = dir_.file("Podlink_000001_20261214_100000.zip");
    const std::string other = dir_.file("Other_000001_20261214_100000.zip");
    for (const std::string& f : {old, other}) {
        std::ofstream(f) << "x";
        // Set after the stream has closed, since writing would renew the file time; tm_mon counts
        // from 0, so 11 is December.
        tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 14; // three days before the 17th
        t.tm_hour = 12;
        t.tm_isdst = -1;
        const utimbuf times{mktime(&t), mktime(&t)};
        ASSERT_EQ(utime(f.c_str(), &times), 0);
    }
    RefusingWriter writer; // nothing to pack
    // Three days old and three kept: both files stay. With two kept, the Podlink archive goes
    // although its serial number differs from the pattern's, while the Other one stays.
    tk::TkPackLogFiles(3, dir_.path().c_str(), "Podlink_000002_*.log", writer);
    EXPECT_EQ(filesIn(dir_.path()).size(), 2u);
    tk::TkPackLogFiles(2, dir_.path().c_str(), "Podlink_000002_*.log", writer);
    EXPECT_EQ(filesIn(dir_.path()), std::set<std::string>{"Other_000001_20261214_100000.zip"});
}

} // namespace
