#include "simecu/SimEcuCommandLine.h"

#include "Hex.h"

namespace simecu {

const char* simEcuUsage() {
    return "usage: simecu [options]\n"
           "  --bus NAME          bus of canbusd to join (can0)\n"
           "  --socket PATH       canbusd socket ($VCI_SIM_DIR/canbusd.sock)\n"
           "  --req ID            physical request identifier, hex (7E0)\n"
           "  --resp ID           response identifier, hex (7E8)\n"
           "  --func ID|none      functional request identifier, hex (7DF)\n"
           "  --extended          the identifiers are 29-bit\n"
           "  --bs N              block size of our flow control (0)\n"
           "  --stmin XX          STmin byte of our flow control, hex (00)\n"
           "  --pad XX            pad every frame to 8 bytes with XX (CC, on)\n"
           "  --no-pad            send frames only as long as their data\n"
           "  --delay-ms N        delay before the first answer to a request (0)\n"
           "  --vin TEXT          VIN of 22 F1 90, 17 characters\n"
           "  --did DID=HEX       data of a DID for 22 (e.g. 0100=0102...)\n"
           "  --answer REQ=RESP   fixed answer to exact request bytes; REQ= answers nothing\n"
           "  --nrc NRC:COUNT:SPACING_MS[:SERVICE][@ROUNDS]\n"
           "                      negative responses first: 78 pending then the answer,\n"
           "                      others (21, 23) answer COUNT requests in a row\n"
           "  --fault KIND[:ARG...][@TRANSFERS]\n"
           "                      drop:I, corrupt:I, wrongsn:I[:SN], wait:N[:MS], overflow,\n"
           "                      nofc, badfs[:FS]; I is the frame index (0 SF/FF, n n-th CF)\n"
           "  --n-as-ms N, --n-bs-ms N, --n-cr-ms N   transport time-outs (1000)\n"
           "  --max-request N     longest request taken, bytes (4095)\n"
           "  --help\n"
           "Prints \"simecu ready bus=... req=... resp=... func=...\" once on the bus; ends on\n"
           "SIGINT or SIGTERM.\n";
}

bool parseSimEcuCommandLine(const std::vector<std::string>& args, SimEcuCommandLine& out,
                            std::string& error) {
    SimEcuCommandLine cl;
    SimEcuConfig& c = cl.config;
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
        auto bad = [&](const std::string& v, const char* what) {
            error = "bad value '" + v + "' for " + a + ": " + what;
            return false;
        };
        std::string v;
        uint32_t n = 0;
        if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (a == "--extended") {
            c.tp.extended = true;
        } else if (a == "--no-pad") {
            c.tp.padding = false;
        } else if (a == "--bus") {
            if (!value(c.bus)) return false;
        } else if (a == "--socket") {
            if (!value(c.socketPath)) return false;
        } else if (a == "--req" || a == "--resp" || a == "--func") {
            if (!value(v)) return false;
            if (a == "--func" && v == "none") {
                c.tp.funcId.reset();
                continue;
            }
            if (!parseHexU32(v, n) || n > 0x1FFFFFFF)
                return bad(v, "hex identifier up to 1FFFFFFF");
            if (a == "--req")
                c.tp.reqId = n;
            else if (a == "--resp")
                c.tp.respId = n;
            else
                c.tp.funcId = n;
        } else if (a == "--bs") {
            if (!value(v)) return false;
            if (!parseDecimal(v, 255, n)) return bad(v, "0..255");
            c.tp.bs = uint8_t(n);
        } else if (a == "--stmin" || a == "--pad") {
            if (!value(v)) return false;
            if (!parseHexU32(v, n) || n > 0xFF) return bad(v, "one hex byte");
            if (a == "--stmin") {
                c.tp.stmin = uint8_t(n);
            } else {
                c.tp.padByte = uint8_t(n);
                c.tp.padding = true;
            }
        } else if (a == "--delay-ms") {
            if (!value(v)) return false;
            if (!parseDecimal(v, 600000, n)) return bad(v, "0..600000");
            c.uds.responseDelayMs = n;
        } else if (a == "--n-as-ms" || a == "--n-bs-ms" || a == "--n-cr-ms") {
            if (!value(v)) return false;
            if (!parseDecimal(v, 600000, n) || n == 0) return bad(v, "1..600000");
            (a == "--n-as-ms"   ? c.tp.nAsUs
             : a == "--n-bs-ms" ? c.tp.nBsUs
                                : c.tp.nCrUs) = n * 1000u;
        } else if (a == "--max-request") {
            if (!value(v)) return false;
            if (!parseDecimal(v, 4095, n) || n == 0) return bad(v, "1..4095");
            c.tp.maxRequest = uint16_t(n);
        } else if (a == "--vin") {
            if (!value(c.uds.vin)) return false;
        } else if (a == "--did") {
            if (!value(v)) return false;
            const size_t eq = v.find('=');
            std::vector<uint8_t> data;
            if (eq == std::string::npos || !parseHexU32(v.substr(0, eq), n) || n > 0xFFFF ||
                !parseHexBytes(v.substr(eq + 1), data) || data.size() > kUdsMaxMessage - 3)
                return bad(v, "DID=HEX, DID up to FFFF, at most 4092 bytes");
            c.uds.dids[uint16_t(n)] = data;
        } else if (a == "--answer") {
            if (!value(v)) return false;
            const size_t eq = v.find('=');
            std::vector<uint8_t> req, resp;
            if (eq == std::string::npos || !parseHexBytes(v.substr(0, eq), req) ||
                !parseHexBytes(v.substr(eq + 1), resp) || req.empty() ||
                req.size() > kUdsMaxMessage || resp.size() > kUdsMaxMessage)
                return bad(v, "REQ=RESP in hex, 1..4095 bytes each (RESP may be empty)");
            c.uds.answers.emplace_back(req, resp);
        } else if (a == "--nrc") {
            if (!value(v)) return false;
            NrcSequence s;
            std::string why;
            if (!parseNrcSequence(v, s, why)) return bad(v, why.c_str());
            c.uds.nrcs.push_back(s);
        } else if (a == "--fault") {
            if (!value(v)) return false;
            TpFault f;
            std::string why;
            if (!parseTpFault(v, f, why)) return bad(v, why.c_str());
            c.faults.push_back(f);
        } else {
            error = "unknown option '" + a + "'";
            return false;
        }
    }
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
