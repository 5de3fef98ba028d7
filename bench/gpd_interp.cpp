// The interpreter's speed on a 4 KB checksum loop (the byte sum of a 4,096-byte global array in
// a counted loop) at debug levels 0 and 2: instructions per second (prefixes and both passes of
// an assignment counted, as the interpreter counts them), and the time against the same sum in
// C++ as a ratio. Every access of the run goes through the bounded address space at both
// levels; level 2 adds the code-address, CRC and backwall checks of every 100 instructions.
// Every 100 instructions the run also gives up the processor (a zero-length sleep): on a busy
// machine that hands time to other processes, so the rate is given per second of the run's own
// processor time (the goal) and per second of wall time.
// Goal: at least 50 million instructions per second at level 2.
// usage: bench_gpd_interp [--runs N]
#include "gpdasm/gpdasm.h"

#include "gpdinterp/gpd_interpreter.h"
#include "gpdinterp/gpd_settings.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// sum (AUTO u32 at 4) += globals[i] for i (AUTO u16 at 0) from 0 to 4,095.
const char* kChecksum = R"(
.globals 4096
.gbackwall 4095
.func main autos=8 bw=7
loop:
 op 0x03 b 4
 op 0x02 b 0
 op 0x1F w 0
 op 0x45
 op 0x79 b 0x03 b 4
 op 0x02 b 0
 push16 1
 op 0x44
 op 0x78 b 0x02 b 0
 op 0x02 b 0
 push16 4095
 op 0x68
 jfz done
 jb loop
done:
 op 0x03 b 4
 op 0x79 b 0x1B b 0
 ret
)";

struct Result {
    double stepsPerCpuSecond;
    double stepsPerSecond;
    double usPerRun; // processor time
};

Result measure(GpdRunContext& c, int runs, uint16_t level) {
    GpdSetDebugLevel(level, 0);
    double bestUs = 1e18, bestCpuUs = 1e18;
    uint64_t steps = 0;
    for (int r = 0; r < runs; ++r) {
        const uint64_t t0 = plat::monoUs();
        const double c0 = threadCpuUs();
        if (GpdRun(&c) != 0) {
            std::fprintf(stderr, "the run failed\n");
            std::exit(1);
        }
        bestCpuUs = std::min(bestCpuUs, threadCpuUs() - c0);
        bestUs = std::min(bestUs, double(plat::monoUs() - t0));
        steps = GpdLastRunSteps();
    }
    return {double(steps) / (bestCpuUs / 1e6), double(steps) / (bestUs / 1e6), bestCpuUs};
}

} // namespace

int main(int argc, char** argv) {
    int runs = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(5, std::atoi(argv[i + 1]));

    gpdasm::Layout l;
    gpdasm::Image image;
    std::vector<uint8_t> bytes = gpdasm::build(kChecksum, 401, &l, &image);
    std::vector<uint32_t> table = {0, l.code + image.functions[1].codeAt};
    std::vector<uint8_t> globals(4096), stack(512), spaces(7 * 16);
    for (size_t i = 0; i < globals.size(); ++i)
        globals[i] = uint8_t(i * 7 + 3);
    GpdRunContext c{};
    c.image = bytes.data();
    c.imageSize = uint32_t(bytes.size());
    c.functionTable = table.data();
    c.functionCount = 2;
    c.entry = table[1];
    c.stack = stack.data();
    c.stackWords = 256;
    c.globals = globals.data();
    c.globalSize = 4096;
    c.comParamSize = 16;
    uint8_t* s = spaces.data();
    c.statics = s;
    c.variant = s + 16;
    c.workingA = s + 32;
    c.workingB = s + 48;
    c.variantLock = s + 64;
    c.workingLockA = s + 80;
    c.workingLockB = s + 96;
    c.working = c.workingA;
    c.workingLock = c.workingLockA;

    const Result level0 = measure(c, runs, 0);
    const Result level2 = measure(c, runs, 2);
    // The same sum in C++, best of as many turns.
    double nativeUs = 1e18;
    volatile uint32_t sink = 0;
    for (int r = 0; r < runs; ++r) {
        const double c0 = threadCpuUs();
        uint32_t sum = 0;
        for (int k = 0; k < 100; ++k) {
            const volatile uint8_t* g = globals.data();
            for (int i = 0; i < 4095; ++i)
                sum += g[i];
        }
        sink = sum;
        nativeUs = std::min(nativeUs, (threadCpuUs() - c0) / 100);
    }
    (void)sink;
    std::printf("gpd interpreter, 4 KB checksum loop, best of %d runs\n", runs);
    for (const auto& [name, r] : {std::pair{"level 0", level0}, std::pair{"level 2", level2}})
        std::printf("  %s: %.1f M instructions/s of processor time (%.1f M/s of wall time), "
                    "%.0f us a run, %.0f x the C++ sum\n",
                    name, r.stepsPerCpuSecond / 1e6, r.stepsPerSecond / 1e6, r.usPerRun,
                    r.usPerRun / nativeUs);
    std::printf("  C++ sum: %.2f us; goal at level 2: at least 50 M/s: %s\n", nativeUs,
                level2.stepsPerCpuSecond >= 50e6 ? "goal met" : "goal MISSED");
    return 0;
}
