// klineecu: a KWP2000 ECU on a line of klined. Prints "klineecu ready on LINE (address 0xNN)"
// once it joined; ends with 0 on SIGINT or SIGTERM, with 1 when the line program goes away.
#include "klinesim/KwpEcu.h"
#include "klinesim/LineProtocol.h"

#include "textfmt/hex_text.h"
#include "platform/net.h"
#include "platform/options.h"
#include "platform/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs a simulated KWP2000 ECU as a program of its own, joined to a line by socket. main turns the
// options into a config, joins the line, tells it the UART format and then feeds each line event
// to the ECU. The ECU answers through SocketLink, which sends the bytes back as a record with
// start time and gap; the timing itself is done on the line. The signal handler only sets g_stop,
// which the main loop looks at between waits.
volatile std::sig_atomic_t g_stop = 0;
void onStop(int) {
    g_stop = 1;
}

// Does not own the socket: main sets fd after joining and closes it. It must be set before the ECU
// sees its first event, which may make it transmit.
class SocketLink : public klinesim::IEcuLink {
  public:
    int fd = -1;
    void transmit(std::vector<uint8_t> bytes, uint64_t atUs, uint32_t gapUs) override {
        klinesim::wire::Writer w;
        // The server reads these fields by position, so order and widths must stay: 8 bytes of
        // time, 4 of gap, the rest data.
        w.u64(atUs).u32(gapUs).bytes(bytes.data(), bytes.size());
        klinesim::wire::sendRecord(fd, klinesim::wire::Type::Transmit, w.b);
    }
};

// v may already be overwritten when the range check fails, so callers use it only after true.
bool hex(const std::string& s, uint32_t max, uint32_t& v) {
    return textfmt::parseHexU32(s, v) && v <= max;
}
bool dec(const std::string& s, uint32_t max, uint32_t& v) {
    return textfmt::parseDecimal(s, max, v);
}

// main finds an option's name by its index here and compares the text, so a renamed option must be
// changed there too.
const OPT_tOption kOptions[] = {
    {"--socket", "PATH", "the line program's socket ($VCI_SIM_DIR/klined.sock)"},
    {"--line", "NAME", "the line to join (kline0)"},
    {"--address", "HEX", "physical address (10)"},
    {"--functional", "HEX", "functional address (33)"},
    {"--tester", "HEX", "tester address (F1)"},
    {"--five-baud", "HEX", "five-baud address (01)"},
    {"--key-bytes", "HEXHEX", "the two key bytes (EF8F)"},
    {"--baud", "N", "UART rate (10400)"},
    {"--p2-ms", "N", "request end to answer (25)"},
    {"--gap-us", "N", "between answer bytes (1000)"},
    {"--p3max-ms", "N", "session time-out, 0 never (5000)"},
    {"--no-init", nullptr, "answer without a wake-up or five-baud initialisation"},
    {"--fault", "SPEC",
     "noanswer[:N] badsum[:N] truncate:BYTES[:N] collide:HEX:US[:N]\nnoinit[:N]"},
    {"--nrc", "SPEC", "NRC:COUNT:SPACING_MS[:SERVICE][@ROUNDS], as simecu takes it"},
    {"--vin", "TEXT", "the VIN of 1A 90 and 22 F1 90 (17 characters)"},
    {"--answer", "REQ:ANS",
     "answers the request bytes REQ (hex) with ANS (hex, empty: no\n"
     "answer); given again for the same request, each answer is one\n"
     "more telegram"},
    {"--log-requests", nullptr, "prints \"request XX XX ..\" for each request addressed to it"},
};
const OPT_tUsage kUsage = {
    "klineecu",
    "[options]",
    "A KWP2000 ECU on a simulated K-Line of klined.",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: VCI_SIM_DIR, the folder of klined's socket.\n"
    "Prints \"klineecu ready on LINE (address 0xNN)\" once it joined. Exit codes: 0 after\n"
    "SIGINT or SIGTERM, 1 the line program went away, 2 bad command line, 3 cannot join.\n"};

} // namespace

int main(int argc, char** argv) {
    std::string socket, line = "kline0";
    bool logRequests = false;
    klinesim::KwpEcuConfig cfg;
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        // Negative results end the program with the exit code that the option parser chooses.
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string a = kOptions[i].name;
        // The two options without a value are dealt with before scan.value is turned into a
        // string.
        if (a == "--no-init") {
            cfg.requireInit = false;
            continue;
        }
        if (a == "--log-requests") {
            logRequests = true;
            continue;
        }
        const std::string v = scan.value;
        uint32_t x = 0;
        std::string why;
        // A value that fails its check makes its branch false and falls through to the last else.
        // So --address 1FF ends as a bad value, not as address FF.
        if (a == "--socket") {
            socket = v;
        } else if (a == "--line") {
            line = v;
        } else if (a == "--address" && hex(v, 0xFF, x)) {
            cfg.address = uint8_t(x);
        } else if (a == "--functional" && hex(v, 0xFF, x)) {
            cfg.functionalAddress = uint8_t(x);
        } else if (a == "--tester" && hex(v, 0xFF, x)) {
            cfg.testerAddress = uint8_t(x);
        } else if (a == "--five-baud" && hex(v, 0xFF, x)) {
            cfg.fiveBaudAddress = uint8_t(x);
        } else if (a == "--key-bytes" && v.size() == 4 && hex(v, 0xFFFF, x)) {
            // High byte first: EF8F becomes EF, 8F. The length check above makes sure that both
            // bytes were given.
            cfg.keyBytes = {uint8_t(x >> 8), uint8_t(x)};
        } else if (a == "--baud" && dec(v, 1497600, x) && x > 0) {
            cfg.format.baud = x;
        } else if (a == "--p2-ms" && dec(v, 600000, x)) {
            // The limit of 600000 ms keeps the product at 600000000, well within 32 bits.
            cfg.p2Us = x * 1000u;
        } else if (a == "--gap-us" && dec(v, 10000000, x)) {
            cfg.byteGapUs = x;
        } else if (a == "--p3max-ms" && dec(v, 600000, x)) {
            cfg.p3MaxUs = x * 1000u;
        } else if (a == "--fault") {
            klinesim::EcuFault f;
            if (!klinesim::parseEcuFault(v, f, why))
                return OPT_iUsageError(&kUsage, "%s", why.c_str());
            // The order on the command line is the order in which faults take effect.
            cfg.faults.push_back(f);
        } else if (a == "--nrc") {
            simecu::NrcSequence s;
            if (!simecu::parseNrcSequence(v, s, why))
                return OPT_iUsageError(&kUsage, "%s", why.c_str());
            cfg.services.nrcs.push_back(s);
        } else if (a == "--answer" && v.find(':') != std::string::npos) {
            std::vector<uint8_t> req, ans;
            const size_t colon = v.find(':');
            // The request must not be empty, but the answer may be: 3E: makes the ECU silent on
            // 3E.
            if (!textfmt::parseHexBytes(v.substr(0, colon), req) || req.empty() ||
                !textfmt::parseHexBytes(v.substr(colon + 1), ans))
                return OPT_iUsageError(&kUsage, "bad value '%s' for --answer", v.c_str());
            // Appended and not replaced, since a repeated request adds one more telegram to its
            // answer.
            cfg.services.answers.emplace_back(req, ans);
        } else if (a == "--vin" && v.size() == 17) {
            cfg.services.vin = v;
        } else {
            return OPT_iUsageError(&kUsage, "bad value '%s' for %s", v.c_str(), a.c_str());
        }
    }
    // The option or else VCI_SIM_DIR gives the path; empty means that neither did.
    const std::string path = klinesim::wire::socketPath(socket);
    if (path.empty())
        return OPT_iUsageError(&kUsage, "no socket: set VCI_SIM_DIR or give --socket");
    plat::installStopSignals(onStop);
    SocketLink link;
    // No status is asked for, so the message below has to name both possible causes.
    link.fd = klinesim::wire::connectAndHello(path, klinesim::wire::Role::Ecu, line);
    if (link.fd < 0) {
        std::fprintf(stderr,
                     "klineecu: cannot join line %s at %s (no klined there, or no such line)\n",
                     line.c_str(), path.c_str());
        return 3;
    }
    klinesim::wire::Writer fmt;
    fmt.u32(cfg.format.baud).u8(cfg.format.dataBits).u8(cfg.format.parity).u8(cfg.format.stopBits);
    // Sent before the ECU exists, so the line has the format ahead of the first answer.
    klinesim::wire::sendRecord(link.fd, klinesim::wire::Type::Format, fmt.b);
    // link is declared earlier and so outlives the ECU that sends through it.
    klinesim::CKwpEcu ecu(cfg, link);
    std::printf("klineecu ready on %s (address 0x%02X)\n", line.c_str(), cfg.address);
    // Output to a pipe is buffered, so a program waiting for the ready line would not see it
    // without the flush.
    std::fflush(stdout);

    std::vector<uint8_t> in;
    klinesim::wire::Record r;
    while (!g_stop) {
        // Waits 200 ms at most, so that a stop request is noticed on a quiet line too.
        const int ready = plat::waitReadable(link.fd, 200);
        if (ready < 0) break;
        if (ready == 0) continue;
        uint8_t buf[1024];
        const ssize_t n = ::recv(link.fd, buf, sizeof buf, 0);
        // Zero means that the line program closed the connection, which is exit code 1.
        if (n <= 0) return 1;
        in.insert(in.end(), buf, buf + n);
        int t;
        // 1 means a whole record was taken out of in; an incomplete one stays there for the next
        // read.
        while ((t = klinesim::wire::take(in, r)) == 1) {
            if (r.type != klinesim::wire::Type::Event) continue;
            klinesim::wire::Reader rd(r.payload);
            klinesim::LineEvent e;
            e.kind = klinesim::EventKind(rd.u8());
            e.value = rd.u8();
            e.startUs = rd.u64();
            e.endUs = rd.u64();
            // A payload too short for its fields is skipped before the ECU sees the values.
            if (!rd.ok) continue;
            const size_t before = ecu.requests().size();
            ecu.onLine(e);
            // The list grows only when this event completed a request addressed to the ECU, so one
            // line is printed per request, such as "request 3E".
            if (logRequests && ecu.requests().size() > before) {
                std::printf("request");
                for (uint8_t b : ecu.requests().back().data)
                    std::printf(" %02X", b);
                std::printf("\n");
                std::fflush(stdout);
            }
        }
        // A negative result means that the stream cannot be split into records any more.
        if (t < 0) return 1;
    }
    ::close(link.fd);
    return 0;
}
