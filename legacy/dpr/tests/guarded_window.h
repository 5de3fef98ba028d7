// A 16 KB window with no memory before or after it, for the tests of what reaches the DPR: an
// access outside the window faults.
#pragma once
#include "dpr/dpr_layout.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace dprtest {

class GuardedWindow {
  public:
    GuardedWindow() {
        void* p = mmap(nullptr, kSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_ + 4096, DPR_WINDOW_BYTES, PROT_READ | PROT_WRITE);
    }
    ~GuardedWindow() { munmap(base_, kSpan); }
    GuardedWindow(const GuardedWindow&) = delete;
    GuardedWindow& operator=(const GuardedWindow&) = delete;
    uint8_t* window() const { return base_ + 4096; }

  private:
    static constexpr size_t kSpan = DPR_WINDOW_BYTES + 2 * 4096;
    uint8_t* base_;
};

} // namespace dprtest
