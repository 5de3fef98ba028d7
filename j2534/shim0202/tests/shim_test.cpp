// The 02.02 shim as an application meets it: the shim and the bridge copied into one private
// folder (the bridge over the scripted fake D-PDU library), the shim loaded with dlopen and
// called through its exports. Each test uses a folder and copies of its own, so each starts as
// a fresh process would.
#include "fakepdu_control.h"
#include "pduapi/pdu_api.h"

#include "j2534/j2534_0202.h"

#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

// Each test unloads its shim, and the shim unloads the bridge it loaded, as it must. The
// objects the bridge keeps for the whole process are then out of reach, which the leak checker
// would count against these tests; the bridge's own tests check its leaks while it is loaded.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define SHIM_TEST_LEAKS_UNCHECKED() __lsan_disable()
#else
#define SHIM_TEST_LEAKS_UNCHECKED() (void)0
#endif

namespace {

namespace fs = std::filesystem;

const std::string kIni = "[Backend]\nType=Brio\n[DeviceFilter]\nSerialNumber=\nDeviceName=BRIO3-"
                         "VCI\n[DpduSettings]\nDllName=" FAKEPDU_SO "\n";

struct Shim {
    void* lib = nullptr;
    PTCONNECT0202 connect = nullptr;
    PTDISCONNECT disconnect = nullptr;
    PTREADVERSION0202 readVersion = nullptr;
    PTGETLASTERROR getLastError = nullptr;

    std::string lastError() const {
        char text[80] = "unset";
        EXPECT_EQ(getLastError(text), STATUS_NOERROR);
        return text;
    }
};

class ShimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SHIM_TEST_LEAKS_UNCHECKED();
        fs::create_directories(dir_.file("data"));
        fs::create_directories(dir_.file("run"));
        setenv("VCI_PROGRAMDATA", dir_.file("data").c_str(), 1);
        setenv("VCI_RUNTIME_DIR", dir_.file("run").c_str(), 1);
        fake_ = dlopen(FAKEPDU_SO, RTLD_NOW | RTLD_LOCAL); // keeps the fake's state loaded
        ASSERT_NE(fake_, nullptr) << dlerror();
        sym<decltype(&fake_reset)>("fake_reset")();
        sym<decltype(&fake_add_module)>("fake_add_module")(3, "BRIO3-VCI", "", PDU_MODST_AVAIL);
    }
    void TearDown() override {
        if (shim_.lib) dlclose(shim_.lib);
        if (fake_) dlclose(fake_);
        unsetenv("VCI_PROGRAMDATA");
        unsetenv("VCI_RUNTIME_DIR");
    }
    template <typename F> F sym(const char* name) {
        return reinterpret_cast<F>(dlsym(fake_, name));
    }
    // The bridge under `bridgeName` with its settings beside it (none when empty).
    void installBridge(const std::string& bridgeName) {
        fs::copy_file(PTBRIDGE_SO, dir_.file(bridgeName), fs::copy_options::overwrite_existing);
        bridgeBase_ = fs::path(bridgeName).stem().string();
        std::ofstream(dir_.file(bridgeBase_ + ".ini")) << kIni;
    }
    const Shim& load(const std::string& shimName) {
        fs::copy_file(PTBRIDGE_0202_SO, dir_.file(shimName));
        shim_.lib = dlopen(dir_.file(shimName).c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(shim_.lib, nullptr) << dlerror();
        if (!shim_.lib) return shim_;
        shim_.connect = reinterpret_cast<PTCONNECT0202>(dlsym(shim_.lib, "PassThruConnect"));
        shim_.disconnect = reinterpret_cast<PTDISCONNECT>(dlsym(shim_.lib, "PassThruDisconnect"));
        shim_.readVersion =
            reinterpret_cast<PTREADVERSION0202>(dlsym(shim_.lib, "PassThruReadVersion"));
        shim_.getLastError =
            reinterpret_cast<PTGETLASTERROR>(dlsym(shim_.lib, "PassThruGetLastError"));
        EXPECT_TRUE(shim_.connect && shim_.disconnect && shim_.readVersion && shim_.getLastError);
        return shim_;
    }
    std::string bridgeLog() const {
        return testkit::readFile(dir_.file("Logs/" + bridgeBase_ + ".log"));
    }
    static size_t count(const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t p = text.find("\r\n" + line + "\r\n"); p != std::string::npos;
             p = text.find("\r\n" + line + "\r\n", p + 1))
            ++n;
        return n;
    }

    testkit::CTempDir dir_{"ptshim_"};
    void* fake_ = nullptr;
    Shim shim_;
    std::string bridgeBase_;
};

TEST_F(ShimTest, OpensTheDeviceForTheFirstChannelAndClosesItAfterTheLast) {
    installBridge("ptbridge.so");
    const Shim& s = load("ptbridge_0202.so");
    EXPECT_EQ(s.lastError(), "Legacy wrapper not initialized") << "nothing loaded yet";
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(s.connect(CAN, 0, &a), STATUS_NOERROR) << s.lastError();
    ASSERT_EQ(s.connect(ISO15765, 0, &b), STATUS_NOERROR) << s.lastError();
    EXPECT_NE(a, b);
    EXPECT_EQ(count(bridgeLog(), "PassThruOpen"), 1u);
    EXPECT_EQ(s.disconnect(a), STATUS_NOERROR);
    EXPECT_EQ(count(bridgeLog(), "PassThruClose"), 0u) << "one channel is still open";
    EXPECT_EQ(s.disconnect(a), ERR_INVALID_CHANNEL_ID) << "the bridge's answer, passed on";
    EXPECT_EQ(s.disconnect(b), STATUS_NOERROR);
    EXPECT_EQ(count(bridgeLog(), "PassThruClose"), 1u);
    ASSERT_EQ(s.connect(CAN, 0, &c), STATUS_NOERROR) << s.lastError();
    EXPECT_EQ(count(bridgeLog(), "PassThruOpen"), 2u);

    char firmware[80] = "", dll[80] = "", api[80] = "";
    ASSERT_EQ(s.readVersion(firmware, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(api, "02.02");
    EXPECT_STREQ(dll, "27.03.26");
    EXPECT_STREQ(firmware, "27.03.26");
    EXPECT_EQ(s.readVersion(firmware, dll, nullptr), STATUS_NOERROR);
}

TEST_F(ShimTest, SuppliesTheBaudRateThatTheOldConnectLacks) {
    installBridge("ptbridge.so");
    const Shim& s = load("ptbridge_0202.so");
    struct Case {
        uint32_t protocolId;
        uint32_t baud;
    };
    // Refused protocols still show the rate in the bridge's call trace.
    for (const Case c : {Case{J1850PWM, 41600}, Case{ISO9141, 10400}, Case{ISO14230, 10400},
                         Case{CAN, 500000}, Case{ISO15765, 500000}, Case{13, 500000}, Case{7, 0}}) {
        uint32_t channel = 0;
        s.connect(c.protocolId, 0, &channel);
        char start[64];
        std::snprintf(start, sizeof start, "=== START proto=0x%X baud=%u ===", c.protocolId,
                      c.baud);
        EXPECT_EQ(count(bridgeLog(), start), 1u) << start << "\n" << bridgeLog();
    }
}

TEST_F(ShimTest, ANullChannelPointerIsRefusedBeforeAnyLoad) {
    const Shim& s = load("ptbridge_0202.so"); // no bridge beside it
    EXPECT_EQ(s.connect(CAN, 0, nullptr), 1u);
    EXPECT_EQ(s.lastError(), "PassThruConnect: pChannelID is null");
}

TEST_F(ShimTest, AFailedLoadLeavesNothingAndIsTriedAgain) {
    const Shim& s = load("ptbridge_0202.so");
    uint32_t channel = 0;
    EXPECT_EQ(s.connect(CAN, 0, &channel), ERR_FAILED);
    EXPECT_EQ(s.lastError(), "Failed to load sibling 04.04 J2534 DLL");
    installBridge("ptbridge.so");
    ASSERT_EQ(s.connect(CAN, 0, &channel), STATUS_NOERROR) << s.lastError();
    EXPECT_EQ(s.disconnect(channel), STATUS_NOERROR);
}

TEST_F(ShimTest, TheEndingIsComparedWithoutRegardToCase) {
    installBridge("ptbridge.SO");
    const Shim& s = load("ptbridge_0202.SO");
    uint32_t channel = 0;
    ASSERT_EQ(s.connect(CAN, 0, &channel), STATUS_NOERROR) << s.lastError();
    EXPECT_EQ(count(bridgeLog(), "PassThruOpen"), 1u);
}

TEST_F(ShimTest, ACopyWithoutTheEndingFindsItselfAndNoBridge) {
    installBridge("ptbridge.so");
    const Shim& s = load("ptbridge_legacy.so");
    uint32_t channel = 0;
    EXPECT_EQ(s.connect(CAN, 0, &channel), ERR_FAILED);
    EXPECT_EQ(s.lastError(), "Sibling 04.04 J2534 DLL missing required exports");
    char firmware[80], dll[80], api[80];
    EXPECT_EQ(s.readVersion(firmware, dll, api), ERR_FAILED);
}

} // namespace
