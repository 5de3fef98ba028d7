/*
 * Checks which logs go into an archive, where the archive is put, which old archives are deleted
 * and what happens when a step fails. Most tests lay out files with chosen dates in their names,
 * start a session under the fixed clock, pack, and look at what is left on disk. Real archives are
 * judged by Python's zipfile module, so the writer is not checked by its own code. The folder and
 * date rules are tested directly with tables, failures with a writer that breaks at a chosen step,
 * and locking with a second process.
 */
#include "TraceFixture.h"

#include "log_packing.h"

#include "platform/robust_mutex.h"

#include <csignal>
#include <sys/wait.h>

namespace tracetest {
namespace {

using Packing = TraceFixture;

// Runs python's own zip checker on an archive; true when it finds the archive sound.
bool zipIsSound(const std::string& archive) {
    // The path stands in single quotes for the shell, so it may hold spaces but no single quote.
    const std::string cmd = "/usr/bin/python3 -m zipfile -t '" + archive + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Gives each member as name:method, joined by spaces and ended by a line feed; the result is empty
// when the command cannot be started.
std::string zipMembers(const std::string& archive) {
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
        "print(' '.join(i.filename + ':' + str(i.compress_type) for i in "
        "z.infolist()))\" '" +
        archive + "'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// Having nothing to pack is a success, and no empty archive is made.
TEST_F(Packing, OnlyTheCurrentLogPacksNothing) {
    startSession();
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 1);
    EXPECT_TRUE(exists(sessionLog()));
    EXPECT_FALSE(exists(logs_.file("Toolkit_20260105_140709.zip")));
}

TEST_F(Packing, OlderLogGoesIntoTheArchiveAndIsDeleted) {
    const std::string older = logs_.file("Toolkit_20260104_100000.log");
    const std::string content = "Start   : old\n" + std::string(5000, 'o') + "\n";
    writeFile(older, content);
    writeFile(logs_.file("Toolkit_20260105_080000.log"), "today\n"); // today's: stays
    writeFile(logs_.file("Toolkit_20260103_080000.log"), "");        // empty: stays
    writeFile(logs_.file("Other_20260103_080000.log"), "other\n");   // not ours: stays
    startSession();
    // The archive is stamped with the time of packing, so moving the clock gives it 140800 while
    // the session log keeps 140709.
    fixedNow() = at(2026, 1, 5, 14, 8, 0);
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 1);

    const std::string archive = logs_.file("Toolkit_20260105_140800.zip");
    ASSERT_TRUE(exists(archive));
    EXPECT_TRUE(zipIsSound(archive));
    EXPECT_EQ(zipMembers(archive), "Toolkit_20260104_100000.log:8\n"); // 8 is deflate
    EXPECT_FALSE(exists(older));
    EXPECT_TRUE(exists(logs_.file("Toolkit_20260105_080000.log")));
    EXPECT_TRUE(exists(logs_.file("Toolkit_20260103_080000.log")));
    EXPECT_TRUE(exists(logs_.file("Other_20260103_080000.log")));
    EXPECT_TRUE(exists(sessionLog()));
}

// By its date the current log would qualify, being from the day before; it must stay because the
// session still writes to it. The other log of the same day is packed.
TEST_F(Packing, CurrentLogOfYesterdayIsNotPacked) {
    fixedNow() = at(2026, 1, 4, 23, 59, 0);
    traceSetMode(VXTRACE_MODE_MASTER, 1);
    ASSERT_EQ(traceSetLogfileA(logs_.folder().c_str(), "Toolkit", "1.0"), 1);
    const std::string current = logs_.file("Toolkit_20260104_235900.log");
    writeFile(logs_.file("Toolkit_20260104_120000.log"), "older\n");
    fixedNow() = at(2026, 1, 5, 0, 1, 0); // the session went on past midnight
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 1);
    EXPECT_TRUE(exists(current));
    EXPECT_FALSE(exists(logs_.file("Toolkit_20260104_120000.log")));
    EXPECT_TRUE(zipIsSound(logs_.file("Toolkit_20260105_000100.zip")));
}

TEST_F(Packing, RelativeArchiveFolderIsBelowTheLogFolderAbsoluteReplacesIt) {
    writeFile(logs_.file("Toolkit_20260101_100000.log"), "one\n");
    startSession();
    // The archive folder does not exist beforehand, so packing has to create it.
    EXPECT_EQ(tracePackLogfilesA(0, "archive\\"), 1);
    EXPECT_TRUE(zipIsSound(logs_.file("archive/Toolkit_20260105_140709.zip")));

    TempDir elsewhere("trace-archive");
    writeFile(logs_.file("Toolkit_20260102_100000.log"), "two\n");
    // A later time gives the second archive a name of its own.
    fixedNow() = at(2026, 1, 5, 14, 7, 30);
    // The dots resolve to "/old/": "." is dropped and ".." takes "x" away again, though no such
    // folder exists.
    const std::string absolute = elsewhere.path() + "/old/./x/../";
    EXPECT_EQ(tracePackLogfilesA(0, absolute.c_str()), 1);
    EXPECT_TRUE(zipIsSound(elsewhere.file("old/Toolkit_20260105_140730.zip")));
    EXPECT_FALSE(exists(logs_.file("Toolkit_20260102_100000.log")));
}

// One case: the folder of the log, the archive folder as the caller gives it (null or empty means
// the log folder), and the resolved result.
struct FolderRow {
    const char* logFolder;
    const char* archiveText;
    const char* archiveFolder;
};

class ArchiveFolders : public ::testing::TestWithParam<FolderRow> {};

TEST_P(ArchiveFolders, ResolveAgainstTheLogFolder) {
    const FolderRow row = GetParam();
    EXPECT_EQ(vxtrace::archiveFolderFor(row.logFolder, row.archiveText), row.archiveFolder);
}

// A relative text is joined to the log folder before dots are resolved, so "..\old\" under
// /var/log/tk/ gives /var/log/old/. A drive letter, a leading slash or a double backslash makes
// the text absolute and replaces the log folder. Results use forward slashes and end with one.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArchiveFolders,
    ::testing::Values(FolderRow{"/var/log/tk/", nullptr, "/var/log/tk/"},
                      FolderRow{"/var/log/tk/", "", "/var/log/tk/"},
                      FolderRow{"/var/log/tk/", "archive\\", "/var/log/tk/archive/"},
                      FolderRow{"/var/log/tk/", "archive", "/var/log/tk/archive/"},
                      FolderRow{"/var/log/tk/", "..\\old\\", "/var/log/old/"},
                      FolderRow{"/var/log/tk/", "./a/./b/../", "/var/log/tk/a/"},
                      FolderRow{"/var/log/tk/", "D:\\old\\", "D:/old/"},
                      FolderRow{"/var/log/tk/", "/srv/old/", "/srv/old/"},
                      FolderRow{"/var/log/tk/", "\\\\server\\share\\", "//server/share/"},
                      FolderRow{"C:\\Logs\\.\\tk\\", nullptr, "C:/Logs/tk/"}));

// A start date, the number of days to go back, and the expected cutoff.
struct CutoffRow {
    int year, month, day, days;
    int cutYear, cutMonth, cutDay;
};

class Cutoffs : public ::testing::TestWithParam<CutoffRow> {};

TEST_P(Cutoffs, FollowThe366DayCalendar) {
    const CutoffRow r = GetParam();
    const plat::LocalTime cut = vxtrace::cutoffDate(at(r.year, r.month, r.day, 0, 0, 0), r.days);
    EXPECT_EQ(cut.year, r.cutYear);
    EXPECT_EQ(cut.month, r.cutMonth);
    EXPECT_EQ(cut.day, r.cutDay);
}

// Going back over New Year adds 366 days whatever the year: January 5 less 10 is day -5, which
// becomes day 361. That is December 27 in 2025 but December 26 in the leap year 2024. Day 0 itself
// is not carried back, hence 2026-01-00.
INSTANTIATE_TEST_SUITE_P(
    Dates, Cutoffs,
    ::testing::Values(CutoffRow{2026, 1, 5, 10, 2025, 12, 27},
                      CutoffRow{2025, 1, 5, 10, 2024, 12, 26}, // after a leap year
                      CutoffRow{2026, 3, 1, 1, 2026, 2, 28}, CutoffRow{2024, 3, 1, 1, 2024, 2, 29},
                      CutoffRow{2026, 1, 1, 1, 2026, 1, 0}, // the calendar's day 0
                      CutoffRow{2026, 6, 15, 30, 2026, 5, 16}));

TEST_F(Packing, ArchivesBeforeTheCutoffAreDeleted) {
    fixedNow() = at(2026, 1, 5, 0, 0, 0);
    startSession();
    // Ten days back from January 5, 2026 gives a cutoff of 2025-12-27 00:00:00. The first archive
    // lies one second before it and goes, the second lies exactly on it and stays, and the last
    // has another prefix.
    const char* names[] = {"Toolkit_20251226_235959.zip", "Toolkit_20251227_000000.zip",
                           "Toolkit_20260104_120000.zip", "Other_20250101_000000.zip"};
    for (const char* n : names)
        writeFile(logs_.file(n), "zip");
    EXPECT_EQ(tracePackLogfilesA(10, nullptr), 1);
    EXPECT_FALSE(exists(logs_.file(names[0])));
    EXPECT_TRUE(exists(logs_.file(names[1])));
    EXPECT_TRUE(exists(logs_.file(names[2])));
    EXPECT_TRUE(exists(logs_.file(names[3])));

    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 1); // days 0: no archive goes
    EXPECT_TRUE(exists(logs_.file(names[1])));
}

// A zip writer whose chosen step fails.
class FailingWriter : public vxtrace::IArchiveWriter {
  public:
    enum Step { Create, Add, Close };
    explicit FailingWriter(Step step) : step_(step) {}
    bool create(const std::string& path) override {
        path_ = path;
        if (step_ == Create) return false;
        // Leaves a real file behind, so a test can see whether a broken archive is removed.
        writeFile(path, "partial");
        return true;
    }
    bool add(const std::string&, const std::string&) override { return step_ != Add; }
    bool close() override { return step_ != Close; }
    // The last path given to create, public so that the test can check the archive's name.
    std::string path_;

  private:
    Step step_;
};

TEST_F(Packing, LogsStayUnlessTheArchiveWasClosedWhole) {
    const std::string older = logs_.file("Toolkit_20260104_100000.log");
    writeFile(older, "old\n");
    startSession();
    // The same old log serves all three rounds, so it must survive each failure for the next round
    // to have something to pack.
    for (const auto step : {FailingWriter::Create, FailingWriter::Add, FailingWriter::Close}) {
        FailingWriter writer(step);
        // Packing still reports success when the writer fails; the surviving log is what shows the
        // failure.
        EXPECT_TRUE(vxtrace::packLogfiles(0, nullptr, writer));
        EXPECT_TRUE(exists(older)) << step;
        EXPECT_EQ(writer.path_, logs_.file("Toolkit_20260105_140709.zip"));
        if (step == FailingWriter::Close) {
            EXPECT_FALSE(exists(writer.path_)); // the broken archive is not left behind
        }
    }
}

TEST_F(Packing, ReadsTheCurrentLogUnderTheTraceMutex) {
    const std::string older = logs_.file("Toolkit_20260104_100000.log");
    writeFile(older, "old\n");
    startSession();
    // The child reports through this pipe, so the parent does not pack before the mutex is held.
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // release() keeps the mutex object from being destroyed at the end of the block, so the
        // child goes on holding the lock.
        auto* m = plat::NamedRobustMutex::open("Global\\vxtraceDLL").release();
        char c = m && m->lock(1000) ? 'h' : 'n';
        (void)!write(held[1], &c, 1);
        // Holds the mutex until the parent kills the process.
        pause();
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried the lock: "h" means held, "n" not obtained.
    ASSERT_EQ(read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    // The path cannot be read while another process holds the mutex: nothing is packed.
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 1);
    EXPECT_TRUE(exists(older));
    // The holder dies without unlocking, so the last call also shows that the mutex can be taken
    // over from a dead process.
    kill(holder, SIGKILL);
    // Waiting makes sure the holder is really gone before packing is tried again.
    waitpid(holder, nullptr, 0);
    close(held[0]);
    close(held[1]);
    EXPECT_EQ(tracePackLogfilesA(0, nullptr), 1);
    EXPECT_FALSE(exists(older));
}

} // namespace
} // namespace tracetest
