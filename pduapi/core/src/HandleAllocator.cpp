#include "pducore/HandleAllocator.h"

#include <memory>

#include "pducore/Immortal.h"

namespace pdu {

CHandleAllocator& CHandleAllocator::getInstance() {
    return processInstance<CHandleAllocator>().get(
        [] { return std::make_unique<CHandleAllocator>(); });
}

void CHandleAllocator::destroyInstance() {
    processInstance<CHandleAllocator>().destroy();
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
