// The locate of a Harrier over the USB device stand-in and the serial VCI stand-in's Harrier:
// the interfaces in their order, the passes, the interrogation with its repair of a shifted
// answer, and the firmware check against a firmware file written by the simulated firmware's
// maker.
#include "harrier_fixture.h"

#include "legacyharrier/sifs_update.h"

#include "legacydrv/tl_trace.h"

#include "simfirmware/sim_fw_image.h"
#include "slwire/sl_commands.h"

#include <atomic>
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
    std::string writeFirmware(const FileVersions& v) {
        simfw::Container c;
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
        std::lock_guard<std::mutex> g(self->promptLock_);
        self->prompts_.push_back(text);
    }
    std::vector<std::string> prompts() {
        std::lock_guard<std::mutex> g(promptLock_);
        return prompts_;
    }

    SIFSDevice* list_[3] = {};
    std::mutex promptLock_;
    std::vector<std::string> prompts_;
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
         SI_INTERROGATE_FAILED, // the slave still runs its server code after the reboot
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
            EXPECT_EQ(slave_->unknownBytes(), 1u); // the reboot command, which this slave ignores
        } else {
            EXPECT_TRUE(prompts().empty());
            EXPECT_EQ(slave_->commands().size(), commands); // nothing beyond the comparison
        }
        closeDevice();
        prompts_.clear();
    }
}

} // namespace
