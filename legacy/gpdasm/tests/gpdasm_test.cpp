// The assembler and the writer: what they write is what the layer's readers read back (the
// container reader, the debugger's tables, the name hash), in both formats; a few fields are
// checked at their literal offsets, so a shared wrong constant cannot hide; the CRC is checked
// with the layer's own CRC-32 against zlib's that wrote it.
#include "gpdasm/gpdasm.h"

#include "gpdinterp/gpd_debugger.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_process_state.h"

#include "legacycommon/lc_crc.h"
#include "legacycommon/lc_name_hash.h"

#include "testkit/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

const char* kSource = R"(
.stack 300
.globals 40
.comparams 24
.value 0x01020304
.globalinit 2 0xAA 0xBB
.staticinit 0 7
.gbackwall 39
.cbackwall 23 30
.block 0x11223344 32 0x5151 0x5252
.protocol Echo
.state Idle
.state Busy
.file \Proto\Main.c 1 4
.file \Proto\Util.c 4 9
.dfunc main \Proto\Main.c
.dfunc helper \Proto\Util.c
.func main autos=4 bw=3
.line 1
  push8 5          ; 41 05
loop:
.line 2
  op 0x105         ; FF 05
  op 0x411         ; FC 11
  call helper      ; B8 <index of helper>
  jb loop          ; A7 <back to loop>
  jf end
  bytes 1 2 3
end:
  ret
.func helper autos=0 kind=0
.line 5
helperCode:
  op 0xBB
)";

// Puts the value together from single bytes, lowest first, without the layer's own accessors. The
// caller must stay inside the vector.
uint16_t u16(const std::vector<uint8_t>& b, uint32_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t u32(const std::vector<uint8_t>& b, uint32_t at) {
    return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}

// The parameter is the image format version.
class GpdasmRoundTrip : public ::testing::TestWithParam<uint32_t> {
  protected:
    // The test loads a container through TLLoadGbf and does not release that record itself; the
    // reset runs after each version.
    void TearDown() override { TLResetProcessState(); }
};

// Builds kSource for one version and follows the bytes outwards: header, tables, code, debug
// block, and finally the image inside a container file. The Layout and Image that build hands back
// supply the expected offsets.
TEST_P(GpdasmRoundTrip, EveryHeaderFieldReadsBackAsWritten) {
    const uint32_t version = GetParam();
    gpdasm::Layout l;
    gpdasm::Image image;
    const std::vector<uint8_t> bytes = gpdasm::build(kSource, version, &l, &image);
    const bool walls = GpdHasBackwalls(version);

    // The header at its literal offsets.
    EXPECT_EQ(std::memcmp(bytes.data(), "COMSVC", 7), 0);
    EXPECT_EQ(u32(bytes, 8), bytes.size());
    EXPECT_EQ(u32(bytes, 12), version);
    EXPECT_EQ(u32(bytes, 16), l.functionTable);
    EXPECT_EQ(u16(bytes, 20), 3) << "entry 0, main, helper";
    EXPECT_EQ(u32(bytes, 22), l.hashTable);
    // Two functions give 2 * 2 + 1 slots.
    EXPECT_EQ(u16(bytes, 26), 5);
    EXPECT_EQ(u16(bytes, 28), 300);
    EXPECT_EQ(u16(bytes, 30), 40);
    EXPECT_EQ(u16(bytes, 32), 24);
    // The record is a two-byte offset, a one-byte length and the data: 2, then 2, then AA BB, five
    // bytes in all. The static record below has one data byte, so it takes four bytes and its
    // value 7 is at index 3.
    EXPECT_EQ(u16(bytes, 50), 5);
    EXPECT_EQ(
        std::vector<uint8_t>(bytes.begin() + u32(bytes, 46), bytes.begin() + u32(bytes, 46) + 5),
        (std::vector<uint8_t>{2, 0, 2, 0xAA, 0xBB}));
    EXPECT_EQ(u16(bytes, 56), 4);
    EXPECT_EQ(bytes[u32(bytes, 52) + 3], 7);
    EXPECT_EQ(u32(bytes, 58), l.block);
    EXPECT_EQ(u32(bytes, 62), 0x01020304u);
    // Versions below 376 get no debug block, although the source describes one.
    EXPECT_EQ(u32(bytes, 74), version >= 376 ? l.debugBlock : 0u);
    EXPECT_EQ(u32(bytes, 78), l.backwallTable);

    // The block: the table a local slave reads lies (count - 1) entries further on.
    EXPECT_EQ(u32(bytes, l.block), 0x11223344u);
    EXPECT_EQ(u32(bytes, l.block + 4), 32u);
    EXPECT_EQ(u16(bytes, l.block + 16), 0x5151);
    EXPECT_EQ(u16(bytes, l.block + 18), 0x5252);
    // Three entries less one, at 50 bytes each.
    EXPECT_EQ(l.localFunctionTable, l.functionTable + 2 * 50);

    // Function entries and the hash table: every name found from its hash.
    for (uint32_t table : {l.functionTable, l.localFunctionTable}) {
        for (uint16_t i = 1; i <= 2; ++i) {
            const uint32_t e = table + i * 50;
            const char* name = reinterpret_cast<const char*>(bytes.data() + u32(bytes, e + 2));
            EXPECT_STREQ(name, i == 1 ? "main" : "helper");
            EXPECT_EQ(u32(bytes, e + 6), l.code + image.functions[i].codeAt);
            EXPECT_EQ(u16(bytes, e + 10), image.functions[i].codeBytes);
            EXPECT_EQ(u16(bytes, e + 18), 0);
        }
    }
    const uint32_t mainEntry = l.functionTable + 50;
    // Asserted because a function without callees has list offset 0, and the next check would then
    // read the header. The 2 found there is helper's function index.
    ASSERT_EQ(u16(bytes, mainEntry + 36), 1) << "main calls helper";
    EXPECT_EQ(u16(bytes, u32(bytes, mainEntry + 32)), 2);
    for (const char* name : {"main", "helper"}) {
        // Follows the probe order of write: start at the hash, step on while the slot holds
        // another name, stop at a free slot. Two names in 5 slots leave free ones, so the walk
        // ends, and a 0 there means the name was not found.
        uint16_t slot = TLNameHash(name, 5);
        while (u16(bytes, l.hashTable + 2 * slot) &&
               std::strcmp(
                   reinterpret_cast<const char*>(
                       bytes.data() +
                       u32(bytes, l.functionTable + 50 * u16(bytes, l.hashTable + 2 * slot) + 2)),
                   name) != 0)
            slot = uint16_t((slot + 1) % 5);
        EXPECT_NE(u16(bytes, l.hashTable + 2 * slot), 0) << name;
    }

    // The code: the function header (autos, backwalls) and the prefixes.
    const uint32_t main = l.code + image.functions[1].codeAt;
    EXPECT_EQ(u16(bytes, main), 4);
    uint32_t pc = main + 2;
    // With backwalls the function header goes on with their count and then the list: 1 and 3 for
    // bw=3, four bytes before the first instruction.
    if (walls) {
        EXPECT_EQ(u16(bytes, pc), 1);
        EXPECT_EQ(u16(bytes, pc + 2), 3);
        pc += 4;
    }
    // Nine bytes: four two-byte instructions and the opcode of jb, whose distance follows.
    const std::vector<uint8_t> code(bytes.begin() + pc, bytes.begin() + pc + 9);
    EXPECT_EQ(code, (std::vector<uint8_t>{0x41, 5, 0xFF, 0x05, 0xFC, 0x11, 0xB8, 2, 0xA7}));
    const uint32_t back = pc + 9;
    // A backward distance is subtracted from the position of the distance field itself. loop lies
    // after the two bytes of push8, so the field at pc + 9 holds 7.
    EXPECT_EQ(back - u16(bytes, back), l.at(image, "loop"));
    // Past the two distance bytes of jb and the opcode of jf. The forward distance is added to its
    // own field's position: two bytes for the field and three data bytes make 5.
    const uint32_t fwd = back + 3;
    EXPECT_EQ(bytes[fwd - 1], 0xA5);
    EXPECT_EQ(fwd + u16(bytes, fwd), l.at(image, "end"));
    EXPECT_EQ(bytes[l.at(image, "end")], 0xBB);

    // Backwalls and the CRC (zlib's, checked with the layer's).
    if (walls) {
        // The global list holds only 39; the ComParameter list holds 23 and 30, and its second
        // value is read, four bytes in.
        const uint32_t t = l.backwallTable;
        EXPECT_EQ(u32(bytes, t + 4), 1u);
        EXPECT_EQ(u32(bytes, u32(bytes, t)), 39u);
        EXPECT_EQ(u32(bytes, t + 12), 2u);
        EXPECT_EQ(u32(bytes, u32(bytes, t + 8) + 4), 30u);
        EXPECT_EQ(u32(bytes, uint32_t(bytes.size()) - 4),
                  Crc32Blocks({{bytes.data(), bytes.size() - 4}}));
    } else {
        EXPECT_EQ(l.backwallTable, 0u);
    }

    // The debug block as the debugger reads it.
    if (version >= 376) {
        // The debugger calls here get only the image and its size; the rest of the context stays
        // zero.
        GpdRunContext c{};
        c.image = bytes.data();
        c.imageSize = uint32_t(bytes.size());
        EXPECT_EQ(GpdDebugBlock(&c), l.debugBlock);
        EXPECT_STREQ(GpdProtocolName(&c), "Echo");
        // The name as stored keeps its leading backslash, while GpdSourcePosition drops it.
        EXPECT_STREQ(GpdMainSourceFile(&c), "\\Proto\\Main.c");
        const char* file = nullptr;
        uint32_t line = 0;
        GpdSourcePosition(c.image, c.imageSize, l.at(image, "loop"), &file, &line);
        EXPECT_STREQ(file, "Proto\\Main.c");
        EXPECT_EQ(line, 2u);
        GpdSourcePosition(c.image, c.imageSize, l.at(image, "helperCode"), &file, &line);
        EXPECT_STREQ(file, "Proto\\Util.c");
        EXPECT_EQ(line, 2u);
    }

    // In a container, as the GBF reader reads it.
    testkit::CTempDir dir("gpdasm_");
    const std::string path = dir.file("p.gbf");
    gpdasm::ContainerLayout cl;
    // A three-byte dummy entry comes first, so the reader has to pick Echo by name and its image
    // lies behind another one.
    gpdasm::writeFile(
        path,
        gpdasm::container({{"Other", {1, 2, 3}, ""}, {"Echo", bytes, "GBFVERSION4.5.6"}}, {}, &cl));
    const GbfProtocol* p = nullptr;
    // Found in spite of the different case. Asserted, because p is dereferenced from here on.
    ASSERT_EQ(TLLoadGbf("echo", &p, path.c_str(), 1), 0);
    EXPECT_STREQ(p->name, "Echo");
    // The three numbers are packed into one value: 4.5.6 gives 263430.
    EXPECT_EQ(p->version, 4u * 65536 + 5 * 256 + 6);
    EXPECT_EQ(p->imageOffset, cl.imageAt[1]);
    // A file offset: the start of the image plus the block's offset within it.
    EXPECT_EQ(p->blockOffset, cl.imageAt[1] + l.block);
    EXPECT_EQ(p->blockWord, 0x11223344u);
    EXPECT_EQ(p->blockLength, 32u);
    EXPECT_EQ(p->blockValue1, 0x5151);
    EXPECT_EQ(p->blockValue2, 0x5252);
    EXPECT_EQ(p->value, 0x01020304u);
    EXPECT_EQ(p->formatVersion, version);
    // The state names are stored in the debug block, so version 370 has none to offer.
    if (version >= 376) {
        ASSERT_EQ(p->stateCount, 2u);
        EXPECT_STREQ(p->stateNames[0], "Idle");
        EXPECT_STREQ(p->stateNames[1], "Busy");
    } else {
        EXPECT_EQ(p->stateCount, 0u);
    }
    uint8_t* read = nullptr;
    uint32_t size = 0;
    // The reader hands over a buffer of its own, which is compared through a copy and then
    // released with OSFree.
    ASSERT_EQ(GbfReadImage(&read, &size, "ECHO", path.c_str()), 0);
    EXPECT_EQ(std::vector<uint8_t>(read, read + size), bytes);
    OSFree(read);
}

// 370 lies below 376, where debug blocks begin; the other three versions have one. Each test is
// named after its version, such as version370.
INSTANTIATE_TEST_SUITE_P(Formats, GpdasmRoundTrip, ::testing::Values(370u, 399u, 400u, 401u),
                         [](const auto& info) { return "version" + std::to_string(info.param); });

TEST(Gpdasm, WithoutTheBlockTheFunctionTableIsThereOnce) {
    gpdasm::Layout l;
    const auto bytes = gpdasm::build(".noblock\n.func main\n ret\n", 401, &l);
    EXPECT_EQ(u32(bytes, 58), 0u);
    EXPECT_EQ(l.localFunctionTable, l.functionTable);
    // Entry 0 and main make two entries of 50 bytes, and the name with its zero adds 5.
    EXPECT_EQ(l.hashTable, l.functionTable + 2 * 50 + 5) << "the table, then the name main";
}

TEST(Gpdasm, BreakageOverwritesFieldsAfterTheLayoutAndKeepsTheCrc) {
    gpdasm::Image image = gpdasm::assemble(".func main\n ret\n", 401);
    gpdasm::Breakage b;
    // GPD_BLOCK is a header offset, 58 as read back below. The patch replaces the value write had
    // put there.
    b.u32At[GPD_BLOCK] = 0xFFFFFF00;
    b.hashFill = 7;
    const auto bytes = gpdasm::write(image, b);
    EXPECT_EQ(u32(bytes, 58), 0xFFFFFF00u);
    const uint32_t hash = u32(bytes, 22);
    for (uint16_t s = 0; s < u16(bytes, 26); ++s)
        EXPECT_EQ(u16(bytes, hash + 2 * s), 7);
    // The sum still matches, because write computes it after the patches; only badCrc makes it
    // differ.
    EXPECT_EQ(u32(bytes, uint32_t(bytes.size()) - 4),
              Crc32Blocks({{bytes.data(), bytes.size() - 4}}));
    b.badCrc = true;
    const auto bad = gpdasm::write(image, b);
    EXPECT_NE(u32(bad, uint32_t(bad.size()) - 4), Crc32Blocks({{bad.data(), bad.size() - 4}}));
}

TEST(Gpdasm, ContainerBreakageReachesTheDirectoryAndItsEntries) {
    gpdasm::ContainerBreakage b;
    b.count = 60000;
    b.nameAt[0] = 0x7FFFFFF0;
    gpdasm::ContainerLayout cl;
    const auto bytes = gpdasm::container({{"A", {9}, ""}}, b, &cl);
    // 80 is where the directory starts and also the base of the stored offsets, hence the + 80
    // when they are compared with the layout. The count 60000 stands beside a single real entry.
    EXPECT_EQ(u16(bytes, 80 + 12), 60000);
    EXPECT_EQ(u32(bytes, 80 + 8) + 80, cl.entryTable);
    EXPECT_EQ(u32(bytes, cl.entryTable), 0x7FFFFFF0u);
    EXPECT_EQ(u32(bytes, cl.entryTable + 4) + 80, cl.imageAt[0]);
}

// Each source must make assemble throw an AsmError whose message contains the given text; other
// exceptions are not caught. Three of the expected texts include the line, counted from 1: the
// .version case fails on its third line.
TEST(Gpdasm, SourceErrorsNameTheirLine) {
    struct Case {
        const char* source;
        const char* says;
    };
    const Case cases[] = {
        {".func main\n jf nowhere\n", "unknown label nowhere"},
        {".func main\n call helper\n", "unknown function helper"},
        {" push8 1\n", "line 1: code outside a function"},
        {".func main\n.func main2\n.version 380\n", "line 3: .version after a function"},
        {".func main\nx:\nx:\n", "line 3: label defined twice"},
        {".func main\n op 0x500\n", "no such opcode"},
        {".fnuc main\n", "unknown directive .fnuc"},
    };
    for (const Case& c : cases) {
        try {
            gpdasm::assemble(c.source);
            // Reached only when assemble accepted the source.
            ADD_FAILURE() << c.source;
        } catch (const gpdasm::AsmError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
                << e.what() << " for " << c.source;
        }
    }
}

} // namespace
