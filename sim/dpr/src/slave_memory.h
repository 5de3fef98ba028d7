// The page of a simulated slave as its processor sees it: little-endian, every access atomic
// (the PC reaches the same bytes from another process).
#pragma once
#include "dpr/dpr_tl_area.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace dprsim {

// A TL-area offset as a page offset.
constexpr uint32_t tl(uint32_t offset) {
    return DPR_TL_BASE + offset;
}

// The page is borrowed and must outlive this object. Offsets are not checked against its size, and
// alignment is judged by the offset alone, so the page itself must start on a 4-byte boundary.
class SlaveMemory {
  public:
    explicit SlaveMemory(uint8_t* page) : page_(page) {}
    // Acquire here pairs with release in store8(): whoever sees a flag also sees what was written
    // before it.
    uint8_t load8(uint32_t at) const { return byte(at).load(std::memory_order_acquire); }
    void store8(uint32_t at, uint8_t v) { byte(at).store(v, std::memory_order_release); }
    uint16_t load16(uint32_t at) const {
        if (at % 2 == 0)
            return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(page_ + at))
                .load(std::memory_order_acquire);
        // At an odd offset the value is put together from two bytes, each atomic by itself, so a
        // write in between can show half old and half new.
        return uint16_t(load8(at) | load8(at + 1) << 8);
    }
    void store16(uint32_t at, uint16_t v) {
        if (at % 2 == 0) {
            std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(page_ + at))
                .store(v, std::memory_order_release);
            return;
        }
        store8(at, uint8_t(v));
        store8(at + 1, uint8_t(v >> 8));
    }
    uint32_t load32(uint32_t at) const {
        if (at % 4 == 0)
            return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(page_ + at))
                .load(std::memory_order_acquire);
        // Offset 6 takes two 16-bit loads, at 6 and 8; offset 5 ends in four byte loads.
        return uint32_t(load16(at)) | uint32_t(load16(at + 2)) << 16;
    }
    void store32(uint32_t at, uint32_t v) {
        if (at % 4 == 0) {
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(page_ + at))
                .store(v, std::memory_order_release);
            return;
        }
        store16(at, uint16_t(v));
        store16(at + 2, uint16_t(v >> 16));
    }
    void read(uint32_t at, uint8_t* to, size_t n) const {
        for (size_t i = 0; i < n; ++i)
            to[i] = byte(at + uint32_t(i)).load(std::memory_order_relaxed);
        // Keeps later accesses from moving ahead of the copy. The block as a whole is not atomic;
        // a lock or flag must keep the other side from writing meanwhile.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    void write(uint32_t at, const uint8_t* from, size_t n) {
        for (size_t i = 0; i < n; ++i)
            byte(at + uint32_t(i)).store(from[i], std::memory_order_relaxed);
        // Placed after the bytes, so that a flag stored next makes them visible together with it.
        std::atomic_thread_fence(std::memory_order_release);
    }
    void fill(uint32_t at, uint8_t v, size_t n) {
        for (size_t i = 0; i < n; ++i)
            byte(at + uint32_t(i)).store(v, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }

  private:
    std::atomic_ref<uint8_t> byte(uint32_t at) const { return std::atomic_ref<uint8_t>(page_[at]); }
    uint8_t* page_;
};

} // namespace dprsim
