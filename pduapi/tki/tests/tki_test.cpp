// The toolkit interface against the stand-in toolkit library (which records every call) and the
// real trace library, whose session log the test starts.
#include "pdutki/PackageVersion.h"
#include "pdutki/Tki.h"

#include "platform/paths.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pdu {
namespace {

using testkit::readFile;

// The handle is opened on first use and kept for the whole process. The settings name the same
// file, and dlopen gives one loaded instance per file, so modes and log file set through this
// handle also hold for what the interface traces.
void* traceLibrary() {
    static void* h = dlopen(VXTRACE_SO, RTLD_NOW);
    return h;
}

// The result is not checked here; a missing export gives a null pointer that fails only when
// called.
template <class F> F traceFn(const char* name) {
    return reinterpret_cast<F>(dlsym(traceLibrary(), name));
}

// Makes an archive with a single deflated entry. A failed ASSERT leaves only this function, so the
// calling test goes on and fails later at its own checks.
void writeZip(const std::string& path, const std::string& entry, const std::string& content) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(z, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    zipWriteInFileInZip(z, content.data(), unsigned(content.size()));
    zipCloseFileInZip(z);
    zipClose(z, nullptr);
}

class Tki : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static, so the value is taken once, before the first test redirects TMPDIR. An unset
        // variable and an empty one both become the empty text, and TearDown then unsets it.
        static const std::string originalTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        originalTmp_ = originalTmp;
        for (const char* d : {"lib", "sim", "logs", "tmp", "run"})
            mkdir(dir_.file(d).c_str(), 0700);
        setenv("VCI_SIM_DIR", dir_.file("sim").c_str(), 1);
        setenv("VCI_RUNTIME_DIR", dir_.file("run").c_str(), 1);
        setenv("TMPDIR", dir_.file("tmp").c_str(), 1);
        // Settings and package must exist before a test calls init() or TKI_Connect. Tests that
        // need others overwrite them.
        settings("");
        package("1.8.16.0");
        ASSERT_NE(traceLibrary(), nullptr) << dlerror();
        auto setMode = traceFn<void (*)(int32_t, int32_t)>("traceSetMode");
        for (int mode : {0, 2, 7, 9})
            setMode(mode, 1);
        auto setLog =
            traceFn<int32_t (*)(const char*, const char*, const char*)>("traceSetLogfileA");
        ASSERT_EQ(setLog((dir_.file("logs") + "/").c_str(), "Toolkit", "1"), 1);
    }
    // The exit comes first, so that it still runs with the test's log and folders in place. Its
    // result is ignored because a test may have left already, or never have initialised.
    void TearDown() override {
        TKI_Exit();
        traceFn<int32_t (*)(const char*, const char*, const char*)>("traceSetLogfileA")(
            nullptr, nullptr, nullptr);
        if (originalTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", originalTmp_.c_str(), 1);
    }

    std::string settingsPath() const { return dir_.file("pduhost.INI"); }
    std::string ownLibrary() const { return dir_.file("lib/pduhost.so"); }
    // Replaces the whole file. The extra text follows the [SETTING] keys, so it can add keys to
    // that section or open a new one.
    void settings(const std::string& extra, const char* vxmgr = SIM_VXMGR_SO) {
        std::ofstream(settingsPath())
            << "[SETTING]\nvxtraceDll=" << VXTRACE_SO << "\nvxmgr=" << vxmgr << "\n"
            << extra;
    }
    // Also restores a package that a test has deleted. The entry is spelled Version.TXT although
    // the default VersionFile key is version.txt, so the tests rely on the lookup accepting either
    // spelling.
    void package(const std::string& version) {
        unlink(dir_.file("lib/pduapi_powerqlx.zip").c_str());
        writeZip(dir_.file("lib/pduapi_powerqlx.zip"), "Version.TXT",
                 "[VERSION]\nPackage=" + version + "\n");
    }
    // The folders are made one level at a time because mkdir creates no parents; on later calls
    // they exist already and the error is ignored.
    void vciVersion(const std::string& version) {
        mkdir(dir_.file("sim/vxmgr_vci").c_str(), 0700);
        mkdir(dir_.file("sim/vxmgr_vci/pdufw").c_str(), 0700);
        std::ofstream(dir_.file("sim/vxmgr_vci/pdufw/version.txt"))
            << "[VERSION]\nPackage=" << version << "\n";
    }
    void device(const std::string& ini) { std::ofstream(dir_.file("sim/vxmgr.ini")) << ini; }
    std::string calls() const { return readFile(dir_.file("sim/vxmgr_calls.log")); }
    void clearCalls() const { unlink(dir_.file("sim/vxmgr_calls.log").c_str()); }
    // Joins the files in logs in whatever order the folder lists them, so tests search for single
    // lines and do not compare the whole text. Nothing empties it between the cases of a test.
    std::string trace() const {
        std::string all;
        if (DIR* d = opendir(dir_.file("logs").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') all += readFile(dir_.file("logs/") + e->d_name);
            closedir(d);
        }
        return all;
    }
    int32_t init() { return TKI_Init(settingsPath(), ownLibrary()); }
    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    testkit::CTempDir dir_{"tki_"};
    std::string originalTmp_;
};

TEST(PackageVersion, FirstThreeNumbersDecideTheUpload) {
    struct Case {
        const char *vci, *pkg;
        bool upload;
    } cases[] = {
        {"1.8.16.0", "1.8.15.0", false}, {"1.8.16.0", "1.9.0.0", true},
        {"12.3.4.5", "12.3.4.5", false}, {"1.8.15.0", "1.8.16.0", true},
        {"1.8.17.0", "1.8.16.0", false}, {"2.8.16.0", "1.8.16.0", true},
        {"", "1.8.16.0", true},          {"1.8.16.0", "", true},
        {"1.8", "1.8.0.0", false},       {"257.8.16", "1.8.16.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mustUploadPackage(c.vci, c.pkg), c.upload) << c.vci << " vs " << c.pkg;
}

TEST_F(Tki, PackageGoesToTheVciOnlyWhenItsEngineIsOlderOrAbsent) {
    struct Case {
        const char* vci; // null: no version file (the download's result instead)
        const char* downloadResult;
        bool upload;
        const char* traceLine;
    } cases[] = {
        {"1.8.15.0", nullptr, true,
         "Firmwareversion Device 1.8.15.0 - 1.8.15, Package 1.8.16.0 - 1.8.16, Update necessary 1"},
        {"1.9.0.0", nullptr, true,
         "Device 1.9.0.0 - 1.9.0, Package 1.8.16.0 - 1.8.16, Update necessary 1"},
        {nullptr, "242", true, "Device  - 0.0.0, Package 1.8.16.0 - 1.8.16, Update necessary 1"},
        {nullptr, "603", true, "Update necessary 1"},
        {nullptr, "610", true, "Update necessary 1"},
        {"1.8.16.0", nullptr, false,
         "Device 1.8.16.0 - 1.8.16, Package 1.8.16.0 - 1.8.16, Update necessary 0"},
        {"1.8.17.0", nullptr, false, "Update necessary 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vci ? c.vci : c.downloadResult);
        // Without this the file of the case before would still be there, and a case with a null
        // version would read it.
        unlink(dir_.file("sim/vxmgr_vci/pdufw/version.txt").c_str());
        if (c.vci) vciVersion(c.vci);
        // The results 242, 603 and 610 all count as "no version on the VCI" and lead to an upload.
        // Other codes end the connect, as 511 does in the failure test further down.
        device(c.downloadResult ? std::string("[results]\nVondaToolkitDownloadFileFromDevice=") +
                                      c.downloadResult
                                : "");
        clearCalls();
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(TKI_Connect("Podlink PFW", 1), 0);
        const std::string log = calls();
        EXPECT_TRUE(has(log, "VondaToolkitConnect 1 PDU API"));
        EXPECT_TRUE(has(log, "VondaToolkitDownloadFileFromDevice 1 pdufw/version.txt"));
        // Deletion and upload are both compared with the same flag: the old folder is removed
        // exactly when a new package follows.
        EXPECT_EQ(has(log, "VondaToolkitDeleteDirectoryOnDevice 1 pdufw"), c.upload);
        EXPECT_EQ(has(log, "VondaToolkitApplicationUpload 1 " +
                               dir_.file("lib/pduapi_powerqlx.zip") + " pdufw"),
                  c.upload);
        EXPECT_TRUE(has(log, "VondaToolkitApplicationStart 1 pdufw 0"));
        // The version must be fetched before the application runs. A missing download would give
        // npos and fail this check too.
        EXPECT_LT(log.find("VondaToolkitDownloadFileFromDevice"),
                  log.find("VondaToolkitApplicationStart"));
        EXPECT_TRUE(has(trace(), c.traceLine)) << trace();
        EXPECT_EQ(TKI_Disconnect(1), 0);
        EXPECT_TRUE(has(calls(), "VondaToolkitApplicationStop 1"));
        EXPECT_EQ(TKI_Exit(), 0);
    }
}

TEST_F(Tki, VersionFileIsNeverWrittenToAPathOthersCanPredict) {
    // A file planted where a shared temporary copy would go stays as it is.
    const std::string victim = dir_.file("victim");
    std::ofstream(victim) << "keep";
    // Both spellings are planted, the one of the package's entry and the one of the VCI's file,
    // since either could be used as a temporary name.
    ASSERT_EQ(symlink(victim.c_str(), dir_.file("tmp/Version.TXT").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir_.file("tmp/version.txt").c_str()), 0);
    vciVersion("1.8.16.0");
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(TKI_Connect("Podlink PFW", 1), 0);
    EXPECT_EQ(readFile(victim), "keep");
    // The VCI's copy went to a private file, removed again.
    DIR* d = opendir(dir_.file("tmp").c_str());
    int files = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++files;
    closedir(d);
    // The two files are the planted links themselves; a private copy left behind would make three.
    EXPECT_EQ(files, 2);
    // Only the start of the name is checked, as the rest differs from run to run. It also shows
    // that TMPDIR is honoured.
    EXPECT_TRUE(has(calls(), "VondaToolkitDownloadFileFromDevice 1 pdufw/version.txt " +
                                 dir_.file("tmp/PDU")));
}

TEST_F(Tki, LoadAndConnectFailuresAnswerTheirCodes) {
    // Before init() both calls must answer this code without needing a loaded library.
    EXPECT_EQ(TKI_Connect("Podlink PFW", 1), kTkiNotInitialised);
    EXPECT_EQ(TKI_Exit(), kTkiNotInitialised);
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(has(trace(), "Init Toolkit is done"));
    EXPECT_EQ(init(), kTkiAlreadyLoaded);

    struct Case {
        const char* ini;
        bool removePackage;
        int32_t result;
        const char* traceLine;
    } cases[] = {
        {"[device]\nSelected=0\n", false, kTkiNoDevice, "No device selected"},
        {"", true, kTkiNoPackage, "Firmwarefile doesn't exist"},
        {"[results]\nVondaToolkitConnect=511\n", false, kTkiWrongState, "Can't connect to VCI"},
        {"[results]\nVondaToolkitDownloadFileFromDevice=511\n", false, kTkiWrongState,
         "Can't load file pdufw/version.txt from VCI"},
        {"[results]\nVondaToolkitApplicationUpload=511\n", false, kTkiWrongState,
         "Can't upload firmware"},
        {"[results]\nVondaToolkitApplicationStart=511\n", false, kTkiWrongState,
         "Can't start application pdufw"},
    };
    // All rows use channel 1 after a single init(), so a failed connect must leave the channel
    // free for the next one; the successful connect after the loop depends on that too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traceLine);
        device(c.ini);
        if (c.removePackage) unlink(dir_.file("lib/pduapi_powerqlx.zip").c_str());
        clearCalls();
        EXPECT_EQ(TKI_Connect("Podlink PFW", 1), c.result);
        EXPECT_TRUE(has(trace(), c.traceLine));
        // Only rows that end in kTkiWrongState may have reached the start. Without a device or a
        // package the application must not be started at all.
        EXPECT_FALSE(has(calls(), "VondaToolkitApplicationStart 1 pdufw 0") &&
                     c.result != kTkiWrongState);
        package("1.8.16.0");
    }
    // A channel already connected: nothing is uploaded or started.
    device("");
    ASSERT_EQ(TKI_Connect("Podlink PFW", 1), 0);
    // The first connect has logged its own upload and start; they are removed so that the prefix
    // searched below can only come from the second.
    clearCalls();
    EXPECT_EQ(TKI_Connect("Podlink PFW", 1), kTkiWrongState);
    EXPECT_FALSE(has(calls(), "VondaToolkitApplication"));
}

// Every refused init() must leave the interface unloaded, or the next one would answer
// kTkiAlreadyLoaded instead of its own code.
TEST_F(Tki, LibrariesThatAreMissingOrIncompleteAreRefused) {
    settings("", "/nowhere/vxmgr.dll");
    EXPECT_EQ(init(), kTkiNoToolkitLibrary);
    EXPECT_TRUE(has(trace(), "Could not load vxmgr.dll from '/nowhere/vxmgr.dll'"));
    settings("", SIM_VXMGR_NOPUT_SO);
    // This library loads but does not offer every function; a single missing one is enough to
    // refuse it.
    EXPECT_EQ(init(), kTkiMissingFunction);
    EXPECT_TRUE(has(trace(), "Could not instantiate one function from vxmgr"));
    EXPECT_FALSE(TKI_IsInitialised());
    // Names without a folder are looked for beside the library; ".dll" reads as ".so".
    std::ofstream(settingsPath()) << "[SETTING]\nvxtraceDll=missing.dll\n";
    EXPECT_EQ(init(), kTkiNoTraceLibrary);
    ASSERT_EQ(symlink(VXTRACE_SO, dir_.file("lib/vxtrace.so").c_str()), 0);
    ASSERT_EQ(symlink(SIM_VXMGR_SO, dir_.file("lib/vxmgr.so").c_str()), 0);
    // The settings still name missing.dll and have no vxmgr key, so this succeeds only because the
    // default names are found in the library's folder.
    EXPECT_EQ(init(), 0);
    // Only the ending changes; the case of the name is kept.
    EXPECT_EQ(toolkitLibraryPath("VXMGR.DLL", "/a/b/pduhost.so"), "/a/b/VXMGR.so");
    // Backslashes become slashes. A path with a drive letter does not start with a slash, so it
    // counts as relative and is placed under the library's folder.
    EXPECT_EQ(toolkitLibraryPath("C:\\x\\vxmgr.dll", "/a/pduhost.so"), "/a/C:/x/vxmgr.so");
    EXPECT_EQ(toolkitLibraryPath("/opt/vxmgr.dll", "/a/pduhost.so"), "/opt/vxmgr.so");
}

TEST_F(Tki, AbsentSettingsFileGetsThePackageKeysWithTheirDefaults) {
    ASSERT_EQ(init(), 0);
    // Removed after init(), so it is the connect that must write the file anew. The section takes
    // its name from the first argument of TKI_Connect.
    unlink(settingsPath().c_str());
    EXPECT_EQ(TKI_Connect("Podlink PFW", 1), 0);
    const std::string ini = readFile(settingsPath());
    EXPECT_TRUE(has(ini, "[Podlink PFW]"));
    EXPECT_TRUE(has(ini, "Firmware=pduapi_powerqlx.zip"));
    EXPECT_TRUE(has(ini, "VersionFile=version.txt"));
    EXPECT_TRUE(has(ini, "Executable=pdufw"));
    EXPECT_TRUE(has(ini, "Driver="));
}

// Part type 2 is answered as 0 with a good result, whereas without a selected device the value is
// 0 and the result is an error. Callers therefore need the result to tell the two apart.
TEST_F(Tki, DeviceQueriesReadTheSelectedOrConnectedVci) {
    ASSERT_EQ(init(), 0);
    struct Case {
        const char* ini;
        int32_t partType;
        int32_t partResult; // 0 or not 0
    } parts[] = {
        {"[device]\nPartType=1\n", 1, 0},
        {"[device]\nPartType=2\n", 0, 0},
        {"[device]\nPartType=3\n", 3, 0},
        {"[device]\nPartType=4\n", 4, 0},
        {"[device]\nSelected=0\nPartType=1\n", 0, 1},
    };
    for (const Case& c : parts) {
        device(c.ini);
        // Starts at -1 so that a 0 afterwards proves the call wrote the value, even when it fails.
        int32_t v = -1;
        const int32_t r = TKI_GetPartType(&v, 1);
        EXPECT_EQ(v, c.partType) << c.ini;
        EXPECT_EQ(r != 0, c.partResult != 0) << c.ini;
    }
    device("[device]\nSerial=185000\nWorkingState=3\nMedium=1\nWlanFlags=3\n"
           "AdhocIp=10.0.0.1\nInfraIp=10.0.0.2\nLanIp=10.0.0.3\n");
    int32_t serial = 0, ws = 0;
    EXPECT_EQ(TKI_GetSerialnumber(&serial, 1), 0);
    EXPECT_EQ(serial, 185000);
    EXPECT_EQ(deviceFamilyFromSerial(serial), 3);
    // A working state of 3 is reported through the result code.
    EXPECT_EQ(TKI_GetWorkingState(&ws, 1), kTkiBadWorkingState);
    // On success the text belongs to the caller, who releases it with free.
    char* ip = nullptr;
    ASSERT_EQ(TKI_GetIpAddress(&ip, 1), 0);
    EXPECT_STREQ(ip, "10.0.0.2"); // the infrastructure address read last wins
    std::free(ip);
    device("[device]\nMedium=0\nLanIp=10.0.0.3\n");
    ASSERT_EQ(TKI_GetIpAddress(&ip, 1), 0);
    EXPECT_STREQ(ip, "10.0.0.3");
    std::free(ip);
    device("[device]\nSelected=0\n");
    // On failure the pointer is not written, so there is nothing to free.
    char* untouched = nullptr;
    EXPECT_NE(TKI_GetIpAddress(&untouched, 1), 0);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(deviceFamilyFromSerial(-1), 0);
    // With 185000 giving family 3 above, this shows a lower serial falling in another family; a
    // negative serial gives 0.
    EXPECT_EQ(deviceFamilyFromSerial(179999), 1);
}

// Registrations count per process: a disconnect that finds no connection gives back only the
// registration it took, so the one TKI_Init holds for the process stays until TKI_Exit.
TEST_F(Tki, ADisconnectWithoutConnectionKeepsTheProcessRegistered) {
    // Opens the same file the settings name and so shares its registration count. This extra
    // handle also keeps the library loaded after TKI_Exit, so that registered() can still be
    // called then.
    void* library = dlopen(SIM_VXMGR_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto registered = reinterpret_cast<int32_t (*)()>(dlsym(library, "VondaToolkitIsInitialised"));
    ASSERT_EQ(init(), 0);
    device("[results]\nVondaToolkitConnect=511\n");
    EXPECT_EQ(TKI_Connect("Podlink PFW", 1), kTkiWrongState);
    EXPECT_EQ(TKI_Disconnect(1), kTkiWrongState);
    EXPECT_EQ(registered(), 1);
    // A connection's registration is taken over by its disconnect, from any thread.
    device("");
    ASSERT_EQ(TKI_Connect("Podlink PFW", 1), 0);
    int32_t result = -1;
    // The thread is joined before the result is read, so the plain variable needs no lock.
    std::thread([&] { result = TKI_Disconnect(1); }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(registered(), 1);
    clearCalls();
    EXPECT_EQ(TKI_Exit(), 0);
    EXPECT_EQ(registered(), 0);
    EXPECT_EQ(calls(), "VondaToolkitUnInitialiseToolkit\n");
    dlclose(library);
}

TEST_F(Tki, CrashLogIsFetchedBesideTheSettingsFile) {
    ASSERT_EQ(init(), 0);
    mkdir(dir_.file("sim/vxmgr_vci").c_str(), 0700);
    mkdir(dir_.file("sim/vxmgr_vci/pdufw").c_str(), 0700);
    std::ofstream(dir_.file("sim/vxmgr_vci/pdufw/crash.log")) << "backtrace";
    EXPECT_EQ(TKI_LoadCrashLog(1), 0);
    EXPECT_EQ(readFile(dir_.file("crash.log")), "backtrace");
    unlink(dir_.file("sim/vxmgr_vci/pdufw/crash.log").c_str());
    // The toolkit's own code for the failed download is passed through unchanged.
    EXPECT_EQ(TKI_LoadCrashLog(1), 610);
}

// The toolkit library itself, found by its default name beside the library with its own
// neighbours, in a toolkit world of the test's (no discovery).
class RealToolkit : public Tki {
  protected:
    void SetUp() override {
        Tki::SetUp();
        const std::string built = plat::dirName(VXMGR_SO);
        for (const char* name : {"vxmgr.so", "Podlink.so", "vxtrace.so"})
            ASSERT_EQ(symlink((built + "/" + name).c_str(),
                              dir_.file(std::string("lib/") + name).c_str()),
                      0);
        const std::string folder = dir_.file("data/Corvid Marrow/Toolkit");
        // Parents come before children, as mkdir makes one level only.
        for (const char* d : {"data", "data/Corvid Marrow", "data/Corvid Marrow/Toolkit"})
            mkdir(dir_.file(d).c_str(), 0700);
        std::ofstream(folder + "/toolkit.ini")
            << "[COMServer Settings]\nDoTracing=0\nZipLogFiles=0\nMulticast_LAN=0\n"
               "Multicast_WLAN=0\nBroadcast_LAN=0\nBroadcast_WLAN=0\nPingTime=0\n"
               "[Directory]\nDevicePool="
            << dir_.file("toolkit_devices.ini") << "\n";
        setenv("VCI_PROGRAMDATA", dir_.file("data").c_str(), 1);
        setenv("VCI_GLOBAL_RUNTIME_DIR", dir_.file("run").c_str(), 1);
        // With no library names in the settings, init() has to find the linked libraries in lib by
        // their default names.
        std::ofstream(settingsPath()) << "[SETTING]\n";
        // Loaded through the same path init() will use, so registered_ reads the count that the
        // interface changes.
        library_ = dlopen(dir_.file("lib/vxmgr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        registered_ = reinterpret_cast<int32_t (*)()>(dlsym(library_, "VondaToolkitIsInitialised"));
    }
    void TearDown() override {
        // The exit in the base class runs while this handle still holds the library; only then is
        // the handle closed.
        Tki::TearDown();
        if (library_) dlclose(library_);
    }
    void* library_ = nullptr;
    int32_t (*registered_)() = nullptr;
};

TEST_F(RealToolkit, AllItsFunctionsAreBoundAndItsRegistrationsAreThoseOfTheProcess) {
    // The toolkit then rules the trace of the process (off in this world).
    ASSERT_EQ(init(), 0) << trace();
    EXPECT_EQ(registered_(), 1);
    // Nothing is selected in this world: the channel's state cannot be read.
    int32_t part = -1;
    // The error must still set the value to 0, in place of the -1 given before.
    EXPECT_NE(TKI_GetPartType(&part, 1), 0);
    EXPECT_EQ(part, 0);
    EXPECT_EQ(TKI_Connect("Podlink PFW", 1), kTkiWrongState);
    // Another thread of the process is registered with it, and its disconnect of a channel
    // without connection leaves the process's registration.
    int32_t otherThread = -1, disconnect = -1;
    // The results are only stored in the thread and checked after the join.
    std::thread([&] {
        otherThread = registered_();
        disconnect = TKI_Disconnect(1);
    }).join();
    EXPECT_EQ(otherThread, 1);
    EXPECT_EQ(disconnect, kTkiWrongState);
    EXPECT_EQ(registered_(), 1);
    // The exit gives back every registration of the process.
    EXPECT_EQ(TKI_Exit(), 0);
    EXPECT_EQ(registered_(), 0);
}

} // namespace
} // namespace pdu
