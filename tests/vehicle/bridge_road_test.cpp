// The J2534 bridge on the whole road: an application (this test) loads the bridge under its
// Podlink name with pduhost.so beside it; pduhost.so reaches pdufw over the engine link, pdufw
// reaches canbusd and the command server.
#include "VehicleTest.h"

#include "j2534/j2534.h"
#include "pduapi/pdu_api.h"
#include "testkit/LogWait.h"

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
        if (bridge_) dlclose(bridge_);
        if (HasFailure()) std::fprintf(stderr, "%s\n", bridgeLog().c_str());
        VehicleTest::TearDown();
    }
    std::string bridgeLog() const {
        return lib_.empty() ? std::string() : testkit::readFile(lib_ + "/Logs/PDK_J2534.log");
    }
    // The application's folder: the bridge as the Podlink variant, pduhost.so and both settings.
    void installBridge() {
        lib_ = road.dir() + "/pc";
        fs::create_directories(lib_);
        fs::copy_file(PTBRIDGE_SO, lib_ + "/PDK_J2534.so");
        fs::copy_file(PDUHOST_SO, lib_ + "/pduhost.so");
        std::ofstream(lib_ + "/PDK_J2534.ini")
            << "[Backend]\nType=PDK\n[DpduSettings]\nDllName=pduhost.so\n"
               "[DeviceFilter]\nDeviceName=Podlink\nSerialNumber=\n";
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

} // namespace
} // namespace vtest
