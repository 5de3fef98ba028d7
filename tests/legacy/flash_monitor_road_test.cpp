// The host side of the flash-monitor protocol against the simulated flash monitor: programming
// images loaded or from files, the directory and its use marks, starting, deleting, RAM code,
// protocol descriptions in a full flash, uploads, and a monitor that is silent, answers a wrong
// check word or says more than it should. Time runs on a virtual clock, so every time-out ends
// at once and exactly.
#include "flashmonsim/flash_monitor.h"
#include "simfirmware/sim_fw_crc.h"
#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"
#include "legacyfw/si_mon.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"

#include "testkit/TempDir.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace {

std::atomic<uint64_t> g_nowUs{0};
uint64_t nowUs() {
    return g_nowUs;
}
void advance(uint64_t us) {
    g_nowUs += us;
}

flashmon::FlashMonitor* g_monitor = nullptr;

std::vector<flashmon::Piece> pieces(uint16_t count, const TLDataPiece* p) {
    std::vector<flashmon::Piece> out(count);
    for (uint16_t i = 0; i < count; ++i)
        out[i] = {p[i].data, p[i].length};
    return out;
}
int16_t toMonitor(TLDeviceContext*, uint16_t, uint32_t, uint16_t, uint16_t count,
                  const TLDataPiece* p) {
    return flashmon::linkSend(g_monitor, count, pieces(count, p).data());
}
int16_t fromMonitor(TLDeviceContext*, uint16_t, uint32_t waitMs, uint16_t, uint16_t count,
                    const TLDataPiece* p) {
    return flashmon::linkReceive(g_monitor, waitMs, count, pieces(count, p).data());
}

struct Progress {
    std::vector<std::array<uint16_t, 3>> calls;
    int stopAfter = -1; // continue calls before a 0
    int proceeds = 0;
};
Progress* g_progress = nullptr;
void progress(uint16_t length, uint16_t check, uint16_t reply) {
    g_progress->calls.push_back({length, check, reply});
}
int proceed(uint16_t) {
    ++g_progress->proceeds;
    return g_progress->stopAfter < 0 || g_progress->proceeds <= g_progress->stopAfter;
}
std::vector<std::string> g_notified;
void notified(const char* name) {
    g_notified.push_back(name);
}

simfw::Image codeImage(const std::string& personality, size_t codeBytes, uint8_t build = 0) {
    simfw::Image image;
    image.name = "CODE";
    image.version = 312;
    image.build = build;
    image.date = 260115;
    image.segments.push_back(simfw::personalitySegment({personality, {}}));
    simfw::Segment code;
    code.address = 0x2000;
    for (size_t i = 0; i < codeBytes; ++i)
        code.data.push_back(uint8_t(i * 31 + 7));
    image.segments.push_back(code);
    return image;
}

class MonitorRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(nowUs);
        plat::setPauseHook(advance);
        g_monitor = &monitor_;
        g_progress = &progress_;
        g_notified.clear();
    }
    void TearDown() override {
        SIMonFreeDirectory(&directory_);
        SIMonSetNotify(nullptr);
        g_monitor = nullptr;
        g_progress = nullptr;
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
    }
    uint64_t elapsedMs() const { return (g_nowUs - 1'000'000'000) / 1000; }
    void restartClock() { g_nowUs = 1'000'000'000; }

    // The image as the host loads it from a container the simulated maker wrote.
    FWImage* load(const simfw::Image& spec) {
        simfw::Container c;
        c.images = {spec};
        const std::string path = tmp_.file(spec.name + ".frm");
        EXPECT_TRUE(simfw::writeFile(path, simfw::containerBytes(c)));
        FWImage* image = nullptr;
        EXPECT_EQ(FWLoadImage(path.c_str(), spec.name.c_str(), &image), 0);
        return image;
    }
    std::string imageFile(const simfw::Image& spec) {
        const std::string path = tmp_.file(spec.name + ".img");
        EXPECT_TRUE(simfw::writeFile(path, simfw::imageBytes(spec)));
        return path;
    }
    static flashmon::Entry gpdEntry(const std::string& name, uint8_t use, uint32_t length) {
        flashmon::Entry e;
        e.name = name;
        e.type = 'G';
        e.use = use;
        e.length = length;
        return e;
    }

    testkit::CTempDir tmp_{"fmroad_"};
    flashmon::FlashMonitor monitor_{{64 * 1024, 10, 0x12345678}};
    Progress progress_;
    SIMonLink link_{nullptr, 0, toMonitor, fromMonitor, nullptr, progress, proceed};
    SIMonDir directory_{0, nullptr};
};

TEST_F(MonitorRoad, ProgrammedCodeIsListedWithItsVersionAndCheckAndStarts) {
    const simfw::Image spec = codeImage("quasar-cs", 3000, 4);
    FWImage* image = load(spec);
    ASSERT_NE(image, nullptr);
    SIMonSetNotify(notified);
    ASSERT_EQ(SIMonProgramCode(&link_, "KastorGo", image, nullptr), 0);
    EXPECT_EQ(g_notified, std::vector<std::string>{"KastorGo"});

    // The entry the monitor keeps: its check computed by the simulated maker, not the host.
    ASSERT_EQ(monitor_.entries().size(), 1u);
    const flashmon::Entry e = monitor_.entries()[0];
    EXPECT_EQ(e.name, "KastorGo");
    EXPECT_EQ(e.type, 'F');
    EXPECT_EQ(e.kind, 4);
    EXPECT_EQ(e.length, simfw::imageBytes(spec).size() - 30);
    EXPECT_EQ(e.value, 260115u * 10000 + 312);
    EXPECT_EQ(e.crc, simfw::imageCrc(spec));
    ASSERT_EQ(e.segments.size(), 2u);
    EXPECT_EQ(e.segments[1].data, spec.segments[1].data);
    // Progress before and after each data segment, with the check word and its echo.
    ASSERT_EQ(progress_.calls.size(), 4u);
    EXPECT_EQ(progress_.calls[2][0], 3000);
    EXPECT_EQ(progress_.calls[3][1], progress_.calls[3][2]);
    EXPECT_EQ(progress_.proceeds, 2);

    ASSERT_EQ(SIMonDirectory(&link_, &directory_), 0);
    ASSERT_EQ(directory_.count, 1);
    SIMonVersion v{};
    ASSERT_TRUE(SIMonDirectoryLookup(&directory_, "KASTORGO", &v));
    EXPECT_EQ(v.major, 3);
    EXPECT_EQ(v.minor, 12);
    EXPECT_EQ(v.kind, 4);
    EXPECT_EQ(v.year, 26);
    EXPECT_EQ(v.month, 1);
    EXPECT_EQ(v.day, 15);
    EXPECT_FALSE(SIMonDirectoryLookup(&directory_, "TLSlave", &v));

    EXPECT_EQ(SIMonStartCode(&link_, "TLSlave"), SIMON_NOT_IN_DIRECTORY);
    ASSERT_EQ(SIMonStartCode(&link_, "kastorgo"), 0);
    EXPECT_EQ(monitor_.started(), "KastorGo");
    simfw::Personality p;
    ASSERT_TRUE(simfw::readPersonality(e.segments[0].data.data(), e.segments[0].data.size(), &p));
    EXPECT_EQ(p.name, "quasar-cs");
    FWFreeImage(&image);
}

TEST_F(MonitorRoad, ImageFileProgramsTheSameEntryAsTheLoadedImage) {
    const simfw::Image spec = codeImage("quasar-tl", 5000);
    ASSERT_EQ(SIMonProgramCode(&link_, "TLSlave", nullptr, imageFile(spec).c_str()), 0);
    ASSERT_EQ(monitor_.entries().size(), 1u);
    EXPECT_EQ(monitor_.entries()[0].crc, simfw::imageCrc(spec));
    EXPECT_EQ(monitor_.entries()[0].segments[1].data, spec.segments[1].data);
    EXPECT_EQ(SIMonProgramCode(&link_, "TLSlave", nullptr, tmp_.file("none.img").c_str()),
              SIMON_FILE);
}

TEST_F(MonitorRoad, TwentyCharacterNameGoesWithoutTerminator) {
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    FWImage* image = load(codeImage("x", 10));
    ASSERT_EQ(SIMonProgramCode(&link_, (twenty + "UVW").c_str(), image, nullptr), 0);
    ASSERT_EQ(SIMonStartCode(&link_, twenty.c_str()), 0);
    // A terminator behind the 20 bytes would have reached the monitor as a command of its own.
    EXPECT_EQ(monitor_.commands(), (std::vector<uint8_t>{0x81, 0x83}));
    EXPECT_EQ(monitor_.started(), twenty);
    FWFreeImage(&image);
}

TEST_F(MonitorRoad, DirectoryOfNoEntriesKeepsTheArrayAndUseMarksSurviveARead) {
    monitor_.addEntry(gpdEntry("ISO15765", 0, 100));
    monitor_.addEntry(gpdEntry("KWP2000", 0, 100));
    ASSERT_EQ(SIMonDirectory(&link_, &directory_), 0);
    ASSERT_EQ(directory_.count, 2);
    directory_.entries[0].bytes[23] = SIMON_USE_LOADED | 3; // the loader's marks
    directory_.entries[1].bytes[23] = 2;
    flashmon::Entry sameNameOtherType = gpdEntry("KWP2000", 0, 10);
    sameNameOtherType.type = 'B';
    monitor_.addEntry(sameNameOtherType);
    ASSERT_EQ(SIMonDirectory(&link_, &directory_), 0);
    ASSERT_EQ(directory_.count, 3);
    EXPECT_EQ(directory_.entries[0].bytes[23], SIMON_USE_LOADED | 3);
    EXPECT_EQ(directory_.entries[1].bytes[23], 2);
    EXPECT_EQ(directory_.entries[2].bytes[23], 0); // same name, other type: a mark of its own

    ASSERT_EQ(SIMonDeleteCode(&link_, nullptr), 0); // erase the whole flash
    const SIMonEntry* kept = directory_.entries;
    ASSERT_EQ(SIMonDirectory(&link_, &directory_), 0);
    EXPECT_EQ(directory_.count, 0);
    EXPECT_EQ(directory_.entries, kept);
}

TEST_F(MonitorRoad, ClosingCheckWordNotEchoedFailsAfterEveryDataSegmentWasTaken) {
    monitor_.faults().badClosingCheck = true;
    FWImage* image = load(codeImage("x", 100));
    EXPECT_EQ(SIMonProgramCode(&link_, "KastorGo", image, nullptr), SIMON_UNEXPECTED);
    EXPECT_EQ(progress_.proceeds, 2); // both data segments accepted
    EXPECT_TRUE(monitor_.entries().empty());
    // A wrong echo of a data segment ends there; the progress sees the wrong reply.
    monitor_.faults() = {};
    monitor_.faults().badCheckAt = 1;
    progress_ = {};
    EXPECT_EQ(SIMonProgramCode(&link_, "KastorGo", image, nullptr), SIMON_UNEXPECTED);
    ASSERT_EQ(progress_.calls.size(), 4u);
    EXPECT_NE(progress_.calls[3][1], progress_.calls[3][2]);
    // A caller that stops the transfer after the first segment.
    monitor_.faults() = {};
    progress_ = {};
    progress_.stopAfter = 0;
    EXPECT_EQ(SIMonProgramCode(&link_, "KastorGo", image, nullptr), SIMON_UNEXPECTED);
    EXPECT_EQ(progress_.proceeds, 1);
    FWFreeImage(&image);
}

TEST_F(MonitorRoad, FileSegmentOf20000BytesIsRefusedBeforeAnythingIsSent) {
    simfw::Image spec = codeImage("x", 20000);
    const std::string path = imageFile(spec);
    EXPECT_EQ(SIMonProgramCode(&link_, "KastorGo", nullptr, path.c_str()), SIMON_FILE);
    EXPECT_TRUE(monitor_.commands().empty());
    // The transfer alone (after a header the monitor took) stops at that segment: only the one
    // before it went out.
    SIMonEntry header;
    SIMonMakeEntry(&header, "KastorGo", 0, SIMON_TYPE_FIRMWARE, 100, 0, 0);
    uint8_t code = 0x81, reply[2] = {};
    TLDataPiece message[2] = {{&code, 1}, {header.bytes, SIMON_ENTRY_SIZE}};
    TLDataPiece answer{reply, 2};
    ASSERT_EQ(SIMonLinkSend(&link_, 2, message), 0);
    ASSERT_EQ(SIMonLinkReceive(&link_, 5000, 0, 1, &answer), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SIMonSendImage(&link_, nullptr, f), SIMON_FILE);
    std::fclose(f);
    EXPECT_EQ(progress_.proceeds, 1);
    // A file cut inside a segment.
    std::vector<uint8_t> cut = simfw::imageBytes(codeImage("x", 100));
    cut.resize(cut.size() - 20);
    ASSERT_TRUE(simfw::writeFile(tmp_.file("cut.img"), cut));
    EXPECT_EQ(SIMonProgramCode(&link_, "KastorGo", nullptr, tmp_.file("cut.img").c_str()),
              SIMON_FILE);
}

TEST_F(MonitorRoad, FullFlashRefusesAndARefusedHeaderSendsNoImage) {
    flashmon::FlashMonitor small({1000, 10, 0});
    g_monitor = &small;
    FWImage* image = load(codeImage("x", 2000));
    EXPECT_EQ(SIMonProgramCode(&link_, "KastorGo", image, nullptr), SIMON_FLASH_FULL);
    small.faults().refuseProgramming = true;
    EXPECT_EQ(SIMonProgramCode(&link_, "KastorGo", image, nullptr), SIMON_PROGRAMMING);
    EXPECT_EQ(small.commands(), (std::vector<uint8_t>{0x81, 0x81}));
    EXPECT_EQ(progress_.proceeds, 0);
    FWFreeImage(&image);
}

TEST_F(MonitorRoad, SilentMonitorEndsEachStepAtItsTimeOut) {
    monitor_.faults().silent = true;
    monitor_.addEntry(gpdEntry("A", 0, 1));
    struct Case {
        const char* name;
        std::function<int16_t()> step;
        uint64_t ms; // the total time-out and five late attempts of the monitor's 10 ms wait
    } cases[] = {
        {"directory", [&] { return SIMonDirectory(&link_, &directory_); }, 5050},
        {"start", [&] { return SIMonStartCode(&link_, "A"); }, 5050},
        {"delete", [&] { return SIMonDeleteCode(&link_, "A"); }, 65000}, // 60 s, waits of 1 s
        {"load begin", [&] { return SIMonLoadBegin(&link_, nullptr); }, 15050},
        {"read word", [&] { return SIMonReadWord(&link_, nullptr); }, 5050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restartClock();
        EXPECT_EQ(c.step(), SIMON_TIMEOUT);
        EXPECT_EQ(elapsedMs(), c.ms);
    }
    EXPECT_EQ(directory_.count, 0);
}

TEST_F(MonitorRoad, OversizedAnswersNeverReplaceTheDirectoryWithAPartOne) {
    monitor_.addEntry(gpdEntry("A", 0, 1));
    monitor_.addEntry(gpdEntry("B", 0, 1));
    ASSERT_EQ(SIMonDirectory(&link_, &directory_), 0);
    const SIMonEntry* before = directory_.entries;
    // More entries announced than sent: the read times out and the old directory stays whole.
    monitor_.faults().extraDirectoryCount = 40000;
    EXPECT_EQ(SIMonDirectory(&link_, &directory_), SIMON_TIMEOUT);
    EXPECT_EQ(directory_.count, 2);
    EXPECT_EQ(directory_.entries, before);
    // Answers with bytes beyond their size: the host reads what it asked for and no more.
    flashmon::FlashMonitor chatty({64 * 1024, 10, 0x11111111});
    g_monitor = &chatty;
    chatty.faults().extraBytes = 3;
    uint32_t word = 0;
    EXPECT_EQ(SIMonReadWord(&link_, &word), 0);
    EXPECT_EQ(word, 0x11111111u);
    EXPECT_EQ(chatty.available(), 3u);
    // The next directory read starts in the extra bytes: a count of 0xEEEE it cannot get.
    chatty.faults().extraBytes = 0;
    EXPECT_EQ(SIMonDirectory(&link_, &directory_), SIMON_TIMEOUT);
    EXPECT_EQ(directory_.count, 2);
}

TEST_F(MonitorRoad, ProtocolDescriptionIsStoredOnceAndFoundByItsFirstWord) {
    // The block: its own checksum word, its length, then the description.
    std::vector<uint8_t> block = {0x78, 0x56, 0x34, 0x12, 40, 0, 0, 0};
    block.resize(40, 0xAB);
    std::vector<uint8_t> content(100 + block.size(), 0); // the block at offset 100
    std::copy(block.begin(), block.end(), content.begin() + 100);
    ASSERT_TRUE(simfw::writeFile(tmp_.file("protocols.gbf"), content));
    const std::string file = tmp_.file("protocols.gbf"), none = tmp_.file("none.gbf");
    const SIMonGpdRecord gpd{file.c_str(), "ISO15765", 100, 40, 0x99};
    ASSERT_EQ(SIMonConnect(&link_, &directory_, &gpd), 0);
    ASSERT_EQ(monitor_.entries().size(), 1u);
    const flashmon::Entry e = monitor_.entries()[0];
    EXPECT_EQ(e.type, 'G');
    EXPECT_EQ(e.length, 40u);
    EXPECT_EQ(e.value, 0x99u);
    EXPECT_EQ(e.crc, 0x12345678u);
    EXPECT_EQ(e.block, block);
    ASSERT_EQ(directory_.count, 1); // read again after the store
    // Present now: nothing is sent but nothing else.
    const size_t commands = monitor_.commands().size();
    ASSERT_EQ(SIMonConnect(&link_, &directory_, &gpd), 0);
    EXPECT_EQ(monitor_.commands().size(), commands);

    const SIMonGpdRecord tooLong{file.c_str(), "X", 0, 65536, 0};
    EXPECT_EQ(SIMonConnect(&link_, &directory_, &tooLong), FW_NO_MEMORY);
    const SIMonGpdRecord pastTheEnd{file.c_str(), "X", 100, 60, 0};
    EXPECT_EQ(SIMonConnect(&link_, &directory_, &pastTheEnd), SIMON_FILE);
    const SIMonGpdRecord missing{none.c_str(), "X", 0, 8, 0};
    EXPECT_EQ(SIMonConnect(&link_, &directory_, &missing), SIMON_FILE);
    // A block that states more than it holds.
    block[4] = 200;
    EXPECT_EQ(SIMonStoreGpd(&link_, "Y", block.data(), uint32_t(block.size()), 0), SIMON_FILE);
}

TEST_F(MonitorRoad, SecondFullFlashIsTheResultAfterMakingRoomOnce) {
    // 1000 bytes of flash: the loaded description (bit 7) and a used one fill it.
    flashmon::FlashMonitor full({1000, 10, 0});
    g_monitor = &full;
    full.addEntry(gpdEntry("LOADED", SIMON_USE_LOADED | 1, 500));
    full.addEntry(gpdEntry("OLD", 0, 100));
    std::vector<uint8_t> block = {1, 2, 3, 4, 0, 2, 0, 0}; // 512 bytes: no room even then
    block.resize(512, 0x11);
    ASSERT_TRUE(simfw::writeFile(tmp_.file("p.gbf"), block));
    const std::string file = tmp_.file("p.gbf");
    const SIMonGpdRecord gpd{file.c_str(), "NEW", 0, 512, 0};
    EXPECT_EQ(SIMonConnect(&link_, &directory_, &gpd), SIMON_FLASH_FULL);
    EXPECT_EQ(full.commands(), (std::vector<uint8_t>{0x84, 0x8A, 0x8B, 0x84, 0x8A}));
    ASSERT_EQ(full.entries().size(), 1u);
    EXPECT_EQ(full.entries()[0].name, "LOADED"); // never deleted to make room
}

TEST_F(MonitorRoad, MakingRoomTakesTheLeastUsedDescriptionOrElseASectionUpload) {
    const uint8_t marks[] = {SIMON_USE_LOADED | 1, 5, 2, 2, 0x7F, 0x90};
    const char* names[] = {"LOADED", "FIVE", "TWO_A", "TWO_B", "HIGH", "MARKED"};
    for (int i = 0; i < 6; ++i)
        monitor_.addEntry(gpdEntry(names[i], 0, 1));
    monitor_.addEntry(gpdEntry("SELF", 0, 1));
    ASSERT_EQ(SIMonDirectory(&link_, &directory_), 0);
    for (int i = 0; i < 6; ++i)
        directory_.entries[i].bytes[23] = marks[i];
    ASSERT_EQ(SIMonMakeRoom(&link_, &directory_, "self"), 0); // its own name is never taken
    std::vector<std::string> left;
    for (const auto& e : monitor_.entries())
        left.push_back(e.name);
    EXPECT_EQ(left,
              (std::vector<std::string>{"LOADED", "FIVE", "TWO_B", "HIGH", "MARKED", "SELF"}));

    // Only marks that are never taken, and section uploads: the first one the monitor deletes.
    flashmon::FlashMonitor other({64 * 1024, 10, 0});
    g_monitor = &other;
    flashmon::Entry locked = gpdEntry("B_LOCKED", 0, 1);
    locked.type = 'B';
    locked.undeletable = true;
    flashmon::Entry free = gpdEntry("B_FREE", 0, 1);
    free.type = 'B';
    other.addEntry(gpdEntry("LOADED", 0, 1));
    other.addEntry(locked);
    other.addEntry(free);
    SIMonFreeDirectory(&directory_);
    ASSERT_EQ(SIMonDirectory(&link_, &directory_), 0);
    directory_.entries[0].bytes[23] = SIMON_USE_LOADED;
    restartClock();
    ASSERT_EQ(SIMonMakeRoom(&link_, &directory_, "NEW"), 0);
    EXPECT_EQ(elapsedMs(), 65000u); // the locked one's deletion was never answered
    ASSERT_EQ(other.entries().size(), 2u);
    EXPECT_EQ(other.entries()[1].name, "B_LOCKED");
    // Nothing left that may go.
    flashmon::FlashMonitor none({64 * 1024, 10, 0});
    g_monitor = &none;
    SIMonFreeDirectory(&directory_);
    EXPECT_EQ(SIMonMakeRoom(&link_, &directory_, "NEW"), SIMON_FLASH_FULL);
}

TEST_F(MonitorRoad, RamCodeTakesTheMonitorsPlaceAndTheSecondImage) {
    FWImage* ram = load(codeImage("monitor-boot", 64));
    FWImage* second = load(codeImage("flash-monitor", 128));
    ASSERT_EQ(SIMonLoadRamCode(&link_, ram, second), 0);
    const auto images = monitor_.ramImages();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0][1].data.size(), 64u);
    EXPECT_EQ(images[1][1].data.size(), 128u);
    EXPECT_EQ(monitor_.commands(), (std::vector<uint8_t>{0x86, 0x80}));
    // A RAM image whose closing check word does not come back: the RAM code is not run.
    monitor_.faults().badClosingCheck = true;
    EXPECT_EQ(SIMonLoadRamCode(&link_, ram, second), SIMON_UNEXPECTED);
    EXPECT_EQ(monitor_.commands(), (std::vector<uint8_t>{0x86, 0x80, 0x86}));
    FWFreeImage(&ram);
    FWFreeImage(&second);
}

TEST_F(MonitorRoad, SectionUploadsFromFileAndMemory) {
    std::vector<uint8_t> fileBytes(1500);
    for (size_t i = 0; i < fileBytes.size(); ++i)
        fileBytes[i] = uint8_t(i);
    ASSERT_TRUE(simfw::writeFile(tmp_.file("sections.bin"), fileBytes));
    FILE* f = std::fopen(tmp_.file("sections.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const uint8_t memory[] = {0xA, 0xB, 0xC};
    const SIMonSection sections[] = {{100, 0x8000, 1200, SIMON_SECTION_FROM_FILE, nullptr},
                                     {0, 0x9000, 3, SIMON_SECTION_FROM_MEMORY, memory},
                                     {0, 0, 99, 7, nullptr}}; // an unknown source: left out
    ASSERT_EQ(SIMonUploadSections(&link_, "TABLES", sections, 3, f, 5, 6), 0);
    ASSERT_EQ(monitor_.entries().size(), 1u);
    const flashmon::Entry e = monitor_.entries()[0];
    EXPECT_EQ(e.type, 'B');
    EXPECT_EQ(e.length, 1203u);
    EXPECT_EQ(e.value, 5u);
    EXPECT_EQ(e.crc, 6u);
    std::vector<uint8_t> expected(fileBytes.begin() + 100, fileBytes.begin() + 1300);
    expected.insert(expected.end(), memory, memory + 3);
    EXPECT_EQ(e.block, expected);
    ASSERT_EQ(SIMonUploadNamed(&link_, "RAMTABLE", sections + 1, 1, nullptr), 0);
    ASSERT_EQ(monitor_.namedUploads().size(), 1u);
    EXPECT_EQ(monitor_.namedUploads()[0].second, std::vector<uint8_t>(memory, memory + 3));
    // A section beyond the file's end.
    const SIMonSection past[] = {{1400, 0, 200, SIMON_SECTION_FROM_FILE, nullptr}};
    EXPECT_EQ(SIMonUploadSections(&link_, "PAST", past, 1, f, 0, 0), SIMON_FILE);
    std::fclose(f);
}

} // namespace
