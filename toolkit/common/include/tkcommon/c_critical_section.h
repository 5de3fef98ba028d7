// An in-process lock that remembers who holds it, for lock traces, and guards a counter.
#pragma once
#include "platform/sync.h"
#include "tkcommon/c_string.h"

#include <mutex>

namespace tk {

class C_CriticalSection {
  public:
    C_CriticalSection() = default;
    ~C_CriticalSection();
    C_CriticalSection(const C_CriticalSection&) = delete;
    C_CriticalSection& operator=(const C_CriticalSection&) = delete;

    bool Lock(const char* requester = nullptr);
    bool UnLock();
    // The requester names the caller in the lock trace.
    int32_t Increment(const char* requester = nullptr);
    int32_t Decrement(const char* requester = nullptr);
    int32_t GetCount();

  private:
    C_String ownerName();

    plat::CriticalSection section_;
    int32_t counter_ = 0;
    // The holder's name: a thread that waits reads it for its trace, so it has a guard of its
    // own.
    std::mutex ownerGuard_;
    C_String owner_;
};

} // namespace tk
