// The bridge's own DoIP client on the whole road: the bridge as the PDK variant brings up
// pduhost.so and its Podlink module over pdufw first, then reaches the simulated DoIP entity
// (simdoip, on its own loopback address) by itself. The application is this test, through the
// 04.04 exports and through the 02.02 shim beside the bridge, or the example application.
#include "VehicleTest.h"

#include "j2534/j2534_0202.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vtest {
namespace {

namespace fs = std::filesystem;

const std::string kVin = "SMECUTEST12345678";

template <typename F> F entry(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

PASSTHRU_MSG Request(const std::vector<uint8_t>& data) {
    PASSTHRU_MSG m{};
    m.ProtocolID = 14;
    m.DataSize = static_cast<uint32_t>(data.size());
    std::memcpy(m.Data, data.data(), data.size());
    return m;
}

std::string Text(const PASSTHRU_MSG& m) {
    return std::string(reinterpret_cast<const char*>(m.Data), m.DataSize);
}

class BridgeDoipRoadTest : public VehicleTest {
  protected:
    void TearDown() override {
        // Shim and bridge stay loaded until the process ends, as applications keep them: the
        // objects they keep for the whole process would otherwise be left to the leak checker.
        entity_.stop(SIGTERM);
        if (HasFailure())
            std::fprintf(stderr, "%s\n", testkit::readFile(pc_ + "/Logs/PDK_J2534.log").c_str());
        VehicleTest::TearDown();
    }
    // The engine road for the module, the entity on its own address, and the application's
    // folder with the bridge, pduhost.so, the shim and their settings.
    // With `ecu` a simulated ECU on the bus answers too.
    void prepare(bool ecu = false) {
        ASSERT_TRUE(road.startBus()) << road.error();
        if (ecu) {
            ASSERT_TRUE(road.startEcuProgram({"--vin", kVin})) << road.error();
        }
        ASSERT_TRUE(road.startEngine(false)) << road.error();
        address_ = "127.25." + std::to_string(::getpid() % 200 + 20) + ".2";
        ASSERT_TRUE(entity_.startPiped({testkit::builtProgram("simdoip"), "--address", address_,
                                        "--port", "0", "--udp-port", "0"}));
        std::string ready;
        ASSERT_TRUE(entity_.readLine(ready, 20000)) << "simdoip gave no ready line";
        std::istringstream words(ready);
        std::string w;
        for (std::string last; words >> w; last = w)
            if (last == "tcp") tcpPort_ = w;
        ASSERT_FALSE(tcpPort_.empty()) << ready;

        pc_ = road.dir() + "/pc";
        fs::create_directories(pc_);
        fs::copy_file(PTBRIDGE_SO, pc_ + "/PDK_J2534.so");
        fs::copy_file(PTBRIDGE_0202_SO, pc_ + "/PDK_J2534_0202.so");
        fs::copy_file(PDUHOST_SO, pc_ + "/pduhost.so");
        // The PDK column has no DoIP resource: without one the connect refuses DoIP.
        std::ofstream(pc_ + "/PDK_J2534.ini")
            << "[Backend]\nType=PDK\n[DpduSettings]\nDllName=pduhost.so\n"
               "[DeviceFilter]\nDeviceName=Podlink\nSerialNumber=\n"
               "[ResourceIds]\nDoIP=0x300B0203\n"
               "[DoIP]\nNativeDoIP=1\nNativeDst=0\nTargetIp="
            << address_ << "\nNativeTargetPort=" << tcpPort_ << "\n";
        std::ofstream(pc_ + "/pduhost.INI")
            << "[Logging]\nLogLevel=DEBUG\n[SETTING]\nTargetIP1=127.0.0.1,Podlink\n"
               "DoIPAdapters=127.0.0.1/8\n";
        std::ofstream(road.dir() + "/icmp_hosts") << "127.0.0.1\n";
        setenv("VCI_SIM_DIR", road.dir().c_str(), 1);
        setenv("PDUFW_PORT", std::to_string(road.enginePort()).c_str(), 1);
        setenv("VCI_PROGRAMDATA", (road.dir() + "/data").c_str(), 1);
        setenv("VCI_RUNTIME_DIR", (road.dir() + "/run").c_str(), 1);
        fs::create_directories(road.dir() + "/data");
        fs::create_directories(road.dir() + "/run");
    }
    // The example application's output; its exit code must be 0.
    std::string runExample(const std::vector<std::string>& args) {
        testkit::CChildProcess app;
        std::vector<std::string> argv = {J2534_VIN};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_TRUE(app.startPiped(argv));
        const std::string out = app.readAll(60000);
        EXPECT_EQ(app.wait(10000), 0) << out;
        return out;
    }
    void* load(const std::string& name) {
        void* lib = dlopen((pc_ + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << dlerror();
        return lib;
    }

    testkit::CChildProcess entity_;
    std::string address_, tcpPort_, pc_;
    void* bridge_ = nullptr;
    void* shim_ = nullptr;
};

TEST_F(BridgeDoipRoadTest, ReadsTheVinThroughTheBridgeAndThroughTheShim) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    bridge_ = load("PDK_J2534.so");
    ASSERT_NE(bridge_, nullptr);
    auto open = entry<PTOPEN>(bridge_, "PassThruOpen");
    auto connect = entry<PTCONNECT>(bridge_, "PassThruConnect");
    auto write = entry<PTWRITEMSGS>(bridge_, "PassThruWriteMsgs");
    auto read = entry<PTREADMSGS>(bridge_, "PassThruReadMsgs");
    auto close = entry<PTCLOSE>(bridge_, "PassThruClose");
    auto lastError = entry<PTGETLASTERROR>(bridge_, "PassThruGetLastError");
    ASSERT_TRUE(open && connect && write && read && close && lastError);
    char text[80] = "";

    uint32_t device = 0, channel = 0, n = 1;
    ASSERT_EQ(open(nullptr, &device), STATUS_NOERROR);
    const uint32_t rc = connect(device, 14, 0, 0, &channel);
    lastError(text);
    ASSERT_EQ(rc, STATUS_NOERROR) << text;
    PASSTHRU_MSG request = Request({0x22, 0xF1, 0x90}), answer{};
    ASSERT_EQ(write(channel, &request, &n, 1000), STATUS_NOERROR);
    n = 1;
    ASSERT_EQ(read(channel, &answer, &n, 5000), STATUS_NOERROR);
    EXPECT_EQ(Text(answer), "\x62\xF1\x90" + kVin);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    const std::string log = testkit::readFile(pc_ + "/Logs/PDK_J2534.log");
    for (const char* line :
         {"ModuleConnect OK (wrapper marker)", "Dpdu_OpenLink: bypassed (NativeDoIP)",
          "NativeDoIP: RA updated targetAddress=0x1010"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The same through the 02.02 shim, which opens the device by itself.
    shim_ = load("PDK_J2534_0202.so");
    ASSERT_NE(shim_, nullptr);
    auto connect0202 = entry<PTCONNECT0202>(shim_, "PassThruConnect");
    auto write0202 = entry<PTWRITEMSGS>(shim_, "PassThruWriteMsgs");
    auto read0202 = entry<PTREADMSGS>(shim_, "PassThruReadMsgs");
    auto disconnect0202 = entry<PTDISCONNECT>(shim_, "PassThruDisconnect");
    auto lastError0202 = entry<PTGETLASTERROR>(shim_, "PassThruGetLastError");
    ASSERT_TRUE(connect0202 && write0202 && read0202 && disconnect0202 && lastError0202);
    const uint32_t rc0202 = connect0202(14, 0, &channel);
    lastError0202(text);
    ASSERT_EQ(rc0202, STATUS_NOERROR) << text;
    n = 1;
    ASSERT_EQ(write0202(channel, &request, &n, 1000), STATUS_NOERROR);
    n = 1;
    answer = {};
    ASSERT_EQ(read0202(channel, &answer, &n, 5000), STATUS_NOERROR);
    EXPECT_EQ(Text(answer), "\x62\xF1\x90" + kVin);
    EXPECT_EQ(disconnect0202(channel), STATUS_NOERROR);
}

// The example application in its DoIP mode, through the bridge and through the shim.
TEST_F(BridgeDoipRoadTest, TheExampleApplicationReadsTheVinOverDoip) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::string vin = "VIN: " + kVin + "\n";
    EXPECT_NE(runExample({"--doip", pc_ + "/PDK_J2534.so"}).find(vin), std::string::npos);
    EXPECT_NE(runExample({"--doip", "--0202", pc_ + "/PDK_J2534_0202.so"}).find(vin),
              std::string::npos);
}

// The example application in its 02.02 mode on the ISO 15765 road of the simulated ECU.
TEST_F(BridgeDoipRoadTest, TheExampleApplicationReadsTheVinThroughTheShimOnCan) {
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    std::ofstream(pc_ + "/PDK_J2534.ini", std::ios::app)
        << "[Profile]\nMode=KAIRO\n[Kairo]\nUseSendRecvIso15765=1\n";
    const std::string out = runExample({"--0202", pc_ + "/PDK_J2534_0202.so"});
    EXPECT_NE(out.find("VIN: " + kVin + "\n"), std::string::npos) << out;
}

} // namespace
} // namespace vtest
