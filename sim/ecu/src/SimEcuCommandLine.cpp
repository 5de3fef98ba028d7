/*
 * Turns the command line into a checked SimEcuConfig. One table, kOptions, feeds both the help
 * text and the scanner, which calls back with a row index and a value for the branches to store.
 * Options for TP 2.0 go on to tp20Option(). When the scan is done, the scripts are copied to the
 * KWP2000 settings if needed, the whole configuration is checked, and the result is handed out.
 */
#include "simecu/SimEcuCommandLine.h"

#include "Hex.h"

namespace simecu {

namespace {

// The branches in parseSimEcuCommandLine() and tp20Option() compare these names as text, so a row
// and its branch must change together. A row without a branch is accepted and does nothing, unless
// its name starts with --tp20-, which gives an error. Rows with nullptr take no value.
const OPT_tOption kOptions[] = {
    {"--bus", "NAME", "bus of canbusd to join (can0)"},
    {"--socket", "PATH", "canbusd socket ($VCI_SIM_DIR/canbusd.sock)"},
    {"--req", "ID", "physical request identifier, hex (7E0)"},
    {"--resp", "ID", "response identifier, hex (7E8)"},
    {"--func", "ID|none", "functional request identifier, hex (7DF)"},
    {"--extended", nullptr, "the identifiers are 29-bit"},
    {"--bs", "N", "block size of our flow control (0)"},
    {"--stmin", "XX", "STmin byte of our flow control, hex (00)"},
    {"--pad", "XX", "pad every frame to 8 bytes with XX (CC, on)"},
    {"--no-pad", nullptr, "send frames only as long as their data"},
    {"--delay-ms", "N", "delay before the first answer to a request (0)"},
    {"--vin", "TEXT", "VIN of 22 F1 90, 17 characters"},
    {"--did", "DID=HEX", "data of a DID for 22 (e.g. 0100=0102...)"},
    {"--answer", "REQ=RESP", "fixed answer to exact request bytes; REQ= answers nothing"},
    {"--nrc", "NRC:COUNT:SPACING_MS[:SERVICE][@ROUNDS]",
     "negative responses first: 78 pending then the answer,\n"
     "others (21, 23) answer COUNT requests in a row"},
    {"--fault", "KIND[:ARG...][@TRANSFERS]",
     "drop:I, corrupt:I, wrongsn:I[:SN], wait:N[:MS], overflow,\n"
     "nofc, badfs[:FS]; I is the frame index (0 SF/FF, n n-th CF)"},
    {"--n-as-ms", "N", "transport time-out N_As (1000)"},
    {"--n-bs-ms", "N", "transport time-out N_Bs (1000)"},
    {"--n-cr-ms", "N", "transport time-out N_Cr (1000)"},
    {"--max-request", "N", "longest request taken, bytes (4095)"},
    {"--tp20", nullptr, "KWP2000 over TP 2.0 in place of UDS over ISO 15765; then:"},
    {"--tp20-address", "XX", "our address, the first byte of setups for us, hex (01)"},
    {"--tp20-rx", "ID", "where the tester sends on the channel, hex (740)"},
    {"--tp20-a1", "BS:T1:T3", "our parameter reply, hex bytes (0F:8A:32)"},
    {"--tp20-silent-setups", "N", "the first N setups unanswered"},
    {"--tp20-d8-setups", "N", "the first N setups answered D8"},
    {"--tp20-a8-setups", "N", "the first N setups answered with A8"},
    {"--tp20-not-ready", "N", "the first N acknowledges not ready (9n)"},
    {"--tp20-silence-ms", "N", "A8 after N ms without a frame of the tester"},
    {"--tp20-test-ms", "N", "our own connection test (A3) every N ms"},
    {"--tp20-parts", "REQ=PART+PART[+...][@GAP_MS]",
     "the answer to REQ in parts GAP_MS apart (0), each but the\n"
     "last announcing a continuation"},
    {"--lid", "XX=HEX", "data of 21 XX (01 holds 255 bytes 00..FE)"},
};

// --tp16 stands only in the text here; kOptions has no row for it.
const OPT_tUsage kUsage = {
    "simecu",
    "[--tp16] [options]",
    "A UDS ECU on ISO 15765-2 on a bus of canbusd (with --tp20 KWP2000 on TP 2.0; with --tp16\n"
    "first a KWP2000 unit on TP 1.6, whose options 'simecu --tp16 --help' lists).",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: VCI_SIM_DIR, the folder of canbusd's socket.\n"
    "Prints \"simecu ready bus=... req=... resp=... func=...\" once on the bus. Exit codes: 0\n"
    "after SIGINT or SIGTERM, 1 cannot join the bus, 2 bad command line.\n"};

} // namespace

const OPT_tUsage& simEcuUsage() {
    return kUsage;
}

namespace {

// One --tp20-... or --lid option with its value.
bool tp20Option(const std::string& a, const std::string& v, SimEcuConfig& c, std::string& error) {
    // The caller must have filled c.tp20 before this.
    Tp20ServerConfig& t = *c.tp20;
    // Sets the error and returns false, so that "return bad(...)" does both in one step.
    auto bad = [&](const char* what) {
        error = "bad value '" + v + "' for " + a + ": " + what;
        return false;
    };
    uint32_t n = 0;
    if (a == "--tp20-address") {
        if (!parseHexU32(v, n) || n > 0xFF) return bad("one hex byte");
        t.address = uint8_t(n);
    } else if (a == "--tp20-rx") {
        // 7FF is the largest 11-bit identifier.
        if (!parseHexU32(v, n) || n > 0x7FF) return bad("hex identifier up to 7FF");
        t.rxId = n;
    } else if (a == "--tp20-a1") {
        std::vector<uint8_t> b;
        std::string hex = v;
        // "0F:8A:32" becomes "0F 8A 32" for the hex parser, which must then give exactly three
        // bytes: block size, T1 and T3.
        for (char& ch : hex)
            if (ch == ':') ch = ' ';
        if (!parseHexBytes(hex, b) || b.size() != 3) return bad("BS:T1:T3, hex bytes");
        t.blockSize = b[0];
        t.t1Code = b[1];
        t.t3Code = b[2];
    } else if (a == "--tp20-silent-setups" || a == "--tp20-d8-setups" || a == "--tp20-a8-setups" ||
               a == "--tp20-not-ready") {
        // The conditional below yields the chosen field itself, so one assignment serves four
        // options. Its last arm takes any name not tested before it, so a name added to the
        // condition above needs an arm of its own.
        if (!parseDecimal(v, 65535, n)) return bad("0..65535");
        (a == "--tp20-silent-setups" ? t.silentSetups
         : a == "--tp20-d8-setups"   ? t.noResourceSetups
         : a == "--tp20-a8-setups"   ? t.disconnectSetups
                                     : t.notReadyAcks) = uint16_t(n);
    } else if (a == "--tp20-silence-ms" || a == "--tp20-test-ms") {
        // Milliseconds are stored as microseconds. The largest value, 600000, becomes 600000000,
        // which still fits 32 bits.
        if (!parseDecimal(v, 600000, n)) return bad("0..600000");
        (a == "--tp20-silence-ms" ? t.silenceUs : t.testIntervalUs) = n * 1000u;
    } else if (a == "--tp20-parts") {
        AnswerParts p;
        std::string why;
        // bad() copies the text into error, so the pointer into the local why is not kept.
        if (!parseAnswerParts(v, kKwpMaxMessage, p, why)) return bad(why.c_str());
        c.kwp.answerParts.push_back(std::move(p));
    } else if (a == "--lid") {
        const size_t eq = v.find('=');
        std::vector<uint8_t> data;
        // The two extra bytes are the service and the id in front of the data, the same allowance
        // as in CKwpServices::setLocalId().
        if (eq == std::string::npos || !parseHexU32(v.substr(0, eq), n) || n > 0xFF ||
            !parseHexBytes(v.substr(eq + 1), data) || data.size() + 2 > kKwpMaxMessage)
            return bad("XX=HEX, at most 4092 bytes");
        // Given twice for one id, the last value wins. An entry for the id of the default block
        // replaces that block, because the constructor stores the configured ids after it.
        c.kwp.localIds[uint8_t(n)] = data;
    } else {
        // Reached by a --tp20- row of the table that has no branch above.
        error = "unknown option '" + a + "'";
        return false;
    }
    return true;
}

} // namespace

bool parseSimEcuCommandLine(const std::vector<std::string>& args, SimEcuCommandLine& out,
                            std::string& error) {
    // Filled in a local, so that a refused command line leaves out untouched.
    SimEcuCommandLine cl;
    SimEcuConfig& c = cl.config;
    const bool ok = plat::scanOptions(kUsage, args, cl.help, error, [&](int i, const char* value) {
        const std::string a = kOptions[i].name;
        auto bad = [&](const std::string& v, const char* what) {
            error = "bad value '" + v + "' for " + a + ": " + what;
            return false;
        };
        // Options without a value arrive as nullptr, which a std::string must not be built from.
        std::string v = value ? value : "";
        uint32_t n = 0;
        if (a == "--extended") {
            c.tp.extended = true;
        } else if (a == "--no-pad") {
            c.tp.padding = false;
        } else if (a == "--bus") {
            c.bus = v;
        } else if (a == "--socket") {
            c.socketPath = v;
        } else if (a == "--req" || a == "--resp" || a == "--func") {
            // "none" is taken for --func alone and before the hex parser, which would have to
            // refuse it. Resetting the identifier leaves the ECU without a functional address.
            if (a == "--func" && v == "none") {
                c.tp.funcId.reset();
                return true;
            }
            // The 29-bit limit holds here even without --extended, since that option may still
            // follow on the line.
            if (!parseHexU32(v, n) || n > 0x1FFFFFFF)
                return bad(v, "hex identifier up to 1FFFFFFF");
            if (a == "--req")
                c.tp.reqId = n;
            else if (a == "--resp")
                c.tp.respId = n;
            else
                c.tp.funcId = n;
        } else if (a == "--bs") {
            if (!parseDecimal(v, 255, n)) return bad(v, "0..255");
            c.tp.bs = uint8_t(n);
        } else if (a == "--stmin" || a == "--pad") {
            if (!parseHexU32(v, n) || n > 0xFF) return bad(v, "one hex byte");
            if (a == "--stmin") {
                c.tp.stmin = uint8_t(n);
            } else {
                c.tp.padByte = uint8_t(n);
                // --pad switches padding back on after an earlier --no-pad. In the other order
                // padding ends up off, so the later option wins.
                c.tp.padding = true;
            }
        } else if (a == "--delay-ms") {
            if (!parseDecimal(v, 600000, n)) return bad(v, "0..600000");
            c.uds.responseDelayMs = n;
        } else if (a == "--n-as-ms" || a == "--n-bs-ms" || a == "--n-cr-ms") {
            // Zero is refused for the time-outs, though --delay-ms accepts it.
            if (!parseDecimal(v, 600000, n) || n == 0) return bad(v, "1..600000");
            (a == "--n-as-ms"   ? c.tp.nAsUs
             : a == "--n-bs-ms" ? c.tp.nBsUs
                                : c.tp.nCrUs) = n * 1000u;
        } else if (a == "--max-request") {
            if (!parseDecimal(v, 4095, n) || n == 0) return bad(v, "1..4095");
            c.tp.maxRequest = uint16_t(n);
        } else if (a == "--vin") {
            c.uds.vin = v;
        } else if (a == "--did") {
            const size_t eq = v.find('=');
            std::vector<uint8_t> data;
            // Three bytes are kept free for the service and the two-byte DID, which leaves 4092 of
            // 4095 for the data.
            if (eq == std::string::npos || !parseHexU32(v.substr(0, eq), n) || n > 0xFFFF ||
                !parseHexBytes(v.substr(eq + 1), data) || data.size() > kUdsMaxMessage - 3)
                return bad(v, "DID=HEX, DID up to FFFF, at most 4092 bytes");
            c.uds.dids[uint16_t(n)] = data;
        } else if (a == "--answer") {
            const size_t eq = v.find('=');
            std::vector<uint8_t> req, resp;
            // The request must not be empty but the answer may: "3E00=" stores an empty answer,
            // which takeScript() turns into silence.
            if (eq == std::string::npos || !parseHexBytes(v.substr(0, eq), req) ||
                !parseHexBytes(v.substr(eq + 1), resp) || req.empty() ||
                req.size() > kUdsMaxMessage || resp.size() > kUdsMaxMessage)
                return bad(v, "REQ=RESP in hex, 1..4095 bytes each (RESP may be empty)");
            c.uds.answers.emplace_back(req, resp);
        } else if (a == "--nrc") {
            NrcSequence s;
            std::string why;
            if (!parseNrcSequence(v, s, why)) return bad(v, why.c_str());
            // The order on the command line is kept, and handle() uses the first sequence that
            // matches.
            c.uds.nrcs.push_back(s);
        } else if (a == "--fault") {
            TpFault f;
            std::string why;
            if (!parseTpFault(v, f, why)) return bad(v, why.c_str());
            c.faults.push_back(f);
        } else if (a == "--tp20") {
            // Created only when absent: a second emplace would throw away what an earlier
            // --tp20-address or similar option has set.
            if (!c.tp20) c.tp20.emplace();
        } else if (a.rfind("--tp20-", 0) == 0 || a == "--lid") {
            if (!c.tp20) c.tp20.emplace();
            if (!tp20Option(a, v, c, error)) return false;
        }
        return true;
    });
    if (!ok) return false;
    // Done after the scan because --tp20 may come after the scripts, as in "--nrc 21:1:0 --tp20".
    // Parts and local ids are not copied, as tp20Option() writes them to c.kwp directly.
    if (c.tp20) {
        // The scripting options speak of the ECU's services, here the KWP2000 set.
        c.kwp.answers = c.uds.answers;
        c.kwp.nrcs = c.uds.nrcs;
        c.kwp.responseDelayMs = c.uds.responseDelayMs;
    }
    // A request for help skips the check, so it succeeds even when the other options make no valid
    // configuration.
    if (!cl.help) {
        std::string why;
        if (!simEcuConfigValid(c, why)) {
            error = why;
            return false;
        }
    }
    out = std::move(cl);
    return true;
}

} // namespace simecu
