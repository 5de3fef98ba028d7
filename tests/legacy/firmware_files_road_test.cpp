// The legacy layer reads the firmware files the simulated firmware's maker writes: the build's
// "pdufw.frm", "firmware.frm", "firmware.gpd" and CLD file, and containers made for the test.
#include "simfirmware/sim_fw_cld.h"
#include "simfirmware/sim_fw_crc.h"
#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"

#include "legacyfw/cld_file.h"
#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include "legacycommon/lc_file.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace {

// FIRMWARE_DIR comes from the build and must be something a std::string can be made from; one
// slash joins it to the name.
std::string built(const char* name) {
    return std::string(FIRMWARE_DIR) + "/" + name;
}

TEST(FirmwareFiles, TheBuildsFirmwareFilesHoldEveryImageWithItsPersonality) {
    struct Case {
        const char* file;
        const char* image;
        const char* personality;
        uint32_t version;
    } cases[] = {
        {"pdufw.frm", "QUASAR_RAMLOAD", "ramloader", 10000},
        {"pdufw.frm", "QUASAR_TL_OPERATING_CODE", "quasar-tl", 31200},
        {"pdufw.frm", "VCI_CS_OPERATING_CODE_H86", "engine-cs", 31201},
        {"pdufw.frm", "CS_AC_MONITOR_CODE", "flash-monitor", 20500},
        {"firmware.frm", "CS_X_OPERATING_CODE", "slave-cs", 40000},
        {"firmware.gpd", "TL_C_OPERATING_CODE(MON)", "card-tl", 31200},
        {"firmware.gpd", "CS_D_MONITOR_CODE", "flash-monitor", 20500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.image);
        const std::string path = built(c.file);
        // The name list ends at the null pointer. Only one name is asked for, so a single uint32_t
        // is enough room for the result.
        const char* names[] = {c.image, nullptr};
        uint32_t version = 0;
        ASSERT_EQ(FWGetVersionList(path.c_str(), names, &version), 0);
        EXPECT_EQ(version, c.version);
        FWImage* image = nullptr;
        ASSERT_EQ(FWLoadImage(path.c_str(), c.image, &image), 0);
        // An ASSERT, not an EXPECT, because segments[0] is dereferenced right below and must
        // exist.
        ASSERT_GE(image->segmentCount, 3);
        simfw::Personality p;
        ASSERT_TRUE(
            simfw::readPersonality(image->segments[0]->data, image->segments[0]->length, &p));
        EXPECT_EQ(p.name, c.personality);
        // Every check word as the simulated maker computed it.
        for (unsigned i = 0; i < image->segmentCount; ++i) {
            const FWSegment* s = image->segments[i];
            // The check is worked out again from address, length and data together, so a reader
            // that got any one of the three wrong would show up here even if the other two were
            // right.
            EXPECT_EQ(s->check, FWSegmentCheck(s->address, s->length, s->data));
        }
        FWFreeImage(&image);
    }
    // With no image name and no place for a result, the lookup is still a valid call and has to
    // return 0 for this file.
    EXPECT_TRUE(FWFindImage(built("firmware.gpd").c_str(), nullptr, nullptr) == 0);
}

TEST(FirmwareFiles, ContainersOfBothLayoutsFromTheMakerReadAlike) {
    testkit::CTempDir tmp("fwroad_");
    ASSERT_TRUE(tmp.ok());
    simfw::Container c;
    for (int n = 0; n < 3; ++n) {
        simfw::Image image;
        image.name = "IMAGE_" + std::to_string(n);
        // The version packs major and minor as major * 100 + minor: for n = 2 it is 102, which
        // reads back as minor 2. The date works the same way, 260103 giving day 3.
        image.version = uint16_t(100 + n);
        image.build = uint8_t(n);
        image.date = 260101 + n;
        image.segments.push_back(simfw::personalitySegment({"p" + std::to_string(n), {}}));
        // The images differ in size (1000, 2000 and 3000 bytes) and in fill byte, so taking a
        // neighbour's data or stopping at the wrong offset cannot pass the byte comparison below.
        image.segments.push_back(
            {0x100, std::vector<uint8_t>(size_t(1000 * (n + 1)), uint8_t(n)), {}});
        c.images.push_back(image);
    }
    for (auto layout : {simfw::Layout::Plain, simfw::Layout::Gpd}) {
        c.layout = layout;
        // Only the Gpd round has prefix bytes, 200 of them. The images themselves stay the same,
        // so any difference in what is read back comes from the layout or the prefix.
        c.prefix =
            layout == simfw::Layout::Gpd ? std::vector<uint8_t>(200, 0x42) : std::vector<uint8_t>{};
        const std::string path = tmp.file("c.bin");
        ASSERT_TRUE(simfw::writeFile(path, simfw::containerBytes(c)));
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            const std::string name = "IMAGE_" + std::to_string(n);
            uint16_t major = 0, minor = 0, year = 0, month = 0, day = 0;
            uint8_t build = 0;
            ASSERT_EQ(FWGetImageVersion(path.c_str(), name.c_str(), &major, &minor, &build, &year,
                                        &month, &day),
                      0);
            EXPECT_EQ(minor, n);
            EXPECT_EQ(build, n);
            EXPECT_EQ(day, 1 + n);
            ASSERT_EQ(FWExtractImage(path.c_str(), name.c_str(), tmp.file("x.img").c_str()), 0);
            FILE* f = std::fopen(tmp.file("x.img").c_str(), "rb");
            // The buffer takes its size from the extracted file, so surplus bytes fail the
            // comparison as surely as missing ones. FileLength has to leave the position at the
            // start, since the read follows without a seek.
            std::vector<uint8_t> got(size_t(FileLength(f)));
            ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
            std::fclose(f);
            EXPECT_EQ(got, simfw::imageBytes(c.images[size_t(n)]));
            // The image CRC of the monitor's directory, the maker's and the layer's alike.
            FWImage* image = nullptr;
            ASSERT_EQ(FWLoadImage(path.c_str(), name.c_str(), &image), 0);
            EXPECT_EQ(FWImageCrc(image), simfw::imageCrc(c.images[size_t(n)]));
            FWFreeImage(&image);
        }
    }
}

TEST(FirmwareFiles, FileThatChecksItselfAndTheBuildsCldFile) {
    testkit::CTempDir tmp("fwroad_");
    ASSERT_TRUE(tmp.ok());
    std::vector<uint8_t> bytes = {'p', 'r', 'o', 't', 'o'};
    simfw::appendCrc32(bytes);
    ASSERT_TRUE(simfw::writeFile(tmp.file("checked.gbf"), bytes));
    uint32_t crc = 0;
    EXPECT_TRUE(FileCheckCrc(tmp.file("checked.gbf").c_str(), &crc));
    // appendCrc32 has made the vector longer than its five letters, so the length is given as 5:
    // the check covers the content and not itself.
    EXPECT_EQ(crc, simfw::crc32(bytes.data(), 5));

    CLDVersion v{};
    ASSERT_EQ(CLDParseVersion(built("operating_code.cld").c_str(), &v), 0);
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 12);
    EXPECT_EQ(v.numbers[0], 15);
    EXPECT_EQ(v.numbers[1], 1);
    EXPECT_EQ(v.numbers[2], 26);
    FWImage* image = nullptr;
    // The version parsed above is passed on into the conversion, so the header checks below also
    // depend on CLDParseVersion having combined it correctly.
    ASSERT_EQ(CLDConvert(built("operating_code.cld").c_str(), v.combined, 2, &image), 0);
    // The version text at 0x100 and the code at 0x200: more than 32 bytes of 0xFF between.
    ASSERT_EQ(image->segmentCount, 3);
    EXPECT_EQ(image->segments[0]->address, 0u);
    EXPECT_EQ(image->segments[1]->address, 0x100u);
    EXPECT_EQ(image->segments[1]->length, 4096);
    // Major 3 and minor 12 make 3 * 100 + 12 = 312.
    EXPECT_EQ(image->header.version, 312);
    // The three numbers in file order: 15 * 10000 + 1 * 100 + 26 = 150126. The container images
    // above have their day last instead, as in 260101.
    EXPECT_EQ(image->header.date, 150126u);
    FWFreeImage(&image);

    // CLD text from the maker with a segment record, converted back.
    simfw::CldFile cld;
    // The second address, 0x10020, is above 0xFFFF and so does not fit in a 16-bit offset; the
    // first one does.
    cld.blocks = {{0x0010, {1, 2, 3, 4}, {}}, {0x10020, {5, 6}, {}}};
    std::string text = simfw::cldText(cld);
    // The stream reads straight from the string's own buffer, so text must stay alive and
    // unchanged until the fclose. The size leaves out the terminating zero, which is not part of
    // the file.
    FILE* f = fmemopen(text.data(), text.size(), "rb");
    ASSERT_EQ(CLDConvertFile(f, 0, 0, &image), 0);
    std::fclose(f);
    ASSERT_EQ(image->segmentCount, 3);
    EXPECT_EQ(image->segments[1]->address, 0x10010u);
    FWFreeImage(&image);
}

} // namespace
