// Drives the container reader with arbitrary container files: the search, the description with
// its version, block and state names, the panel's state-name look-up and the image read. The
// file is the input itself, handed to the reader through its open hook, so a read past it is
// seen.
#include "legacydrv/gbf_reader.h"
#include "legacydrv/os_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;

FILE* openInput(const char*) {
    // fmemopen wants a buffer of at least one byte.
    static const uint8_t empty = 0;
    return fmemopen(const_cast<uint8_t*>(g_size ? g_data : &empty), g_size ? g_size : 1, "rb");
}

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    GbfSetOpenHook(openInput);
    const char* names[] = {nullptr, "P", "Echo", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    for (const char* name : names) {
        const GbfProtocol* p = nullptr;
        if (TLLoadGbf(name, &p, "fuzz.gbf", 1) == 0) {
            check(p && std::strlen(p->name) <= GBF_NAME_MAX);
            check(uint64_t(p->imageOffset) + p->imageSize <= size);
            for (uint32_t i = 0; i < p->stateCount; ++i)
                check(p->stateNames[i] != nullptr);
        }
        uint8_t* image = nullptr;
        uint32_t imageSize = 0;
        if (GbfReadImage(&image, &imageSize, name, "fuzz.gbf") == 0) {
            check(imageSize >= GPD_HEADER_BYTES && imageSize <= size);
            check(std::memcmp(image, GPD_SECTION_NAME, GPD_SECTION_NAME_BYTES) == 0);
            OSFree(image);
        }
    }
    char* const* states = nullptr;
    uint32_t count = 0;
    GbfStateNames("fuzz.gbf", &states, &count);
    GbfFreeAll();
    GbfSetOpenHook(nullptr);
    return 0;
}
