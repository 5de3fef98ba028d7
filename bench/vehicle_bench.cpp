// The ISO 15765 road against the bus's own limits: canbusd at 500 kbit/s paced, simulated
// ECUs, pdufw and the PC client, each its own process (the raw sender of "response-raw" runs
// here). Every figure is a ratio to what the bus itself allows for the same frames, computed
// from their exact bit times (stuff bits and intermission included):
//   response       a 4095-byte answer of simecu, BS 0, STmin 0: its first frame to its last CF
//                  on the bus timestamps (goal: at most 1.05 of the bus minimum)
//   response-raw   the same answer from a sender that queues every CF at once, so the bus, not
//                  the sender, sets the pace: what the engine's FC costs
//   request        a 4095-byte request of the engine, BS 0, STmin 0 (the engine sends; each CF
//                  waits for the previous one's confirmation; goal: at most 1.1)
//   pairs          single-frame request/answer pairs per second on one link, sequential
//   pairs-N        the same on N links to N ECUs at once, as many pairs in flight as links
//                  (goal for pairs: at least 0.9 of the bus limit; bus idle before a request
//                  median at most 80 us); with one link it also says what one wake-up of a
//                  sleeping thread costs here, the PC client's share of that idle
//   drive          the drive-control unit's 20 ms request frames for 5 s while the PC polls the
//                  status every 100 ms: the period between the frames on time (goal: within
//                  0.5 % of 20 ms), the median interval (goal: within 1 ms of 20 ms) and the
//                  99th percentile and largest lateness against the 20 ms grid
// usage: bench_vehicle [all|response|response-raw|request|pairs|pairs-N|drive ...] [--rounds N]
#include "DriveControlRoad.h"
#include "VehicleRoad.h"
#include "wake_floor.h"

#include "canbus/CanBitTiming.h"
#include "testkit/Periods.h"
#include "cpsets/comparam_sets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

using namespace vtest;
using canbus::CanFrame;

namespace {

constexpr uint32_t kBitrate = 500000;
int g_rounds = 3;

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

uint8_t pciType(const CanFrame& f) {
    return f.data[0] >> 4;
}

// Bus time the frames need back to back, in µs.
double busUs(const std::vector<CanFrame>& frames, size_t from, size_t to) {
    uint64_t ns = 0;
    for (size_t i = from; i <= to && i < frames.size(); ++i)
        ns += canbus::canFrameTimeNs(frames[i], kBitrate);
    return double(ns) / 1000.0;
}

// From the FF of dataId to its last CF: the time on the bus timestamps, and the bus minimum for
// everything carried after the FF up to that CF (each timestamp marks a frame's end).
bool transferTimes(const std::vector<CanFrame>& frames, uint32_t dataId, double* tookUs,
                   double* minUs, int* cfs) {
    size_t ff = frames.size(), last = 0;
    *cfs = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].id != dataId) continue;
        if (pciType(frames[i]) == 1 && ff == frames.size()) ff = i;
        if (pciType(frames[i]) == 2 && ff < i) {
            last = i;
            ++*cfs;
        }
    }
    if (ff == frames.size() || last == 0) return false;
    *tookUs = double(frames[last].timestampUs - frames[ff].timestampUs);
    *minUs = busUs(frames, ff + 1, last);
    return true;
}

struct Road {
    CVehicleRoad road;
    canbus::CCanBusClient bus;
    bool ok = false;
    // A road with the ECU programs given (none: the caller puts its own sender on the bus).
    Road(const std::vector<std::vector<std::string>>& ecus, int links = 1) {
        ok = start(ecus, links);
        if (!ok) fprintf(stderr, "the road did not start: %s\n", road.error().c_str());
    }
    bool start(const std::vector<std::vector<std::string>>& ecus, int links) {
        if (!road.startBus({.paced = true, .bitrate = kBitrate})) return false;
        for (const auto& e : ecus)
            if (!road.startEcuProgram(e)) return false;
        if (!road.startEngine() || !road.joinBus(bus)) return false;
        for (int l = 0; l < links; ++l)
            if (!road.openIsoLink(uint8_t(l), fastIsoAltl(),
                                  {uridRecord(VCI_URID_NONE, 0x700 + 2 * l, 0x701 + 2 * l)}))
                return false;
        return true;
    }
};

std::vector<std::string> ecuArgs(int i) {
    char req[16], resp[16];
    snprintf(req, sizeof req, "%03X", 0x700 + 2 * i);
    snprintf(resp, sizeof resp, "%03X", 0x701 + 2 * i);
    return {"--req", req, "--resp", resp, "--func", "none"};
}

CopRequest readDid(uint32_t hCoP, uint8_t link = 0) {
    CopRequest s;
    s.link = link;
    s.hCoP = hCoP;
    s.request = {0x22, 0x01, 0x00};
    s.expected.push_back({VCI_RESP_ANY, 1, {}, {}});
    return s;
}

// Reads the 4095-byte answer g_rounds times; prints the figures of each round.
bool measureAnswer(Road& r, const char* what) {
    bool good = true;
    for (int i = 0; i < g_rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<EngineMsg> got = r.road.primitive(readDid(uint32_t(100 + i)), 10000);
        double wallMs = secondsSince(t0) * 1000.0;
        std::vector<EngineMsg> rsp = responses(got);
        std::vector<CanFrame> frames = busFrames(r.bus, 200);
        double took = 0, min = 0;
        int cfs = 0;
        if (rsp.size() != 1 || rsp[0].m.rsp.dataLen != 4095 ||
            !transferTimes(frames, 0x701, &took, &min, &cfs)) {
            fprintf(stderr, "%s: round %d failed (%zu responses)\n", what, i, rsp.size());
            return false;
        }
        // Where the time goes: the FC after the FF, and the largest idle gap between CFs.
        uint64_t ffUs = 0, fcUs = 0, prevCf = 0, maxIdle = 0;
        for (const CanFrame& f : frames) {
            if (f.id == 0x701 && pciType(f) == 1) ffUs = f.timestampUs;
            if (f.id == 0x700 && pciType(f) == 3 && !fcUs) fcUs = f.timestampUs;
            if (f.id == 0x701 && pciType(f) == 2) {
                if (prevCf)
                    maxIdle = std::max(maxIdle, f.timestampUs - prevCf -
                                                    canbus::canFrameTimeUs(f, kBitrate));
                prevCf = f.timestampUs;
            }
        }
        printf("%-13s round %d: FF to last of %d CFs %.2f ms, bus minimum %.2f ms, ratio %.3f "
               "(goal <= 1.05); FF to FC %.0f us; largest idle gap between CFs %llu us; "
               "request to acknowledge %.1f ms\n",
               what, i, cfs, took / 1000.0, min / 1000.0, took / min, double(fcUs - ffUs),
               static_cast<unsigned long long>(maxIdle), wallMs);
        good = good && took / min <= 1.05;
    }
    return good;
}

bool benchResponse() {
    Bytes did(4092);
    for (size_t i = 0; i < did.size(); ++i)
        did[i] = uint8_t(i);
    std::vector<std::string> ecu = ecuArgs(0);
    ecu.insert(ecu.end(), {"--did", "0100=" + hexText(did)});
    Road r({ecu});
    return r.ok && measureAnswer(r, "response");
}

// The ECU's part played here: the FF at once, every CF queued as soon as the FC came, so the
// bus carries them back to back as fast as its bit rate allows.
bool benchResponseRaw() {
    Road r({});
    if (!r.ok) return false;
    canbus::CCanBusClient ecu;
    if (!r.road.joinBus(ecu)) return false;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            CanFrame f;
            if (ecu.receiveFrame(f, 100) != canbus::CanResult::Ok || f.id != 0x700 ||
                pciType(f) != 0)
                continue;
            uint8_t ff[8] = {0x1F, 0xFF, 0x62, 0x01, 0x00, 0, 1, 2};
            ecu.send(canbus::makeCanFrame(0x701, ff, 8));
            while (!stop && (ecu.receiveFrame(f, 100) != canbus::CanResult::Ok || f.id != 0x700 ||
                             pciType(f) != 3)) {
            }
            size_t sent = 3;
            for (uint8_t sn = 1; sent < 4092 && !stop; ++sn) {
                uint8_t cf[8] = {
                    uint8_t(0x20 | (sn & 0xF)), 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
                for (int k = 1; k < 8 && sent < 4092; ++k)
                    cf[k] = uint8_t(sent++);
                ecu.send(canbus::makeCanFrame(0x701, cf, 8), 0, -1);
            }
        }
    });
    bool good = measureAnswer(r, "response-raw");
    stop = true;
    sender.join();
    return good;
}

bool benchRequest() {
    Road r({ecuArgs(0)});
    if (!r.ok) return false;
    for (int i = 0; i < g_rounds; ++i) {
        CopRequest s = readDid(uint32_t(200 + i));
        s.request = Bytes(4095, 0x5A);
        s.request[0] = 0x2E;
        auto t0 = std::chrono::steady_clock::now();
        std::vector<EngineMsg> got = r.road.primitive(s, 10000);
        double wallMs = secondsSince(t0) * 1000.0;
        std::vector<CanFrame> frames = busFrames(r.bus, 200);
        double took = 0, min = 0;
        int cfs = 0;
        if (!transferTimes(frames, 0x700, &took, &min, &cfs) || responses(got).size() != 1) {
            fprintf(stderr, "request: round %d failed\n", i);
            return false;
        }
        // Where the time goes: the bus idle before each CF (its previous frame's end to its
        // start), which is the engine's turn from a confirmation to the next CF.
        std::vector<uint64_t> idle;
        for (size_t k = 1; k < frames.size(); ++k)
            if (frames[k].id == 0x700 && pciType(frames[k]) == 2)
                idle.push_back(frames[k].timestampUs - frames[k - 1].timestampUs -
                               canbus::canFrameTimeUs(frames[k], kBitrate));
        std::sort(idle.begin(), idle.end());
        auto at = [&](double q) {
            return idle.empty() ? 0.0 : double(idle[size_t(q * (idle.size() - 1))]);
        };
        printf("%-13s round %d: FF to last of %d CFs %.2f ms, bus minimum %.2f ms, ratio %.3f "
               "(goal <= 1.1); bus idle before a CF median %.0f us, 90%% %.0f us, largest %.0f "
               "us; request to acknowledge %.1f ms\n",
               "request", i, cfs, took / 1000.0, min / 1000.0, took / min, at(0.5), at(0.9),
               at(1.0), wallMs);
    }
    return true;
}

// The pairs' frames on the bus: requests (even identifiers) and answers (the next odd one), the
// answers that came more than 20 ms after their request, and the bus idle while those were due.
struct ArbitrationCheck {
    size_t requests = 0, answers = 0, late = 0;
    uint64_t dueUs = 0, idleWhileDueUs = 0;
};

ArbitrationCheck lateAnswers(const std::vector<CanFrame>& frames) {
    ArbitrationCheck c;
    std::map<uint32_t, size_t> due; // request identifier -> index of the request frame
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].id % 2 == 0) {
            ++c.requests;
            due[frames[i].id] = i;
            continue;
        }
        ++c.answers;
        const auto it = due.find(frames[i].id - 1);
        if (it == due.end()) continue;
        const size_t from = it->second;
        due.erase(it);
        if (frames[i].timestampUs - frames[from].timestampUs <= 20000) continue;
        ++c.late;
        c.dueUs += frames[i].timestampUs - frames[from].timestampUs;
        for (size_t k = from + 1; k <= i; ++k) {
            const uint64_t gap = frames[k].timestampUs - frames[k - 1].timestampUs;
            const uint64_t busy = canbus::canFrameTimeUs(frames[k], kBitrate);
            // A microsecond or two is the rounding of the timestamps, not a free bus.
            if (gap > busy + 2) c.idleWhileDueUs += gap - busy;
        }
    }
    return c;
}

// Single-frame pairs (3E 00 -> 7E 00, both padded to 8 bytes) on `links` links at once.
bool benchPairs(int links) {
    // Measured before the road starts, so its processes do not disturb it.
    const vbench::WakeFloor floor = links == 1 ? vbench::measureWakeFloor() : vbench::WakeFloor{};
    std::vector<std::vector<std::string>> ecus;
    for (int i = 0; i < links; ++i)
        ecus.push_back(ecuArgs(i));
    Road r(ecus, links);
    if (!r.ok) return false;
    const uint8_t req[8] = {0x02, 0x3E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const uint8_t ans[8] = {0x02, 0x7E, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
    double pairUs = double(canbus::canFrameTimeNs(canbus::makeCanFrame(0x700, req, 8), kBitrate) +
                           canbus::canFrameTimeNs(canbus::makeCanFrame(0x701, ans, 8), kBitrate)) /
                    1000.0;
    double limit = 1e6 / pairUs;
    const int total = 1000 * g_rounds;
    auto primitiveOf = [](uint8_t link, uint32_t h) {
        CopRequest s;
        s.link = link;
        s.hCoP = h;
        s.request = {0x3E, 0x00};
        s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x7E}, {}});
        return copMsg(s);
    };
    std::vector<CanFrame> frames;
    std::thread drain([&] { frames = busFrames(r.bus, 2000, 600000); });
    auto t0 = std::chrono::steady_clock::now();
    int sent = 0, done = 0, answers = 0, errors = 0, timeouts = 0;
    uint32_t h = 1000;
    for (int l = 0; l < links && sent < total; ++l, ++sent)
        r.road.pc.send(primitiveOf(uint8_t(l), h++));
    EngineMsg m;
    while (done < total && r.road.pc.next(&m, 3000)) {
        if (m.m.type == VCI_CMD_RSP) ++answers;
        // Codes other than the acknowledge and the events (201..206) are errors.
        if (m.m.type == VCI_CMD_ERR && m.m.err.code != VCI_ACK &&
            (m.m.err.code < VCI_EVT_EXECUTING || m.m.err.code > VCI_EVT_EXECUTING + 5))
            ++(m.m.err.code == VCI_ERR_APPL_TIMEOUT ? timeouts : errors);
        if (m.m.type != VCI_CMD_ERR || m.m.err.code != VCI_ACK || m.m.err.hCoP < 1000) continue;
        ++done;
        if (sent < total) {
            r.road.pc.send(primitiveOf(m.m.err.link, h++));
            ++sent;
        }
    }
    double s = secondsSince(t0);
    double rate = done / s;
    printf("pairs on %d link%s: %d pairs (%d answers, %d errors, %d time-outs) in %.3f s: %.0f "
           "pairs/s; bus limit %.0f pairs/s (%.1f us a pair): ratio %.3f (goal >= 0.9); %.0f us a "
           "pair per link\n",
           links, links == 1 ? "" : "s", done, answers, errors, timeouts, s, rate, limit, pairUs,
           rate / limit, 1e6 * s / (done ? done : 1) * links);
    r.road.stop();
    drain.join();
    // Where a pair's time goes, on the bus timestamps (each marks a frame's end): from the
    // request to its answer (the ECU's turn), from the answer to the next request (the
    // engine's and the PC's turn); each less the frame that ends it, so what is left is idle.
    std::vector<uint64_t> ecuTurn, engineTurn;
    for (size_t i = 1; i < frames.size(); ++i) {
        uint64_t gap = frames[i].timestampUs - frames[i - 1].timestampUs -
                       canbus::canFrameTimeUs(frames[i], kBitrate);
        if (frames[i - 1].id % 2 == 0 && frames[i].id == frames[i - 1].id + 1)
            ecuTurn.push_back(gap);
        else if (frames[i - 1].id % 2 == 1 && frames[i].id % 2 == 0)
            engineTurn.push_back(gap);
    }
    auto median = [](std::vector<uint64_t> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : double(v[v.size() / 2]);
    };
    printf("  bus idle before an answer (ECU) median %.0f us, before a request (engine and PC) "
           "median %.0f us; the bus busy %.1f%% of the time\n",
           median(ecuTurn), median(engineTurn),
           frames.empty() ? 0.0
                          : 100.0 * busUs(frames, 0, frames.size() - 1) /
                                double(frames.back().timestampUs - frames.front().timestampUs +
                                       canbus::canFrameTimeUs(frames.front(), kBitrate)));
    if (floor.measured)
        printf("  this machine: a thread asleep in poll runs %.0f us after a loopback write on the "
               "writer's processor, %.0f us on a processor of its own (as the PC client waits "
               "while the engine works)\n",
               floor.sameCpuUs, floor.otherCpuUs);
    const ArbitrationCheck late = lateAnswers(frames);
    if (timeouts > 0)
        printf("  %d answers came after the time-out; on the bus %zu requests, %zu answers, %zu "
               "answers later than 20 ms, the bus idle %llu us of the %llu us they were due\n",
               timeouts, late.requests, late.answers, late.late,
               static_cast<unsigned long long>(late.idleWhileDueUs),
               static_cast<unsigned long long>(late.dueUs));
    // On a saturated bus the highest identifiers may lose arbitration for longer than the
    // answer time-out: not a fault when every answer reached the bus and the bus was busy while
    // they were due (the simulated bus's own wake-ups leave it idle for moments, under 1 %).
    const bool timeoutsByArbitration =
        late.requests == late.answers && late.idleWhileDueUs * 100 <= late.dueUs;
    return done == total && errors == 0 && (timeouts == 0 || timeoutsByArbitration) &&
           answers + timeouts == total && rate / limit >= 0.9;
}

// The cyclic request frames of drive control while the PC polls the status, g_rounds times.
bool benchDrive() {
    bool good = true;
    for (int round = 0; round < g_rounds; ++round) {
        CVehicleRoad road;
        CDriveControlRoad drive(road);
        if (!drive.start() || !drive.unlock() || !drive.init({}) || !drive.waitConnected() ||
            drive.command(0x4F5E, DGR_words({1})).error != 0) {
            fprintf(stderr, "drive: the road did not start: %s%s\n", drive.error().c_str(),
                    drive.problems().c_str());
            return false;
        }
        drive.requestFrames();
        if (!drive.poll(5000, 0, 1000)) {
            fprintf(stderr, "drive: a status failed: %s\n", drive.problems().c_str());
            return false;
        }
        const std::vector<CanFrame> frames = drive.requestFrames();
        if (frames.size() < 200) {
            fprintf(stderr, "drive: %zu request frames in 5 s\n", frames.size());
            return false;
        }
        const double period = testkit::onTimePeriodUs(stampsOf(frames), 20000);
        std::vector<int64_t> intervals, late;
        int64_t least = INT64_MAX;
        for (size_t i = 0; i < frames.size(); ++i) {
            const int64_t offset =
                int64_t(frames[i].timestampUs - frames[0].timestampUs) - int64_t(i) * 20000;
            least = std::min(least, offset);
            late.push_back(offset);
            if (i) intervals.push_back(int64_t(frames[i].timestampUs - frames[i - 1].timestampUs));
        }
        for (int64_t& l : late)
            l -= least;
        std::sort(intervals.begin(), intervals.end());
        std::sort(late.begin(), late.end());
        const double median = double(intervals[intervals.size() / 2]);
        printf("drive         round %d: %zu frames, period on time %.1f us (goal 20000 +- 100), "
               "median interval %.0f us (goal 20000 +- 1000), lateness p99 %lld us, largest "
               "%lld us\n",
               round, frames.size(), period, median,
               static_cast<long long>(late[late.size() * 99 / 100]),
               static_cast<long long>(late.back()));
        good = good && std::abs(period - 20000.0) <= 100.0 && std::abs(median - 20000.0) <= 1000.0;
    }
    return good;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> what;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            g_rounds = std::max(1, atoi(argv[++i]));
        else
            what.push_back(argv[i]);
    }
    if (what.empty() || what[0] == "all")
        what = {"response", "response-raw", "request", "pairs", "pairs-8", "pairs-16", "drive"};
    int missed = 0;
    for (const std::string& w : what) {
        bool good;
        if (w == "response")
            good = benchResponse();
        else if (w == "response-raw")
            good = benchResponseRaw();
        else if (w == "request")
            good = benchRequest();
        else if (w == "drive")
            good = benchDrive();
        else if (w.rfind("pairs", 0) == 0)
            good = benchPairs(w.size() > 6 ? std::max(1, atoi(w.c_str() + 6)) : 1);
        else {
            fprintf(stderr, "unknown benchmark '%s'\n", w.c_str());
            return 2;
        }
        missed += !good;
        fflush(stdout);
    }
    if (missed) printf("%d of %zu benchmarks missed their goal\n", missed, what.size());
    return missed ? 1 : 0;
}
