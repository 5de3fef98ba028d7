// dprfw: one simulated dual-port-RAM board and the firmware of its slave. It makes the board
// file $VCI_SIM_DIR/dpr<N>.mem (or in --dir DIR), writes "dprfw board N page K" at offset 0x10
// of every page, and runs the firmware of the page-1 slave while its reset line is released.
//   --board N            1 or 2 (1)                --pages P          1 to 6 (1)
//   --cfg26 X            configuration register 26 (0; bit 3 marks the master board)
//   --io-base X          I/O base the board query reports (0xE000 + 0x20 per board)
//   --mem-address X      physical memory address it reports (0xFEB00000 + 0x10000 per board)
//   --mem-size KB        memory size it reports (16: page mode)
//   --interrupt N        interrupt it reports (11)
//   --personality NAME   the slave's firmware (idle; see dprsim/personality.h)
// Numbers take C notation (0x.. hexadecimal). Prints "dprfw board N ready" once the board is in
// place; ends with 0 on SIGINT or SIGTERM and removes the board file.
#include "dprsim/board_file.h"
#include "dprsim/firmware_runner.h"
#include "dprsim/personality.h"

#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::atomic<bool> g_quit{false};
void onStop(int) {
    g_quit.store(true);
}

constexpr const char* kUsage =
    "usage: dprfw --board N --pages P --cfg26 X [--io-base X] [--mem-address X] [--mem-size KB] "
    "[--interrupt N] [--personality NAME] [--dir DIR]\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "dprfw: %s\n%s", why.c_str(), kUsage);
    return 2;
}

bool number(const char* text, uint32_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (errno || end == text || *end || v > 0xFFFFFFFFul) return false;
    out = uint32_t(v);
    return true;
}

void writeSignature(dprsim::BoardFile& board) {
    for (unsigned page = 1; page <= board.pages(); ++page) {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "dprfw board %u page %u",
                                    unsigned(board.spec().board), page);
        for (int i = 0; i <= n; ++i)
            board.storeByte(page, 0x10 + uint32_t(i), uint8_t(i < n ? text[i] : 0));
    }
}

} // namespace

int main(int argc, char** argv) {
    dprsim::BoardSpec spec;
    std::string dir = std::getenv("VCI_SIM_DIR") ? std::getenv("VCI_SIM_DIR") : "";
    std::string personalityName = "idle";
    bool ioSet = false, memSet = false;
    spec.interrupt = 11;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::printf("%s", kUsage);
            return 0;
        }
        if (i + 1 >= argc) return usage("missing value after " + a);
        const char* v = argv[++i];
        uint32_t n = 0;
        if (a == "--dir") {
            dir = v;
        } else if (a == "--personality") {
            personalityName = v;
        } else if (!number(v, n)) {
            return usage("not a number: " + std::string(v));
        } else if (a == "--board") {
            spec.board = n;
        } else if (a == "--pages") {
            spec.pages = n;
        } else if (a == "--cfg26") {
            if (n > 0xFFFF) return usage("--cfg26 takes 16 bits");
            spec.config = uint16_t(n);
        } else if (a == "--io-base") {
            spec.ioBase = n;
            ioSet = true;
        } else if (a == "--mem-address") {
            spec.memoryAddress = n;
            memSet = true;
        } else if (a == "--mem-size") {
            spec.memorySizeKb = n;
        } else if (a == "--interrupt") {
            spec.interrupt = n;
        } else {
            return usage("unknown option " + a);
        }
    }
    if (spec.board != 1 && spec.board != 2) return usage("--board takes 1 or 2");
    if (spec.pages < 1 || spec.pages > DPR_PAGES_MAX) return usage("--pages takes 1 to 6");
    if (dir.empty()) return usage("VCI_SIM_DIR is not set (or give --dir)");
    const dprsim::Personality* personality = dprsim::findPersonality(personalityName);
    if (!personality) return usage("unknown personality " + personalityName);
    if (!ioSet) spec.ioBase = 0xE000 + 0x20 * (spec.board - 1);
    if (!memSet) spec.memoryAddress = 0xFEB00000u + 0x10000u * (spec.board - 1);

    const std::string path = dprsim::boardFilePath(dir, spec.board);
    auto board = dprsim::BoardFile::createAside(path, spec);
    if (!board) {
        std::fprintf(stderr, "dprfw: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    writeSignature(*board);
    board->setFirmwarePid(uint32_t(getpid()));
    plat::installStopSignals(onStop);
    if (!board->publish()) {
        std::fprintf(stderr, "dprfw: cannot put %s in place\n", path.c_str());
        return 1;
    }
    std::printf("dprfw board %u ready\n", unsigned(spec.board));
    std::fflush(stdout);
    {
        dprsim::FirmwareRunner runner(*board, *personality);
        runner.run(g_quit);
    }
    board->unlinkFile();
    return 0;
}
