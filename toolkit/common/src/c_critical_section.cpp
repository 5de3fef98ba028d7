/*
 * Guards a counter and the calling code with one section and remembers, under a small guard of its
 * own, who holds it; the counter methods take the section through Lock and UnLock.
 */
#include "tkcommon/c_critical_section.h"

#include "tkcommon/tk_trace.h"

namespace tk {

C_CriticalSection::~C_CriticalSection() {
    counter_ = 0;
    owner_.Empty();
}

bool C_CriticalSection::Lock(const char* requester) {
    // Read before waiting, so the trace names the holder that blocks this request.
    const C_String holder = ownerName();
    TkTrace(kTraceDebug5, "C_CriticalSection::Lock (Locked by: %s, Current request from: %s",
            holder.IsEmpty() ? "none" : holder.GetData(), requester ? requester : "unknown");
    section_.enter();
    std::lock_guard<std::mutex> g(ownerGuard_);
    owner_ = requester ? requester : "unknown";
    return true;
}

bool C_CriticalSection::UnLock() {
    C_String former;
    {
        std::lock_guard<std::mutex> g(ownerGuard_);
        former = owner_;
        // Cleared before the section is left; afterwards it could wipe the name the next holder
        // has just written.
        owner_.Empty();
    }
    TkTrace(kTraceDebug5, "C_CriticalSection::UnLock(%s)", former.GetData());
    section_.leave();
    return true;
}

C_String C_CriticalSection::ownerName() {
    std::lock_guard<std::mutex> g(ownerGuard_);
    return owner_;
}

int32_t C_CriticalSection::Increment(const char* requester) {
    Lock(requester);
    const int32_t n = ++counter_;
    UnLock();
    return n;
}

int32_t C_CriticalSection::Decrement(const char* requester) {
    Lock(requester);
    const int32_t n = --counter_;
    UnLock();
    return n;
}

int32_t C_CriticalSection::GetCount() {
    Lock();
    const int32_t n = counter_;
    UnLock();
    return n;
}

} // namespace tk
