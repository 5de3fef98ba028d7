// The locate of an Osprey (interface 6) against the serial VCI stand-in's Osprey: its line
// opened, its slave-link code loaded into RAM from the firmware file through the RS232 loader,
// the link threads started over the frames, the slave interrogated and commands carried on; a
// start that fails returns its error with no link thread left running. The firmware file is
// written by the simulated firmware's maker.
#include "harrier_fixture.h"

#include "legacyosprey/sid_firmware.h"

#include "simfirmware/sim_fw_image.h"
#include "simfirmware/sim_fw_personality.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class OspreyLocate : public harriertest::HarrierTest {
  protected:
    // The simulated Osprey (its flash monitor answers the reset of the line's open).
    void startOsprey(const Strings& options = {}) {
        const std::string socket = tmp_.file("com7");
        Strings args{"--socket", socket, "--peer", "osprey", "--unpaced"};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(peer_.start(SIMSERIALVCI, args, {}, tmp_.file("peer.log")));
        ASSERT_TRUE(peer_.waitForLog("simserialvci ready"));
        std::ofstream(tmp_.file("serialports.ini")) << "[Ports]\nCOM7=" << socket << "\n";
    }
    // The RAM boot code and, unless `code` is empty, the operating code of that personality.
    std::string writeFirmware(const std::string& code = "serial-sl") {
        simfw::Container c;
        const std::pair<const char*, std::string> images[] = {{SID_BOOT_RAM_CODE, "boot-ram"},
                                                              {SID_CS_CODE, code}};
        for (const auto& [name, personality] : images) {
            if (personality.empty()) continue;
            simfw::Image i;
            i.name = name;
            i.version = 312;
            i.date = 260115;
            i.segments.push_back(simfw::personalitySegment({personality, {}}));
            simfw::Segment s;
            s.address = 0x2000;
            for (size_t n = 0; n < 600; ++n)
                s.data.push_back(uint8_t(n * 13 + 1));
            i.segments.push_back(s);
            c.images.push_back(i);
        }
        const std::string path = tmp_.file("osprey.frm");
        EXPECT_TRUE(simfw::writeFile(path, simfw::containerBytes(c)));
        return path;
    }
    SIStatus locate(const std::string& firmwareFile) {
        list_[0] = list_[1] = list_[2] = nullptr;
        const SIStatus r = SIFSLocate(list_, SIFS_INTERFACE_OSPREY, harriertest::kComPort, 0,
                                      firmwareFile.empty() ? nullptr : firmwareFile.c_str(), 0, 0);
        device_ = list_[0];
        return r;
    }
    bool threadsRunning() {
        return device_->link->transferRunning.load() || device_->link->responseRunning.load();
    }
    size_t count(const std::string& prefix) { return peerLines(prefix).size(); }

    SIFSDevice* list_[3] = {};
};

TEST_F(OspreyLocate, StartsTheSlaveLinkCodeFromRamAndCarriesCommandsOverTheFrames) {
    startOsprey({"--versions", "30012,20500,31200,31200"});
    ASSERT_EQ(locate(writeFirmware()), 0) << trace_->all();
    EXPECT_TRUE(trace_->has(".. RS232 open. Start Osprey..\n"));
    EXPECT_TRUE(trace_->has("Communicate via RS232\n"));
    EXPECT_TRUE(trace_->has("Osprey version list:\n"));
    EXPECT_EQ(device_->letter, TL_LETTER_OSPREY);
    EXPECT_EQ(device_->slaveVersions[2], 31200u);
    // The flash monitor answered the open's reset; the loader then put the code into RAM.
    EXPECT_EQ(count("mode monitor "), 1u);
    EXPECT_EQ(count("mode sl"), 1u);
    EXPECT_EQ(peerLines("start byte "), Strings{"0"});
    EXPECT_EQ(count("sl 01 "), 1u) << "one interrogation";
    EXPECT_EQ(count("sl 03 "), 1u) << "one version command";
    EXPECT_EQ(SIFSHarrierOf(device_)->serial->kind, SIO_KIND_OSPREY);
    // A command round trip through the transfer thread, a long one in several frames too.
    EXPECT_EQ(SIFSEchoTest(device_, 20), 0);
    EXPECT_EQ(SIFSEchoTest(device_, 700), 0);
    EXPECT_EQ(count("sl 02 "), 2u);
    EXPECT_EQ(device_->linkError.load(), 0);
    // The line opened again stops the threads; a start again loads the code anew.
    ASSERT_EQ(SIFSOpenSerialLink(device_, SIO_KIND_OSPREY), 0);
    EXPECT_FALSE(device_->link->transferRunning.load());
    ASSERT_EQ(SIFSStartOsprey(device_), 0);
    EXPECT_EQ(count("mode sl"), 2u);
    EXPECT_EQ(SIFSEchoTest(device_, 300), 0);
    closeDevice();
    EXPECT_EQ(SIFSOpenSerialLink(nullptr, SIO_KIND_OSPREY), SI_INVALID_PARAMETER);
}

TEST_F(OspreyLocate, AFailedStartReturnsItsErrorWithNoLinkThreadRunning) {
    struct Row {
        const char* name;
        Strings options;
        std::string file; // "-": none; "" the firmware file written
        std::string code;
        SIStatus result;
    };
    const Row rows[] = {
        {"code missing from the file", {}, "", "", SID_IMAGE_MISSING},
        {"no such firmware file", {}, "missing.frm", "serial-sl", SID_FILE_UNREADABLE},
        {"no firmware file at all", {}, "-", "serial-sl", SID_FILE_UNREADABLE},
        {"the code does not answer its start",
         {"--no-start-answer"},
         "",
         "serial-sl",
         SIO_NO_ANSWER},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        useVirtualClock(); // the loader's waits for the start answer on the layer's pauses
        startOsprey(r.options);
        std::string file = r.file == "-" ? "" : r.file.empty() ? writeFirmware(r.code) : r.file;
        if (r.file == "missing.frm") file = tmp_.file(r.file);
        EXPECT_EQ(locate(file), r.result) << trace_->all();
        ASSERT_NE(device_, nullptr);
        EXPECT_FALSE(threadsRunning());
        EXPECT_TRUE(trace_->has(".. Osprey start error " + std::to_string(r.result) + " ("));
        EXPECT_FALSE(trace_->has("Interrogate"));
        EXPECT_EQ(count("sl "), 0u) << "no frame of the slave link";
        // Nothing runs that a start again or the close would have to stop.
        EXPECT_EQ(SIFSStartOsprey(device_), r.result);
        EXPECT_FALSE(threadsRunning());
    }
}

TEST_F(OspreyLocate, WithoutALineTheOpenErrorIsReturnedAndNothingStarts) {
    EXPECT_LT(locate(writeFirmware()), 0);
    EXPECT_TRUE(trace_->has(".. RS232 error "));
    EXPECT_FALSE(trace_->has("Start Osprey"));
    EXPECT_EQ(SIFSStartOsprey(device_), SI_INVALID_PARAMETER) << "no Osprey line open";
}

} // namespace
