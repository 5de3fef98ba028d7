#include "legacydrv/tl_control_code.h"

#include "legacydrv/tl_trace.h"

#include "dpr/tl_control_elements.h"

#include <algorithm>
#include <cstring>

namespace {

bool isAddress(uint8_t c) {
    return c >= 2 && c <= 9;
}

bool isSetup(uint8_t c) {
    return c == 12 || c == 13 || c == 14 || c == 17 || c == 40 || c == 203 || c == 204 || c == 207;
}

bool isPrefix(uint8_t c) {
    return c == 200 || c == 201;
}

constexpr int kInvalid = -1; // not an element code
constexpr int kPastEnd = -2; // the element, or the byte that gives its length, is not inside

// The length of the element at code[pos] of a buffer of `size` bytes (the slave's measure).
int elementLength(const uint8_t* code, size_t pos, size_t size) {
    const int n = tlccElementLength(code + pos, size - pos);
    return n == 0 ? kInvalid : n < 0 ? kPastEnd : n;
}

uint16_t refuse(uint16_t* length) {
    *length = 0;
    return 0;
}

// The walk of every mode but delete's second pass.
uint16_t walk(uint8_t* code, size_t size, uint16_t* length, TLControlCodeBlock* block,
              uint16_t mode) {
    size_t pos = 0, running = 0, front = 0;
    bool setup = false, found = false;
    size_t setupPos = 0, setupLen = 0, foundPos = 0, foundLen = 0;
    size_t partStart = 0;
    bool splitOnce = false;
    if (mode == TL_CC_SPLIT) {
        block->firstPart[0] = 0;
        block->firstLength = 0;
    }
    if (mode == TL_CC_TAKE_OUT) block->elementPosition = nullptr;
    for (;;) {
        if (pos >= size) {
            TracePrintf("Control code without its end inside %u bytes\n", unsigned(size));
            return refuse(length);
        }
        const uint8_t c = code[pos];
        if (c == 0) break;
        const int measured = elementLength(code, pos, size);
        if (measured == kInvalid) {
            Prompt("Bad control code 0x%02x\n", c);
            return refuse(length);
        }
        if (measured == kPastEnd) {
            TracePrintf("Control code element 0x%02x runs past %u bytes\n", c, unsigned(size));
            return refuse(length);
        }
        const size_t n = size_t(measured);
        if (isPrefix(c)) front = pos + n;
        if (isSetup(c)) {
            if (mode == TL_CC_FIND_SETUP) return c;
            setup = true;
            setupPos = pos;
            setupLen = n;
        }
        if (mode == TL_CC_TAKE_OUT && c == block->elementCode) {
            found = true;
            foundPos = pos;
            foundLen = n;
        }
        if (mode == TL_CC_SPLIT && pos - partStart + n + 1 > TL_CONTROL_CODE_PART) {
            // The callers send two parts: an element that fits no part, or a third part, would
            // lose bytes.
            if (n + 1 > TL_CONTROL_CODE_PART || splitOnce) {
                TracePrintf("Control code of more than two parts refused\n");
                return refuse(length);
            }
            const size_t partLen = pos - partStart;
            std::memcpy(block->firstPart, code + partStart, partLen);
            block->firstPart[partLen] = 0;
            block->firstLength = uint16_t(partLen + 1);
            partStart = pos;
            splitOnce = true;
        }
        running += n;
        pos += n;
        if (running >= TL_CONTROL_CODE_MAX) {
            Prompt("Bad control code length %d>%d\n", int(running), int(TL_CONTROL_CODE_MAX));
            Prompt("Bad control code X\n");
            return refuse(length);
        }
    }
    // At the end byte, code[pos].
    *length = uint16_t(running + 1);
    if (mode == TL_CC_SPLIT) {
        const size_t partLen = pos - partStart;
        std::memcpy(block->lastPart, code + partStart, partLen);
        block->lastPart[partLen] = 0;
        block->lastLength = uint16_t(partLen + 1);
        *length = block->lastLength;
        return 1;
    }
    if (found) {
        // The bytes behind the element, through the end byte, move down over it, and the
        // element follows the new end byte.
        uint8_t element[TL_CONTROL_CODE_MAX]; // every element passed is shorter than the code
        std::memcpy(element, code + foundPos, foundLen);
        std::memmove(code + foundPos, code + foundPos + foundLen, pos + 1 - (foundPos + foundLen));
        const size_t at = pos + 1 - foundLen;
        std::memcpy(code + at, element, foundLen);
        block->elementPosition = code + at;
        return 1;
    }
    if (setup && setupPos != front) {
        if (setupPos > front)
            std::rotate(code + front, code + setupPos, code + setupPos + setupLen);
        else // a prefix behind the setup element: the element goes right behind that prefix
            std::rotate(code + setupPos, code + setupPos + setupLen, code + front);
    }
    return 1;
}

// Drops the address elements of a code that a plain walk has passed.
void deleteAddresses(uint8_t* code, size_t size, uint16_t* length) {
    size_t end = 0;
    while (end < size && code[end] != 0)
        end += size_t(elementLength(code, end, size));
    for (size_t pos = 0; pos < end;) {
        const size_t n = size_t(elementLength(code, pos, size));
        if (!isAddress(code[pos])) {
            pos += n;
            continue;
        }
        std::memmove(code + pos, code + pos + n, end + 1 - (pos + n));
        end -= n;
        *length = uint16_t(*length - n);
    }
}

} // namespace

uint16_t TLParseControlCode(uint8_t* code, uint16_t size, uint16_t* length,
                            TLControlCodeBlock* block) {
    uint16_t ignored = 0;
    if (!length) length = &ignored;
    *length = 0;
    const uint16_t mode = block ? block->mode : 0;
    if (!code) return mode == TL_CC_TAKE_OUT ? 0 : 1;
    switch (mode) {
    case TL_CC_FIND_SETUP:
    case TL_CC_TAKE_OUT:
    case TL_CC_SPLIT:
        return walk(code, size, length, block, mode);
    case TL_CC_DELETE_ADDRESSES:
        if (!walk(code, size, length, nullptr, 0)) return 0;
        deleteAddresses(code, size, length);
        return 1;
    default:
        return walk(code, size, length, nullptr, 0);
    }
}

uint16_t TLCompileControlCode(uint8_t* code, uint16_t size) {
    TLControlCodeBlock block{};
    block.mode = TL_CC_FIND_SETUP;
    uint16_t length = 0;
    return TLParseControlCode(code, size, &length, &block);
}

uint16_t TLControlCodeLength(const uint8_t* code, uint16_t size) {
    if (!code) return 0;
    for (size_t pos = 0; pos < size && pos < TL_CONTROL_CODE_MAX;) {
        if (code[pos] == 0) return uint16_t(pos + 1);
        const int n = elementLength(code, pos, size);
        if (n < 0) return 0;
        pos += size_t(n);
    }
    return 0;
}
