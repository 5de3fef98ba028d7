// kw1281ecu: a KW1281 ECU behind the KW1281 driver's stand-in, one driver connection at a time.
// Prints "kw1281ecu ready" once listening and "request N: XX XX .." for each request block;
// ends with 0 on SIGINT or SIGTERM.
#include "kw1281sim/Kw1281Ecu.h"
#include "kw1281sim/Kw1281Link.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/options.h"
#include "platform/stop_signals.h"
#include "textfmt/hex_text.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The handler does nothing but set this flag, as little else is allowed in a signal handler;
// main's loop reads it between waits.
volatile std::sig_atomic_t g_stop = 0;
void onStop(int) {
    g_stop = 1;
}

const OPT_tOption kOptions[] = {
    {"--socket", "PATH", "where the driver stand-in connects ($VCI_SIM_DIR/kw1281.sock)"},
    {"--answer-ms", "N", "request to answer (20)"},
    {"--ident", "TEXT", "identification text (1 to 99 characters)"},
    {"--refuse-comparams", nullptr, "refuses every ComParam set"},
    {"--refuse-send", nullptr, "refuses every request"},
    {"--long-block", "N", "every answer is N bytes long (a driver fault; 0..400)"},
};
const OPT_tUsage kUsage = {
    "kw1281ecu",
    "[options]",
    "A KW1281 ECU behind the VCI's KW1281 driver stand-in.",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: VCI_SIM_DIR, the folder of the simulated vehicle's sockets.\n"
    "Prints \"kw1281ecu ready\" once listening; a socket that a running kw1281ecu serves is\n"
    "left alone. Exit codes: 0 after SIGINT or SIGTERM, 2 bad command line, 3 cannot listen.\n"};

std::vector<uint8_t> result(int32_t r) {
    std::vector<uint8_t> p;
    kw1281sim::putU32(p, uint32_t(r));
    return p;
}

// Answers one request of the driver; false when the connection is to end.
bool serve(int fd, kw1281sim::CKw1281Ecu& ecu, uint64_t startUs) {
    using kw1281sim::Op;
    kw1281sim::Record r;
    // main calls this once the socket is readable, so the 1000 ms limit only matters for a record
    // that arrives in part.
    if (!kw1281sim::recvRecord(fd, r, 1000)) return false;
    // Microseconds since the program began listening; send and poll get the same scale, which the
    // due times in the ECU depend on.
    uint64_t now = plat::monoUs() - startUs;
    std::vector<uint8_t> reply;
    switch (Op(r.op)) {
    case Op::SetComParams:
        reply = result(ecu.setComParams(r.payload));
        break;
    case Op::SetBusParams:
        reply = result(ecu.setBusParams(r.payload));
        break;
    case Op::Start:
        reply = result(r.payload.size() == 4 ? 0 : -1);
        break;
    case Op::Send: {
        // The first payload byte is the primitive type and is not part of the block; an empty
        // payload has neither, so it is refused without asking the ECU.
        std::vector<uint8_t> req(r.payload.begin() + (r.payload.empty() ? 0 : 1), r.payload.end());
        int32_t res = r.payload.empty() ? -1 : ecu.send(r.payload[0], req, now);
        // The ECU counts accepted requests only, so a refused one is printed with the count
        // reached before it: refused as the very first, it shows 0.
        std::printf("request %zu:", ecu.requests());
        for (uint8_t b : req)
            std::printf(" %02X", b);
        std::printf("%s\n", res == 0 ? "" : " (refused)");
        std::fflush(stdout);
        reply = result(res);
        break;
    }
    case Op::Poll: {
        kw1281sim::Block b;
        reply = result(0);
        // The block follows its error word and timestamp directly, with no length of its own; the
        // driver derives that from the record's length. The timestamp is the time of this poll.
        if (ecu.poll(now, b)) {
            kw1281sim::putU16(reply, 0);
            kw1281sim::putU32(reply, uint32_t(now));
            reply.insert(reply.end(), b.bytes.begin(), b.bytes.end());
        } else {
            // Both fields are sent even when nothing is due, since the driver treats fewer than
            // six bytes after the result as an I/O error.
            kw1281sim::putU16(reply, 0);
            kw1281sim::putU32(reply, 0);
        }
        break;
    }
    default:
        // An op outside the five gets no reply: the connection ends and main goes back to
        // accepting.
        return false;
    }
    return kw1281sim::sendRecord(fd, r.op | kw1281sim::kReplyBit, reply);
}

} // namespace

int main(int argc, char** argv) {
    kw1281sim::EcuConfig cfg;
    std::string socket = kw1281sim::socketPath();
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    // The scan yields an index into kOptions; a negative one is not an option but an outcome to
    // leave the program with.
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string a = kOptions[i].name;
        const std::string v = scan.value ? scan.value : "";
        uint32_t x = 0;
        if (a == "--refuse-comparams")
            cfg.refuseComParams = true;
        else if (a == "--refuse-send")
            cfg.refuseSend = true;
        else if (a == "--socket")
            socket = v;
        else if (a == "--answer-ms" && textfmt::parseDecimal(v, 60000, x))
            cfg.answerDelayUs = x * 1000u;
        else if (a == "--ident" && !v.empty() && v.size() < 100)
            cfg.ident = v;
        else if (a == "--long-block" && textfmt::parseDecimal(v, 400, x))
            cfg.longBlock = uint16_t(x);
        else
            return OPT_iUsageError(&kUsage, "bad value '%s' for %s", v.c_str(), a.c_str());
    }
    if (socket.empty())
        return OPT_iUsageError(&kUsage, "no socket: set VCI_SIM_DIR or give --socket");
    plat::installStopSignals(onStop);
    std::string why;
    const int lfd = plat::listenUnix(socket, 4, 0, why);
    if (lfd < 0) {
        std::fprintf(stderr, "kw1281ecu: %s\n", why.c_str());
        return 3;
    }
    // One ECU lives through all connections, so a queued answer and the request count carry over
    // to the next client.
    kw1281sim::CKw1281Ecu ecu(cfg);
    const uint64_t startUs = plat::monoUs();
    std::printf("kw1281ecu ready\n");
    std::fflush(stdout);
    int client = -1;
    while (!g_stop) {
        // While a client is connected the listener is not watched; further connections wait in its
        // backlog until that client goes.
        int fd = client >= 0 ? client : lfd;
        int ready = plat::waitReadable(fd, 200);
        if (ready <= 0) continue;
        if (client < 0) {
            client = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            continue;
        }
        if (!serve(client, ecu, startUs)) {
            ::close(client);
            client = -1;
        }
    }
    if (client >= 0) ::close(client);
    ::close(lfd);
    ::unlink(socket.c_str());
    return 0;
}
