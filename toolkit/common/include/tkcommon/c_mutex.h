// The toolkit's mutex: named (shared with every process that opens the name; "Global\" names
// with all users), unique to this object, or unnamed; with a default wait, an optional
// break-up time after which a timed-out request tries to remove a lock held too long, and
// owner traces. Recursive for its holder; only the holder can release it.
#pragma once
#include "platform/named_lock.h"
#include "tkcommon/c_string.h"

#include <memory>
#include <mutex>

namespace tk {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class C_Mutex {
  public:
    explicit C_Mutex(const char* name = nullptr, bool unique = false, bool unnamed = false);
    ~C_Mutex();
    C_Mutex(const C_Mutex&) = delete;
    C_Mutex& operator=(const C_Mutex&) = delete;

    void SetTimeout(uint32_t ms) { timeout_ = ms; }
    void SetBreakTime(uint32_t ms) { breakTime_ = ms; }
    bool Lock(const char* requester = nullptr) { return Lock(timeout_, requester); }
    bool Lock(uint32_t timeoutMs, const char* requester);
    bool UnLock();

    // False when another object already had the name open.
    bool IsCreated() const { return created_; }
    bool IsValid() const { return handle_ != nullptr; }
    const C_String& GetName() const { return name_; }

  private:
    C_String name_;
    std::shared_ptr<plat::NamedLock> handle_;
    uint32_t timeout_ = kWaitForever;
    bool created_ = true;
    uint32_t breakTime_ = 0;
    // Who holds the lock and since when, for the traces and the break-up: waiters read them, so
    // they have a guard of their own, held across the release so the next holder's name never
    // meets the last one's.
    std::mutex holderGuard_;
    C_String owner_;
    uint32_t lockTime_ = 0;
};

} // namespace tk
