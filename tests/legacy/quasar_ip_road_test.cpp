// The Quasar's locate with no Vireo device: through the real toolkit, simvci running simturbine
// as the VCI's application, the engine's side in a process of its own (quasar_ip_road_peer);
// with canbusd and simecu behind the board's slave, the VIN through the legacy API.
#include "toolkit_road_fixture.h"

#include "testkit/ChildProcess.h"

#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kVin = "WVWZZZ1JZ3W386752";

class QuasarIpRoad : public toolkitroad::ToolkitRoad {
  protected:
    std::string peer(const std::string& mode) {
        return runEngine({tmp_.file("board.sock"), mode}, "quasar_ip_road_peer");
    }
    bool temporaryLeft() {
        for (const auto& e : std::filesystem::directory_iterator(tmp_.file("temp")))
            if (e.path().filename().string().rfind("QZT", 0) == 0) return true;
        return false;
    }
};

TEST_F(QuasarIpRoad, ATaggedLocateWithoutAVireoDeviceGoesThroughTheToolkit) {
    ASSERT_TRUE(startVci());
    const std::string out = peer("locate");
    EXPECT_NE(out.find("| Locate Zephra Connect via DPRAM\n"), std::string::npos) << out;
    EXPECT_NE(out.find("| .. fail, locate ZephraConnect via Toolkit\n"), std::string::npos);
    EXPECT_NE(out.find("| Locate Zephra Connect via Toolkit\n"), std::string::npos);
    EXPECT_NE(out.find("locate=0 letter=v\n"), std::string::npos) << out;
    // The file's TL code (10000) is not on the flash: it goes there as "TLSlave"; the file has no
    // CS code, and the flash none either.
    EXPECT_NE(out.find("| VCI KastorEngine firmware version list:\n| KastorGo: 0\n| TLSlave: 0\n"),
              std::string::npos);
    EXPECT_NE(out.find("board flash=[TLSlave:0:"), std::string::npos);
    EXPECT_EQ(out.find("KastorGo:0:"), std::string::npos);
    EXPECT_NE(out.find("| .. locate done\n"), std::string::npos);
    EXPECT_NE(out.find("-Close Quasar\n"), std::string::npos);
    EXPECT_NE(out.find("end\n"), std::string::npos);
    EXPECT_FALSE(temporaryLeft());
}

TEST_F(QuasarIpRoad, WithoutATagTheOpensFailureIsTheResult) {
    const std::string out = peer("untagged");
    EXPECT_NE(out.find("locate=-20 letter=-\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Toolkit"), std::string::npos);
    EXPECT_NE(out.find("end\n"), std::string::npos);
}

TEST_F(QuasarIpRoad, TheVinIsReadThroughTheLegacyApiOverTheEngineBoard) {
    setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
    testkit::CChildProcess canbusd, ecu;
    ASSERT_TRUE(canbusd.start(testkit::builtProgram("canbusd"),
                              {"--bus", "can0:500000", "--unpaced"}, {}, tmp_.file("canbusd.log")));
    ASSERT_TRUE(canbusd.waitForLog("canbusd ready", 10000))
        << testkit::readFile(tmp_.file("canbusd.log"));
    ASSERT_TRUE(ecu.start(testkit::builtProgram("simecu"), {"--bus", "can0", "--vin", kVin}, {},
                          tmp_.file("simecu.log")));
    ASSERT_TRUE(ecu.waitForLog("simecu ready", 10000));
    taskExtra_ = " --can1 can0";
    ASSERT_TRUE(startVci());
    const std::string out = peer("vin");
    unsetenv("VCI_SIM_DIR");
    EXPECT_NE(out.find("locate=0 letter=v\n"), std::string::npos) << out;
    EXPECT_NE(out.find("| Boot TLSlave, configuration=0 0\n"), std::string::npos);
    EXPECT_NE(out.find("boot=0\n"), std::string::npos);
    EXPECT_NE(out.find(std::string("vin=") + kVin + "\n"), std::string::npos);
    EXPECT_NE(out.find("end\n"), std::string::npos);
}

} // namespace
