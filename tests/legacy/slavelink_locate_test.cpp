// The locate of a Harrier over the USB device stand-in and the serial VCI stand-in's Harrier:
// the interfaces in their order, the passes, the interrogation with its repair of a shifted
// answer, and the firmware check against a firmware file written by the simulated firmware's
// maker.
#include "harrier_fixture.h"

#include "legacyharrier/sifs_update.h"

#include "legacydrv/tl_trace.h"

#include "legacyfw/fw_status.h"

#include "legacycommon/lc_crc.h"

#include "gpdasm/gpdasm.h"
#include "simfirmware/sim_fw_cld.h"
#include "simfirmware/sim_fw_image.h"
#include "slwire/sl_commands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using harriertest::Bytes;
using harriertest::HarrierTest;

// The Harrier's images; a version of 0 leaves the image out.
struct FileVersions {
    uint16_t server, monitor, cs, tl;
};

class HarrierLocate : public HarrierTest {
  protected:
    void SetUp() override {
        HarrierTest::SetUp();
        PromptSetHook(&HarrierLocate::keepPrompt, this);
    }
    void TearDown() override {
        PromptSetHook(nullptr, nullptr);
        HarrierTest::TearDown();
    }
    SIStatus locate(uint16_t interface, const char* firmwareFile = nullptr, uint16_t logging = 0) {
        list_[0] = list_[1] = list_[2] = nullptr;
        const SIStatus r =
            SIFSLocate(list_, interface, harriertest::kComPort, 0, firmwareFile, 0, logging);
        device_ = list_[0];
        return r;
    }
    // With `boot` the boot code of the RS232 bootstrap too.
    std::string writeFirmware(const FileVersions& v, bool boot = false) {
        simfw::Container c;
        if (boot) {
            simfw::Image i;
            i.name = "CS_Y_BOOT_FLASH_CODE";
            simfw::Segment s;
            s.address = 0xFA00;
            s.data.assign(100, 0xB0);
            i.segments.push_back(s);
            c.images.push_back(i);
        }
        const std::pair<const char*, uint16_t> images[] = {{"CS_Y_SERVER_CODE", v.server},
                                                           {"CS_Y_MONITOR_CODE", v.monitor},
                                                           {"CS_Y_OPERATING_CODE", v.cs},
                                                           {"TL_Y_OPERATING_CODE", v.tl}};
        for (const auto& [name, version] : images) {
            if (!version) continue;
            simfw::Image i;
            i.name = name;
            i.version = version;
            simfw::Segment s;
            s.address = 0x1000;
            s.data.assign(40, 0x5A);
            i.segments.push_back(s);
            c.images.push_back(i);
        }
        const std::string path = tmp_.file("firmware.frm");
        EXPECT_TRUE(simfw::writeFile(path, simfw::containerBytes(c)));
        return path;
    }
    static void keepPrompt(void* context, const char*, uint32_t, const char* text) {
        auto* self = static_cast<HarrierLocate*>(context);
        {
            std::lock_guard<std::mutex> g(self->promptLock_);
            self->prompts_.push_back(text);
        }
        if (self->onPrompt_) self->onPrompt_(text); // what the operator does before the OK
    }
    std::vector<std::string> prompts() {
        std::lock_guard<std::mutex> g(promptLock_);
        return prompts_;
    }

    SIFSDevice* list_[3] = {};
    std::mutex promptLock_;
    std::vector<std::string> prompts_;
    std::function<void(const std::string&)> onPrompt_;
};

TEST_F(HarrierLocate, UsbOnlyWithoutTheDeviceGivesTheUsbErrorAndTriesNoRs232) {
    usb_->unplug();
    EXPECT_EQ(locate(SIFS_INTERFACE_USB), SI_USB_DEVICE);
    EXPECT_TRUE(trace_->has(".. USB error -242 ("));
    EXPECT_FALSE(trace_->has("Attempt connection via RS232"));
}

TEST_F(HarrierLocate, AutomaticGoesOnOverRs232WhenUsbFails) {
    usb_->unplug();
    startHarrier({"--versions", "40000,20500,40000,40000"});
    EXPECT_EQ(locate(SIFS_INTERFACE_AUTO), 0);
    EXPECT_TRUE(trace_->has("Communicate via RS232\n"));
    EXPECT_EQ(device_->slaveVersions[1], 20500u);
    // The link carries commands on.
    EXPECT_EQ(SIFSEchoTest(device_, 300), 0);
}

TEST_F(HarrierLocate, AutomaticCommunicatesOverUsbAndKeepsTheVersions) {
    EXPECT_EQ(locate(SIFS_INTERFACE_AUTO, nullptr, 1), 0);
    EXPECT_TRUE(trace_->has("Communicate via USB\nSegmentation enabled=0\n"));
    EXPECT_TRUE(trace_->has("Harrier version list:\n"));
    EXPECT_TRUE(trace_->has("CS_Y_MONITOR_CODE: 20500\n"));
    EXPECT_EQ(device_->slaveVersions[0], 40000u);
    const std::string log = file("KastorUSB.log");
    EXPECT_EQ(log.rfind("Locate Harrier\n"), log.size() - 15) << log;
    EXPECT_NE(log.find(": WrCount="), std::string::npos) << log;
}

TEST_F(HarrierLocate, Rs232OnlyWithoutALineGivesItsError) {
    EXPECT_EQ(locate(SIFS_INTERFACE_RS232), SI_HARRIER_NOT_FOUND_RS232);
    EXPECT_TRUE(trace_->has(".. RS232 error "));
}

TEST_F(HarrierLocate, AHarrierWithoutServerCodeIsBootstrappedOverRs232AndFoundInTheNextPass) {
    startHarrier({"--empty-flash", "--versions", "40000,20500,40000,40000"});
    const std::string fw = writeFirmware({400, 205, 400, 400}, true);
    EXPECT_EQ(locate(SIFS_INTERFACE_RS232, fw.c_str()), 0);
    EXPECT_TRUE(trace_->has("Interrogate process has failed.\nLoad RS232 bootstrap..\n"));
    EXPECT_TRUE(trace_->has(".. got handshake X (expect 'X')\n"));
    EXPECT_TRUE(trace_->has("Communicate via RS232\n"));
    EXPECT_EQ(peerLines("bootstrap ").size(), 1u);
    EXPECT_EQ(device_->slaveVersions[0], 40000u);
}

TEST_F(HarrierLocate, TwoPassesWithoutAnAnswerGive243) {
    // A silent slave: only the time-outs end the waits, so the clock may run fast.
    useVirtualClock();
    slave_->setSilent(true);
    std::atomic<bool> done{false};
    std::thread clock([&] {
        while (!done) {
            legacytest::advanceUs(5'000);
            testkit::realSleepMs(1);
        }
    });
    const SIStatus r = locate(SIFS_INTERFACE_USB);
    done = true;
    clock.join();
    EXPECT_EQ(r, SI_HARRIER_NOT_FOUND);
    EXPECT_EQ(trace_->count("Attempt connection via USB.."), 2u);
    EXPECT_EQ(trace_->count("Interrogate process has failed -321.\n"), 2u);
}

TEST_F(HarrierLocate, AnUpdateThatRebootsTheHarrierStartsTheNextPassAndTwoGive243) {
    // The server code differs from the file's; the reload through the RAM monitor does not
    // change the version this slave reports, so every pass reloads it.
    slsim::SlaveConfig config;
    config.versions[0] = 10100;
    newSlave(config);
    const std::string fw = writeFirmware({400, 205, 400, 400});
    EXPECT_EQ(locate(SIFS_INTERFACE_USB, fw.c_str()), SI_HARRIER_NOT_FOUND);
    EXPECT_EQ(trace_->count("Harrier has been rebooted. Restart locate process.\n"), 2u);
    EXPECT_EQ(trace_->count("** Got INTERROGATE RSP 1 78fe43a9\n"), 2u);
    EXPECT_EQ(slave_->commandCount(slwire::kCmdLoadServer), 2u);
    EXPECT_EQ(slave_->commandCount(slwire::kCmdBootGuard), 2u);
    EXPECT_TRUE(prompts().empty()); // the device came back by itself each time
}

TEST_F(HarrierLocate, TheEraseFlagDeletesTheFlashAndLoadsTheMonitorAnew) {
    const std::string fw = writeFirmware({400, 206, 400, 400});
    ASSERT_EQ(SIFSCreateDevice(&device_, fw.c_str(), nullptr, SIFS_INTERFACE_AUTO), 0);
    ASSERT_EQ(SIFSOpenUsb(device_), 0);
    ASSERT_EQ(SIFSInterrogate(device_), 0);
    uint16_t flags = SIFS_UPDATE_ERASE, confirm = 1;
    EXPECT_EQ(SIFSCheckUpdate(device_, fw.c_str(), &flags, &confirm), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_TRUE(trace_->has("Deleting slave flash..\n.. status=0\n"));
    EXPECT_TRUE(trace_->has("Check monitor versions 0 20600\n"));
    EXPECT_TRUE(trace_->has("LoadCLD rsp 10==10 0\n"));
    EXPECT_TRUE(trace_->has("LoadCLD rsp 11==11 0\n"));
    EXPECT_EQ(slave_->commandCount(slwire::kCmdEraseFlash), 1u);
    EXPECT_EQ(slave_->commandCount(slwire::kCmdLoadRam), 1u);
    EXPECT_EQ(slave_->commandCount(slwire::kCmdLoadFlash), 1u);
    // Interrogated again: the slave's codes are there, nothing more is programmed.
    EXPECT_EQ(slave_->commandCount(slwire::kCmdVersions), 2u);
    EXPECT_TRUE(trace_->has("Check KastorGo versions 40000 40000\n"));
    EXPECT_EQ(slave_->unknownBytes(), 0u);
}

TEST_F(HarrierLocate, InterrogateRepairsAVersionAnswerShiftedBehindAnInterrogateAnswer) {
    openUsb();
    // An interrogate answer left over: the next interrogate takes it, and its own answer comes
    // in front of the versions.
    const uint32_t k = slwire::kKindOperating;
    slave_->send({1, uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)});
    ASSERT_TRUE(legacytest::waitFor([&] { return RingBufCount(&device_->control) == 5; }));
    EXPECT_EQ(SIFSInterrogate(device_), 0);
    EXPECT_TRUE(trace_->has("Recover version response\n"));
    EXPECT_EQ(device_->slaveVersions[3], 40000u);
}

// A CLD file goes to the slave's RAM under its name, then the slave boots it with
// configuration 1; a file that cannot be converted sends nothing.
TEST_F(HarrierLocate, ACldFileIsLoadedUnderItsNameAndBooted) {
    simfw::CldFile cld;
    cld.recordBytes = 32;
    simfw::Segment text;
    text.address = 0x100;
    const std::string line = "CS firmware V3.12, 15.01.26 !!";
    text.data.assign(line.begin(), line.end());
    simfw::Segment body;
    body.address = 0x200;
    body.data.assign(600, 0x5A);
    cld.blocks = {text, body};
    std::ofstream(tmp_.file("code.cld")) << simfw::cldText(cld);
    openUsb();
    EXPECT_EQ(SIFSBootCLD(device_, tmp_.file("missing.cld").c_str(), 31200, 3), FW_BAD_CONTAINER);
    EXPECT_EQ(slave_->commands().size(), 0u) << "nothing sent for a file that is not there";
    ASSERT_EQ(SIFSBootCLD(device_, tmp_.file("code.cld").c_str(), 31200, 3), 0);
    const std::vector<Bytes> commands = slave_->commands();
    ASSERT_EQ(commands.size(), 2u);
    // The load: its name first, in a record at the name address, then the image's records.
    const Bytes& load = commands[0];
    ASSERT_GT(load.size(), 22u);
    EXPECT_EQ(load[0], slwire::kCmdLoadRam);
    EXPECT_EQ(Bytes(load.begin() + 1, load.begin() + 7), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 9, 0}));
    EXPECT_EQ(std::string(load.begin() + 7, load.begin() + 16), std::string("KastorGo", 9));
    EXPECT_EQ(Bytes(load.begin() + 18, load.begin() + 22), (Bytes{0, 0, 0, 0}))
        << "the first record at the file's first address";
    EXPECT_EQ(commands[1], (Bytes{slwire::kCmdBoot, 0, 1, 0, 0}));
    EXPECT_TRUE(trace_->has("LoadCLD rsp 10==10 0\n"));
    EXPECT_TRUE(trace_->has("Boot KastorGo, configuration=1 0\n"));
    EXPECT_TRUE(trace_->has(".. done, status=0\n"));
}

// A Harrier on RS232 whose server code is to be rewritten: the line is closed and opened again
// and the server bootstrapped over it, nobody asked for a cable; the locate's next open finds
// the server running.
TEST_F(HarrierLocate, AServerReloadOverRs232ReopensTheLineAndBootstraps) {
    struct Case {
        const char* what;
        uint32_t slaveServer;
        uint16_t flags;
    } cases[] = {{"a server below 10100", 10099, 0},
                 {"forced with equal versions", 40000, SIFS_UPDATE_FORCE_SERVER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startHarrier({"--versions", std::to_string(c.slaveServer) + ",20500,40000,40000"});
        const std::string fw = writeFirmware({400, 205, 400, 400}, true);
        ASSERT_EQ(SIFSCreateDevice(&device_, fw.c_str(), nullptr, SIFS_INTERFACE_AUTO), 0);
        SIFSHarrierOf(device_)->port = harriertest::kComPort;
        ASSERT_EQ(SIFSOpenSerialLink(device_, SIO_KIND_DTR), 0);
        ASSERT_EQ(SIFSInterrogate(device_), 0);
        uint16_t flags = c.flags, confirm = 1;
        EXPECT_EQ(SIFSCheckUpdate(device_, fw.c_str(), &flags, &confirm), 1);
        EXPECT_EQ(flags, 0);
        EXPECT_TRUE(prompts().empty());
        EXPECT_EQ(confirm, 1);
        EXPECT_EQ(peerLines("connected").size(), 2u) << "the line closed and opened again";
        EXPECT_EQ(peerLines("bootstrap ").size(), 1u);
        ASSERT_EQ(SIFSOpenSerialLink(device_, SIO_KIND_DTR), 0);
        EXPECT_EQ(SIFSEchoTest(device_, 100), 0);
        closeDevice();
        peer_.stop(SIGTERM);
    }
}

// A Harrier on USB that drops off the bus when it restarts (into its RAM monitor, and again
// after its new server code): each time it does not come back within 5 s the operator is asked
// to replug the cable, and the update goes on once that is done.
TEST_F(HarrierLocate, AServerReloadOverUsbAsksForTheCableWhenTheHarrierDoesNotComeBack) {
    // Time moves only by the layer's pauses, each taking a tenth of its length: the 5 s waits
    // for the device to come back pass quickly, and no reply wait can run out while the work
    // it waits for is still under way.
    legacytest::g_nowUs = 1'000'000'000;
    plat::setMonoUsSource(legacytest::virtualNowUs);
    plat::setPauseHook([](uint64_t us) {
        legacytest::advanceUs(us);
        std::this_thread::sleep_for(std::chrono::microseconds(us / 10));
    });
    slsim::SlaveConfig config;
    config.versions[0] = 10099;
    newSlave(config);
    usb_->dropOnRestart(true);
    onPrompt_ = [this](const std::string& text) {
        if (text.find("plug back in") != std::string::npos) usb_->plug(tmp_.path());
    };
    const std::string fw = writeFirmware({400, 205, 400, 400});
    ASSERT_EQ(SIFSCreateDevice(&device_, fw.c_str(), nullptr, SIFS_INTERFACE_AUTO), 0);
    ASSERT_EQ(SIFSOpenUsb(device_), 0);
    ASSERT_EQ(SIFSInterrogate(device_), 0);
    uint16_t flags = 0, confirm = 1;
    EXPECT_EQ(SIFSCheckUpdate(device_, fw.c_str(), &flags, &confirm), 1);
    EXPECT_EQ(prompts(),
              (std::vector<std::string>{
                  "Harrier Firmware needs to be updated. Please connect the RS232 cable to "
                  "Harrier before continuing\n",
                  "Harrier Firmware needs to be updated. Please pull out USB cable, then plug "
                  "back in, then click OK!\n",
                  "Harrier firmware update is complete. Please pull out USB cable again, then "
                  "plug back in, then click OK!\n"}));
    EXPECT_EQ(slave_->commandCount(slwire::kCmdBootGuard), 1u);
    EXPECT_EQ(slave_->commandCount(slwire::kCmdLoadServer), 1u);
    EXPECT_TRUE(trace_->has("** Got INTERROGATE RSP 1 78fe43a9\n"));
    // The link runs again on the replugged device.
    EXPECT_EQ(SIFSEchoTest(device_, 100), 0);
}

// A Harrier found running from RAM (an earlier flash write failed) gets its server code from
// the locate's firmware file, whatever that is called, and is then communicated with.
TEST_F(HarrierLocate, AHarrierRunningFromRamIsFlashedFromTheLocatesFirmwareFile) {
    slsim::SlaveConfig config;
    config.kindWord = slwire::kKindRamRunning;
    newSlave(config);
    const std::string fw = tmp_.file("harrier.frm");
    ASSERT_EQ(std::rename(writeFirmware({400, 205, 400, 400}).c_str(), fw.c_str()), 0);
    EXPECT_EQ(locate(SIFS_INTERFACE_USB, fw.c_str()), 0);
    EXPECT_TRUE(trace_->has("Harrier runs in RAM: its server code goes to the flash\n"));
    EXPECT_EQ(slave_->commandCount(slwire::kCmdBootGuard), 1u);
    EXPECT_EQ(slave_->commandCount(slwire::kCmdLoadServer), 1u);
    EXPECT_EQ(prompts(), std::vector<std::string>{"Please pull out USB cable, then plug back in, "
                                                  "then click OK!\n"});
    EXPECT_TRUE(trace_->has("Communicate via USB\n"));
}

TEST_F(HarrierLocate, FirmwareCheckAgainstTheFile) {
    struct Case {
        const char* what;
        uint32_t slaveServer;
        FileVersions file;
        SIStatus result;
        std::vector<std::string> traced;
        bool prompt;
    } cases[] = {
        {"equal versions",
         40000,
         {400, 205, 400, 400},
         0,
         {"Check Harrier server versions 40000 40000\n", "Check monitor versions 20500 20500\n",
          "Check KastorGo versions 40000 40000\n", "Check TLSlave versions 40000 40000\n"},
         false},
        {"no CS code in the file",
         40000,
         {400, 205, 0, 400},
         0,
         {"Check KastorGo versions 40000 0\n.. firmware not available for download\n",
          "Check TLSlave versions 40000 40000\n"},
         false},
        {"a server that only RS232 can rewrite",
         10099,
         {400, 205, 400, 400},
         1, // reloaded through the RAM monitor: locate again
         {"Check Harrier server versions 10099 40000\n", "Harrier is rebooted via RAM\n"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        slsim::SlaveConfig config;
        config.versions[0] = c.slaveServer;
        newSlave(config);
        const std::string fw = writeFirmware(c.file);
        ASSERT_EQ(SIFSCreateDevice(&device_, fw.c_str(), nullptr, SIFS_INTERFACE_AUTO), 0);
        ASSERT_EQ(SIFSOpenUsb(device_), 0);
        ASSERT_EQ(SIFSInterrogate(device_), 0);
        const size_t commands = slave_->commands().size();
        uint16_t flags = 0, confirm = 1;
        EXPECT_EQ(SIFSCheckUpdate(device_, fw.c_str(), &flags, &confirm), c.result);
        for (const std::string& t : c.traced)
            EXPECT_TRUE(trace_->has(t)) << t;
        if (c.prompt) {
            ASSERT_EQ(prompts().size(), 1u);
            EXPECT_EQ(prompts()[0], "Harrier Firmware needs to be updated. Please connect the "
                                    "RS232 cable to Harrier before continuing\n");
            EXPECT_EQ(confirm, 0);
            EXPECT_EQ(slave_->commandCount(slwire::kCmdReboot), 1u);
            EXPECT_EQ(slave_->commandCount(slwire::kCmdLoadServer), 1u);
        } else {
            EXPECT_TRUE(prompts().empty());
            EXPECT_EQ(slave_->commands().size(), commands); // nothing beyond the comparison
        }
        closeDevice();
        prompts_.clear();
    }
}

} // namespace

namespace {

using harriertest::HarrierTest;

// SIFSUpdate on a W device over the USB device stand-in. The slave answers the query with
// `queryStatus` (its scripted status); the test answers a load once its last piece is in, and
// on a load the slave's flash takes the entry with the CRC `stored` gives.
class GpdUpdate : public HarrierTest {
  protected:
    void SetUp() override {
        HarrierTest::SetUp();
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, SIFS_MODE_PODLINK), 0);
        ASSERT_EQ(SIFSOpenUsb(device_), 0);
    }
    void TearDown() override {
        stop_ = true;
        if (responder_.joinable()) responder_.join();
        HarrierTest::TearDown();
    }
    // A protocol file with protocol "PROTO_A" of `size` bytes (0: as assembled).
    std::string protocolFile(uint32_t size = 0) {
        std::vector<uint8_t> image = gpdasm::build(".protocol PROTO_A\n.func main\n ret\n");
        if (size) {
            image.resize(size, 0);
            for (int i = 0; i < 4; ++i)
                image[8 + i] = uint8_t(size >> (8 * i));
        }
        gpd_ = image;
        const std::string path = tmp_.file("protocols.gbf");
        gpdasm::writeFile(path, gpdasm::container({{"PROTO_A", image, ""}}));
        return path;
    }
    void answer(uint8_t queryStatus, std::function<uint32_t(uint32_t crc)> stored) {
        for (int attempt = 0; attempt < 2; ++attempt)
            slave_->setFlashStatus(0x30, queryStatus);
        responder_ = std::thread([this, stored] {
            size_t loads = 0;
            const size_t pieces = (gpd_.size() + 199) / 200;
            while (!stop_) {
                if (slave_->commandCount(0x31) > loads &&
                    slave_->commandCount(0x32) >= (loads + 1) * (pieces - 1)) {
                    ++loads;
                    const uint32_t crc = Crc32Blocks({{gpd_.data(), gpd_.size()}});
                    slave_->putFlashEntry("PROTO_A", {}, stored(crc));
                    slave_->send({0x32, 0}); // the answer to the last piece
                }
                testkit::realSleepMs(1);
            }
        });
    }

    std::vector<uint8_t> gpd_;
    std::thread responder_;
    std::atomic<bool> stop_{false};
};

TEST_F(GpdUpdate, ADescriptionAbove65535BytesIsRefusedBeforeAnythingIsSent) {
    const std::string file = protocolFile(70000);
    const size_t commands = slave_->commands().size();
    EXPECT_EQ(SIFSUpdate(device_, file.c_str(), 0, "PROTO_A"), SI_NO_MEMORY);
    EXPECT_EQ(slave_->commands().size(), commands);
    EXPECT_TRUE(trace_->has("GPD PROTO_A has 70000 bytes, more than 65535\n"));
}

TEST_F(GpdUpdate, AnEntryWithAnotherCrcIsDeletedAndLoadedAgain) {
    struct Case {
        const char* what;
        bool storesRight;
        SIStatus result;
        size_t loads;
    } cases[] = {
        {"the load keeps the right CRC", true, SI_OK, 1},
        {"the flash keeps another CRC", false, -245, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newSlave(slsim::SlaveConfig());
        closeDevice();
        ASSERT_EQ(SIFSCreateDevice(&device_, nullptr, nullptr, SIFS_MODE_PODLINK), 0);
        ASSERT_EQ(SIFSOpenUsb(device_), 0);
        const std::string file = protocolFile(1000); // five pieces
        slave_->putFlashEntry("PROTO_A", {}, 1);
        stop_ = false;
        const bool right = c.storesRight;
        answer(5, [right](uint32_t crc) { return right ? crc : crc + 1; });
        EXPECT_EQ(SIFSUpdate(device_, file.c_str(), 0, "PROTO_A"), c.result);
        EXPECT_EQ(slave_->commandCount(0x31), c.loads);
        EXPECT_EQ(slave_->commandCount(0x32), 4 * c.loads);
        EXPECT_EQ(slave_->commandCount(0x30), c.loads);
        stop_ = true;
        responder_.join();
    }
}

TEST_F(GpdUpdate, ADescriptionTheSlaveHoldsIsNotLoaded) {
    const std::string file = protocolFile();
    answer(0, [](uint32_t crc) { return crc; });
    EXPECT_EQ(SIFSUpdate(device_, file.c_str(), 0, "PROTO_A"), 0);
    EXPECT_EQ(slave_->commandCount(0x30), 1u);
    EXPECT_EQ(slave_->commandCount(0x31), 0u);
}

} // namespace
