// Round trips of the DPR slave dialog between the PC and the CS firmware in another process
// (dprfw --personality cs on a simulated Quasar board): a slave-state command written into the
// command ring and its 4-byte reply read from the command-response ring (two parts), through
// SIACWriteSlaveCmd and SIACReadSlaveReply. Beside it, in the same run, the mailbox round trip
// of bench_dpr_mailbox (a command without parameters to the TL slave, dprfw --personality tl, on
// the same board and window). The two personalities take turns on the board in many short
// rounds, so that a change of the machine's load, and where the scheduler puts the two
// processes, reaches both alike. Goal: dialog rate at least 0.5 x the mailbox rate.
//   median, p99   microseconds per round trip, for each
//   rate          round trips per second (from the median)
//   ratio         dialog rate / mailbox rate
// usage: bench_dpr_dialog [--samples N] [--rounds R]
#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_card_slots.h"
#include "legacydpr/dpr_driver.h"
#include "legacydpr/dpr_si_dialog.h"
#include "legacydpr/dpr_tl_mailbox.h"

#include "legacydrv/tl_resources.h"

#include "dpr/dpr_cs_area.h"
#include "dpr/dpr_layout.h"
#include "dprsim/board_file.h"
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
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A command the TL slave completes at once with status 0 and no reply: the monitors' start.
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

// The board with one personality, the Quasar's window onto it, the slave let out of reset.
class Board {
  public:
    explicit Board(testkit::CTempDir& tmp) : tmp_(tmp) {}
    ~Board() { close(); }
    bool open(const char* personality) {
        if (!process_.start(
                testkit::builtProgram("dprfw"),
                {"--board", "1", "--pages", "1", "--cfg26", "0x08", "--personality", personality},
                {}, tmp_.file(std::string("dprfw-") + personality + ".log")) ||
            !process_.waitForLog("dprfw board 1 ready"))
            return false;
        device_ = std::make_unique<TLDeviceContext>();
        device_->letter = TL_LETTER_QUASAR;
        if (DPRAMDriverOpen(nullptr, nullptr, nullptr, nullptr, DPRAM_MODE_VIREO) != 0 ||
            DPRAMMapWindow(1, &device_->dprWindow) != 0 || !device_->dprWindow)
            return false;
        DrvWritePort(DPR_PORT_CONTROL, DPR_RESET_RELEASE);
        return true;
    }
    void close() {
        if (device_) {
            TLReleaseResources(device_.get());
            DPRFreeBootState(device_.get());
            device_.reset();
        }
        DPRAMDriverClose();
        if (process_.running()) process_.stop(SIGTERM);
    }
    TLDeviceContext* device() { return device_.get(); }

  private:
    testkit::CTempDir& tmp_;
    testkit::CChildProcess process_;
    std::unique_ptr<TLDeviceContext> device_;
};

} // namespace

int main(int argc, char** argv) {
    int samples = 500, rounds = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0) samples = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    samples = std::max(samples, 100);
    rounds = std::max(rounds, 1);

    testkit::CTempDir tmp("bench_dpr_dialog_");
    setenv("VCI_SIM_DIR", tmp.path().c_str(), 1);
    setenv("VCI_GLOBAL_RUNTIME_DIR", tmp.path().c_str(), 1);
    std::ofstream(tmp.file("vireo0")).flush();
    DPRInstallBackendRows();

    std::vector<uint64_t> mailboxNs, dialogNs;
    int failed = 0;
    const auto measure = [&](const std::function<bool()>& once, std::vector<uint64_t>& into) {
        for (int i = 0; i < 200; ++i)
            once();
        for (int i = 0; i < samples; ++i) {
            const uint64_t t0 = nowNs();
            failed += once() ? 0 : 1;
            into.push_back(nowNs() - t0);
        }
    };
    for (int round = 0; round < rounds; ++round) {
        {
            Board board(tmp);
            if (!board.open("tl") || TLACConfigureSlave(board.device(), 0, 4) != 0) {
                std::fprintf(stderr, "the TL slave did not start\n");
                return 1;
            }
            TLDeviceContext* d = board.device();
            measure(
                [&] {
                    return TLACMailboxCommand(d, kEmptyCommand, nullptr, 0, nullptr, nullptr) ==
                           TL_OK;
                },
                mailboxNs);
        }
        {
            Board board(tmp);
            if (!board.open("cs") || DPRStartCsFirmware(board.device(), 0, 4) != 0) {
                std::fprintf(stderr, "the CS firmware did not start\n");
                return 1;
            }
            TLDeviceContext* d = board.device();
            measure(
                [&] {
                    uint8_t command = DPR_CS_CMD_SLAVE_STATE;
                    uint8_t echo[2] = {}, state[2] = {};
                    return SIACWriteSlaveCmd(d, 0, 1, &command, 1) == 0 &&
                           SIACReadSlaveReply(d, 0, 2, echo, 2, state, 2) == 0 &&
                           state[0] == DPR_CS_SLAVE_READY;
                },
                dialogNs);
        }
    }

    const Figures m = figures(mailboxNs), d = figures(dialogNs);
    const double mailboxRate = 1e6 / std::max(m.medianUs, 0.001);
    const double dialogRate = 1e6 / std::max(d.medianUs, 0.001);
    const double ratio = dialogRate / mailboxRate;
    std::printf("dpr slave dialog round trip, %d rounds of %d samples each (%u processors)\n",
                rounds, samples, std::thread::hardware_concurrency());
    std::printf("  mailbox command  median %8.2f us   p99 %8.2f us   %9.0f /s\n", m.medianUs,
                m.p99Us, mailboxRate);
    std::printf("  dialog command   median %8.2f us   p99 %8.2f us   %9.0f /s\n", d.medianUs,
                d.p99Us, dialogRate);
    std::printf("  failed %d\n", failed);
    std::printf("  ratio %.2f (goal >= 0.50): %s\n", ratio,
                ratio >= 0.5 && !failed ? "met" : "MISSED");
    return failed ? 1 : 0;
}
