// Firmware containers and CLD files come from outside: whatever their bytes, the lookup, the
// image loader, the image check and the CLD readers must end with a result, never read past
// a buffer or allocate what the file does not hold. The first byte picks the reader.
#include "legacyfw/cld_file.h"
#include "legacyfw/fw_container.h"
#include "legacyfw/fw_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

FILE* streamOf(std::vector<uint8_t>& bytes) {
    return bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "rb");
}

void container(std::vector<uint8_t>& bytes) {
    for (const char* name :
         {"*", "*CODE", "A", "VCI_CS_OPERATING_CODE", static_cast<const char*>(nullptr)}) {
        FILE* f = streamOf(bytes);
        if (!f) return;
        FILE* handle = f;
        if (FWFindImage(nullptr, name, &handle) == 0 && name) {
            FWImage* image = nullptr;
            if (FWReadImage(f, &image) == 0) FWImageCrc(image);
            FWFreeImage(&image);
        }
        std::fclose(f);
    }
    // The same bytes as a single image file.
    if (FILE* f = streamOf(bytes)) {
        FWImage* image = nullptr;
        FWReadImage(f, &image);
        FWFreeImage(&image);
        uint32_t crc = 0;
        FWImageCrcFile(f, &crc);
        std::fclose(f);
    }
}

void cld(std::vector<uint8_t>& bytes) {
    if (FILE* f = streamOf(bytes)) {
        CLDVersion version;
        CLDParseVersionFile(f, &version);
        std::rewind(f);
        FWImage* image = nullptr;
        CLDConvertFile(f, version.combined, 1, &image);
        FWFreeImage(&image);
        std::rewind(f);
        CLDHexPage* pages = nullptr;
        CLDReadHexPagesFile(f, &pages);
        CLDFreeHexPages(&pages);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1)
        cld(bytes);
    else
        container(bytes);
    return 0;
}
