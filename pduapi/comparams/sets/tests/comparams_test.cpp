// The sets of a link by protocol id, routing by layer and the change flags per layer.
#include <gtest/gtest.h>

#include "SetTestKit.h"
#include "pducore/Records.h"
#include "pdusets/ComParamSetClasses.h"
#include "pdusets/ComParams.h"

namespace pdu {
namespace {

using settest::U32Item;

// canPhys plays both the prototype and the controller's set. It needs its defaults before a test
// builds a link, because CComParams clones it as it is and resets only the other two sets.
class ComParamsTest : public settest::LoggedTest {
  protected:
    CCP_ISO11898 canPhys;
    void SetUp() override {
        LoggedTest::SetUp();
        canPhys.resetToDefaults();
    }
};

// Each link asks for 5 URID entries, yet raw CAN is expected to hold 1, since the constructor
// passes a fixed number for protocol 17.
TEST_F(ComParamsTest, RawCanMaximumDataLengthFollowsTheRawModeFlag) {
    EXPECT_EQ(CComParams(1, 17, 5, &canPhys, 0x80000000u).getMaxDataLength(), 12u);
    EXPECT_EQ(CComParams(1, 17, 5, &canPhys, 0).getMaxDataLength(), 8u);
    EXPECT_EQ(CComParams(1, 17, 5, &canPhys, 0).transport()->getMaxURIDEntries(), 1u);
    EXPECT_EQ(CComParams(1, 2, 5, &canPhys, 0).getMaxDataLength(), 4095u);
    EXPECT_EQ(CComParams(1, 200, 5, nullptr, 0).getMaxDataLength(), CComParams::kNoLimit);
}

// The lookup stops at the missing application set, so out must still be null.
TEST_F(ComParamsTest, MonitoringHasNoApplicationSet) {
    CComParams cp(1, 200, 5, nullptr, 0);
    PDU_PARAM_ITEM* out = nullptr;
    EXPECT_EQ(cp.getComParam(12, &out, true), PDU_ERR_COMPARAM_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
}

// Layers 0 and 5 lie just outside the valid range at either end. Protocol 999 still yields an
// object, only without sets.
TEST_F(ComParamsTest, InvalidLayersAndProtocol) {
    CComParams cp(1, 2, 5, &canPhys, 0);
    EXPECT_FALSE(cp.isLayerChanged(5));
    cp.clearLayerChanged(0);
    EXPECT_TRUE(cp.isLayerChanged(1)); // unchanged by the invalid clear
    CComParams none(1, 999, 5, nullptr, 0);
    EXPECT_EQ(none.application(), nullptr);
    uint32_t v = 0;
    EXPECT_EQ(none.getUNUM32(12, &v), PDU_ERR_FCT_FAILED);
    const std::string log = logText();
    EXPECT_NE(log.find("Invalid ComParam layer (5)"), std::string::npos);
    EXPECT_NE(log.find("Invalid ComParam layer (0)"), std::string::npos);
    EXPECT_NE(log.find("Invalid protocol id (999)"), std::string::npos);
}

// Protocol 2 with a prototype has all three sets, so the refusal does not come from a missing set
// but from the set that is asked to take id 64.
TEST_F(ComParamsTest, UniqueIdOnlyThroughTheTable) {
    CComParams cp(1, 2, 5, &canPhys, 0);
    U32Item resp(64, 0x7E9);
    EXPECT_EQ(cp.setComParam(&resp.item, nullptr), PDU_ERR_COMPARAM_NOT_SUPPORTED);
}

TEST_F(ComParamsTest, TesterPresentChangeAndItsClear) {
    CComParams cp(1, 2, 5, &canPhys, 0);
    // A new link starts with its layers marked as changed, so without this clear the later checks
    // would prove nothing.
    cp.clearAllChanged();
    EXPECT_FALSE(cp.isTesterPresentChanged());
    // Id 39 is the last one isTesterPresentChanged looks at, so this also covers the upper end of
    // its range.
    U32Item tpTime(39, 2000000);
    ASSERT_EQ(cp.setComParam(&tpTime.item, nullptr), PDU_STATUS_NOERROR);
    EXPECT_TRUE(cp.isTesterPresentChanged());
    EXPECT_TRUE(cp.isLayerChanged(kCpLayerApp));
    EXPECT_FALSE(cp.isLayerChanged(kCpLayerTrans));
    cp.clearLayerChanged(kCpLayerApp);
    EXPECT_FALSE(cp.isTesterPresentChanged());
}

// Marking all layers reaches the drive control set, which answers by clearing its flags. The
// buffer has room for a full 22-byte record, so the 0 is not caused by lack of space.
TEST_F(ComParamsTest, DriveControlTransportNeverChanges) {
    CComParams cp(1, 201, 5, nullptr, 0);
    cp.setAllLayersChanged(); // what a connect does
    EXPECT_FALSE(cp.isLayerChanged(kCpLayerTrans));
    uint8_t b[22];
    EXPECT_EQ(cp.mapURIDTable(b, sizeof b), 0u);
}

// The change is made before the copy and cleared in the source afterwards, which shows that the
// copy carries its own marks. The last link has no prototype and therefore no physical set to read
// into.
TEST_F(ComParamsTest, CopyIsIndependentAndPhysicalValuesFlowToTheController) {
    CComParams work(1, 2, 5, &canPhys, 0);
    work.clearAllChanged();
    U32Item baud(126, 250000);
    ASSERT_EQ(work.setComParam(&baud.item, nullptr), PDU_STATUS_NOERROR);
    CComParams active(work);
    EXPECT_TRUE(active.isLayerChanged(kCpLayerPhys));
    work.clearAllChanged();
    EXPECT_TRUE(active.isLayerChanged(kCpLayerPhys));
    EXPECT_TRUE(active.writePhysicalComParams(&canPhys));
    EXPECT_FALSE(active.writePhysicalComParams(&canPhys)); // already there
    uint32_t v = 0;
    EXPECT_EQ(canPhys.getUNUM32(126, &v), PDU_STATUS_NOERROR);
    EXPECT_EQ(v, 250000u);
    CComParams other(1, 2, 5, nullptr, 0);
    EXPECT_EQ(other.readPhysicalComParams(&canPhys), PDU_ERR_FCT_FAILED);
}

TEST_F(ComParamsTest, EngineBlockOfALinkIsAppThenTransport) {
    CComParams cp(1, 2, 5, &canPhys, 0);
    EXPECT_EQ(cp.getByteSetSize(kCpLayerApp) + cp.getByteSetSize(kCpLayerTrans), 159u);
    EXPECT_EQ(cp.getByteSetSize(kCpLayerPhys), 11u);
    EXPECT_EQ(cp.getURIDRecordSize(), 22u);
    EXPECT_EQ(cp.getUniqueRespId(0), 0xFFFFFFFEu);
    EXPECT_EQ(cp.getURIDComParamUNUM32(0, 64), 2024u);
    // Entry 3 does not exist, so the getter falls back to 0 and logs the warning checked below.
    EXPECT_EQ(cp.getUniqueRespId(3), 0u);
    EXPECT_NE(logText().find("URID Table 3 not available"), std::string::npos);
}

} // namespace
} // namespace pdu
