// The firmware files the simulated firmware's maker writes: image and container bytes, CLD text
// that binutils' objcopy reads back, the personality segment, and fwpack on its tables.
#include "simfirmware/sim_fw_cld.h"
#include "simfirmware/sim_fw_crc.h"
#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"
#include "simfirmware/sim_fw_table.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 123456789 is the customary check input for CRC algorithms; 0x29B1 and 0xCBF43926 are the
// well-known results for the CRC-16 with polynomial 0x1021 and start value 0xFFFF and for the
// common CRC-32.
TEST(SimFirmware, CheckValuesOfTheSums) {
    const auto* text = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(simfw::crc16(text, 9), 0x29B1);
    EXPECT_EQ(simfw::crc32(text, 9), 0xCBF43926u);
    EXPECT_EQ(simfw::segmentCheck(0, nullptr, 0), 0x0E10); // the closing segment's
}

// Compares one image with bytes written out by hand, then checks where each container layout puts
// it and its table. The image is 48 bytes long, so the offsets compared below fit in the low byte
// and the other three are zero.
TEST(SimFirmware, ImageAndContainerBytesStandWhereTheHeaderSays) {
    simfw::Image image;
    image.name = "A";
    image.version = 312;
    image.build = 5;
    image.date = 120315;
    // The expected bytes carry 0x1234 unchanged, so the writer must pass a given check word
    // through rather than compute it. The data length is (6 + 2 + 2) + (6 + 0 + 2) = 18.
    image.segments = {{0x00001000, {0xAA, 0xBB}, 0x1234}};
    const Bytes b = simfw::imageBytes(image);
    const Bytes expected = {0,    0,    0,    0, 0, 0, 0,    0, // lead, word
                            18,   0,    0,    0,       // data length: two segments of 6 + L + 2
                            0x38, 0x01, 0,    0, 0, 0, // version 312, value
                            2,    0,    5,    0, // two segments (the closing one counted), build
                            0xFB, 0xD5, 0x01, 0, 0, 0, 0,    0, // date 120315, value
                            0x00, 0x10, 0,    0, 2, 0, 0xAA, 0xBB,
                            0x34, 0x12, // the segment, its check word as given
                            0,    0,    0,    0, 0, 0, 0x10, 0x0E}; // the closing segment
    EXPECT_EQ(b, expected);
    // The image CRC runs over the segments' check words alone, low byte first: 0x1234, then 0x0E10
    // of the closing segment.
    const uint8_t words[] = {0x34, 0x12, 0x10, 0x0E};
    EXPECT_EQ(simfw::imageCrc(image), simfw::crc32Register(words, 4));

    simfw::Container plain;
    plain.images = {image};
    const Bytes p = simfw::containerBytes(plain);
    // Image at 0, then the table, then the table's offset in the last four bytes.
    ASSERT_EQ(p.size(), b.size() + 21 + 2 + 2 + 4 + 4);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + long(b.size())), b);
    EXPECT_EQ(std::string(p.begin() + long(b.size()), p.begin() + long(b.size()) + 20),
              "SLAVE FIRMWARE TABLE");
    // The table follows the image, so its offset is the image's size, 48; the four bytes before it
    // are the image's own offset, 0.
    EXPECT_EQ(Bytes(p.end() - 4, p.end()), (Bytes{uint8_t(b.size()), 0, 0, 0}));
    EXPECT_EQ(Bytes(p.end() - 8, p.end() - 4), (Bytes{0, 0, 0, 0}));

    simfw::Container gpd = plain;
    gpd.layout = simfw::Layout::Gpd;
    const Bytes g = simfw::containerBytes(gpd);
    EXPECT_EQ(std::string(g.begin(), g.begin() + 3), "GPD");
    // The image right behind the block at 80, counted from 80; the table offset at 80 + 14.
    EXPECT_EQ(Bytes(g.begin() + 110, g.begin() + 110 + long(b.size())), b);
    const uint32_t table = uint32_t(110 + b.size() - 80);
    EXPECT_EQ(Bytes(g.begin() + 94, g.begin() + 98), (Bytes{uint8_t(table), 0, 0, 0}));
    // This layout ends with the image's offset, 110 - 80 = 30, and has no table offset behind it.
    EXPECT_EQ(Bytes(g.end() - 4, g.end()), (Bytes{30, 0, 0, 0}));
}

// Needs objcopy at /usr/bin. Its flat output starts at the lowest address, 0x0100, although that
// block is given second.
TEST(SimFirmware, CldTextIsReadBackByObjcopy) {
    testkit::CTempDir tmp("cldw_");
    ASSERT_TRUE(tmp.ok());
    simfw::CldFile cld;
    cld.recordBytes = 32;
    Bytes low(100), high(300);
    for (size_t i = 0; i < low.size(); ++i)
        low[i] = uint8_t(i * 7);
    for (size_t i = 0; i < high.size(); ++i)
        high[i] = uint8_t(i * 13 + 1);
    // The high block runs over 64 KiB: a segment record moves the rest.
    cld.blocks = {{0xFF00, high, {}}, {0x0100, low, {}}};
    const std::string text = simfw::cldText(cld);
    // 0xFF00 + 300 is 0x1002C, so 44 bytes lie past 64 KiB. The type 02 record carries 0x1000,
    // which times 16 is 0x10000; its bytes add up to 0x14, and the checksum 0xEC brings the sum to
    // 0x100.
    EXPECT_NE(text.find(":020000021000EC\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
    // The temporary stream is closed at the end of the statement, so objcopy finds the whole text.
    std::ofstream(tmp.file("f.cld")) << text;
    testkit::runForOutput({"/usr/bin/objcopy", "-I", "ihex", "-O", "binary", "--gap-fill=0xff",
                           tmp.file("f.cld"), tmp.file("f.bin")});
    const Bytes bin = slurp(tmp.file("f.bin"));
    ASSERT_EQ(bin.size(), 0xFF00 + 300 - 0x100u);
    EXPECT_EQ(Bytes(bin.begin(), bin.begin() + 100), low);
    EXPECT_EQ(Bytes(bin.begin() + 0xFE00, bin.end()), high);
    EXPECT_EQ(bin[100], 0xFF);
}

// Besides the round trip, tries every cut length. A cut may still read: one that ends inside the
// name gives a shorter name, while one right behind the magic has no name and is refused.
TEST(SimFirmware, PersonalitySegmentsAndWhatIsNotOne) {
    simfw::Personality p{"quasar-tl", {{"channels", "4"}, {"can", "2"}}};
    const simfw::Segment s = simfw::personalitySegment(p, 0x20);
    EXPECT_EQ(s.address, 0x20u);
    EXPECT_EQ(s.data.size() % 2, 0u);
    simfw::Personality back;
    ASSERT_TRUE(simfw::readPersonality(s.data.data(), s.data.size(), &back));
    EXPECT_EQ(back.name, "quasar-tl");
    EXPECT_EQ(back.value("channels"), "4");
    EXPECT_EQ(back.value("missing", "none"), "none");
    const std::string nameless = "VDSIMFW1\nchannels=4\n";
    const std::string broken = "VDSIMFW1\npersonality=x\nno equals sign\n";
    // In turn: too short for the magic, no personality line, a line without an equals sign,
    // nothing at all.
    for (const std::string& other : {std::string("code"), nameless, broken, std::string()}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(simfw::readPersonality(reinterpret_cast<const uint8_t*>(other.data()),
                                            other.size(), &back));
    }
    // Cut anywhere, a personality segment still reads or is refused, never overrun.
    for (size_t n = 0; n <= s.data.size(); ++n)
        simfw::readPersonality(s.data.data(), n, &back);
}

TEST(SimFirmware, FwpackWritesItsTablesAndNamesTheLineOfAnError) {
    testkit::CTempDir tmp("fwpack_");
    ASSERT_TRUE(tmp.ok());
    std::ofstream(tmp.file("code.bin"), std::ios::binary) << "CODE";
    std::ofstream(tmp.file("ok.table")) << "# an image file that checks itself\n"
                                           "layout image\ncrc32\n"
                                           "image X version=205 build=3 date=260101\n"
                                           "personality tester mode=1\n"
                                           "segment 0x100 file:code.bin\n"
                                           "segment 0x200 fill:3:0x5A\n"
                                           "segment 0x300 hex:0102\n";
    const std::string fwpack = testkit::builtProgram("fwpack");
    testkit::runForOutput({fwpack, tmp.file("ok.table"), tmp.file("x.img")});
    const Bytes img = slurp(tmp.file("x.img"));
    simfw::Table table;
    std::string error;
    const Bytes tableText = slurp(tmp.file("ok.table"));
    // The folder matches the one fwpack takes from the table's path, so file:code.bin names the
    // same file in both.
    ASSERT_TRUE(simfw::parseTable(std::string(tableText.begin(), tableText.end()), tmp.path(),
                                  &table, &error))
        << error;
    ASSERT_EQ(table.container.images.size(), 1u);
    const simfw::Image& x = table.container.images[0];
    // Three segment lines and the personality, which parseTable puts first; the code is therefore
    // at index 1.
    ASSERT_EQ(x.segments.size(), 4u);
    EXPECT_EQ(x.segments[1].data, (Bytes{'C', 'O', 'D', 'E'}));
    EXPECT_EQ(x.segments[2].data, (Bytes{0x5A, 0x5A, 0x5A}));
    simfw::Personality p;
    ASSERT_TRUE(simfw::imagePersonality(x, &p));
    EXPECT_EQ(p.value("mode"), "1");
    Bytes expected = simfw::imageBytes(x);
    simfw::appendCrc32(expected);
    EXPECT_EQ(img, expected);

    std::ofstream(tmp.file("bad.table")) << "layout plain\nimage A\nsegment 0x10 hex:0G\n";
    testkit::CChildProcess child;
    // The shell folds the error output into the pipe and prints the exit code, so one read gets
    // both.
    ASSERT_TRUE(child.startPiped({"/bin/sh", "-c",
                                  fwpack + " " + tmp.file("bad.table") + " " + tmp.file("bad.frm") +
                                      " 2>&1; echo exit=$?"}));
    const std::string out = child.readAll();
    EXPECT_NE(out.find("line 3: bad hex bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=2"), std::string::npos) << out;
    // In turn: a segment without an image, an unknown layout, a version that is no number, an
    // image file with no image, a personality without an image, and an unreadable file.
    for (const char* table :
         {"segment 0 hex:00\n", "layout round\n", "image A version=x\n", "layout image\n",
          "personality p\n", "image A\nsegment 0 file:none\n"}) {
        SCOPED_TRACE(table);
        simfw::Table t;
        EXPECT_FALSE(simfw::parseTable(table, tmp.path(), &t, &error));
    }
}

} // namespace
