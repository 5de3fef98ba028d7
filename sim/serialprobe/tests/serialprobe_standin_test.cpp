#include "testkit/TempDir.h"

#include <cstdint>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(SerialProbeStandIn, NamesTheScriptedHolderWithinTheBuffer) {
    testkit::CTempDir sim("probe_sim_");
    setenv("VCI_SIM_DIR", sim.path().c_str(), 1);
    std::ofstream(sim.file("serialprobe.ini")) << "[Ports]\nCOM3=Terminal Program\n";
    void* lib = dlopen(SERIALPROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Probe = int32_t (*)(int32_t, char*, int32_t);
    auto probe = reinterpret_cast<Probe>(dlsym(lib, "fnSerialProbe"));
    ASSERT_NE(probe, nullptr);
    char name[256] = "x";
    probe(3, name, sizeof name);
    EXPECT_STREQ(name, "Terminal Program");
    probe(4, name, sizeof name);
    EXPECT_STREQ(name, "");
    char tiny[5];
    probe(3, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Term");
    unsetenv("VCI_SIM_DIR");
}

} // namespace
