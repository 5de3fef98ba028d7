// The frame of the serial-link road tests: a private application-data folder (its
// serialports.ini maps a COM port to the stand-in's socket), the serial layer's process state
// put back, and a virtual clock that only the layer's pauses move: the line model settles
// before every look at the input, so waiting for an answer never depends on how fast the
// stand-in runs.
#pragma once
#include "legacysio/sio_dialog.h"
#include "legacysio/sio_link.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sioroad {

inline std::atomic<uint64_t> g_nowUs{0};
inline uint64_t virtualNowUs() {
    return g_nowUs.load();
}
inline void advanceUs(uint64_t us) {
    g_nowUs.fetch_add(us);
}

class SioRoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VCI_PROGRAMDATA", dir_.path().c_str(), 1);
        g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(virtualNowUs);
        plat::setPauseHook(advanceUs);
        SioDialogResetProcessState();
    }
    void TearDown() override {
        SioClose(&link_);
        SioResetProcessState();
        SioDialogResetProcessState();
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        unsetenv("VCI_PROGRAMDATA");
    }
    // The stand-in with the given options on the socket of COM<port>, mapped.
    void startPeer(int port, const std::vector<std::string>& options) {
        const std::string socket = dir_.file("com" + std::to_string(port));
        std::vector<std::string> args{"--socket", socket};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_TRUE(peer_.start(SIMSERIALVCI, args, {}, dir_.file("peer.log")));
        ASSERT_TRUE(peer_.waitForLog("simserialvci ready"));
        std::ofstream(dir_.file("serialports.ini"))
            << "[Ports]\nCOM" << port << "=" << socket << "\n";
    }
    // The stand-in's log lines that start with prefix, the prefix cut off (the line model is
    // settled first, so everything the link sent has been logged).
    std::vector<std::string> logged(const std::string& prefix) {
        SioWaitTxEmpty(&link_);
        std::ifstream in(dir_.file("peer.log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }

    testkit::CTempDir dir_{"sior_"};
    testkit::CChildProcess peer_;
    SioLink link_;
};

} // namespace sioroad
