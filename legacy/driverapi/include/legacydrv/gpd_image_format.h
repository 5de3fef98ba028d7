// The byte layouts of protocol descriptions: the GPD image that the protocol compiler makes (a
// header, the function and name-hash tables, code, initial records, the debug block, the
// backwall table and a trailing CRC-32), and the GBF container file that holds several of them.
// Everything is little-endian and unaligned; offsets inside an image count from its first byte,
// offsets stored in a GBF file from file offset GBF_BASE. Readers check every offset, count and
// size against the image or the file before they read.
#pragma once
#include <cstdint>
#include <cstring>

// ---- the image header (GPD_HEADER_BYTES) ----
constexpr uint32_t GPD_HEADER_BYTES = 82;
constexpr char GPD_SECTION_NAME[8] = "COMSVC"; // with its NUL: 7 bytes
constexpr uint32_t GPD_SECTION_NAME_BYTES = 7;
constexpr uint32_t GPD_SIZE = 8;                  // u32 size of the image, trailing CRC included
constexpr uint32_t GPD_VERSION = 12;              // u32 format version
constexpr uint32_t GPD_FUNCTION_TABLE = 16;       // u32 offset of the function table
constexpr uint32_t GPD_FUNCTION_COUNT = 20;       // u16 entries of the function table
constexpr uint32_t GPD_HASH_TABLE = 22;           // u32 offset of the name hash table (u16 slots)
constexpr uint32_t GPD_HASH_SLOTS = 26;           // u16 slots of the hash table
constexpr uint32_t GPD_STACK_WORDS = 28;          // u16 size of the stack buffer in 16-bit words
constexpr uint32_t GPD_GLOBAL_SIZE = 30;          // u16 bytes of the global space
constexpr uint32_t GPD_COMPARAM_SIZE = 32;        // u16 bytes of each ComParameter space
constexpr uint32_t GPD_GLOBAL_RECORDS = 46;       // u32 offset of the global initial records
constexpr uint32_t GPD_GLOBAL_RECORDS_BYTES = 50; // u16 their length
constexpr uint32_t GPD_STATIC_RECORDS = 52;       // u32 offset of the static initial records
constexpr uint32_t GPD_STATIC_RECORDS_BYTES = 56; // u16 their length
constexpr uint32_t GPD_BLOCK = 58;                // u32 offset of the 32-byte block
constexpr uint32_t GPD_VALUE = 62;                // u32 kept with the description
constexpr uint32_t GPD_DEBUG_BLOCK = 74;          // u32 offset of the debug block, 0: none
constexpr uint32_t GPD_BACKWALL_TABLE = 78;       // u32 offset of the backwall table

// ---- format versions ----
constexpr uint32_t GPD_VERSION_LOCAL_MIN = 370;    // a local slave runs nothing older
constexpr uint32_t GPD_VERSION_DEBUG_MIN = 376;    // the debug block and the debugger
constexpr uint32_t GPD_VERSION_BACKWALL_MIN = 380; // 380-399 and 401 on: backwalls and CRC
constexpr uint32_t GPD_VERSION_32_64 = 400;        // the 32_64 format from here on
inline bool GpdHasBackwalls(uint32_t version) {
    return (version >= GPD_VERSION_BACKWALL_MIN && version < GPD_VERSION_32_64) ||
           version > GPD_VERSION_32_64;
}

// ---- the function table: 50-byte entries; entry 0 is never used ----
constexpr uint32_t GPD_FUNCTION_ENTRY_BYTES = 50;
constexpr uint32_t GPD_FN_NAME = 2;          // u32 offset of the NUL-terminated name
constexpr uint32_t GPD_FN_CODE = 6;          // u32 offset of the function's header and code
constexpr uint32_t GPD_FN_CODE_BYTES = 10;   // u16 code length (header included)
constexpr uint32_t GPD_FN_KIND = 18;         // u16 kind; the low three bits 0: an entry point
constexpr uint32_t GPD_FN_CALLEES = 32;      // u32 offset of the callee list
constexpr uint32_t GPD_FN_CALLEE_COUNT = 36; // u16 entries of the callee list
constexpr uint32_t GPD_CALLEE_BYTES = 6;     // a callee: u16 function index, 4 bytes not used
constexpr uint8_t GPD_FN_KIND_ENTRY_MASK = 0x07;

// ---- the 32-byte block (at GPD_BLOCK) ----
constexpr uint32_t GPD_BLOCK_BYTES = 32;
constexpr uint32_t GPD_BLOCK_WORD = 0;    // u32: the block's own check word
constexpr uint32_t GPD_BLOCK_LENGTH = 4;  // u32: bytes of the description block from here
constexpr uint32_t GPD_BLOCK_VALUE1 = 16; // u16
constexpr uint32_t GPD_BLOCK_VALUE2 = 18; // u16

// ---- the debug block (at GPD_DEBUG_BLOCK, 40 bytes of u32; offsets from the image start) ----
constexpr uint32_t GPD_DEBUG_BLOCK_BYTES = 40;
constexpr uint32_t GPD_DBG_LINES = 0;       // line table: {u32 combined line, u32 code offset}
constexpr uint32_t GPD_DBG_LINE_COUNT = 4;  // ascending by both
constexpr uint32_t GPD_DBG_FILES = 8;       // file table: {u32 name, u32 first, u32 end}
constexpr uint32_t GPD_DBG_FILE_COUNT = 12; // (combined lines, end exclusive)
constexpr uint32_t GPD_DBG_FUNCTIONS = 16;  // function table: {u32 name, u32 source file name}
constexpr uint32_t GPD_DBG_FUNCTION_COUNT = 20;
constexpr uint32_t GPD_DBG_PROTOCOL_NAME = 24; // u32 offset of the protocol's name, 0: none
constexpr uint32_t GPD_DBG_CODE_BASE = 28;     // the line table's code offsets count from here
constexpr uint32_t GPD_DBG_STATES = 32;        // u32 offsets of the state names
constexpr uint32_t GPD_DBG_STATE_COUNT = 36;
constexpr uint32_t GPD_DBG_LINE_BYTES = 8;
constexpr uint32_t GPD_DBG_FILE_BYTES = 12;
constexpr uint32_t GPD_DBG_FUNCTION_BYTES = 8;

// ---- the backwall table (at GPD_BACKWALL_TABLE, backwall versions only) ----
// {u32 offset of the global list, u32 its entries, u32 offset of the ComParameter list, u32 its
// entries}; each list an array of u32 byte offsets into the space. Function headers carry the
// auto area's: u16 auto size, then (backwall versions) u16 count and count u16 offsets.
constexpr uint32_t GPD_BACKWALL_TABLE_BYTES = 16;
constexpr uint8_t GPD_BACKWALL_BYTE = 'Z';

// ---- the GBF container ----
constexpr uint32_t GBF_BASE = 80;            // the first 80 bytes are not read
constexpr uint32_t GBF_DIRECTORY_BYTES = 30; // the directory header at GBF_BASE
constexpr uint32_t GBF_DIR_ENTRIES = 8;      // u32 offset of the entry table
constexpr uint32_t GBF_DIR_COUNT = 12;       // u16 entries
constexpr uint32_t GBF_ENTRY_BYTES = 28;     // an entry:
constexpr uint32_t GBF_ENTRY_NAME = 0;       //   u32 offset of the protocol name
constexpr uint32_t GBF_ENTRY_IMAGE = 4;      //   u32 offset of the image
constexpr uint32_t GBF_ENTRY_VERSION = 8;    //   u32 offset of the version text, 0: none
constexpr uint32_t GBF_VERSION_SKIP = 10;    // characters before "major.minor.patch"
constexpr unsigned GBF_NAME_MAX = 20;        // characters of a protocol name

// ---- reading the little-endian fields ----
inline uint16_t GpdU16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t GpdU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void GpdPutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void GpdPutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
// Whether [offset, offset + length) lies inside `size` bytes.
inline bool GpdSpanInside(uint32_t size, uint32_t offset, uint64_t length) {
    return offset <= size && length <= uint64_t(size) - offset;
}
// The field at `offset` of an image of `size` bytes, or false when it does not lie inside.
inline bool GpdReadU16(const uint8_t* image, uint32_t size, uint32_t offset, uint16_t* v) {
    if (!image || !GpdSpanInside(size, offset, 2)) return false;
    *v = GpdU16(image + offset);
    return true;
}
inline bool GpdReadU32(const uint8_t* image, uint32_t size, uint32_t offset, uint32_t* v) {
    if (!image || !GpdSpanInside(size, offset, 4)) return false;
    *v = GpdU32(image + offset);
    return true;
}
// The NUL-terminated text at `offset`, when it starts and ends inside the image.
inline const char* GpdTextAt(const uint8_t* image, uint32_t size, uint32_t offset) {
    if (!image || offset >= size) return nullptr;
    return std::memchr(image + offset, 0, size - offset)
               ? reinterpret_cast<const char*>(image + offset)
               : nullptr;
}
