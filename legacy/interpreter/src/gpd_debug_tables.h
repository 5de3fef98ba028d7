// The tables of an image's debug block, each read only where it lies inside the image: a table
// that does not is empty, a text that does not is "".
#pragma once
#include "legacydrv/gpd_image_format.h"

#include <cstdint>

namespace gpddbg {

struct Table {
    uint32_t at = 0;
    uint32_t count = 0;
};

struct DebugTables {
    const uint8_t* image = nullptr;
    uint32_t size = 0;
    uint32_t block = 0; // 0: no debug block
    Table lines, files, functions, states;
    uint32_t protocolName = 0;
    uint32_t codeBase = 0;

    DebugTables(const uint8_t* image, uint32_t size);
    bool present() const { return block != 0; }

    uint32_t u32(uint32_t offset) const {
        uint32_t v = 0;
        return GpdReadU32(image, size, offset, &v) ? v : 0;
    }
    const char* text(uint32_t offset) const {
        const char* t = offset ? GpdTextAt(image, size, offset) : nullptr;
        return t ? t : "";
    }
    // Line-table entry i: combined line and code offset.
    uint32_t lineOf(uint32_t i) const { return u32(lines.at + i * GPD_DBG_LINE_BYTES); }
    uint32_t codeOf(uint32_t i) const { return u32(lines.at + i * GPD_DBG_LINE_BYTES + 4); }
    // File-table entry i: name, first combined line, end (exclusive).
    const char* fileName(uint32_t i) const { return text(u32(files.at + i * GPD_DBG_FILE_BYTES)); }
    uint32_t fileFirst(uint32_t i) const { return u32(files.at + i * GPD_DBG_FILE_BYTES + 4); }
    uint32_t fileEnd(uint32_t i) const { return u32(files.at + i * GPD_DBG_FILE_BYTES + 8); }
    // The lines of file entry i (0 for a range that ends before it starts).
    uint32_t fileLines(uint32_t i) const {
        const uint32_t first = fileFirst(i), end = fileEnd(i);
        return end > first ? end - first : 0;
    }
    const char* functionName(uint32_t i) const {
        return text(u32(functions.at + i * GPD_DBG_FUNCTION_BYTES));
    }
    const char* functionFile(uint32_t i) const {
        return text(u32(functions.at + i * GPD_DBG_FUNCTION_BYTES + 4));
    }
    const char* stateName(uint32_t i) const { return text(u32(states.at + i * 4)); }
};

// A file name without its leading '.' and path separators ('\', and '/' as on this system).
const char* trimmedName(const char* name);

} // namespace gpddbg
