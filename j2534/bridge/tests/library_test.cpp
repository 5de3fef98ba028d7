// The shipped library as applications meet it: copied under its variant's name into a private
// folder with its settings file beside it, loaded with dlopen, called through its exports.
// Each test loads its own copy, so each starts as a fresh process would.
#include "TempDir.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "testkit/ProcessMemory.h"

#include "fakepdu_control.h"
#include "pduapi/pdu_api.h"

#include "j2534/j2534.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <thread>
#include <unistd.h>

namespace {

// Settings that most tests start from: a Brio backend and a device filter with an empty serial
// number. Tests append further sections to it, so it must end with a newline; otherwise an
// appended "[Logging]" would run on into the DeviceName value.
const std::string kBrioIni =
    "[Backend]\nType=Brio\n[DeviceFilter]\nSerialNumber=\nDeviceName=BRIO3-VCI\n";

// Entry points looked up in one loaded copy, filled in by Bridge::loadAgain. A pointer stays null
// when the library did not load or lacks the export, so a test asserts those it depends on before
// calling them. The struct does not own `lib`: copying it copies plain pointers, and a test that
// wants the library unloaded calls dlclose itself.
struct Api {
    void* lib = nullptr;
    PTOPEN open = nullptr;
    PTCLOSE close = nullptr;
    PTCONNECT connect = nullptr;
    PTDISCONNECT disconnect = nullptr;
    PTREADVERSION readVersion = nullptr;
    PTSETPROGRAMMINGVOLTAGE setProgrammingVoltage = nullptr;
    PTGETLASTERROR getLastError = nullptr;

    // Returns the text held for the calling thread, which is why LastErrorIsPerThread calls it
    // from inside other threads. The buffer starts as "unset", so a call that writes nothing can
    // be told from one that writes an empty text. J2534 callers provide 80 bytes for it.
    std::string lastError() const {
        char text[80] = "unset";
        getLastError(text);
        return text;
    }
};

// Only the bytes are copied, so the mode is set afterwards: the host program and the ignition
// helper are copied this way too and could not be started without the execute bit.
void copyFile(const std::string& from, const std::string& to) {
    TempDir::write(to, TempDir::read(from));
    chmod(to.c_str(), 0755);
}

// Fixture that gives each test a temporary folder of its own and points the library's data and
// runtime folders into it. `libPath_` names the copy made by the last load(); loadAgain(),
// sessionLog() and the probe command lines all build on it, so load() has to run first.
class Bridge : public ::testing::Test {
  protected:
    // The variables must be set before the library is loaded, because it writes its loader log
    // below the data folder during the load itself.
    void SetUp() override {
        // "lib" takes the library copy, its settings and its logs; "data" and "run" are handed
        // over through the environment; "host" serves as a program folder or a working folder for
        // a second process.
        for (const char* sub : {"lib", "data", "run", "host"})
            mkdir((dir_ / sub).c_str(), 0755);
        setenv("VCI_PROGRAMDATA", (dir_ / "data").c_str(), 1);
        setenv("VCI_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VCI_PROGRAMDATA");
        unsetenv("VCI_RUNTIME_DIR");
    }

    // Copies the bridge as `name` with `ini` beside it (none when null) and loads it; with
    // `linkTo`, `name` is a symbolic link to a copy of that name in a folder of its own.
    Api load(const std::string& name, const std::string* ini, const std::string& linkTo = "") {
        libPath_ = dir_ / ("lib/" + name);
        if (linkTo.empty()) {
            copyFile(PTBRIDGE_SO, libPath_);
        } else {
            // The result is ignored on purpose, since the folder may already exist from an earlier
            // linked load in the same test.
            mkdir((dir_ / "lib/real").c_str(), 0755);
            copyFile(PTBRIDGE_SO, dir_ / ("lib/real/" + linkTo));
            // Checked with EXPECT because gtest's ASSERT macros return without a value and so
            // cannot be used in a function that returns an Api. The same holds for the dlopen
            // check in loadAgain().
            EXPECT_EQ(symlink((dir_ / ("lib/real/" + linkTo)).c_str(), libPath_.c_str()), 0);
        }
        // The settings take the library's name with another extension, so lib/ptbridge.so gets
        // lib/ptbridge.ini. For a link the file lies beside the link, not beside its target. It is
        // written before the dlopen, so the library can find it from the start of its load.
        if (ini) TempDir::write(plat::stripExtension(libPath_) + ".ini", *ini);
        return loadAgain();
    }
    // Loads the copy the last load made.
    Api loadAgain() {
        Api api;
        // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
        // keeps the copy's symbols out of the global scope, so several copies in one process do
        // not bind to each other.
        api.lib = dlopen(libPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(api.lib, nullptr) << dlerror();
        if (!api.lib) return api;
        api.open = reinterpret_cast<PTOPEN>(dlsym(api.lib, "PassThruOpen"));
        api.close = reinterpret_cast<PTCLOSE>(dlsym(api.lib, "PassThruClose"));
        api.connect = reinterpret_cast<PTCONNECT>(dlsym(api.lib, "PassThruConnect"));
        api.disconnect = reinterpret_cast<PTDISCONNECT>(dlsym(api.lib, "PassThruDisconnect"));
        api.readVersion = reinterpret_cast<PTREADVERSION>(dlsym(api.lib, "PassThruReadVersion"));
        api.setProgrammingVoltage = reinterpret_cast<PTSETPROGRAMMINGVOLTAGE>(
            dlsym(api.lib, "PassThruSetProgrammingVoltage"));
        api.getLastError = reinterpret_cast<PTGETLASTERROR>(dlsym(api.lib, "PassThruGetLastError"));
        return api;
    }
    // The log lies in a Logs folder beside the library and takes its base name: lib/ptbridge.so
    // logs to lib/Logs/ptbridge.log. For a library loaded through a link, the link's name counts.
    std::string sessionLog() const {
        return TempDir::read(
            dir_ / ("lib/Logs/" + plat::stripExtension(plat::baseName(libPath_)) + ".log"));
    }
    // Matches a whole line by requiring a line end on both sides, so "PassThruOpen" is not found
    // inside a longer line. The very first line of a log has no line end before it and can never
    // match; a test for that line has to look at position 0.
    static bool logHas(const std::string& log, const std::string& line) {
        return log.find("\r\n" + line + "\r\n") != std::string::npos;
    }

    TempDir dir_;
    // Path of the copy or link that the last load() made.
    std::string libPath_;
};

// Follows one device through open, second open, close and reopen. The order matters, since the
// same call gives different codes by state: disconnect(3) is an invalid channel while the device
// is open, and a missing device once it is closed.
TEST_F(Bridge, OpenCloseAndTheirErrors) {
    const Api a = load("ptbridge.so", &kBrioIni);
    ASSERT_TRUE(a.open && a.close && a.disconnect);
    uint32_t id = 0;
    EXPECT_EQ(a.open(nullptr, nullptr), ERR_NULL_PARAMETER);
    ASSERT_EQ(a.open(nullptr, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(a.open(nullptr, &id), ERR_DEVICE_IN_USE);
    EXPECT_EQ(a.disconnect(3), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(a.close(1), STATUS_NOERROR);
    EXPECT_EQ(a.close(1), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(a.lastError(), "Device not open.");
    EXPECT_EQ(a.disconnect(3), ERR_DEVICE_NOT_CONNECTED);

    // A wrong device id is refused, and the device is closed all the same.
    ASSERT_EQ(a.open(nullptr, &id), STATUS_NOERROR);
    EXPECT_EQ(a.close(5), ERR_INVALID_DEVICE_ID);
    // Id 0 is accepted for an open device, as the last close below shows, so this code can only
    // mean that the refused close(5) did close the device.
    EXPECT_EQ(a.close(0), ERR_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(a.open(nullptr, &id), STATUS_NOERROR);
    EXPECT_EQ(a.close(0), STATUS_NOERROR) << "device id 0 is accepted";

    const std::string log = sessionLog();
    // rfind with start position 0 succeeds only at the beginning, so this checks the log's first
    // line, which logHas cannot match.
    EXPECT_EQ(log.rfind("Wrapper build: ", 0), 0u);
    EXPECT_TRUE(logHas(log, "[OEM] Detected: VELUM"));
    EXPECT_TRUE(logHas(log, "PassThruOpen"));
    EXPECT_TRUE(logHas(log, "PassThruClose: device not open"));
    // Nothing but the J2534 functions is visible from outside.
    EXPECT_EQ(dlsym(a.lib, "_ZN3ptb8SettingsEv"), nullptr);
    // A lookup also gives null for a name that does not exist, so these mangled names have to
    // follow the library's source, or the check would pass without proving that internals are
    // hidden.
    EXPECT_EQ(dlsym(a.lib, "_ZN4plat10appDataDirB5cxx11Ev"), nullptr);
}

// Without a settings file the load still succeeds, and the failure surfaces at PassThruOpen. The
// application gets a general text that refers to the log; the log names the actual reason.
TEST_F(Bridge, FatalSettingsDenyTheOpenButNotTheLoad) {
    const Api a = load("ptbridge.so", nullptr);
    uint32_t id = 0;
    EXPECT_EQ(a.open(nullptr, &id), ERR_FAILED);
    EXPECT_EQ(a.lastError(), "Configuration error (see log file)");
    const std::string log = sessionLog();
    EXPECT_TRUE(logHas(log, "Configuration fatal: will deny PassThruOpen (not blocking DLL load)"));
    EXPECT_TRUE(logHas(log, "Configuration fatal: PassThruOpen denied"));
    EXPECT_TRUE(logHas(log, "Configuration fatal: [DeviceFilter] section missing"));
}

TEST_F(Bridge, DisabledSessionLogStillWritesTheLoaderLog) {
    const std::string ini = kBrioIni + "[Logging]\nLogEnabled=0\n";
    const Api a = load("ptbridge.so", &ini);
    uint32_t id = 0;
    EXPECT_EQ(a.open(nullptr, &id), STATUS_NOERROR);
    EXPECT_EQ(a.close(id), STATUS_NOERROR);
    struct stat st {};
    // A failing stat proves that not even the Logs folder is created, which is stronger than
    // finding an empty log.
    EXPECT_NE(stat((dir_ / "lib/Logs").c_str(), &st), 0);
    // The whole file is compared, so one load must write exactly one line, and the open and close
    // must add none.
    EXPECT_EQ(TempDir::read(dir_ / "data/Tollan/Marrow_J2534/loader.log"),
              "DllMain attach: variantLocked=Brio\r\n");
}

// The first thread reads before anything has failed, the second after the main thread's close has
// failed. Both must see the initial text, while the main thread keeps its own.
TEST_F(Bridge, LastErrorIsPerThread) {
    const Api a = load("ptbridge.so", &kBrioIni);
    std::string fresh;
    std::thread([&] { fresh = a.lastError(); }).join();
    EXPECT_EQ(fresh, "No error");
    EXPECT_EQ(a.close(1), ERR_DEVICE_NOT_CONNECTED);
    std::string other;
    std::thread([&] { other = a.lastError(); }).join();
    EXPECT_EQ(other, "No error");
    EXPECT_EQ(a.lastError(), "Device not open.");
    // The null call returns an error code but must not store a new text, or the next line would
    // read something other than the close's message.
    EXPECT_EQ(a.getLastError(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(a.lastError(), "Device not open.") << "reading keeps the text";
}

// No open comes first, and the device ids 9, 0 and 3 belong to nothing, so success here shows that
// these exports look at neither.
TEST_F(Bridge, VersionsAndProgrammingVoltageNeedNoOpenDevice) {
    const Api a = load("ptbridge.so", &kBrioIni);
    char fw[80], dll[80], api[80];
    EXPECT_EQ(a.readVersion(9, fw, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(fw, "27.03.26");
    EXPECT_STREQ(dll, "27.03.26");
    EXPECT_STREQ(api, "04.04");
    // Null output pointers are skipped, not reported as an error.
    EXPECT_EQ(a.readVersion(0, nullptr, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(a.setProgrammingVoltage(3, 12, 18000), STATUS_NOERROR);
    // A successful call stores "OK", which differs from the "No error" of a thread that has made
    // no call yet.
    EXPECT_EQ(a.lastError(), "OK");
    EXPECT_TRUE(logHas(sessionLog(), "PassThruSetProgrammingVoltage (store-only)"));
}

// The loads happen in one process and append to one loader log, so the expected text lists them in
// load order. Nothing unloads the earlier copies in between.
TEST_F(Bridge, LoaderLogNamesTheVariantOfTheFileName) {
    load("ptbridge.so", &kBrioIni);
    // A name that merely contains "trx4410" in lower case is not taken for the TRX4410 variant:
    // the second log line still says Brio.
    load("my_trx4410.so", &kBrioIni);
    const std::string trx =
        "[Backend]\nType=TRX4410\n[DeviceFilter]\nSerialNumber=\nDeviceName=TRX4410\n";
    load("TRX4410_J2534.so", &trx);
    // One library installed under several names: a link goes by its own name, not its target's.
    const std::string pdk =
        "[Backend]\nType=PDK\n[DeviceFilter]\nSerialNumber=\nDeviceName=Podlink\n";
    // The link's target is called ptbridge.so, a name that yields Brio in the first load above.
    // Only the link's own name can lead to the PDK line and to a successful open with these PDK
    // settings.
    const Api linked = load("PDK_J2534.so", &pdk, "ptbridge.so");
    uint32_t id = 0;
    EXPECT_EQ(linked.open(nullptr, &id), STATUS_NOERROR) << linked.lastError();
    EXPECT_EQ(linked.close(id), STATUS_NOERROR);
    EXPECT_EQ(TempDir::read(dir_ / "data/Tollan/Marrow_J2534/loader.log"),
              "DllMain attach: variantLocked=Brio\r\n"
              "DllMain attach: variantLocked=Brio\r\n"
              "DllMain attach: variantLocked=TRX4410\r\n"
              "DllMain attach: variantLocked=PDK\r\n");
    // The session log follows the link as well: it lies beside the link under the link's name, not
    // in lib/real.
    EXPECT_TRUE(logHas(TempDir::read(dir_ / "lib/Logs/PDK_J2534.log"), "PassThruOpen"));
}

// A second program with the bridge, driven line by line over pipes.
class Probe {
  public:
    // Starts the program with its standard input and output on two pipes. If a pipe cannot be
    // made, the members keep -1 and no process exists; line() then returns an empty string, so the
    // test's comparison fails.
    Probe(const std::string& program, const std::vector<std::string>& args,
          const std::string& workingDir = "") {
        int in[2], out[2];
        // Close-on-exec keeps this side's pipe ends out of the started program. If the child
        // inherited the write end of its own input, it would never see that input end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        plat::SpawnOptions o;
        o.stdinFd = in[0];
        o.stdoutFd = out[1];
        o.workingDir = workingDir;
        pid_ = plat::spawnProcess(argv, o);
        // The child's ends must be closed here. While this process still held the write end of the
        // child's output, line() would block forever after the child ended instead of seeing the
        // end of the output.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    // The pipes are closed before the wait: a child still waiting for input then gets an end of
    // file and can finish. After finish() the pid is -1, so the process is not waited for twice.
    ~Probe() {
        close(toChild_);
        close(fromChild_);
        if (pid_ > 0) plat::waitChild(pid_, 10000);
    }
    // Reads byte by byte so that nothing beyond the newline is consumed and lost to the next call.
    // It blocks until a line is complete; at the end of the output it returns what it has,
    // possibly an empty string. The newline is not included.
    std::string line() {
        std::string s;
        char c;
        while (read(fromChild_, &c, 1) == 1 && c != '\n')
            s += c;
        return s;
    }
    // The negation and cast silence the unused-result warning. A failed write needs no check here,
    // because the line expected next would then be missing.
    void go() { (void)!write(toChild_, "go\n", 3); }
    int finish() {
        // A wait that yields no exit code becomes -1, which fails the tests' comparison with 0.
        // Clearing the pid keeps the destructor from waiting again.
        const auto code = plat::waitChild(pid_, 10000);
        pid_ = -1;
        return code.value_or(-1);
    }

  private:
    int pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

TEST_F(Bridge, ExclusiveProfileKeepsASecondProcessOutUntilTheFirstCloses) {
    const std::string ini = kBrioIni + "[Profile]\nMode=ZEPHRA\n";
    const Api a = load("ptbridge.so", &ini);
    uint32_t id = 0;
    ASSERT_EQ(a.open(nullptr, &id), STATUS_NOERROR);

    // The first argument is the library, and the rest are steps carried out in order. "wait" holds
    // the process until go() sends it a line, so the third open cannot run before this process has
    // closed its device.
    Probe other(PTBRIDGE_PROBE, {libPath_, "open", "open", "wait", "open", "close"});
    // 14 is ERR_DEVICE_IN_USE, the code a second open in the same process gets too; here the text
    // says that another instance holds the device.
    EXPECT_EQ(other.line(), "open 14 Device is already in use by another ptbridge instance.");
    // The refused process asks again at its next open (it keeps nothing of the name).
    EXPECT_EQ(other.line(), "open 14 Device is already in use by another ptbridge instance.");
    // Closing only after both refusals have been read, and before go(), leaves no race: the first
    // two opens met a held device, and the third meets a released one.
    EXPECT_EQ(a.close(id), STATUS_NOERROR);
    other.go();
    EXPECT_EQ(other.line().substr(0, 7), "open 0 ");
    EXPECT_EQ(other.line().substr(0, 8), "close 0 ");
    EXPECT_EQ(other.finish(), 0);
    EXPECT_TRUE(logHas(sessionLog(), "OEM detection overridden by Profile Mode: ZEPHRA"));
}

// The settings name no profile; it has to come from the host program's path. KeepLoaded=1 is set
// so that the log can show the profile overriding it with 0.
TEST_F(Bridge, HostProgramNamedSkiff32GetsTheZephraProfile) {
    const std::string ini = kBrioIni + "[DpduSettings]\nKeepLoaded=1\n";
    // This load puts the library and its settings in place for the second process; the checks
    // below concern what the process called Skiff32 does with them.
    load("ptbridge.so", &ini);
    // The probe is copied under this name because the running program's own path is what the
    // profile is detected from.
    const std::string skiff = dir_ / "host/Skiff32";
    copyFile(PTBRIDGE_PROBE, skiff);
    Probe host(skiff, {libPath_, "open", "close"});
    EXPECT_EQ(host.line().substr(0, 7), "open 0 ");
    EXPECT_EQ(host.line().substr(0, 8), "close 0 ");
    EXPECT_EQ(host.finish(), 0);
    const std::string log = sessionLog();
    EXPECT_TRUE(logHas(log, "Profile auto-detected from path: ZEPHRA"));
    EXPECT_TRUE(logHas(log, "OEM overridden by Profile: ZEPHRA"));
    EXPECT_TRUE(logHas(log, "[OEM] Detected: HX/Zephra"));
    EXPECT_TRUE(logHas(log, "ZEPHRA: forcing KeepLoaded=0 to avoid stale toolkit lock"));
    EXPECT_TRUE(logHas(log, "OEM detection overridden by Profile Mode: ZEPHRA"));
}

// The first load finds no settings, and the file is written to the other folder only afterwards.
// The probe starts with that folder as its working folder and loads the library afresh, so its
// open succeeds only if the current folder is searched.
TEST_F(Bridge, SettingsFileInTheCurrentFolderWhenNoneLiesBesideTheLibrary) {
    load("ptbridge.so", nullptr);
    TempDir::write(dir_ / "host/ptbridge.ini", kBrioIni);
    Probe app(PTBRIDGE_PROBE, {libPath_, "open"}, dir_ / "host");
    EXPECT_EQ(app.line().substr(0, 7), "open 0 ");
    EXPECT_EQ(app.finish(), 0);
    EXPECT_TRUE(logHas(sessionLog(), "Loading config from INI: " + (dir_ / "host/ptbridge.ini")));
}

TEST_F(Bridge, IgnitionHelperGetsTheSettingsPathAndNoDescriptors) {
    const std::string ini = kBrioIni + "[Ignition]\nAutoStart=1\n";
    // The helper is expected beside the library under this name, and it has to be there before the
    // open that launches it.
    copyFile(IGNITION_STANDIN, dir_ / "lib/Ignition");
    const Api a = load("ptbridge.so", &ini);
    uint32_t id = 0;
    ASSERT_EQ(a.open(nullptr, &id), STATUS_NOERROR);
    // The helper is this test program's only child. Wait for it to end, but leave it to the
    // bridge to collect it.
    siginfo_t info{};
    // WNOWAIT reports the ended child but leaves it collectable. Without it this call would reap
    // the helper, and the check after the close could no longer tell whether the bridge had done
    // so.
    ASSERT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0);
    // The record is compared as a whole, so anything the helper notes beyond the option and the
    // settings path fails the test.
    EXPECT_EQ(TempDir::read(dir_ / "lib/Ignition.record"),
              "arg --inipath\narg " + (dir_ / "lib/ptbridge.ini") + "\n");
    EXPECT_TRUE(logHas(sessionLog(), "Ignition helper launched."));
    EXPECT_EQ(a.close(id), STATUS_NOERROR);
    // The close reaped it: no child is left, not even a finished one.
    errno = 0;
    // WNOHANG returns 0 at once if a child is still running, so the test cannot hang. Only a
    // process with no children at all gets -1 with ECHILD.
    EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The helper is switched on but no Ignition file is copied into lib. The open must succeed all the
// same, and the log must not claim a launch.
TEST_F(Bridge, MissingIgnitionHelperDoesNotStopTheOpen) {
    const std::string ini = kBrioIni + "[Ignition]\nLauncherEnabled=1\n";
    const Api a = load("ptbridge.so", &ini);
    uint32_t id = 0;
    EXPECT_EQ(a.open(nullptr, &id), STATUS_NOERROR);
    EXPECT_EQ(sessionLog().find("Ignition helper launched."), std::string::npos);
}

} // namespace

namespace {

// What a fresh process learns about the library lasts across PassThruClose and PassThruOpen;
// channel ids and link handles count on from 1.
TEST_F(Bridge, ChannelsOverTheFakeLibraryAcrossCloseAndOpen) {
    void* fake = dlopen(FAKEPDU_SO, RTLD_NOW | RTLD_LOCAL); // keeps the fake's state loaded
    ASSERT_NE(fake, nullptr) << dlerror();
    // The fake's functions are reached through the handle, so the calls go to the same loaded
    // instance that the bridge opens by the same path. The decltype casts take only the types from
    // the header and need no linking against the fake.
    auto sym = [&](const char* n) { return dlsym(fake, n); };
    reinterpret_cast<decltype(&fake_reset)>(sym("fake_reset"))();
    // The module's name equals the DeviceName in kBrioIni, so the filter picks it. Its handle 3
    // comes back as hMod=3 in the log lines checked below.
    reinterpret_cast<decltype(&fake_add_module)>(sym("fake_add_module"))(3, "BRIO3-VCI", "",
                                                                         PDU_MODST_AVAIL);
    reinterpret_cast<decltype(&fake_set_resource_list)>(sym("fake_set_resource_list"))(1, 0);
    // FAKEPDU_SO must be a string literal, because it is joined to its neighbours by literal
    // concatenation.
    const std::string ini = kBrioIni + "[DpduSettings]\nDllName=" FAKEPDU_SO "\n"
                                       "[DoIP]\nSkipEthSwitchIoctl=1\nSkipVehicleIdRequest=1\n";
    const Api a = load("ptbridge.so", &ini);
    ASSERT_TRUE(a.connect);
    uint32_t dev = 0, ch = 0;
    ASSERT_EQ(a.open(nullptr, &dev), STATUS_NOERROR);
    ASSERT_EQ(a.connect(dev, ISO15765, 0, 500000, &ch), STATUS_NOERROR) << a.lastError();
    EXPECT_EQ(ch, 1u);
    EXPECT_EQ(a.disconnect(ch), STATUS_NOERROR);
    // The id is gone after the first disconnect and is not handed out again.
    EXPECT_EQ(a.disconnect(ch), ERR_INVALID_CHANNEL_ID);
    // A failed connect sets the output id to 0 but still uses one up, in this case 2.
    EXPECT_EQ(a.connect(dev, 14, 0, 0, &ch), ERR_FAILED);
    EXPECT_EQ(ch, 0u);
    EXPECT_EQ(a.lastError(), "DoIP not supported (resource not exposed at runtime)");
    EXPECT_EQ(a.close(dev), STATUS_NOERROR);

    ASSERT_EQ(a.open(nullptr, &dev), STATUS_NOERROR);
    EXPECT_EQ(a.connect(dev, 14, 0, 0, &ch), ERR_FAILED);
    EXPECT_EQ(a.lastError(), "DoIP not supported (resource not exposed at runtime)");
    // The counter lives on across close and open: 1 went to the ISO 15765 channel, 2 and 3 to the
    // failed connects before and after the reopening, so this channel gets 4.
    ASSERT_EQ(a.connect(dev, CAN, 0, 500000, &ch), STATUS_NOERROR) << a.lastError();
    EXPECT_EQ(ch, 4u) << "the failed connects used up ids 2 and 3";
    // No disconnect comes before this close, so the close itself has to close the channel's link;
    // the log line for link 2 and the count of live items check that.
    EXPECT_EQ(a.close(dev), STATUS_NOERROR);

    const std::string log = sessionLog();
    EXPECT_TRUE(logHas(log, "Dpdu_CloseLink: link=1 (hMod=3, hCLL=100)"));
    // Links are numbered apart from channels: channel 4 runs over link 2, because the failed
    // connects opened no link.
    EXPECT_TRUE(logHas(log, "Dpdu_CloseLink: link=2 (hMod=3, hCLL=101)"));
    EXPECT_TRUE(logHas(log, "Dpdu_OpenLink: DoIP resource list empty; treating as not supported"));
    const std::string journal = reinterpret_cast<decltype(&fake_journal)>(sym("fake_journal"))();
    EXPECT_EQ(journal.find("PDUCreateComLogicalLink 3 805765121"), std::string::npos)
        << "no DoIP link was ever asked for";
    EXPECT_EQ(reinterpret_cast<decltype(&fake_live_items)>(sym("fake_live_items"))(), 0);
    dlclose(fake);
}

// One misuse of the exports and the code it must give: the standard's, or the channel rules'
// where those prescribe another (`rule` names what holds then).
struct Misuse {
    const char* name;
    // The closures capture the test's locals by reference and run only when a loop calls them, so
    // they see the values of that moment and must not outlive the test body.
    std::function<uint32_t()> call;
    uint32_t result;
    // Null where the expected result is the standard's own code; the loops then leave the rule out
    // of the trace.
    const char* rule;
};

// Builds a zeroed message around the given bytes. The copy is not checked against the size of the
// Data array, so callers must pass data that fits.
PASSTHRU_MSG message(uint32_t protocolId, std::vector<uint8_t> data, uint32_t txFlags = 0) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.DataSize = uint32_t(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

// Runs one table of calls with the device open and a second one after the close. The rows share
// the device and its two channels and run in order, so a new row must not leave behind a state
// that changes the result of a later one.
TEST_F(Bridge, MisusedExportsGiveTheStandardsCodesOrTheChannelRulesOnes) {
    void* fake = dlopen(FAKEPDU_SO, RTLD_NOW | RTLD_LOCAL); // keeps the fake's state loaded
    ASSERT_NE(fake, nullptr) << dlerror();
    reinterpret_cast<decltype(&fake_reset)>(dlsym(fake, "fake_reset"))();
    reinterpret_cast<decltype(&fake_add_module)>(dlsym(fake, "fake_add_module"))(3, "BRIO3-VCI", "",
                                                                                 PDU_MODST_AVAIL);
    const std::string ini = kBrioIni + "[DpduSettings]\nDllName=" FAKEPDU_SO "\n";
    const Api a = load("ptbridge.so", &ini);
    ASSERT_TRUE(a.connect);
    auto fn = [&](const char* name) { return dlsym(a.lib, name); };
    const auto write = reinterpret_cast<PTWRITEMSGS>(fn("PassThruWriteMsgs"));
    const auto startPeriodic = reinterpret_cast<PTSTARTPERIODICMSG>(fn("PassThruStartPeriodicMsg"));
    const auto stopPeriodic = reinterpret_cast<PTSTOPPERIODICMSG>(fn("PassThruStopPeriodicMsg"));
    const auto startFilter = reinterpret_cast<PTSTARTMSGFILTER>(fn("PassThruStartMsgFilter"));
    const auto ioctl = reinterpret_cast<PTIOCTL>(fn("PassThruIoctl"));
    ASSERT_TRUE(write && startPeriodic && stopPeriodic && startFilter && ioctl);

    // `can` and `iso` stay open throughout the first table. The connect rows write to `ch`
    // instead, so they cannot overwrite the ids that other rows use.
    uint32_t dev = 0, can = 0, iso = 0, ch = 0, id = 0;
    ASSERT_EQ(a.open(nullptr, &dev), STATUS_NOERROR);
    ASSERT_EQ(a.connect(dev, CAN, 0, 500000, &can), STATUS_NOERROR) << a.lastError();
    ASSERT_EQ(a.connect(dev, ISO15765, 0, 500000, &iso), STATUS_NOERROR) << a.lastError();
    char v1[80], v2[80], v3[80];
    // Stops an accepted message at once, so that no row leaves a sender running behind the next
    // ones. The result is that of the start; a refused start has nothing to stop.
    auto periodic = [&](PASSTHRU_MSG m, uint32_t intervalMs) {
        const uint32_t r = startPeriodic(can, &m, &id, intervalMs);
        if (r == STATUS_NOERROR) stopPeriodic(can, id);
        return r;
    };
    // The three sizes are what the rows vary. The mask is all ones and the other two messages all
    // zeros, so no row is refused for its content.
    auto fcFilter = [&](uint32_t channel, size_t maskSize, size_t patternSize, size_t fcSize,
                        uint32_t txFlags = 0) {
        PASSTHRU_MSG mask = message(ISO15765, std::vector<uint8_t>(maskSize, 0xFF), txFlags);
        PASSTHRU_MSG pattern = message(ISO15765, std::vector<uint8_t>(patternSize, 0), txFlags);
        PASSTHRU_MSG fc = message(ISO15765, std::vector<uint8_t>(fcSize, 0), txFlags);
        return startFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &fc, &id);
    };
    auto writeOne = [&](uint32_t channel, PASSTHRU_MSG m) {
        uint32_t n = 1;
        return write(channel, &m, &n, 0);
    };
    // These structures are declared outside the table because the lists hold pointers to them and
    // the rows refer to the lists later.
    SCONFIG rate{DATA_RATE, 0xFFFFFFFFu};
    SCONFIG_LIST rates{1, &rate};
    SCONFIG unknown{0x7777, 0};
    SCONFIG_LIST unknowns{1, &unknown};

    const Misuse open[] = {
        {"ReadVersion with null pointers",
         [&] { return a.readVersion(dev, nullptr, nullptr, nullptr); }, STATUS_NOERROR,
         "version: all-null pointers return 0"},
        {"ReadVersion of an unknown device", [&] { return a.readVersion(77, v1, v2, v3); },
         STATUS_NOERROR, "version: neither device id nor open device checked"},
        {"Connect CAN at baud 0", [&] { return a.connect(dev, CAN, 0, 0, &ch); }, STATUS_NOERROR,
         "connect: CAN baud 0 is opened at 500000"},
        {"Connect CAN at baud 0xFFFFFFFF", [&] { return a.connect(dev, CAN, 0, 0xFFFFFFFFu, &ch); },
         ERR_INVALID_BAUDRATE, nullptr},
        {"Connect ISO 15765 at 2 Mbit/s", [&] { return a.connect(dev, ISO15765, 0, 2000000, &ch); },
         ERR_INVALID_BAUDRATE, nullptr},
        {"Connect CAN with undefined flag bits",
         [&] { return a.connect(dev, CAN, 0x0000FFFFu, 500000, &ch); }, ERR_INVALID_FLAGS, nullptr},
        {"WriteMsgs of 3 bytes on ISO 15765",
         [&] {
             // Three bytes, one short of the four that a CAN id takes at the head of the data.
             return writeOne(iso, message(ISO15765, {0x00, 0x07, 0xE0}));
         },
         STATUS_NOERROR, "write: data shorter than a CAN id is sent whole"},
        {"WriteMsgs of another protocol on ISO 15765",
         [&] {
             // A message marked CAN goes to the ISO 15765 channel. Its first four bytes are the id
             // 0x7E0, followed by one data byte.
             return writeOne(iso, message(CAN, {0x00, 0x00, 0x07, 0xE0, 0x3E}));
         },
         STATUS_NOERROR, "write: the message's ProtocolID is only logged"},
        {"StartPeriodicMsg every 4 ms",
         [&] {
             // J2534 allows intervals from 5 to 65535 ms, so 4 lies just below the range, and the
             // 70000 of the next row lies above it.
             return periodic(message(CAN, {0, 0, 7, 0xE0, 0x3E}), 4);
         },
         STATUS_NOERROR, "periodic: interval, protocol and size not checked"},
        {"StartPeriodicMsg every 70000 ms",
         [&] {
             return periodic(message(CAN, {0, 0, 7, 0xE0, 0x3E}), 70000);
         },
         STATUS_NOERROR, "periodic: interval, protocol and size not checked"},
        {"StartPeriodicMsg of no data", [&] { return periodic(message(CAN, {}), 100); },
         STATUS_NOERROR, "periodic: interval, protocol and size not checked"},
        {"StartPeriodicMsg above the largest message",
         [&] {
             PASSTHRU_MSG m = message(CAN, {0, 0, 7, 0xE0});
             // The size is set by hand: message() derives it from the bytes it copies, and 5000
             // bytes would not fit the 4128-byte array of J2534 04.04.
             m.DataSize = 5000;
             return periodic(m, 70000);
         },
         STATUS_NOERROR, "periodic: interval, protocol and size not checked"},
        {"flow-control filter of 3-byte mask", [&] { return fcFilter(iso, 3, 4, 4); },
         ERR_INVALID_MSG, nullptr},
        {"flow-control filter of 4-byte mask and 5-byte message",
         [&] { return fcFilter(iso, 4, 4, 5); }, ERR_INVALID_MSG, nullptr},
        {"flow-control filter of 5 bytes without extended addressing",
         [&] { return fcFilter(iso, 5, 5, 5); }, ERR_INVALID_MSG, nullptr},
        {"flow-control filter of 5 bytes with extended addressing",
         [&] { return fcFilter(iso, 5, 5, 5, 0x80); }, STATUS_NOERROR, nullptr},
        {"flow-control filter of 4 bytes", [&] { return fcFilter(iso, 4, 4, 4); }, STATUS_NOERROR,
         nullptr},
        {"SetProgrammingVoltage of an unknown device",
         [&] { return a.setProgrammingVoltage(77, 12, 18000); }, STATUS_NOERROR,
         "programming voltage: store-only, device and pin not checked"},
        {"SetProgrammingVoltage on pin 99", [&] { return a.setProgrammingVoltage(dev, 99, 18000); },
         STATUS_NOERROR, "programming voltage: store-only, device and pin not checked"},
        {"Ioctl of an unknown id", [&] { return ioctl(can, 0x7777, nullptr, nullptr); },
         STATUS_NOERROR, "ioctl: any other id succeeds"},
        {"GET_CONFIG of an unknown parameter",
         [&] { return ioctl(can, GET_CONFIG, &unknowns, nullptr); }, STATUS_NOERROR,
         "ioctl: other parameters are stored and read back"},
        {"SET_CONFIG of DATA_RATE 0xFFFFFFFF",
         [&] { return ioctl(can, SET_CONFIG, &rates, nullptr); }, STATUS_NOERROR,
         "ioctl: DATA_RATE sets the channel's baud rate"},
        {"CLEAR_RX_BUFFER on an unknown channel",
         [&] { return ioctl(99, CLEAR_RX_BUFFER, nullptr, nullptr); }, STATUS_NOERROR,
         "ioctl: an unknown channel is not an error"},
        {"CLEAR_MSG_FILTERS on an unknown channel",
         [&] { return ioctl(99, CLEAR_MSG_FILTERS, nullptr, nullptr); }, STATUS_NOERROR,
         "ioctl: an unknown channel is not an error"},
    };
    // The rows share one loop and one open device; the trace puts the row's name, and its rule if
    // it has one, into a failure report.
    for (const Misuse& m : open) {
        SCOPED_TRACE(std::string(m.name) + (m.rule ? std::string(" (") + m.rule + ")" : ""));
        EXPECT_EQ(m.call(), m.result) << a.lastError();
    }

    // The channel variables keep their old ids after the close, so the second table tests ids that
    // were valid a moment ago.
    ASSERT_EQ(a.close(dev), STATUS_NOERROR);
    const Misuse closed[] = {
        {"ReadVersion after close", [&] { return a.readVersion(dev, v1, v2, v3); }, STATUS_NOERROR,
         "version: neither device id nor open device checked"},
        {"Connect after close", [&] { return a.connect(dev, CAN, 0, 500000, &ch); },
         ERR_DEVICE_NOT_CONNECTED, "device frame: a closed device gives 8"},
        {"Disconnect after close", [&] { return a.disconnect(can); }, ERR_DEVICE_NOT_CONNECTED,
         "device frame: a closed device gives 8"},
        {"WriteMsgs after close",
         [&] {
             return writeOne(can, message(CAN, {0, 0, 7, 0xE0, 0x3E}));
         },
         ERR_DEVICE_NOT_CONNECTED, "device frame: a closed device gives 8"},
        {"Ioctl after close", [&] { return ioctl(can, CLEAR_RX_BUFFER, nullptr, nullptr); },
         ERR_DEVICE_NOT_CONNECTED, "ioctl: a closed device gives 8"},
        {"StartMsgFilter after close", [&] { return fcFilter(iso, 4, 4, 4); },
         ERR_INVALID_CHANNEL_ID, "filters: no device check, the channel table is empty"},
        {"StartPeriodicMsg after close",
         [&] {
             return periodic(message(CAN, {0, 0, 7, 0xE0, 0x3E}), 100);
         },
         ERR_INVALID_CHANNEL_ID, "periodic: no device check, the channel table is empty"},
    };
    // The expected codes differ by export: connect, disconnect, write and ioctl report the closed
    // device, while filters and periodic messages only miss the channel. ReadVersion succeeds as
    // before.
    for (const Misuse& m : closed) {
        SCOPED_TRACE(std::string(m.name) + (m.rule ? std::string(" (") + m.rule + ")" : ""));
        EXPECT_EQ(m.call(), m.result) << a.lastError();
    }
    const std::string log = sessionLog();
    // 4294967295 is the 0xFFFFFFFF of the connect row, written in decimal.
    EXPECT_TRUE(logHas(log, "PassThruConnect: Invalid baud rate 4294967295"));
    // The row passed 0xFFFF. Taking away the reported 0xE4FF leaves 0x1B00, the bits 0x0100,
    // 0x0200, 0x0800 and 0x1000, which count as defined.
    EXPECT_TRUE(logHas(log, "PassThruConnect: Invalid flags (undefined bits 0xE4FF)"));
    dlclose(fake);
}

} // namespace

namespace {

// The periodic sender lives in the library's code: unloading the library stops it first. The
// unload runs in a child, which ends without the leak report: the library's process-wide
// records are meant to outlive it.
TEST_F(Bridge, UnloadingWithPeriodicMessagesRunning) {
    const std::string ini = kBrioIni + "[DpduSettings]\nDllName=" FAKEPDU_SO "\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, a different one for each step, because a gtest
    // failure recorded here would not reach the parent. _exit also skips destructors, so the child
    // does not delete the temporary folder that the parent still uses.
    if (child == 0) {
        void* fake = dlopen(FAKEPDU_SO, RTLD_NOW | RTLD_LOCAL);
        if (!fake) _exit(10);
        reinterpret_cast<decltype(&fake_reset)>(dlsym(fake, "fake_reset"))();
        reinterpret_cast<decltype(&fake_add_module)>(dlsym(fake, "fake_add_module"))(
            3, "BRIO3-VCI", "", PDU_MODST_AVAIL);
        const Api a = load("ptbridge.so", &ini);
        auto start = reinterpret_cast<PTSTARTPERIODICMSG>(dlsym(a.lib, "PassThruStartPeriodicMsg"));
        uint32_t dev = 0, ch = 0, id = 0;
        if (!start || a.open(nullptr, &dev) != 0 || a.connect(dev, CAN, 0, 500000, &ch) != 0)
            _exit(11);
        PASSTHRU_MSG m{};
        m.ProtocolID = CAN;
        // Four id bytes and one data byte: 00 00 01 00 is the id 0x100, and 0xAA is the data.
        m.DataSize = 5;
        m.Data[2] = 0x01;
        m.Data[4] = 0xAA;
        if (start(ch, &m, &id, 10) != 0) _exit(12);
        auto count = reinterpret_cast<decltype(&fake_count)>(dlsym(fake, "fake_count"));
        // Waits at most 300 times 10 ms, about 3 seconds. Two starts are needed because the second
        // shows that the message is being repeated and the sender is really running.
        for (int i = 0; i < 300 && count("PDUStartComPrimitive") < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (count("PDUStartComPrimitive") < 2) _exit(13);
        // The message, the channel and the device are all left active on purpose. The 100 ms wait
        // that follows spans ten of the 10 ms intervals, enough for a surviving sender to run
        // again.
        if (dlclose(a.lib) != 0) _exit(14);
        // Had the sender outlived the library, it would now run in unmapped code.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that ran into unmapped code would die from a signal and not exit, so this check
    // comes before the exit code is read.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

namespace {

// A process that loads the library, uses it and unloads it again and again keeps nothing of it:
// the settings, the device, the tables and the binding to the D-PDU library are freed with it.
TEST_F(Bridge, LoadingAndUnloadingAgainAndAgainLeavesNothingOnTheHeap) {
    void* fake = dlopen(FAKEPDU_SO, RTLD_NOW | RTLD_LOCAL); // keeps the fake's state loaded
    ASSERT_NE(fake, nullptr) << dlerror();
    auto sym = [&](const char* n) { return dlsym(fake, n); };
    const std::string ini = kBrioIni + "[DpduSettings]\nDllName=" FAKEPDU_SO "\n"
                                       "[DoIP]\nSkipEthSwitchIoctl=1\nSkipVehicleIdRequest=1\n";
    struct Case {
        const char* name;
        bool channel; // a CAN channel over the D-PDU library between the open and the close
        int cycles;   // fewer with a channel: the close of its module waits 200 ms
    } cases[] = {{"open and close", false, 200}, {"a channel between them", true, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT leaves only this lambda, not the test, which is why the loops around it
        // also stop on HasFailure().
        auto cycle = [&](bool first) {
            // The fake's journal of calls starts empty each time.
            reinterpret_cast<decltype(&fake_reset)>(sym("fake_reset"))();
            reinterpret_cast<decltype(&fake_add_module)>(sym("fake_add_module"))(3, "BRIO3-VCI", "",
                                                                                 PDU_MODST_AVAIL);
            // The library reports the link's events: the closed link lets the bridge go.
            reinterpret_cast<decltype(&fake_take_callbacks)>(sym("fake_take_callbacks"))(1);
            // Only the first round writes the library and its settings; later rounds load the same
            // file again, so file copying plays no part in the measured cycles.
            const Api a = first ? load("ptbridge.so", &ini) : loadAgain();
            ASSERT_TRUE(a.open && a.close && a.connect && a.disconnect);
            uint32_t dev = 0, ch = 0;
            ASSERT_EQ(a.open(nullptr, &dev), STATUS_NOERROR);
            if (c.channel) {
                ASSERT_EQ(a.connect(dev, CAN, 0, 500000, &ch), STATUS_NOERROR);
                ASSERT_EQ(a.disconnect(ch), STATUS_NOERROR);
            }
            ASSERT_EQ(a.close(dev), STATUS_NOERROR);
            ASSERT_EQ(dlclose(a.lib), 0);
            // A dlclose that returns 0 does not prove that the library was unmapped. If it stayed,
            // the next dlopen would merely add a reference, and the cycles would no longer measure
            // a load and an unload.
            ASSERT_FALSE(testkit::mappedInThisProcess(libPath_)) << "the library stayed loaded";
        };
        // The first rounds fill what the process keeps once (the loader's and the fake's).
        for (int i = 0; i < 5 && !HasFailure(); ++i)
            cycle(i == 0);
        // Measured after the warm-up rounds, so that what the process allocates once is not
        // counted as growth.
        const size_t before = testkit::heapInUseBytes();
        for (int i = 0; i < c.cycles && !HasFailure(); ++i)
            cycle(false);
        const size_t after = testkit::heapInUseBytes();
        // The loader's and the ended threads' own blocks vary by a few hundred bytes; the
        // settings alone hold about 1.5 KB, lost in every cycle were they not freed.
        EXPECT_LT(after, before + c.cycles * (256 + testkit::loaderBytesPerLoad()))
            << "grew by " << (after - before) << " bytes in " << c.cycles << " cycles";
    }
    dlclose(fake);
}

} // namespace

namespace {

// A host that unloads the bridge with a channel still open: the bridge stays loaded while the
// library may still call it back for the channel's link, so an event after the unload reaches
// code that is still there.
TEST_F(Bridge, AnUnloadWithAWatchedLinkOpenKeepsTheBridgeForItsCallback) {
    void* fake = dlopen(FAKEPDU_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    auto sym = [&](const char* n) { return dlsym(fake, n); };
    reinterpret_cast<decltype(&fake_reset)>(sym("fake_reset"))();
    reinterpret_cast<decltype(&fake_add_module)>(sym("fake_add_module"))(3, "BRIO3-VCI", "",
                                                                         PDU_MODST_AVAIL);
    // Makes the fake accept the bridge's callback for link events; this is what gives the library
    // a reason to call back after the unload.
    reinterpret_cast<decltype(&fake_take_callbacks)>(sym("fake_take_callbacks"))(1);
    const std::string ini = kBrioIni + "[DpduSettings]\nDllName=" FAKEPDU_SO "\n";
    const Api a = load("ptbridge.so", &ini);
    ASSERT_TRUE(a.open && a.connect);
    uint32_t dev = 0, ch = 0;
    ASSERT_EQ(a.open(nullptr, &dev), STATUS_NOERROR);
    ASSERT_EQ(a.connect(dev, CAN, 0, 500000, &ch), STATUS_NOERROR) << a.lastError();
    // No disconnect or close comes first. The dlclose succeeds from the host's point of view,
    // although the check below requires the code to stay mapped.
    ASSERT_EQ(dlclose(a.lib), 0);
    EXPECT_TRUE(testkit::mappedInThisProcess(libPath_));
    // The CAN id 0x7E8 in four bytes, followed by one data byte.
    const uint8_t frame[] = {0x00, 0x00, 0x07, 0xE8, 0x01};
    // Nothing is compared after this call: if the bridge's code were gone, jumping to the callback
    // would crash the test program.
    reinterpret_cast<decltype(&fake_push_event_result)>(sym("fake_push_event_result"))(
        frame, sizeof frame); // calls the bridge's callback
    reinterpret_cast<decltype(&fake_reset)>(sym("fake_reset"))();
    dlclose(fake);
}

} // namespace
