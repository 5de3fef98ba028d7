// The frame of the PC engine's road tests: the engine core with this platform in the test
// process, stepped by a thread of its own under the engine lock, and as real processes canbusd
// (paced at 500 kbit/s, a socketcand front), the simulated dual-port RAM whose slave runs the
// Quasar's transport layer (dprfw --personality quasar-tl, its controllers on can0 and can1),
// simulated ECUs and python-can on the socketcand front, which writes down every frame of can0.
// The PC is the test's client on the engine link. The firmware engine's start locates the
// Quasar and starts its transport layer; the power library stand-in gives its voltages.
#pragma once
#include "can_win.h"
#include "tp_win.h"

#include "VehicleRoad.h"

#include "engine_lock.h"
#include "pdu_engine.h"

#include "dprsim/tl_script.h"
#include "testkit/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wintest {

using vtest::Bytes;
using vtest::CopRequest;
using vtest::EngineMsg;

constexpr const char* kVin = "WVWZZZ1JZ3W386752";
// The events of a primitive that went out and was acknowledged.
inline const std::vector<int> kDone = {VCI_EVT_EXECUTING, VCI_ACK};

// A frame python-can wrote down: its time (s), identifier, data.
struct PeerFrame {
    double seconds;
    uint32_t id;
    Bytes data;
};

struct RoadSetup {
    std::string iopower = "[Channels]\n0=12500\n3=11000\n7=12500\n8=2000\n9=2000\n";
    bool peer = true;
};

class WinRoad : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }
    void TearDown() override;

    // The road and the engine; SetUp does it with the defaults, a test may do it again after
    // TearDown-free set-up of its own (start is called once per test).
    void start(const RoadSetup& setup);
    bool startEcu(std::vector<std::string> args);
    // Runs f with the engine lock held (the engine's state is read under it).
    template <class F> auto engine(F f) {
        CEngineCoreLock core;
        return f();
    }
    // Switches every trace band of the engine on; the texts come with collect(..., true).
    void traceAll();
    // Everything up to the acknowledge of hCoP, trace texts included when asked.
    std::vector<EngineMsg> untilAck(uint32_t hCoP, int timeoutMs = 8000, bool keepInfo = false);
    std::vector<EngineMsg> primitive(const CopRequest& c, int timeoutMs = 8000,
                                     bool keepInfo = false);
    // The frames python-can saw on can0 so far.
    std::vector<PeerFrame> peerFrames();
    // Waits until python-can saw a frame that `match` takes.
    bool peerSaw(const std::function<bool(const PeerFrame&)>& match, int timeoutMs = 10000);
    static int threadCount();
    dprsim::TlQuasarScript& q() { return script_->area().quasar; }

    vtest::CVehicleRoad road;
    std::unique_ptr<dprsim::TlScript> script_;

  private:
    testkit::CChildProcess board_;
    std::thread engineThread_;
    std::atomic<bool> stop_{false};
    bool engineUp_ = false;
    std::string peerFile_;
};

// ---- messages ----
Bytes vinAnswer(const std::string& vin = kVin);
CopRequest readVin(uint8_t link, uint32_t hCoP, int32_t recvCycles = 1);
// A URID record of an ISO 15765 link (wire order).
Bytes isoUrid(uint32_t urid, uint32_t req, uint32_t resp, uint8_t format = 0x05,
              uint32_t uudt = 0xFFFFFFFF);
bool hasInfo(const std::vector<EngineMsg>& msgs, const std::string& text);
// Waits until done() holds, looking every 2 ms; false when timeoutMs passed first.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

} // namespace wintest
