// The firmware container: both layouts, the name lookup with its push-back, image loading and
// release, opening, extracting, versions, and containers that lie about their sizes.
#include "container_bytes.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_image.h"
#include "legacyfw/fw_status.h"

#include "legacycommon/lc_crc.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace fwtest;

// Gives a test its own temporary folder, because the library reads real files by path. A test lays
// out bytes with the helpers, alters chosen ones where the file is to lie about itself, writes
// them with put, and compares the library's status and results with values worked out from the
// same bytes.
class Container : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test works on paths in a folder
    // that was not made.
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = tmp_.file(name);
        // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in
        // a function that returns one.
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    testkit::CTempDir tmp_{"fwc_"};
};

// 50 bytes: a 30-byte header, a segment of 12 (address 4, length 2, data 4, check 2) and the
// closing segment of 8, so the header's data length is 20. Tests patch copies at fixed places:
// data length at 8, segment count at 18, first segment at 30.
const std::vector<uint8_t> kImageA = image(312, 5, 120315, {{0x1000, {1, 2, 3, 4}, 0xABCD}});
// Version 201 against the 312 of kImageA: a version read back tells which image a lookup reached.
const std::vector<uint8_t> kImageB = image(201, 0, 991231, {{0x2000, {9, 8}, 0x1234}});

TEST_F(Container, GpdLayoutFindsTheTableThroughTheBlockAtOffset80) {
    // "GPD", the block at 80 whose u32 at 14 is the table's distance from 80; image offsets
    // count from 80 as well.
    Bytes f;
    // 3 + 77 bytes bring the block to offset 80 and 14 more bring its u32 to 94. The table's place
    // is known only once the image is laid, so a zero keeps the room. The block ends at 110, where
    // the image begins.
    f.text("GPD").fill(77).fill(14).u32(0).fill(12); // block: T patched below
    const uint32_t imageAt = uint32_t(f.size());
    f.raw(kImageA);
    const uint32_t table = uint32_t(f.size());
    // Stored relative to the block: 110 - 80 = 30. A reader counting from the file's start would
    // land in the padding.
    f.zstr("SLAVE FIRMWARE TABLE").u16(1).zstr("PROTO_CODE").u32(imageAt - 80);
    // The table starts at 110 + 50 = 160, so 80 is written, low byte first, into bytes 94 to 97.
    for (int i = 0; i < 4; ++i)
        f.b[80 + 14 + i] = uint8_t((table - 80) >> (8 * i));
    const std::string path = put("firmware.gpd", f.b);

    FWImage* img = nullptr;
    ASSERT_EQ(FWLoadImage(path.c_str(), "PROTO_CODE", &img), 0);
    EXPECT_EQ(img->header.version, 312);
    EXPECT_EQ(img->header.build, 5);
    // Two, though kImageA was given one segment: the closing one, of length 0, is counted and
    // loaded as well.
    ASSERT_EQ(img->segmentCount, 2);
    EXPECT_EQ(img->segments[0]->address, 0x1000u);
    EXPECT_EQ(img->segments[0]->length, 4);
    EXPECT_EQ(std::vector<uint8_t>(img->segments[0]->data, img->segments[0]->data + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(img->segments[0]->check, 0xABCD);
    EXPECT_EQ(img->segments[1]->length, 0);
    // The free takes the pointer's address so that it can null it. The next call then meets a null
    // image; that and a null address must both pass without effect.
    FWFreeImage(&img);
    EXPECT_EQ(img, nullptr);
    FWFreeImage(&img);
    FWFreeImage(nullptr);
}

TEST_F(Container, MalformedContainersAreRefused) {
    // Overwrites only the last four bytes, the pointer to the table, low byte first. The rest
    // stays well formed, so a refusal can come only from the pointer.
    auto withPointer = [](uint32_t pointer) {
        auto c = plainContainer({{"A", kImageA}});
        for (int i = 0; i < 4; ++i)
            c[c.size() - 4 + i] = uint8_t(pointer >> (8 * i));
        return c;
    };
    // 87 bytes: "FRM0" 4, image 50, signature with its zero 21, count 2, entry 6, pointer 4. The
    // table therefore starts at 54 and the pointer at 83.
    const size_t length = plainContainer({{"A", kImageA}}).size();
    auto badSignature = plainContainer({{"A", kImageA}});
    // Counted back over pointer, count, entry and signature: 87 - 4 - 2 - 6 - 21 = 54, the
    // signature's first letter.
    badSignature[badSignature.size() - 4 - 2 - 6 - 21] = 'X';
    auto offsetOutside = plainContainer({{"A", kImageA}});
    // The offset fills bytes 79 to 82. Setting its first and third byte turns 4 into 0x007F00F0,
    // far beyond the 87 bytes of the file.
    offsetOutside[offsetOutside.size() - 8] = 0xF0; // the image offset's low byte... and up
    offsetOutside[offsetOutside.size() - 6] = 0x7F;
    // FW_NOT_FOUND needs a sound table that lacks the name; damage gives FW_BAD_CONTAINER. In
    // "name cut short" the missing terminator lets the name run into the pointer: 'A', 'B', 4 and
    // a zero end it, and two bytes remain where an offset needs four. The well-formed case shows
    // that the undamaged layout passes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
    } cases[] = {
        {"pointer at the end", withPointer(uint32_t(length)), FW_BAD_CONTAINER},
        {"pointer past the end", withPointer(uint32_t(length) + 1000), FW_BAD_CONTAINER},
        {"pointer into itself", withPointer(uint32_t(length) - 4), FW_BAD_CONTAINER},
        {"pointer into the table's tail", withPointer(uint32_t(length) - 10), FW_BAD_CONTAINER},
        {"no signature", badSignature, FW_BAD_CONTAINER},
        {"image offset outside the file", offsetOutside, FW_BAD_CONTAINER},
        {"three bytes", {1, 2, 3}, FW_BAD_CONTAINER},
        {"empty", {}, FW_BAD_CONTAINER},
        {"GPD without its block", {'G', 'P', 'D', 0, 0}, FW_BAD_CONTAINER},
        {"name cut short",
         Bytes().text("FRM0").zstr("SLAVE FIRMWARE TABLE").u16(1).text("AB").u32(4).b,
         FW_BAD_CONTAINER},
        {"no entries", plainContainer({}), FW_NOT_FOUND},
        {"other name", plainContainer({{"B", kImageB}}), FW_NOT_FOUND},
        {"well formed", plainContainer({{"A", kImageA}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put("c.frm", c.bytes);
        FILE* f = nullptr;
        EXPECT_EQ(FWFindImage(path.c_str(), "A", &f), c.expected);
        EXPECT_EQ(f != nullptr, c.expected == 0);
        // A found image leaves the file open in f, and closing it falls to the caller.
        if (f) std::fclose(f);
        // Starts as a non-null value that is no image, so the check below notices a refused load
        // that leaves the caller's pointer untouched instead of nulling it.
        FWImage* img = reinterpret_cast<FWImage*>(1);
        EXPECT_EQ(FWLoadImage(path.c_str(), "A", &img), c.expected);
        EXPECT_EQ(img != nullptr, c.expected == 0);
        FWFreeImage(&img);
    }
    FILE* f = nullptr;
    EXPECT_EQ(FWFindImage(tmp_.file("missing.frm").c_str(), "A", &f), FW_BAD_CONTAINER);
}

TEST_F(Container, NameLookupSkipsLongerAndShorterNamesAndTakesPatterns) {
    // The order matters: a shorter and a longer relative of VCI_CS_OPERATING_CODE stand before it
    // with the other image. A lookup that settled for a prefix would report 201 instead of 312.
    const std::string path =
        put("firmware.frm", plainContainer({{"VCI_CS", kImageB},
                                            {"VCI_CS_OPERATING_CODE_H86", kImageB},
                                            {"CS_A_OPERATING_CODE", kImageA},
                                            {"VCI_CS_OPERATING_CODE", kImageA},
                                            {"TL_OPERATING_CODE", kImageB}}));
    // Without a star the whole name must match, case included. With one, the rest may match a
    // name's ending with its case, or the whole name without case. That is why
    // "*cs_a_operating_code" is found and "*operating_code" is not.
    struct Case {
        const char* wanted;
        int status;
        uint16_t version; // of the image found
    } cases[] = {
        {"VCI_CS_OPERATING_CODE", 0, 312}, // not the _H86 entry before it, nor "VCI_CS"
        {"VCI_CS_OPERATING_CODE_H86", 0, 201},
        {"VCI_CS", 0, 201},
        {"*OPERATING_CODE", 0, 312},          // the first name that ends so
        {"*cs_a_operating_code", 0, 312},     // the whole name, without case
        {"*", 0, 201},                        // the first entry
        {"*operating_code", FW_NOT_FOUND, 0}, // an ending counts with its case
        {"vci_cs_operating_code", FW_NOT_FOUND, 0},
        {"VCI", FW_NOT_FOUND, 0},
        {"MISSING", FW_NOT_FOUND, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        uint16_t major = 0, minor = 0;
        // Build and date are passed as null: a caller may ask for the version numbers alone.
        EXPECT_EQ(FWGetImageVersion(path.c_str(), c.wanted, &major, &minor, nullptr, nullptr,
                                    nullptr, nullptr),
                  c.status);
        if (c.status == 0) {
            EXPECT_EQ(major * 100 + minor, c.version);
        }
    }
}

TEST_F(Container, NameMatchPutsBackWhatItReadOnAMismatch) {
    // On a match, consume decides whether the terminating zero is read too: position 4 or 3 for
    // "ABC". On a mismatch the differing byte goes back, so a caller can skip to the zero without
    // running over the field behind it. The strings carry explicit lengths because a plain literal
    // would end at its first zero. The 105-character name does end in CODE, yet reading stops at
    // 100 without a match.
    struct Case {
        std::string bytes;
        const char* name;
        int consume;
        int match;
        long after; // position after the call
    } cases[] = {
        {std::string("ABC\0X", 5), "ABC", 1, 1, 4},
        {std::string("ABC\0X", 5), "ABC", 0, 1, 3},
        {std::string("ABCD\0", 5), "ABC", 1, 0, 3}, // 'D' put back
        {std::string("AB\0", 3), "ABC", 1, 0, 2},   // the zero put back
        {std::string("AX\0", 3), "ABC", 1, 0, 1},
        {std::string("MY_CODE\0", 8), "*CODE", 1, 1, 8},
        {std::string("MY_CODE\0", 8), "*OTHER", 1, 0, 7}, // the zero put back
        {std::string(101, 'A') + "CODE" + std::string(1, '\0'), "*CODE", 1, 0, 100},
        {"AB", "ABC", 1, 0, 2}, // the file ends
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" in ") + std::to_string(c.bytes.size()) + " bytes");
        // The stream reads straight from this buffer, which must be writable and outlive it, hence
        // a copy of the constant case.
        std::string data = c.bytes;
        FILE* f = fmemopen(data.data(), data.size(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(FWMatchName(f, c.name, c.consume), c.match);
        EXPECT_EQ(std::ftell(f), c.after);
        std::fclose(f);
    }
}

TEST_F(Container, VersionsDatesAndVersionLists) {
    // EMPTY has no closing segment either: it is a bare 30-byte header whose segment count and
    // data length are both 0.
    const std::string path = put(
        "pdufw.frm",
        plainContainer({{"A", kImageA}, {"B", kImageB}, {"EMPTY", image(100, 0, 0, {}, false)}}));
    uint16_t major = 0, minor = 0, year = 0, month = 0, day = 0;
    uint8_t build = 0;
    ASSERT_EQ(FWGetImageVersion(path.c_str(), "A", &major, &minor, &build, &year, &month, &day), 0);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 12);
    EXPECT_EQ(build, 5);
    // The date is a decimal yymmdd number: 120315 gives 12, 3 and 15, the year without its
    // century.
    EXPECT_EQ(year, 12);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(day, 15);
    EXPECT_EQ(FWGetImageVersion(path.c_str(), "NONE", &major, &minor, &build, &year, &month, &day),
              FW_NOT_FOUND);

    // The null ends the list, so versions needs one slot for each of the four names before it.
    const char* names[] = {"A", "", "MISSING", "B", nullptr};
    // Ones, so that a 0 read back was written by the call.
    uint32_t versions[4] = {1, 1, 1, 1};
    EXPECT_EQ(FWGetVersionList(path.c_str(), names, versions), 0);
    // Version times 100 plus build: 312 * 100 + 5.
    EXPECT_EQ(versions[0], 31205u);
    EXPECT_EQ(versions[1], 0u);
    EXPECT_EQ(versions[2], 0u);
    // The missing name before it gave 0 and did not stop the walk: B still gets 201 * 100 + 0.
    EXPECT_EQ(versions[3], 20100u);
    // Any other lookup error ends the walk.
    EXPECT_EQ(FWGetVersionList(tmp_.file("none.frm").c_str(), names, versions), FW_BAD_CONTAINER);

    // An image without segments loads as its header and an empty list.
    FWImage* img = nullptr;
    ASSERT_EQ(FWLoadImage(path.c_str(), "EMPTY", &img), 0);
    EXPECT_EQ(img->segmentCount, 0);
    EXPECT_EQ(img->header.dataLength, 0u);
    FWFreeImage(&img);
}

TEST_F(Container, ImagesThatClaimMoreThanTheFileHoldsAreRefusedBeforeAllocating) {
    // Each copy carries a single lie. Here the data length still says 20, which is true, and only
    // the segment count is wrong.
    auto countTooBig = kImageA;
    countTooBig[18] = 0xFF, countTooBig[19] = 0xFF; // 65,535 segments in 30 bytes
    auto lengthTooBig = kImageA;
    // The first segment begins at 30 with its four-byte address, so its length is at 34 and 35.
    lengthTooBig[30 + 4] = 0xFF, lengthTooBig[30 + 5] = 0xFF; // a 65,535-byte segment
    auto cut = kImageA;
    // Takes the closing segment's check word and the high byte of its length: 17 data bytes remain
    // where the header claims 20.
    cut.resize(cut.size() - 3);
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"count", countTooBig}, {"length", lengthTooBig}, {"cut", cut}}) {
        SCOPED_TRACE(name);
        const std::string single = put(name + ".img", bytes);
        FWImage* img = nullptr;
        // A null name makes the load read the file as one bare image, with no table to search.
        EXPECT_EQ(FWLoadImage(single.c_str(), nullptr, &img), FW_BAD_CONTAINER);
        EXPECT_EQ(img, nullptr);
    }
    // The same image file whole loads as a single plain image.
    const std::string single = put("whole.img", kImageA);
    FWImage* img = nullptr;
    ASSERT_EQ(FWLoadImage(single.c_str(), nullptr, &img), 0);
    EXPECT_EQ(img->segmentCount, 2);
    FWFreeImage(&img);
}

TEST_F(Container, OpenAndExtractGiveTheImagesBytes) {
    // A stands second, at 4 + 48 = 52, so its position has to come from the table.
    const std::string path = put("firmware.frm", plainContainer({{"B", kImageB}, {"A", kImageA}}));
    const uint32_t dataLength = uint32_t(kImageA.size() - 30);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        FILE* f = nullptr;
        uint32_t length = 0, version = 0;
        ASSERT_EQ(FWOpenImage(mode, path.c_str(), "A", &f, &length, &version), 0);
        // Mode 0 opens at the data (20 bytes), mode 1 at the header (50). Both stretches end where
        // the image ends, so the comparison below takes the last length bytes of kImageA.
        EXPECT_EQ(length, dataLength + (mode == 1 ? 30 : 0));
        EXPECT_EQ(version, 31205u);
        std::vector<uint8_t> got(length);
        ASSERT_EQ(std::fread(got.data(), 1, length, f), length);
        EXPECT_EQ(got, std::vector<uint8_t>(kImageA.end() - length, kImageA.end()));
        std::fclose(f);
    }
    ASSERT_EQ(FWExtractImage(path.c_str(), "A", tmp_.file("a.img").c_str()), 0);
    EXPECT_EQ(readFile(tmp_.file("a.img")), kImageA);
    ASSERT_EQ(FWExtractImageData(path.c_str(), "A", tmp_.file("a.dat").c_str()), 0);
    EXPECT_EQ(readFile(tmp_.file("a.dat")),
              std::vector<uint8_t>(kImageA.begin() + 30, kImageA.end()));
    EXPECT_EQ(FWExtractImage(path.c_str(), "A", tmp_.file("no/such/folder").c_str()),
              FW_NOT_WRITABLE);
    EXPECT_EQ(FWExtractImage(path.c_str(), "C", tmp_.file("c.img").c_str()), FW_NOT_FOUND);

    // A data length beyond the file's end: nothing to copy from.
    auto lying = kImageA;
    // The low two bytes of the data length: 20 becomes 65,535.
    lying[8] = 0xFF, lying[9] = 0xFF;
    const std::string bad = put("bad.frm", plainContainer({{"A", lying}}));
    FILE* f = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(FWOpenImage(0, bad.c_str(), "A", &f, &length, nullptr), FW_BAD_CONTAINER);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(FWExtractImageData(bad.c_str(), "A", tmp_.file("bad.dat").c_str()), FW_BAD_CONTAINER);
}

TEST_F(Container, AnOpenHandleIsReusedFromItsStartAndOnlyAFileOfItsOwnIsClosed) {
    const std::string path = put("firmware.frm", plainContainer({{"A", kImageA}, {"B", kImageB}}));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // A copy of the pointer, so that a call that replaced or nulled it would show against f.
    FILE* handle = f;
    ASSERT_EQ(FWFindImage(nullptr, "B", &handle), 0); // the name is not even looked at
    EXPECT_EQ(handle, f);
    ASSERT_EQ(FWFindImage(nullptr, "A", &handle), 0); // from the start again
    uint8_t header[30];
    // Success leaves the stream at the image's first byte, so a plain read yields its header.
    ASSERT_EQ(std::fread(header, 1, 30, f), 30u);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 30),
              std::vector<uint8_t>(kImageA.begin(), kImageA.begin() + 30));
    EXPECT_EQ(FWFindImage(nullptr, "C", &handle), FW_NOT_FOUND);
    EXPECT_EQ(handle, f); // the caller's, still open
    std::fclose(f);

    // Without a name only the form is checked; without a reference only the opening.
    FILE* none = nullptr;
    EXPECT_EQ(FWFindImage(path.c_str(), nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(FWFindImage(path.c_str(), "C", nullptr), 0);
    EXPECT_EQ(FWFindImage(tmp_.file("missing").c_str(), "A", nullptr), FW_BAD_CONTAINER);
}

TEST_F(Container, ImageCrcRunsOverTheCheckWordsUpToTheClosingSegment) {
    // Check words chosen so that their four bytes all differ: a swapped byte order or a skipped
    // word changes the CRC.
    const std::vector<uint8_t> img =
        image(100, 0, 0, {{0x10, {1, 2}, 0x3412}, {0x20, {3, 4}, 0x7856}});
    // Check-word bytes as they stand in the file, low byte first, the closing one's included.
    const uint8_t words[] = {0x12, 0x34, 0x56, 0x78, 0x10, 0x0E};
    // The segments' addresses, lengths and data stay out of the sum. The complement is part of the
    // expected value.
    const uint32_t expected = ~Crc32Blocks({{words, sizeof words}});
    const std::string path = put("crc.img", img);
    FWImage* loaded = nullptr;
    ASSERT_EQ(FWLoadImage(path.c_str(), nullptr, &loaded), 0);
    EXPECT_EQ(FWImageCrc(loaded), expected);
    FWFreeImage(&loaded);
    FILE* f = std::fopen(path.c_str(), "rb");
    uint32_t crc = 0;
    ASSERT_EQ(FWImageCrcFile(f, &crc), 0);
    EXPECT_EQ(crc, expected);
    std::fclose(f);
    // Without its closing segment the file cannot be checked.
    const std::string open = put("open.img", image(100, 0, 0, {{0x10, {1, 2}, 1}}, false));
    f = std::fopen(open.c_str(), "rb");
    EXPECT_EQ(FWImageCrcFile(f, &crc), -12);
    std::fclose(f);
}

} // namespace
