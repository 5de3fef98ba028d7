/*
 * Lays an assembled Image out as the bytes of a protocol image, and packs several images into a
 * GBF container. write appends the parts to one growing buffer, records where each one landed in a
 * Layout, and fills in the header once the offsets are known. The Breakage values go over the
 * finished fields, then the CRC is computed, and truncation comes last. container works in the
 * same order, but stores its offsets relative to GBF_BASE.
 */
#include "gpdasm/gpdasm.h"

#include "legacydrv/gpd_image_format.h"

#include "legacycommon/lc_name_hash.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace gpdasm {

namespace {

// The output under construction. Places in it are kept as offsets rather than pointers, because
// each growth may move the storage. u16 and u32 do no bounds check, so their target must have been
// reserved first.
struct Bytes {
    std::vector<uint8_t> b;

    uint32_t size() const { return uint32_t(b.size()); }
    // The new bytes are zero, so a field nobody writes reads as 0. The hash table relies on this
    // to tell free slots.
    uint32_t reserve(size_t n) {
        const uint32_t at = size();
        b.resize(b.size() + n);
        return at;
    }
    // The terminating zero is stored too, so "main" takes 5 bytes.
    uint32_t text(const std::string& s) {
        const uint32_t at = reserve(s.size() + 1);
        std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
        return at;
    }
    uint32_t append(const std::vector<uint8_t>& v) {
        const uint32_t at = reserve(v.size());
        if (!v.empty()) std::memcpy(b.data() + at, v.data(), v.size());
        return at;
    }
    // Only the low 16 bits are kept: 0x10005 is stored as 5.
    void u16(uint32_t at, uint32_t v) { GpdPutU16(b.data() + at, uint16_t(v)); }
    void u32(uint32_t at, uint32_t v) { GpdPutU32(b.data() + at, v); }
};

// name, code and callees are offsets from the start of the image, already made absolute by the
// caller. Both function tables get their entries here, so they cannot differ.
void functionEntry(Bytes& out, uint32_t at, const Function& f, uint32_t name, uint32_t code,
                   uint32_t callees) {
    out.u32(at + GPD_FN_NAME, name);
    out.u32(at + GPD_FN_CODE, code);
    out.u16(at + GPD_FN_CODE_BYTES, f.codeBytes);
    out.u16(at + GPD_FN_KIND, f.kind);
    out.u32(at + GPD_FN_CALLEES, callees);
    out.u16(at + GPD_FN_CALLEE_COUNT, uint32_t(f.callees.size()));
}

// An empty list still returns an offset, that of whatever is appended next; only the count stored
// beside it says that nothing is there.
uint32_t u32List(Bytes& out, const std::vector<uint32_t>& values) {
    const uint32_t at = out.reserve(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
        out.u32(at + uint32_t(i) * 4, values[i]);
    return at;
}

// Reserves the block and its four tables before the first text, so each table stays contiguous and
// the texts gather behind them. write must have set l.code before this runs.
void debugBlock(Bytes& out, const Image& image, Layout& l) {
    l.debugBlock = out.reserve(GPD_DEBUG_BLOCK_BYTES);
    const uint32_t d = l.debugBlock;
    const uint32_t lines = out.reserve(image.lines.size() * GPD_DBG_LINE_BYTES);
    for (size_t i = 0; i < image.lines.size(); ++i) {
        out.u32(lines + uint32_t(i) * 8, image.lines[i].combined);
        out.u32(lines + uint32_t(i) * 8 + 4, image.lines[i].code);
    }
    const uint32_t files = out.reserve(image.files.size() * GPD_DBG_FILE_BYTES);
    const uint32_t functions = out.reserve(image.debugFunctions.size() * GPD_DBG_FUNCTION_BYTES);
    const uint32_t states = out.reserve(image.states.size() * 4);
    for (size_t i = 0; i < image.files.size(); ++i) {
        const uint32_t at = files + uint32_t(i) * GPD_DBG_FILE_BYTES;
        // text() may move the buffer, which does no harm here: it has finished before u32 takes
        // the data pointer.
        out.u32(at, out.text(image.files[i].name));
        out.u32(at + 4, image.files[i].first);
        out.u32(at + 8, image.files[i].end);
    }
    for (size_t i = 0; i < image.debugFunctions.size(); ++i) {
        const uint32_t at = functions + uint32_t(i) * GPD_DBG_FUNCTION_BYTES;
        out.u32(at, out.text(image.debugFunctions[i].name));
        out.u32(at + 4, out.text(image.debugFunctions[i].file));
    }
    for (size_t i = 0; i < image.states.size(); ++i)
        out.u32(states + uint32_t(i) * 4, out.text(image.states[i]));
    out.u32(d + GPD_DBG_LINES, lines);
    out.u32(d + GPD_DBG_LINE_COUNT, uint32_t(image.lines.size()));
    out.u32(d + GPD_DBG_FILES, files);
    out.u32(d + GPD_DBG_FILE_COUNT, uint32_t(image.files.size()));
    out.u32(d + GPD_DBG_FUNCTIONS, functions);
    out.u32(d + GPD_DBG_FUNCTION_COUNT, uint32_t(image.debugFunctions.size()));
    // A missing name is stored as offset 0, not as the offset of an empty text.
    out.u32(d + GPD_DBG_PROTOCOL_NAME,
            image.protocolName.empty() ? 0 : out.text(image.protocolName));
    // Without an explicit base, the place where write put the code is used.
    out.u32(d + GPD_DBG_CODE_BASE, image.codeBase ? *image.codeBase : l.code);
    out.u32(d + GPD_DBG_STATES, states);
    out.u32(d + GPD_DBG_STATE_COUNT, uint32_t(image.states.size()));
}

} // namespace

// Labels are kept relative to the code, so the result is an image offset: with the code at 300, a
// label at 7 gives 307. The Layout must come from writing the same Image.
uint32_t Layout::at(const Image& image, const std::string& label) const {
    auto it = image.labels.find(label);
    if (it == image.labels.end()) throw AsmError("unknown label " + label);
    return code + it->second;
}

std::vector<uint8_t> write(const Image& image, const Breakage& breakage, Layout* layoutOut) {
    Layout l;
    Bytes out;
    // The header has to be reserved first: it then starts at offset 0, and the header field
    // constants serve directly as offsets into the buffer.
    out.reserve(GPD_HEADER_BYTES);
    std::memcpy(out.b.data(), GPD_SECTION_NAME, GPD_SECTION_NAME_BYTES);
    // Entry 0 stands for no function and the real ones start at 1. An image without functions
    // still gets that one entry.
    const uint32_t count = uint32_t(image.functions.size() ? image.functions.size() : 1);

    // The function table; with the block a local slave reads it (count - 1) entries further on,
    // so it is there twice (entry 0 of the second is never read).
    l.functionTable = out.reserve(count * GPD_FUNCTION_ENTRY_BYTES);
    l.localFunctionTable = l.functionTable;
    if (image.block.present) {
        // The two tables overlap by one entry. With count 3 the first takes entries 0 to 2 and the
        // second starts at entry 2, so two more entries are enough and five hold both.
        out.reserve((count - 1) * GPD_FUNCTION_ENTRY_BYTES);
        l.localFunctionTable = l.functionTable + (count - 1) * GPD_FUNCTION_ENTRY_BYTES;
    }
    // Each name is stored once and its offset shared by both tables.
    std::vector<uint32_t> names(count, 0);
    for (uint32_t i = 1; i < count; ++i)
        names[i] = out.text(image.functions[i].name);

    // The default leaves more than half of the slots free and is at least 1, so the modulo below
    // has a divisor: two functions give 5 slots.
    const uint16_t slots = image.hashSlots ? image.hashSlots : uint16_t(2 * (count - 1) + 1);
    l.hashTable = out.reserve(size_t(slots) * 2);
    // Linear probing: a function whose slot is taken tries the next one, wrapping from slot 4 to 0
    // in a table of 5. Slots hold function indexes, and 0 can mean free because entry 0 is no
    // function. The search ends after one round, so with fewer slots than functions some get no
    // slot.
    for (uint32_t i = 1; i < count; ++i) {
        uint16_t h = TLNameHash(image.functions[i].name.c_str(), slots);
        for (uint16_t probe = 0; probe < slots; ++probe, h = uint16_t((h + 1) % slots)) {
            if (GpdU16(out.b.data() + l.hashTable + 2 * h) == 0) {
                out.u16(l.hashTable + 2 * h, i);
                break;
            }
        }
    }

    l.code = out.append(image.code);
    l.globalRecords = out.append(image.globalRecords);
    l.staticRecords = out.append(image.staticRecords);
    // Runs after the code is placed, since each entry needs l.code. Without a block both tables
    // are the same one, and the second pass rewrites equal values.
    for (uint32_t i = 1; i < count; ++i) {
        const Function& f = image.functions[i];
        const uint32_t callees = out.reserve(f.callees.size() * GPD_CALLEE_BYTES);
        for (size_t c = 0; c < f.callees.size(); ++c)
            out.u16(callees + uint32_t(c) * GPD_CALLEE_BYTES, f.callees[c]);
        for (uint32_t table : {l.functionTable, l.localFunctionTable})
            functionEntry(out, table + i * GPD_FUNCTION_ENTRY_BYTES, f, names[i], l.code + f.codeAt,
                          f.callees.empty() ? 0 : callees);
    }

    if (image.block.present) {
        l.block = out.reserve(GPD_BLOCK_BYTES);
        out.u32(l.block + GPD_BLOCK_WORD, image.block.word);
        out.u32(l.block + GPD_BLOCK_LENGTH, image.block.length);
        out.u16(l.block + GPD_BLOCK_VALUE1, image.block.value1);
        out.u16(l.block + GPD_BLOCK_VALUE2, image.block.value2);
    }
    if (image.debug && image.version >= GPD_VERSION_DEBUG_MIN) debugBlock(out, image, l);
    const bool walls = GpdHasBackwalls(image.version);
    if (walls) {
        // Four words: offset and count of the global list, then offset and count of the
        // ComParameter list. The lists themselves follow the table.
        l.backwallTable = out.reserve(GPD_BACKWALL_TABLE_BYTES);
        const uint32_t globals = u32List(out, image.globalBackwalls);
        const uint32_t comParams = u32List(out, image.comParamBackwalls);
        out.u32(l.backwallTable, globals);
        out.u32(l.backwallTable + 4, uint32_t(image.globalBackwalls.size()));
        out.u32(l.backwallTable + 8, comParams);
        out.u32(l.backwallTable + 12, uint32_t(image.comParamBackwalls.size()));
    }
    // The CRC's place is reserved last, so the size in the header includes it and the sum covers
    // all bytes before it.
    const uint32_t crcAt = walls ? out.reserve(4) : 0;
    l.size = out.size();

    out.u32(GPD_SIZE, l.size);
    out.u32(GPD_VERSION, image.version);
    out.u32(GPD_FUNCTION_TABLE, l.functionTable);
    out.u16(GPD_FUNCTION_COUNT, count);
    out.u32(GPD_HASH_TABLE, l.hashTable);
    out.u16(GPD_HASH_SLOTS, slots);
    out.u16(GPD_STACK_WORDS, image.stackWords);
    out.u16(GPD_GLOBAL_SIZE, image.globalSize);
    out.u16(GPD_COMPARAM_SIZE, image.comParamSize);
    // Empty records are written as offset 0, though the Layout keeps the place where they would
    // have been.
    out.u32(GPD_GLOBAL_RECORDS, image.globalRecords.empty() ? 0 : l.globalRecords);
    out.u16(GPD_GLOBAL_RECORDS_BYTES, uint32_t(image.globalRecords.size()));
    out.u32(GPD_STATIC_RECORDS, image.staticRecords.empty() ? 0 : l.staticRecords);
    out.u16(GPD_STATIC_RECORDS_BYTES, uint32_t(image.staticRecords.size()));
    out.u32(GPD_BLOCK, l.block);
    out.u32(GPD_VALUE, image.value);
    out.u32(GPD_DEBUG_BLOCK, l.debugBlock);
    out.u32(GPD_BACKWALL_TABLE, l.backwallTable);

    // Breakage goes in after the header, or the regular values would overwrite it. Where patches
    // overlap, the narrower wins, because words go first and bytes last. A patch that does not fit
    // inside the image is skipped.
    if (breakage.hashFill)
        for (uint16_t s = 0; s < slots; ++s)
            out.u16(l.hashTable + 2u * s, *breakage.hashFill);
    for (const auto& [at, v] : breakage.u32At)
        if (at + 4 <= out.size()) out.u32(at, v);
    for (const auto& [at, v] : breakage.u16At)
        if (at + 2 <= out.size()) out.u16(at, v);
    for (const auto& [at, v] : breakage.byteAt)
        if (at < out.size()) out.b[at] = v;
    if (walls) {
        // Computed over the patched bytes, so an image with a broken field still carries a
        // matching CRC unless badCrc asks for one flipped bit.
        uint32_t crc = uint32_t(crc32(0L, out.b.data(), crcAt));
        if (breakage.badCrc) crc ^= 1;
        out.u32(crcAt, crc);
    }
    // Counts the bytes cut from the end; a count of the whole size or more leaves nothing. The
    // size field and the Layout still describe the uncut image.
    if (breakage.truncate)
        out.b.resize(breakage.truncate < out.size() ? out.size() - breakage.truncate : 0);
    if (layoutOut) *layoutOut = l;
    return out.b;
}

std::vector<uint8_t> container(const std::vector<ContainerEntry>& entries,
                               const ContainerBreakage& breakage, ContainerLayout* layout) {
    Bytes out;
    out.reserve(GBF_BASE);
    static const char kMark[] = "GBF container (gpdasm)";
    std::memcpy(out.b.data(), kMark, sizeof kMark);
    const uint32_t dir = out.reserve(GBF_DIRECTORY_BYTES);
    const uint32_t table = out.reserve(entries.size() * GBF_ENTRY_BYTES);
    ContainerLayout l;
    l.entryTable = table;
    // Turns a file offset into the stored form; the ContainerLayout keeps file offsets.
    auto rel = [](uint32_t fileOffset) { return fileOffset - GBF_BASE; };
    for (size_t i = 0; i < entries.size(); ++i) {
        const ContainerEntry& e = entries[i];
        const uint32_t at = table + uint32_t(i) * GBF_ENTRY_BYTES;
        out.u32(at + GBF_ENTRY_NAME, e.name.empty() ? 0 : rel(out.text(e.name)));
        out.u32(at + GBF_ENTRY_VERSION, e.versionText.empty() ? 0 : rel(out.text(e.versionText)));
    }
    // A second pass, so that all names and version texts lie before the first image.
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t image = out.append(entries[i].image);
        l.imageAt.push_back(image);
        out.u32(table + uint32_t(i) * GBF_ENTRY_BYTES + GBF_ENTRY_IMAGE, rel(image));
    }
    out.u32(dir + GBF_DIR_ENTRIES, breakage.entryTable ? *breakage.entryTable : rel(table));
    out.u16(dir + GBF_DIR_COUNT, breakage.count ? *breakage.count : uint32_t(entries.size()));
    // Replaces one field of chosen entries, keyed by entry index, which must be below
    // entries.size(). The values are stored as given, without rel, so a caller passes them already
    // relative to GBF_BASE.
    auto field = [&](const std::map<size_t, uint32_t>& m, uint32_t offset) {
        for (const auto& [i, v] : m)
            out.u32(table + uint32_t(i) * GBF_ENTRY_BYTES + offset, v);
    };
    field(breakage.nameAt, GBF_ENTRY_NAME);
    field(breakage.imageAt, GBF_ENTRY_IMAGE);
    field(breakage.versionAt, GBF_ENTRY_VERSION);
    if (breakage.truncate)
        out.b.resize(breakage.truncate < out.size() ? out.size() - breakage.truncate : 0);
    if (layout) *layout = l;
    return out.b;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw AsmError("cannot write " + path);
    // An empty vector may have a null data pointer, so fwrite is skipped; the file is still
    // created, with no bytes.
    const size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != bytes.size()) throw AsmError("cannot write " + path);
}

} // namespace gpdasm
