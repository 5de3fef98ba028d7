#include "tkcommon/c_critical_section.h"

#include "tkcommon/tk_trace.h"

namespace tk {

C_CriticalSection::~C_CriticalSection() {
    counter_ = 0;
    owner_.Empty();
}

bool C_CriticalSection::Lock(const char* requester) {
    // The owner is read without the lock, as a hint for the trace only.
    TkTrace(kTraceDebug5, "C_CriticalSection::Lock (Locked by: %s, Current request from: %s",
            owner_.IsEmpty() ? "none" : owner_.GetData(), requester ? requester : "unknown");
    section_.enter();
    owner_ = requester ? requester : "unknown";
    return true;
}

bool C_CriticalSection::UnLock() {
    TkTrace(kTraceDebug5, "C_CriticalSection::UnLock(%s)", owner_.GetData());
    owner_.Empty();
    section_.leave();
    return true;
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
