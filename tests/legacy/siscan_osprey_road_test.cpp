// The slave-handled CAN objects on the Osprey (letter D): the cases of every back-end against
// simserialvci's Osprey running its transport-layer code (its objects on its loop-back bus), and
// a failed open dialog that leaves the slot free.
#include "osprey_road_fixture.h"
#include "siscan_cases.h"

#include "legacysscanlink/sscan_link.h"

namespace {

class ScanOspreyWorld : public ospreyroad::OspreyRoadTest, public scantest::ScanWorld {
  protected:
    void SetUp() override {
        OspreyRoadTest::SetUp();
        SScanInstallLinkRows();
    }
    void TearDown() override {
        SScanReleaseDevice(dev_);
        SScanSetSerialRow(nullptr);
        SScanSetSlaveLinkRow(nullptr);
        OspreyRoadTest::TearDown();
    }

    TLDeviceContext* scanDevice() override { return dev_; }
    std::string log() override { return testkit::readFile(dir_.file("peer.log")); }
    // The Osprey's bus loops back: a transmit object of its own sends the frame.
    void sendFrame(uint32_t id, const std::vector<uint8_t>& data) override {
        SScanObject* t = nullptr;
        ASSERT_EQ(SScanOpenTxObject(dev_, &t, 1, id, 0), SSCAN_OK);
        EXPECT_EQ(SScanSetTxMessage(data.data(), uint16_t(data.size()), t, id, 1, nullptr),
                  SSCAN_OK);
        EXPECT_EQ(SScanControlTxObject8(t), SSCAN_OK);
        EXPECT_EQ(SScanCloseTxObject(t), SSCAN_OK);
    }
};

class ScanOspreyCases : public ScanOspreyWorld,
                        public ::testing::WithParamInterface<scantest::ScanCase> {};

TEST_P(ScanOspreyCases, Run) {
    ASSERT_NO_FATAL_FAILURE(openTransport());
    GetParam().run(*this);
}
INSTANTIATE_TEST_SUITE_P(Cases, ScanOspreyCases, ::testing::ValuesIn(scantest::kScanCases),
                         scantest::caseName);

using ScanOspreyRoad = ScanOspreyWorld;

// An open the slave only acknowledges is a failed dialog: 5, and the slot is free again, so that
// all 48 still open.
TEST_F(ScanOspreyRoad, FailedOpenDialogGives5AndLeavesTheSlotFree) {
    ASSERT_NO_FATAL_FAILURE(openTransport({"--scan-ack-opens", "2"}));
    SScanObject* o = nullptr;
    EXPECT_EQ(SScanOpenTxObject(dev_, &o, 1, 0x10, 0), SSCAN_DIALOG_FAILED);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(SScanOpenRxObject(dev_, &o, 1, 0x10, 0), SSCAN_DIALOG_FAILED);
    std::vector<SScanObject*> h(SSCAN_OBJECTS, nullptr);
    for (uint16_t i = 0; i < SSCAN_OBJECTS; ++i)
        ASSERT_EQ(SScanOpenTxObject(dev_, &h[i], 1, 0x100u + i, 0), SSCAN_OK) << i;
    EXPECT_TRUE(said("scan open tx slot=0 channel=1 mode=0 id=100"));
    SScanObject* r = nullptr;
    EXPECT_EQ(SScanOpenRxObject(dev_, &r, 1, 0x11, 0), SSCAN_OK);
    EXPECT_EQ(r->index, 0);
    for (SScanObject* t : h)
        EXPECT_EQ(SScanCloseTxObject(t), SSCAN_OK);
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
}

// A slave that states a receive message of 200 bytes fills no more than the caller's 8.
TEST_F(ScanOspreyRoad, ReceiveLengthFromTheSlaveIsCappedAt8) {
    ASSERT_NO_FATAL_FAILURE(openTransport({"--scan-rx-length", "200"}));
    SScanObject* r = nullptr;
    ASSERT_EQ(SScanOpenRxObject(dev_, &r, 1, 0x21, 0), SSCAN_OK);
    scantest::expectLengthCapped(r);
    EXPECT_EQ(SScanCloseRxObject(r), SSCAN_OK);
}

// The version is the device open's: cable type and firmware version of system command 1.
TEST_F(ScanOspreyRoad, VersionIsTheDeviceOpensCableAndFirmware) {
    ASSERT_NO_FATAL_FAILURE(openTransport({"--cable", "9"}));
    uint16_t cable = 0, major = 0, minor = 0, objects = 0, zero = 1;
    ASSERT_EQ(SScanGetVersion(dev_, &cable, &major, &minor, &objects, &zero), SSCAN_OK);
    EXPECT_EQ(cable, 9);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 12);
    EXPECT_EQ(objects, 48);
    EXPECT_EQ(zero, 0);
}

} // namespace
