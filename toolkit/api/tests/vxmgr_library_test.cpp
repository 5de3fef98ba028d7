// The shipped toolkit library as its callers load it: by path, finding the interface and trace
// libraries beside it, with exactly the toolkit functions exported.
#include "server_env.h"

#include <cstdint>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using Plain = int32_t (*)();
using Version = uint32_t (*)();

TEST(VxmgrLibrary, LoadsWithItsNeighboursAndRunsALifeCycle) {
    testenv::ServerWorld world;
    void* lib = dlopen(VXMGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"VondaToolkitInitialiseToolkit",
                             "VondaToolkitUnInitialiseToolkit",
                             "VondaToolkitIsInitialised",
                             "VondaToolkitGetLastInternalError",
                             "VondaToolkitKillComServer",
                             "VondaToolkitGetToolkitDirectory",
                             "VondaToolkitGetVersion",
                             "VondaToolkitChangeToolkitPassword",
                             "VondaToolkitGetTranslation",
                             "VondaToolkitResetStatus",
                             "VondaToolkitDeleteChar",
                             "VondaToolkitDeleteVCIStruct",
                             "VondaToolkitDeleteVCIStructEx",
                             "VondaToolkitDeleteArrayOfVCIStruct",
                             "VondaToolkitDeleteArrayOfVCIStructEx",
                             "VondaToolkitDeleteArrayOfSoftwareInfo",
                             "VondaToolkitSelectDevice",
                             "VondaToolkitSelectVCI",
                             "VondaToolkitKeyFinder",
                             "VondaToolkitConnect",
                             "VondaToolkitReconnect",
                             "VondaToolkitConnectTesterToVCI",
                             "VondaToolkitReConnectTesterToVCI",
                             "VondaToolkitDisconnect",
                             "VondaToolkitDisconnectTesterFromVCI",
                             "VondaToolkitIsChannelConnected",
                             "VondaToolkitIsToolkitConnected",
                             "VondaToolkitIsDevicePresent",
                             "VondaToolkitGetPodVondaPresentFlag",
                             "VondaToolkitGetConnectionState",
                             "VondaToolkitGetDeviceList",
                             "VondaToolkitGetSelectedDevice",
                             "VondaToolkitGetConnectedDevice",
                             "VondaToolkitDeviceGetSelected",
                             "VondaToolkitDeviceGetConnected",
                             "VondaToolkitGetListOfRegisteredPodVondas",
                             "VondaToolkitGetListOfRegisteredPodVondasEx",
                             "VondaToolkitGetVCITable",
                             "VondaToolkitGetVCITableEx",
                             "VondaToolkitGetSelectedVCI",
                             "VondaToolkitGetSelectedVCIEx",
                             "VondaToolkitGetConnectedVCI",
                             "VondaToolkitGetConnectedVCIEx",
                             "VondaToolkitGetDeviceInfo",
                             "VondaToolkitGetVciInfo",
                             "VondaToolkitGetDeviceSoftwareInfo",
                             "VondaToolkitGetPodVondaSoftwareInfo",
                             "VondaToolkitUpdateDeviceList",
                             "VondaToolkitGetTesterID",
                             "VondaToolkitGetToolkitAPIVersion",
                             "VondaToolkitGetToolkitLanguage",
                             "VondaToolkitGetDeviceLanguage",
                             "VondaToolkitCheckLanguage",
                             "VondaToolkitDeviceGetBrand",
                             "VondaToolkitGetDeviceVoltage",
                             "VondaToolkitPmGetVoltage",
                             "VondaToolkitGetIconInformation",
                             "VondaToolkitGetPodVondaConfiguration",
                             "VondaToolkitGetPodVondaConfigurationEx",
                             "VondadeviceInit",
                             "VondadeviceClear",
                             "VondadeviceGetValue",
                             "VondadeviceGetText",
                             "VondadeviceDeleteArray",
                             "VondadeviceGetTextW",
                             "VondadeviceGetValueLong",
                             "VondadevicePutText",
                             "VondadevicePutValue"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The server's own classes stay inside.
    EXPECT_EQ(dlsym(lib, "_ZN2tk15TkToolkitServerEv"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN2tk11TkGetGlobalEv"), nullptr);

    auto fn = [&](const char* name) { return reinterpret_cast<Plain>(dlsym(lib, name)); };
    EXPECT_EQ(fn("VondaToolkitIsInitialised")(), 0);
    EXPECT_EQ(fn("VondaToolkitInitialiseToolkit")(), 0);
    EXPECT_EQ(fn("VondaToolkitIsInitialised")(), 1);
    EXPECT_NE(reinterpret_cast<Version>(dlsym(lib, "VondaToolkitGetVersion"))(), 0u);
    EXPECT_EQ(fn("VondaToolkitUnInitialiseToolkit")(), 0);
    EXPECT_EQ(fn("VondaToolkitIsInitialised")(), 0);
    EXPECT_EQ(fn("VondaToolkitUnInitialiseToolkit")(), 899);
    // A server still running at unload is shut down there.
    EXPECT_EQ(fn("VondaToolkitInitialiseToolkit")(), 0);
    EXPECT_EQ(dlclose(lib), 0);
}

} // namespace
