// The Osprey's firmware start against the simulated Osprey on the line model: its serial link,
// restarts with the names kept, the flash monitor brought up to date (also from an empty flash,
// through the RS232 loader), codes programmed only when their version or date differ, a full
// flash that gives up its protocol descriptions and uploads, and the starts from flash, RAM and
// file. The firmware file is written by the simulated firmware's maker.
#include "osprey_road_fixture.h"

#include "legacyosprey/sid_firmware.h"
#include "legacyosprey/sid_system.h"

#include "legacysio/sio_dialog.h"

#include "legacydrv/si_api.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Builds one image of the firmware file: a personality segment, followed by a code segment if
// codeBytes is not 0. The personality is what tells the simulated slave which role the image
// plays.
simfw::Image image(const std::string& name, const std::string& personality, uint16_t version,
                   uint32_t date, size_t codeBytes) {
    simfw::Image i;
    i.name = name;
    i.version = version;
    i.date = date;
    simfw::Personality p{personality, {}};
    // The flash monitor also carries its version inside the personality, as decimal text such as
    // "205".
    if (personality == "flash-monitor") p.values.push_back({"version", std::to_string(version)});
    i.segments.push_back(simfw::personalitySegment(p));
    if (codeBytes) {
        simfw::Segment code;
        code.address = 0x2000;
        // The bytes run 1, 14, 27 and so on, modulo 256. As 13 is odd, the pattern repeats only
        // after 256 bytes, so shifted or swapped blocks would differ.
        for (size_t n = 0; n < codeBytes; ++n)
            code.data.push_back(uint8_t(n * 13 + 1));
        i.segments.push_back(code);
    }
    return i;
}

// Gives each test a fresh firmware file and an Osprey whose serial link is open but whose flash
// monitor is not yet running. Tests that talk to the monitor call SIDBootFlashMonitor() first and
// then take the link from SIDMonitorLink().
class OspreyFirmware : public ospreyroad::OspreyRoadTest {
  protected:
    // The base class goes first because the file's path is taken from dir_. Since the file is
    // rewritten here, a date changed by one test or row does not reach the next.
    void SetUp() override {
        OspreyRoadTest::SetUp();
        file_ = dir_.file("firmware.gpd");
        writeFirmware(260115);
    }
    // The firmware file: monitor 2.05, the operating codes 3.12 of the date.
    void writeFirmware(uint32_t codeDate) {
        // Only the two operating codes take codeDate. A second call with another date therefore
        // changes nothing but that date: versions and the monitor stay as they were.
        simfw::Container c;
        c.images = {image("CS_D_BOOT_RAM_CODE", "boot-ram", 101, 260115, 0),
                    image("CS_D_MONITOR_CODE", "flash-monitor", 205, 260115, 300),
                    image("CS_D_MONITOR_BOOT_CODE", "monitor-boot", 101, 260115, 200),
                    image("CS_D_OPERATING_CODE", "serial-cs", 312, codeDate, 1500),
                    image("TL_D_OPERATING_CODE", "serial-tl", 312, codeDate, 1200)};
        ASSERT_TRUE(simfw::writeFile(file_, simfw::containerBytes(c)));
    }
    // The Osprey with the options; the device's link opened as the back-end opens it.
    void open(const Strings& options = {}) {
        startOsprey(options);
        // A failed ASSERT leaves this helper only, not the test that called it.
        ASSERT_EQ(SIDOpenSerialLink(&dev_, ospreyroad::kPort), 0);
    }
    // Command codes in hexadecimal text, in the order received. Lines of the form "monitor written
    // 205" share the prefix and turn up here too, so count() compares whole entries.
    Strings commands() { return seen("monitor "); }
    size_t count(const Strings& lines, const std::string& line) {
        return size_t(std::count(lines.begin(), lines.end(), line));
    }

    std::string file_;
};

TEST_F(OspreyFirmware, SerialLinkOpensOnTheBootCharacter) {
    open();
    EXPECT_EQ(seen("boot").size(), 1u);
    EXPECT_EQ(seen("sync").size(), 1u);
    EXPECT_EQ(dev_->link.kind, SIO_KIND_OSPREY);
    EXPECT_EQ(dev_->link.flags & SIO_FLAG_TRY_TEVIO, SIO_FLAG_TRY_TEVIO);
    EXPECT_EQ(dev_->letter, TL_LETTER_OSPREY);
    EXPECT_EQ(dev_->channelCount, 50);
}

TEST_F(OspreyFirmware, RestartWithOnlyAFlashNameBootsTheMonitorAndStartsTheCode) {
    open({"--code", "KastorGo=serial-cs"});
    // With a flash name but no code name there is nothing to program, so the restart goes straight
    // from booting the monitor to starting the entry.
    ASSERT_TRUE(TLDStoreName(&dev_->flashName, "KastorGo"));
    dev_->startConfig = 1;
    dev_->startFlags = 0x10; // start byte 0x99
    EXPECT_EQ(SIRestartFirmware(dev_), 0);
    EXPECT_EQ(seen("mode monitor ").size(), 1u);
    // Both log lines begin with "start ": the name comes first, then the start byte. 153 is 0x99,
    // with 9 = 1 | 8 in both halves: the 1 is startConfig, the 8 stands for flag 0x10.
    EXPECT_EQ(seen("start "), (Strings{"KastorGo", "byte 153"}));
    EXPECT_EQ(seen("mode cs").size(), 1u);
    EXPECT_EQ(dev_->localSlave, 0);
}

TEST_F(OspreyFirmware, RestartWithoutNamesDoesNothing) {
    open();
    // An empty prefix matches all log lines, so this is the total length of the log.
    const size_t lines = seen("").size();
    EXPECT_EQ(SIRestartFirmware(dev_), 0);
    EXPECT_EQ(seen("").size(), lines) << "the link reopens, nothing is said to the slave";
}

TEST_F(OspreyFirmware, FlashMonitorIsWrittenOnlyWhenTheFileHoldsANewerOne) {
    struct Row {
        const char* name;
        Strings options;
        size_t written;
    };
    // The file holds monitor 205. Flash versions 205 and 206 are left alone, while 204 and an
    // empty flash lead to one write.
    const Row rows[] = {{"same version", {"--monitor-version", "205"}, 0},
                        {"older in flash", {"--monitor-version", "204"}, 1},
                        {"newer in flash", {"--monitor-version", "206"}, 0},
                        {"empty flash", {"--empty-flash"}, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        open(r.options);
        EXPECT_EQ(SIDUpdateMonitor(dev_, file_.c_str()), 0);
        EXPECT_EQ(seen("monitor written ").size(), r.written);
        if (r.written) {
            EXPECT_EQ(seen("monitor written ").back(), "205");
            EXPECT_EQ(count(commands(), "86"), 1u);
            EXPECT_EQ(count(commands(), "80"), 1u);
        }
        // The file's name is remembered in the rows without a write as well.
        EXPECT_STREQ(dev_->firmwareFile, file_.c_str());
        peer_.stop(SIGTERM);
    }
    // Without a monitor of its own the slave ran one from RAM first.
    EXPECT_EQ(seen("mode monitor ").size(), 1u);
    EXPECT_EQ(seen("restart").size(), 1u);
}

TEST_F(OspreyFirmware, CodeIsProgrammedOnlyWhenItsVersionOrDateDiffer) {
    open();
    ASSERT_EQ(SIDBootFlashMonitor(dev_), 0);
    const SIMonLink link = SIDMonitorLink(dev_);
    // Each call gets the same path and names, so a different outcome can come only from the file's
    // content or from what the flash already holds.
    auto program = [&] {
        return SIDProgramFlashCode(dev_, file_.c_str(), "CS_D_OPERATING_CODE", &link, "KastorGo");
    };
    ASSERT_EQ(program(), 0);
    EXPECT_EQ(count(commands(), "81"), 1u);
    ASSERT_EQ(program(), 0);
    EXPECT_EQ(count(commands(), "81"), 1u) << "the same version and date are not programmed";
    writeFirmware(260116);
    ASSERT_EQ(program(), 0);
    EXPECT_EQ(count(commands(), "81"), 2u) << "another date alone is";
    // The new date was stored along with the code, so the comparison matches again and nothing is
    // sent.
    EXPECT_EQ(program(), 0);
    EXPECT_EQ(count(commands(), "81"), 2u);
    // An unknown image name is reported here as an unreadable file, whereas SIDStartRamCode gives
    // SID_IMAGE_MISSING for it.
    EXPECT_EQ(SIDProgramFlashCode(dev_, file_.c_str(), "NO_SUCH_CODE", &link, "X"),
              SID_FILE_UNREADABLE);
}

TEST_F(OspreyFirmware, FullFlashGivesUpDescriptionsAndUploadsUntilTheCodeFits) {
    FWImage* code = nullptr;
    ASSERT_EQ(FWLoadImage(file_.c_str(), "CS_D_OPERATING_CODE", &code), 0);
    // An entry takes 36 bytes of flash besides its data, which is also why the 1,000-byte entries
    // below count as 1036. The size is copied out before the image is freed.
    const uint32_t need = 36 + code->header.dataLength;
    FWFreeImage(&code);
    // Another code, a description and an upload of 1,000 bytes each: the code fits once the
    // description and the upload are gone, not before.
    const uint32_t flash = 3 * 1036 + need - 1100;
    open({"--flash-bytes", std::to_string(flash), "--entry", "F:Other:1000", "--entry",
          "G:proto:1000", "--entry", "B:upload:1000"});
    ASSERT_EQ(SIDBootFlashMonitor(dev_), 0);
    const SIMonLink link = SIDMonitorLink(dev_);
    ASSERT_EQ(SIDProgramFlashCode(dev_, file_.c_str(), "CS_D_OPERATING_CODE", &link, "KastorGo"),
              0);
    // The directory, the refused header, then per entry: the code, the description and the
    // upload deleted before each offer of the entry.
    const Strings c = commands();
    // Guards the iterator range below, which would run past the end of a shorter list. Commands
    // after the seventh are not compared.
    ASSERT_GE(c.size(), 7u);
    EXPECT_EQ(Strings(c.begin(), c.begin() + 7),
              (Strings{"84", "81", "81", "8b", "81", "8b", "81"}));
    SIMonDir dir{};
    ASSERT_EQ(SIMonDirectory(&link, &dir), 0);
    Strings names;
    for (uint16_t i = 0; i < dir.count; ++i) {
        // One byte more than the name field, for the terminating zero of a name that fills it.
        char name[SIMON_NAME_SIZE + 1];
        SIMonEntryName(&dir.entries[i], name);
        names.push_back(name);
    }
    // The names were copied into strings first, as the entries are gone after this call.
    SIMonFreeDirectory(&dir);
    EXPECT_EQ(names, (Strings{"Other", "KastorGo"}));
}

TEST_F(OspreyFirmware, FullFlashWithNothingToGiveUpStaysFull) {
    // The code's 1,500 bytes exceed the whole flash, so it cannot fit whatever is deleted. The
    // other entry is a firmware code and must survive the attempt.
    open({"--flash-bytes", "1000", "--code", "Other=serial-cs"});
    ASSERT_EQ(SIDBootFlashMonitor(dev_), 0);
    const SIMonLink link = SIDMonitorLink(dev_);
    EXPECT_EQ(SIDProgramFlashCode(dev_, file_.c_str(), "CS_D_OPERATING_CODE", &link, "KastorGo"),
              SIMON_FLASH_FULL);
    EXPECT_EQ(count(commands(), "8b"), 0u) << "a firmware code is never deleted for room";
}

TEST_F(OspreyFirmware, FullStartOpensTheTransportLayerOnlyAfterTheCodeAnswered) {
    struct Row {
        const char* name;
        Strings options;
        int result;
        size_t opened;
    };
    // The last column serves twice: as the number of transport-layer opens and as the expected
    // deviceReady. A code that stays silent gives -3 and must leave both at 0.
    const Row rows[] = {{"answers", {}, 0, 1}, {"silent", {"--no-start-answer"}, -3, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        open(r.options);
        EXPECT_EQ(SIDStartFromFile(dev_, "TL_D_OPERATING_CODE", file_.c_str(), "TLSlave", 0, 0x20),
                  r.result);
        EXPECT_EQ(seen("start ").front(), "TLSlave");
        EXPECT_EQ(seen("mode tl").size(), 1u);
        EXPECT_EQ(seen("tl open ").size(), r.opened);
        EXPECT_EQ(dev_->deviceReady, r.opened);
        // The names stay for a restart, which does the same again.
        EXPECT_STREQ(dev_->codeName, "TL_D_OPERATING_CODE");
        EXPECT_STREQ(dev_->flashName, "TLSlave");
        if (r.result == 0) {
            EXPECT_EQ(dev_->localSlave, 1);
            EXPECT_EQ(seen("tl open ").front(), "2");
            // The restart works from the stored names and file. It opens the transport layer a
            // second time, but version and date match the flash, so command 81 is not sent again.
            EXPECT_EQ(SIRestartFirmware(dev_), 0);
            EXPECT_EQ(seen("tl open ").size(), 2u);
            EXPECT_EQ(count(commands(), "81"), 1u) << "programmed once";
        }
        peer_.stop(SIGTERM);
    }
}

TEST_F(OspreyFirmware, CodesStartFromRamThroughTheLoader) {
    open();
    EXPECT_EQ(SIDStartRamCode(dev_, "TL_D_OPERATING_CODE", file_.c_str(), 0, 0), 0);
    EXPECT_EQ(seen("mode tl").size(), 1u);
    EXPECT_EQ(seen("tl open "), Strings{"0"});
    EXPECT_EQ(dev_->localSlave, 1);
    // A code in RAM has no flash entry, so no flash name is left for a restart to use.
    EXPECT_STREQ(dev_->flashName, "");
    EXPECT_EQ(SIDStartRamCode(dev_, "CS_D_OPERATING_CODE", file_.c_str(), 1, 0x20), 0);
    EXPECT_EQ(seen("mode cs").size(), 1u);
    // 85 is 0x55, with 5 in both halves: 1 from the start configuration and 4 for flag 0x20.
    EXPECT_EQ(seen("start byte "), Strings{"85"}); // x = 1 | 4
    EXPECT_EQ(dev_->localSlave, 0) << "a start clears the flag";
    // The two failures are kept apart: here the file can be read but lacks the image, below the
    // file itself does not exist.
    EXPECT_EQ(SIDStartRamCode(dev_, "NO_SUCH_CODE", file_.c_str(), 0, 0), SID_IMAGE_MISSING);
    EXPECT_EQ(SIDStartRamCode(dev_, "TL_D_OPERATING_CODE", dir_.file("none.gpd").c_str(), 0, 0),
              SID_FILE_UNREADABLE);
}

TEST_F(OspreyFirmware, FlashStartOfTheTransportCodeOpensItWithoutAResync) {
    open({"--code", "TLSlave=serial-tl"});
    ASSERT_EQ(SIDBootFlashMonitor(dev_), 0);
    // A failed start by name leaves the monitor running, since the next start goes through it
    // without another boot.
    EXPECT_EQ(SIDStartNamedCode(dev_, "Missing"), SID_START_FAILED);
    // The entry is stored as "TLSlave", so names are matched without regard to case. Of the flags
    // 0x22, the bit 0x20 reaches the open and is logged as 2.
    EXPECT_EQ(SIDStartFlashCode(dev_, "tlslave", 0, 0x22), 0);
    EXPECT_EQ(seen("tl open "), Strings{"2"}); // the flags AND 0x20
    EXPECT_EQ(SioDialogStatistics()->resyncs.load(), 0u);
}

} // namespace
