// The toolkit's exports against simvci processes on loopback addresses of their own. One world
// for the program (the interface library chooses its settings file once per process): discovery
// on free ports of this test and only when asked, an event log file, no pool of an earlier test.
// The server starts once the test's VCIs run, so its first discovery pass finds them; then the
// pauses of the test's own thread are recorded and skipped.
#pragma once
#include "discovery_ports.h"
#include "selection_fixture.h"
#include "simvci_process.h"
#include "vci_lines.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace roadtest {

using servertest::Lines;

class RoadWorld {
  public:
    static RoadWorld& get() {
        static RoadWorld w;
        return w;
    }
    const servertest::DiscoveryPorts& ports() const { return ports_; }
    // What a VCI on the LAN hears: the world's LAN requests only.
    std::string lanPorts() const { return ports_.lanList(elsewhere_); }
    std::string file(const std::string& name) const { return files_.file(name); }
    // The server of the next test starts without the pool an earlier one saved.
    void forgetPool() const { std::remove(files_.file("toolkit_devices.ini").c_str()); }
    std::string eventLog() const {
        std::ifstream in(files_.file("logs/Toolkit_event.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    RoadWorld() : world_(settings()) {}
    std::string settings() {
        for (const char* f : {"logs", "updates", "selftest", "reports"})
            ::mkdir(files_.file(f).c_str(), 0700);
        return "PingTime=0\nLoadPools=0\nMulticastTime=120\nMulticast_LAN=1\nMulticast_WLAN=1\n"
               "Broadcast_LAN=1\nBroadcast_WLAN=1\nDeviceLanguage=en\n[Directory]\nDevicePool=" +
               files_.file("toolkit_devices.ini") + "\nUpdateAuto=" + files_.file("updates") +
               "\nUpdateManual=" + files_.file("updates") +
               "\nUpdateSpecial=" + files_.file("updates") +
               "\nSelfdiagPackage=" + files_.file("selftest") +
               "\nSelfdiagLog=" + files_.file("reports") +
               "\n[SysMon]\nSysLogServer=FILE\nSysLogPath=" + files_.file("logs") + "\n" +
               ports_.sections();
    }
    servertest::DiscoveryPorts ports_, elsewhere_;
    testkit::CTempDir files_{"tkroad_"};
    testenv::ServerWorld world_;
};

// A simvci on the LAN that keeps reservations; it answers the world's discovery unless it is
// reached by its address only. The command lines it received since the last look.
struct VciOptions {
    std::vector<std::string> more = {};
    std::string welcome = "";
    bool discovery = true;
};

class Vci : public servertest::SimVciProcess {
  public:
    Vci(int number, int serial, VciOptions o = {})
        : SimVciProcess(number, serial, o.discovery ? RoadWorld::get().lanPorts() : "",
                        withConnState(std::move(o.more)), o.welcome) {}
    // What came since the last look, without the keep-alive thread's rounds; the handshake's
    // exchanges as "SECURITY AUTH" unless asked for whole.
    Lines sent(bool wholeAuth = false) {
        const std::vector<Command> all = commands();
        Lines out;
        for (size_t i = seen_; i < all.size(); ++i) {
            const std::string& l = all[i].line;
            if (l == "CONN KEEPALIVE" || l == "WLAN GETLINKSTATUS") continue;
            out.push_back(!wholeAuth && l.rfind("SECURITY AUTH", 0) == 0 ? "SECURITY AUTH" : l);
        }
        seen_ = all.size();
        return out;
    }

    // Puts a file into a folder of the VCI over a connection of the test's own, as an earlier
    // update would have left it; its lines are taken as seen.
    void putFile(const std::string& folder, const std::string& name, const std::string& content) {
        const std::string local = RoadWorld::get().file("upload_" + name);
        std::ofstream(local, std::ios::binary) << content;
        VciHandle h = vciDataInit();
        EXPECT_EQ(vciDataSetVciIpAddress(h, address().c_str()), 0);
        EXPECT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
        for (size_t at = folder.find('/', 1); at != std::string::npos;
             at = folder.find('/', at + 1))
            vciFileMkDir(h, folder.substr(0, at).c_str());
        vciFileMkDir(h, folder.c_str());
        EXPECT_EQ(vciFileChDir(h, folder.c_str()), 0);
        EXPECT_EQ(vciFileUploadFile(h, local.c_str(), name.c_str()), 0);
        vciDataDeinit(h);
        // Whatever the close sends has come once the VCI saw the connection end.
        const std::vector<Command> all = commands();
        if (!all.empty()) {
            EXPECT_TRUE(waitForLine(" conn " + std::to_string(all.back().connection) + " closed"));
        }
        sent();
    }

  private:
    static std::vector<std::string> withConnState(std::vector<std::string> more) {
        more.insert(more.begin(), {"--conn-state", "on"});
        return more;
    }
    size_t seen_ = 0;
};

class Road : public exporttest::ExportTest {
  protected:
    Road() : ExportTest(SharedWorld{}) { RoadWorld::get(); }
    void SetUp() override {}
    void TearDown() override {
        if (!started_) return;
        for (int32_t c = 0; c < tk::kServerChannels; ++c) {
            int32_t connected = 0;
            if (VondaToolkitIsChannelConnected(c, &connected) == 0 && connected)
                VondaToolkitDisconnect(c);
        }
        ExportTest::TearDown();
    }
    void start() {
        RoadWorld::get().forgetPool();
        ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
        started_ = true;
        exporttest::Pauses::install();
    }
    static std::string host() { return exporttest::hostName(); }
    static std::vector<uint64_t> pausesMs() {
        std::vector<uint64_t> ms;
        for (uint64_t us : exporttest::Pauses::seen())
            ms.push_back(us / 1000);
        return ms;
    }
    static int32_t connected(int32_t channel) {
        int32_t flag = -1;
        EXPECT_EQ(VondaToolkitIsChannelConnected(channel, &flag), 0);
        return flag;
    }
    // The clock setting's value left out, so that lines of every connection compare as one.
    static Lines withoutDate(const Lines& lines) {
        Lines out;
        for (const std::string& l : lines)
            out.push_back(l.rfind("CONN SETDATE ", 0) == 0 ? "CONN SETDATE" : l);
        return out;
    }
    static Lines join(std::initializer_list<Lines> parts) { return servertest::joinLines(parts); }

  private:
    bool started_ = false;
};

} // namespace roadtest
