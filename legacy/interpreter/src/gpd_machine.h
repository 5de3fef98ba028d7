// The interpreter's machine: one run of a protocol description on its run context. The state of
// the run (program counter, the two stack pointers, the frame, the pending assignment target)
// lives here; the image and the spaces are regions of the run's address space. Every read and
// write of the protocol goes through mem() (data) or the code readers (the program counter and
// the tables in the code), which end the run with the region's code when an access does not lie
// inside one region. A run-time error leaves through fail() and its exception.
#pragma once
#include "gpdinterp/gpd_interpreter.h"

#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_contexts.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace gpdvm {

// The end of a run: the code the main loop returns.
struct RunEnd {
    int16_t code;
};

enum RegionIndex : uint32_t {
    kImage = 1,
    kStack,
    kGlobals,
    kStatic,
    kVariant,
    kWorkingA,
    kWorkingB,
    kVariantLock,
    kWorkingLockA,
    kWorkingLockB,
    kHostMessage,
    kMessages,
    kRegions
};

struct Region {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    int16_t code = GPD_ERROR_ADDRESS; // when an access leaves it
    bool writable = false;
};

// Target widths of an assignment (the lvalue kinds).
enum Kind : uint8_t { kNoTarget = 0, kU8 = 1, kU16 = 2, kU32 = 3, kPtr = 4, kSysVar = 5 };

inline uint16_t rd16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void wr16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class Machine {
  public:
    Machine(GpdRunContext* context, bool format64);
    int16_t run();

  private:
    friend struct Builtins;

    // ---- errors ----
    [[noreturn]] void fail(int16_t code, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    [[noreturn]] void regionFault(int16_t code);
    [[noreturn]] void codeFault();
    [[noreturn]] void badOpcode(uint32_t value, const char* family);
    [[noreturn]] void end(int16_t code) { throw RunEnd{code}; }
    void checkCrc(const char* place);
    bool imageCrcAsLoaded();
    void checkLocalBackwalls();
    void checkGlobalBackwalls();
    void checkComParamBackwalls();
    void checkAllBackwalls() {
        checkLocalBackwalls();
        checkGlobalBackwalls();
        checkComParamBackwalls();
    }
    void setBackwalls();
    void nullCheck(uint32_t address) {
        if (address < GPD_NULL_BELOW || address == GPD_NULL_FILL)
            fail(GPD_ERROR_NULL_POINTER, "GPD runtime error: null pointer usage.\n\n");
    }

    // ---- the address space ----
    uint8_t* mem(uint32_t address, uint32_t n, bool write) {
        const uint32_t r = address >> 24;
        if (r < kRegions) {
            const Region& g = regions_[r];
            const uint32_t off = address & 0x00FFFFFF;
            if (g.size >= n && off <= g.size - n && (g.writable || !write)) return g.data + off;
            if (g.size) regionFault(g.code);
        }
        regionFault(GPD_ERROR_ADDRESS);
    }
    uint32_t load(uint32_t address, uint32_t width) {
        const uint8_t* p = mem(address, width, false);
        return width == 1 ? p[0] : width == 2 ? rd16(p) : rd32(p);
    }
    void store(uint32_t address, uint32_t width, uint32_t v) {
        uint8_t* p = mem(address, width, true);
        if (width == 1)
            p[0] = uint8_t(v);
        else if (width == 2)
            wr16(p, uint16_t(v));
        else
            wr32(p, v);
    }
    // A NUL-terminated text at `address` inside one region, or null.
    const char* text(uint32_t address, size_t* readable) const;

    // ---- the code ----
    uint8_t code8(uint32_t at) {
        if (at >= imageSize_) codeFault();
        return image_[at];
    }
    uint16_t code16(uint32_t at) {
        if (at >= imageSize_ || imageSize_ - at < 2) codeFault();
        return rd16(image_ + at);
    }
    uint32_t code32(uint32_t at) {
        if (at >= imageSize_ || imageSize_ - at < 4) codeFault();
        return rd32(image_ + at);
    }
    uint8_t next8() { return code8(pc_++); }
    uint16_t next16() {
        const uint16_t v = code16(pc_);
        pc_ += 2;
        return v;
    }
    uint32_t next32() {
        const uint32_t v = code32(pc_);
        pc_ += 4;
        return v;
    }
    bool isPrefix(uint8_t b) const { return b == 0xFF || (format64_ && b >= 0xFC); }
    // A sub-opcode: bytes 0 skipped, prefixes applied when `prefixed`.
    uint16_t subOpcode(bool prefixed);

    // ---- the evaluation stack (grows up from 0) and the control stack (down from the end) ----
    void need(uint32_t n) {
        if (esp_ > stackSize_ || stackSize_ - esp_ < n) regionFault(GPD_ERROR_AUTO_ACCESS);
    }
    void take(uint32_t n) {
        if (esp_ > stackSize_ || esp_ < n) regionFault(GPD_ERROR_AUTO_ACCESS);
    }
    void push16(uint16_t v) {
        need(2);
        wr16(stack_ + esp_, v);
        esp_ += 2;
    }
    void push32(uint32_t v) {
        need(4);
        wr32(stack_ + esp_, v);
        esp_ += 4;
    }
    void pushPtr(uint32_t v) {
        need(ptrSize_);
        wr32(stack_ + esp_, v);
        if (ptrSize_ == 8) wr32(stack_ + esp_ + 4, 0);
        esp_ += ptrSize_;
    }
    void pushZeros(uint32_t n) {
        need(n);
        std::memset(stack_ + esp_, 0, n);
        esp_ += n;
    }
    uint16_t pop16() {
        take(2);
        esp_ -= 2;
        return rd16(stack_ + esp_);
    }
    uint32_t pop32() {
        take(4);
        esp_ -= 4;
        return rd32(stack_ + esp_);
    }
    uint32_t popPtr() {
        take(ptrSize_);
        esp_ -= ptrSize_;
        return rd32(stack_ + esp_);
    }
    void drop(uint32_t n) {
        take(n);
        esp_ -= n;
    }
    uint32_t popWidth(uint32_t width) { return width == 4 ? pop32() : pop16(); }
    void pushWidth(uint32_t width, uint32_t v) {
        if (width == 4)
            push32(v);
        else
            push16(uint16_t(v));
    }
    void pushSlot(uint32_t v) {
        if (csp_ > stackSize_ || csp_ < slotSize_) regionFault(GPD_ERROR_AUTO_ACCESS);
        csp_ -= slotSize_;
        wr32(stack_ + csp_, v);
        if (slotSize_ == 8) wr32(stack_ + csp_ + 4, 0);
    }
    uint32_t slot(uint32_t i) {
        const uint64_t at = uint64_t(csp_) + uint64_t(i) * slotSize_;
        if (at + 4 > stackSize_) regionFault(GPD_ERROR_AUTO_ACCESS);
        return rd32(stack_ + at);
    }
    void popSlots(uint32_t n) {
        if (uint64_t(csp_) + uint64_t(n) * slotSize_ > stackSize_)
            regionFault(GPD_ERROR_AUTO_ACCESS);
        csp_ += n * slotSize_;
    }

    // ---- instructions ----
#define GPD_HOT __attribute__((always_inline)) inline
    // One opcode; an opcode to dispatch again, or kNone.
    GPD_HOT uint16_t step(uint16_t opcode);
    GPD_HOT void checksBefore(); // steps 4 to 6 of the instruction cycle
    void periodicChecks();
    void enterFunction(const char* place);
    // A variable of the load table: its address; pops the index of array and pointer forms.
    GPD_HOT uint32_t variableAddress(uint16_t form, bool target, bool unaryAddress);
    uint32_t pointerVariableAddress(uint16_t form);
    GPD_HOT void loadVariable(uint16_t op);
    void unaryAddress();
    void pointerAddress();
    GPD_HOT void binary(uint16_t op);
    GPD_HOT uint16_t assign(uint16_t op);
    GPD_HOT void storeTarget(uint16_t op);
    void systemVariable(uint32_t index, uint8_t value);
    GPD_HOT void jump(uint16_t op);
    void switchTable(uint16_t op);
    void callFunction(bool withArguments, const char* place);
    void returnPlain();
    void openReturnValue();
    void returnValue();
    void returnPointerCheck();
    void waitForEvents();
    uint16_t breakpoint();
    void debugLine();
    void pointerOperator(uint16_t op);
    bool builtin(uint16_t op); // gpd_builtins.cpp; false for an opcode it does not serve

    GpdRunContext& c_;
    TLChannelContext* channel_;
    const bool format64_;
    const uint32_t ptrSize_, slotSize_;
    const uint8_t* image_ = nullptr;
    uint32_t imageSize_ = 0;
    uint32_t version_ = 0;
    bool backwalls_ = false;
    bool crcGood_ = true; // of the image as loaded, computed once
    uint8_t* stack_ = nullptr;
    uint32_t stackSize_ = 0;
    Region regions_[kRegions];

    uint32_t pc_ = 0, ipc_ = 0; // program counter, start of the current instruction
    uint32_t esp_ = 0, csp_ = 0, csp0_ = 0, fp_ = 0, header_ = 0, autoEnd_ = 0;
    uint32_t argMark_ = 0;
    bool argMarked_ = false;
    Kind kind_ = kNoTarget; // the pending assignment target
    uint32_t target_ = 0;
    uint8_t* targetLock_ = nullptr; // its lock-map bytes, when it has them
    uint16_t level_ = 0;
    unsigned counter_ = 0;
    uint64_t steps_ = 0, budget_ = 0, yields_ = 0;
    bool debugging_ = false;
};

constexpr uint16_t kNone = 0xFFFF;

} // namespace gpdvm
