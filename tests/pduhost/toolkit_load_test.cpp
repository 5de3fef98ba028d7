// What PDUConstruct does with each outcome of loading the toolkit libraries: settings that name
// a VCI need the toolkit only when they name the toolkit library too.
#include "PduHostApi.h"

#include "testkit/ProcessMemory.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

// A process that loads the library, constructs it with the toolkit and unloads it, again and
// again, keeps nothing of it on the heap, whether it destructs first or leaves that to the
// unload (which ends the toolkit with every process-wide object of the library still intact).
TEST(ToolkitLoad, LoadingAndUnloadingAgainAndAgainLeavesNothingOnTheHeap) {
    struct Case {
        const char* name;
        bool destruct;
    } cases[] = {{"PDUDestruct before the unload", true}, {"the unload destructs", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::CTempDir sim("sim_"), apiDir("api_");
        std::ofstream(sim.file("icmp_hosts")) << "127.0.0.1\n";
        setenv("VCI_SIM_DIR", sim.path().c_str(), 1);
        const std::string ini = std::string("[Logging]\nLogLevel=ERROR\n[SETTING]\nvxmgr=") +
                                SIM_VXMGR_SO + "\nvxtraceDll=" + VXTRACE_SO + "\n";
        CPduHost host;
        ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(), ini)) << host.error();
        host.unload();
        auto cycle = [&] {
            ASSERT_TRUE(host.reload()) << host.error();
            char options[] = "";
            ASSERT_EQ(host.api.Construct(options, nullptr), 0u);
            if (c.destruct) {
                ASSERT_EQ(host.api.Destruct(), 0u);
            }
            host.unload();
            ASSERT_FALSE(testkit::mappedInThisProcess(apiDir.path() + "/lib/pduhost.so"))
                << "the library stayed loaded";
        };
        // The first rounds fill what the process keeps once (the loader's, the toolkit's).
        for (int i = 0; i < 5 && !HasFailure(); ++i)
            cycle();
        const size_t before = testkit::heapInUseBytes();
        constexpr int kCycles = 200;
        for (int i = 0; i < kCycles && !HasFailure(); ++i)
            cycle();
        const size_t after = testkit::heapInUseBytes();
        // The loader's and the ended threads' own blocks vary by a few hundred bytes.
        EXPECT_LT(after, before + kCycles * (256 + testkit::loaderBytesPerLoad()))
            << "grew by " << (after - before) << " bytes in " << kCycles << " cycles";
    }
}

} // namespace
} // namespace vtest
