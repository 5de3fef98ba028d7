// KWP2000 request/answer pairs on a K-Line link against what the line itself allows: klined,
// klineecu, pdufw and the PC client, each its own process. A pair is 3E 01 -> 7E, sequential on
// link 220 with the engine's default sets; the line's limit per pair is the byte times at 10400
// baud (10 bits a byte) of the request and the answer, the tester's inter-byte time P4min, the
// ECU's answer time P2 and its byte gap, and the engine's P3min before the next request.
// usage: bench_kline [--pairs N]
#include "VehicleRoad.h"

#include "cpsets/comparam_sets.h"
#include "testkit/BuiltProgram.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vtest;

namespace {

constexpr double kBaud = 10400.0;
constexpr double kEcuP2Us = 25000.0;  // klineecu --p2-ms default
constexpr double kEcuGapUs = 1000.0;  // klineecu --gap-us default
constexpr double kRequestBytes = 6.0; // format, target, source, 3E 01, checksum
constexpr double kAnswerBytes = 5.0;  // format, target, source, 7E, checksum

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 100;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pairs") == 0) pairs = std::atoi(argv[++i]);
    CVehicleRoad road;
    bool ok =
        road.startBus({.paced = false}) &&
        road.startPeer(testkit::builtProgram("klined"), {}, "klined ready") == 0 &&
        road.startPeer(testkit::builtProgram("klineecu"), {"--no-init"}, "klineecu ready") == 0 &&
        road.startEngine();
    uint8_t open[VCI_LEN_OPEN];
    VCI_uiEncodeOpen(open, sizeof open, VCI_tOpen{220, 7, 255, 0, 0});
    Bytes block(ISO_15765_3_DEFAULT, ISO_15765_3_DEFAULT + CP15765_3_SIZE);
    block.insert(block.end(), ISO_14230_2_DEFAULT, ISO_14230_2_DEFAULT + CP14230_2_SIZE);
    Bytes urid(KWP_DEFAULT_URID_TABLE, KWP_DEFAULT_URID_TABLE + CPURID_KWP_SIZE);
    ok = ok && road.command(Bytes(open, open + sizeof open), VCI_HCOP_NONE).back() == VCI_ACK &&
         road.command(paramMsg(220, 1, VCI_TYP_PARAM_ALTL, block), 1).back() == VCI_ACK &&
         road.command(paramMsg(220, 2, VCI_TYP_PARAM_URID, urid, 1), 2).back() == VCI_ACK;
    if (!ok) {
        fprintf(stderr, "the road did not start: %s\n%s\n", road.error().c_str(),
                road.logs().c_str());
        return 1;
    }
    CopRequest c;
    c.link = 220;
    c.request = {0x3E, 0x01};
    c.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x7E}, {}});
    int answered = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pairs; ++i) {
        c.hCoP = uint32_t(100 + i);
        if (responses(road.primitive(c)).size() == 1) ++answered;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const double byteUs = 10.0 * 1e6 / kBaud;
    const double p3MinUs = be32(ISO_15765_3_DEFAULT + CP15765_3_OFS_P3MIN) * 100.0;
    const double p4Us = be32(ISO_14230_2_DEFAULT + CP14230_2_OFS_P4MIN) * 100.0;
    const double pairUs = kRequestBytes * byteUs + (kRequestBytes - 1) * p4Us + kEcuP2Us +
                          kAnswerBytes * byteUs + (kAnswerBytes - 1) * kEcuGapUs + p3MinUs;
    const double limit = 1e6 / pairUs;
    const double rate = answered / s;
    printf("kline pairs: %d of %d answered, %.1f pairs/s; line limit %.1f pairs/s "
           "(P3min %.0f us, P4min %.0f us); ratio %.2f\n",
           answered, pairs, rate, limit, p3MinUs, p4Us, rate / limit);
    road.stop();
    return answered == pairs ? 0 : 1;
}
