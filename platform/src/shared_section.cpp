/*
 * Gives processes a block of shared memory under a common name, zeroed and set up by the first
 * holder and removed by the last. Each holder keeps a shared flock on a users file, which the
 * kernel drops when the holder dies, so a successful exclusive lock proves that nobody else is
 * left. Opening and closing both run under a second lock file, which keeps the test for other
 * holders and the action that follows it in one piece.
 */
#include "platform/shared_section.h"

#include "platform/paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// A slash or backslash must not reach the file and object names, so "Global\probe" becomes
// "Global_probe". Names that differ only in replaced characters share one section.
std::string safeName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out;
}

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

int flockRetry(int fd, int op) {
    int rc;
    while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
    }
    return rc;
}

// Holds the set-up lock file for the lifetime of the object.
class SetUpLock {
  public:
    explicit SetUpLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0 && flockRetry(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SetUpLock() {
        if (fd_ >= 0) ::close(fd_); // closing drops the lock
    }
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

} // namespace

std::string SharedSection::objectName(const std::string& name) {
    char hash[17];
    // Shared memory names are system-wide, so the hash of the runtime folder keeps sections of
    // different folders apart. The buffer holds 16 hex digits and the terminator.
    std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)fnv1a(runtimeDir()));
    return "/vdiag-" + std::string(hash) + "-" + safeName(name);
}

std::unique_ptr<SharedSection> SharedSection::open(const std::string& name, size_t size,
                                                   const SetUp& setUp) {
    const std::string dir = runtimeDir();
    if (dir.empty() || size == 0) return nullptr;
    std::unique_ptr<SharedSection> s(new SharedSection());
    s->size_ = size;
    s->lockPath_ = joinPath(dir, safeName(name) + ".lock");
    s->usersPath_ = joinPath(dir, safeName(name) + ".users");
    s->objectName_ = objectName(name);

    // Declared after s, so on an early return it is released first. The destructor of s takes the
    // same lock through another descriptor and would otherwise wait for itself.
    SetUpLock lock(s->lockPath_);
    if (!lock.held()) return nullptr;
    s->usersFd_ = ::open(s->usersPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (s->usersFd_ < 0) return nullptr;

    // No other holder: whatever memory is left under the name is from holders that died.
    const bool alone = flockRetry(s->usersFd_, LOCK_EX | LOCK_NB) == 0;
    int memFd;
    if (alone) {
        // Removing the old name first makes the new object start empty, and ftruncate then fills
        // it with zeros.
        shm_unlink(s->objectName_.c_str());
        memFd = shm_open(s->objectName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (memFd >= 0 && ftruncate(memFd, off_t(size)) != 0) {
            ::close(memFd);
            memFd = -1;
        }
    } else {
        memFd = shm_open(s->objectName_.c_str(), O_RDWR | O_CLOEXEC, 0600);
        struct stat st {};
        // A section shorter than asked for is refused, since touching mapped pages past its end
        // raises SIGBUS.
        if (memFd >= 0 && (fstat(memFd, &st) != 0 || size_t(st.st_size) < size)) {
            ::close(memFd);
            memFd = -1;
        }
    }
    if (memFd < 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memFd, 0);
    ::close(memFd);
    if (p == MAP_FAILED) return nullptr;
    s->data_ = p;
    if (alone) {
        s->created_ = true;
        if (setUp) setUp(p);
    }
    // Still under the set-up lock, so nobody sees the moment between exclusive and shared.
    if (flockRetry(s->usersFd_, LOCK_SH) != 0) return nullptr;
    return s;
}

SharedSection::~SharedSection() {
    if (data_) munmap(data_, size_);
    if (usersFd_ < 0) return;
    SetUpLock lock(lockPath_);
    // Closing (not unlocking) our descriptor: a forked child that shares it keeps the lock.
    ::close(usersFd_);
    // Without the set-up lock another process may be halfway through opening, so the name stays;
    // the next opener that finds itself alone unlinks it.
    if (!lock.held()) return;
    const int probe = ::open(usersPath_.c_str(), O_RDWR | O_CLOEXEC);
    if (probe >= 0) {
        // The probe is a separate open of the users file, so its exclusive lock succeeds only when
        // no holder has a shared one.
        if (flockRetry(probe, LOCK_EX | LOCK_NB) == 0) shm_unlink(objectName_.c_str());
        ::close(probe);
    }
}

} // namespace plat
