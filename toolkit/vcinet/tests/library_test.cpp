// Podlink.so as a caller sees it: loaded by name, only its vci* and net* exports visible, its
// settings found in the toolkit's application-data folder.
#include "podlink/podlink.h"

#include "platform/paths.h"
#include "testkit/TempDir.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// The cast is unchecked: F must match the export's real signature, and a missing name gives a null
// pointer that must not be called.
template <class F> F exported(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

// Everything is reached through dlsym, so a function missing from the export table fails here even
// if it exists inside the library.
TEST(PodlinkLibrary, ShowsItsExportsAndReadsTheToolkitSettings) {
    testkit::CTempDir tmp("podlink_lib_");
    ASSERT_TRUE(tmp.ok());
    const std::string dir = tmp.path();
    const std::string folder = dir + "/Corvid Marrow/Toolkit";
    ASSERT_TRUE(plat::makeDirs(folder));
    // GETSTATUS scripts the reply of the status call, so no VCI has to exist at the address used
    // below. The temporary stream closes the file before the library is loaded.
    std::ofstream(folder + "/toolkit.ini") << "[CONN]\nATTACH=100\nGETSTATUS=100 AVAILABLE\n";
    // Set before dlopen, so the library finds the test's folder however early it looks.
    setenv("VCI_PROGRAMDATA", dir.c_str(), 1);

    // RTLD_NOW makes an unresolved symbol fail at this line rather than at a later call.
    // RTLD_LOCAL keeps the library's symbols out of the global scope.
    void* lib = dlopen(PODLINK_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"vciDataInit",
                             "vciDataDeinit",
                             "vciDataDeinitUrgent",
                             "vciDataCopyHandle",
                             "vciDataCopyRelease",
                             "vciDataSetVciIpAddress",
                             "vciDataGetResponseText",
                             "vciDirectSend",
                             "vciDirectSendBuffer",
                             "vciTracef",
                             "vciMulticastSetFnTrace",
                             "vciConnGetStatus",
                             "vciConnAttach",
                             "vciConnReattach",
                             "vciConnKeepAlive",
                             "vciConnClose",
                             "vciConnCloseInternal",
                             "vciInternalWaitUntilAvailable",
                             "vciSystemCheckConnectionCount",
                             "vciAnalysePing",
                             "netInit",
                             "netExit"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "_ZN4plat6monoUsEv"), nullptr); // the platform layer stays inside

    EXPECT_EQ(exported<uint32_t (*)()>(lib, "vciGetDllVersion")(), 0x01063200u);
    auto init = exported<VciHandle (*)()>(lib, "vciDataInit");
    auto setAddress = exported<int32_t (*)(VciHandle, const char*)>(lib, "vciDataSetVciIpAddress");
    auto status = exported<int32_t (*)(VciHandle, char*, int32_t, char*, int32_t, char*, int32_t)>(
        lib, "vciConnGetStatus");
    auto deinit = exported<int32_t (*)(VciHandle)>(lib, "vciDataDeinit");
    VciHandle h = init();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(setAddress(h, "10.0.0.9"), 0);
    char state[16] = {};
    // The two other outputs are passed as null with size 0: a caller may ask for the state alone.
    EXPECT_EQ(status(h, state, sizeof state, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(state, "AVAILABLE");
    EXPECT_EQ(deinit(h), 0);
    // The first call ended the handle, so a second one is refused with -1.
    EXPECT_EQ(deinit(h), -1);
    // Comes last, since the function pointers above are invalid once the library is unloaded.
    dlclose(lib);
}

} // namespace
