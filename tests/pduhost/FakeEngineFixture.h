// The fixture of the tests of pduhost.so against the scripted engine: the engine on a free
// loopback port, the library loaded beside its settings file, its first module connected.
#pragma once
#include "FakeEngine.h"
#include "PduHostApi.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vtest {

class FakeEngineFixture : public ::testing::Test {
  protected:
    // loggingLines ("Key=value\n" each) join the settings' Logging section; target is the
    // TargetIP1 line of the module; logLevel the API log's level.
    void startWith(const std::string& loggingLines, const std::string& target = "127.0.0.1,Podlink",
                   const std::string& logLevel = "DEBUG") {
        ASSERT_TRUE(engine.start());
        ASSERT_TRUE(host.loadForEngine(PDUHOST_SO, apiDir.path(), sim.path(), engine.port(),
                                       logLevel, loggingLines, target))
            << host.error();
        ASSERT_EQ(host.constructAndConnect(&hMod), 0u) << host.apiLog();
    }
    void TearDown() override {
        if (host.api.Destruct) host.api.Destruct();
        if (HasFailure()) std::fprintf(stderr, "%s\n", host.apiLog().c_str());
        engine.stop();
    }
    uint32_t ioctlId(const char* name) {
        UNUM32 id = 0;
        host.api.GetObjectId(PDU_OBJT_IO_CTRL, const_cast<CHAR8*>(name), &id);
        return id;
    }

    CFakeEngine engine;
    testkit::CTempDir sim{"sim_"};
    testkit::CTempDir apiDir{"api_"};
    CPduHost host;
    uint32_t hMod = 0;
};

} // namespace vtest
