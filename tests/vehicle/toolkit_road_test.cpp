// The main road through the toolkit: the example application opens the D-PDU API, whose Podlink
// module connects the VCI that the toolkit library (vxmgr.so beside pduhost.so) found on toolkit
// channel 1, uploads the engine package when the VCI's engine is absent or older, starts pdufw
// on the VCI through its command server (simvci), reads the VIN from the ECU on canbusd and
// stops the engine again when the API is destructed.
#include "VehicleTest.h"

#include "discovery_ports.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <minizip/zip.h>
#include <string>
#include <vector>

namespace vtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVin = "WVWZZZ1JZ3W386752";

bool writePackage(const std::string& path, const std::string& version) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) return false;
    zip_fileinfo info{};
    const std::string text = "[VERSION]\nPackage=" + version + "\n";
    const bool ok = zipOpenNewFileInZip(z, "version.txt", &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK &&
                    zipWriteInFileInZip(z, text.data(), unsigned(text.size())) == ZIP_OK &&
                    zipCloseFileInZip(z) == ZIP_OK;
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

class ToolkitRoadTest : public VehicleTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(road.startBus()) << road.error();
        ASSERT_TRUE(road.startEcuProgram({"--vin", kVin})) << road.error();
        // The VCI on an address of its own at the command port, found by discovery on this
        // test's ports; its engine listens on a free port there.
        enginePort_ = testkit::freeLoopbackPort();
        ASSERT_TRUE(road.startCommandServer({"--address", "any", "--port", "4349", "--conn-state",
                                             "on", "--discovery-ports", ports_.list(),
                                             "--pdufw-port", std::to_string(enginePort_)}))
            << road.error();
        const std::string ready = road.commandServerLog();
        const size_t at = ready.find("address=");
        ASSERT_NE(at, std::string::npos) << ready;
        vciAddress_ = ready.substr(at + 8, ready.find_first_of(" \n", at) - at - 8);
        std::ofstream(road.dir() + "/icmp_hosts") << vciAddress_ << "\n";
        installApi();
    }

    // pduhost.so with the toolkit library and its neighbours beside it, the engine package, a
    // settings file that names no VCI, and a toolkit world of the test's.
    void installApi() {
        const std::string lib = api_.file("lib");
        fs::create_directories(lib);
        fs::copy_file(PDUHOST_SO, lib + "/pduhost.so");
        for (const char* name : {"vxmgr.so", "Podlink.so", "vxtrace.so"})
            fs::create_symlink(fs::path(PDUHOST_SO).parent_path() / name, lib + "/" + name);
        ASSERT_TRUE(writePackage(lib + "/pduapi_powerqlx.zip", "1.8.16.0"));
        std::ofstream(lib + "/pduhost.INI") << "[Logging]\nLogLevel=DEBUG\n[SETTING]\n";
        const std::string toolkit = api_.file("programdata/Corvid Marrow/Toolkit");
        fs::create_directories(toolkit);
        fs::create_directories(api_.file("run"));
        std::ofstream(toolkit + "/toolkit.ini")
            << "[COMServer Settings]\nDoTracing=0\nZipLogFiles=0\nMulticastTime=120\n"
               "Multicast_LAN=1\nMulticast_WLAN=1\nBroadcast_LAN=1\nBroadcast_WLAN=1\n"
            << ports_.sections();
    }

    // The example application on the installed library: its exit code, its output in `output`.
    int runExample(std::string& output) {
        testkit::CChildProcess app;
        const std::string log = api_.file("example.log");
        const std::map<std::string, std::string> env = {
            {"VCI_SIM_DIR", road.dir()},
            {"VCI_PROGRAMDATA", api_.file("programdata")},
            {"VCI_RUNTIME_DIR", api_.file("run")},
            {"VCI_GLOBAL_RUNTIME_DIR", api_.file("run")},
            {"PDUFW_PORT", std::to_string(enginePort_)}};
        if (!app.start(testkit::builtProgram("pdu_vin_example"), {api_.file("lib/pduhost.so")}, env,
                       log))
            return -1;
        const int rc = app.wait(120000);
        output = testkit::readFile(log);
        return rc;
    }

    // The command lines the VCI received since the last look.
    std::vector<std::string> vciCommands() {
        std::vector<std::string> all;
        const std::string log = road.commandServerLog();
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(at, end - at);
            at = end + 1;
            const size_t c = line.find(" conn ");
            const size_t colon = c == std::string::npos ? c : line.find(": ", c);
            if (colon != std::string::npos) all.push_back(line.substr(colon + 2));
        }
        std::vector<std::string> fresh(all.begin() + long(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }
    std::string diagnosis() const {
        std::string apiLog;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(api_.file("programdata"), ec))
            if (e.path().filename() == "PDU_API_1.log") apiLog = testkit::readFile(e.path());
        return road.commandServerLog() + "\n--- API log\n" + apiLog;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The lines from the first that starts with `first`, `count` of them.
    static std::vector<std::string> from(const std::vector<std::string>& lines,
                                         const std::string& first, size_t count) {
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.rfind(first, 0) == 0; });
        if (it == lines.end()) return {};
        return std::vector<std::string>(
            it, it + long(std::min<size_t>(count, size_t(lines.end() - it))));
    }

    servertest::DiscoveryPorts ports_;
    testkit::CTempDir api_{"tkroad_"};
    uint16_t enginePort_ = 0;
    std::string vciAddress_;
    size_t seen_ = 0;
};

TEST_F(ToolkitRoadTest, TheExampleReadsTheVinFromAnEngineTheToolkitUploadedAndStarted) {
    std::string output;
    ASSERT_EQ(runExample(output), 0) << output << diagnosis();
    EXPECT_NE(output.find(std::string("VIN: ") + kVin), std::string::npos) << output;
    std::vector<std::string> lines = vciCommands();
    // The VCI had no engine: the folder of its version file is absent, the package goes into
    // a fresh one.
    EXPECT_FALSE(has(lines, "FILE DOWNLOAD version.txt")) << diagnosis();
    EXPECT_EQ(from(lines, "FILE CHDIR pdufw", 1), (std::vector<std::string>{"FILE CHDIR pdufw"}));
    EXPECT_EQ(
        from(lines, "FILE MKDIR pdufw", 5),
        (std::vector<std::string>{"FILE MKDIR pdufw", "FILE CHDIR pdufw", "FILE UPLOAD pdufw.zip",
                                  "FILE EXTRACT pdufw.zip", "FILE DELETE pdufw.zip"}))
        << diagnosis();
    EXPECT_TRUE(has(lines, "UTASK START pdufw"));
    // At the destruction the engine is stopped and the connection closed.
    EXPECT_EQ(from(lines, "UTASK STOP", 1), (std::vector<std::string>{"UTASK STOP"}));
    const auto stop = std::find(lines.begin(), lines.end(), "UTASK STOP");
    EXPECT_NE(std::find(stop, lines.end(), "CONN CLOSE"), lines.end()) << diagnosis();

    // The engine of the package is on the VCI now: nothing is uploaded.
    ASSERT_EQ(runExample(output), 0) << output << diagnosis();
    EXPECT_NE(output.find(std::string("VIN: ") + kVin), std::string::npos) << output;
    lines = vciCommands();
    EXPECT_EQ(from(lines, "FILE CHDIR pdufw", 3),
              (std::vector<std::string>{"FILE CHDIR pdufw", "FILE LIST version.txt",
                                        "FILE DOWNLOAD version.txt"}));
    EXPECT_FALSE(has(lines, "FILE UPLOAD pdufw.zip")) << diagnosis();
    EXPECT_FALSE(has(lines, "FILE MKDIR pdufw"));
    EXPECT_TRUE(has(lines, "UTASK START pdufw"));
    EXPECT_TRUE(has(lines, "UTASK STOP"));
}

} // namespace
} // namespace vtest
