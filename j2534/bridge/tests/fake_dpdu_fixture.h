// A fixture that points the bridge's D-PDU client at the scripted fake library, on a manual
// clock whose sleeps are recorded, with the session log in a private folder.
#pragma once
#include "TempDir.h"
#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "dpdu_client.h"
#include "dpdu_tables.h"
#include "fakepdu_control.h"
#include "pdu_calls.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace fakefix {

// The module handle the tests give the fake's module.
constexpr uint32_t kHMod = 3;
// Settings files that choose a back-end.
constexpr const char* kBrio = "[Backend]\nType=Brio\n";
constexpr const char* kPdk = "[Backend]\nType=PDK\n";

inline std::mutex g_clockLock;
inline uint32_t g_tick = 0;
inline std::vector<uint32_t> g_sleeps;
inline const ptb::ClockHooks kHooks{[] {
                                        std::lock_guard<std::mutex> g(g_clockLock);
                                        return g_tick;
                                    },
                                    [](uint32_t ms) {
                                        std::lock_guard<std::mutex> g(g_clockLock);
                                        g_sleeps.push_back(ms);
                                        g_tick += ms;
                                    },
                                    [] { return std::tm{}; }};

// The fake's control functions, reached through the test's own handle of the same file.
inline void* g_fake = nullptr;
template <class Fn> Fn FakeSym(const char* name) {
    return reinterpret_cast<Fn>(dlsym(g_fake, name));
}
#define FAKE(fn) ::fakefix::FakeSym<decltype(&::fn)>(#fn)

// A link table entry as an open would leave it.
inline ptb::LinkPtr TestLink(uint32_t hMod, uint32_t hCll) {
    auto link = std::make_shared<ptb::BridgeLink>();
    link->hMod = hMod;
    link->hCll = hCll;
    return link;
}

inline size_t CountOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        ++n;
    return n;
}

class FakeDpdu : public ::testing::Test {
  protected:
    void SetUp() override {
        ptb::SetClockHooks(&kHooks);
        g_sleeps.clear();
        saved_ = ptb::Settings();
        ptb::BridgeSettings& s = ptb::Settings();
        s.LogFilePath = dir_ / "session.log";
        s.Backend.TypeValid = true;
        s.Backend.Type = ptb::BridgeVariant::PDK;
        s.DeviceShortName = "Podlink_C4";
        s.DpduSettings.DllName = FAKEPDU_SO;
        s.DpduSettings.DllPath.clear();
        s.DpduLibraryPath = FAKEPDU_SO;
        s.KeepToolkitLoaded = false;
        ptb::ResetLogBanner();
        // The test's own reference keeps the fake's state across the bridge's unloads.
        fake_ = dlopen(FAKEPDU_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr) << dlerror();
        g_fake = fake_;
        FAKE(fake_reset)();
        ptb::Binding().createCllArgOrder = 0;
        ptb::Device().closing = false;
        ptb::Device().commLost = false;
        // The back-off an earlier test's lost VCI started, on a clock that test moved.
        ptb::Device().commLostNextAllowedTick = 0;
    }
    void TearDown() override {
        while (ptb::Binding().initialised && ptb::Binding().initCount > 0)
            ptb::Dpdu_Shutdown(false);
        if (ptb::Binding().initialised) ptb::Dpdu_Shutdown(false);
        ptb::DpduModuleTable().clear();
        ptb::BridgeLinkTable().clear();
        ptb::SetClockHooks(nullptr);
        ptb::Settings() = saved_;
        if (fake_) dlclose(fake_);
    }
    // An open device with the D-PDU side still down and module 3 in the fake's list: what a
    // channel connect starts from.
    void OpenDeviceForConnect() {
        ptb::DeviceState& d = ptb::Device();
        d.deviceOpen = true;
        d.channels.clear();
        d.dpduInitialised = d.moduleConnected = false;
        d.moduleHandle = 0;
        FAKE(fake_add_module)(3, "Podlink", "", PDU_MODST_AVAIL);
    }
    std::string Log() const { return TempDir::read(dir_ / "session.log"); }
    std::string Journal() const { return FAKE(fake_journal)(); }
    int Calls(const char* fn) const { return FAKE(fake_count)(fn); }
    bool Init() {
        std::string e;
        const bool ok = ptb::Dpdu_Init(e);
        EXPECT_TRUE(ok) << e;
        return ok;
    }
    uint32_t OpenModule() {
        uint32_t h = 0;
        std::string e;
        EXPECT_TRUE(ptb::Dpdu_OpenModule(h, e)) << e;
        return h;
    }

    TempDir dir_;
    ptb::BridgeSettings saved_;
    void* fake_ = nullptr;
};

} // namespace fakefix
