/*
 * Checks shared sections, robust mutexes and window messages across real process boundaries, and
 * the replaceable local clock. Most cases fork a child that opens the same name and reports
 * through its exit code, because a failed expectation inside the child would not reach the
 * parent's results. Cases about dead holders end the child while it still holds the object.
 */
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/robust_mutex.h"
#include "platform/shared_section.h"
#include "platform/window_message.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every case gets a runtime folder of its own, so names never meet another test's.
class Ipc : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = plat::tempDir() + "/ipc-test-XXXXXX";
        // mkdtemp replaces the X characters in the string itself, so tmpl holds the real folder
        // name afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        setenv("VCI_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        // FTW_DEPTH visits the contents before their folder, which remove() needs, and FTW_PHYS
        // keeps the walk from following symbolic links.
        nftw(
            dir_.c_str(), [](const char* f, const struct stat*, int, FTW*) { return remove(f); }, 8,
            FTW_DEPTH | FTW_PHYS);
        unsetenv("VCI_RUNTIME_DIR");
    }
    // Runs body in a child process; returns its exit code.
    template <class F> int inChild(F body) {
        const pid_t pid = fork();
        // Locals of body are destroyed when it returns, but _exit then skips the test framework
        // and everything the child inherited from the parent's stack.
        if (pid == 0) _exit(body());
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal gives -1, which differs from every exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string dir_;
};

bool shmExists(const std::string& name) {
    // Looks at the object directly, since SharedSection::open would create it and so change the
    // answer.
    const int fd = shm_open(plat::SharedSection::objectName(name).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

TEST_F(Ipc, SectionIsZeroedSetUpOnceSharedAndRemovedByTheLastHolder) {
    int setUps = 0;
    auto first = plat::SharedSection::open("Global\\probe", 64, [&](void* p) {
        ++setUps;
        static_cast<char*>(p)[0] = 'S';
    });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->created());
    auto* bytes = static_cast<unsigned char*>(first->data());
    EXPECT_EQ(bytes[0], 'S');
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    // Another process opens the same memory without setting it up again and writes to it.
    EXPECT_EQ(inChild([] {
                  // This set-up function must not run: the parent still holds the section, so 'X'
                  // would destroy the 'S' checked below.
                  auto s = plat::SharedSection::open(
                      "Global\\probe", 64, [](void* p) { static_cast<char*>(p)[0] = 'X'; });
                  if (!s || s->created()) return 1;
                  static_cast<char*>(s->data())[1] = 'C';
                  return 0;
              }),
              0);
    EXPECT_EQ(bytes[0], 'S');
    EXPECT_EQ(bytes[1], 'C');
    EXPECT_EQ(setUps, 1);
    EXPECT_TRUE(shmExists("Global\\probe"));
    // The child has exited, so this is the last holder and its destructor must remove the name.
    first.reset();
    EXPECT_FALSE(shmExists("Global\\probe"));

    // After every holder is gone the next open starts from zero again.
    auto again = plat::SharedSection::open("Global\\probe", 64);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->created());
    EXPECT_EQ(static_cast<char*>(again->data())[1], 0);
}

TEST_F(Ipc, SectionOfAKilledHolderStartsFromZero) {
    // The pipe tells the parent when the child has opened the section and written to it; killing
    // it earlier would prove nothing.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        auto s = plat::SharedSection::open("state", 16);
        static_cast<char*>(s->data())[0] = 'K';
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        // Waits to be killed, so the section's destructor never runs and the memory stays behind
        // under its name.
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    // Once the child has been reaped its file locks are gone, and the next open finds itself
    // alone.
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    auto s = plat::SharedSection::open("state", 16);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->created());
    EXPECT_EQ(static_cast<char*>(s->data())[0], 0);
}

// The kernel releases a dead holder's robust mutexes through the thread's robust list; qemu-user
// (the big-endian test run) does not pass that list on to the host kernel.
bool robustListsWork() {
    void* head = nullptr;
    size_t len = 0;
    return syscall(SYS_get_robust_list, 0, &head, &len) == 0;
}

TEST_F(Ipc, MutexOfAHolderThatDiedIsObtainedAndWorksOn) {
    if (!robustListsWork()) GTEST_SKIP() << "no robust futex lists here";
    auto m = plat::NamedRobustMutex::open("Global\\probeMutex");
    ASSERT_TRUE(m);
    EXPECT_EQ(inChild([] {
                  // Kept mapped: the process ends holding the mutex.
                  auto* own = plat::NamedRobustMutex::open("Global\\probeMutex").release();
                  return own && own->lock(1000) ? 0 : 1;
              }),
              0);
    // lock() learns here that the holder died, repairs the mutex and still reports success.
    ASSERT_TRUE(m->lock(1000));
    EXPECT_TRUE(m->lock(0)); // recursive like a Windows mutex
    m->unlock();
    m->unlock();
    // Locks once more after a full release: a mutex not marked consistent would refuse from this
    // point on.
    ASSERT_TRUE(m->lock(1000));
    m->unlock();
}

TEST_F(Ipc, MutexHeldElsewhereTimesOut) {
    auto m = plat::NamedRobustMutex::open("Global\\probeMutex");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->lock(1000));
    // The rival has to be another process, because the recursive mutex would let this thread in
    // again.
    EXPECT_EQ(inChild([] {
                  auto other = plat::NamedRobustMutex::open("Global\\probeMutex");
                  return other && !other->lock(50) ? 0 : 1;
              }),
              0);
    m->unlock();
}

TEST_F(Ipc, WindowMessagesReachTheReceiverOfTheClass) {
    plat::WindowMessageSender sender;
    EXPECT_EQ(plat::findWindow("ProbeWindow"), 0u);
    EXPECT_FALSE(sender.send("ProbeWindow", 1, "x", 1)); // nobody listens

    auto rx = plat::WindowMessageReceiver::create("ProbeWindow");
    ASSERT_TRUE(rx);
    const plat::WindowHandle w = plat::findWindow("ProbeWindow");
    EXPECT_NE(w, 0u);
    EXPECT_TRUE(plat::isWindow("ProbeWindow", w));
    // The length is given because the payload contains a zero byte: five letters, the zero and an
    // 'x' make 7 bytes.
    ASSERT_TRUE(sender.send("ProbeWindow", 0x6E697774, "hello\0x", 7));
    auto m = rx->receive(1000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dwData, 0x6E697774u);
    EXPECT_EQ(m->bytes, std::string("hello\0x", 7));
    // The single message has been taken, and a time-out of 0 returns without waiting.
    EXPECT_FALSE(rx->receive(0));

    rx.reset();
    // Destroying the receiver removes the socket file, so the old handle no longer matches a
    // window.
    EXPECT_FALSE(plat::isWindow("ProbeWindow", w));
}

TEST_F(Ipc, FullReceiverLosesMessagesWithoutBlockingTheSender) {
    auto rx = plat::WindowMessageReceiver::create("SlowWindow");
    ASSERT_TRUE(rx);
    plat::WindowMessageSender sender;
    const std::string line(1000, 'x');
    int sent = 0;
    // Never read: the queue fills and further sends fail at once.
    for (int i = 0; i < 100000 && sender.send("SlowWindow", 1, line.data(), line.size()); ++i)
        ++sent;
    EXPECT_GT(sent, 0);
    // Stopping short of the loop's limit shows that a send was refused, not that the loop ran out.
    EXPECT_LT(sent, 100000);
    // Nothing has been read in between, so the queue is still full.
    EXPECT_FALSE(sender.send("SlowWindow", 1, line.data(), line.size()));
}

plat::LocalTime fixedTime() {
    plat::LocalTime t;
    t.year = 2026;
    t.month = 1;
    t.day = 5;
    t.hour = 14;
    return t;
}

TEST(LocalTime, InstalledSourceReplacesTheClock) {
    plat::setLocalTimeSource(fixedTime);
    EXPECT_EQ(plat::localNow().year, 2026);
    EXPECT_EQ(plat::localNow().hour, 14);
    // The source is shared by the whole process, so it is taken out again before the system clock
    // is checked.
    plat::setLocalTimeSource(nullptr);
    EXPECT_GE(plat::localNow().year, 2024);
    // Fixes the zone so that the expected hour does not depend on the machine; tzset makes the C
    // library read TZ again.
    setenv("TZ", "UTC", 1);
    tzset();
    const plat::LocalTime t = plat::localTimeOf(1767621629123456ull); // 2026-01-05 14:00:29.123
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 29);
    // The argument counts microseconds since 1970, and its last part, 123456, is cut down to 123
    // ms.
    EXPECT_EQ(t.millisecond, 123);
}

} // namespace
