#include "platform/clock.h"
#include "platform/net.h"
#include "platform/sync.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

namespace {

uint64_t g_fakeUs = 0;
uint64_t fakeUs() {
    return g_fakeUs;
}

TEST(Clock, InjectedSourceDrivesBothUnits) {
    plat::setMonoUsSource(fakeUs);
    g_fakeUs = 5'123'456;
    EXPECT_EQ(plat::monoUs(), 5'123'456u);
    EXPECT_EQ(plat::monoMs(), 5'123u);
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
    EXPECT_FALSE(autoEv.wait(0));

    plat::Event manual(true);
    manual.set();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0));
    manual.reset();
    EXPECT_FALSE(manual.wait(10));
}

TEST(Net, WinsockNumbersOfTheReportedErrors) {
    EXPECT_EQ(plat::toWinsockError(ECONNRESET), 10054);
    EXPECT_EQ(plat::toWinsockError(ECONNREFUSED), 10061);
    EXPECT_EQ(plat::toWinsockError(ETIMEDOUT), 10060);
}

} // namespace

#include "platform/paths.h"

#include <cstdlib>

namespace {

TEST(Paths, FoldersComeFromTheEnvironment) {
    setenv("VCI_PROGRAMDATA", "/x/data", 1);
    EXPECT_EQ(plat::appDataDir(), "/x/data");
    unsetenv("VCI_PROGRAMDATA");
    EXPECT_EQ(plat::appDataDir(), "/var/lib/vdiag");
}

TEST(Paths, PiecesAcceptBothSeparators) {
    EXPECT_EQ(plat::dirName("C:\\a\\b.dll"), "C:\\a");
    EXPECT_EQ(plat::baseName("a/b\\c.so"), "c.so");
    EXPECT_EQ(plat::baseName("plain"), "plain");
    EXPECT_EQ(plat::dirName("plain"), "");
    EXPECT_EQ(plat::stripExtension("dir.d/lib"), "dir.d/lib");
    EXPECT_EQ(plat::stripExtension("dir/pduhost.so"), "dir/pduhost");
    EXPECT_EQ(plat::joinPath("a/", "b"), "a/b");
    EXPECT_EQ(plat::joinPath("a", "b"), "a/b");
}

TEST(Paths, ProgramAndModulePathsAreAbsolute) {
    const std::string self = plat::programPath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    EXPECT_EQ(plat::modulePathOf(reinterpret_cast<const void*>(&plat::programPath)), self);
}

} // namespace
