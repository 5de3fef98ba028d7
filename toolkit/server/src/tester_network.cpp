/*
 * Writes the tester's network state, first the addresses, then the interfaces, then their WLAN
 * data, as lines of text. Each line goes through put, either into the caller's text or into the
 * network log. A collected text can afterwards be sent to the system log line by line.
 */
#include "tkserver/tester_network.h"

#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"

#include <string>
#include <vector>

namespace tk {
namespace {

// One line of the state: into the text with its line feed, else into the network log.
void put(C_String* text, const char* head, const char* line) {
    if (text)
        text->Append(head).Append(": ").Append(line).Append("\n");
    else
        TkTrace(kTraceNetworkLog, " %s: %s", head, line);
}

// Splits at tabs and line feeds and keeps empty fields: "a\t\tb" gives "a", "" and "b". The result
// has at least one field, even for an empty description.
std::vector<std::string> fieldsOf(const char* description) {
    std::vector<std::string> fields(1);
    for (const char* p = description; *p; ++p) {
        if (*p == '\t' || *p == '\n')
            fields.emplace_back();
        else
            fields.back() += *p;
    }
    return fields;
}

} // namespace

void TkTraceNetworkState(ITesterNetwork& network, C_String* text, bool noEvent) {
    // Leaves before the network is queried if nobody would see the lines.
    if (!text && !TkTraceActive(kTraceNetworkLog)) return;
    put(text, "-- Interface-IP", network.AllAddresses());

    int32_t interfaces = 0;
    for (;; ++interfaces) {
        const C_String description = network.InterfaceDescription(interfaces);
        // An empty description marks the end of the interfaces; the count found here also bounds
        // the WLAN loop.
        if (description.IsEmpty()) break;
        C_String head;
        head.Format("-- Interface %2d", int(interfaces + 1));
        put(text, head, description);
    }

    bool headerDone = false;
    for (int32_t i = 0; i < interfaces; ++i) {
        const C_String wlan = network.WlanDescription(i);
        if (wlan.IsEmpty()) continue;
        if (!headerDone) {
            put(text, "-- WLAN",
                "Stat\tSpeed\tMAC Interface\tMac Network\tName\tInfra\tEnc\tType\tRSSI\tChannel");
            headerDone = true;
        }
        const std::vector<std::string> f = fieldsOf(wlan);
        // Fields 2 to 9 describe the interface, field 10 is skipped, then one network per
        // seven fields.
        std::string line;
        for (size_t n = 2; n <= 9 && n <= f.size(); ++n)
            line += (n > 2 ? "\t" : "") + f[n - 1];
        put(text, "-- WLAN", line.c_str());
        // n counts from one and needs seven whole fields: 24 fields give networks at 11 and 18,
        // and an incomplete rest is dropped.
        for (size_t n = 11; n + 6 <= f.size(); n += 7) {
            const std::string* g = &f[n - 1];
            std::string last = g[6];
            // A leading zero becomes a dash, so "06" is shown as "-6".
            if (!last.empty() && last[0] == '0') last[0] = '-';
            C_String row;
            row.Format("\t \t \t%s\t%s\t%s\t%s\t%s\t%s\t%s", g[5].c_str(), g[4].c_str(),
                       g[0].c_str(), g[1].c_str(), g[2].c_str(), g[3].c_str(), last.c_str());
            put(text, "-- WLAN", row);
        }
    }

    // The events are made from the whole text, so lines that the caller had in it beforehand are
    // sent too.
    if (!text || noEvent || text->IsEmpty()) return;
    const std::string all = text->GetData();
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        if (!line.empty())
            TK_SYSLOG_EVENT("running", "CDevice_Podlink::TraceNetworkState", "NetInfo",
                            line.c_str(), false);
    }
}

} // namespace tk
