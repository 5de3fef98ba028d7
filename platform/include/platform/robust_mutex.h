// A named mutex shared by the processes of this user (the role of a Windows named mutex such as
// "Global\\..."): a robust, process-shared, recursive pthread mutex in a shared section. A holder
// that dies releases it; the next waiter obtains it as a Windows waiter gets an abandoned mutex.
#pragma once
#include "platform/shared_section.h"

#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>

namespace plat {

class NamedRobustMutex {
  public:
    // nullptr when its shared section cannot be had.
    static std::unique_ptr<NamedRobustMutex> open(const std::string& name);

    // Waits at most timeoutMs. True when obtained, also when the previous holder died holding it
    // (the mutex is then made consistent again). False on time-out or an unusable mutex.
    bool lock(uint32_t timeoutMs);
    void unlock();

  private:
    explicit NamedRobustMutex(std::unique_ptr<SharedSection> section);
    std::unique_ptr<SharedSection> section_;
    pthread_mutex_t* mutex_;
};

} // namespace plat
