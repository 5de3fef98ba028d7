// The network analysis of a connected network VCI: its own analysis, which discovery requests

#include "multicast_search.h"
// of the PC reach it on each channel, its pings of the PC's addresses and gateways, and its
// DHCP logs and roaming settings.
#include "device_podlink_call.h"

#include "platform/timed_wait.h"

#include <string>
#include <vector>

namespace tk {
namespace {

constexpr const char* kLogFolder = "/_system/log";
constexpr const char* kSettingsFolder = "/_system/settings";
constexpr const char* kAnalysisLog = "nwAnalysis.log";
constexpr const char* kCastLog = "MBCast.log";
constexpr const char* kPingLog = "ping.log";
constexpr int32_t kAnalysisLevel = 3;
constexpr uint32_t kAnalysisWaitMs = 250;
constexpr int32_t kSearchesPerChannel = 3;
constexpr int32_t kAddressListBytes = 1020;
constexpr int32_t kGatewayBytes = 20;
constexpr uint32_t kTesterPingWaitMs = 2500;
constexpr size_t kShortestAddressEntry = 7;

struct CastChannel {
    int32_t flag;
    const char* tag;
    const char* heading;
};
constexpr CastChannel kCastChannels[] = {
    {0x01, "MC LAN", "Analyse of MULTICAST (LAN):\n"},
    {0x02, "MC WLAN", "Analyse of MULTICAST (WLAN):\n"},
    {0x10, "BC LAN", "Analyse of BROADCAST (LAN):\n"},
    {0x20, "BC WLAN", "Analyse of BROADCAST (WLAN):\n"},
};

struct GatewayPing {
    int32_t wlan;
    const char* heading;
    uint32_t waitMs;
    const char* missing;
};
constexpr GatewayPing kGatewayPings[] = {
    {0, "\nPing tester gateway LAN:", 4500, "Error (no tester LAN gateway found)"},
    {1, "\nPing tester gateway WLAN:", 5000, "Error (no tester WLAN gateway found)"},
};

// The commands of the analysis on one handle, each reply code kept in the call record.
class Analysis {
  public:
    Analysis(CPodlinkCall& call, VciHandle handle) : c_(call), h_(handle) {}

    int32_t Take() { return c_.Take(h_); }
    void ChDir(const char* folder) {
        vciFileChDir(h_, folder);
        Take();
    }
    void Delete(const char* name) {
        vciFileDelete(h_, name);
        Take();
    }
    // A file of the current folder; false when it is missing.
    bool Fetch(const char* name, C_String& out) {
        out.Empty();
        char* buffer = nullptr;
        vciFileDownloadBuffer(h_, name, &buffer);
        Take();
        if (!buffer) return false;
        out = buffer;
        vciBufferFree(buffer);
        return true;
    }
    bool FetchAndDelete(const char* name, C_String& out) {
        const bool got = Fetch(name, out);
        Delete(name);
        return got;
    }
    // The VCI pings a host; its log, when it wrote one.
    bool Ping(const char* host, int32_t count, uint32_t waitMs, C_String& log) {
        int32_t first = 0, second = 0;
        vciAnalysePing(h_, host, count, &first, &second);
        Take();
        plat::pauseMs(waitMs);
        return FetchAndDelete(kPingLog, log);
    }

  private:
    CPodlinkCall& c_;
    VciHandle h_;
};

// The lines of the cast log that name the channel, as the casting text lists them.
void appendChannel(C_String& casting, const CastChannel& channel, bool got, const C_String& log) {
    casting.Append(channel.heading);
    if (!got) {
        casting.Append("- No signal received\n\n");
        return;
    }
    const std::string all = log.GetData();
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.find(channel.tag) != std::string::npos)
            casting.Append("- ").Append(line.c_str()).Append("\n");
    }
    casting.Append("\n");
}

// The PC's adapter addresses, each without its prefix and type.
std::vector<std::string> testerAddresses() {
    std::vector<char> list(kAddressListBytes + 1, 0);
    netInterfaceGetAllIP(list.data(), kAddressListBytes);
    std::vector<std::string> out;
    const std::string all = list.data();
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(at, end - at);
        at = end + 1;
        if (entry.size() < kShortestAddressEntry) continue;
        out.push_back(entry.substr(0, entry.find('/')));
    }
    return out;
}

} // namespace

int32_t CDevice_Podlink::commAnalyse(int32_t mode, C_String& network, C_String& casting,
                                     C_String& ping, C_String& dhcp, C_String& roaming) {
    CPodlinkCall c(*this, "commAnalyse", false);
    c.Record().SetArguments("Mode:%d", int(mode));
    network.Empty();
    casting.Empty();
    ping.Empty();
    dhcp.Empty();
    roaming.Empty();
    // Counted for the whole analysis: a close waits until it is over.
    c.Count();
    Analysis a(c, handle_);

    a.ChDir(kLogFolder);
    for (const char* name : {kAnalysisLog, kCastLog, kPingLog})
        a.Delete(name);

    vciAnalyseNetwork(handle_, kAnalysisLevel);
    a.Take();
    plat::pauseMs(kAnalysisWaitMs);
    a.FetchAndDelete(kAnalysisLog, network);

    // The VCI's own casting would mix with the requests it is to log.
    int32_t castMode = 0, castTime = 0;
    vciSystemGetCastMode(handle_, &castMode, &castTime);
    a.Take();
    vciSystemSetCastMode(handle_, 0, 0);
    a.Take();
    for (const CastChannel& channel : kCastChannels) {
        vciAnalyseMbCast(handle_, 1);
        a.Take();
        for (int32_t i = 0; i < kSearchesPerChannel; ++i) {
            VciDeviceAnswer answers[kSearchRoom];
            vciMulticastSearch(serialNumber_, 1, answers, kSearchRoom, nullptr, nullptr,
                               channel.flag);
        }
        vciAnalyseMbCast(handle_, 0);
        a.Take();
        C_String log;
        const bool got = a.FetchAndDelete(kCastLog, log);
        appendChannel(casting, channel, got, log);
    }
    vciSystemSetCastMode(handle_, castMode, castTime);
    a.Take();

    const std::vector<std::string> testers = testerAddresses();
    for (const std::string& address : testers) {
        ping.Append("Ping Tester:").Append(address.c_str());
        C_String log;
        if (a.Ping(address.c_str(), 2, kTesterPingWaitMs, log))
            ping.Append("\n").Append(log).Append("\n");
    }
    if (testers.empty()) ping.Append("Ping Tester: Error (no tester IP found)");
    for (const GatewayPing& g : kGatewayPings) {
        char gateway[kGatewayBytes + 1] = "";
        ping.Append(g.heading);
        if (netInterfaceGetGateway(g.wlan, gateway, kGatewayBytes) <= 0 || !*gateway) {
            ping.Append(g.missing);
            continue;
        }
        ping.Append(gateway);
        C_String log;
        if (a.Ping(gateway, 3, g.waitMs, log)) ping.Append("\n").Append(log);
    }

    C_String log;
    if (a.Fetch("DHCPeth0.log", log))
        dhcp.Append("DHCP logging LAN interface:\n").Append(log).Append("\n\n");
    if (a.Fetch("DHCPeth1.log", log)) dhcp.Append("DHCP logging WLAN interface:\n").Append(log);

    a.ChDir(kSettingsFolder);
    a.Fetch("wlanRoaming.cfg", roaming);
    a.ChDir("/");
    return c.Result();
}

} // namespace tk
