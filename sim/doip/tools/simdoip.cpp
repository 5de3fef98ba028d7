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

#include <platform/options.h>
#include <platform/stop_signals.h>
#include <simdoip/DoipEntity.h>
#include <textfmt/hex_text.h>

namespace {

// Carries signals from the handler, which writes to [1], to the poll in main, which reads from
// [0].
int signalPipe[2] = {-1, -1};

// Does nothing but write, which is allowed in a signal handler; locking a mutex, as the entity's
// commands do, is not. The signal number fits in one byte.
void onSignal(int sig) {
    uint8_t b = static_cast<uint8_t>(sig);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
}

// main finds the chosen entry by its index here and then compares names, so a new option needs
// both a line here and a branch there. A null second field marks an option without a value. The
// defaults in parentheses are plain text and have to be kept in step with EntityConfig.
const OPT_tOption kOptions[] = {
    {"--address", "127.0.0.x", "the entity's loopback address (127.0.0.2)"},
    {"--port", "N", "TCP port of the diagnostic connection (13400; 0: any free)"},
    {"--udp-port", "N", "UDP port of vehicle identification (13400; 0: any free)"},
    {"--vin", "VIN", "the vehicle's VIN, 17 characters"},
    {"--logical", "HEX", "the entity's logical address (1010)"},
    {"--sync", nullptr, "identification answers carry a synchronisation status"},
    {"--delay-ms", "N", "identification answers come N ms late"},
    {"--routing-codes", "HEX,HEX..", "routing activation response codes, in turn (10)"},
    {"--routing-nack", "HEX", "answers routing activation with a header NACK of this code"},
    {"--routing-short", nullptr, "routing activation answers without the OEM field"},
    {"--answer-tester", "HEX", "the tester address of its answers (the requester's)"},
    {"--diag", "ack|nack|silent", "how diagnostic messages are acknowledged (ack)"},
    {"--ack-code", "HEX", "the acknowledge code (00)"},
    {"--ecu", "HEX", "an ECU address behind the entity (repeatable; 1010)"},
    {"--split", "N", "every message is split after N bytes"},
    {"--merge", nullptr, "the acknowledge and the answer go out in one write"},
    {"--pcap", "FILE", "captures the entity's traffic"},
    {"--nrc", "NRC:COUNT:SPACING_MS[:SERVICE][@ROUNDS]",
     "negative responses first, as simecu\n"
     "takes them"},
    {"--unanswered", "HEXBYTES", "requests that get no answer (repeatable)"},
    {"--announce-to", "ADDRESS", "where announcements go (the loopback broadcast)"},
    {"--announce-port", "N", "their port (13401)"},
    {"--announce-at-start", "N", "N announcements after the start, 500 ms apart"},
    {"--routing-header", "VV:II", "routing activation answers carry version VV, inverse II"},
    {"--diag-header", "VV:II", "diagnostic messages carry version VV, inverse II"},
    {"--ident-header", "VV:II", "identification answers carry version VV, inverse II"},
};
const OPT_tUsage kUsage = {
    "simdoip",
    "[options]",
    "A simulated DoIP entity with its ECUs on a loopback address.",
    kOptions,
    OPT_COUNT(kOptions),
    "Commands on standard input, one a line: \"announce\", \"alive\", \"close\", \"raw <hex\n"
    "bytes>\", \"quit\"; SIGUSR1 announces and SIGUSR2 closes the TCP connections.\n"
    "Prints \"simdoip listening on ADDRESS tcp N udp N\" once serving. Exit codes: 0 after\n"
    "quit, SIGINT or SIGTERM, 1 cannot serve, 2 bad command line.\n"};

// Leaves out untouched when the text is not hexadecimal or exceeds 0xFFFF. Callers that need a
// single byte check for 0xFF themselves.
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
    // "02:FE" gives version 0x02 and inverse 0xFE. The two need not match, as sending a mismatch
    // is the point of the option. out is set only when both halves are good.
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
    // The first --ecu replaces the default address list and later ones add to it.
    bool ecuGiven = false;
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    // A negative index means that there is no option to apply, and the options library supplies
    // the exit code for it.
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string a = kOptions[i].name;
        const char* v = scan.value;
        uint32_t n = 0;
        uint16_t h = 0;
        // Values are checked inside the conditions: a bad one fails its own branch, matches no
        // other and ends in the last else as a bad value. The three header options store their
        // result in the condition itself, hence their empty bodies.
        if (a == "--sync") {
            c.syncStatus = true;
        } else if (a == "--routing-short") {
            c.routingOem = false;
        } else if (a == "--merge") {
            c.merge = true;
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
            // The default code is dropped first, so "00,10" gives exactly {0x00, 0x10}.
            c.routingCodes.clear();
            std::stringstream ss(v);
            std::string code;
            while (std::getline(ss, code, ','))
                if (!hex16(code.c_str(), h) || h > 0xFF)
                    return OPT_iUsageError(&kUsage, "bad routing code '%s'", code.c_str());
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
            // Only stored here; start() checks that the address belongs to this host.
            c.announceTo = v;
        } else if (a == "--announce-port" && number(v, 65535, n) && n > 0) {
            // Zero is refused because it is no usable destination port, whereas for --port and
            // --udp-port it asks for a free one.
            c.announcePort = static_cast<uint16_t>(n);
        } else if (a == "--announce-at-start" && number(v, 100, n)) {
            c.announceAtStart = n;
        } else if (a == "--routing-header" && headerBytes(v, c.routingHeader)) {
        } else if (a == "--diag-header" && headerBytes(v, c.diagHeader)) {
        } else if (a == "--ident-header" && headerBytes(v, c.identHeader)) {
        } else if (a == "--pcap") {
            c.pcapPath = v;
        } else if (a == "--nrc") {
            // The parser gives its own reason, which is more precise than the general message
            // below.
            simecu::NrcSequence seq;
            std::string why;
            if (!simecu::parseNrcSequence(v, seq, why))
                return OPT_iUsageError(&kUsage, "%s", why.c_str());
            c.nrcs.push_back(seq);
        } else if (a == "--unanswered") {
            std::vector<uint8_t> bytes;
            if (!textfmt::parseHexBytes(v, bytes) || bytes.empty())
                return OPT_iUsageError(&kUsage, "bad bytes '%s' for --unanswered", v);
            c.unanswered.push_back(bytes);
        } else {
            return OPT_iUsageError(&kUsage, "bad value '%s' for %s", v, a.c_str());
        }
    }

    // The pipe must exist before the handlers are installed, because they write to it.
    if (::pipe(signalPipe) != 0) return 1;
    plat::installStopSignals(onSignal);
    ::signal(SIGUSR1, onSignal);
    ::signal(SIGUSR2, onSignal);

    // Runs on the entity's thread. It is flushed at once because stdout is buffered when it goes
    // to a pipe, and a waiting reader would not see the line. It has to be set before the entity
    // is constructed from c.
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
    // Printed only once the sockets are bound. With port 0 this line is where the caller learns
    // the ports actually in use.
    std::printf("simdoip listening on %s tcp %u udp %u\n", c.address.c_str(), entity.tcpPort(),
                entity.udpPort());
    std::fflush(stdout);

    bool inputOpen = true;
    std::string line;
    for (;;) {
        // poll ignores a descriptor of -1. Standard input at its end would stay readable and make
        // this loop spin, so it is taken out that way.
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        // A signal interrupts the poll, but its byte is in the pipe by then, so the next call
        // returns immediately.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) {
            // One signal is handled per turn; further bytes keep the pipe readable. Whatever is
            // neither SIGUSR1 nor SIGUSR2 ends the program.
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
            // A read may end in the middle of a line. After "alive\nqu" the first command runs and
            // "qu" waits for the rest.
            line.append(buf, static_cast<size_t>(n));
            size_t lf;
            // A flag, since a break inside the inner loop would leave only that loop. Complete
            // lines already read after "quit" are still carried out.
            bool quit = false;
            while ((lf = line.find('\n')) != std::string::npos) {
                std::string cmd = line.substr(0, lf);
                line.erase(0, lf + 1);
                // The commands below only hand their request to the entity's thread, so this loop
                // does not wait for their effect. A "raw" line with bad hex digits falls through
                // to the unknown-command message.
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
    // Stopped explicitly so that the thread has ended and the capture is closed before the last
    // line is printed.
    entity.stop();
    std::printf("simdoip stopped\n");
    return 0;
}
