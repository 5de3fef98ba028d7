// kw1281ecu: a KW1281 ECU behind the KW1281 driver's stand-in, listening on
// $VCI_SIM_DIR/kw1281.sock (or --socket PATH); one driver connection at a time.
//   --answer-ms N        request to answer (20)     --ident TEXT        identification text
//   --refuse-comparams   refuses every ComParam set --refuse-send       refuses every request
//   --long-block N       every answer is N bytes long (a driver fault)
// Prints "kw1281ecu ready" once listening and "request N: XX XX .." for each request block;
// ends with 0 on SIGINT or SIGTERM.
#include "kw1281sim/Kw1281Ecu.h"
#include "kw1281sim/Kw1281Link.h"

#include "platform/clock.h"
#include "platform/net.h"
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

volatile std::sig_atomic_t g_stop = 0;
void onStop(int) {
    g_stop = 1;
}

int usage(const std::string& why) {
    std::fprintf(stderr, "kw1281ecu: %s\n", why.c_str());
    return 2;
}

std::vector<uint8_t> result(int32_t r) {
    std::vector<uint8_t> p;
    kw1281sim::putU32(p, uint32_t(r));
    return p;
}

// Answers one request of the driver; false when the connection is to end.
bool serve(int fd, kw1281sim::CKw1281Ecu& ecu, uint64_t startUs) {
    using kw1281sim::Op;
    kw1281sim::Record r;
    if (!kw1281sim::recvRecord(fd, r, 1000)) return false;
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
        std::vector<uint8_t> req(r.payload.begin() + (r.payload.empty() ? 0 : 1), r.payload.end());
        int32_t res = r.payload.empty() ? -1 : ecu.send(r.payload[0], req, now);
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
        if (ecu.poll(now, b)) {
            kw1281sim::putU16(reply, 0);
            kw1281sim::putU32(reply, uint32_t(now));
            reply.insert(reply.end(), b.bytes.begin(), b.bytes.end());
        } else {
            kw1281sim::putU16(reply, 0);
            kw1281sim::putU32(reply, 0);
        }
        break;
    }
    default:
        return false;
    }
    return kw1281sim::sendRecord(fd, r.op | kw1281sim::kReplyBit, reply);
}

} // namespace

int main(int argc, char** argv) {
    kw1281sim::EcuConfig cfg;
    std::string socket = kw1281sim::socketPath();
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--refuse-comparams") {
            cfg.refuseComParams = true;
            continue;
        }
        if (a == "--refuse-send") {
            cfg.refuseSend = true;
            continue;
        }
        if (i + 1 >= argc) return usage("option " + a + " needs a value");
        const std::string v = argv[++i];
        uint32_t x = 0;
        if (a == "--socket")
            socket = v;
        else if (a == "--answer-ms" && textfmt::parseDecimal(v, 60000, x))
            cfg.answerDelayUs = x * 1000u;
        else if (a == "--ident" && !v.empty() && v.size() < 100)
            cfg.ident = v;
        else if (a == "--long-block" && textfmt::parseDecimal(v, 400, x))
            cfg.longBlock = uint16_t(x);
        else
            return usage("bad option or value: " + a + " " + v);
    }
    sockaddr_un addr{};
    if (socket.empty() || socket.size() >= sizeof addr.sun_path)
        return usage("no socket (set VCI_SIM_DIR or give --socket)");
    plat::installStopSignals(onStop);
    int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size());
    ::unlink(socket.c_str());
    if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(lfd, 4) != 0) {
        std::fprintf(stderr, "kw1281ecu: cannot listen on %s\n", socket.c_str());
        return 3;
    }
    kw1281sim::CKw1281Ecu ecu(cfg);
    const uint64_t startUs = plat::monoUs();
    std::printf("kw1281ecu ready\n");
    std::fflush(stdout);
    int client = -1;
    while (!g_stop) {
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
