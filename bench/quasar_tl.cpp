// The Quasar's transport layer against the bus's own limit: canbusd at 500 kbit/s paced, simecu,
// the Quasar's TL slave (dprfw --personality quasar-tl) and the PC through the legacy layer's
// channel API, each its own process but the PC. Two figures, each the median of its rounds:
//   answer   a 4,095-byte answer (62 F1 A0 and 4,092 bytes) to a single-frame request, the
//            device's flow control with BS 0 and STmin 0:
//              took   from the PC's transmit to its receive of the whole answer
//              bus    the bus time of the request, the first frame, the flow control and the
//                     585 consecutive frames back to back (exact bit times, stuffing and
//                     intermission included)
//              ratio  took / bus (goal <= 1.05); beside it the same on the bus's own timestamps
//                     (end of the request to end of the last consecutive frame)
//   pairs    single-frame request/answer pairs (3E 00 / 7E 00) per second, one after the other,
//            against the pairs the bus could carry (its two frames back to back)
// usage: bench_quasar_tl [--rounds N] [--pairs N] [--gaps]   (--gaps: where the answer's rounds
// lost time: the PC's start and end, and each pause of the bus)
#include "support/quasar_codes.h"

#include "legacydpr/dpr_backend_rows.h"
#include "legacydpr/dpr_driver.h"
#include "legacydpr/dpr_tl_mailbox.h"
#include "legacydpr/quasar_device.h"

#include "legacydrv/bic_api.h"

#include "canbus/CanBitTiming.h"
#include "canbus/CanBusClient.h"
#include "dprsim/board_file.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kBitrate = 500000;
constexpr uint16_t kAnswerBytes = 4095;

uint64_t nowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every frame on the bus with its end time, from a participant of its own.
class BusWatch {
  public:
    bool open() {
        if (client_.open("can0") != canbus::CanResult::Ok) return false;
        thread_ = std::thread([this] {
            canbus::CanFrame f;
            while (!stop_)
                if (client_.receiveFrame(f, 20) == canbus::CanResult::Ok) {
                    std::lock_guard<std::mutex> g(m_);
                    frames_.push_back(f);
                }
        });
        return true;
    }
    ~BusWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        client_.close();
    }
    std::vector<canbus::CanFrame> take() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<canbus::CanFrame> out;
        out.swap(frames_);
        return out;
    }

  private:
    canbus::CCanBusClient client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<canbus::CanFrame> frames_;
};

// One request and its whole answer through the channel API; false when it did not come.
bool ask(TLChannelHandle* h, const std::vector<uint8_t>& code, const std::vector<uint8_t>& request,
         std::vector<uint8_t>& answer) {
    if (BICTransmitMessageTL(h, 0, code.data(), request.data(), uint16_t(request.size()), nullptr,
                             0) != TL_OK)
        return false;
    for (;;) {
        const uint32_t e = BICChannelPollTL(h, 0x501C0);
        if (e == 0 || e == 0x80) return false;
        if (e == 0x40) break;
    }
    answer.resize(4095);
    uint16_t length = 4095;
    if (BICReceiveTL(h, 0, answer.data(), &length) != TL_OK) return false;
    answer.resize(length);
    return true;
}

// Aborts the channel's wait when nothing came in time.
class Watchdog {
  public:
    explicit Watchdog(TLChannelHandle* h) : h_(h) {}
    void arm() { deadline_ = nowUs() + 5'000'000; }
    void start() {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (deadline_ && nowUs() > deadline_) BICAbortChannelTL(h_);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~Watchdog() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    TLChannelHandle* h_;
    std::atomic<uint64_t> deadline_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    int rounds = 7, pairs = 400;
    bool gaps = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gaps") == 0) gaps = true;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::max(10, std::atoi(argv[i + 1]));
    }
    testkit::CTempDir tmp("bench_quasar_tl_");
    setenv("VCI_SIM_DIR", tmp.path().c_str(), 1);
    setenv("VCI_GLOBAL_RUNTIME_DIR", tmp.path().c_str(), 1);
    std::ofstream(tmp.file("vireo0")) << "";

    std::vector<uint8_t> did(kAnswerBytes - 3);
    for (size_t i = 0; i < did.size(); ++i)
        did[i] = uint8_t(i * 7 + 1);
    testkit::CChildProcess bus, ecu, board;
    if (!bus.start(testkit::builtProgram("canbusd"),
                   {"--bus", "can0:" + std::to_string(kBitrate), "--bus", "can1:500000"}, {},
                   tmp.file("canbusd.log")) ||
        !bus.waitForLog("canbusd ready", 20000) ||
        !ecu.start(testkit::builtProgram("simecu"),
                   {"--bus", "can0", "--req", "7E0", "--resp", "7E8", "--bs", "0", "--stmin", "00",
                    "--did", "F1A0=" + quasartest::hexText(did)},
                   {}, tmp.file("simecu.log")) ||
        !ecu.waitForLog("simecu ready", 20000) ||
        !board.start(testkit::builtProgram("dprfw"),
                     {"--board", "1", "--pages", "1", "--cfg26", "0x08", "--personality",
                      "quasar-tl", "--can1", "can0", "--can2", "can1"},
                     {}, tmp.file("dprfw1.log")) ||
        !board.waitForLog("dprfw board 1 ready")) {
        std::fprintf(stderr, "the simulated vehicle did not come up\n");
        return 1;
    }
    DPRInstallBackendRows();
    TLDeviceContext* device = nullptr;
    if (SIQuasarLocate(&device, nullptr, nullptr) != SI_OK) {
        std::fprintf(stderr, "no Quasar\n");
        return 1;
    }
    device->dprReset(device, 0);
    if (TLACConfigureSlave(device, 0, 8) != SI_OK) {
        std::fprintf(stderr, "the TL start failed\n");
        return 1;
    }
    TLChannelHandle* h = BICAllocChannelTL(device, 0, TL_CHANNEL_KIND_CAN, 1);
    const std::vector<uint8_t> code = quasartest::isoTpCode(0x7E0, 0x7E8, 0, 0);
    BusWatch watch;
    if (!h || BICOpenChannelTL(h, code.data()) != 0 || !watch.open()) {
        std::fprintf(stderr, "no channel\n");
        return 1;
    }
    Watchdog dog(h);
    dog.start();

    // ---- the long answer ----
    std::vector<double> pcRatio, busRatio, tookMs;
    double busMs = 0;
    for (int r = 0; r < rounds; ++r) {
        watch.take();
        std::vector<uint8_t> answer;
        dog.arm();
        const uint64_t start = nowUs();
        if (!ask(h, code, {0x22, 0xF1, 0xA0}, answer) || answer.size() != kAnswerBytes) {
            std::fprintf(stderr, "round %d: no answer of %u bytes\n", r, unsigned(kAnswerBytes));
            return 1;
        }
        const uint64_t took = nowUs() - start;
        const uint64_t receivedAt = start + took;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the watch's last frames
        const auto frames = watch.take();
        uint64_t busNs = 0, firstEnd = 0, lastEnd = 0, requestNs = 0;
        for (const auto& f : frames) {
            const uint64_t ns = canbus::canFrameTimeNs(f, kBitrate);
            busNs += ns;
            if (f.id == 0x7E0 && f.data[0] == 0x03 && !firstEnd) {
                firstEnd = f.timestampUs;
                requestNs = ns;
            }
            if (f.id == 0x7E8) lastEnd = f.timestampUs;
        }
        busMs = double(busNs) / 1e6;
        if (gaps) {
            std::fprintf(stderr, "request end - transmit: %lld us, receive - last end: %lld us\n",
                         (long long)(firstEnd - start), (long long)(receivedAt - lastEnd));
            uint64_t prev = 0;
            int i = 0;
            for (const auto& f : frames) {
                const uint64_t ns = canbus::canFrameTimeNs(f, kBitrate);
                if (prev && f.timestampUs - prev > ns / 1000 + 20)
                    std::fprintf(stderr, "gap before %d (%03X %02X): %lld us\n", i, f.id, f.data[0],
                                 (long long)(f.timestampUs - prev - ns / 1000));
                prev = f.timestampUs;
                ++i;
            }
        }
        tookMs.push_back(double(took) / 1000);
        pcRatio.push_back(double(took) * 1000 / double(busNs));
        busRatio.push_back(double(lastEnd - firstEnd) * 1000 / double(busNs - requestNs));
    }

    // ---- single-frame pairs ----
    std::vector<uint8_t> answer;
    watch.take();
    const uint64_t start = nowUs();
    for (int i = 0; i < pairs; ++i) {
        dog.arm();
        if (!ask(h, code, {0x3E, 0x00}, answer) || answer != std::vector<uint8_t>{0x7E, 0x00}) {
            std::fprintf(stderr, "pair %d: no answer\n", i);
            return 1;
        }
    }
    const double seconds = double(nowUs() - start) / 1e6;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto frames = watch.take();
    uint64_t pairNs = 0;
    if (frames.size() >= 2)
        pairNs = canbus::canFrameTimeNs(frames[0], kBitrate) +
                 canbus::canFrameTimeNs(frames[1], kBitrate);
    const double perSecond = double(pairs) / seconds;
    const double busPerSecond = pairNs ? 1e9 / double(pairNs) : 0;

    std::printf("bench_quasar_tl: %d rounds of a %u-byte answer at %u bit/s, %d pairs\n", rounds,
                unsigned(kAnswerBytes), unsigned(kBitrate), pairs);
    std::printf("  answer  took %.2f ms  bus %.2f ms  ratio %.3f (goal <= 1.05)  on the bus %.3f\n",
                median(tookMs), busMs, median(pcRatio), median(busRatio));
    std::printf("  pairs   %.0f/s  bus limit %.0f/s  ratio %.3f\n", perSecond, busPerSecond,
                busPerSecond ? perSecond / busPerSecond : 0.0);
    BICCloseChannelTL(h, 0);
    BICFreeChannelTL(h);
    SIQuasarClose(&device);
    return 0;
}
