#include "canbus/CanBusdCommandLine.h"

#include <charconv>

namespace canbus {
namespace {

bool toNumber(const std::string& s, unsigned long max, unsigned long& v) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && v <= max;
}

// "NAME:VALUE" with both parts present.
bool splitPair(const std::string& s, std::string& name, std::string& value) {
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
    name = s.substr(0, colon);
    value = s.substr(colon + 1);
    return true;
}

} // namespace

const char* canBusdUsage() {
    return "usage: canbusd [options]\n"
           "  --bus NAME:BITRATE       a bus (repeatable; default can0:500000)\n"
           "  --unpaced                frames take no bus time\n"
           "  --slcan-port NAME:PORT   slcan on 127.0.0.1:PORT for bus NAME (0: any free port)\n"
           "  --no-slcan-ack           no z/Z acknowledgement after an slcan frame\n"
           "  --socketcand-port PORT   socketcand raw mode on 127.0.0.1:PORT (0: any free port)\n"
           "  --pcap NAME:FILE         capture bus NAME to FILE (link type 227)\n"
           "  --socket PATH            Unix socket (default $VCI_SIM_DIR/canbusd.sock)\n"
           "  --tx-window N            frames a participant may have queued (default 64)\n"
           "  --rx-queue N             frames kept for a slow reader (default 1024)\n"
           "Prints one line \"canbusd ready socket=... buses=... slcan=NAME:PORT,... "
           "socketcand=PORT paced=0|1\" once serving; SIGINT/SIGTERM end it.\n";
}

bool parseCanBusdCommandLine(const std::vector<std::string>& args, CanBusdCommandLine& out,
                             std::string& error) {
    out = CanBusdCommandLine{};
    CanBusDaemonOptions& o = out.options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v, name, rest;
        unsigned long n = 0;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--unpaced") {
            o.paced = false;
        } else if (a == "--no-slcan-ack") {
            o.slcanAck = false;
        } else if (a == "--bus") {
            if (!value(v)) return false;
            if (!splitPair(v, name, rest) || !toNumber(rest, CCanBusDaemon::kMaxBitrate, n) ||
                n < CCanBusDaemon::kMinBitrate) {
                error = "--bus wants NAME:BITRATE with 1000..1000000 bit/s, not '" + v + "'";
                return false;
            }
            o.buses.push_back(CanBusSpec{name, uint32_t(n)});
        } else if (a == "--slcan-port") {
            if (!value(v)) return false;
            if (!splitPair(v, name, rest) || !toNumber(rest, 65535, n)) {
                error = "--slcan-port wants NAME:PORT, not '" + v + "'";
                return false;
            }
            o.slcanPorts.emplace_back(name, uint16_t(n));
        } else if (a == "--socketcand-port") {
            if (!value(v)) return false;
            if (!toNumber(v, 65535, n)) {
                error = "--socketcand-port wants a port number, not '" + v + "'";
                return false;
            }
            o.socketcandPort = int(n);
        } else if (a == "--pcap") {
            if (!value(v)) return false;
            if (!splitPair(v, name, rest)) {
                error = "--pcap wants NAME:FILE, not '" + v + "'";
                return false;
            }
            o.pcapFiles.emplace_back(name, rest);
        } else if (a == "--socket") {
            if (!value(v)) return false;
            o.socketPath = v;
        } else if (a == "--tx-window" || a == "--rx-queue") {
            if (!value(v)) return false;
            if (!toNumber(v, 65535, n) || n == 0) {
                error = a + " wants 1..65535, not '" + v + "'";
                return false;
            }
            (a == "--tx-window" ? o.txWindow : o.rxQueue) = uint16_t(n);
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
    if (o.buses.empty()) o.buses.push_back(CanBusSpec{"can0", 500000});
    return true;
}

} // namespace canbus
