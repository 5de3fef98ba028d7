// simpetrel: a simulated Petrel or Condor slave on loopback. Prints "simpetrel ready port=N"
// once its control port listens, then one line per event (petrelsim/petrel_slave.h).
#include "petrelsim/petrel_slave.h"

#include "petrelwire/logon_settings.h"

#include "platform/clock.h"
#include "platform/options.h"
#include "platform/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

volatile std::sig_atomic_t stopping = 0;

void onStop(int) {
    stopping = 1;
}

const OPT_tOption kOptions[] = {
    {"--address", "A", "the IPv4 loopback address to listen on (127.0.0.1)"},
    {"--control-port", "N", "the control port (0, the default: a free one)"},
    {"--key-file", "PATH",
     "the logon settings (LogonKey, EnterDiagWord) to check the PC's\n"
     "answer with; default slavelink.keys in the application-data folder"},
    {"--server-version", "V", "the server code version it reports (40000; 0xFFFFFFFF: old)"},
    {"--bios-version", "V", "the BIOS version it reports (12000)"},
    {"--condor", nullptr, "a Condor: the server version carries bit 30"},
    {"--modules", "N", "modules it reports on entering diagnosis, 0 to 3 (2)"},
    {"--reboots", "N", "answer the enter-diagnosis request this often with 2365 first"},
    {"--fault", "FAULT",
     "a fault, taken once (repeatable): code:REQ, undefined:REQ, short:REQ,\n"
     "long:REQ:LENGTH, silent:REQ, ack:N, frame:N, data-silent"},
    {"--log-frames", nullptr, "a line for every data frame it receives"},
};
const OPT_tUsage kUsage = {
    "simpetrel",
    "[options]",
    "A simulated Petrel or Condor slave: control port and data ports on loopback.",
    kOptions,
    OPT_COUNT(kOptions),
    "Environment: VCI_PROGRAMDATA names the application-data folder of the default key file.\n"
    "The key file must be the user's own and readable by nobody else (mode 0600).\n"
    "Prints \"simpetrel ready port=N\" once it listens and a line per event; never the\n"
    "challenge or the answer. Exit codes: 0 after SIGINT or SIGTERM, 2 bad command line,\n"
    "3 no usable key file or cannot listen.\n"};

constexpr int kExitCannotServe = 3;

std::mutex g_outputMutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> g(g_outputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool number(const char* text, uint32_t max, uint32_t* value) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (!*text || *end || v > max) return false;
    *value = uint32_t(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    petrelsim::PetrelConfig config;
    std::string keyFile = petrelwire::logonSettingsPath();
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const char* v = scan.value;
        uint32_t n = 0;
        bool ok = true;
        switch (i) {
        case 0:
            config.address = v;
            break;
        case 1:
            ok = number(v, 0xFFFF, &n);
            config.controlPort = uint16_t(n);
            break;
        case 2:
            keyFile = v;
            break;
        case 3:
            ok = number(v, 0xFFFFFFFF, &config.serverVersion);
            break;
        case 4:
            ok = number(v, 0xFFFFFFFF, &config.biosVersion);
            break;
        case 5:
            config.condor = true;
            break;
        case 6:
            ok = number(v, 3, &n);
            config.modules = uint16_t(n);
            break;
        case 7:
            ok = number(v, 1000000, &config.reboots);
            break;
        case 8: {
            petrelsim::Fault f{};
            ok = petrelsim::parseFault(v, &f);
            if (ok) config.faults.push_back(f);
            break;
        }
        case 9:
            config.logFrames = true;
            break;
        }
        if (!ok) {
            std::fprintf(stderr, "simpetrel: bad value \"%s\" of %s\n", v, kOptions[i].name);
            return OPT_EXIT_USAGE;
        }
    }
    petrelwire::LogonSettings settings{};
    std::string why;
    if (petrelwire::loadLogonSettings(keyFile, settings, why) !=
        petrelwire::LogonSettingsResult::Ok) {
        std::fprintf(stderr, "simpetrel: %s\n", why.c_str());
        return kExitCannotServe;
    }
    std::memcpy(config.key, settings.key, sizeof config.key);
    config.enterDiagWord = settings.enterDiagWord;
    petrelwire::forgetLogonSettings(settings);

    plat::installStopSignals(onStop);
    petrelsim::PetrelSlave slave(std::move(config), say);
    std::string error;
    if (!slave.start(error)) {
        std::fprintf(stderr, "simpetrel: %s\n", error.c_str());
        return kExitCannotServe;
    }
    say("simpetrel ready port=" + std::to_string(slave.controlPort()));
    while (!stopping)
        plat::sleepMs(100);
    slave.stop();
    return 0;
}
