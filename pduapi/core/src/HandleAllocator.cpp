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
    // Search from where the last search ended; at the limit wrap round once to 0 so numbers
    // given back meanwhile are found again.
    for (int pass = 0; pass < 2; ++pass) {
        auto it = used_.lower_bound(next_);
        while (next_ < kLimit && it != used_.end() && *it == next_) {
            ++next_;
            ++it;
        }
        if (next_ < kLimit) {
            used_.insert(next_);
            return next_++;
        }
        next_ = 0;
    }
    return 0xFFFFFFFFu;
}

void CHandleAllocator::seekForTest(uint32_t next) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = next < kLimit ? next : 0;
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
