// gpdasm: our own small assembler of protocol descriptions, for tests, fuzz seeds and
// benchmarks only (no product links it). It turns labelled instructions into GPD images of both
// formats, with every header field and table the loaders, the interpreter and its debugger read
// (legacydrv/gpd_image_format.h), and packs images into GBF containers. Options break images
// and containers on purpose.
//
// Source, one statement a line (';' starts a comment):
//   .version N | .stack N | .globals N | .comparams N | .value N
//   .globalinit OFFSET BYTE...      .staticinit OFFSET BYTE...      (initial records)
//   .gbackwall OFFSET...            .cbackwall OFFSET...            (global, ComParameter walls)
//   .block WORD LENGTH V1 V2 | .noblock                            (the 32-byte block)
//   .protocol NAME | .state NAME | .file NAME FIRST END | .dfunc NAME FILE | .nodebug
//   .codebase N                      the debug block's code base (default: where the code starts)
//   .func NAME [autos=N] [bw=O,O...] [kind=N] [calls=F,F...]    a function and its header
//   .line N                          a line-table entry: combined line N at this code position
//   LABEL:                           a code position
//   op X                             an opcode (0x100-0x4FF with its prefix byte FF..FC)
//   b E | w E | d E                  an operand of 1, 2 or 4 bytes (little-endian)
//   fn F                             a function index byte (a name or a number)
//   bytes B...                       raw bytes
// and the shorthands push8/push16/push32 E, call F (0xB8), args (0xB5), callargs F (0xB6),
// ret (0xBB), retval (0xB9), retclose (0xBA), jf L / jfz L / jfnz L (0xA5/0xAB/0xA9, forward),
// jb L (0xA7, backward). An expression E sums numbers (decimal, 0x hex, 'c'), labels and '.'
// (the position of the operand itself) with '+' and '-'; labels count from the start of the
// code, so differences are what jumps and tables take.
//
// Functions are numbered in the order of their .func from 1; entry 0 of the table is never used.
// A function named in `calls=` (or, without it, by `fn` and `call` operands) is on its callee
// list; `fn 7` names an index without code (an undefined function).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gpdasm {

struct AsmError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Function {
    std::string name;
    uint16_t kind = 0;
    uint16_t autos = 0;
    std::vector<uint16_t> backwalls; // auto-area offsets of backwall bytes
    uint32_t codeAt = 0;             // code-relative position of the function's header
    uint32_t codeBytes = 0;          // header and code
    std::vector<uint16_t> callees;   // function indices
};

struct Block {
    bool present = true;
    uint32_t word = 0x600DB10C;
    uint32_t length = 32; // bytes of the description block from the block's start
    uint16_t value1 = 0x1616;
    uint16_t value2 = 0x1818;
};

struct LineEntry {
    uint32_t combined;
    uint32_t code; // code-relative
};
struct FileEntry {
    std::string name;
    uint32_t first, end;
};
struct DebugFunction {
    std::string name, file;
};

// What the assembler makes of a source, and the writer lays out.
struct Image {
    uint32_t version = 401;
    uint16_t stackWords = 256;
    uint16_t globalSize = 64;
    uint16_t comParamSize = 64;
    uint32_t value = 0x62626262;     // the header's u32 at 62
    std::vector<Function> functions; // [0] unused
    std::vector<uint8_t> code;
    std::map<std::string, uint32_t> labels; // code-relative
    std::vector<uint8_t> globalRecords, staticRecords;
    std::vector<uint32_t> globalBackwalls, comParamBackwalls;
    Block block;
    bool debug = true;
    std::string protocolName;
    std::vector<std::string> states;
    std::vector<FileEntry> files;
    std::vector<DebugFunction> debugFunctions;
    std::vector<LineEntry> lines;
    std::optional<uint32_t> codeBase; // default: the image offset of the code
    uint16_t hashSlots = 0;           // 0: twice the functions, plus one

    uint16_t index(const std::string& function) const; // throws for an unknown name
};

// Assembles the source for the format of `version` (the .version line may change it).
Image assemble(const std::string& source, uint32_t version = 401);

// Where the writer put things (image offsets).
struct Layout {
    uint32_t size = 0;
    uint32_t functionTable = 0;      // the header's field at 16
    uint32_t localFunctionTable = 0; // where a local slave reads it (the block shifts it)
    uint32_t hashTable = 0;
    uint32_t code = 0; // where code-relative positions start
    uint32_t block = 0;
    uint32_t debugBlock = 0;
    uint32_t backwallTable = 0;
    uint32_t globalRecords = 0, staticRecords = 0;
    uint32_t at(const Image& image, const std::string& label) const;
};

// Ways to break an image on purpose; applied after the layout, before the CRC.
struct Breakage {
    std::map<uint32_t, uint32_t> u32At; // fields overwritten (any image offset)
    std::map<uint32_t, uint16_t> u16At;
    std::map<uint32_t, uint8_t> byteAt;
    bool badCrc = false;              // the trailing CRC does not match
    std::optional<uint16_t> hashFill; // every hash slot holds this index (no empty slot)
    uint32_t truncate = 0;            // bytes cut off the end (the size field is left)
};

std::vector<uint8_t> write(const Image& image, const Breakage& breakage = {},
                           Layout* layout = nullptr);
// assemble, then write.
std::vector<uint8_t> build(const std::string& source, uint32_t version = 401,
                           Layout* layout = nullptr, Image* image = nullptr);

// ---- GBF containers ----
struct ContainerEntry {
    std::string name;           // empty: an entry whose name offset is 0
    std::vector<uint8_t> image; // need not be a protocol
    std::string versionText;    // empty: none (offset 0)
};
struct ContainerBreakage {
    std::optional<uint32_t> entryTable; // the directory's offset of the entry table
    std::optional<uint16_t> count;      // the directory's entry count
    std::map<size_t, uint32_t> nameAt;  // an entry's name offset
    std::map<size_t, uint32_t> imageAt; // an entry's image offset
    std::map<size_t, uint32_t> versionAt;
    uint32_t truncate = 0; // bytes cut off the end
};
// Where each entry's image lies in the file.
struct ContainerLayout {
    std::vector<uint32_t> imageAt; // file offsets
    uint32_t entryTable = 0;       // file offset
};
std::vector<uint8_t> container(const std::vector<ContainerEntry>& entries,
                               const ContainerBreakage& breakage = {},
                               ContainerLayout* layout = nullptr);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace gpdasm
