// The shipped toolkit library as its callers load it: by path, finding the interface and trace
// libraries beside it, with exactly the toolkit functions exported.
#include "server_env.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Plain = int32_t (*)();
using Version = uint32_t (*)();

// Every trace file the server wrote below the world's folder, one after the other.
std::string traceFiles(const std::string& folder) {
    std::string all;
    // The order of the files is unspecified, so callers may only search the joined text for single
    // lines and not rely on the sequence between files.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file() || e.path().extension() != ".log") continue;
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

TEST(VxmgrLibrary, LoadsWithItsNeighboursAndRunsALifeCycle) {
    testenv::ServerWorld world;
    // RTLD_NOW resolves all undefined symbols at once, so a neighbour that is missing or does not
    // fit fails here and not at a later call. RTLD_LOCAL keeps the library's symbols from serving
    // libraries loaded afterwards.
    void* lib = dlopen(VXMGR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Looked up by their plain names, so each function needs C linkage. The loop uses EXPECT, so
    // one run names every missing function and not just the first.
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
    // These are the mangled names of tk::TkToolkitServer() and tk::TkGetGlobal(). As null is the
    // expected answer, a renamed function or a changed parameter list has to be followed here, or
    // the check no longer looks for the real function.
    EXPECT_EQ(dlsym(lib, "_ZN2tk11TkGetGlobalEv"), nullptr);

    // Fits only functions without parameters that return int32_t. VondaToolkitGetVersion returns
    // an unsigned value and is cast to its own type below.
    auto fn = [&](const char* name) { return reinterpret_cast<Plain>(dlsym(lib, name)); };
    EXPECT_EQ(fn("VondaToolkitIsInitialised")(), 0);
    EXPECT_EQ(fn("VondaToolkitInitialiseToolkit")(), 0);
    EXPECT_EQ(fn("VondaToolkitIsInitialised")(), 1);
    EXPECT_NE(reinterpret_cast<Version>(dlsym(lib, "VondaToolkitGetVersion"))(), 0u);
    EXPECT_EQ(fn("VondaToolkitUnInitialiseToolkit")(), 0);
    EXPECT_EQ(fn("VondaToolkitIsInitialised")(), 0);
    // The one initialisation has already been given back, so a second release is refused with 899
    // instead of being counted below zero.
    EXPECT_EQ(fn("VondaToolkitUnInitialiseToolkit")(), 899);
    // A server still running at unload is shut down there.
    EXPECT_EQ(fn("VondaToolkitInitialiseToolkit")(), 0);
    // The result tells only that the handle was given back. That the running server really ended
    // is read from its trace in the next test.
    EXPECT_EQ(dlclose(lib), 0);
}

} // namespace

namespace {

// glibc keeps a library mapped after dlclose while a thread that gave it a thread-local
// destructor lives (the platform's timed mutexes do), and then finalises it at the process's
// end: the shutdown is checked in a program of its own, whichever of the two it is.
TEST(VxmgrLibrary, LettingTheLibraryGoWithARunningServerShutsItDown) {
    testenv::ServerWorld world;
    ::mkdir(world.file("logs").c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the peer starts. Tracing has to be switched on here because the trace files are the only
    // evidence this test has of the shutdown.
    std::ofstream(world.file("Corvid Marrow/Toolkit/toolkit.ini"))
        << "[COMServer Settings]\nDoTracing=1\nTraceNoTraceWin=1\nZipLogFiles=0\n"
        << "[Directory]\nLogfiles=" << world.file("logs") << "/\n";
    testkit::CChildProcess peer;
    // The peer initialises the toolkit twice and never uninitialises it, so the server still has
    // registrations open when the library goes.
    ASSERT_TRUE(peer.start(VXMGR_UNLOAD_PEER, {VXMGR_LIBRARY}, {}, world.file("peer.out")));
    // The peer must have ended before the trace is read: the library may be finalised only at the
    // end of the process, after dlclose has returned. An exit code of 0 means that loading, both
    // initialisations and dlclose succeeded.
    EXPECT_EQ(peer.wait(60000), 0);
    const std::string trace = traceFiles(world.file("logs"));
    // Both lines are needed: the first shows that the shutdown came from the unload, the second
    // that the server's end was traced as well.
    EXPECT_NE(trace.find("Emergency shutdown of DLL-Server"), std::string::npos) << trace;
    EXPECT_NE(trace.find("End ToolkitServer"), std::string::npos);
}

} // namespace

namespace {

// A toolkit installation of its own: links to the toolkit library and its neighbours, with or
// without the Zephra connect library beside them.
TEST(VxmgrLibrary, TheZephraConnectLibraryIsTakenFromTheToolkitsOwnFolder) {
    for (const bool withLibrary : {true, false}) {
        // Each round has its own world and installation folder, so the log written with the
        // library cannot be found in the round without it.
        testenv::ServerWorld world;
        testkit::CTempDir install("vxmgr_own_");
        // The neighbours are taken from the folder the library was built in, so all three links
        // point to the same build.
        const std::filesystem::path built = std::filesystem::path(VXMGR_LIBRARY).parent_path();
        // The peer loads vxmgr.so through its link, so the folder that counts as the toolkit's own
        // is the one with the links.
        for (const char* name : {"vxmgr.so", "Podlink.so", "vxtrace.so"})
            std::filesystem::create_symlink(built / name, install.file(name));
        // The library is linked under the name TkLoadZephraConnect.so, whatever the built file is
        // called; this link is the only difference between the two installations.
        if (withLibrary)
            std::filesystem::create_symlink(ZEPHRA_FULL, install.file("TkLoadZephraConnect.so"));
        std::ofstream(world.file("zephra.ini")) << "[List]\nEntry1=412345,7,1,127.1.2.3\n";
        testkit::CChildProcess peer;
        std::vector<std::string> args{install.file("vxmgr.so")};
        // With this argument the peer waits until the log exists, at most 3000 * 10 ms = 30 s, so
        // the library is not unloaded before the server's threads have written it. Without the
        // connect library no log is expected, and waiting for one would cost the full 30 s.
        if (withLibrary) args.push_back(world.file("zephra.log"));
        // The environment variable points the peer to this round's world, the folder that holds
        // zephra.ini and is to receive zephra.log.
        ASSERT_TRUE(peer.start(VXMGR_UNLOAD_PEER, args, {{"VCI_SIM_DIR", world.path()}},
                               world.file("peer.out")));
        // The limit of 60 s has to stay above the 30 s the peer may spend waiting for the log.
        EXPECT_EQ(peer.wait(60000), 0);
        std::ifstream in(world.file("zephra.log"));
        std::string first;
        // If the file does not exist the stream has failed and the line stays empty, which is just
        // what the round without the library expects.
        std::getline(in, first);
        EXPECT_EQ(first, withLibrary ? "list 1" : "");
    }
}

} // namespace
