// The Merlin card (letter A) against its simulated board (dprfw --merlin) through the PC-card
// socket driver's stand-in: the controller quirk's firmware word, the boots (RAM boot with the CS
// start, flash codes started by name), the events and the close; and the flash monitor kept
// current and the operating code programmed, for one device and for a list with a failing one.
#include "dpr_fixture.h"
#include "trace_capture.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_si_dialog.h"
#include "legacydpr/merlin_card.h"

#include "legacyfw/cld_file.h"
#include "legacyfw/fw_status.h"

#include "dprsim/cs_script.h"
#include "dprsim/flash_file.h"
#include "dprsim/tl_script.h"
#include "simfirmware/sim_fw_cld.h"
#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"

#include "outside/win_device.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kDate = 260115;

simfw::Image image(const std::string& name, uint16_t version, uint8_t build,
                   simfw::Personality personality, size_t fill = 256) {
    simfw::Image i;
    i.name = name;
    i.version = version;
    i.build = build;
    i.date = kDate;
    i.segments.push_back(simfw::personalitySegment(personality));
    simfw::Segment s;
    s.address = 0x1000;
    s.data.assign(fill, uint8_t(version));
    i.segments.push_back(s);
    return i;
}

// The entry value of an 'F' code: date x 10,000 + version.
constexpr uint32_t codeValue(uint16_t version) {
    return kDate * 10000u + version;
}

class MerlinRoad : public dprtest::DprTest {
  protected:
    void SetUp() override {
        DprTest::SetUp();
        trace_ = std::make_unique<legacytest::TraceCapture>();
        DPRInstallBackendRows();
        writeFirmware(205, 0);
        marker("CRVpc");
    }
    void TearDown() override {
        if (device_) MerlinCloseDevice(&device_);
        trace_.reset();
        // The card's firmware ended cleanly: nothing a sanitizer of its build reported.
        stopBoards();
        const std::string log = file("dprfw1.log");
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        DprTest::TearDown();
    }

    // "firmware.gpd" in the working folder: the card's boot, monitor and operating codes.
    void writeFirmware(uint16_t monitorVersion, uint8_t monitorKind, uint16_t codeVersion = 312) {
        simfw::Container c;
        c.layout = simfw::Layout::Gpd;
        c.images.push_back(image("CS_AC_BOOT_RAM_CODE", 101, 0, {"boot-ram", {}}));
        c.images.push_back(image(
            "CS_AC_MONITOR_CODE", monitorVersion, monitorKind,
            {"flash-monitor",
             {{"version", std::to_string(monitorVersion)}, {"kind", std::to_string(monitorKind)}}},
            512));
        c.images.push_back(image("CS_AC_MONITOR_BOOT_CODE", 101, 0, {"monitor-boot", {}}));
        c.images.push_back(image("CS_A_OPERATING_CODE", codeVersion, 0, {"card-cs", {}}, 2048));
        c.images.push_back(image("TL_A_OPERATING_CODE", 312, 0, {"tl", {}}, 1024));
        ASSERT_TRUE(simfw::writeFile(tmp_.file("firmware.gpd"), simfw::containerBytes(c)));
    }
    bool startMerlin() {
        boards_.emplace_back();
        return boards_.back().start(testkit::builtProgram("dprfw"), {"--board", "1", "--merlin"},
                                    {}, tmp_.file("dprfw1.log")) &&
               boards_.back().waitForLog("dprfw board 1 ready");
    }
    // The machine's firmware area as the configured window shows it, and the card's status.
    void machine(const std::string& word, uint32_t at, uint32_t status = 0xA0) {
        std::vector<uint8_t> area(MERLIN_FIRMWARE_LENGTH, 0x20);
        std::memcpy(area.data() + at, word.data(), word.size());
        ASSERT_TRUE(simfw::writeFile(tmp_.file("bios.bin"), area));
        char text[64];
        std::snprintf(text, sizeof text, "status=0x%X\nfirmware=bios.bin\n", unsigned(status));
        marker("CRVpc", text);
    }
    void open() {
        ASSERT_EQ(MerlinOpenDevice(&device_), 0);
        ASSERT_NE(device_, nullptr);
    }
    std::string flashPath() { return dprsim::flashFilePath(dprsim::boardFilePath(tmp_.path(), 1)); }
    dprsim::FlashFile flash() { return dprsim::readFlashFile(flashPath()); }
    void setFlash(const dprsim::FlashFile& f) {
        ASSERT_TRUE(dprsim::writeFlashFile(flashPath(), f));
    }
    size_t logged(const std::string& line) {
        const auto lines = dprsim::readFlashLog(flashPath());
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
    static dprsim::FlashFileEntry entry(const std::string& name, uint8_t type, uint32_t length,
                                        uint32_t value, const std::string& personality = "") {
        dprsim::FlashFileEntry f;
        f.entry.name = name;
        f.entry.type = type;
        f.entry.length = length;
        f.entry.value = value;
        f.personality = personality;
        return f;
    }
    dprsim::TlBootScript& boot() {
        if (!script_)
            script_ =
                dprsim::TlScript::open(dprsim::tlScriptPath(dprsim::boardFilePath(tmp_.path(), 1)));
        return script_->area().boot;
    }
    uint32_t get(const uint32_t& field) { return dprsim::TlScript::get(field); }
    std::string started() {
        char name[33] = {};
        dprsim::TlScript::copyOut(reinterpret_cast<uint8_t*>(name),
                                  reinterpret_cast<const uint8_t*>(boot().started), 32);
        return name;
    }
    size_t requests(uint32_t code) {
        size_t n = 0;
        for (const auto& r : windrv::journal())
            n += r.code == code && r.ok;
        return n;
    }

    std::unique_ptr<legacytest::TraceCapture> trace_;
    std::unique_ptr<dprsim::TlScript> script_;
    TLDeviceContext* device_ = nullptr;
};

} // namespace

// The firmware word: its first letter upper case, the other six in any case, starting within
// the first 65,529 bytes; a status without bits 0xA0 ends the test with -1.
TEST_F(MerlinRoad, ControllerQuirkTakesTheFirmwareWordAsItIsWritten) {
    ASSERT_TRUE(startMerlin());
    struct Case {
        const char* word;
        uint32_t at;
        uint32_t status;
        int expected;
    } const cases[] = {
        {"TOSHIBA", 0x100, 0xA0, 1},  {"Toshiba", MERLIN_FIRMWARE_SEARCH - 1, 0xA0, 1},
        {"ToShIbA", 0, 0xA1, 1},      {"toshiba", 0x100, 0xA0, 0},
        {"tOSHIBA", 0x100, 0xA0, 0},  {"TOSHIBA", MERLIN_FIRMWARE_SEARCH, 0xA0, 0},
        {"TOSHIB", 0x100, 0xA0, 0},   {"TOSHIBA", 0x100, 0x80, -1},
        {"TOSHIBA", 0x100, 0x20, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " at " + std::to_string(c.at));
        machine(c.word, c.at, c.status);
        windrv::clearJournal();
        open();
        char line[64];
        std::snprintf(line, sizeof line, "Merlin: firmware word test %d", c.expected);
        EXPECT_TRUE(trace_->has(line));
        if (c.expected == 1) {
            EXPECT_EQ(device_->dprWindow, nullptr) << "no window outside the boots";
            EXPECT_NE(PcCardWindowSetAside(), nullptr);
            // The card's memory through the driver's requests: the signature of the board.
            const size_t before = requests(WIN_DPR_MEM_WORD_READ) + requests(WIN_DPR_MEM_BYTE_READ);
            EXPECT_EQ(DPRRead8(device_, 0x10), uint8_t('d'));
            EXPECT_GT(requests(WIN_DPR_MEM_WORD_READ) + requests(WIN_DPR_MEM_BYTE_READ), before);
        } else {
            EXPECT_NE(device_->dprWindow, nullptr) << "the window stays in the device";
            EXPECT_EQ(PcCardWindowSetAside(), nullptr);
        }
        // The socket is put back in every case: parameters 8 and 9 to 0, window control 15.
        const auto j = windrv::journal();
        std::vector<uint32_t> codes;
        for (const auto& r : j)
            if (r.code == WIN_PCC_SET_PARAMETER || r.code == WIN_PCC_WINDOW_CONTROL)
                codes.push_back(r.code);
        ASSERT_GE(codes.size(), 3u);
        EXPECT_EQ(codes[codes.size() - 1], WIN_PCC_WINDOW_CONTROL);
        EXPECT_EQ(codes[codes.size() - 2], WIN_PCC_SET_PARAMETER);
        ASSERT_EQ(MerlinCloseDevice(&device_), 0);
    }
}

TEST_F(MerlinRoad, OpenWithoutDriverOrCardIsADriverError) {
    std::remove(tmp_.file("CRVpc").c_str());
    EXPECT_EQ(MerlinOpenDevice(&device_), MERLIN_DRIVER_ERROR);
    EXPECT_EQ(device_, nullptr);
    marker("CRVpc", "status=0\n");
    EXPECT_EQ(MerlinOpenDevice(&device_), MERLIN_DRIVER_ERROR) << "no card";
    uint8_t* window = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(PcCardOpen(&window), MERLIN_CARD_MISSING);
    EXPECT_EQ(window, nullptr);
    // The driver is not shared: a second device of the process finds it taken.
    marker("CRVpc");
    ASSERT_TRUE(startMerlin());
    open();
    TLDeviceContext* second = nullptr;
    EXPECT_EQ(MerlinOpenDevice(&second), MERLIN_DRIVER_ERROR);
    EXPECT_EQ(second, nullptr);
}

// The RAM boot with the CS start, on the quirk path: the window is the device's only while the
// boot runs.
TEST_F(MerlinRoad, BootRunsTheRamBootAndStartsTheCsFirmware) {
    machine("TOSHIBA", 0x40);
    ASSERT_TRUE(startMerlin());
    open();
    ASSERT_EQ(device_->dprWindow, nullptr);
    ASSERT_EQ(MerlinBoot(device_, 0, 2), 0);
    EXPECT_EQ(device_->dprWindow, nullptr) << "detached after the boot";
    EXPECT_EQ(started(), "card-cs");
    EXPECT_EQ(get(boot().loaderRuns), 1u);
    EXPECT_EQ(get(boot().accepted), 1u);
    EXPECT_EQ(get(boot().channels), 2u);
    EXPECT_NE(get(boot().config) & DPR_CS_SEMAPHORE, 0u) << "the card has semaphores";
    EXPECT_EQ(device_->dprBoot->loaderInfo, DPR_RAM_BOOT_INFO);
    EXPECT_EQ(device_->dprSemaphoreMode, 1);
}

// A code name in any case is started lower-cased; "kastor..." is the CS firmware, other codes
// start alone.
TEST_F(MerlinRoad, FlashCodeStartsByNameAndKastorGoStartsTheCsFirmware) {
    ASSERT_TRUE(startMerlin());
    dprsim::FlashFile f;
    f.entries.push_back(entry("KastorGo", 'F', 1000, codeValue(312), "card-cs"));
    f.entries.push_back(entry("diagcode", 'F', 1000, codeValue(100), "idle"));
    setFlash(f);
    open();
    ASSERT_EQ(MerlinStartFlashCode(device_, "DiagCode", 2, 0), 0);
    EXPECT_TRUE(legacytest::waitFor([&] { return logged("start diagcode") == 1; }));
    EXPECT_EQ(get(boot().csRuns), 0u);
    EXPECT_EQ(MerlinStartFlashCode(device_, "NoSuchCode", 2, 0), SIMON_NOT_IN_DIRECTORY);
    ASSERT_EQ(MerlinStartFlashCode(device_, "KASTORGO", 3, 0), 0);
    EXPECT_EQ(logged("start KastorGo"), 1u);
    EXPECT_EQ(get(boot().csRuns), 1u);
    EXPECT_EQ(get(boot().accepted), 1u);
    EXPECT_EQ(get(boot().channels), 3u);
}

// The events: raised by the card, waited for with a time-out, acknowledged; a number outside the
// nine is ignored; the close closes all nine and leaves the slave in reset.
TEST_F(MerlinRoad, EventsComeFromTheCardAndCloseEndsThemAll) {
    ASSERT_TRUE(startMerlin());
    open();
    ASSERT_EQ(MerlinSetupEvents(device_, 2), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(trace_->has("event MerlinCmdEvent" + std::to_string(i) + " created"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(trace_->has("event MerlinMonEvent" + std::to_string(i) + " created"));
    auto card = this->card(1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(MerlinWaitEvent(device_, 1, 20), 0) << "not raised: the wait ends at its time-out";
    card->raiseEvent(1);
    EXPECT_EQ(MerlinWaitEvent(device_, 1, 10000), 1);
    card->raiseEvent(4);
    card->raiseEvent(4);
    EXPECT_EQ(MerlinWaitEvent(device_, 4, 10000), 1) << "monitor event 0 of channel 0";
    uint16_t times = 0;
    ASSERT_EQ(MerlinAcknowledgeEvent(device_, 4, 7, &times), 0);
    EXPECT_EQ(times, 2u);
    EXPECT_EQ(MerlinWaitEvent(device_, 9, 10000), 0) << "outside the nine";
    EXPECT_EQ(MerlinWaitEvent(device_, 0xFFFF, 10000), 0);
    EXPECT_EQ(MerlinAcknowledgeEvent(device_, 9, 0, &times), MERLIN_DRIVER_ERROR);
    ASSERT_EQ(MerlinBoot(device_, 0, 1), 0);
    ASSERT_TRUE(card->slaveReleased(1));
    ASSERT_EQ(MerlinCloseDevice(&device_), 0);
    EXPECT_EQ(trace_->count("Merlin: event MerlinCmdEvent"), 8u) << "four made, four closed";
    EXPECT_EQ(trace_->count("Merlin: event MerlinMonEvent"), 10u);
    EXPECT_FALSE(card->slaveReleased(1)) << "left in reset";
}

// The monitor's version against the file's: the same version and kind 0 stay; an older one or a
// kind other than 0 is replaced in the flash; without a monitor one runs from RAM first and is
// still written to the flash.
TEST_F(MerlinRoad, MonitorBootReplacesTheMonitorOnlyWhenItDiffers) {
    ASSERT_TRUE(startMerlin());
    struct Case {
        const char* name;
        bool monitor;
        uint16_t flashVersion;
        uint16_t fileVersion;
        uint8_t fileKind;
        bool replaced;
    } const cases[] = {
        {"same", true, 205, 205, 0, false},
        {"older", true, 204, 205, 0, true},
        {"kind", true, 205, 205, 1, true},
        {"none", false, 0, 205, 0, true},
    };
    uint32_t loads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dprsim::flashLogPath(flashPath()).c_str());
        dprsim::FlashFile f;
        f.monitor = c.monitor;
        f.monitorVersion = c.flashVersion;
        setFlash(f);
        writeFirmware(c.fileVersion, c.fileKind);
        open();
        const SIMonLink link = DPRMonitorLink(device_);
        ASSERT_EQ(DPRBootMonitorRam(&link, "firmware.gpd"), 0);
        const std::string line =
            "monitor " + std::to_string(c.fileVersion) + " " + std::to_string(c.fileKind);
        EXPECT_EQ(logged(line), c.replaced ? 1u : 0u);
        EXPECT_EQ(logged("command 0x86"), c.replaced ? 1u : 0u);
        const dprsim::FlashFile after = flash();
        EXPECT_TRUE(after.monitor);
        EXPECT_EQ(after.monitorVersion, c.replaced ? c.fileVersion : c.flashVersion);
        EXPECT_EQ(after.monitorKind, c.replaced ? c.fileKind : 0);
        // Only without a monitor does the RAM loader run.
        if (!c.monitor) ++loads;
        EXPECT_EQ(get(boot().loaderRuns), loads);
        ASSERT_EQ(MerlinCloseDevice(&device_), 0);
    }
    std::remove(tmp_.file("firmware.gpd").c_str());
    open();
    const SIMonLink link = DPRMonitorLink(device_);
    EXPECT_EQ(DPRBootMonitorRam(&link, "firmware.gpd"), DPR_BOOT_NO_MONITOR);
}

// The operating code: the same version, kind and date in the flash programs nothing; another
// one is programmed; a full flash gives up its protocol descriptions and section uploads one by
// one until the code fits.
TEST_F(MerlinRoad, OperatingCodeIsProgrammedWhenItDiffersMakingRoomWhenFull) {
    ASSERT_TRUE(startMerlin());
    dprsim::FlashFile f;
    f.entries.push_back(entry("KastorGo", 'F', 2000, codeValue(312)));
    setFlash(f);
    open();
    const SIMonLink link = DPRMonitorLink(device_);
    ASSERT_EQ(DPRBootMonitorRam(&link, "firmware.gpd"), 0);
    ASSERT_EQ(DPRProgramFirmware(&link, "firmware.gpd", "CS_A_OPERATING_CODE", "KastorGo"), 0);
    EXPECT_EQ(logged("command 0x81"), 0u) << "current: nothing programmed";
    EXPECT_EQ(logged("command 0x84"), 1u);

    writeFirmware(205, 0, 313);
    ASSERT_EQ(DPRProgramFirmware(&link, "firmware.gpd", "CS_A_OPERATING_CODE", "KastorGo"), 0);
    EXPECT_EQ(logged("command 0x81"), 1u);
    auto after = flash();
    ASSERT_EQ(after.entries.size(), 1u);
    EXPECT_EQ(after.entries[0].entry.value, codeValue(313));

    // Full: two entries of 1,500 bytes must both go before the code (about 2,100) fits.
    ASSERT_EQ(MerlinCloseDevice(&device_), 0);
    f.entries.clear();
    f.entries.push_back(entry("gpd1", 'G', 1500, 1));
    f.entries.push_back(entry("KastorGo", 'F', 10, codeValue(300)));
    f.entries.push_back(entry("sections", 'B', 1500, 2));
    f.size = 2 * (36 + 1500) + 36 + 10 + 100;
    setFlash(f);
    std::remove(dprsim::flashLogPath(flashPath()).c_str());
    open();
    const SIMonLink again = DPRMonitorLink(device_);
    ASSERT_EQ(DPRBootMonitorRam(&again, "firmware.gpd"), 0);
    ASSERT_EQ(DPRProgramFirmware(&again, "firmware.gpd", "CS_A_OPERATING_CODE", "KastorGo"), 0);
    EXPECT_EQ(logged("command 0x8B"), 2u) << "the 'G' and the 'B' entry";
    EXPECT_EQ(logged("command 0x81"), 4u) << "first try, then after each of the three entries";
    after = flash();
    ASSERT_EQ(after.entries.size(), 1u);
    EXPECT_EQ(after.entries[0].entry.name, "KastorGo");
    EXPECT_EQ(after.entries[0].entry.value, codeValue(313));
}

// The whole flash boot: monitor, code programmed, started by name, CS firmware running.
TEST_F(MerlinRoad, FlashBootEndsWithTheCsFirmwareRunning) {
    ASSERT_TRUE(startMerlin());
    open();
    ASSERT_EQ(DPRFlashBoot(device_, "firmware.gpd", "CS_A_OPERATING_CODE", "KastorGo", 2, 0), 0);
    EXPECT_EQ(logged("command 0x81"), 1u);
    EXPECT_EQ(logged("start KastorGo"), 1u);
    EXPECT_EQ(get(boot().csRuns), 1u);
    EXPECT_EQ(get(boot().loaderRuns), 0u) << "from the flash, not through the loader";
    EXPECT_EQ(get(boot().accepted), 1u);
    EXPECT_EQ(get(boot().channels), 2u);
}

// Two devices, one whose slave never answers: each gets its own status, only the good one its
// mark, and the code goes only to it.
TEST_F(MerlinRoad, MultiDeviceFormsKeepOneStatusPerDevice) {
    ASSERT_TRUE(startMerlin());
    open();
    std::vector<uint8_t> deaf(DPR_WINDOW_BYTES + 16, 0);
    TLDeviceContext silent{};
    silent.letter = TL_LETTER_MERLIN;
    silent.dprWindow = deaf.data();
    TLDeviceContext* const devices[2] = {&silent, device_};
    int16_t results[2] = {99, 99};
    EXPECT_EQ(DPRBootMonitorRamAll(devices, 2, results, "firmware.gpd"), DPR_BOOT_TIMEOUT);
    EXPECT_EQ(results[0], DPR_BOOT_TIMEOUT);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(device_->dprBoot->monitorBooted, 1);
    ASSERT_NE(silent.dprBoot, nullptr);
    EXPECT_EQ(silent.dprBoot->monitorBooted, 0);
    results[0] = results[1] = 99;
    EXPECT_EQ(
        DPRProgramOperatingCodeAll(devices, 2, results, "firmware.gpd", "CS_A_OPERATING_CODE"),
        DPR_BOOT_TIMEOUT);
    EXPECT_EQ(results[0], DPR_BOOT_TIMEOUT);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(logged("command 0x81"), 1u);
    // The booted one is left out of a second monitor boot.
    const size_t beats = logged("command 0x84");
    results[0] = results[1] = 99;
    EXPECT_EQ(DPRBootMonitorRamAll(devices + 1, 1, results, "firmware.gpd"), 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(logged("command 0x84"), beats);
    // The update of both: the silent one keeps its boot's status, the good one finds its code
    // current.
    results[0] = results[1] = 99;
    EXPECT_EQ(DPRUpdateAll(devices, 2, results, "firmware.gpd", "CS_A_OPERATING_CODE"),
              DPR_BOOT_TIMEOUT);
    EXPECT_EQ(results[0], DPR_BOOT_TIMEOUT);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(logged("command 0x81"), 1u);
    DPRFreeBootState(&silent);
}

// The update of the card: the monitor kept, "CS_A_OPERATING_CODE" programmed as "KastorGo".
TEST_F(MerlinRoad, UpdateProgramsTheOperatingCodeAsKastorGo) {
    ASSERT_TRUE(startMerlin());
    open();
    ASSERT_EQ(MerlinUpdate(device_), 0);
    const auto after = flash();
    ASSERT_EQ(after.entries.size(), 1u);
    EXPECT_EQ(after.entries[0].entry.name, "KastorGo");
    EXPECT_EQ(after.entries[0].entry.value, codeValue(312));
    ASSERT_EQ(MerlinUpdate(device_), 0);
    EXPECT_EQ(logged("command 0x81"), 1u) << "current the second time";
    EXPECT_EQ(DPRDeleteCode(device_, "KastorGo"), 0);
    EXPECT_TRUE(flash().entries.empty());
}

// The memory hooks and the driver: a read without a destination gives a value of 1, 2 or 4
// bytes and refuses anything longer without a request; the driver refuses memory beyond the
// card's 16 KB and 16 bytes of semaphores, unknown requests and events outside the nine.
TEST_F(MerlinRoad, HooksAndDriverRefuseWhatLiesOutsideTheCard) {
    machine("TOSHIBA", 0x40);
    ASSERT_TRUE(startMerlin());
    open();
    ASSERT_NE(device_->dprRead, nullptr);
    EXPECT_EQ(device_->dprRead(0, nullptr, 0x10, 1), uint32_t('d'));
    EXPECT_EQ(device_->dprRead(0, nullptr, 0x10, 4),
              uint32_t('d' | 'p' << 8 | 'r' << 16 | 'f' << 24));
    windrv::clearJournal();
    EXPECT_EQ(device_->dprRead(0, nullptr, 0x10, 8), 0u);
    EXPECT_EQ(device_->dprRead(0, nullptr, 0x10, 3), 0u);
    EXPECT_TRUE(windrv::journal().empty()) << "no request for a value longer than 4 bytes";

    const int32_t h = windev_open(WIN_DEVICE_PC_CARD);
    ASSERT_GE(h, 0);
    uint8_t buffer[32] = {};
    struct Case {
        uint32_t code;
        uint32_t offset;
        uint32_t count;
        bool ok;
    } const cases[] = {
        {WIN_DPR_MEM_BYTE_READ, 0x4000, 16, true},  // the semaphores
        {WIN_DPR_MEM_BYTE_READ, 0x4001, 16, false}, // one beyond
        {WIN_DPR_MEM_WORD_READ, 0x3FF8, 12, true},
        {WIN_DPR_MEM_WORD_READ, 0x3FF8, 13, false},
        {WIN_DPR_MEM_WORD_READ, 0x3FF9, 1, false}, // odd
        {WIN_DPR_MEM_BYTE_WRITE, 0xFFFFFFF0u, 32, false},
        {WIN_DPR_PORT_READ, 2, 1, false}, // only port 0
        {WIN_DPR_REG_READ, 0, 1, false},
        {WIN_DPR_BOARD_QUERY, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const WinDprTransfer t{c.offset, WinDevAddr(uintptr_t(buffer)), c.count};
        EXPECT_EQ(windev_control(h, c.code, &t, sizeof t, nullptr, 0, nullptr) != 0, c.ok);
    }
    WinDevAddr a = 0;
    EXPECT_EQ(windev_control(h, WIN_PCC_MAP_CONFIGURED, nullptr, 0, &a, sizeof a, nullptr), 0)
        << "not applied";
    const WinPccEventArm arm{9, WinDevAddr(uintptr_t(buffer))};
    EXPECT_EQ(windev_control(h, WIN_PCC_EVENT_ARM, &arm, sizeof arm, nullptr, 0, nullptr), 0);
    const WinPccParameter p{40, 1};
    uint32_t out = 0;
    EXPECT_EQ(windev_control(h, WIN_PCC_SET_PARAMETER, &p, sizeof p, &out, sizeof out, nullptr), 0);
    EXPECT_EQ(windev_control(h, 0x80002300u, nullptr, 0, nullptr, 0, nullptr), 0);
    windev_close(h);
}

// The boot of an image file through the card's first loader image.
TEST_F(MerlinRoad, BootFileSendsTheImageFileThroughTheLoader) {
    ASSERT_TRUE(startMerlin());
    const simfw::Image code = image("CODE", 312, 0, {"card-cs", {}}, 1024);
    ASSERT_TRUE(simfw::writeFile(tmp_.file("code.bin"), simfw::imageBytes(code)));
    open();
    ASSERT_EQ(MerlinBootFile(device_, "code.bin"), 0);
    EXPECT_EQ(device_->dprBoot->loaderInfo, DPR_RAM_BOOT_INFO);
    EXPECT_TRUE(legacytest::waitFor([&] { return started() == "card-cs"; }));
    EXPECT_EQ(MerlinBootFile(device_, "missing.bin"), DPR_BOOT_NO_FILE);
}

// A CLD file programmed under its flash name with the version of its version line.
TEST_F(MerlinRoad, CldFileIsProgrammedWithItsVersionLine) {
    ASSERT_TRUE(startMerlin());
    simfw::CldFile cld;
    cld.recordBytes = 32;
    simfw::Segment text;
    text.address = 0x100;
    const std::string line = "CS firmware V3.12, 15.01.26 !!";
    text.data.assign(line.begin(), line.end());
    simfw::Segment body;
    body.address = 0x200;
    body.data.assign(2048, 0x5A);
    cld.blocks = {text, body};
    std::ofstream(tmp_.file("code.cld")) << simfw::cldText(cld);
    open();
    EXPECT_EQ(MerlinProgramCld(device_, "code.cld", "KastorGo"), DPR_BOOT_TIMEOUT)
        << "no monitor booted yet";
    ASSERT_EQ(MerlinUpdate(device_), 0);
    ASSERT_EQ(MerlinProgramCld(device_, "code.cld", "CldCode"), 0);
    CLDVersion v{};
    CLDParseVersion("code.cld", &v);
    ASSERT_NE(v.combined, 0u);
    bool found = false;
    for (const auto& e : flash().entries)
        found = found || (e.entry.name == "CldCode" && e.entry.value == v.combined);
    EXPECT_TRUE(found);
    const size_t programs = logged("command 0x81");
    ASSERT_EQ(MerlinProgramCld(device_, "code.cld", "CldCode"), 0);
    EXPECT_EQ(logged("command 0x81"), programs) << "current: not again";
}

// The local slave's boot: the TL code through the RAM boot, then its configuration with the
// start flags of the flag and caller bits 5 and 1; on the quirk path the card's poll thread keeps
// the window.
TEST_F(MerlinRoad, LocalSlaveBootConfiguresTheTlCode) {
    machine("TOSHIBA", 0x40);
    ASSERT_TRUE(startMerlin());
    open();
    ASSERT_EQ(device_->dprWindow, nullptr);
    ASSERT_EQ(MerlinBootLocalSlave(device_, "firmware.gpd", "TL_A_OPERATING_CODE", 0x22, 2, 1), 0);
    EXPECT_NE(device_->dprWindow, nullptr) << "kept for the card's poll thread";
    EXPECT_EQ(started(), "tl");
    EXPECT_EQ(device_->localSlave, 1);
    auto& tl = script_->area();
    EXPECT_EQ(get(tl.startFlags), 1u | 2u | 8u);
    EXPECT_EQ(get(tl.countBytes), 1u) << "one byte of count on a card";
    EXPECT_EQ(get(tl.countValue), 2u);
    EXPECT_EQ(MerlinBootLocalSlave(device_, "firmware.gpd", "NO_SUCH_CODE", 0, 2, 0), FW_NOT_FOUND);
}

// The CS firmware raises a channel's event when it puts data into the channel's ring: the wait
// for that event ends when the data are there.
TEST_F(MerlinRoad, CsFirmwareRaisesTheChannelEventWithItsData) {
    ASSERT_TRUE(startMerlin());
    open();
    ASSERT_EQ(MerlinBoot(device_, 0, 2), 0);
    ASSERT_EQ(MerlinSetupEvents(device_, 2), 0);
    auto cs = dprsim::CsScript::open(dprsim::csScriptPath(dprsim::boardFilePath(tmp_.path(), 1)));
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(MerlinWaitEvent(device_, 1, 20), 0);
    ASSERT_TRUE(dprsim::CsScript::put(cs->channel(1).dataOut, {1, 2, 3, 4}));
    EXPECT_EQ(MerlinWaitEvent(device_, 1, 10000), 1);
    uint8_t got[4] = {};
    const TLDataPiece part{got, sizeof got};
    EXPECT_EQ(SIACSlaveRead(device_, 1, 2000, 3, 1, &part), 0);
    EXPECT_EQ(got[3], 4);
    uint16_t times = 0;
    ASSERT_EQ(MerlinAcknowledgeEvent(device_, 1, 0, &times), 0);
    EXPECT_GE(times, 1u);
}
