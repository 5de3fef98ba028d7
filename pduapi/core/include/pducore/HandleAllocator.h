// Process-wide numbers for communication primitives (hCoP): the lowest free number from where
// the last search ended, up to 0xFFFFFFFE (never handed out), then round again from 0.
#pragma once
#include <cstdint>
#include <mutex>
#include <set>

namespace pdu {

class CHandleAllocator {
  public:
    static constexpr uint32_t kLimit = 0xFFFFFFFEu;

    static CHandleAllocator& getInstance();
    // Numbering starts afresh with the next getInstance.
    static void destroyInstance();

    // 0xFFFFFFFF when every number is in use.
    uint32_t allocate();
    void release(uint32_t handle);
    void reset();
    // Moves the search start, so tests reach the wrap without four billion allocations.
    void seekForTest(uint32_t next);

  private:
    std::set<uint32_t> used_;
    uint32_t next_ = 0;
    std::mutex mutex_;
};

} // namespace pdu
