// Round trip of the DPR system mailbox between the PC and a TL slave in another process
// (dprfw --personality tl on a simulated Quasar board): a command with no parameters and an
// empty reply, from writing the command byte to seeing it back at 0 with the status read. Beside
// it, in the same run and interleaved with it, a bare one-word ping-pong through shared memory
// between the same two processes (the slave copies the word in the same serving turn as it
// looks at the mailbox). Goal: mailbox median at most 3 x the ping-pong median.
//   median, p99   microseconds per round trip, for each
//   ratio         mailbox median / ping-pong median
// usage: bench_dpr_mailbox [--samples N]
#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_card_slots.h"
#include "legacydpr/dpr_driver.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_resources.h"

#include "dpr/dpr_layout.h"
#include "dprsim/board_file.h"
#include "dprsim/tl_script.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A command the slave completes at once with status 0 and no reply: the monitors' start.
constexpr uint8_t kEmptyCommand = 48;

struct Figures {
    double medianUs;
    double p99Us;
};

Figures figures(std::vector<uint64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) { return double(ns[size_t(q * double(ns.size() - 1))]) / 1000; };
    return {at(0.5), at(0.99)};
}

uint64_t nowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

} // namespace

int main(int argc, char** argv) {
    int samples = 5000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--samples") == 0) samples = std::atoi(argv[i + 1]);
    if (samples < 100) samples = 100;

    testkit::CTempDir tmp("bench_dpr_mailbox_");
    setenv("VCI_SIM_DIR", tmp.path().c_str(), 1);
    setenv("VCI_GLOBAL_RUNTIME_DIR", tmp.path().c_str(), 1);
    auto script =
        dprsim::TlScript::open(dprsim::tlScriptPath(dprsim::boardFilePath(tmp.path(), 1)));
    if (!script) {
        std::fprintf(stderr, "no script file\n");
        return 1;
    }
    testkit::CChildProcess board;
    if (!board.start(testkit::builtProgram("dprfw"),
                     {"--board", "1", "--pages", "1", "--cfg26", "0x08", "--personality", "tl"}, {},
                     tmp.file("dprfw1.log")) ||
        !board.waitForLog("dprfw board 1 ready")) {
        std::fprintf(stderr, "dprfw did not come up\n");
        return 1;
    }
    std::ofstream(tmp.file("vireo0")).flush();

    DPRInstallBackendRows();
    auto device = std::make_unique<TLDeviceContext>();
    device->letter = TL_LETTER_QUASAR;
    if (DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_VIREO) != 0 ||
        DPRAMMapWindow(1, &device->dprWindow) != 0 || !device->dprWindow) {
        std::fprintf(stderr, "no Quasar window\n");
        return 1;
    }
    DrvWritePort(DPR_PORT_CONTROL, DPR_RESET_RELEASE);
    if (TLACConfigureSlave(device.get(), 0, 4) != 0) {
        std::fprintf(stderr, "the slave did not start\n");
        return 1;
    }

    dprsim::TlScriptArea& area = script->area();
    uint32_t word = dprsim::TlScript::get(area.pong);
    const auto pingPong = [&] {
        dprsim::TlScript::set(area.ping, ++word);
        while (dprsim::TlScript::get(area.pong) != word)
            std::this_thread::yield();
    };
    const auto mailbox = [&] {
        return TLACMailboxCommand(device.get(), kEmptyCommand, nullptr, 0, nullptr, nullptr);
    };
    for (int i = 0; i < 200; ++i) {
        pingPong();
        mailbox();
    }
    std::vector<uint64_t> bare, command;
    bare.reserve(size_t(samples));
    command.reserve(size_t(samples));
    int failed = 0;
    for (int i = 0; i < samples; ++i) {
        uint64_t t0 = nowNs();
        pingPong();
        bare.push_back(nowNs() - t0);
        t0 = nowNs();
        failed += mailbox() != TL_OK;
        command.push_back(nowNs() - t0);
    }

    TLReleaseResources(device.get());
    DPRAMDriverClose();
    board.stop(SIGTERM);

    const Figures b = figures(bare), m = figures(command);
    const double ratio = m.medianUs / std::max(b.medianUs, 0.001);
    std::printf("dpr mailbox round trip, %d samples each (%u processors)\n", samples,
                std::thread::hardware_concurrency());
    std::printf("  bare ping-pong   median %8.2f us   p99 %8.2f us\n", b.medianUs, b.p99Us);
    std::printf("  mailbox command  median %8.2f us   p99 %8.2f us   failed %d\n", m.medianUs,
                m.p99Us, failed);
    std::printf("  ratio %.2f (goal <= 3.00): %s\n", ratio,
                ratio <= 3.0 && !failed ? "met" : "MISSED");
    return failed ? 1 : 0;
}
