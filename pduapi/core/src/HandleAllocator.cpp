#include "pducore/HandleAllocator.h"

#include <memory>

#include "pducore/Immortal.h"

namespace pdu {

namespace {
// Never destroyed: the API object's teardown may run while the process exits.
std::mutex& instanceMutex() {
    static Immortal<std::mutex> m;
    return m.get();
}
std::unique_ptr<CHandleAllocator>& instance() {
    static Immortal<std::unique_ptr<CHandleAllocator>> p;
    return p.get();
}
} // namespace

CHandleAllocator& CHandleAllocator::getInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (!instance()) instance() = std::make_unique<CHandleAllocator>();
    return *instance();
}

void CHandleAllocator::destroyInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    instance().reset();
}

uint32_t CHandleAllocator::allocate() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = used_.lower_bound(next_);
    while (next_ < kLimit && it != used_.end() && *it == next_) {
        ++next_;
        ++it;
    }
    if (next_ >= kLimit) return 0xFFFFFFFFu;
    used_.insert(next_);
    return next_++;
}

void CHandleAllocator::release(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    used_.erase(handle);
}

void CHandleAllocator::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    used_.clear();
    next_ = 0;
}

} // namespace pdu
