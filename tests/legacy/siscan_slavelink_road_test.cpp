// The slave-handled CAN objects on the slave link (letter W): the cases of every back-end against
// simturbine carrying the simulated slave's TL personality, its controller 1 on canbusd's can0.
#include "engine_board_fixture.h"
#include "siscan_cases.h"

#include "legacysl/sifs_row.h"
#include "legacysl/sifs_si.h"
#include "legacysscanlink/sscan_link.h"

#include "canbus/CanBusClient.h"

#include <future>

namespace {

class ScanLinkWorld : public ebtest::EngineBoardTest, public scantest::ScanWorld {
  protected:
    void SetUp() override {
        legacytest::LegacyTest::SetUp();
        trace.start();
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        ASSERT_TRUE(canbusd_.start(testkit::builtProgram("canbusd"),
                                   {"--bus", "can0:500000", "--bus", "can1:500000", "--unpaced"},
                                   {}, tmp_.file("canbusd.log")) &&
                    canbusd_.waitForLog("canbusd ready", 20000));
        ASSERT_TRUE(board.start(tmp_.path(), {"--can1", "can0", "--can2", "can1"})) << board.log();
        setenv("VCI_ENGINE_BOARD_PORTS",
               (std::to_string(board.control) + "," + std::to_string(board.debug)).c_str(), 1);
        SIFSInstallLayerRow();
        SScanInstallLinkRows();
        ASSERT_EQ(logon(SIFS_MODE_PODLINK), 1);
        SIVCISetTransferActive(device);
        ASSERT_EQ(SIFSBootSlave(device, "TLSlave", 0, 0), 0);
        ASSERT_EQ(device->letter, TL_LETTER_PLOVER);
        ASSERT_EQ(can_.open("can0"), canbus::CanResult::Ok);
    }
    void TearDown() override {
        SScanReleaseDevice(device);
        can_.close();
        EngineBoardTest::TearDown();
        SScanSetSerialRow(nullptr);
        SScanSetSlaveLinkRow(nullptr);
        TLSetSlaveLinkRow(nullptr);
        unsetenv("VCI_SIM_DIR");
        if (canbusd_.running()) canbusd_.stop(SIGTERM);
    }

    TLDeviceContext* scanDevice() override { return EngineBoardTest::device; }
    std::string log() override { return board.log(); }
    void sendFrame(uint32_t id, const std::vector<uint8_t>& data) override {
        canbus::CanFrame f;
        f.id = id;
        f.len = uint8_t(data.size());
        std::copy(data.begin(), data.end(), f.data);
        EXPECT_EQ(can_.send(f, 0, 2000), canbus::CanResult::Ok);
    }
    uint16_t badController() const override { return SSCAN_LINK_BAD_CONTROLLER; }

    testkit::CChildProcess canbusd_;
    canbus::CCanBusClient can_;
};

class ScanLinkCases : public ScanLinkWorld,
                      public ::testing::WithParamInterface<scantest::ScanCase> {};

TEST_P(ScanLinkCases, Run) {
    GetParam().run(*this);
}
INSTANTIATE_TEST_SUITE_P(Cases, ScanLinkCases, ::testing::ValuesIn(scantest::kScanCases),
                         scantest::caseName);

using ScanLinkRoad = ScanLinkWorld;

// A reply that states a receive message of 200 bytes (the slave's own reply dropped, this one in
// its place once the slave has the command): the caller gets 8 bytes, no more.
TEST_F(ScanLinkRoad, ReceiveLengthFromTheSlaveIsCappedAt8) {
    SScanObject* r = nullptr;
    ASSERT_EQ(SScanOpenRxObject(scanDevice(), &r, 1, 0x21, 0), SSCAN_OK);
    const auto reads = [&] {
        const std::string log = board.ok("sl-log 64");
        size_t n = 0;
        for (size_t at = log.find(" 3:401F"); at != std::string::npos;
             at = log.find(" 3:401F", at + 1))
            ++n;
        return n;
    };
    board.ok("sl-drop 1");
    auto read = std::async(std::launch::async, [&] { scantest::expectLengthCapped(r); });
    ASSERT_TRUE(legacytest::waitFor([&] { return reads() == 1; }));
    // Record 64: 22 bytes, status 0, length 200, eight data bytes, three values.
    board.ok("sl 4016"
             "00c8"
             "0102030405060708"
             "000000000000000000000000");
    read.get();
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
}

// W is served but for the version, which only Y gives: the slave's cable type and version.
TEST_F(ScanLinkRoad, VersionIsForTheHarrierOnly) {
    uint16_t objects = 0;
    EXPECT_EQ(SScanGetVersion(scanDevice(), nullptr, nullptr, nullptr, &objects, nullptr),
              SSCAN_NOT_SERVED);
    SIFSDevice* harrier = nullptr;
    ASSERT_EQ(SIFSCreateDevice(&harrier, nullptr, nullptr, 1), 0);
    ASSERT_EQ(harrier->letter, TL_LETTER_HARRIER);
    harrier->cableType = 7;
    harrier->slaveVersion = 31200;
    uint16_t cable = 0, major = 0, minor = 0;
    EXPECT_EQ(SScanGetVersion(harrier, &cable, &major, &minor, &objects, nullptr), SSCAN_OK);
    EXPECT_EQ(cable, 7);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 1200);
    EXPECT_EQ(objects, 48);
    EXPECT_EQ(SIFSFreeDevice(&harrier), 0);
}

} // namespace
