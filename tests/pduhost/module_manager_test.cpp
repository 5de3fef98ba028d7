// The modules pduhost.so presents for the TargetIP lines of its settings, with the simulated
// network answering the pings of the listed addresses.
#include "PduHostApi.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vtest {
namespace {

TEST(ModuleManager, TargetIpLinesThatAnswerBecomePodlinkModulesInKeyOrder) {
    testkit::CTempDir sim("sim_"), apiDir("api_");
    std::ofstream(sim.file("icmp_hosts")) << "127.0.0.1\n127.0.0.2\n127.0.0.3\n127.0.0.5\n";
    setenv("VCI_SIM_DIR", sim.path().c_str(), 1);
    CPduHost host;
    ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(),
                          "[Logging]\nLogLevel=DEBUG\n[SETTING]\n"
                          "TargetIP1=127.0.0.1,Podlink,1234,VCI-A,WLANP2P\n"
                          "TargetIP2=127.0.0.4,Podlink\n"
                          "TargetIP3=127.0.0.2,podlink,5,B,wlan\n"
                          "TargetIP4=127.0.0.5,Gizmo\n"
                          "TargetIP5=127.0.0.3,Podlink\n"
                          "TargetIP6=\n"
                          "TargetIP7=127.0.0.1,Podlink\n"))
        << host.error();
    char options[] = "";
    ASSERT_EQ(host.api.Construct(options, nullptr), 0u);
    PDU_MODULE_ITEM* item = nullptr;
    ASSERT_EQ(host.api.GetModuleIds(&item), 0u);
    ASSERT_NE(item, nullptr);
    struct Want {
        uint32_t hMod;
        const char* name;
        const char* info;
    } want[] = {
        {0x10010000,
         "VendorName='Corvid Marrow GmbH' MVCIFriendlyName='Podlink' "
         "SerialNumber='1234' PersonalVciID='VCI-A'",
         "Interface='WLAN Access Point' IP='127.0.0.1'"},
        {0x10010001,
         "VendorName='Corvid Marrow GmbH' MVCIFriendlyName='Podlink' SerialNumber='5' "
         "PersonalVciID='B'",
         "Interface='WLAN Infrastructur' IP='127.0.0.2'"},
        {0x10010002, "VendorName='Corvid Marrow GmbH' MVCIFriendlyName='Podlink'",
         "Interface='Ethernet' IP='127.0.0.3'"},
    };
    // Fatal on a mismatch, because the loop below reads three entries without looking at the count
    // again.
    ASSERT_EQ(item->NumEntries, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const PDU_MODULE_DATA& d = item->pModuleData[i];
        EXPECT_EQ(d.hMod, want[i].hMod) << i;
        EXPECT_EQ(d.ModuleTypeId, 1u);
        EXPECT_EQ(d.ModuleStatus, PDU_MODST_AVAIL);
        EXPECT_STREQ(d.pVendorModuleName, want[i].name) << i;
        EXPECT_STREQ(d.pVendorAdditionalInfo, want[i].info) << i;
    }
    host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    EXPECT_EQ(host.api.Destruct(), 0u);
    const std::string log = host.apiLog();
    // The module list shows only that lines were left out; the log shows that one failed its ping
    // and that another made no module.
    EXPECT_NE(log.find("specified module seems to be not available (no ping)"), std::string::npos);
    EXPECT_NE(log.find("no module pModul created!"), std::string::npos);
}

} // namespace
} // namespace vtest
