// Cross-process named mutexes and single-instance guards, the roles of Windows named mutexes
// ("Global\..." names). Each name is a lock file in plat::runtimeDir() held with flock, so the
// system frees it when its holder ends, also when the holder crashes.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plat {

// The lock file that stands for a Windows object name. A "Global\" or "Local\" prefix is
// dropped (one user's runtime folder is the only namespace here); characters that cannot
// stand in a file name become "_". Empty when the runtime folder is unavailable.
std::string namedObjectPath(const std::string& name);

// A mutex shared by every process that opens the same name. Like a Windows mutex it belongs to
// the thread that took it, and that thread may take it again (each lock needs its unlock).
class NamedMutex {
  public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // False when the lock file could not be opened; lock() then always fails.
    bool valid() const { return fd_ >= 0; }
    // Waits at most timeoutMs (< 0: without limit); false on time-out or when not valid.
    bool lock(int64_t timeoutMs = -1);
    void unlock();

  private:
    int fd_ = -1;
    std::recursive_timed_mutex local_; // orders the threads of this process
    std::thread::id owner_;
    unsigned depth_ = 0;
};

enum class InstanceResult { Acquired, AlreadyHeld, Failed };

// "First owner of a name": exists while held, by no thread in particular. A second guard of the
// same name, in this process or another, sees AlreadyHeld until the first one is destroyed.
class SingleInstanceGuard {
  public:
    // `out` holds the guard when the result is Acquired, else it is reset.
    static InstanceResult tryAcquire(const std::string& name,
                                     std::unique_ptr<SingleInstanceGuard>& out);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  private:
    explicit SingleInstanceGuard(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace plat
