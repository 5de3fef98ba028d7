// The link operations of the EFLO, TRX4410 and Zephra modules against the scripted engine:
// ComParams set through the link with the API log telling whether they changed, and the filter
// IOCTLs, of which only the EFLO module's filter start waits for the link's last update.
#include "FakeEngineFixture.h"
#include "Occurrences.h"

#include "vcimsg/vci_msg.h"

namespace vtest {
namespace {

struct ModuleRow {
    const char* target;
    uint32_t typeId;
    bool filterStartWaits;
};

void PrintTo(const ModuleRow& row, std::ostream* os) {
    *os << row.target;
}

class EngineModuleOpsTest : public FakeEngineFixture,
                            public ::testing::WithParamInterface<ModuleRow> {
  protected:
    void SetUp() override { startWith("", GetParam().target); }
    size_t filterMessages() {
        size_t n = 0;
        for (const Msg& m : engine.received())
            n += !m.empty() && m[0] == VCI_CMD_FILTER;
        return n;
    }
};

TEST_P(EngineModuleOpsTest, ComParamsAndFiltersGoThroughTheLinkByTheModulesRules) {
    EXPECT_EQ((hMod >> 16) & 0xFFFu, GetParam().typeId);
    uint32_t hCll = 0;
    ASSERT_EQ(host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll), 0u) << host.apiLog();

    // The API log tells a changed value from one set again.
    const size_t changed = occurrences(host.apiLog(), "ComParam value has changed");
    const size_t same = occurrences(host.apiLog(), "ComParam value has NOT changed");
    EXPECT_EQ(host.setU32(hMod, hCll, "CP_P2Max", 123400), 0u);
    EXPECT_EQ(host.setU32(hMod, hCll, "CP_P2Max", 123400), 0u);
    EXPECT_EQ(occurrences(host.apiLog(), "ComParam value has changed"), changed + 1);
    EXPECT_EQ(occurrences(host.apiLog(), "ComParam value has NOT changed"), same + 1);
    EXPECT_EQ(host.setU32(hMod, 0x2000FFFFu, "CP_P2Max", 1000), uint32_t(PDU_ERR_INVALID_HANDLE));

    PDU_IO_FILTER_DATA f{PDU_FLT_PASS, 1, 1, {0xFF}, {0x62}};
    PDU_IO_FILTER_LIST list{1, &f};
    PDU_DATA_ITEM filters{PDU_IT_IO_FILTER, &list};
    UNUM32 number = 1;
    PDU_DATA_ITEM one{PDU_IT_IO_UNUM32, &number};
    EXPECT_EQ(host.api.IoCtl(hMod, PDU_HANDLE_UNDEF, ioctlId("PDU_IOCTL_START_MSG_FILTER"),
                             &filters, nullptr),
              uint32_t(PDU_ERR_INVALID_HANDLE));
    const size_t waits = occurrences(host.apiLog(), "update complete event=");
    ASSERT_EQ(host.api.IoCtl(hMod, hCll, ioctlId("PDU_IOCTL_START_MSG_FILTER"), &filters, nullptr),
              0u);
    EXPECT_EQ(filterMessages(), 1u);
    EXPECT_EQ(occurrences(host.apiLog(), "update complete event="),
              waits + (GetParam().filterStartWaits ? 1 : 0));
    // Stopping and clearing never wait.
    EXPECT_EQ(host.api.IoCtl(hMod, hCll, ioctlId("PDU_IOCTL_STOP_MSG_FILTER"), &one, nullptr), 0u);
    EXPECT_EQ(host.api.IoCtl(hMod, hCll, ioctlId("PDU_IOCTL_CLEAR_MSG_FILTER"), nullptr, nullptr),
              0u);
    EXPECT_EQ(host.api.IoCtl(hMod, PDU_HANDLE_UNDEF, ioctlId("PDU_IOCTL_CLEAR_MSG_FILTER"), nullptr,
                             nullptr),
              uint32_t(PDU_ERR_INVALID_HANDLE));
    EXPECT_EQ(occurrences(host.apiLog(), "update complete event="),
              waits + (GetParam().filterStartWaits ? 1 : 0));

    // Off the connection the module refuses before it looks at the link.
    ASSERT_EQ(host.api.ModuleDisconnect(hMod), 0u);
    EXPECT_EQ(host.setU32(hMod, hCll, "CP_P2Max", 1000), uint32_t(PDU_ERR_MODULE_NOT_CONNECTED));
    PDU_UNIQUE_RESP_ID_TABLE_ITEM empty{PDU_IT_UNIQUE_RESP_ID_TABLE, 0, nullptr};
    EXPECT_EQ(host.api.SetUniqueRespIdTable(hMod, hCll, &empty),
              uint32_t(PDU_ERR_MODULE_NOT_CONNECTED));
}

INSTANTIATE_TEST_SUITE_P(Modules, EngineModuleOpsTest,
                         ::testing::Values(ModuleRow{"127.0.0.1,EFLO", 2, true},
                                           ModuleRow{"127.0.0.1,TRX4410", 3, false},
                                           ModuleRow{"127.0.0.1,ZephraConnect", 5, false}),
                         [](const auto& info) {
                             return std::string(info.param.target).substr(10);
                         });

} // namespace
} // namespace vtest
