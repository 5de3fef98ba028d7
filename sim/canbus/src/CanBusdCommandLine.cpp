/*
 * Turns the daemon's arguments into a CanBusdCommandLine and holds the option table behind both
 * the usage text and the parser. The scanner calls back with an index into that table, and the
 * callback checks the value and stores it in the options. A rejected value fills the error text
 * and makes the parse fail, possibly with earlier options already stored in the result.
 */
#include "canbus/CanBusdCommandLine.h"

#include <charconv>

namespace canbus {
namespace {

// from_chars skips no blanks and takes no sign, and the end pointer check refuses trailing text,
// so "12x", " 12" and "+12" all fail. A number too large for the type fails through r.ec, one
// above max through the last test.
bool toNumber(const std::string& s, unsigned long max, unsigned long& v) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && v <= max;
}

// "NAME:VALUE" with both parts present.
bool splitPair(const std::string& s, std::string& name, std::string& value) {
    // The split is at the first colon, so a value may contain more of them: "can0:/tmp/a:b" gives
    // "can0" and "/tmp/a:b".
    const size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == s.size()) return false;
    name = s.substr(0, colon);
    value = s.substr(colon + 1);
    return true;
}

} // namespace

namespace {

// The parser compares these names as text, so a renamed option must be renamed there too. A null
// second column goes with an option that takes no value.
const OPT_tOption kOptions[] = {
    {"--bus", "NAME:BITRATE", "a bus (repeatable; default can0:500000)"},
    {"--unpaced", nullptr, "frames take no bus time"},
    {"--slcan-port", "NAME:PORT", "slcan on 127.0.0.1:PORT for bus NAME (0: any free port)"},
    {"--no-slcan-ack", nullptr, "no z/Z acknowledgement after an slcan frame"},
    {"--socketcand-port", "PORT", "socketcand raw mode on 127.0.0.1:PORT (0: any free port)"},
    {"--pcap", "NAME:FILE", "capture bus NAME to FILE (link type 227)"},
    {"--socket", "PATH", "Unix socket ($VCI_SIM_DIR/canbusd.sock)"},
    {"--tx-window", "N", "frames a participant may have queued (64)"},
    {"--rx-queue", "N", "frames kept for a slow reader (1024)"},
};

const OPT_tUsage kUsage = {
    "canbusd",
    "[options]",
    "Simulated CAN buses with slcan and socketcand fronts and capture.",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: VCI_SIM_DIR, the folder of the simulated vehicle's sockets.\n"
    "Prints one line \"canbusd ready socket=... buses=... slcan=NAME:PORT,... socketcand=PORT\n"
    "paced=0|1\" once serving; a socket that a running canbusd serves is left alone.\n"
    "Exit codes: 0 after SIGINT or SIGTERM, 1 cannot serve, 2 bad command line.\n"};

} // namespace

const OPT_tUsage& canBusdUsage() {
    return kUsage;
}

bool parseCanBusdCommandLine(const std::vector<std::string>& args, CanBusdCommandLine& out,
                             std::string& error) {
    // Clears what an earlier parse left, as the lists below are only appended to.
    out = CanBusdCommandLine{};
    CanBusDaemonOptions& o = out.options;
    const bool ok = plat::scanOptions(kUsage, args, out.help, error, [&](int i, const char* value) {
        const std::string a = kOptions[i].name;
        const std::string v = value ? value : "";
        std::string name, rest;
        unsigned long n = 0;
        if (a == "--unpaced") {
            o.paced = false;
        } else if (a == "--no-slcan-ack") {
            o.slcanAck = false;
        } else if (a == "--bus") {
            // toNumber() enforces the upper limit and the last test the lower one; the order
            // matters because n holds the bitrate only after toNumber() succeeded.
            if (!splitPair(v, name, rest) || !toNumber(rest, CCanBusDaemon::kMaxBitrate, n) ||
                n < CCanBusDaemon::kMinBitrate) {
                error = "--bus wants NAME:BITRATE with 1000..1000000 bit/s, not '" + v + "'";
                return false;
            }
            o.buses.push_back(CanBusSpec{name, uint32_t(n)});
        } else if (a == "--slcan-port") {
            if (!splitPair(v, name, rest) || !toNumber(rest, 65535, n)) {
                error = "--slcan-port wants NAME:PORT, not '" + v + "'";
                return false;
            }
            // The bus name is not compared with the --bus list here, since that option may still
            // follow.
            o.slcanPorts.emplace_back(name, uint16_t(n));
        } else if (a == "--socketcand-port") {
            if (!toNumber(v, 65535, n)) {
                error = "--socketcand-port wants a port number, not '" + v + "'";
                return false;
            }
            o.socketcandPort = int(n);
        } else if (a == "--pcap") {
            if (!splitPair(v, name, rest)) {
                error = "--pcap wants NAME:FILE, not '" + v + "'";
                return false;
            }
            o.pcapFiles.emplace_back(name, rest);
        } else if (a == "--socket") {
            o.socketPath = v;
        } else { // --tx-window, --rx-queue
            // The last branch takes whatever no earlier branch matched, so a new table entry needs
            // its own branch above or it would set rxQueue. The 65535 limit keeps the cast to 16
            // bits lossless.
            if (!toNumber(v, 65535, n) || n == 0) {
                error = a + " wants 1..65535, not '" + v + "'";
                return false;
            }
            (a == "--tx-window" ? o.txWindow : o.rxQueue) = uint16_t(n);
        }
        return true;
    });
    if (!ok) return false;
    // The default applies only when no bus was named: "--bus body:250000" gives that bus alone,
    // without can0.
    if (o.buses.empty()) o.buses.push_back(CanBusSpec{"can0", 500000});
    return true;
}

} // namespace canbus
