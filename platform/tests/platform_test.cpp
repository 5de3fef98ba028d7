/*
 * Checks the basic services of the platform layer: a clock whose source can be replaced, events,
 * the Winsock numbers of socket errors, and the helpers for data folders and paths. The clock
 * source and the environment variables belong to the whole process, so a test that replaces the
 * source sets it back to null at its end, and the fallback test saves and restores the variables
 * of the user's folders. The event tests use real threads and real time.
 */
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/sync.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Moves only when a test assigns it. It is a plain integer, so it must not be written while
// another thread may be reading the clock.
uint64_t g_fakeUs = 0;
uint64_t fakeUs() {
    return g_fakeUs;
}

TEST(Clock, InjectedSourceDrivesBothUnits) {
    plat::setMonoUsSource(fakeUs);
    g_fakeUs = 5'123'456;
    EXPECT_EQ(plat::monoUs(), 5'123'456u);
    // Milliseconds are rounded down: 5,123,456 us give 5,123 ms.
    EXPECT_EQ(plat::monoMs(), 5'123u);
    // Null brings back the real clock; the 2 ms sleep must then show as at least 2000 us.
    plat::setMonoUsSource(nullptr);
    uint64_t a = plat::monoUs();
    plat::sleepMs(2);
    EXPECT_GE(plat::monoUs() - a, 2000u);
}

TEST(Event, AutoResetReleasesOneWaitAndManualStaysSet) {
    plat::Event autoEv;
    std::thread t([&] { autoEv.set(); });
    EXPECT_TRUE(autoEv.wait(1000));
    t.join();
    // The successful wait above used up the set, so a second wait finds the event clear.
    EXPECT_FALSE(autoEv.wait(0));

    plat::Event manual(true);
    manual.set();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
    manual.reset();
    EXPECT_FALSE(manual.wait(10));
}

// Three threads wait on one event: an auto-reset set lets exactly one go, a manual-reset set
// all of them; a timed wait ends by the real clock even while a test's clock stands still.
TEST(Event, OneSetReleasesOneWaiterOrAllByResetKind) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        plat::Event ev(manual);
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                // A wait that runs out is not counted, so released holds only the threads a set
                // let go.
                if (ev.wait(5000)) ++released;
            });
        // With auto reset each round sets once and expects one more thread, so the count goes 1,
        // 2, 3. The next set comes only after the last one was taken, since sets on an event that
        // is still set would not add up. With manual reset the first set frees all three and the
        // loop ends.
        for (int k = 1; k <= 3; ++k) {
            ev.set();
            // The limit of 3 s is shorter than the waiters' 5 s, so a missing release fails here
            // instead of hanging.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            const int want = manual ? 3 : k;
            while (released.load() < want && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            // Nothing more goes than the set released.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(released.load(), want);
            if (manual) break;
        }
        for (auto& t : waiters)
            t.join();
        // The three auto-reset sets have been used up by three waiters, so the event is clear; the
        // manual one is still set. The expected result is therefore the reset kind itself.
        EXPECT_EQ(ev.wait(0), manual);
    }
    plat::setMonoUsSource(fakeUs);
    plat::Event never;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(never.wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    plat::setMonoUsSource(nullptr);
}

TEST(Net, WinsockNumbersOfTheReportedErrors) {
    // The expected values are Winsock's numbers, not those of errno on Linux, where ECONNRESET is
    // 104.
    EXPECT_EQ(plat::toWinsockError(ECONNRESET), 10054);
    EXPECT_EQ(plat::toWinsockError(ECONNREFUSED), 10061);
    EXPECT_EQ(plat::toWinsockError(ETIMEDOUT), 10060);
}

} // namespace

#include "platform/app_data.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

TEST(Paths, FoldersComeFromTheEnvironment) {
    setenv("VCI_PROGRAMDATA", "/x/data", 1);
    EXPECT_EQ(plat::appDataDir(), "/x/data");
    EXPECT_STREQ(PLAT_pcAppDataSource(), "VCI_PROGRAMDATA");
    unsetenv("VCI_PROGRAMDATA");
    // Which side holds depends on whether the user running the test can write to the common
    // folder, so both are accepted.
    EXPECT_TRUE(plat::appDataDir() == "/var/lib/vdiag" ||
                std::string(PLAT_pcAppDataSource()) == "user");
}

// Without VCI_PROGRAMDATA a common folder the user cannot write gives way to the user's own.
TEST(Paths, AnUnwritableCommonFolderFallsBackToTheUsersDataFolder) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/vdiag_appdata_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string file = dir + "/plain-file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    char buf[4096];
    unsetenv("VCI_PROGRAMDATA");
    const char* xdg = getenv("XDG_DATA_HOME");
    // Copied, because a later setenv may invalidate the pointer from getenv. Empty stands for not
    // set when the value is restored.
    const std::string savedXdg = xdg ? xdg : "";
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    // A folder under a plain file can be made by nobody, whoever runs the test.
    PLAT_uiAppDataDirOf((file + "/vdiag").c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), dir + "/xdg/vdiag");
    PLAT_uiAppDataDirOf((dir + "/new/vdiag").c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), dir + "/new/vdiag") << "a folder that can be made is used";
    setenv("XDG_DATA_HOME", "relative", 1); // not absolute: ignored, as the XDG rules say
    const char* home = getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", "/home/someone", 1);
    PLAT_uiAppDataDirOf((file + "/vdiag").c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "/home/someone/.local/share/vdiag");
    savedHome.empty() ? unsetenv("HOME") : setenv("HOME", savedHome.c_str(), 1);
    savedXdg.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

TEST(Paths, PiecesAcceptBothSeparators) {
    EXPECT_EQ(plat::dirName("C:\\a\\b.dll"), "C:\\a");
    EXPECT_EQ(plat::baseName("a/b\\c.so"), "c.so");
    EXPECT_EQ(plat::baseName("plain"), "plain");
    EXPECT_EQ(plat::dirName("plain"), "");
    // A dot in a folder name does not start an extension; only the last piece counts.
    EXPECT_EQ(plat::stripExtension("dir.d/lib"), "dir.d/lib");
    EXPECT_EQ(plat::stripExtension("dir/pduhost.so"), "dir/pduhost");
    EXPECT_EQ(plat::joinPath("a/", "b"), "a/b");
    EXPECT_EQ(plat::joinPath("a", "b"), "a/b");
}

TEST(Paths, ProgramAndModulePathsAreAbsolute) {
    const std::string self = plat::programPath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    // The address lies in code linked into this program, so its module is the program itself.
    EXPECT_EQ(plat::modulePathOf(reinterpret_cast<const void*>(&plat::programPath)), self);
}

} // namespace
