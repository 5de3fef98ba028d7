// dprfw: one simulated dual-port-RAM board and the firmware of its slave. It makes the board
// file $VCI_SIM_DIR/dpr<N>.mem, writes "dprfw board N page K" at offset 0x10 of every page, and
// runs the firmware of the page-1 slave (with --slaves: of each page named) while its reset line
// is released (options and exit codes: dprfw --help).
#include "dprsim/board_file.h"
#include "dprsim/firmware_runner.h"
#include "dprsim/personality.h"

#include "platform/options.h"
#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The stop signal reaches the main loop only through this flag. The loop tests it between rounds
// of polling, so the runners and the board file are dismantled in main and not inside the handler.
std::atomic<bool> g_quit{false};
// Stores the flag and nothing else, because a signal handler may call very few library functions.
void onStop(int) {
    g_quit.store(true);
}

// main takes the name of an option from this table by the index that OPT_iNext returns, then
// compares names, so entries may be reordered but a renamed one needs its branch in main renamed
// too. A null second field marks an option without a value.
const OPT_tOption kOptions[] = {
    {"--board", "N", "the board, 1 or 2 (1)"},
    {"--pages", "P", "its pages of 16 KB, 1 to 6 (1)"},
    {"--cfg26", "X", "configuration register 26 (0; bit 3 marks the master board)"},
    {"--io-base", "X", "the I/O base the board query reports (0xE000 + 0x20 per board)"},
    {"--mem-address", "X", "the memory address it reports (0xFEB00000 + 0x10000 per board)"},
    {"--mem-size", "KB", "the memory size it reports (16: page mode)"},
    {"--interrupt", "N", "the interrupt it reports (11)"},
    {"--personality", "NAME", "the slave's firmware (idle; a wrong name gets the list)"},
    {"--can1", "BUS", "the canbusd bus of the slave's CAN controller 1 (tl; none)"},
    {"--can2", "BUS", "the canbusd bus of its CAN controller 2 (tl; none)"},
    {"--areas", "N", "the channel areas the tl slave serves, 0 to 123 (0)"},
    {"--dir", "DIR", "the folder of the board file ($VCI_SIM_DIR)"},
    {"--merlin", nullptr, "the Merlin PC card: one page, its slave booting (personality boot)"},
    {"--slaves", "LIST",
     "the firmware of pages 1, 2 ... in order, comma-separated (none: page 1 runs --personality)"},
};
const OPT_tUsage kUsage = {
    "dprfw",
    "[options]",
    "A simulated dual-port-RAM board of a card and the firmware of its slave.",
    kOptions,
    OPT_COUNT(kOptions),
    "Numbers in decimal or 0x hexadecimal.\n"
    "Environment: VCI_SIM_DIR, the folder of the board file dpr<N>.mem and of the card drivers'\n"
    "markers, and of canbusd's socket. The tl slave's script is dpr<N>.tl beside the board,\n"
    "the flash monitor's flash dpr<N>.flash (sim/dpr/include/dprsim/flash_file.h).\n"
    "Prints \"dprfw board N ready\" once the board is in place. Exit codes: 0 after SIGINT or\n"
    "SIGTERM (the board file is removed), 1 the board file cannot be made, 2 bad command line.\n"};

// Accepts the text only if all of it is one number: end == text catches an empty value, *end
// catches a tail as in "16k". errno is cleared first because strtoul reports overflow through it
// and never resets it. On failure out keeps its old value.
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
        // Runs to n inclusive so that a terminating zero follows the text: "dprfw board 1 page 1"
        // is 20 characters, at 0x10 to 0x23, with the zero at 0x24.
        for (int i = 0; i <= n; ++i)
            board.storeByte(page, 0x10 + uint32_t(i), uint8_t(i < n ? text[i] : 0));
    }
}

} // namespace

int main(int argc, char** argv) {
    dprsim::BoardSpec spec;
    std::string dir = std::getenv("VCI_SIM_DIR") ? std::getenv("VCI_SIM_DIR") : "";
    std::string personalityName = "idle";
    std::vector<std::string> slaveNames;
    dprsim::PersonalityOptions personalityOptions;
    // These record what was given explicitly, since the defaults for the I/O base and the memory
    // address depend on --board, which may come later on the command line.
    bool ioSet = false, memSet = false, personalitySet = false;
    spec.interrupt = 11;
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        if (i < 0) return OPT_iExitFor(&kUsage, &scan, i);
        const std::string a = kOptions[i].name;
        const char* v = scan.value;
        uint32_t n = 0;
        if (a == "--dir") {
            dir = v;
        } else if (a == "--personality") {
            personalityName = v;
            personalitySet = true;
        } else if (a == "--merlin") {
            spec.pages = 1;
            // An explicit --personality wins in either order: given earlier, it is kept here;
            // given later, it overwrites "boot". The page count has no such guard, so a later
            // --pages replaces the 1.
            if (!personalitySet) personalityName = "boot";
        } else if (a == "--slaves") {
            // Repeated --slaves options append to one list. An empty value adds no name, which
            // leaves the --personality fallback in force.
            std::istringstream list(v);
            for (std::string name; std::getline(list, name, ',');)
                slaveNames.push_back(name);
        } else if (a == "--can1") {
            personalityOptions.can1Bus = v;
        } else if (a == "--can2") {
            personalityOptions.can2Bus = v;
        } else if (!number(v, n) || (a == "--cfg26" && n > 0xFFFF) || (a == "--areas" && n > 123)) {
            // This condition also parses n for every branch below it, so options with a text value
            // must be handled above. The limit on --cfg26 keeps the cast to 16 bits from losing
            // bits.
            return OPT_iUsageError(&kUsage, "bad value '%s' for %s", v, a.c_str());
        } else if (a == "--board") {
            spec.board = n;
        } else if (a == "--pages") {
            spec.pages = n;
        } else if (a == "--cfg26") {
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
        } else if (a == "--areas") {
            personalityOptions.areas = n;
        }
    }
    if (spec.board != 1 && spec.board != 2) return OPT_iUsageError(&kUsage, "--board takes 1 or 2");
    if (spec.pages < 1 || spec.pages > DPR_PAGES_MAX)
        return OPT_iUsageError(&kUsage, "--pages takes 1 to 6");
    if (dir.empty()) return OPT_iUsageError(&kUsage, "no folder: set VCI_SIM_DIR or give --dir");
    if (slaveNames.empty()) slaveNames.push_back(personalityName);
    // Name i runs on page i + 1, so each name needs a page of its own.
    if (slaveNames.size() > spec.pages)
        return OPT_iUsageError(&kUsage, "--slaves names more pages than the board has");
    // All names are resolved before the board file is created, so a wrong one ends the program
    // with nothing made on disk.
    std::vector<const dprsim::Personality*> personalities;
    for (const std::string& name : slaveNames) {
        const dprsim::Personality* personality = dprsim::findPersonality(name);
        if (!personality) {
            std::string names;
            for (const std::string& n : dprsim::personalityNames())
                names += (names.empty() ? "" : ", ") + n;
            return OPT_iUsageError(&kUsage, "unknown personality '%s' (there are %s)", name.c_str(),
                                   names.c_str());
        }
        personalities.push_back(personality);
    }
    // Board 1 gets 0xE000 and 0xFEB00000, board 2 gets 0xE020 and 0xFEB10000. The board number was
    // checked above, so the subtraction cannot wrap.
    if (!ioSet) spec.ioBase = 0xE000 + 0x20 * (spec.board - 1);
    if (!memSet) spec.memoryAddress = 0xFEB00000u + 0x10000u * (spec.board - 1);

    const std::string path = dprsim::boardFilePath(dir, spec.board);
    auto board = dprsim::BoardFile::createAside(path, spec);
    if (!board) {
        std::fprintf(stderr, "dprfw: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // The signatures and the process id are written before publish, so they are already there when
    // the board appears under its final path.
    writeSignature(*board);
    board->setFirmwarePid(uint32_t(getpid()));
    // Installed before publish: from then on a stop signal sets the flag and main still gets to
    // remove the file.
    plat::installStopSignals(onStop);
    if (!board->publish()) {
        std::fprintf(stderr, "dprfw: cannot put %s in place\n", path.c_str());
        return 1;
    }
    std::printf("dprfw board %u ready\n", unsigned(spec.board));
    // Into a pipe stdout is fully buffered, so without the flush a parent waiting for the ready
    // line would not see it.
    std::fflush(stdout);
    {
        // The runners refer to *board, and this block destroys them before the file is unlinked.
        std::vector<std::unique_ptr<dprsim::FirmwareRunner>> runners;
        for (size_t i = 0; i < personalities.size(); ++i)
            runners.push_back(std::make_unique<dprsim::FirmwareRunner>(
                *board, *personalities[i], unsigned(i + 1), personalityOptions));
        if (runners.size() == 1) {
            runners[0]->run(g_quit);
        } else {
            // Several slaves share this one thread: each round polls every runner once, then
            // sleeps 1 ms, so a slow poll delays the other pages and the reaction to a stop.
            while (!g_quit.load(std::memory_order_acquire)) {
                for (auto& r : runners)
                    r->poll();
                usleep(1000);
            }
        }
    }
    board->unlinkFile();
    return 0;
}
