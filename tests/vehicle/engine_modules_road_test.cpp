// The EFLO, TRX4410 and toolkit Podlink modules of pduhost.so against a real pdufw, the Zephra
// module against the pdufw_win it starts:
// each reaches the engine by its own way, and answers the IOCTLs and links its class allows.
#include "PduHostApi.h"
#include "VehicleTest.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <minizip/zip.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vtest {
namespace {

// Passed as the link handle, this value addresses the module itself. Other values have to name an
// open link, as the check with handle 5 further down shows.
constexpr uint32_t kModuleHandle = 0xFFFFFFFFu;

// A test first loads the library with its settings, then constructs and connects. The helpers pass
// hMod on every module call, so they give meaningful results only once a test has filled it. Tests
// that expect the connect to fail construct by hand and take the handle from the module list.
class EngineModulesRoadTest : public VehicleTest {
  protected:
    // Destruct comes before the base class ends its part, so the library lets go while the fixture
    // around it still stands. The null check covers a test that stopped before the library was
    // loaded. The log is printed after Destruct, so it also holds what the shutdown wrote.
    void TearDown() override {
        if (host.api.Destruct) host.api.Destruct();
        if (HasFailure()) std::fprintf(stderr, "%s\n", host.apiLog().c_str());
        VehicleTest::TearDown();
    }
    // The road with an engine, pduhost.so with the given SETTING lines.
    void startWithSettings(const std::string& settingLines) {
        ASSERT_TRUE(road.startBus()) << road.error();
        ASSERT_TRUE(road.startEngine(false)) << road.error();
        // Lists the addresses that answer a simulated ping. Loopback has to be in it, since the
        // modules here are pointed at 127.0.0.1.
        std::ofstream(road.dir() + "/icmp_hosts") << "127.0.0.1\n";
        setenv("VCI_SIM_DIR", road.dir().c_str(), 1);
        setenv("PDUFW_PORT", std::to_string(road.enginePort()).c_str(), 1);
        ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(),
                              "[Logging]\nLogLevel=DEBUG\n[SETTING]\n" + settingLines))
            << host.error();
    }
    // Runs an IOCTL by name, without input data. The value is written only when the library hands
    // back an item with data, so on an error the caller's variable keeps its start value. The data
    // is read as 32 bits, so pass a value pointer only for IOCTLs that return that type.
    uint32_t ioctl(uint32_t hCll, const char* name, uint32_t* value = nullptr) {
        UNUM32 id = 0;
        host.api.GetObjectId(PDU_OBJT_IO_CTRL, const_cast<char*>(name), &id);
        PDU_DATA_ITEM* out = nullptr;
        const uint32_t r = host.api.IoCtl(hMod, hCll, id, nullptr, &out);
        if (out) {
            if (value && out->pData) *value = *static_cast<uint32_t*>(out->pData);
            // The library allocated the item, so it goes back through DestroyItem, and only after
            // the value has been copied out.
            host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(out));
        }
        return r;
    }
    // For a name the module's tables lack, the tests expect the library itself to write
    // PDU_ID_UNDEF. The checks against that constant rest on this and not on the 0 the variable
    // starts with.
    uint32_t objectId(T_PDU_OBJT type, const char* name) {
        UNUM32 id = 0;
        host.api.GetObjectId(type, const_cast<char*>(name), &id);
        return id;
    }
    // Opens a link by its resource id alone, with no resource data and all creation flags clear.
    // The API result is returned untouched, so a test can check for a refusal as well as for
    // success.
    uint32_t createByResource(const char* name, uint32_t* hCll) {
        uint8_t flagBytes[4] = {0, 0, 0, 0};
        PDU_FLAG_DATA flags{4, flagBytes};
        return host.api.CreateComLogicalLink(hMod, nullptr, objectId(PDU_OBJT_RESOURCE, name),
                                             nullptr, hCll, &flags);
    }
    // A filter start on a new UDS link, after its ComParams went to the engine by an update.
    uint32_t startFilterAfterUpdate() {
        uint32_t hCll = 0, update = 0;
        uint32_t r = host.openUdsLink(hMod, 0x7E0, 0x7E8, &hCll);
        // Each step runs only if the one before returned 0, and the first error goes back to the
        // caller. A test that expects 0 therefore covers the link, the update and the filter
        // together.
        if (r == 0)
            r = host.api.StartComPrimitive(hMod, hCll, PDU_COPT_UPDATEPARAM, 0, nullptr, nullptr,
                                           nullptr, &update);
        if (r != 0) return r;
        // The update has to be finished before the filter starts, since the tests compare what the
        // module logs about that completed update.
        host.eventsUntilFinished(hMod, hCll, update);
        // A pass filter with number 1 that compares one byte: the mask FF keeps all bits and the
        // pattern is 62. A message starting with 62 passes; one starting with 22 gives 22 after
        // the mask and does not match.
        PDU_IO_FILTER_DATA f{PDU_FLT_PASS, 1, 1, {0xFF}, {0x62}};
        PDU_IO_FILTER_LIST list{1, &f};
        PDU_DATA_ITEM in{PDU_IT_IO_FILTER, &list};
        return host.api.IoCtl(hMod, hCll, objectId(PDU_OBJT_IO_CTRL, "PDU_IOCTL_START_MSG_FILTER"),
                              &in, nullptr);
    }
    // Copies the entries out before the item is destroyed. The copies are shallow: their name
    // pointers belong to the item, so callers may use only plain fields such as the handle, type
    // and status. A failed call gives an empty list, which the size checks then catch.
    std::vector<PDU_MODULE_DATA> modules() {
        std::vector<PDU_MODULE_DATA> out;
        PDU_MODULE_ITEM* item = nullptr;
        if (host.api.GetModuleIds(&item) != 0 || !item) return out;
        out.assign(item->pModuleData, item->pModuleData + item->NumEntries);
        host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        return out;
    }

    // Declared ahead of host, so the folder outlives it: members are destroyed in reverse order.
    testkit::CTempDir apiDir{"api_"};
    CPduHost host;
    uint32_t hMod = 0;
};

TEST_F(EngineModulesRoadTest, EfloAnswersItsCableIdItselfAndTakesOneKw1281Link) {
    startWithSettings("TargetIP1=127.0.0.1,EFLO\n");
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    // The third and fourth hex digits carry the module type and the low half the slot: 0x10020000
    // is type 2 in slot 0. The other tests expect type 3 for TRX4410, 1 for the toolkit and 5 for
    // Zephra.
    EXPECT_EQ(hMod, 0x10020000u);
    uint32_t cable = 0;
    EXPECT_EQ(ioctl(kModuleHandle, "PDU_IOCTL_GET_CABLE_ID", &cable), 0u);
    EXPECT_EQ(cable, 7000u);
    for (const char* name :
         {"PDU_IOCTL_SET_PROG_VOLTAGE", "PDU_IOCTL_READ_PROG_VOLTAGE", "PDU_IOCTL_SEND_BREAK"})
        EXPECT_EQ(ioctl(kModuleHandle, name), uint32_t(PDU_ERR_ID_NOT_SUPPORTED)) << name;
    // No link has been opened yet, so 5 is neither the module nor a link. Keep this check ahead of
    // the first link creation.
    EXPECT_EQ(ioctl(5, "PDU_IOCTL_GET_CABLE_ID"), uint32_t(PDU_ERR_INVALID_HANDLE));
    uint32_t first = 0, second = 0;
    EXPECT_EQ(createByResource("EFLO_KW1281_ON_KLINE1_07", &first), 0u);
    EXPECT_EQ(first & 0xFFFFu, 244u);
    // The first link is still open at this point, and that is what makes the second request for
    // the same resource busy. Destroying the first one earlier would defeat the check.
    EXPECT_EQ(createByResource("EFLO_KW1281_ON_KLINE1_07", &second),
              uint32_t(PDU_ERR_RESOURCE_BUSY));
    EXPECT_NE(objectId(PDU_OBJT_PROTOCOL, "DGRCTRLX"), uint32_t(PDU_ID_UNDEF));
    // The filter start waits for the link's last update, which the engine took.
    EXPECT_EQ(startFilterAfterUpdate(), 0u);
    EXPECT_NE(host.apiLog().find("update complete event=0"), std::string::npos);
    EXPECT_EQ(host.apiLog().find("no update complete event received"), std::string::npos);
    EXPECT_EQ(host.api.ModuleDisconnect(hMod), 0u);
}

TEST_F(EngineModulesRoadTest, Trx4410ConnectsOnceToItsAddressWithItsOwnTables) {
    // The same address without the EFLO suffix gives a TRX4410 module.
    startWithSettings("TargetIP1=127.0.0.1\n");
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    EXPECT_EQ(hMod, 0x10030000u);
    uint32_t cable = 0;
    EXPECT_EQ(ioctl(kModuleHandle, "PDU_IOCTL_GET_CABLE_ID", &cable), 0u);
    EXPECT_EQ(cable, 7001u);
    EXPECT_EQ(objectId(PDU_OBJT_PROTOCOL, "DGRCTRLX"), uint32_t(PDU_ID_UNDEF));
    // The filter records go out at once.
    EXPECT_EQ(startFilterAfterUpdate(), 0u);
    // The same helper as in the EFLO test, but here the log must hold no wait for the update. The
    // two tests together pin the difference between the modules.
    EXPECT_EQ(host.apiLog().find("update complete event"), std::string::npos);
    EXPECT_EQ(host.api.ModuleDisconnect(hMod), 0u);
    // One attempt only: an engine that is not there fails the connect at once, and the module
    // stays available for the next one.
    setenv("PDUFW_PORT", std::to_string(testkit::freeLoopbackPort()).c_str(), 1);
    // The port was changed after the library was loaded and had already connected once, so this
    // failure depends on the module reading PDUFW_PORT anew for each connect.
    EXPECT_EQ(host.api.ModuleConnect(hMod), uint32_t(PDU_ERR_FCT_FAILED));
    EXPECT_NE(host.apiLog().find("connect failed!"), std::string::npos);
    const auto list = modules();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ModuleStatus, PDU_MODST_AVAIL);
}

TEST_F(EngineModulesRoadTest, ToolkitPodlinkStartsTheEngineAndReachesItAtTheToolkitsAddress) {
    startWithSettings(std::string("vxmgr=") + SIM_VXMGR_SO + "\nvxtraceDll=" + VXTRACE_SO + "\n");
    const std::string sim = road.dir();
    std::ofstream(sim + "/vxmgr.ini")
        << "[device]\nPartType=1\nSerial=123456\nMedium=0\nLanIp=127.0.0.1\n";
    {
        // The archive has to be complete before the module is constructed. zipClose writes the
        // directory at its end, without which it could not be opened.
        zipFile z = zipOpen64((apiDir.path() + "/lib/pduapi_powerqlx.zip").c_str(), 0);
        ASSERT_NE(z, nullptr);
        zip_fileinfo info{};
        zipOpenNewFileInZip(z, "version.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION);
        const std::string text = "[VERSION]\nPackage=1.8.16.0\n";
        zipWriteInFileInZip(z, text.data(), unsigned(text.size()));
        zipCloseFileInZip(z);
        zipClose(z, nullptr);
    }
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u)
        << host.apiLog() << testkit::readFile(sim + "/vxmgr_calls.log");
    EXPECT_EQ(hMod, 0x10010000u);
    // A snapshot from before the disconnect. The stop call is logged later, so the check at the
    // end reads the file again.
    const std::string calls = testkit::readFile(sim + "/vxmgr_calls.log");
    EXPECT_NE(calls.find("VondaToolkitConnect 1 PDU API"), std::string::npos) << calls;
    EXPECT_NE(calls.find("VondaToolkitApplicationUpload 1"), std::string::npos);
    EXPECT_NE(calls.find("VondaToolkitApplicationStart 1 pdufw 0"), std::string::npos);
    // The Zephra module beside it has no way to a VCI here.
    for (const PDU_MODULE_DATA& m : modules())
        EXPECT_NE(m.ModuleTypeId, 5u);
    EXPECT_EQ(host.api.ModuleDisconnect(hMod), 0u);
    EXPECT_NE(testkit::readFile(sim + "/vxmgr_calls.log").find("VondaToolkitApplicationStop 1"),
              std::string::npos);
}

TEST_F(EngineModulesRoadTest, ToolkitPodlinkLostIsFollowedByANewOneAndItsCrashLogIsFetched) {
    startWithSettings(std::string("vxmgr=") + SIM_VXMGR_SO + "\nvxtraceDll=" + VXTRACE_SO + "\n");
    const std::string sim = road.dir();
    std::ofstream(sim + "/vxmgr.ini") << "[device]\nPartType=1\nSerial=123456\nLanIp=127.0.0.1\n";
    {
        zipFile z = zipOpen64((apiDir.path() + "/lib/pduapi_powerqlx.zip").c_str(), 0);
        ASSERT_NE(z, nullptr);
        zip_fileinfo info{};
        // Nothing is written between opening and closing this entry, so version.txt exists in the
        // archive but is empty.
        zipOpenNewFileInZip(z, "version.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION);
        zipCloseFileInZip(z);
        zipClose(z, nullptr);
    }
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    // Ends the engine behind the module's back. The test makes no disconnect call, so the module
    // has to notice the loss by itself.
    ASSERT_EQ(kill(road.enginePid(), SIGTERM), 0);
    std::vector<PDU_MODULE_DATA> now;
    // Polls for up to 15 seconds, 300 times 50 ms. An empty list, more than one module or the old
    // handle all keep it waiting; only a single module with a new handle ends it early. The handle
    // expected below is type 1 in slot 2.
    for (int i = 0; i < 300; ++i) {
        now = modules();
        if (now.size() == 1 && now[0].hMod != hMod) break;
        usleep(50000);
    }
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].hMod, 0x10010002u) << "after the Zephra module in slot 1";
    EXPECT_EQ(now[0].ModuleStatus, PDU_MODST_AVAIL);
    EXPECT_NE(testkit::readFile(sim + "/vxmgr_calls.log")
                  .find("VondaToolkitDownloadFileFromDevice 1 pdufw/crash.log"),
              std::string::npos);
}

// The Zephra module with the Vireo driver: it starts pdufw_win from its own folder, which finds
// and boots the simulated Quasar; the module reaches that engine and ends only it.
TEST_F(EngineModulesRoadTest, ZephraStartsItsLocalEngineAndEndsOnlyThatOne) {
    ASSERT_TRUE(road.startBus()) << road.error();
    const std::string sim = road.dir();
    // Empty on purpose: no address answers a ping, so the module cannot come from a device on the
    // network.
    std::ofstream(sim + "/icmp_hosts") << "";
    setenv("VCI_SIM_DIR", sim.c_str(), 1);
    setenv("PDUFW_PORT", std::to_string(testkit::freeLoopbackPort()).c_str(), 1);
    ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(), "[Logging]\nLogLevel=DEBUG\n[SETTING]\n"))
        << host.error();
    WinEngineSetup setup;
    setup.folder = apiDir.path() + "/lib";
    ASSERT_TRUE(road.prepareWinEngine(setup)) << road.error();
    ASSERT_EQ(symlink(IOGUARD_SO, (apiDir.path() + "/lib/ioGuard.so").c_str()), 0);
    // Serial number, hardware version and hardware date, in the order in which the log and the
    // version query are checked below.
    std::ofstream(sim + "/ioguard") << "1234567 1020000 29100100\n";
    // Another program's engine of the same name: not this module's to end.
    const std::string otherDir = apiDir.path() + "/other";
    mkdir(otherDir.c_str(), 0700);
    // Started through this link, the process carries the name pdufw_win although it only sleeps. A
    // module that ended engines by name alone would hit it too.
    ASSERT_EQ(symlink("/bin/sleep", (otherDir + "/pdufw_win").c_str()), 0);
    testkit::CChildProcess other;
    ASSERT_TRUE(other.start(otherDir + "/pdufw_win", {"60"}));
    ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    EXPECT_EQ(hMod, 0x10050000u);
    EXPECT_NE(host.apiLog().find("vireo driver found!"), std::string::npos);
    EXPECT_NE(host.apiLog().find("Zephra Connect firmware available"), std::string::npos);
    EXPECT_NE(host.apiLog().find("retrieved serial number: 123456"), std::string::npos);
    EXPECT_NE(host.apiLog().find("retrieved hw version: 1020000, hw date: 29100100"),
              std::string::npos);
    PDU_VERSION_DATA version{};
    ASSERT_EQ(host.api.GetVersion(hMod, &version), 0u);
    EXPECT_EQ(version.HwSerialNumber, 1234567u);
    // The digits of the version text are taken as hexadecimal: 1020000 becomes 0x1020000, which is
    // 16908288. The serial number from the same record is read as decimal.
    EXPECT_EQ(version.HwVersion, 0x1020000u);
    EXPECT_EQ(host.api.ModuleDisconnect(hMod), 0u);
    // The module's own switch command, then the engine's at the end of its client (once); the
    // driver's requests of the dual-port RAM stand between them in the device's log.
    std::string switches;
    // Keeps only lines that begin with the switch command's code. This has to run before the
    // second connect below, since another session could add more of them and the comparison is
    // exact.
    for (const std::string& line : testkit::splitLines(testkit::readFile(sim + "/vireo0.log")))
        if (line.rfind("0x80002620 ", 0) == 0) switches += line + "\n";
    EXPECT_EQ(switches, "0x80002620 0\n0x80002620 0\n");
    EXPECT_NE(host.apiLog().find("PQJ terminated successfully!"), std::string::npos);
    // The engine ended: a new connect starts a new one.
    EXPECT_EQ(host.api.ModuleConnect(hMod), 0u) << "a new engine is started for a new connect";
    EXPECT_EQ(host.api.ModuleDisconnect(hMod), 0u);
    EXPECT_EQ(kill(other.pid(), 0), 0) << "the other pdufw_win still runs";
    other.stop(SIGTERM);
}

// Without a card the engine the module starts ends at once with code 4; the module gives up
// after its tries.
TEST_F(EngineModulesRoadTest, ZephraWithoutACardGivesUpAfterItsTries) {
    ASSERT_TRUE(road.startBus()) << road.error();
    setenv("VCI_SIM_DIR", road.dir().c_str(), 1);
    setenv("PDUFW_PORT", std::to_string(testkit::freeLoopbackPort()).c_str(), 1);
    ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(), "[Logging]\nLogLevel=DEBUG\n[SETTING]\n"))
        << host.error();
    WinEngineSetup setup;
    setup.folder = apiDir.path() + "/lib";
    setup.card = false;
    ASSERT_TRUE(road.prepareWinEngine(setup)) << road.error();
    // Construct takes a non-const string, hence the local array. Construct and connect are
    // separate here because the module must be listed first and only the connect is to fail.
    char options[] = "";
    ASSERT_EQ(host.api.Construct(options, nullptr), 0u);
    const auto list = modules();
    ASSERT_EQ(list.size(), 1u);
    hMod = list[0].hMod;
    EXPECT_EQ(host.api.ModuleConnect(hMod), uint32_t(PDU_ERR_FCT_FAILED));
    const std::string log = host.apiLog();
    EXPECT_NE(log.find("PQJ started ..."), std::string::npos);
    EXPECT_NE(log.find("connect failed!"), std::string::npos);
}

TEST_F(EngineModulesRoadTest, ZephraWithoutVireoAndWithoutToolkitIsNotAvailable) {
    startWithSettings("");
    char options[] = "";
    ASSERT_EQ(host.api.Construct(options, nullptr), 0u);
    EXPECT_TRUE(modules().empty());
    EXPECT_NE(host.apiLog().find("vireo driver not found"), std::string::npos);
    EXPECT_NE(host.apiLog().find("no toolkit usage possible"), std::string::npos);
}

TEST_F(EngineModulesRoadTest, ZephraEngineThatNeverAnswersIsEndedAfterTwentyTries) {
    // This test starts neither bus nor engine, so the road may have no folder yet; the library's
    // own folder then serves as the simulation folder.
    const std::string sim = road.dir().empty() ? apiDir.path() : road.dir();
    // The file alone makes the driver count as present. In the test before, which has none, the
    // module is not listed at all.
    std::ofstream(sim + "/vireo0") << "";
    setenv("VCI_SIM_DIR", sim.c_str(), 1);
    setenv("PDUFW_PORT", std::to_string(testkit::freeLoopbackPort()).c_str(), 1);
    ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(), "[Logging]\nLogLevel=DEBUG\n[SETTING]\n"))
        << host.error();
    // An "engine" that runs but never listens.
    const std::string fake = apiDir.path() + "/lib/pdufw_win";
    // With exec the sleep takes over the shell's process, so ending the PID the module started
    // leaves no child behind.
    std::ofstream(fake) << "#!/bin/sh\nexec sleep 60\n";
    chmod(fake.c_str(), 0755);
    char options[] = "";
    ASSERT_EQ(host.api.Construct(options, nullptr), 0u);
    const auto list = modules();
    ASSERT_EQ(list.size(), 1u);
    hMod = list[0].hMod;
    EXPECT_EQ(host.api.ModuleConnect(hMod), uint32_t(PDU_ERR_FCT_FAILED));
    const std::string log = host.apiLog();
    EXPECT_NE(log.find("PQJ started ..."), std::string::npos);
    EXPECT_NE(log.find("connect failed!"), std::string::npos);
    EXPECT_NE(log.find("process 'pdufw_win' (PID: "), std::string::npos);
    // The guard library is not beside the library here: the queries say so and go on.
    EXPECT_NE(log.find("LoadLibrary ioGuard.dll failed!"), std::string::npos);
}

// The locator library named by the registry value; its devices that answer a ping become
// TRX4410 modules.
class LocatorTest : public ::testing::Test {
  protected:
    // Prepares everything but does not construct, so a test can still set up its devices before or
    // after it. The registry file is written after the library is loaded, so it has to be read no
    // earlier than Construct.
    void load(const char* library) {
        std::ofstream(sim.file("icmp_hosts")) << "127.0.0.7\n127.0.0.8\n";
        setenv("VCI_SIM_DIR", sim.path().c_str(), 1);
        ASSERT_TRUE(host.load(PDUHOST_SO, apiDir.path(),
                              "[Logging]\nLogLevel=DEBUG\n[SETTING]\nTargetIP1=trx4410-locator\n"))
            << host.error();
        std::ofstream(apiDir.path() + "/programdata/registry.ini")
            << "[Software\\Corvid Marrow GmbH\\TRX4410]\nLibrary=" << library << "\n";
    }
    void TearDown() override {
        // The tests also call Destruct themselves to see the final call log, so on those paths it
        // runs a second time here.
        if (host.api.Destruct) host.api.Destruct();
        if (HasFailure()) std::fprintf(stderr, "%s\n", host.apiLog().c_str());
    }
    // Returns only modules of type 3 and fills names in the same order, so names[i] belongs to
    // entry i. The strings are copied before DestroyItem because the entries merely point to them.
    std::vector<PDU_MODULE_DATA> construct() {
        char options[] = "";
        EXPECT_EQ(host.api.Construct(options, nullptr), 0u);
        std::vector<PDU_MODULE_DATA> out;
        PDU_MODULE_ITEM* item = nullptr;
        if (host.api.GetModuleIds(&item) != 0 || !item) return out;
        for (uint32_t i = 0; i < item->NumEntries; ++i)
            if (item->pModuleData[i].ModuleTypeId == 3) out.push_back(item->pModuleData[i]);
        names.clear();
        for (const auto& m : out)
            names.push_back(std::string(m.pVendorModuleName) + "|" + m.pVendorAdditionalInfo);
        host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        return out;
    }
    // A locator that was never called reads as an empty string here.
    std::string calls() const { return testkit::readFile(sim.file("trx4410_calls.log")); }

    testkit::CTempDir sim{"sim_"}, apiDir{"api_"};
    CPduHost host;
    std::vector<std::string> names;
};

TEST_F(LocatorTest, DevicesThatAnswerBecomeTrx4410ModulesAndOverlongAddressesAreSkipped) {
    std::ofstream(sim.file("trx4410_devices"))
        << "127.0.0.7/1|ok|4|185001|Bench A\n"
        << "127.0.0.9/1|ok|1|185002|Gone\n"           // no echo
        << "127.0.0.8/12345678901234|ok|2|185003|X\n" // does not fit a module address
        << "127.0.0.8|ok|1|185004|Bench B\n";
    load(SIM_TRXLOCATOR_SO);
    const auto modules = construct();
    ASSERT_EQ(modules.size(), 2u) << calls();
    // The part after the slash is not shown in the IP, and code 4 in the device line appears as
    // Ethernet. In the second module code 1 appears as WLAN Access Point.
    EXPECT_EQ(names[0], "VendorName='Corvid Marrow GmbH' ModuleName='TRX4410' "
                        "SerialNumber='185001' PersonalVciID='Bench A'|"
                        "Interface='Ethernet' IP='127.0.0.7'");
    EXPECT_EQ(names[1], "VendorName='Corvid Marrow GmbH' ModuleName='TRX4410' "
                        "SerialNumber='185004' PersonalVciID='Bench B'|"
                        "Interface='WLAN Access Point' IP='127.0.0.8'");
    EXPECT_NE(host.apiLog().find("TRX4410 GetDeviceList bRes:1 dwNumEntries:4"), std::string::npos);
    // Deinitialize is logged only when the library is destroyed, so this call must come before the
    // log is compared.
    EXPECT_EQ(host.api.Destruct(), 0u);
    EXPECT_EQ(calls(), "Initialize\nGetDeviceList\nDeinitialize\n");
}

TEST_F(LocatorTest, LocatorWithoutUpdateStatusIsLoadedButNeverInitialised) {
    std::ofstream(sim.file("trx4410_devices")) << "127.0.0.7|ok|4|185001|A\n";
    load(SIM_TRXLOCATOR_NOSTATUS_SO);
    EXPECT_TRUE(construct().empty());
    EXPECT_EQ(host.api.Destruct(), 0u);
    EXPECT_EQ(calls(), "");
}

TEST_F(LocatorTest, LocatorWhoseInitialiseFailsIsNotAskedOrDeinitialised) {
    std::ofstream(sim.file("trx4410_devices")) << "127.0.0.7|ok|4|185001|A\n";
    // The existence of this file makes Initialize fail. The device itself would answer a ping, so
    // the empty list below is due to the failed start alone.
    std::ofstream(sim.file("trx4410_init_fails")) << "";
    load(SIM_TRXLOCATOR_SO);
    EXPECT_TRUE(construct().empty());
    EXPECT_EQ(host.api.Destruct(), 0u);
    EXPECT_EQ(calls(), "Initialize\n");
}

} // namespace
} // namespace vtest
