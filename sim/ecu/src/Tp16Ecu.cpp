/*
 * Puts a simulated KWP2000 unit on a bus of canbusd. start() joins the bus and launches one worker
 * thread, which takes a frame or times out, gives the frame to the protocol server, lets the
 * server do its timed work and sends the frames both steps returned. After construction the server
 * is used under m_, which also guards the last error, while sending happens outside the lock.
 * stop() ends the worker and leaves the bus. The second half turns command-line options into the
 * configuration the constructor takes.
 */
#include "simecu/Tp16Ecu.h"

#include "Hex.h"

#include "platform/clock.h"

#include <cstdio>

namespace simecu {
namespace {

// Longest wait for a frame while nothing is due.
constexpr int kIdleWaitMs = 20;
constexpr int kSendWaitMs = 1000;

std::string hex3(uint32_t id) {
    char b[16];
    std::snprintf(b, sizeof b, "%03X", unsigned(id));
    return b;
}

} // namespace

CTp16Ecu::CTp16Ecu(const Tp16EcuConfig& config) : cfg_(config), server_(config.server) {
    server_.setFaults(config.faults);
}

// A joinable std::thread may not be destroyed, since that ends the program, so the worker is
// joined first.
CTp16Ecu::~CTp16Ecu() {
    stop();
}

bool CTp16Ecu::start() {
    if (running_.load()) return false;
    const canbus::CanResult r = cfg_.socketPath.empty() ? client_.open(cfg_.bus)
                                                        : client_.openAt(cfg_.socketPath, cfg_.bus);
    if (r != canbus::CanResult::Ok) {
        std::lock_guard<std::mutex> lock(m_);
        lastError_ = "cannot join bus " + cfg_.bus + ": " + canbus::canResultText(r);
        return false;
    }
    // Both flags are set before the thread exists: the worker tests stopping_ at once and clears
    // running_ itself when the bus is lost, which a later write here would hide.
    stopping_ = false;
    running_ = true;
    worker_ = std::thread([this] { run(); });
    return true;
}

// Joins before closing, so the worker is not inside a call on the client when it closes. The flag
// is read at the top of the loop, so the join can last as long as a receive or a blocked send. It
// is also needed after the worker ended by itself, as its thread stays joinable until then.
void CTp16Ecu::stop() {
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
    client_.close();
    running_ = false;
}

std::string CTp16Ecu::lastError() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastError_;
}

std::string CTp16Ecu::readyLine() const {
    const Tp16ServerConfig& s = cfg_.server;
    return "simecu ready bus=" + cfg_.bus + " tp16 setup=" + hex3(s.setupReqId) +
           " reply=" + hex3(s.setupRespId) + " con=" + hex3(s.conIdBase + s.replyAddr);
}

void CTp16Ecu::disconnect() {
    std::vector<canbus::CanFrame> out;
    {
        // The lock ends with this block because send() takes m_ itself when the bus is lost;
        // holding it there would deadlock.
        std::lock_guard<std::mutex> lock(m_);
        out = server_.disconnect();
    }
    send(out);
}

bool CTp16Ecu::send(const std::vector<canbus::CanFrame>& frames) {
    for (const canbus::CanFrame& f : frames) {
        const canbus::CanResult r = client_.send(f, 0, kSendWaitMs);
        // A lost connection stops the sending; after any other result the loop goes on with the
        // next frame, without a repeat.
        if (r == canbus::CanResult::Closed || r == canbus::CanResult::Disconnected) {
            std::lock_guard<std::mutex> lock(m_);
            lastError_ = std::string("bus connection lost: ") + canbus::canResultText(r);
            running_ = false;
            return false;
        }
    }
    return true;
}

void CTp16Ecu::run() {
    while (!stopping_.load()) {
        int waitMs = kIdleWaitMs;
        {
            std::lock_guard<std::mutex> lock(m_);
            const uint64_t now = plat::monoUs();
            // Rounds up to whole milliseconds, so the worker does not wake just before the
            // deadline: 1500 us ahead gives 2 ms. A deadline already reached gives 0, and the cap
            // of 20 ms keeps stopping_ and changes made by disconnect() from waiting long.
            if (auto d = server_.nextDeadlineUs())
                waitMs =
                    *d > now ? int(std::min<uint64_t>((*d - now + 999) / 1000, kIdleWaitMs)) : 0;
        }
        canbus::CanClientEvent ev;
        const canbus::CanResult r = client_.receive(ev, waitMs);
        std::vector<canbus::CanFrame> out;
        if (r == canbus::CanResult::Ok) {
            if (ev.kind == canbus::CanClientEvent::Kind::Received) {
                std::lock_guard<std::mutex> lock(m_);
                out = server_.onFrame(ev.frame, plat::monoUs());
            }
        } else if (r != canbus::CanResult::Timeout) {
            // A timeout is the normal quiet case and goes on to the tick; whatever else comes back
            // ends the worker.
            std::lock_guard<std::mutex> lock(m_);
            lastError_ = std::string("bus connection lost: ") + canbus::canResultText(r);
            running_ = false;
            return;
        }
        {
            // The tick's frames go behind those of onFrame(), so the acknowledge of a request
            // leaves before its answer.
            std::lock_guard<std::mutex> lock(m_);
            std::vector<canbus::CanFrame> more = server_.onTick(plat::monoUs());
            out.insert(out.end(), more.begin(), more.end());
        }
        if (!send(out)) return;
    }
}

// ---- command line ----

namespace {

// The parser gets an index into this table and compares names, so each option needs a branch in
// parseTp16CommandLine(); one without it would be accepted and do nothing.
const OPT_tOption kTp16Options[] = {
    {"--bus", "NAME", "bus of canbusd to join (can0)"},
    {"--socket", "PATH", "canbusd socket ($VCI_SIM_DIR/canbusd.sock)"},
    {"--ecu-addr", "XX", "destination address it answers, hex (01)"},
    {"--reply-addr", "XX", "its reply address: connection identifier 700 + XX (41)"},
    {"--key-bytes", "XXXX", "key bytes 1 and 2, hex (6B8F)"},
    {"--control-ack", nullptr, "key bytes and invitation ask for an acknowledge"},
    {"--no-data-ack", nullptr, "the last frame of an answer asks for none"},
    {"--no-header", nullptr, "requests carry no KWP2000 header"},
    {"--t3", "XX", "T3 time code of its parameter reply, hex (32)"},
    {"--answer", "REQ=RESP", "fixed answer to exact service bytes, hex"},
    {"--fault", "KIND:N",
     "notready-setup, checksum, notready-block, pending, segments\n"
     "(N data bytes a segment), or no-tester"},
};

const OPT_tUsage kTp16Usage = {
    "simecu",
    "--tp16 [options]",
    "A KWP2000 unit on TP 1.6 on a bus of canbusd.",
    kTp16Options,
    OPT_COUNT(kTp16Options),
    "Environment: VCI_SIM_DIR, the folder of canbusd's socket.\n"
    "Prints \"simecu ready ...\" once on the bus. Exit codes: 0 after SIGINT or SIGTERM,\n"
    "1 cannot join the bus, 2 bad command line.\n"};

} // namespace

const OPT_tUsage& tp16Usage() {
    return kTp16Usage;
}

namespace {

bool hexBytes(const std::string& s, std::vector<uint8_t>& out) {
    return parseHexBytes(s, out) && !out.empty();
}

} // namespace

// Collects into a local configuration and copies it to out at the end, so a bad command line
// leaves out untouched. help, if given, is set in both cases.
bool parseTp16CommandLine(const std::vector<std::string>& args, Tp16EcuConfig& out,
                          std::string& error, bool* help) {
    Tp16EcuConfig c;
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> answers;
    bool asked = false;
    const bool ok =
        plat::scanOptions(kTp16Usage, args, asked, error, [&](int i, const char* value) {
            const std::string a = kTp16Options[i].name;
            const std::string v = value ? value : "";
            std::vector<uint8_t> b;
            if (a == "--bus") {
                c.bus = v;
            } else if (a == "--socket") {
                c.socketPath = v;
            } else if (a == "--ecu-addr" || a == "--reply-addr") {
                if (!hexBytes(v, b) || b.size() != 1) {
                    error = "bad value '" + v + "' for " + a;
                    return false;
                }
                (a == "--ecu-addr" ? c.server.ecuAddr : c.server.replyAddr) = b[0];
            } else if (a == "--t3") {
                if (!hexBytes(v, b) || b.size() != 1) {
                    error = "bad value '" + v + "' for --t3";
                    return false;
                }
                c.server.t3Code = b[0];
            } else if (a == "--key-bytes") {
                if (!hexBytes(v, b) || b.size() != 2) {
                    error = "bad value '" + v + "' for --key-bytes";
                    return false;
                }
                c.server.keyByte1 = b[0];
                c.server.keyByte2 = b[1];
            } else if (a == "--control-ack") {
                c.server.controlAskAck = true;
            } else if (a == "--no-data-ack") {
                c.server.dataAskAck = false;
            } else if (a == "--no-header") {
                c.server.requestsHaveHeader = false;
            } else if (a == "--answer") {
                const size_t eq = v.find('=');
                std::vector<uint8_t> req, resp;
                if (eq == std::string::npos || !hexBytes(v.substr(0, eq), req) || req.empty() ||
                    !hexBytes(v.substr(eq + 1), resp) || resp.empty()) {
                    error = "bad value '" + v + "' for --answer";
                    return false;
                }
                answers.emplace_back(req, resp);
            } else if (a == "--fault") {
                const size_t colon = v.find(':');
                // Without a colon the whole text is the kind and the count stays 1, so checksum
                // means checksum:1. For segments the number is a size in bytes, and no-tester
                // ignores it, though a malformed one is still refused.
                const std::string kind = v.substr(0, colon);
                uint32_t n = 1;
                if (colon != std::string::npos && !parseDecimal(v.substr(colon + 1), 4095, n)) {
                    error = "bad count in '" + v + "'";
                    return false;
                }
                if (kind == "notready-setup") {
                    c.faults.notReadyAtSetup = int(n);
                } else if (kind == "checksum") {
                    c.faults.wrongChecksum = int(n);
                } else if (kind == "notready-block") {
                    c.faults.notReadyAtBlock = int(n);
                } else if (kind == "pending") {
                    c.faults.pending = int(n);
                } else if (kind == "segments") {
                    c.faults.segmentBytes = n;
                } else if (kind == "no-tester") {
                    c.faults.noTesterService = true;
                } else {
                    error = "unknown fault '" + kind + "'";
                    return false;
                }
            }
            return true;
        });
    if (help) *help = asked;
    if (!ok) return false;
    out = c;
    // Added in command-line order; for a request given twice the later answer wins, because
    // setAnswer() overwrites the earlier one.
    for (auto& [req, resp] : answers)
        out.server.scripted.emplace_back(req, resp);
    return true;
}

} // namespace simecu
