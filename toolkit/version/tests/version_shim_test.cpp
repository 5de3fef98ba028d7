// The shim as the toolkit meets it: loaded by name from a library folder that holds (or lacks)
// the version component, scripted through VCI_SIM_DIR.
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "tkcommon/configuration_base.h"
#include "trace_recorder.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Query = int32_t (*)(char*, int32_t);

// These tests drive the built shim library through its exported names and through the toolkit's
// settings reader, never by linking its code. Each test gets two folders: one plays the library
// folder and holds links to the shim and, where wanted, to the component; the other holds the
// script that the component reads and the log of calls it leaves. A test therefore links the
// component and writes the script first, loads or reads settings next, and looks at the log last.
// Handles stay open, so the process keeps the shim once a test has loaded it.
class Shim : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VCI_SIM_DIR", sim_.path().c_str(), 1);
        setenv("VCI_PROGRAMDATA", sim_.path().c_str(), 1);
        setenv("LANG", "C", 1);
        fs::create_directories(lib_.file("language"));
        fs::create_symlink(VXVERLOAD_LIB, lib_.file("vxverload.so"));
    }
    void TearDown() override {
        unsetenv("VCI_SIM_DIR");
        unsetenv("VCI_PROGRAMDATA");
    }
    // Has to run before load(), because the shim does not load without the component beside it.
    void withComponent() { fs::create_symlink(PODVERSION_LIB, lib_.file("PodVersionApi.so")); }
    // Replaces the whole script. The stream is a temporary that closes at the end of the
    // statement, so the text is on disk before anything is queried.
    void script(const std::string& lines) {
        std::ofstream(sim_.file("podversion.ini")) << "[PodVersion]\n" << lines;
    }
    // A log that was never written reads as an empty text, which is how the tests show that the
    // component was not called.
    std::string calls() const {
        std::ifstream in(sim_.file("podversion.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void* load() {
        void* h = dlopen(lib_.file("vxverload.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // An ASSERT cannot stand in a function that returns a value, so this only records the
        // failure and each caller asserts on the handle itself.
        EXPECT_NE(h, nullptr) << dlerror();
        return h;
    }
    Query query(void* h, const char* name) { return reinterpret_cast<Query>(dlsym(h, name)); }

    testkit::CTempDir sim_{"podver_sim_"};
    testkit::CTempDir lib_{"podver_lib_"};
};

TEST_F(Shim, NullBufferOrNoRoomAnswersZeroWithoutAskingTheComponent) {
    withComponent();
    script("Language=DE\n");
    void* h = load();
    ASSERT_TRUE(h);
    char buf[8] = "xyz";
    for (const char* name : {"VersionGetLanguage", "VersionGetLicenseHardwareId"}) {
        EXPECT_EQ(query(h, name)(nullptr, 20), 0);
        EXPECT_EQ(query(h, name)(buf, 0), 0);
        EXPECT_EQ(query(h, name)(buf, -1), 0);
    }
    // The refusal comes before the query clears the first byte, so the old text is still there; a
    // size of 0 must not cost even that byte.
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(calls(), "");
}

TEST_F(Shim, LanguageIsLowerCasedAndEachQueryIsInitOneCallRelease) {
    withComponent();
    script("Language=DE\n");
    void* h = load();
    ASSERT_TRUE(h);
    char buf[20];
    EXPECT_EQ(query(h, "VersionGetLanguage")(buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "de");
    // The whole log is compared, so a second call, a missing release or another order fails here.
    EXPECT_EQ(calls(), "init\ngetLanguageISO\nrelease\n");
}

// The rows hold bare pointers, so the strings behind them must live until the last test has run;
// that is why the long ones are constants of the namespace.
struct FitRow {
    const char* line; // the script line
    const char* function;
    int32_t size;
    const char* text; // what the buffer holds afterwards
};

// googletest finds this by the row's namespace and uses it to print a parameter. It keeps the
// first 16 characters and the full length, so the longest row prints as "HardwareId=aaaaa (266)
// size 300".
void PrintTo(const FitRow& row, std::ostream* os) {
    *os << std::string(row.line).substr(0, 16) << " (" << std::strlen(row.line) << ") size "
        << row.size;
}

class Fits : public Shim, public ::testing::WithParamInterface<FitRow> {};

TEST_P(Fits, ATextIsCopiedOnlyWhenItFitsBelowTheSize) {
    const FitRow& row = GetParam();
    withComponent();
    script(std::string(row.line) + "\n");
    void* h = load();
    ASSERT_TRUE(h);
    char buf[300];
    // The fill makes a missing terminator or a leftover character show up in the comparison below.
    std::memset(buf, 'x', sizeof buf);
    const int32_t n = query(h, row.function)(buf, row.size);
    EXPECT_STREQ(buf, row.text) << row.line << " size " << row.size;
    EXPECT_EQ(n, int32_t(std::strlen(row.text)));
    EXPECT_NE(calls().find("release\n"), std::string::npos); // released also without a text
}

// Order matters here: kLine20 is built from kId20, and constants of one source file are
// initialised from top to bottom.
const std::string kId20 = "ABCDEFGHIJ0123456789";
const std::string kLine20 = "HardwareId=" + kId20;
// The query stops counting at 255 units and refuses a text that reaches this count, so 254 is the
// longest it accepts. Both lengths are tried with a buffer of 300, where that limit and not the
// size decides.
const std::string kLine255 = "HardwareId=" + std::string(255, 'a');
const std::string kLine254 = "HardwareId=" + std::string(254, 'a');
const std::string kText254(254, 'a');

// The size counts the terminating zero: 20 characters are refused at size 20 and copied at 21, and
// "FR" is refused at size 2. An empty value and a script without the key both give an empty text
// and 0.
INSTANTIATE_TEST_SUITE_P(
    Edges, Fits,
    ::testing::Values(
        FitRow{kLine20.c_str(), "VersionGetLicenseHardwareId", 20, ""},
        FitRow{kLine20.c_str(), "VersionGetLicenseHardwareId", 21, kId20.c_str()},
        FitRow{kLine20.c_str(), "VersionGetLicenseHardwareId", 100, kId20.c_str()},
        FitRow{kLine255.c_str(), "VersionGetLicenseHardwareId", 300, ""},
        FitRow{kLine254.c_str(), "VersionGetLicenseHardwareId", 300, kText254.c_str()},
        FitRow{"HardwareId=MixedCase-Id", "VersionGetLicenseHardwareId", 100, "MixedCase-Id"},
        FitRow{"Language=", "VersionGetLanguage", 20, ""},
        FitRow{"Other=1", "VersionGetLanguage", 20, ""},
        FitRow{"Language=FR", "VersionGetLanguage", 2, ""}));

// The class is there under the compiler's names, and slot 31 of its table answers 1.
TEST_F(Shim, InterfaceClassHasThirtyTwoSlotsUnderItsCompilerNames) {
    withComponent();
    void* h = load();
    ASSERT_TRUE(h);
    using Ctor = void (*)(void*);
    // The class is abstract and cannot be created directly, so the test runs its base-object
    // constructor (C2) on raw memory.
    auto ctor = reinterpret_cast<Ctor>(dlsym(h, "_ZN20CPodVersionInterfaceC2Ev"));
    ASSERT_NE(ctor, nullptr);
    EXPECT_NE(dlsym(h, "_ZN20CPodVersionInterfaceC1ERKS_"), nullptr);
    EXPECT_NE(dlsym(h, "_ZN20CPodVersionInterfaceaSERKS_"), nullptr);
    EXPECT_NE(dlsym(h, "_ZTV20CPodVersionInterface"), nullptr);
    // Without data members the object is just the pointer to its virtual table, so one aligned
    // pointer's worth of bytes is enough.
    alignas(void*) unsigned char object[sizeof(void*)] = {};
    ctor(object);
    void** table = *reinterpret_cast<void***>(object);
    using Slot31 = int32_t (*)(void*, void*, void*, void*);
    // The 31 pure slots take indexes 0 to 30 and no virtual destructor shifts them, so index 31 is
    // the one with a body. The object goes first, as the hidden this argument.
    EXPECT_EQ(reinterpret_cast<Slot31>(table[31])(object, nullptr, nullptr, nullptr), 1);
}

// Without the component beside it the shim does not load; the toolkit goes on without it.
TEST_F(Shim, WithoutTheComponentTheShimDoesNotLoadAndTheToolkitGoesOn) {
    // The script offers DE although the component is absent, so the "en" below shows that the
    // answer did not come from there.
    script("Language=DE\n");
    // A process of its own: a shim loaded earlier in this one would be taken again.
    testkit::CChildProcess probe;
    ASSERT_TRUE(probe.startPiped({VXVERLOAD_PROBE, lib_.path()}));
    std::string line;
    ASSERT_TRUE(probe.readLine(line));
    EXPECT_EQ(line, "loaded 0 language en");
    EXPECT_EQ(probe.wait(), 0);
    EXPECT_EQ(calls(), "");
}

TEST_F(Shim, TheToolkitTakesTheLanguageAsItsFirstSource) {
    withComponent();
    script("Language=DE\nHardwareId=TESTER-0815\n");
    std::ofstream(lib_.file("language/mmide.xml")) << "<Translation/>";
    tk::CConfigurationBase c;
    c.SetModuleDirectory(lib_.path().c_str()); // the shim by its default name there
    setenv("LANG", "C", 1);
    // Set up before the settings are read, so that it is there when the message about the language
    // is traced.
    TraceRecorder trace;
    c.ReadSettings();
    EXPECT_STREQ(c.settingsData.language, "de");
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug2, "Using language 'de' from Podversion.DLL"));
    EXPECT_STREQ(c.hardwareId, "TESTER-0815");
}

TEST_F(Shim, AHangingComponentIsCutOffByTheToolkitAfterTenSeconds) {
    withComponent();
    script("Language=DE\nHang=1\n");
    std::ofstream(lib_.file("language/mmide.xml")) << "<Translation/>";
    tk::CConfigurationBase c;
    c.SetModuleDirectory(lib_.path().c_str());
    setenv("LANG", "C", 1);
    const auto start = std::chrono::steady_clock::now();
    c.ReadSettings();
    // Only the lower bound is checked, with 100 ms of slack below the ten seconds; a slow machine
    // cannot fail it. The test itself takes about that long.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    EXPECT_STREQ(c.settingsData.language, "en");
}

} // namespace
