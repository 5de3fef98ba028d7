// What PDUConstruct does with each outcome of loading the toolkit libraries: settings that name
// a VCI need the toolkit only when they name the toolkit library too.
#include "PduHostApi.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vtest {
namespace {

TEST(ToolkitLoad, ConstructGoesOnOrFailsByWhatTheSettingsName) {
    struct Case {
        const char* settings;
        uint32_t result;
        const char* logLine;
    } cases[] = {
        {"TargetIP1=127.0.0.1,Podlink\nvxmgr=/nowhere/vxmgr.dll\n", PDU_ERR_FCT_FAILED,
         "Toolkit initialization failed with ERROR: 403"},
        {"TargetIP1=127.0.0.1,Podlink\nvxtraceDll=/nowhere/vxtrace.dll\n", 0, nullptr},
        {"vxtraceDll=/nowhere/vxtrace.dll\n", 0, "Can't locate vxmgr.dll / vxtrace.dll (402) "},
        {"vxmgr=/nowhere/vxmgr.dll\n", 0, "Can't locate vxmgr.dll / vxtrace.dll (403) "},
        {"vxmgr=" SIM_VXMGR_NOPUT_SO "\n", PDU_ERR_FCT_FAILED,
         "Toolkit initialization failed with ERROR: 404"},
        {"vxmgr=" SIM_VXMGR_SO "\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        testkit::CTempDir sim("sim_"), apiDir("api_");
        std::ofstream(sim.file("icmp_hosts")) << "127.0.0.1\n";
        setenv("VCI_SIM_DIR", sim.path().c_str(), 1);
        CPduHost host;
        ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(),
                              std::string("[Logging]\nLogLevel=DEBUG\n[SETTING]\n") + c.settings +
                                  "vxtraceDll=" + VXTRACE_SO + "\n"))
            << host.error();
        char options[] = "";
        EXPECT_EQ(host.api.Construct(options, nullptr), c.result);
        if (c.logLine) {
            EXPECT_NE(host.apiLog().find(c.logLine), std::string::npos) << host.apiLog();
        }
        host.api.Destruct();
    }
}

} // namespace
} // namespace vtest
