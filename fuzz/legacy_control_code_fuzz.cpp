// Drives the control-code parser with arbitrary codes in every mode and every buffer length.
// Input: [mode] [element code of the take-out] [code bytes...]; the code is handed over in a
// buffer of exactly its size, so that a read or write past it is seen.
#include "legacydrv/tl_control_code.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// A part of a split code: its length with the end byte, the end byte where it says.
void checkPart(const uint8_t* part, uint16_t length) {
    check(length <= TL_CONTROL_CODE_PART);
    if (length) check(part[length - 1] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2 + 400) return 0;
    const uint16_t mode = data[0] % 6; // 0 and 5: a plain walk (no block, an unknown mode)
    const size_t n = size - 2;
    std::unique_ptr<uint8_t[]> code(new uint8_t[n ? n : 1]);
    std::memcpy(code.get(), data + 2, n);
    TLControlCodeBlock block{};
    block.mode = mode;
    block.elementCode = data[1];
    uint16_t length = 0xEEEE;
    const uint16_t r =
        TLParseControlCode(code.get(), uint16_t(n), &length, mode ? &block : nullptr);
    if (r == 0) {
        check(length == 0);
        return 0;
    }
    if (mode == TL_CC_FIND_SETUP && r != 1) return 0;
    check(r == 1);
    check(length >= 1 && length <= n && length <= TL_CONTROL_CODE_MAX);
    if (mode == TL_CC_SPLIT) {
        checkPart(block.firstPart, block.firstLength);
        checkPart(block.lastPart, block.lastLength);
        check(block.lastLength == length);
    } else if (mode == TL_CC_TAKE_OUT && block.elementPosition) {
        check(block.elementPosition >= code.get() && block.elementPosition < code.get() + length);
        check(*block.elementPosition == block.elementCode);
    } else {
        check(code[length - 1] == 0);
    }
    // A code the parser passed passes again, as long or (delete) no longer.
    if (mode != TL_CC_SPLIT && mode != TL_CC_TAKE_OUT) {
        uint16_t again = 0;
        check(TLParseControlCode(code.get(), uint16_t(n), &again, nullptr) == 1);
        check(again <= length);
    }
    return 0;
}
