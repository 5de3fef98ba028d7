// simserialvci: a serial VCI at the end of a simulated line or of a pseudo-terminal. Prints
// "simserialvci ready" once it listens, and one line per event ("connected", "reset", "sync",
// "rx <n>", "program <n>", "closed").
#include "harrier_peer.h"
#include "osprey_loader.h"
#include "osprey_peer.h"
#include "sio_boot_peer.h"
#include "sio_frame_peer.h"

#include "platform/net.h"
#include "platform/options.h"
#include "platform/stop_signals.h"
#include "serialline/serial_line_frames.h"
#include "slwire/sl_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Written by the signal handler and read by the serving loops, whose poll waits no longer than 200
// ms before they look at it again.
volatile std::sig_atomic_t stopping = 0;
// Cleared by --unpaced while the command line is read, before a connection's first rate frame can
// reach PacedWire::setBaud.
bool paced = true;

// OPT_iNext gives back an index into this table, and main picks its branch by the name found
// there. An option with nullptr as its value name needs a branch above main's number parsing,
// since it has no value to parse.
const OPT_tOption kOptions[] = {
    {"--socket", "PATH",
     "a simulated line with modem lines (serialline frames) on this Unix\n"
     "socket"},
    {"--pty", "FILE", "a pseudo-terminal instead; its device path is written to FILE"},
    {"--no-loop", nullptr, "a cable without the DTR-RING loop-back"},
    {"--unpaced", nullptr, "move data at once instead of at the PC's rate (ten bits a byte)"},
    {"--peer", "KIND",
     "who answers: \"loader\" (the boot loader of the serial-port scan, the\n"
     "default), \"sio\" (the slave's end of the frame dialog), \"boot\" (a\n"
     "slave's bootstrap loader and loaded boot code), \"osprey\" (the Osprey:\n"
     "flash monitor, RAM loader, transport-layer, communication-server and\n"
     "slave-link codes)\n"
     "or \"harrier\" (the Harrier: the slave-link stream in frame dialogs)"},
    {"--accept", "N", "harrier, osprey slave-link code: bytes of a frame the slave accepts (249)"},
    {"--over-ack", "N",
     "harrier, osprey slave-link code: the reply to data request N accepts more\n"
     "than was sent"},
    {"--kind", "KIND",
     "harrier, osprey slave-link code: the firmware that answers: operating\n"
     "(default) or ram"},
    {"--versions", "S,M,C,T",
     "harrier, osprey slave-link code: server, monitor, CS and TL code versions"},
    {"--reset-answer", "N", "boot: the byte a restarted slave sends (147 = 0x93)"},
    {"--sync", "N", "boot: the boot sync byte (86 = 'V')"},
    {"--acks", "N", "sio: acknowledges before each new command's data reply"},
    {"--lose", "N", "sio: the reply to request N is executed but lost"},
    {"--corrupt", "N", "sio: the reply to request N goes out with a wrong CRC"},
    {"--zero-length", "N", "sio: the reply to request N has length byte 0"},
    {"--reply-size", "N", "sio: every data reply carries N bytes (0, 1, 2 ...)"},
    {"--long-crc", nullptr, "sio: every reply carries two CRC bytes"},
    {"--garble", nullptr,
     "sio: every reply, that to the sync frame too, has a wrong CRC until the\n"
     "slave is reset (an RTS pulse; it answers 0x93)"},
    {"--answer1", "N", "the loader's first answer (-1: none)"},
    {"--answer2", "N", "the loader's final answer (-1: none)"},
    {"--ack-forever", nullptr, "sio, osprey: every new command is only acknowledged"},
    {"--run", "CODE",
     "osprey: the code running at the start: tl, cs or monitor (default:\n"
     "none until a reset)"},
    {"--empty-flash", nullptr,
     "osprey: no flash monitor in the flash; harrier: no server code until a\n"
     "bootstrap loads one"},
    {"--monitor-version", "N", "osprey: the version of the monitor in the flash (205)"},
    {"--flash-bytes", "N", "osprey: the flash's size in bytes (262144)"},
    {"--code", "NAME=PERSONALITY", "osprey: a flash code there at the start (repeatable)"},
    {"--entry", "T:NAME:BYTES", "osprey: a flash entry of type G or B (repeatable)"},
    {"--no-start-answer", nullptr, "osprey: a code that starts does not answer"},
    {"--bad-echo", nullptr, "osprey: the echo test's bytes come back changed"},
    {"--mute-after", "N", "osprey: after N requests nothing answers"},
    {"--scan-ack-opens", "N", "osprey: the next N CAN-object opens are only acknowledged"},
    {"--scan-rx-length", "N", "osprey: every CAN receive message read states the length N"},
    {"--cable", "N", "osprey: the cable type (3)"},
    {"--channel-number", "N", "osprey: every channel open answers N"},
    {"--announce", "N", "osprey: monitor and record-list replies announce N records"},
    {"--monitor-records", "N", "osprey: CAN 1 monitor records waiting at the start"},
    {"--records", "N", "osprey: records of the record list (3)"},
    {"--not-ready", "N", "osprey: battery and pin answer 0xFFFF N times first (-1: always)"},
    {"--version-word", "N", "osprey: the communication-server code's version word (780)"},
    {"--service-length", "N", "osprey: the length a service answer states"},
    {"--service-polls", "N", "osprey: a service answers \"not ready\" N times first"},
    {"--state-change-after", "N", "osprey: the state byte changes after N reads (-1: never)"},
};
const OPT_tUsage kUsage = {
    "simserialvci",
    "--socket PATH | --pty FILE [options]",
    "A serial VCI's boot loader at the end of a simulated serial line.",
    kOptions,
    OPT_COUNT(kOptions),
    "Prints \"simserialvci ready\" once it listens and a line per event (\"connected\",\n"
    "\"reset\", \"sync\", \"rx <n>\", \"program <n>\", \"closed\"; the frame peer adds\n"
    "\"request <hex>\", \"exec <type> <seq> <n>\", \"lost\", \"corrupt\"; the Osprey adds\n"
    "\"mode <code>\", \"start <name>\", \"start byte <n>\", \"monitor <command>\", \"monitor\n"
    "written <version>\" and its codes' \"tl ...\", \"cs ...\" and \"sl ...\" lines; the Harrier\n"
    "adds \"sl ...\" too); a socket that a running program serves is left alone. Exit codes:\n"
    "0 after SIGINT or SIGTERM, 2 bad command line, 3 cannot listen or make the pty.\n"};

constexpr int kExitCannotServe = 3;

int cannot(const std::string& why) {
    std::fprintf(stderr, "simserialvci: %s\n", why.c_str());
    return kExitCannotServe;
}

// Only sets the flag: stdio calls are not async-signal-safe, so the clean-up waits for the loops
// to end.
void onStop(int) {
    stopping = 1;
}

// Flushed per line because stdout into a pipe or file is fully buffered, and a waiting program
// would not see "ready" or an event in time.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void sayEvents(simserial::OspreyLoader& loader) {
    for (const std::string& e : loader.takeEvents())
        say(e);
}

// Loops because a stream socket may take part of the bytes. MSG_NOSIGNAL turns a closed peer into
// an error return instead of a SIGPIPE that would end the program; false tells the caller to drop
// the connection. An empty vector succeeds without a send.
bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// One direction of the wire at the PC's rate: bytes leave one after another, so a transfer
// ends a byte time per byte after the later of its start and the end of the one before. The
// line is full duplex: the bytes the PC sends back while an answer arrives (its echo) leave as
// the answer's bytes come in, not once the whole answer has arrived.
class PacedWire {
  public:
    using Clock = std::chrono::steady_clock;
    // Zero stands for no pacing: pass then returns at once. That is also the state before the
    // first rate arrives.
    void setBaud(uint32_t baud) { baud_ = paced ? baud : 0; }
    // Passes count bytes; returns when the first of them left.
    Clock::time_point pass(size_t count) {
        const auto now = Clock::now();
        if (baud_ == 0) return now;
        // With a byte time of 1 ms and the wire busy until 105 ms, three bytes handed over at 100
        // ms start at 105 and leave freeAt_ at 108.
        Clock::time_point start = std::max(freeAt_, now);
        if (echoes_ > 0) { // the first byte could leave once its answer byte had come
            // Without this a long answer would cost its time twice. Say ten answer bytes at 1 ms
            // each start at 0 and the PC hands over its ten echo bytes at 11, this direction being
            // idle: they count as leaving from 1 on, end at 11, and the call does not wait until
            // 21.
            start = std::max(freeAt_, std::min(now, echoFrom_ + byteTime() * long(echoIndex_)));
            const size_t n = std::min(count, echoes_);
            echoes_ -= n;
            // A second piece of the echo starts from its own answer byte: after four echoed bytes,
            // at echoFrom_ plus four byte times.
            echoIndex_ += n;
        }
        freeAt_ = start + std::chrono::microseconds(serialline::byteTimeUs(count, baud_));
        std::this_thread::sleep_until(freeAt_);
        return start;
    }
    // The other direction passes count bytes from t on: as many bytes of this one may go beside.
    void echoOf(Clock::time_point t, size_t count) {
        // The first answer byte must have arrived whole before its echo can leave, hence one byte
        // time after t. Credit left from an earlier answer is replaced.
        echoFrom_ = t + byteTime();
        echoes_ = count;
        echoIndex_ = 0;
    }
    std::chrono::microseconds byteTime() const {
        return std::chrono::microseconds(serialline::byteTimeUs(1, baud_));
    }

  private:
    uint32_t baud_ = 0;
    Clock::time_point freeAt_{};
    Clock::time_point echoFrom_{};
    size_t echoes_ = 0, echoIndex_ = 0;
};

// One PC connection of the simulated line, until it closes.
// The peer that answers the line, and its scripts.
struct Peers {
    simserial::LoaderScript loader;
    // Borrowed from main, whose scripts outlive the serving; null means not in use. The harrier
    // and osprey peers are built from *frames too, so frames must be set along with either.
    const simserial::FramePeerScript* frames = nullptr;
    const simserial::BootPeerScript* boot = nullptr;
    const simserial::OspreyScript* osprey = nullptr;
    const simserial::HarrierScript* harrier = nullptr;
};

// Serves one connection until it ends. The peers are built anew here, so no sequence, segment or
// event carries over from an earlier connection. A data frame waits its time on the wire, goes to
// the peer, and is answered with the peer's bytes, if there are any, and then an acknowledgement.
void serveLine(int fd, const Peers& peers) {
    using namespace serialline;
    // Built whichever peer answers: it is told of each decoded line change, and the RING bit of
    // the acknowledgements comes from it.
    simserial::OspreyLoader loader(peers.loader);
    std::unique_ptr<simserial::SioFramePeer> framePeer;
    std::unique_ptr<simserial::SioBootPeer> bootPeer;
    std::unique_ptr<simserial::OspreyPeer> osprey;
    std::unique_ptr<simserial::HarrierPeer> harrier;
    // frames is set for the harrier and osprey peers as well, so testing it first would build the
    // plain frame peer for them.
    if (peers.harrier)
        harrier = std::make_unique<simserial::HarrierPeer>(*peers.frames, *peers.harrier);
    else if (peers.osprey)
        osprey = std::make_unique<simserial::OspreyPeer>(*peers.frames, *peers.osprey);
    else if (peers.frames)
        framePeer = std::make_unique<simserial::SioFramePeer>(*peers.frames);
    if (peers.boot) bootPeer = std::make_unique<simserial::SioBootPeer>(*peers.boot);
    // Called before the answers go out, so an event is in the log by the time the PC can react to
    // it.
    auto sayPeer = [&] {
        if (framePeer)
            for (const std::string& e : framePeer->takeEvents())
                say(e);
        if (bootPeer)
            for (const std::string& e : bootPeer->takeEvents())
                say(e);
        if (osprey)
            for (const std::string& e : osprey->takeEvents())
                say(e);
        if (harrier)
            for (const std::string& e : harrier->takeEvents())
                say(e);
    };
    FrameReader reader;
    Ack ack;
    PacedWire fromPc, toPc;
    say("connected");
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reader.feed(buf, size_t(n));
        Frame f;
        bool ok = true;
        // One recv may bring several frames, which are handled in order until a send fails.
        while (ok && reader.next(f)) {
            if (f.type == kData) {
                say("rx " + std::to_string(f.payload.size()));
                // The peer sees the bytes once their wire time is over, so an answer cannot
                // overtake the request.
                fromPc.pass(f.payload.size());
                const uint8_t* bytes = f.payload.data();
                const size_t n = f.payload.size();
                const auto answers = harrier     ? harrier->data(bytes, n)
                                     : osprey    ? osprey->data(bytes, n)
                                     : framePeer ? framePeer->data(bytes, n)
                                     : bootPeer  ? bootPeer->data(bytes, n)
                                                 : loader.data(bytes, n);
                sayPeer();
                // Runs over the whole connection and counts payload bytes, not frames: payloads of
                // 3 and 5 leave it at 8.
                ack.dataCount += uint32_t(f.payload.size());
                if (!answers.empty()) {
                    // toPc.pass blocks until the last answer byte's time, yet gives the time the
                    // first one left, which is what echoOf needs to place the echo beside the
                    // answer.
                    fromPc.echoOf(toPc.pass(answers.size()), answers.size());
                    ok = sendAll(fd, encodeData(answers.data(), answers.size()));
                }
            } else if (f.type == kRate) {
                uint32_t baud = 0;
                if (decodeRate(f, baud)) {
                    fromPc.setBaud(baud);
                    toPc.setBaud(baud);
                }
                continue; // a rate frame is not acknowledged
            } else if (f.type == kLines) {
                uint32_t seq = 0;
                uint8_t lines = 0;
                if (decodeLines(f, seq, lines)) {
                    loader.lines(lines & kDtr, lines & kRts);
                    if (bootPeer || framePeer || osprey || harrier) {
                        const bool dtr = lines & kDtr, rts = lines & kRts;
                        const auto answers = harrier    ? harrier->lines(dtr, rts)
                                             : osprey   ? osprey->lines(dtr, rts)
                                             : bootPeer ? bootPeer->lines(dtr, rts)
                                                        : framePeer->lines(dtr, rts);
                        sayPeer();
                        if (!answers.empty()) {
                            // No echoOf here: the frame peer does not count its reset answer among
                            // the bytes the PC echoes either.
                            toPc.pass(answers.size());
                            ok = sendAll(fd, encodeData(answers.data(), answers.size()));
                        }
                    }
                    // Stays in the acknowledgements of later data frames until another line change
                    // is decoded.
                    ack.lineSeq = seq;
                }
            }
            // Printed before the acknowledgement goes out, so whoever waits for the
            // acknowledgement finds the loader's events already logged.
            sayEvents(loader);
            ack.modem = uint8_t(kCts | kDsr | (loader.ring() ? kRing : 0));
            ok = ok && sendAll(fd, encodeAck(ack));
        }
        if (!ok || reader.bad()) break;
    }
    say("closed");
}

// Serves one connection at a time: the next accept waits until serveLine has returned. A failed
// listen gives exit code 3.
int runSocket(const std::string& path, const Peers& peers) {
    std::string why;
    const int server = plat::listenUnix(path, 4, 0, why);
    if (server < 0) return cannot(why);
    say("simserialvci ready");
    while (!stopping) {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serveLine(fd, peers);
        close(fd);
    }
    close(server);
    // Closing a Unix socket leaves its file behind, so the path is removed here.
    unlink(path.c_str());
    return 0;
}

// The pty: the loader sees data only. A slave descriptor of our own keeps the pty alive
// between the PC's opens.
int runPty(const std::string& pathFile, simserial::LoaderScript script) {
    // A pseudo-terminal has no DTR, RTS or RING to simulate; script is a copy, so the caller's
    // stays as it was.
    script.modemLines = false;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return cannot(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
    const char* name = ptsname(master);
    if (!name) return cannot("the pseudo-terminal has no name");
    // Copied because ptsname returns a static buffer that a later call may overwrite.
    const std::string slavePath = name;
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0)
        return cannot("cannot open " + slavePath + ": " + std::strerror(errno));
    // Raw mode, since the default line settings would echo the loader's answers back to the master
    // as if the PC had sent them, and would translate carriage returns and hold input until a
    // newline.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    FILE* f = std::fopen(pathFile.c_str(), "w");
    if (!f) return cannot("cannot write " + pathFile + ": " + std::strerror(errno));
    std::fprintf(f, "%s\n", slavePath.c_str());
    // Closed before "ready" is printed, so a program that waits for that line reads the whole
    // path.
    std::fclose(f);
    simserial::OspreyLoader loader(script);
    say("simserialvci ready");
    while (!stopping) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) continue;
        say("rx " + std::to_string(n));
        const auto answers = loader.data(buf, size_t(n));
        sayEvents(loader);
        if (!answers.empty() && write(master, answers.data(), answers.size()) < 0) break;
    }
    close(slave);
    close(master);
    return 0;
}

} // namespace

namespace {

// The Osprey's numbers: their field and range.
struct OspreyNumber {
    const char* name;
    // Both ends are allowed. They also keep the casts in set within their types: 0xFFFF for
    // uint16_t, 1 << 30 for int.
    long low, high;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*set)(simserial::OspreyScript& o, long n);
};
const OspreyNumber kOspreyNumbers[] = {
    {"--monitor-version", 0, 0xFFFF,
     [](simserial::OspreyScript& o, long n) { o.monitorVersion = uint16_t(n); }},
    {"--flash-bytes", 0, 1L << 30,
     [](simserial::OspreyScript& o, long n) { o.flashBytes = uint32_t(n); }},
    {"--mute-after", 0, 1L << 30, [](simserial::OspreyScript& o, long n) { o.muteAfter = int(n); }},
    {"--scan-ack-opens", 0, 1000,
     [](simserial::OspreyScript& o, long n) { o.scanAckOpens = int(n); }},
    {"--scan-rx-length", 0, 255,
     [](simserial::OspreyScript& o, long n) { o.scanRxLength = int(n); }},
    {"--cable", 0, 0xFFFF, [](simserial::OspreyScript& o, long n) { o.cableType = uint16_t(n); }},
    {"--channel-number", 0, 255,
     [](simserial::OspreyScript& o, long n) { o.channelNumber = int(n); }},
    {"--announce", 0, 0xFFFF, [](simserial::OspreyScript& o, long n) { o.announce = int(n); }},
    {"--monitor-records", 0, 1000,
     [](simserial::OspreyScript& o, long n) { o.monitorRecords = uint16_t(n); }},
    {"--records", 0, 1000, [](simserial::OspreyScript& o, long n) { o.records = uint16_t(n); }},
    {"--not-ready", -1, 1L << 30, [](simserial::OspreyScript& o, long n) { o.notReady = int(n); }},
    {"--version-word", 0, 0xFFFF,
     [](simserial::OspreyScript& o, long n) { o.versionWord = uint16_t(n); }},
    {"--service-length", 0, 255,
     [](simserial::OspreyScript& o, long n) { o.serviceLength = int(n); }},
    {"--service-polls", 0, 1L << 30,
     [](simserial::OspreyScript& o, long n) { o.servicePolls = int(n); }},
    {"--state-change-after", -1, 1L << 30,
     [](simserial::OspreyScript& o, long n) { o.stateChangeAfter = int(n); }},
};

} // namespace

// Reads the options into scripts that live on main's stack, then serves until a signal. Peers
// points into them, so they must stay in scope while runSocket runs. Later options overwrite
// earlier ones, apart from the repeatable --code and --entry, which append.
int main(int argc, char** argv) {
    Peers peers;
    simserial::LoaderScript& script = peers.loader;
    simserial::FramePeerScript frames;
    simserial::BootPeerScript boot;
    simserial::OspreyScript osprey;
    simserial::HarrierScript harrier;
    std::string socketPath, ptyFile, peer = "loader";
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string a = kOptions[i].name;
        if (a == "--no-loop") {
            script.loopBack = false;
            continue;
        }
        if (a == "--unpaced") {
            paced = false;
            continue;
        }
        if (a == "--long-crc" || a == "--garble") {
            (a == "--long-crc" ? frames.longCrc : frames.garble) = true;
            continue;
        }
        if (a == "--ack-forever") {
            // Some 1.07 billion acknowledges, refilled by each new command, which in practice
            // means no data reply.
            frames.acks = 1 << 30;
            continue;
        }
        if (a == "--bad-echo") {
            osprey.badEcho = true;
            continue;
        }
        // One assignment serves both: --empty-flash sets emptyFlash to true, --no-start-answer
        // sets startAnswer to false.
        if (a == "--empty-flash" || a == "--no-start-answer") {
            (a == "--empty-flash" ? osprey.emptyFlash : osprey.startAnswer) = a == "--empty-flash";
            continue;
        }
        if (a == "--code" || a == "--entry") {
            (a == "--code" ? osprey.codes : osprey.entries).push_back(scan.value);
            continue;
        }
        if (a == "--kind") {
            const std::string k = scan.value;
            if (k != "operating" && k != "ram")
                return OPT_iUsageError(&kUsage, "bad kind '%s' (operating, ram)", scan.value);
            // Stored in the Harrier's stream script even for the Osprey, which gets a copy after
            // the loop.
            harrier.stream.slave.kindWord =
                k == "ram" ? slwire::kKindRamRunning : slwire::kKindOperating;
            continue;
        }
        if (a == "--versions") {
            unsigned long v[4];
            char tail = 0;
            // The trailing %c catches leftovers: "1,2,3,4x" converts five fields and "1,2,3"
            // three, and both are refused. The limit keeps 4294967296 from being cut to 0 by the
            // cast to 32 bits.
            if (std::sscanf(scan.value, "%lu,%lu,%lu,%lu%c", &v[0], &v[1], &v[2], &v[3], &tail) !=
                    4 ||
                std::max({v[0], v[1], v[2], v[3]}) > 0xFFFFFFFFul)
                return OPT_iUsageError(&kUsage, "bad versions '%s' (S,M,C,T)", scan.value);
            for (int i = 0; i < 4; ++i)
                harrier.stream.slave.versions[i] = uint32_t(v[i]);
            continue;
        }
        if (a == "--run") {
            osprey.run = scan.value;
            if (osprey.run != "tl" && osprey.run != "cs" && osprey.run != "monitor")
                return OPT_iUsageError(&kUsage, "bad code '%s' (tl, cs, monitor)", scan.value);
            continue;
        }
        if (a == "--peer") {
            peer = scan.value;
            if (peer != "loader" && peer != "sio" && peer != "boot" && peer != "osprey" &&
                peer != "harrier")
                return OPT_iUsageError(
                    &kUsage, "bad peer '%s' (loader, sio, boot, osprey, harrier)", scan.value);
            continue;
        }
        if (a == "--socket" || a == "--pty") {
            (a == "--socket" ? socketPath : ptyFile) = scan.value;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(scan.value, &end, 10);
        // Refuses text without digits, where end stays at the start, and digits with something
        // behind them, such as "12x".
        const bool number = end != scan.value && *end == '\0';
        const OspreyNumber* o = nullptr;
        for (const OspreyNumber& x : kOspreyNumbers)
            if (a == x.name) o = &x;
        // These go before the common check below, whose limit of 255 would refuse a value such as
        // 262144 flash bytes.
        if (o) {
            if (!number || n < o->low || n > o->high)
                return OPT_iUsageError(&kUsage, "bad value '%s' for %s (%ld..%ld)", scan.value,
                                       a.c_str(), o->low, o->high);
            o->set(osprey, n);
            continue;
        }
        if (!number || n < -1 || n > 255)
            return OPT_iUsageError(&kUsage, "bad value '%s' for %s (-1..255)", scan.value,
                                   a.c_str());
        if (a == "--reset-answer" || a == "--sync") {
            (a == "--sync" ? boot.sync : boot.resetAnswer) = uint8_t(n);
            continue;
        }
        if (a == "--answer1" || a == "--answer2") {
            (a == "--answer1" ? script.answerFirst : script.answerFinal) = int(n);
            continue;
        }
        // -1 is let through the check above for the two loader answers, where it means none; the
        // counts and sizes below refuse it.
        if (n < 0) return OPT_iUsageError(&kUsage, "bad value '%s' for %s", scan.value, a.c_str());
        if (a == "--accept" || a == "--over-ack") {
            if (a == "--accept")
                harrier.stream.acceptLimit = size_t(n);
            else
                harrier.stream.overAckAt = int(n);
            continue;
        }
        // The last choice has no test of its own: a numeric option without a branch above would
        // set replySize.
        int& field = a == "--acks"          ? frames.acks
                     : a == "--lose"        ? frames.loseReply
                     : a == "--corrupt"     ? frames.corruptReply
                     : a == "--zero-length" ? frames.zeroLength
                                            : frames.replySize;
        field = int(n);
    }
    // Equal when both are missing or both are given; exactly one must be set.
    if (socketPath.empty() == ptyFile.empty())
        return OPT_iUsageError(&kUsage, "give one of --socket and --pty");
    // Installed before the socket or pty exists, so a signal during start-up still leads to the
    // orderly end.
    plat::installStopSignals(onStop);
    // runPty builds the loader alone, and the other peers need the line changes a pty does not
    // carry.
    if (peer != "loader" && socketPath.empty())
        return OPT_iUsageError(&kUsage, "the %s peer needs --socket", peer.c_str());
    if (!socketPath.empty()) {
        // Left null for loader and boot, so serveLine builds no frame peer for them.
        if (peer == "sio" || peer == "osprey" || peer == "harrier") peers.frames = &frames;
        // --mute-after and --empty-flash are parsed into the Osprey's script and copied from
        // there, so they reach the Harrier's too.
        harrier.muteAfter = osprey.muteAfter;
        osprey.stream = harrier.stream; // the Osprey's slave-link code is the Harrier's firmware
        harrier.emptyFlash = osprey.emptyFlash;
        if (peer == "harrier") peers.harrier = &harrier;
        if (peer == "boot") peers.boot = &boot;
        if (peer == "osprey") peers.osprey = &osprey;
        return runSocket(socketPath, peers);
    }
    return runPty(ptyFile, script);
}
