/*
 * Checks locks that are known by name and kept as files in a runtime folder. The single-instance
 * guard is tried from this process and from forked children, the recursive mutex from several
 * threads through two objects of one name. The fixture points VCI_RUNTIME_DIR at a fresh folder
 * before each of its tests, and a forked child inherits that setting and so meets the same lock
 * file. The last test does without the fixture and names a folder that cannot exist.
 */
#include "platform/named_mutex.h"

#include <csignal>
#include "private_runtime_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using NamedMutexTest = PrivateRuntimeDir;

// What a forked child finds when it tries the name; its exit code carries the result.
int probeInChild(const std::string& name) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::unique_ptr<plat::SingleInstanceGuard> g;
        // _exit skips destructors and the test framework's own exit work, so the child's guard
        // ends with its process and not before. The parent gets -1 if the child did not exit
        // normally.
        _exit(int(plat::SingleInstanceGuard::tryAcquire(name, g)));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(NamedMutexTest, NamesMapToLockFilesInTheRuntimeFolder) {
    EXPECT_EQ(plat::namedObjectPath("Global\\ptbridge_SingleInstance"),
              dir_ + "/mutex.ptbridge_SingleInstance.lock");
    // The part up to the backslash is dropped, and the slash and the space each become an
    // underscore, so a name cannot lead into a subfolder.
    EXPECT_EQ(plat::namedObjectPath("Local\\a/b c"), dir_ + "/mutex.a_b_c.lock");
}

TEST_F(NamedMutexTest, SecondHolderSeesTheNameTakenInThisAndAnotherProcess) {
    std::unique_ptr<plat::SingleInstanceGuard> first, second;
    ASSERT_EQ(plat::SingleInstanceGuard::tryAcquire("Global\\inst", first),
              plat::InstanceResult::Acquired);
    EXPECT_EQ(plat::SingleInstanceGuard::tryAcquire("Global\\inst", second),
              plat::InstanceResult::AlreadyHeld);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(probeInChild("Global\\inst"), int(plat::InstanceResult::AlreadyHeld));
    first.reset();
    EXPECT_EQ(probeInChild("Global\\inst"), int(plat::InstanceResult::Acquired));
}

TEST_F(NamedMutexTest, AHolderThatDiesReleasesTheName) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::unique_ptr<plat::SingleInstanceGuard> g;
        // The result goes to the parent as one byte. Its read blocks until that byte arrives, so
        // the parent cannot try the name before the child has.
        const char r = char(plat::SingleInstanceGuard::tryAcquire("Global\\dies", g));
        (void)!write(ready[1], &r, 1);
        pause();
        _exit(0);
    }
    char r = -1;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    EXPECT_EQ(r, char(plat::InstanceResult::Acquired));
    std::unique_ptr<plat::SingleInstanceGuard> g;
    EXPECT_EQ(plat::SingleInstanceGuard::tryAcquire("Global\\dies", g),
              plat::InstanceResult::AlreadyHeld);
    kill(pid, SIGKILL);
    // kill only sends the signal; waiting for the child makes sure it is gone before the name is
    // tried again.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(plat::SingleInstanceGuard::tryAcquire("Global\\dies", g),
              plat::InstanceResult::Acquired);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(NamedMutexTest, MutexIsRecursiveForItsThreadAndExcludesOthers) {
    plat::NamedMutex a("Global\\m");
    plat::NamedMutex b("Global\\m"); // a second opening, as another module would have
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(a.lock(0));
    ASSERT_TRUE(a.lock(0));
    // Both start as true, so a false afterwards can only come from a lock call that was refused.
    bool otherThread = true, otherHandle = true;
    std::thread([&] { otherThread = a.lock(20); }).join();
    std::thread([&] { otherHandle = b.lock(20); }).join();
    EXPECT_FALSE(otherThread);
    EXPECT_FALSE(otherHandle);
    a.unlock();
    std::thread([&] { otherHandle = b.lock(0); }).join();
    EXPECT_FALSE(otherHandle) << "still held once";
    a.unlock();
    std::thread([&] {
        otherHandle = b.lock(0);
        b.unlock();
    }).join();
    EXPECT_TRUE(otherHandle);
}

TEST(NamedMutexNoFolder, FailsCleanlyWithoutARuntimeFolder) {
    setenv("VCI_RUNTIME_DIR", "/proc/no-such-folder", 1);
    plat::NamedMutex m("Global\\x");
    EXPECT_FALSE(m.valid());
    EXPECT_FALSE(m.lock(0));
    std::unique_ptr<plat::SingleInstanceGuard> g;
    EXPECT_EQ(plat::SingleInstanceGuard::tryAcquire("Global\\x", g), plat::InstanceResult::Failed);
    unsetenv("VCI_RUNTIME_DIR");
}

} // namespace
