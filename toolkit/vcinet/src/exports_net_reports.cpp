// Text reports on the PC's adapters: one line of tab-separated fields per adapter and per WLAN
// adapter (for the toolkit's tables), and readable reports of every adapter (for logs). Values
// the host does not know stay -1 or empty.
#include "podlink/podlink.h"

#include "guard.h"
#include "host_network.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace podlink;

namespace {

// Because the test also applies to the first report, the two multi-adapter reports stay empty for
// any buffer under 1024 bytes.
constexpr int32_t kReportRoom = 1024; // a report is begun only with this much left
constexpr size_t kNetworkRoom = 100;  // a visible network is added only with this much left

// Declared apart from its definition to carry the attribute, which lets the compiler check
// arguments against the format.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
    va_list a, b;
    va_start(a, f);
    // The measuring pass uses up its argument list, so the writing pass needs a copy taken
    // beforehand.
    va_copy(b, a);
    const int n = std::vsnprintf(nullptr, 0, f, a);
    va_end(a);
    // A formatting error gives a negative n and thus an empty string.
    std::string out(size_t(n > 0 ? n : 0), '\0');
    // The size is one more than the string's length because vsnprintf also writes a NUL, which
    // lands on the string's own terminator.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, f, b);
    va_end(b);
    return out;
}

// Any value but 1 and 0, such as the -1 of an unknown state, becomes "n.c.". These words go into
// the tab-separated lines, those of yesNo into the readable reports.
const char* stateWord(int connected) {
    return connected == 1 ? "Ein" : connected == 0 ? "Aus" : "n.c.";
}

const char* yesNo(int connected) {
    return connected == 1 ? "yes" : connected == 0 ? "no" : "n.c.";
}

// Copies as much as fits (with its NUL); the length copied.
int32_t put(const std::string& text, char* buffer, int32_t size) {
    // The size must be at least 1: with 0, size - 1 would wrap to a huge length. The exports check
    // their minimum sizes before they get here.
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return int32_t(n);
}

// With size 1024 and room 100, a text of 924 characters still fits and one of 925 does not.
bool fits(const std::string& text, int32_t size, size_t room) {
    return text.size() + room <= size_t(size);
}

std::string wlanLine(const NetAdapter& a, int32_t size) {
    const NetWlanState& w = a.wlanState;
    // Ten fields for the adapter, each closed by a tab. The first is the number of networks seen,
    // which can exceed the number listed, since the loop below stops when space runs short.
    std::string out =
        format("%d\t%s\t%ld\t%s\t%s\t%s\t%d\t%d\t%d\t%s\t", int(w.visible.size()),
               stateWord(a.connected), a.speedMbit, a.mac.c_str(), w.bssid.c_str(), w.ssid.c_str(),
               w.infrastructure, w.authentication, w.encryption, a.description.c_str());
    for (const NetWlanNetwork& n : w.visible) {
        if (!fits(out, size, kNetworkRoom)) break;
        // Seven fields per network, so a reader can step through the networks in groups of seven
        // after the first ten fields.
        out += format("%d\t%d\t%d\t%d\t%s\t%s\t%d\t", n.infrastructure, n.privacy, n.type, n.rssi,
                      n.ssid.c_str(), n.mac.c_str(), n.channel);
    }
    return out;
}

// The text collected so far comes in as `before` for measuring only; the caller appends the
// returned part to it.
std::string wlanReport(const NetAdapter& a, const std::string& before, int32_t size) {
    const NetWlanState& w = a.wlanState;
    std::string out =
        format("Interface: %s\nMAC: %s\nConnected: %s\nSpeed: %ld\nAssociated AP: %s\nSSID: %s\n"
               "Infrastructure: %d\nAuthentication: %d\nEncryption: %d\n \n",
               a.description.c_str(), a.mac.c_str(), yesNo(a.connected), a.speedMbit,
               w.bssid.c_str(), w.ssid.c_str(), w.infrastructure, w.authentication, w.encryption);
    if (!w.visible.empty()) out += "\nVisible WLAN networks:\n";
    for (const NetWlanNetwork& n : w.visible) {
        // The limit concerns the whole buffer, so earlier reports count as well as this one.
        if (!fits(before + out, size, kNetworkRoom)) break;
        out += format("SSID: %s\nMAC: %s\nInfrastructure: %d\nEncryption: %d\nType: %d\n"
                      "Signal: %d\nChannel: %d\n\n",
                      n.ssid.c_str(), n.mac.c_str(), n.infrastructure, n.privacy, n.type, n.rssi,
                      n.channel);
    }
    return out;
}

std::string adapterReport(const NetAdapter& a) {
    // The DHCP line ends with the server's address for a dynamic adapter and with nothing after
    // "Static IP" for a fixed one.
    std::string out =
        format("Interface: %s\nWLAN: %s\nMAC: %s\nConnected: %s\nSpeed: %ld\nDHCP: %s%s\n",
               a.description.c_str(), a.wlan ? "yes" : "no", a.mac.c_str(), yesNo(a.connected),
               a.speedMbit, a.dhcp ? "Dynamic Address: " : "Static IP",
               a.dhcp ? a.dhcpServer.c_str() : "");
    // The counter is raised before use, so numbering starts at 1, and it is reset for gateways and
    // for DNS servers.
    int i = 0;
    for (const auto& [address, mask] : a.addresses)
        out += format("IP %d/Subnet: %s / %s\n", ++i, address.c_str(), mask.c_str());
    i = 0;
    for (const std::string& g : a.gateways)
        out += format("Gateway %d: %s\n", ++i, g.c_str());
    i = 0;
    for (const std::string& d : a.dnsServers)
        out += format("DNS %d: %s\n", ++i, d.c_str());
    if (a.wins)
        out += format("WINS primary: %s\nWINS secondary: %s\n", a.winsPrimary.c_str(),
                      a.winsSecondary.c_str());
    return out;
}

} // namespace

extern "C" {

PODLINK_API int32_t netInterfaceGetDescription(int32_t index, char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        // The 128 bytes are a minimum, not a guarantee of space: put cuts a longer line, for
        // instance one with a long description.
        if (!buffer || size < 128 || index < 0) return int32_t(0);
        *buffer = 0;
        const std::vector<NetAdapter> list = hostNetwork().adapters();
        if (size_t(index) >= list.size()) return int32_t(0);
        const NetAdapter& a = list[size_t(index)];
        return put(format("%s\t%s\t%ld\t%s\t%s", a.wlan ? "WLAN" : "LAN", stateWord(a.connected),
                          a.speedMbit, a.mac.c_str(), a.description.c_str()),
                   buffer, size);
    });
}

PODLINK_API int32_t netInterfaceGetDescriptionWlan(int32_t index, char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        if (!buffer || size < 1024 || index < 0) return int32_t(0);
        *buffer = 0;
        const std::vector<NetAdapter> list = hostNetwork().adapters();
        // The index counts through all adapters, as in netInterfaceGetDescription, not through the
        // WLAN ones alone; a wired adapter at that place gives 0.
        if (size_t(index) >= list.size() || !list[size_t(index)].wlan) return int32_t(0);
        return put(wlanLine(list[size_t(index)], size), buffer, size);
    });
}

PODLINK_API int32_t netInterfaceGetDescriptionWLAN(char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        if (!buffer || size < 8) return int32_t(0);
        *buffer = 0;
        const std::vector<NetAdapter> list = hostNetwork().adapters();
        std::string out;
        // Walks the list backwards, last adapter first. The text only grows, so once too little
        // room is left no later report is begun.
        for (auto a = list.rbegin(); a != list.rend(); ++a)
            if (a->wlan && fits(out, size, kReportRoom)) out += wlanReport(*a, out, size);
        return put(out, buffer, size);
    });
}

PODLINK_API int32_t netInterfaceGetDescriptionAdapter(char* buffer, int32_t size) {
    return guarded(int32_t(0), [&] {
        if (!buffer || size < 8) return int32_t(0);
        *buffer = 0;
        const std::vector<NetAdapter> list = hostNetwork().adapters();
        std::string out;
        for (auto a = list.rbegin(); a != list.rend(); ++a) {
            if (!fits(out, size, kReportRoom)) break;
            // A blank line separates reports; none precedes the first.
            if (!out.empty()) out += "\n";
            out += adapterReport(*a);
        }
        // A report begun with enough room may still outgrow it, and put then cuts the text; the
        // result is the length actually copied.
        return put(out, buffer, size);
    });
}

} // extern "C"
