// Runs arbitrary GPD images in the interpreter at every debug level under an instruction
// budget. Input: [debug level] [image bytes...]; the image gets a buffer of exactly its size and
// the function table is taken from the image as the loader takes it, so a read or write outside
// the image, the stack or a space is seen. Every run must end with a code.
#include "gpdinterp/gpd_interpreter.h"
#include "gpdinterp/gpd_settings.h"

#include "legacydrv/gpd_image_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint16_t kSpace = 256;
constexpr uint16_t kFunctions = 64;
constexpr uint16_t kStackWords = 2048;

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    GpdSetDebugLevel(data[0] % 4, 0);
    GpdSetInstructionBudget(20000);
    const uint32_t n = uint32_t(size - 1);
    std::unique_ptr<uint8_t[]> image(new uint8_t[n]);
    std::memcpy(image.get(), data + 1, n);

    // The function table as the loader reads it (entry 0 unused), each code offset as it is.
    uint32_t table = 0;
    uint16_t count = 0;
    GpdReadU32(image.get(), n, GPD_FUNCTION_TABLE, &table);
    GpdReadU16(image.get(), n, GPD_FUNCTION_COUNT, &count);
    count = std::min(count, kFunctions);
    std::vector<uint32_t> functions(count ? count : 1, 0);
    for (uint16_t i = 1; i < count; ++i)
        GpdReadU32(image.get(), n, table + i * GPD_FUNCTION_ENTRY_BYTES + GPD_FN_CODE,
                   &functions[i]);

    static uint8_t spaces[8][kSpace];
    std::memset(spaces, 0, sizeof spaces);
    std::unique_ptr<uint8_t[]> stack(new uint8_t[kStackWords * 2]);
    uint16_t stackWords = kStackWords, globalSize = kSpace, comParamSize = kSpace;
    GpdReadU16(image.get(), n, GPD_STACK_WORDS, &stackWords);
    GpdReadU16(image.get(), n, GPD_GLOBAL_SIZE, &globalSize);
    GpdReadU16(image.get(), n, GPD_COMPARAM_SIZE, &comParamSize);

    GpdRunContext c{};
    c.image = image.get();
    c.imageSize = n;
    c.functionTable = functions.data();
    c.functionCount = count;
    c.entry = functions.size() > 1 ? functions[1] : 0;
    c.stack = stack.get();
    c.stackWords = std::min(stackWords, kStackWords);
    c.globalSize = std::min(globalSize, kSpace);
    c.comParamSize = std::min(comParamSize, kSpace);
    c.statics = spaces[0];
    c.variant = spaces[1];
    c.workingA = spaces[2];
    c.workingB = spaces[3];
    c.variantLock = spaces[4];
    c.workingLockA = spaces[5];
    c.workingLockB = spaces[6];
    c.globals = spaces[7];
    c.working = c.workingA;
    c.workingLock = c.workingLockA;
    const int16_t r = GpdRun(&c);
    check(r == 0 || r == GPD_RUN_BUDGET_SPENT || (r <= -401 && r >= -458));
    check(std::memcmp(image.get(), data + 1, n) == 0); // the image is never written
    return 0;
}
