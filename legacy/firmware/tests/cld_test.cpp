// CLD files: the version line, the conversion into segments (checked on files that binutils'
// objcopy writes), the checking page reader, and lines that lie about their length.
#include "container_bytes.h"

#include "legacyfw/cld_file.h"
#include "legacyfw/fw_status.h"

#include "legacycommon/lc_crc.h"

#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace fwtest;

// One record line with its checksum.
std::string record(unsigned type, unsigned address, const std::vector<uint8_t>& data) {
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", unsigned(data.size()), address, type);
    std::string line = head;
    // The checksum covers the count, both address bytes, the type and the data.
    unsigned sum = unsigned(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (uint8_t b : data) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
        sum += b;
    }
    char check[3];
    // The two's complement makes all bytes of the line add up to 0 modulo 256. For bytes 1, 2 at
    // 0x10 the sum is 0x15 and the check EB. The outer remainder turns 0x100 into 00 when the sum
    // is already a multiple of 256.
    std::snprintf(check, sizeof check, "%02X", (0x100 - sum % 256) % 256);
    return line + check + "\n";
}
std::vector<uint8_t> text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}
// The end record: no data, type 01. Tests leave it out where a file without an end is the point.
const std::string kEnd = ":00000001FF\n";

// Gives each test a temporary folder of its own; put writes an input file there and returns its
// path.
class Cld : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    std::string put(const std::string& name, const std::string& content) {
        // The stream is a temporary, so the file is flushed and closed before its path is handed
        // out.
        std::ofstream(tmp_.file(name), std::ios::binary) << content;
        return tmp_.file(name);
    }
    testkit::CTempDir tmp_{"cld_"};
};

// The memory image that a list of segments stands for: offset -> byte.
std::map<uint32_t, uint8_t> bytesOf(const FWImage* img) {
    // The closing segment has length 0 and adds nothing. If two segments covered the same offset
    // the later one would win, so cuts and overlaps have to be checked separately.
    std::map<uint32_t, uint8_t> m;
    for (unsigned i = 0; i < img->segmentCount; ++i)
        for (unsigned k = 0; k < img->segments[i]->length; ++k)
            m[img->segments[i]->address + k] = img->segments[i]->data[k];
    return m;
}

TEST_F(Cld, ObjcopyBlocksComeBackAsSegmentsCutAtLongGapsAndAt16384) {
    // Blocks at their addresses: a gap of 20 bytes joins, one of 40 cuts, the third block runs
    // over an offset of 16,384 from the first address.
    std::mt19937 rng(6402);
    struct Block {
        uint32_t address;
        std::vector<uint8_t> data;
    };
    // Counted from the first address, the blocks cover 0 to 999, 1020 to 1519 and 1560 to 21559.
    std::vector<Block> blocks = {{0x0100, std::vector<uint8_t>(1000)},
                                 {0x0100 + 1000 + 20, std::vector<uint8_t>(500)},
                                 {0x0100 + 1520 + 40, std::vector<uint8_t>(20000)}};
    std::string hex;
    for (size_t n = 0; n < blocks.size(); ++n) {
        auto& d = blocks[n].data;
        for (auto& b : d)
            b = uint8_t(rng());
        d.front() = d.front() == 0xFF ? 0 : d.front(); // a block begins and ends with data
        d.back() = d.back() == 0xFF ? 0 : d.back();
        const std::string bin = tmp_.file("b" + std::to_string(n) + ".bin");
        const std::string out = tmp_.file("b" + std::to_string(n) + ".hex");
        ASSERT_TRUE(writeFile(bin, d));
        char address[16];
        std::snprintf(address, sizeof address, "0x%x", blocks[n].address);
        testkit::runForOutput({"/usr/bin/objcopy", "-I", "binary", "-O", "ihex",
                               std::string("--change-addresses=") + address, bin, out});
        std::ifstream in(out);
        std::string line;
        // Each objcopy output ends with its own end record. Those are dropped so that the three
        // outputs form one file, closed by a single kEnd.
        while (std::getline(in, line))
            if (line.rfind(":00000001", 0) != 0) hex += line + "\n";
    }
    // 21,500 data bytes need 43,000 hex digits, so anything shorter means that objcopy did not do
    // its work.
    ASSERT_GT(hex.size(), 40000u) << "objcopy wrote no records";
    const std::string cld = put("fw.cld", hex + kEnd);

    FWImage* img = nullptr;
    // The version argument packs date and version in decimal: 1503120102 is 150312 * 10000 + 102,
    // which the header fields below take apart again.
    ASSERT_EQ(CLDConvert(cld.c_str(), 1503120102u, 7, &img), 0);
    EXPECT_EQ(img->header.version, 102);
    EXPECT_EQ(img->header.build, 7);
    EXPECT_EQ(img->header.date, 150312u);
    EXPECT_EQ(img->header.segmentCount, img->segmentCount);

    // Every data byte where it belongs, 0xFF in the short gap, nothing else.
    std::map<uint32_t, uint8_t> expected;
    // Segment addresses are offsets from the file's first data address, here 0x100.
    for (const auto& b : blocks)
        for (size_t k = 0; k < b.data.size(); ++k)
            expected[b.address - 0x100 + uint32_t(k)] = b.data[k];
    for (uint32_t k = 1000; k < 1020; ++k)
        expected[k] = 0xFF;
    EXPECT_EQ(bytesOf(img), expected);

    // Where the cuts are: after the joined pair, at 16,384, and the closing segment.
    std::vector<std::pair<uint32_t, uint32_t>> cuts;
    uint32_t dataLength = 0;
    for (unsigned i = 0; i < img->segmentCount; ++i) {
        const FWSegment* s = img->segments[i];
        cuts.push_back({s->address, s->length});
        EXPECT_EQ(s->check, FWSegmentCheck(s->address, s->length, s->data));
        // A segment occupies 6 bytes of head, its data and 2 bytes of check word; the closing
        // segment therefore adds 8.
        dataLength += 6 + s->length + 2;
    }
    // 1000 + 20 + 500 + 40. The third block is cut into 14,824 bytes up to offset 16,384 and the
    // remaining 5,176.
    const uint32_t third = 1560;
    EXPECT_EQ(cuts,
              (std::vector<std::pair<uint32_t, uint32_t>>{
                  {0, 1520}, {third, 16384 - third}, {16384, third + 20000 - 16384}, {0, 0}}));
    EXPECT_EQ(img->header.dataLength, dataLength);
    FWFreeImage(&img);

    // The checking reader takes the same file whole.
    CLDHexPage* pages = nullptr;
    ASSERT_EQ(CLDReadHexPages(cld.c_str(), &pages), 0);
    ASSERT_NE(pages, nullptr);
    // Unlike the conversion, the page reader keeps absolute addresses. The last byte lies at 0x100
    // + 21559, well inside the first 64 KiB, so one page is enough.
    EXPECT_EQ(pages->base, 0u);
    EXPECT_EQ(pages->next, nullptr);
    for (const auto& b : blocks)
        for (size_t k = 0; k < b.data.size(); ++k) {
            const uint32_t at = b.address + uint32_t(k);
            ASSERT_EQ(pages->data[at], b.data[k]);
            // The presence map has one bit per address, lowest bit first: address 0x100 is bit 0
            // of byte 32.
            ASSERT_TRUE(pages->present[at / 8] & (1u << (at % 8)));
        }
    // The short gap that the conversion fills with 0xFF stays marked as absent here.
    EXPECT_FALSE(pages->present[(0x100 + 1000) / 8] & (1u << ((0x100 + 1000) % 8)));
    CLDFreeHexPages(&pages);
    EXPECT_EQ(pages, nullptr);
}

TEST_F(Cld, RecordsThatJumpBackOrMoveTheirSegmentBase) {
    // Back: the run is written again at its earlier offset. Segment record: the following data
    // moves by segment x 16.
    const std::string back =
        put("back.cld", record(0, 0x100, {1, 2, 3, 4}) + record(0, 0x140, {5, 6}) +
                            record(0, 0x102, {0xA, 0xB}) + kEnd);
    FWImage* img = nullptr;
    ASSERT_EQ(CLDConvert(back.c_str(), 0, 0, &img), 0);
    // Two data segments and the closing one: the record that jumps back must not open a segment of
    // its own.
    ASSERT_EQ(img->segmentCount, 3);
    // The third record starts at 0x102, offset 2, so it replaces 3 and 4 with 0xA and 0xB and
    // leaves 1 and 2 alone.
    EXPECT_EQ(bytesOf(img), (std::map<uint32_t, uint8_t>{
                                {0, 1}, {1, 2}, {2, 0xA}, {3, 0xB}, {0x40, 5}, {0x41, 6}}));
    FWFreeImage(&img);

    const std::string moved =
        put("moved.cld",
            record(0, 0x100, {1, 2}) + record(2, 0, {0x00, 0x10}) + record(0, 0x50, {3, 4}) + kEnd);
    ASSERT_EQ(CLDConvert(moved.c_str(), 0, 0, &img), 0);
    // The segment value 0x0010 gives a base of 0x100, so address 0x50 becomes 0x150, which is
    // offset 0x50 from the first data byte.
    EXPECT_EQ(bytesOf(img), (std::map<uint32_t, uint8_t>{{0, 1}, {1, 2}, {0x50, 3}, {0x51, 4}}));
    FWFreeImage(&img);
}

TEST_F(Cld, MalformedRecordsAndOddSegments) {
    const std::string good = record(0, 0x10, {1, 2});
    // The table separates unreadable records, which give FW_BAD_CONTAINER, from well-formed
    // records whose segment has an odd length, which give FW_CORRUPT. Blank lines, a missing end
    // record and record types 3 and 4 must not fail the conversion.
    struct Case {
        const char* name;
        std::string content;
        int expected;
    } cases[] = {
        {"count 0xFF on a short line", ":FF0010000102FE\n" + kEnd, FW_BAD_CONTAINER},
        {"count one more than the digits", ":03001000010203\n" + kEnd, FW_BAD_CONTAINER},
        {"non-hex data digit", ":02001000G102EB\n" + kEnd, FW_BAD_CONTAINER},
        {"non-hex head", ":0Z001000010200\n", FW_BAD_CONTAINER},
        {"no colon", "02001000010200\n", FW_BAD_CONTAINER},
        {"address below the first", good + record(0, 0x08, {3, 4}) + kEnd, FW_BAD_CONTAINER},
        {"short segment record", good + ":0200000210\n" + kEnd, FW_BAD_CONTAINER},
        {"a line longer than any record", ":" + std::string(700, '0') + "\n", FW_BAD_CONTAINER},
        {"odd length", record(0, 0x10, {1, 2, 3}) + kEnd, FW_CORRUPT},
        {"empty lines and no end record", "\n" + good + "\r\n\n", 0},
        {"other record types", good + record(3, 0, {0, 0, 0, 0}) + record(4, 0, {0, 1}) + kEnd, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a bogus non-null pointer, so the check below also proves that a failed
        // conversion sets it to null. Were it left as it is, FWFreeImage would be handed the bogus
        // address.
        FWImage* img = reinterpret_cast<FWImage*>(1);
        EXPECT_EQ(CLDConvert(put("c.cld", c.content).c_str(), 0, 0, &img), c.expected);
        EXPECT_EQ(img != nullptr, c.expected == 0);
        FWFreeImage(&img);
    }
    FWImage* img = nullptr;
    EXPECT_EQ(CLDConvert(tmp_.file("missing.cld").c_str(), 0, 0, &img), FW_BAD_CONTAINER);
}

TEST_F(Cld, TwoConversionsAtOnceKeepTheirOwnWork) {
    const std::string a =
        put("a.cld", record(0, 0, {0xA1, 0xA2}) + record(0, 0x80, {0xA3, 0xA4}) + kEnd);
    const std::string b = put("b.cld", record(0, 0x10, {0xB1, 0xB2, 0xB3, 0xB4}) + kEnd);
    auto run = [](const std::string& file, std::map<uint32_t, uint8_t> expected, bool* ok) {
        *ok = true;
        // Repeated so that the two threads overlap many times; the first wrong status or byte ends
        // the loop. The inputs differ in data and layout, so mixed-up work would show in the
        // comparison.
        for (int i = 0; i < 50 && *ok; ++i) {
            FWImage* img = nullptr;
            *ok = CLDConvert(file.c_str(), 0, 0, &img) == 0 && bytesOf(img) == expected;
            FWFreeImage(&img);
        }
    };
    bool okA = false, okB = false;
    std::thread ta(run, a,
                   std::map<uint32_t, uint8_t>{{0, 0xA1}, {1, 0xA2}, {0x80, 0xA3}, {0x81, 0xA4}},
                   &okA);
    std::thread tb(run, b, std::map<uint32_t, uint8_t>{{0, 0xB1}, {1, 0xB2}, {2, 0xB3}, {3, 0xB4}},
                   &okB);
    // Both flags are written by the threads and may be read only after the joins.
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

// The work file lives in the temporary folder only while nobody can see it: whatever the
// conversion's end, the folder is left as empty as it was. Without a usable folder there is no
// conversion.
TEST_F(Cld, ConversionsLeaveTheTemporaryFolderEmptyOnEveryPath) {
    const std::string good = record(0, 0x10, {1, 2});
    std::string big;
    // 200 records of 16 bytes with 184 unused bytes between them, so every record is a run of its
    // own.
    for (unsigned at = 0; at < 40000; at += 200)
        big += record(0, at, std::vector<uint8_t>(16, uint8_t(at)));
    const struct {
        const char* name;
        std::string content;
        int expected;
    } cases[] = {
        {"converted", good + record(0, 0x400, {3, 4}) + kEnd, 0},
        {"many runs with gaps", big + kEnd, 0},
        {"short line", ":FF0010000102FE\n" + kEnd, FW_BAD_CONTAINER},
        {"non-hex data digit", ":02001000G102EB\n" + kEnd, FW_BAD_CONTAINER},
        {"address below the first", good + record(0, 0x08, {3, 4}) + kEnd, FW_BAD_CONTAINER},
        {"short segment record", good + ":0200000210\n" + kEnd, FW_BAD_CONTAINER},
        {"odd length", record(0, 0x10, {1, 2, 3}) + kEnd, FW_CORRUPT},
    };
    testkit::CTempDir temporary("cldtmp_");
    ASSERT_TRUE(temporary.ok());
    const char* before = std::getenv("TMPDIR");
    // Copied because the setenv call below may invalidate the pointer that getenv returned.
    const std::string kept = before ? before : "";
    // Returns names rather than a count, so a failing comparison prints what was left behind.
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(temporary.path()))
            names.push_back(e.path().filename().string());
        return names;
    };
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    // From the first setenv on only EXPECT checks are used. A failing ASSERT would leave the test
    // early and TMPDIR would keep pointing at a deleted folder for later tests.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input lies elsewhere: only the work file could come into the folder.
        const std::string input = put("in.cld", c.content);
        FWImage* img = nullptr;
        EXPECT_EQ(CLDConvert(input.c_str(), 0, 0, &img), c.expected);
        EXPECT_EQ(img != nullptr, c.expected == 0);
        FWFreeImage(&img);
        EXPECT_EQ(entries(), std::vector<std::string>{});
    }
    ::setenv("TMPDIR", temporary.file("missing").c_str(), 1);
    FWImage* img = nullptr;
    // The input is still written, since put uses the fixture's folder; only the work file has
    // nowhere to go.
    EXPECT_EQ(CLDConvert(put("in.cld", good + kEnd).c_str(), 0, 0, &img), FW_NOT_WRITABLE);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(entries(), std::vector<std::string>{});
    // An unset variable is unset again instead of being left as an empty string.
    if (before)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(Cld, VersionLineInItsThreeFormsAndAcrossRecords) {
    auto data = [](const std::string& s, unsigned at = 0) { return record(0, at, text(s)); };
    // The combined value is the three date numbers, two digits each, followed by major and minor:
    // 31.12.99 with 3.45 gives 3112990345. The build number of form 3 does not enter it, so
    // 2.34.56 contributes 0234.
    struct Case {
        const char* name;
        std::string content;
        CLDVersion expected;
    } cases[] = {
        {"form 1 split over two records",
         data("xxV1.2 1") + data("5.03.12yy", 8) + kEnd,
         {1, 2, 0, {15, 3, 12}, 1503120102u}},
        {"form 2", data("V3.45, 31.12.99") + kEnd, {3, 45, 0, {31, 12, 99}, 3112990345u}},
        {"form 3", data("V2.34.56, 01.02.03") + kEnd, {2, 34, 56, {1, 2, 3}, 102030234u}},
        {"a false start", data("VV1.2 15.03.12") + kEnd, {1, 2, 0, {15, 3, 12}, 1503120102u}},
        {"broken by a segment record",
         data("V1.2 1") + record(2, 0, {0, 0}) + data("5.03.12") + kEnd,
         {}},
        {"not hexadecimal after the head", ":0D000000V1.2 15.03.12\n", {}},
        {"none", data("no version") + kEnd, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLDVersion v;
        // Filled with a pattern so that a field the parser leaves unset cannot pass for a zero.
        std::memset(&v, 0x55, sizeof v);
        // The status is 0 even when no version is found; a caller can tell only by the zeroed
        // fields. The missing file below behaves the same way.
        EXPECT_EQ(CLDParseVersion(put("v.cld", c.content).c_str(), &v), 0);
        EXPECT_EQ(v.major, c.expected.major);
        EXPECT_EQ(v.minor, c.expected.minor);
        EXPECT_EQ(v.build, c.expected.build);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v.numbers[i], c.expected.numbers[i]);
        EXPECT_EQ(v.combined, c.expected.combined);
    }
    CLDVersion v;
    std::memset(&v, 0x55, sizeof v);
    EXPECT_EQ(CLDParseVersion(tmp_.file("missing").c_str(), &v), 0);
    EXPECT_EQ(v.combined, 0u);
}

TEST_F(Cld, CheckingReaderStopsAtABadChecksumAndKeepsWhatItRead) {
    std::string bad = record(0, 0x20, {9, 9});
    // The last character is the newline, so this changes the second checksum digit: CC becomes CB,
    // still hexadecimal but wrong.
    bad[bad.size() - 2] ^= 1;
    const std::string file =
        put("p.hex", "  " + record(0, 0x10, {1, 2}) + record(4, 0, {0, 2}) +
                         record(0, 0xFFFE, {3, 4}) + bad + record(0, 0x30, {5}));
    CLDHexPage* pages = nullptr;
    EXPECT_EQ(CLDReadHexPages(file.c_str(), &pages), FW_BAD_CONTAINER);
    // Despite the error the pages read so far are handed over, so the caller has to free them on
    // failure too.
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->base, 0u);
    EXPECT_EQ(pages->data[0x10], 1);
    ASSERT_NE(pages->next, nullptr);
    // The type 4 record carries 0x0002 as the upper half of the address, and the record at 0xFFFE
    // then fills the last two bytes of that page.
    EXPECT_EQ(pages->next->base, 0x20000u);
    EXPECT_EQ(pages->next->data[0xFFFF], 4);
    EXPECT_EQ(pages->next->next, nullptr);
    CLDFreeHexPages(&pages);
    // A record across a 64 KiB boundary stops the reader.
    const std::string across = put("x.hex", record(0, 0xFFFF, {1, 2}));
    EXPECT_EQ(CLDReadHexPages(across.c_str(), &pages), FW_BAD_CONTAINER);
    // The refused record was the first one, so no page is left, not even for its byte at 0xFFFF.
    EXPECT_EQ(pages, nullptr);
}

TEST_F(Cld, ValidContainerLooksAtFirmwareGpdInTheCurrentFolder) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The current folder belongs to the whole process. Only EXPECT checks follow until it is
    // restored, so a failure cannot leave later tests in a deleted folder.
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    EXPECT_FALSE(CLDValidContainer());
    writeFile("firmware.gpd", plainContainer({{"A", image(100, 0, 0, {})}}));
    EXPECT_TRUE(CLDValidContainer());
    // Five bytes that form no container: the file's presence alone must not be enough.
    writeFile("firmware.gpd", {1, 2, 3, 4, 5});
    EXPECT_FALSE(CLDValidContainer());
    ASSERT_EQ(chdir(cwd), 0);
}

} // namespace
