#include "tkcommon/c_mutex.h"

#include "platform/clock.h"
#include "tkcommon/tk_trace.h"

#include <cstdio>

namespace tk {
namespace {

uint32_t tickCount() {
    return uint32_t(plat::monoMs());
}

} // namespace

C_Mutex::C_Mutex(const char* name, bool unique, bool unnamed)
    : name_(name && *name ? name : "GeneralMutex") {
    if (unnamed || unique) {
        // Unique names are per object, so an in-process lock of its own serves; two objects
        // made within one tick can never meet.
        if (unique) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08X", tickCount());
            name_.Append(suffix);
        }
        handle_ = plat::NamedLock::local();
        created_ = true;
        return;
    }
    handle_ = plat::NamedLock::open(name_.GetData(), created_);
    if (!handle_) created_ = false;
}

C_Mutex::~C_Mutex() {
    handle_.reset();
    name_.Empty();
    owner_.Empty();
}

bool C_Mutex::Lock(uint32_t timeoutMs, const char* requester) {
    const char* who = requester ? requester : "unknown";
    C_String message;
    C_String brokenFrom; // the holder whose lock a break-up removed
    bool ok = false;
    bool brokenUp = false;
    if (handle_) {
        switch (handle_->lock(timeoutMs)) {
        case plat::MutexWait::Obtained: {
            ok = true;
            std::lock_guard<std::mutex> g(holderGuard_);
            owner_ = who;
            lockTime_ = tickCount();
            break;
        }
        case plat::MutexWait::Abandoned:
            // Told the lock failed, the caller must not keep it.
            handle_->unlock();
            message = " (Mutex abandoned)";
            break;
        case plat::MutexWait::TimedOut: {
            std::lock_guard<std::mutex> g(holderGuard_);
            if (breakTime_ != 0 && tickCount() > lockTime_ + breakTime_) {
                brokenUp = true;
                brokenFrom = owner_;
                // Only the holder may release: a request from another thread is refused.
                if (handle_->unlock()) owner_.Empty();
            }
            message = " (Mutex timeout)";
            break;
        }
        }
    }
    if (ok) {
        TkTrace(kTraceDebug5, "C_Mutex(%s)::Lock (%s) returns %s%s", name_.GetData(), who, "TRUE",
                "");
        return true;
    }
    if (brokenUp)
        TkTrace(kTraceWarning,
                "C_Mutex(%s)::Lock timeout exception, lock is removed (Seconds:%ld, "
                "Locked by: %s, Current request from: %s",
                name_.GetData(), long(timeoutMs / 1000), brokenFrom.GetData(), who);
    C_String holder;
    {
        std::lock_guard<std::mutex> g(holderGuard_);
        holder = owner_;
    }
    TkTrace(kTraceDebug1,
            "C_Mutex(%s)::Lock warning (Seconds:%ld, Locked by: %s, Current request from: %s "
            "(Msg: %s))",
            name_.GetData(), long(timeoutMs / 1000), holder.GetData(), who, message.GetData());
    return false;
}

bool C_Mutex::UnLock() {
    C_String former;
    bool ok;
    {
        // The name is cleared before the lock goes, under the guard the next holder takes to
        // write its own.
        std::lock_guard<std::mutex> g(holderGuard_);
        former = owner_;
        ok = handle_ && handle_->unlock();
        if (ok) owner_.Empty();
    }
    TkTrace(kTraceDebug5, "C_Mutex(%s)::UnLock (%s) returns %s", name_.GetData(), former.GetData(),
            ok ? "TRUE" : "FALSE");
    return ok;
}

} // namespace tk
