#include "gpdinterp/gpd_debugger.h"
#include "gpdinterp/gpd_settings.h"

#include "legacydrv/tl_trace.h"

#include "gpd_debug_tables.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace gpddbg {

namespace {

Table tableAt(const uint8_t* image, uint32_t size, uint32_t block, uint32_t field,
              uint32_t countField, uint32_t entryBytes) {
    Table t;
    t.at = GpdU32(image + block + field);
    t.count = GpdU32(image + block + countField);
    if (!GpdSpanInside(size, t.at, uint64_t(t.count) * entryBytes)) t = Table{};
    return t;
}

} // namespace

DebugTables::DebugTables(const uint8_t* img, uint32_t sz) : image(img), size(sz) {
    block = GpdDebugBlockOf(img, sz);
    if (!block) return;
    lines = tableAt(img, sz, block, GPD_DBG_LINES, GPD_DBG_LINE_COUNT, GPD_DBG_LINE_BYTES);
    files = tableAt(img, sz, block, GPD_DBG_FILES, GPD_DBG_FILE_COUNT, GPD_DBG_FILE_BYTES);
    functions =
        tableAt(img, sz, block, GPD_DBG_FUNCTIONS, GPD_DBG_FUNCTION_COUNT, GPD_DBG_FUNCTION_BYTES);
    states = tableAt(img, sz, block, GPD_DBG_STATES, GPD_DBG_STATE_COUNT, 4);
    protocolName = GpdU32(img + block + GPD_DBG_PROTOCOL_NAME);
    codeBase = GpdU32(img + block + GPD_DBG_CODE_BASE);
}

const char* trimmedName(const char* name) {
    while (*name == '.' || *name == '\\' || *name == '/')
        ++name;
    return name;
}

} // namespace gpddbg

using gpddbg::DebugTables;

uint32_t GpdDebugBlockOf(const uint8_t* image, uint32_t imageSize) {
    uint32_t version = 0, block = 0;
    if (!GpdReadU32(image, imageSize, GPD_VERSION, &version) || version < GPD_VERSION_DEBUG_MIN ||
        !GpdReadU32(image, imageSize, GPD_DEBUG_BLOCK, &block))
        return 0;
    if (block < GPD_HEADER_BYTES || !GpdSpanInside(imageSize, block, GPD_DEBUG_BLOCK_BYTES))
        return 0;
    return block;
}

uint32_t GpdDebugBlock(const GpdRunContext* context) {
    return context ? GpdDebugBlockOf(context->image, context->imageSize) : 0;
}

const char* GpdProtocolName(const GpdRunContext* context) {
    if (!context) return "unknown";
    const DebugTables t(context->image, context->imageSize);
    const char* name = t.present() ? t.text(t.protocolName) : "";
    return *name ? name : "unknown";
}

const char* GpdMainSourceFile(const GpdRunContext* context) {
    if (!context) return "";
    const DebugTables t(context->image, context->imageSize);
    for (uint32_t i = 0; i < t.functions.count; ++i)
        if (strcasecmp(t.functionName(i), "main") == 0) return t.functionFile(i);
    return "";
}

const char* GpdBaseName(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

void GpdSourcePosition(const uint8_t* image, uint32_t imageSize, uint32_t codeOffset,
                       const char** file, uint32_t* line) {
    *file = "";
    *line = 0;
    const DebugTables t(image, imageSize);
    if (!t.present() || t.lines.count == 0) return;
    const uint32_t offset = codeOffset - t.codeBase;
    uint32_t entry = 0;
    for (uint32_t i = 0; i < t.lines.count; ++i) {
        if (t.codeOf(i) > offset) break;
        entry = i;
    }
    const uint32_t combined = t.lineOf(entry);
    for (uint32_t i = 0; i < t.files.count; ++i) {
        if (combined < t.fileFirst(i) || combined >= t.fileEnd(i)) continue;
        const char* name = t.fileName(i);
        uint32_t n = combined - t.fileFirst(i) + 1;
        for (uint32_t j = 0; j < i; ++j)
            if (strcasecmp(t.fileName(j), name) == 0) n += t.fileLines(j);
        *line = n;
        *file = gpddbg::trimmedName(name);
        return;
    }
}

const char* GpdFormatError(const GpdRunContext* context, uint32_t codeOffset, char* buffer,
                           size_t size, const char* format, ...) {
    if (!buffer || size == 0) return nullptr;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, size, format, args);
    va_end(args);
    const char* file = "";
    uint32_t line = 0;
    if (context) GpdSourcePosition(context->image, context->imageSize, codeOffset, &file, &line);
    const char* suffix = nullptr;
    if (*file || line) {
        const size_t used = std::strlen(buffer);
        char* at = buffer + used;
        const size_t room = size - used;
        int n = std::snprintf(at, room, "(Caught around ");
        if (*file && n >= 0 && size_t(n) < room) n += std::snprintf(at + n, room - n, "%s ", file);
        if (line && n >= 0 && size_t(n) < room)
            n += std::snprintf(at + n, room - n, "line %u", unsigned(line));
        if (n >= 0 && size_t(n) < room) std::snprintf(at + n, room - n, ")");
        suffix = at;
    }
    if (GpdErrorPromptFlag()) Prompt("%s\n", buffer);
    return suffix;
}
