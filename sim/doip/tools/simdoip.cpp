// simdoip: a simulated DoIP entity on a loopback address. Commands on standard input (one a
// line): "announce", "alive", "close", "raw <hex bytes>", "quit"; SIGUSR1 announces and SIGUSR2
// closes the TCP connections. SIGINT and SIGTERM end it. --routing-header, --diag-header and
// --ident-header VV:II make it hostile: those answers carry the version bytes VV and II, and what
// the tester does about them is printed ("simdoip: header NACK 0x00 received", ...).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>

#include <platform/stop_signals.h>
#include <simdoip/DoipEntity.h>
#include <textfmt/hex_text.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    uint8_t b = static_cast<uint8_t>(sig);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "simdoip: %s\n"
                 "usage: simdoip [--address 127.0.0.x] [--port N] [--udp-port N] [--vin VIN]\n"
                 "  [--logical HEX] [--sync] [--delay-ms N] [--routing-codes HEX,HEX..]\n"
                 "  [--routing-nack HEX] [--routing-short] [--answer-tester HEX]\n"
                 "  [--diag ack|nack|silent] [--ack-code HEX] [--ecu HEX]... [--split N]\n"
                 "  [--merge] [--pcap FILE] [--nrc NRC:COUNT:SPACING_MS[:SERVICE][@ROUNDS]]...\n"
                 "  [--unanswered HEXBYTES]... [--announce-to ADDRESS] [--announce-port N]\n"
                 "  [--announce-at-start N] [--routing-header VV:II] [--diag-header VV:II]\n"
                 "  [--ident-header VV:II]\n",
                 why);
    return 2;
}

bool hex16(const char* s, uint16_t& out) {
    uint32_t v;
    if (!textfmt::parseHexU32(s, v) || v > 0xFFFF) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

bool number(const char* s, uint32_t max, uint32_t& out) {
    return textfmt::parseDecimal(s, max, out);
}

// "VV:II", the version and inverse bytes in hexadecimal.
bool headerBytes(const char* s, std::optional<simdoip::HeaderBytes>& out) {
    const char* colon = std::strchr(s, ':');
    uint16_t v = 0, i = 0;
    if (!colon || !hex16(std::string(s, colon).c_str(), v) || !hex16(colon + 1, i) || v > 0xFF ||
        i > 0xFF)
        return false;
    out = simdoip::HeaderBytes{static_cast<uint8_t>(v), static_cast<uint8_t>(i)};
    return true;
}

} // namespace

int main(int argc, char** argv) {
    simdoip::EntityConfig c;
    bool ecuGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto needs = [&] {
            if (!v) return false;
            ++i;
            return true;
        };
        uint32_t n = 0;
        uint16_t h = 0;
        if (a == "--sync") {
            c.syncStatus = true;
        } else if (a == "--routing-short") {
            c.routingOem = false;
        } else if (a == "--merge") {
            c.merge = true;
        } else if (!needs()) {
            return usage(("unknown or incomplete option " + a).c_str());
        } else if (a == "--address") {
            c.address = v;
        } else if (a == "--port" && number(v, 65535, n)) {
            c.tcpPort = static_cast<uint16_t>(n);
        } else if (a == "--udp-port" && number(v, 65535, n)) {
            c.udpPort = static_cast<uint16_t>(n);
        } else if (a == "--vin" && std::strlen(v) == 17) {
            c.vin = v;
        } else if (a == "--logical" && hex16(v, h)) {
            c.logicalAddress = h;
        } else if (a == "--delay-ms" && number(v, 600000, n)) {
            c.identDelayMs = n;
        } else if (a == "--routing-codes") {
            c.routingCodes.clear();
            std::stringstream ss(v);
            std::string code;
            while (std::getline(ss, code, ','))
                if (!hex16(code.c_str(), h) || h > 0xFF)
                    return usage("bad routing code");
                else
                    c.routingCodes.push_back(static_cast<uint8_t>(h));
        } else if (a == "--routing-nack" && hex16(v, h) && h <= 0xFF) {
            c.routingNack = static_cast<uint8_t>(h);
        } else if (a == "--answer-tester" && hex16(v, h)) {
            c.answerTester = h;
        } else if (a == "--diag" && (!std::strcmp(v, "ack") || !std::strcmp(v, "nack") ||
                                     !std::strcmp(v, "silent"))) {
            c.diagReply = !std::strcmp(v, "ack")    ? simdoip::DiagReply::Ack
                          : !std::strcmp(v, "nack") ? simdoip::DiagReply::NackUnknownTarget
                                                    : simdoip::DiagReply::Silent;
        } else if (a == "--ack-code" && hex16(v, h) && h <= 0xFF) {
            c.ackCode = static_cast<uint8_t>(h);
        } else if (a == "--ecu" && hex16(v, h)) {
            if (!ecuGiven) c.ecus.clear();
            ecuGiven = true;
            c.ecus.push_back(h);
        } else if (a == "--split" && number(v, 65535, n)) {
            c.splitAfter = n;
        } else if (a == "--announce-to") {
            c.announceTo = v;
        } else if (a == "--announce-port" && number(v, 65535, n) && n > 0) {
            c.announcePort = static_cast<uint16_t>(n);
        } else if (a == "--announce-at-start" && number(v, 100, n)) {
            c.announceAtStart = n;
        } else if (a == "--routing-header" && headerBytes(v, c.routingHeader)) {
        } else if (a == "--diag-header" && headerBytes(v, c.diagHeader)) {
        } else if (a == "--ident-header" && headerBytes(v, c.identHeader)) {
        } else if (a == "--pcap") {
            c.pcapPath = v;
        } else if (a == "--nrc") {
            simecu::NrcSequence seq;
            std::string why;
            if (!simecu::parseNrcSequence(v, seq, why)) return usage(why.c_str());
            c.nrcs.push_back(seq);
        } else if (a == "--unanswered") {
            std::vector<uint8_t> bytes;
            if (!textfmt::parseHexBytes(v, bytes) || bytes.empty())
                return usage("bad bytes for --unanswered");
            c.unanswered.push_back(bytes);
        } else {
            return usage(("bad value for " + a).c_str());
        }
    }

    if (::pipe(signalPipe) != 0) return 1;
    plat::installStopSignals(onSignal);
    ::signal(SIGUSR1, onSignal);
    ::signal(SIGUSR2, onSignal);

    c.note = [](const std::string& text) {
        std::printf("simdoip: %s\n", text.c_str());
        std::fflush(stdout);
    };
    simdoip::CDoipEntity entity(c);
    std::string why;
    if (!entity.start(why)) {
        std::fprintf(stderr, "simdoip: %s\n", why.c_str());
        return 1;
    }
    std::printf("simdoip listening on %s tcp %u udp %u\n", c.address.c_str(), entity.tcpPort(),
                entity.udpPort());
    std::fflush(stdout);

    bool inputOpen = true;
    std::string line;
    for (;;) {
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) {
            uint8_t sig = 0;
            if (::read(signalPipe[0], &sig, 1) == 1) {
                if (sig == SIGUSR1)
                    entity.announce();
                else if (sig == SIGUSR2)
                    entity.closeClients();
                else
                    break;
            }
        }
        if (fds[1].revents) {
            char buf[4096];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                inputOpen = false; // keep running until a signal ends it
                continue;
            }
            line.append(buf, static_cast<size_t>(n));
            size_t lf;
            bool quit = false;
            while ((lf = line.find('\n')) != std::string::npos) {
                std::string cmd = line.substr(0, lf);
                line.erase(0, lf + 1);
                std::vector<uint8_t> bytes;
                if (cmd == "announce")
                    entity.announce();
                else if (cmd == "alive")
                    entity.sendAliveCheck();
                else if (cmd == "close")
                    entity.closeClients();
                else if (cmd == "quit")
                    quit = true;
                else if (cmd.rfind("raw ", 0) == 0 && textfmt::parseHexBytes(cmd.substr(4), bytes))
                    entity.sendRaw(bytes);
                else if (!cmd.empty())
                    std::fprintf(stderr, "simdoip: unknown command %s\n", cmd.c_str());
            }
            if (quit) break;
        }
    }
    entity.stop();
    std::printf("simdoip stopped\n");
    return 0;
}
