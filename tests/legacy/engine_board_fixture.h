// The frame of the engine-board tests: a real `simturbine` on free loopback ports (its script
// socket and store in the test's folder), the PC's ports pointed at it, a trace viewer that
// keeps every line, and a network device of the layer that logs on to the board.
#pragma once
#include "legacy_fixture.h"
#include "trace_capture.h"

#include "legacysl/sifs_link_threads.h"
#include "legacysl/sivci_link.h"

#include "turbinesim/turbine_script_client.h"

#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

namespace ebtest {

using CTraceLog = legacytest::TraceCapture;

// A running simturbine.
class CBoard {
  public:
    bool start(const std::string& folder, const std::vector<std::string>& extra = {}) {
        socket_ = folder + "/turbine.sock";
        store = folder + "/store";
        if (system(("mkdir -p " + store).c_str()) != 0) return false;
        std::vector<std::string> args = {"--address",    "127.0.0.1", "--control-port", "0",
                                         "--debug-port", "0",         "--script",       socket_,
                                         "--store",      store};
        args.insert(args.end(), extra.begin(), extra.end());
        log_ = folder + "/simturbine.log";
        if (!process.start(testkit::builtProgram("simturbine"), args, {}, log_)) return false;
        if (!process.waitForLog("simturbine ready", 10000)) return false;
        const std::string text = testkit::readFile(log_);
        const size_t c = text.find("control="), d = text.find("debug=");
        if (c == std::string::npos || d == std::string::npos) return false;
        control = uint16_t(std::atoi(text.c_str() + c + 8));
        debug = uint16_t(std::atoi(text.c_str() + d + 6));
        return script.connect(socket_);
    }
    // A script line that must answer "ok": the rest of its answer.
    std::string ok(const std::string& line) {
        const std::string a = script.ok(line);
        EXPECT_TRUE(a.empty() || a[0] != '!') << line << ": " << a;
        return a;
    }
    long count(const std::string& key) { return script.count(key); }
    std::string log() const { return testkit::readFile(log_); }

    testkit::CChildProcess process;
    turbsim::CTurbineScript script;
    uint16_t control = 0, debug = 0;
    std::string store;

  private:
    std::string socket_, log_;
};

class EngineBoardTest : public legacytest::LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        trace.start();
        ASSERT_TRUE(board.start(tmp_.path())) << board.log();
        setenv("VCI_ENGINE_BOARD_PORTS",
               (std::to_string(board.control) + "," + std::to_string(board.debug)).c_str(), 1);
    }
    void TearDown() override {
        if (device) {
            plat::setMonoUsSource(nullptr);
            plat::setPauseHook(nullptr);
            EXPECT_EQ(SIFSStopLinkThreads(device), 0);
            SIVCICloseSockets(device);
            EXPECT_EQ(SIFSFreeDevice(&device), 0);
        }
        unsetenv("VCI_ENGINE_BOARD_PORTS");
        LegacyTest::TearDown();
    }

    // The settings of a board on 127.0.0.1 and its control port.
    VCILocateSettings settings() const {
        VCILocateSettings s{};
        s.vciAddress = 0x7F000001;
        s.controlPort = board.control;
        return s;
    }
    // A device of the mode logged on to the board: the logon's result.
    SIStatus logon(uint16_t mode = SIFS_MODE_QUASAR, VCILocateSettings s = {}) {
        if (s.vciAddress == 0) s = settings();
        EXPECT_EQ(SIFSCreateDevice(&device, nullptr, nullptr, mode), 0);
        return SIVCILogon(device, &s);
    }
    SIVCIBoard* vci() { return SIVCIBoardOf(device); }

    // One dialog with a reply buffer of `capacity` bytes.
    struct Dialog {
        SIStatus result;
        int16_t status;
        uint16_t length;
        std::vector<uint8_t> reply;
    };
    Dialog dialog(uint8_t code, const std::vector<uint8_t>& payload = {}, uint16_t capacity = 250,
                  bool request = false) {
        Dialog d{0, 0, capacity, std::vector<uint8_t>(capacity)};
        auto call = request ? SIVCIControlRequest : SIVCIControlDialog;
        d.result = call(device, code, payload.empty() ? nullptr : payload.data(),
                        uint16_t(payload.size()), d.reply.data(), &d.length, &d.status, 0);
        return d;
    }

    CTraceLog trace;
    CBoard board;
    SIFSDevice* device = nullptr;
};

} // namespace ebtest
