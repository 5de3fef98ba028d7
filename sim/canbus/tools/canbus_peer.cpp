// canbus_peer: a participant of a simulated bus for scripts and peer tests. Prints "canbus_peer
// ready" once joined.
#include "canbus/CanBusClient.h"

#include "textfmt/hex_text.h"
#include "platform/options.h"
#include "platform/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// volatile sig_atomic_t is the type a signal handler may write portably. The handler does nothing
// else; the receive loop in main looks at the flag between waits.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}

// Reads "ID#DATA", for example "123#1122" as id 0x123 with two bytes. f is written before the data
// has been checked, so it may be used only when the result is true.
bool parseFrame(const std::string& s, canbus::CanFrame& f) {
    const size_t hash = s.find('#');
    // One to eight digits; more would shift bits out of the 32-bit id below.
    if (hash == std::string::npos || hash == 0 || hash > 8) return false;
    uint32_t id = 0;
    for (size_t i = 0; i < hash; ++i) {
        const int d = textfmt::hexDigit(s[i]);
        if (d < 0) return false;
        id = id << 4 | uint32_t(d);
    }
    f = canbus::CanFrame{};
    f.id = id;
    // The number of digits counts as well as the value: "123#" is an 11-bit frame, "00000123#" a
    // 29-bit one with the same number, and "800#" is 29-bit because it does not fit 11.
    if (hash == 8 || id > canbus::kCanStandardIdMax) f.flags |= canbus::kCanFlagExtended;
    std::string data = s.substr(hash + 1);
    // R is not a hex digit, so it cannot be mistaken for the start of data. What follows it is a
    // length and not bytes.
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
        f.flags |= canbus::kCanFlagRemote;
        f.len = data.size() > 1 ? uint8_t(std::atoi(data.c_str() + 1)) : 0;
        return canbus::canFrameValid(f);
    }
    // Two digits make a byte, and a frame holds eight bytes at most. Empty data is fine and gives
    // length 0.
    if (data.size() % 2 || data.size() > 16) return false;
    f.len = uint8_t(data.size() / 2);
    for (size_t i = 0; i < f.len; ++i) {
        const int hi = textfmt::hexDigit(data[2 * i]), lo = textfmt::hexDigit(data[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        f.data[i] = uint8_t(hi << 4 | lo);
    }
    return canbus::canFrameValid(f);
}

void printFrame(const canbus::CanFrame& f) {
    // Eight digits for a 29-bit id even when it is small, so that parseFrame reads the printed
    // text back in the same format.
    std::printf(f.extended() ? "%08X#" : "%03X#", f.id);
    if (f.remote()) std::printf("R%u", f.len);
    for (uint8_t i = 0; i < f.payloadLen(); ++i)
        std::printf("%02X", f.data[i]);
    std::printf("\n");
    // Output into a pipe is buffered in blocks; without the flush a script would see frames late
    // or in bunches.
    std::fflush(stdout);
}

canbus::CanFrame reflected(const canbus::CanFrame& in) {
    canbus::CanFrame out = in;
    const uint32_t max = in.extended() ? canbus::kCanExtendedIdMax : canbus::kCanStandardIdMax;
    // Both maxima are all ones in binary, so the mask wraps the sum within the format: 0x7FF + 1 =
    // 0x800 becomes 0.
    out.id = (in.id + 1) & max;
    for (uint8_t i = 0; i < in.payloadLen(); ++i)
        out.data[i] = uint8_t(~in.data[i]);
    return out;
}

// main uses the index from OPT_iNext to look up the name here. An option added to this table needs
// its own branch in main, or it falls into the last one and is read as a frame.
const OPT_tOption kOptions[] = {
    {"--bus", "NAME", "the bus to join (required)"},
    {"--socket", "PATH", "canbusd's socket ($VCI_SIM_DIR/canbusd.sock)"},
    {"--send", "ID#DATA",
     "queues a frame (repeatable): ID in hex, 8 digits or above 7FF\n"
     "29-bit; \"R\" and a length after # for a remote frame"},
    {"--reflect", nullptr,
     "answers every frame with identifier+1 (same format) and each data\n"
     "byte inverted"},
    {"--dump", nullptr, "prints each frame as \"ID#DATA\""},
    {"--count", "N", "--reflect and --dump stop after N frames"},
};
const OPT_tUsage kUsage = {
    "canbus_peer",
    "--bus NAME [options]",
    "A participant of a simulated CAN bus of canbusd.",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: VCI_SIM_DIR, the folder of canbusd's socket.\n"
    "Prints \"canbus_peer ready\" once joined. Exit codes: 0 done, 1 cannot join or send,\n"
    "2 bad command line.\n"};

} // namespace

int main(int argc, char** argv) {
    std::string bus, socketPath;
    std::vector<canbus::CanFrame> toSend;
    bool reflect = false, dump = false;
    long count = -1;
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        // Negative results other than OPT_END end the program with the exit code that belongs to
        // them.
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string a = kOptions[i].name;
        if (a == "--bus") {
            bus = scan.value;
        } else if (a == "--socket") {
            socketPath = scan.value;
        } else if (a == "--count") {
            char* end = nullptr;
            count = std::strtol(scan.value, &end, 10);
            // The whole value has to be a number: "5x" stops at the x and is refused. Negative
            // counts are refused because -1 stands for no limit.
            if (end == scan.value || *end != '\0' || count < 0)
                return OPT_iUsageError(&kUsage, "bad value '%s' for --count", scan.value);
        } else if (a == "--reflect") {
            reflect = true;
        } else if (a == "--dump") {
            dump = true;
        } else {
            canbus::CanFrame f;
            if (!parseFrame(scan.value, f))
                return OPT_iUsageError(&kUsage, "bad frame '%s' for --send", scan.value);
            toSend.push_back(f);
        }
    }
    if (bus.empty()) return OPT_iUsageError(&kUsage, "--bus is required");
    if (reflect && dump) return OPT_iUsageError(&kUsage, "--reflect and --dump exclude each other");

    plat::installStopSignals(onSignal);

    canbus::CCanBusClient client;
    const canbus::CanResult r =
        socketPath.empty() ? client.open(bus) : client.openAt(socketPath, bus);
    if (r != canbus::CanResult::Ok) {
        std::fprintf(stderr, "canbus_peer: cannot join %s: %s\n", bus.c_str(),
                     canbus::canResultText(r));
        return 1;
    }
    std::printf("canbus_peer ready\n");
    std::fflush(stdout);
    // Frames go out in the order of the command line. All have tag 0, since confirmations are
    // awaited together and never matched to a frame.
    for (const auto& f : toSend)
        if (client.send(f, 0, 5000) != canbus::CanResult::Ok) {
            std::fprintf(stderr, "canbus_peer: send failed\n");
            return 1;
        }
    // Without a loop to run, the exit code depends on the bus having confirmed the frames within
    // five seconds.
    if (!reflect && !dump) return client.waitAllConfirmed(5000) == canbus::CanResult::Ok ? 0 : 1;

    long handled = 0;
    // A count of 0 ends the loop before the first receive.
    while (!g_stop && (count < 0 || handled < count)) {
        canbus::CanFrame f;
        const canbus::CanResult rr = client.receiveFrame(f, 100);
        // A timeout is no error: it brings the loop back to g_stop, so a stop signal is noticed
        // within about 100 ms on a silent bus.
        if (rr == canbus::CanResult::Timeout) continue;
        if (rr != canbus::CanResult::Ok) break;
        ++handled;
        if (dump)
            printFrame(f);
        else if (client.send(reflected(f), 0, 5000) != canbus::CanResult::Ok)
            break;
    }
    // The last answers may still be waiting for the bus, so they get up to two seconds before the
    // client goes away.
    client.waitAllConfirmed(2000);
    return 0;
}
