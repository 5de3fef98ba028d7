/*
 * Gives a process its single trace state, backed by the shared section or, when that cannot be
 * opened, by a local copy. Flags are read and written as relaxed atomics, so a reader needs no
 * lock. Lock takes the named mutex or, without one, the local timed mutex, and may fail after the
 * bounded wait, so callers must test it.
 */
#include "trace_process.h"

#include <atomic>
#include <chrono>

namespace vxtrace {

TraceProcess& TraceProcess::instance() {
    static TraceProcess process;
    return process;
}

// section_ is declared before shared_ and so is ready when shared_ is chosen from it.
TraceProcess::TraceProcess()
    : section_(plat::SharedSection::open("vxtraceDLL.SHARED", sizeof(TraceSharedState))),
      shared_(section_ ? static_cast<TraceSharedState*>(section_->data()) : &local_),
      mutex_(plat::NamedRobustMutex::open("Global\\vxtraceDLL")) {}

bool TraceProcess::flag(int index) const {
    if (index < 0 || index >= kModeCount) return false;
    return std::atomic_ref<int32_t>(shared_->modeFlags[index]).load(std::memory_order_relaxed) != 0;
}

void TraceProcess::setFlag(int index, bool on) {
    std::atomic_ref<int32_t>(shared_->modeFlags[index])
        .store(on ? 1 : 0, std::memory_order_relaxed);
}

void TraceProcess::setModuleName(const std::string& name) {
    moduleName_ = name.substr(0, kModuleNameChars);
}

TraceProcess::Lock::Lock(TraceProcess& process) : process_(process) {
    if (process_.mutex_)
        obtained_ = process_.mutex_->lock(kMutexWaitMs);
    else
        obtained_ = process_.localMutex_.try_lock_for(std::chrono::milliseconds(kMutexWaitMs));
}

TraceProcess::Lock::~Lock() {
    if (!obtained_) return;
    if (process_.mutex_)
        process_.mutex_->unlock();
    else
        process_.localMutex_.unlock();
}

} // namespace vxtrace
