// The PC engine pdufw_win with no Vireo device: its start finds the Quasar through the real
// toolkit (simvci with simturbine as the VCI's application, the board's slave on canbusd's bus),
// keeps the board's TL code current and boots "TLSlave"; an ISO 15765 link opens its channels on
// the board's slave and reads the VIN from simecu.
#include "VehicleRoad.h"
#include "toolkit_road_fixture.h"

#include "platform/window_message.h"
#include "turbinesim/turbine_script_client.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vtest {
namespace {

constexpr const char* kVin = "WVWZZZ1JZ3W386752";

// The engine's trace as its viewer gets it (a viewer may lose lines in a burst: for the log of a
// failure only).
class TraceViewer {
  public:
    bool start() {
        receiver_ = plat::WindowMessageReceiver::create("TRACEWIN");
        if (!receiver_) return false;
        thread_ = std::thread([this] {
            while (!stop_)
                if (auto m = receiver_->receive(50)) {
                    std::lock_guard<std::mutex> g(mutex_);
                    text_ += m->bytes.c_str();
                }
        });
        return true;
    }
    ~TraceViewer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string text() {
        std::lock_guard<std::mutex> g(mutex_);
        return text_;
    }

  private:
    std::unique_ptr<plat::WindowMessageReceiver> receiver_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
};

class WinEngineIpRoad : public toolkitroad::ToolkitRoad {
  protected:
    void TearDown() override {
        const std::string logs = road.logs();
        EXPECT_EQ(road.stop(), "") << "every process ends cleanly on SIGTERM";
        if (HasFailure())
            std::fprintf(stderr, "%s\n---- trace\n%s\n", logs.c_str(), viewer.text().c_str());
        for (const char* name : {"VCI_PROGRAMDATA", "VCI_RUNTIME_DIR", "TMPDIR",
                                 "VCI_ENGINE_BOARD_PORTS", "VCI_OUTSIDE_LIB_DIR"})
            unsetenv(name);
        ToolkitRoad::TearDown();
    }
    CVehicleRoad road;
    TraceViewer viewer;
};

TEST_F(WinEngineIpRoad, StartsOverTheEngineBoardAndReadsTheVin) {
    ASSERT_TRUE(road.startBus()) << road.error();
    ASSERT_TRUE(road.startEcuProgram({"--vin", kVin})) << road.error();
    WinEngineSetup setup;
    setup.card = false;
    setup.firmware = testkit::readFile(tmp_.file("pdufw.frm"));
    ASSERT_TRUE(road.prepareWinEngine(setup)) << road.error();
    // No Vireo device at all; the toolkit's world beside the road's.
    std::filesystem::remove(road.dir() + "/vireo0");
    const std::map<std::string, std::string> env = {
        {"VCI_PROGRAMDATA", tmp_.file("programdata")},
        {"VCI_RUNTIME_DIR", road.dir()},
        {"VCI_OUTSIDE_LIB_DIR", VXMGR_DIR},
        {"TMPDIR", tmp_.file("temp")},
        {"VCI_ENGINE_BOARD_PORTS", std::to_string(control_) + "," + std::to_string(debug_)}};
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(viewer.start());
    taskExtra_ = " --can1 can0";
    ASSERT_TRUE(startVci());
    std::filesystem::copy_file(tmp_.file("icmp_hosts"), road.dir() + "/icmp_hosts");
    ASSERT_TRUE(road.startWinEngine()) << road.error();
    // The toolkit started the board with the engine's locate.
    turbsim::CTurbineScript board;
    ASSERT_TRUE(board.connect(tmp_.file("board.sock")));
    ASSERT_TRUE(road.openIsoLink(0, isoAltl(), {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
        << road.error();
    // The link's CAN frame channel and its ISO 15765 channel were opened on the board's slave.
    const std::string opens = board.ok("sl-log 38");
    EXPECT_NE(opens.find("11:2600020100052801"), std::string::npos) << opens;
    EXPECT_NE(opens.find(" 49:26000201002B"), std::string::npos) << opens;
    CopRequest vin;
    vin.hCoP = 5;
    vin.request = {0x22, 0xF1, 0x90};
    vin.expected.push_back({VCI_RESP_POSITIVE, 7, {0xFF, 0x62}, {}});
    const auto got = road.primitive(vin);
    EXPECT_EQ(errCodes(got), (std::vector<int>{VCI_EVT_EXECUTING, VCI_ACK}));
    ASSERT_EQ(responses(got).size(), 1u);
    Bytes answer = {0x62, 0xF1, 0x90};
    answer.insert(answer.end(), kVin, kVin + 17);
    EXPECT_EQ(rspData(responses(got)[0]), answer);
}

} // namespace
} // namespace vtest
