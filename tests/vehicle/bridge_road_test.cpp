// The J2534 bridge on the whole road: an application (this test) loads the bridge under its
// Podlink name with pduhost.so beside it; pduhost.so reaches pdufw over the engine link, pdufw
// reaches canbusd and the command server.
#include "VehicleTest.h"

#include "j2534/j2534.h"
#include "pduapi/pdu_api.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace vtest {
namespace {

namespace fs = std::filesystem;

template <typename F> F entry(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

class BridgeRoadTest : public VehicleTest {
  protected:
    void TearDown() override {
        // The bridge stays loaded until the process ends, as applications keep it: the objects it
        // keeps for the whole process would otherwise be left to the leak checker.
        if (HasFailure()) std::fprintf(stderr, "%s\n", bridgeLog().c_str());
        VehicleTest::TearDown();
    }
    std::string bridgeLog() const {
        return lib_.empty() ? std::string() : testkit::readFile(lib_ + "/Logs/PDK_J2534.log");
    }
    // The application's folder: the bridge as the Podlink variant, pduhost.so and both settings.
    void installBridge(const std::string& extraSettings = "") {
        lib_ = road.dir() + "/pc";
        fs::create_directories(lib_);
        fs::copy_file(PTBRIDGE_SO, lib_ + "/PDK_J2534.so");
        fs::copy_file(PDUHOST_SO, lib_ + "/pduhost.so");
        std::ofstream(lib_ + "/PDK_J2534.ini")
            << "[Backend]\nType=PDK\n[DpduSettings]\nDllName=pduhost.so\n"
               "[DeviceFilter]\nDeviceName=Podlink\nSerialNumber=\n"
            << extraSettings;
        std::ofstream(lib_ + "/pduhost.INI")
            << "[Logging]\nLogLevel=DEBUG\n[SETTING]\nTargetIP1=127.0.0.1,Podlink\n";
        // The simulated network answers the ping for the engine's address.
        std::ofstream(road.dir() + "/icmp_hosts") << "127.0.0.1\n";
        setenv("VCI_SIM_DIR", road.dir().c_str(), 1);
        setenv("PDUFW_PORT", std::to_string(road.enginePort()).c_str(), 1);
        setenv("VCI_PROGRAMDATA", (road.dir() + "/data").c_str(), 1);
        setenv("VCI_RUNTIME_DIR", (road.dir() + "/run").c_str(), 1);
        fs::create_directories(road.dir() + "/data");
        fs::create_directories(road.dir() + "/run");
        bridge_ = dlopen((lib_ + "/PDK_J2534.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(bridge_, nullptr) << dlerror();
    }

    void* bridge_ = nullptr;
    std::string lib_;
};

TEST_F(BridgeRoadTest, PodlinkModuleIsChosenConnectedAndShutDown) {
    ASSERT_TRUE(road.startBus()) << road.error();
    ASSERT_TRUE(road.startEngine(false)) << road.error();
    ASSERT_NO_FATAL_FAILURE(installBridge());
    auto open = entry<PTOPEN>(bridge_, "PassThruOpen");
    auto connect = entry<PTCONNECT>(bridge_, "PassThruConnect");
    auto close = entry<PTCLOSE>(bridge_, "PassThruClose");
    auto lastError = entry<PTGETLASTERROR>(bridge_, "PassThruGetLastError");
    ASSERT_TRUE(open && connect && close && lastError);

    uint32_t device = 0, channel = 0;
    ASSERT_EQ(open(nullptr, &device), STATUS_NOERROR);
    char text[80] = "";
    const uint32_t rc = connect(device, ISO15765, 0, 500000, &channel);
    lastError(text);
    ASSERT_EQ(rc, STATUS_NOERROR) << text;

    // The library the bridge loaded, asked directly: its one module is connected and takes
    // the Ethernet switch IOCTL.
    void* host = dlopen((lib_ + "/pduhost.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(host, nullptr);
    auto getModules = entry<decltype(&PDUGetModuleIds)>(host, "PDUGetModuleIds");
    auto destroy = entry<decltype(&PDUDestroyItem)>(host, "PDUDestroyItem");
    auto ioctl = entry<decltype(&PDUIoCtl)>(host, "PDUIoCtl");
    PDU_MODULE_ITEM* modules = nullptr;
    ASSERT_EQ(getModules(&modules), 0u);
    ASSERT_NE(modules, nullptr);
    ASSERT_EQ(modules->NumEntries, 1u);
    const uint32_t hMod = modules->pModuleData[0].hMod;
    EXPECT_EQ(modules->pModuleData[0].ModuleStatus, PDU_MODST_READY);
    destroy(reinterpret_cast<PDU_ITEM*>(modules));
    uint32_t on[2] = {1, 8};
    PDU_DATA_ITEM in{T_PDU_IT(0x1801), on};
    EXPECT_EQ(ioctl(hMod, PDU_HANDLE_UNDEF, 130, &in, nullptr), 0u);
    // The connected module knows no locator or discovery IOCTL: each name is looked up as
    // undefined, and the stop the bridge sends with that id is refused.
    auto objectId = entry<decltype(&PDUGetObjectId)>(host, "PDUGetObjectId");
    for (const char* name :
         {"PDU_IOCTL_SET_LOCATOR_STATE", "PDU_IOCTL_SET_DISCOVERY_STATE",
          "PDU_IOCTL_SET_VEHICLE_DISCOVERY_STATE", "PDU_IOCTL_DISABLE_LOCATOR",
          "PDU_IOCTL_DISABLE_DISCOVERY", "PDU_IOCTL_STOP_LOCATOR", "PDU_IOCTL_STOP_DISCOVERY"}) {
        uint32_t id = 0;
        std::string shortName = name;
        EXPECT_EQ(objectId(PDU_OBJT_IO_CTRL, shortName.data(), &id), 0u) << name;
        EXPECT_EQ(id, PDU_ID_UNDEF) << name;
        uint32_t value = 0;
        PDU_DATA_ITEM stop{PDU_IT_IO_UNUM32, &value};
        EXPECT_NE(ioctl(hMod, PDU_HANDLE_UNDEF, id, &stop, nullptr), 0u) << name;
    }
    uint32_t switchId = 0;
    std::string switchName = "PDU_IOCTL_SET_ETH_SWITCH_STATE";
    EXPECT_EQ(objectId(PDU_OBJT_IO_CTRL, switchName.data(), &switchId), 0u);
    EXPECT_EQ(switchId, 130u);
    dlclose(host);

    EXPECT_EQ(close(device), STATUS_NOERROR);
    const std::string log = bridgeLog();
    for (const std::string& line :
         {std::string("Dpdu_Init: D-PDU initialised PASS using option default (nullptr)"),
          "Dpdu_OpenModule: selected module index 0 (hMod=" + std::to_string(hMod) + ")",
          "Dpdu_OpenModule: ModuleConnect OK (PASS), hMod=" + std::to_string(hMod),
          std::string("Dpdu_Shutdown: completed")})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The close disconnects the module before the shutdown, so no locator step runs there.
    EXPECT_EQ(log.find("Dpdu_Shutdown: IOCTL"), std::string::npos);
    EXPECT_EQ(dlopen((lib_ + "/pduhost.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the bridge unloaded the library";
}

constexpr const char* kVin = "WVWZZZ1JZ3W386752";
// ISO 15765 writes as send-and-receive primitives: else the PDK backend sends them as
// send-only primitives that expect no answer.
constexpr const char* kKairo = "[Profile]\nMode=KAIRO\n[Kairo]\nUseSendRecvIso15765=1\n";

// The exported functions of the bridge this process loaded.
struct J2534 {
    explicit J2534(void* lib)
        : open(entry<PTOPEN>(lib, "PassThruOpen")), close(entry<PTCLOSE>(lib, "PassThruClose")),
          connect(entry<PTCONNECT>(lib, "PassThruConnect")),
          disconnect(entry<PTDISCONNECT>(lib, "PassThruDisconnect")),
          read(entry<PTREADMSGS>(lib, "PassThruReadMsgs")),
          write(entry<PTWRITEMSGS>(lib, "PassThruWriteMsgs")),
          filter(entry<PTSTARTMSGFILTER>(lib, "PassThruStartMsgFilter")),
          ioctl(entry<PTIOCTL>(lib, "PassThruIoctl")),
          lastError(entry<PTGETLASTERROR>(lib, "PassThruGetLastError")) {}
    std::string error() const {
        char text[80] = "";
        lastError(text);
        return text;
    }
    PTOPEN open;
    PTCLOSE close;
    PTCONNECT connect;
    PTDISCONNECT disconnect;
    PTREADMSGS read;
    PTWRITEMSGS write;
    PTSTARTMSGFILTER filter;
    PTIOCTL ioctl;
    PTGETLASTERROR lastError;
};

PASSTHRU_MSG canMessage(uint32_t protocolId, uint32_t canId, const Bytes& payload,
                        uint32_t txFlags = 0x40) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.Data[0] = uint8_t(canId >> 24);
    m.Data[1] = uint8_t(canId >> 16);
    m.Data[2] = uint8_t(canId >> 8);
    m.Data[3] = uint8_t(canId);
    std::copy(payload.begin(), payload.end(), m.Data + 4);
    m.DataSize = uint32_t(4 + payload.size());
    return m;
}

// The VCI lost while the keep-loaded switch is on: the bridge shuts the D-PDU stack down but
// keeps the library loaded, as the switch says, and the next connect to a VCI that is back
// works through the kept library.
TEST_F(BridgeRoadTest, AKeptLibraryStaysLoadedOverALostVciAndWorksAgain) {
    ASSERT_TRUE(road.startBus()) << road.error();
    ASSERT_TRUE(road.startEcuProgram({"--vin", kVin})) << road.error();
    ASSERT_TRUE(road.startEngine(false)) << road.error();
    ASSERT_NO_FATAL_FAILURE(installBridge(std::string(kKairo) + "KeepLoaded=1\n"));
    const J2534 pt(bridge_);
    uint32_t device = 0;
    ASSERT_EQ(pt.open(nullptr, &device), STATUS_NOERROR);
    // An ISO 15765 channel to the ECU, and a VIN request on it: the read's result code.
    auto connectIso = [&](uint32_t* iso) {
        uint32_t filter = 0;
        const uint32_t rc = pt.connect(device, ISO15765, 0, 500000, iso);
        if (rc != STATUS_NOERROR) return rc;
        PASSTHRU_MSG mask = canMessage(ISO15765, 0xFFFFFFFF, {}),
                     pattern = canMessage(ISO15765, 0x7E8, {});
        return uint32_t(pt.filter(*iso, PASS_FILTER, &mask, &pattern, nullptr, &filter));
    };
    auto readVin = [&](uint32_t iso, uint32_t* answerSize) {
        PASSTHRU_MSG request = canMessage(ISO15765, 0x7E0, {0x22, 0xF1, 0x90});
        uint32_t n = 1;
        uint32_t rc = pt.write(iso, &request, &n, 1000);
        static PASSTHRU_MSG rx[4];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A read that waits 100 ms for nothing answers ERR_TIMEOUT: the answer may still come
        // (the first one over a new engine connection can take longer).
        while ((rc == STATUS_NOERROR || rc == ERR_BUFFER_EMPTY || rc == ERR_TIMEOUT) &&
               std::chrono::steady_clock::now() < end) {
            n = 4;
            rc = pt.read(iso, rx, &n, 100);
            if (rc == STATUS_NOERROR && n > 0) {
                *answerSize = rx[0].DataSize;
                return rc;
            }
        }
        return rc;
    };
    uint32_t iso = 0, size = 0;
    ASSERT_EQ(connectIso(&iso), STATUS_NOERROR) << pt.error();
    ASSERT_EQ(readVin(iso, &size), STATUS_NOERROR) << pt.error();
    EXPECT_EQ(size, 4u + 20u);

    road.stopEngine(SIGKILL);
    // The next exchanges on the channel meet the lost VCI.
    const std::string lost = "Dpdu: COMM LOST at ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bridgeLog().find(lost) == std::string::npos && std::chrono::steady_clock::now() < end)
        readVin(iso, &size);
    ASSERT_NE(bridgeLog().find(lost), std::string::npos) << bridgeLog();
    EXPECT_NE(bridgeLog().find("Dpdu_Shutdown: completed (kept toolkit loaded)"),
              std::string::npos);
    void* kept = dlopen((lib_ + "/pduhost.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(kept, nullptr) << "the library stays loaded";
    if (kept) dlclose(kept);
    pt.disconnect(iso);

    ASSERT_TRUE(road.startEngine(false)) << road.error();
    setenv("PDUFW_PORT", std::to_string(road.enginePort()).c_str(), 1);
    size = 0;
    ASSERT_EQ(connectIso(&iso), STATUS_NOERROR) << pt.error() << "\n" << bridgeLog();
    EXPECT_EQ(readVin(iso, &size), STATUS_NOERROR) << pt.error() << "\n" << bridgeLog();
    EXPECT_EQ(size, 4u + 20u);
    EXPECT_EQ(pt.disconnect(iso), STATUS_NOERROR);
    EXPECT_EQ(pt.close(device), STATUS_NOERROR);
}

TEST_F(BridgeRoadTest, TheExampleApplicationPrintsTheVin) {
    ASSERT_TRUE(road.startBus()) << road.error();
    ASSERT_TRUE(road.startEcuProgram({"--vin", kVin})) << road.error();
    ASSERT_TRUE(road.startEngine(false)) << road.error();
    ASSERT_NO_FATAL_FAILURE(installBridge(kKairo));
    testkit::CChildProcess app;
    ASSERT_TRUE(app.startPiped({J2534_VIN, lib_ + "/PDK_J2534.so"}));
    const std::string out = app.readAll(60000);
    EXPECT_EQ(app.wait(10000), 0) << out;
    EXPECT_NE(out.find(std::string("VIN: ") + kVin + "\n"), std::string::npos) << out;
}

// Both CAN channels of the Podlink variant on the real stack: the ISO 15765 one carries a long
// record as one message; the CAN one puts the application's frame on the bus.
TEST_F(BridgeRoadTest, IsoAndCanChannelsOverThePodlinkVariant) {
    std::string did(600, '0');
    static const char* hex = "0123456789ABCDEF";
    for (size_t i = 0; i < 300; ++i) {
        did[2 * i] = hex[(i & 0xFF) >> 4];
        did[2 * i + 1] = hex[i & 0x0F];
    }
    ASSERT_TRUE(road.startBus()) << road.error();
    ASSERT_TRUE(road.startEcuProgram({"--vin", kVin, "--did", "0100=" + did})) << road.error();
    ASSERT_TRUE(road.startEngine(false)) << road.error();
    ASSERT_NO_FATAL_FAILURE(installBridge(kKairo));
    const J2534 pt(bridge_);
    ASSERT_TRUE(pt.open && pt.read && pt.write && pt.filter && pt.disconnect && pt.ioctl);
    uint32_t device = 0, iso = 0, can = 0, filter = 0;
    ASSERT_EQ(pt.open(nullptr, &device), STATUS_NOERROR);
    ASSERT_EQ(pt.connect(device, ISO15765, 0, 500000, &iso), STATUS_NOERROR) << pt.error();
    PASSTHRU_MSG mask = canMessage(ISO15765, 0xFFFFFFFF, {}),
                 pattern = canMessage(ISO15765, 0x7E8, {});
    ASSERT_EQ(pt.filter(iso, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);

    PASSTHRU_MSG request = canMessage(ISO15765, 0x7E0, {0x22, 0x01, 0x00});
    uint32_t n = 1;
    ASSERT_EQ(pt.write(iso, &request, &n, 1000), STATUS_NOERROR) << pt.error();
    static PASSTHRU_MSG rx[4];
    uint32_t rc = ERR_TIMEOUT;
    for (int i = 0; i < 100 && rc == ERR_TIMEOUT; ++i) {
        n = 4;
        rc = pt.read(iso, rx, &n, 100);
    }
    ASSERT_EQ(rc, STATUS_NOERROR) << pt.error();
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(rx[0].DataSize, 4u + 303u) << "the record as one message behind its identifier";
    EXPECT_EQ(Bytes(rx[0].Data, rx[0].Data + 7), (Bytes{0x00, 0x00, 0x07, 0xE8, 0x62, 0x01, 0x00}));
    for (size_t i = 0; i < 300; ++i)
        ASSERT_EQ(rx[0].Data[7 + i], uint8_t(i)) << i;

    // Nothing waiting: a read without time-out returns at once.
    const auto start = std::chrono::steady_clock::now();
    n = 1;
    EXPECT_EQ(pt.read(iso, rx, &n, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(n, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    canbus::CCanBusClient bus;
    ASSERT_TRUE(road.joinBus(bus));
    ASSERT_EQ(pt.connect(device, CAN, 0, 500000, &can), STATUS_NOERROR) << pt.error();
    PASSTHRU_MSG frame = canMessage(CAN, 0x7E0, {0x02, 0x3E, 0x00}, 0);
    n = 1;
    ASSERT_EQ(pt.write(can, &frame, &n, 1000), STATUS_NOERROR) << pt.error();
    const auto sent = framesOf(busFrames(bus, 300, 5000), 0x7E0);
    ASSERT_FALSE(sent.empty()) << "the frame reached the bus as 0x7E0";
    EXPECT_EQ(Bytes(sent[0].data, sent[0].data + 3), (Bytes{0x02, 0x3E, 0x00}));

    // The battery voltage comes from the VCI's command server, through pduhost.so and pdufw.
    uint32_t millivolts = 0;
    EXPECT_EQ(pt.ioctl(0, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, 12000u) << pt.error();

    EXPECT_EQ(pt.disconnect(iso), STATUS_NOERROR);
    EXPECT_EQ(pt.disconnect(can), STATUS_NOERROR);
    EXPECT_EQ(pt.close(device), STATUS_NOERROR);
    const std::string log = bridgeLog();
    for (const char* line :
         {"Dpdu_OpenLink: using resourceId=805380097",
          "ISO15765: ComParam IDs disabled; using full-frame fallback",
          "Dpdu_OpenLink: using resourceId=805380099",
          "Dpdu_OpenLink: CP_RawMode unsupported/failed (non-fatal): 0x", "Dpdu_CloseLink: link=1",
          "Dpdu_CloseLink: link=2", "Dpdu_Shutdown: completed"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

} // namespace
} // namespace vtest
