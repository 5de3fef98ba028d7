// The binding against the system's own D-PDU library, loaded from a private folder with its
// settings file beside it: construction with the first option, IOCTLs the library refuses
// without a VCI module, and a shutdown that unloads it.
#include "TempDir.h"
#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "doip_prep.h"
#include "dpdu_client.h"
#include "pdu_calls.h"

#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

const ptb::ClockHooks kNoWait{[] { return 0u; }, [](uint32_t) {}, [] { return std::tm{}; }};

TEST(PduHostBinding, ConstructsLooksUpAndUnloads) {
    TempDir dir;
    std::filesystem::create_directories(dir / "lib");
    const std::string lib = dir / "lib/pduhost.so";
    std::filesystem::copy_file(PDUHOST_SO, lib);
    TempDir::write(dir / "lib/pduhost.INI", "[SETTING]\nToolkitChannel=1\n");
    // The library's data folder (its logs) stays inside the test's folder.
    setenv("VCI_PROGRAMDATA", (dir / "programdata").c_str(), 1);

    ptb::SetClockHooks(&kNoWait);
    ptb::BridgeSettings& s = ptb::Settings();
    s.LogFilePath = dir / "session.log";
    s.Backend.TypeValid = true;
    s.Backend.Type = ptb::BridgeVariant::PDK;
    s.DpduSettings.DllName = s.DpduLibraryPath = lib;

    std::string e;
    ASSERT_TRUE(ptb::Dpdu_Init(e)) << e;
    EXPECT_EQ(ptb::Binding().initCount, 1);

    // A second construction is refused by the library itself.
    EXPECT_EQ(uint32_t(ptb::Binding().pdu.PDUConstruct(nullptr, nullptr)), 0x21u);

    // Without a VCI in the settings the library knows no IOCTL name: the seven locator look-ups
    // are refused or answered as unknown, and none stops the others.
    ptb::StopLocatorAndDiscovery(77);
    // An IOCTL on a module the library does not have is refused, with no answer item.
    uint32_t on[2] = {1, 8};
    PDU_DATA_ITEM in{T_PDU_IT(0x1801), on};
    PDU_DATA_ITEM* out = nullptr;
    EXPECT_EQ(ptb::SafeIoCtl(77, PDU_HANDLE_UNDEF, 130, &in, &out), 0x60u);
    EXPECT_EQ(out, nullptr);

    ptb::Dpdu_Shutdown(false);
    EXPECT_FALSE(ptb::Binding().loaded);
    EXPECT_EQ(dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    const std::string log = TempDir::read(dir / "session.log");
    EXPECT_NE(log.find("Dpdu_Init: D-PDU initialised PASS using option default (nullptr)"),
              std::string::npos);
    for (const char* name :
         {"SET_LOCATOR_STATE", "SET_DISCOVERY_STATE", "SET_VEHICLE_DISCOVERY_STATE",
          "DISABLE_LOCATOR", "DISABLE_DISCOVERY", "STOP_LOCATOR", "STOP_DISCOVERY"})
        // Refused, or answered as unknown by the module the library presents without settings.
        EXPECT_TRUE(log.find(std::string("Dpdu_OpenLink: PDUGetObjectId failed for PDU_IOCTL_") +
                             name + ": 0x1") != std::string::npos ||
                    log.find(std::string("Dpdu_OpenLink: PDUGetObjectId PDU_IOCTL_") + name +
                             " -> 4294967294") != std::string::npos)
            << name;
    EXPECT_NE(log.find("Dpdu_Shutdown: completed"), std::string::npos);
    ptb::SetClockHooks(nullptr);
}

} // namespace
