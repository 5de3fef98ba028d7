// The engine's ISO 15765-2 sender on the whole road (canbusd paced, a simulated ECU, pdufw and
// the PC client as processes), judged on the bus's own frame timestamps: the separation an
// ECU asks for holds before every consecutive frame, the first after each flow control too.
#include "VehicleTest.h"

#include "canbus/CanBitTiming.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace vtest {
namespace {

using canbus::CanFrame;

constexpr uint32_t kBitrate = 500000;

uint8_t pciType(const CanFrame& f) {
    return f.data[0] >> 4;
}

struct Separation {
    uint8_t bs;
    uint8_t stmin;
    uint64_t leastUs; // what the engine must keep between a frame's end and a CF's start
};

void PrintTo(const Separation& s, std::ostream* os) {
    *os << "BS " << int(s.bs) << ", STmin byte " << int(s.stmin);
}

class TpSeparation : public VehicleTest, public ::testing::WithParamInterface<Separation> {
  protected:
    // A paced bus, an ECU in this process that asks for the parameter's BS and STmin and
    // answers `request`, the engine, a watcher on the bus and link 0 open.
    void startRoad(const Bytes& request) {
        ASSERT_TRUE(road.startBus({.paced = true, .bitrate = kBitrate})) << road.error();
        simecu::SimEcuConfig cfg;
        cfg.tp.bs = GetParam().bs;
        cfg.tp.stmin = GetParam().stmin;
        simecu::CSimEcu* ecu = road.startEcu(cfg);
        ASSERT_NE(ecu, nullptr) << road.error();
        ASSERT_TRUE(ecu->setAnswer(request, {0x6E, 0x01, 0x02}));
        ASSERT_TRUE(road.startEngine()) << road.error();
        ASSERT_TRUE(road.joinBus(bus)) << road.error();
        ASSERT_TRUE(road.openIsoLink(0, isoAltl(), {uridRecord(VCI_URID_NONE, 0x7E0, 0x7E8)}))
            << road.error();
    }
    canbus::CCanBusClient bus;
};

TEST_P(TpSeparation, EveryConsecutiveFrameKeepsTheEcusSeparation) {
    const Separation p = GetParam();
    Bytes request(120, 0x33);
    request[0] = 0x2E;
    request[1] = 0x01;
    request[2] = 0x02;
    ASSERT_NO_FATAL_FAILURE(startRoad(request));

    // Several requests, so that a separation which only sometimes falls short shows.
    for (uint32_t round = 0; round < 4; ++round) {
        CopRequest s;
        s.hCoP = 30 + round;
        s.request = request;
        s.expected.push_back({VCI_RESP_POSITIVE, 1, {0xFF, 0x6E}, {}});
        std::vector<EngineMsg> got = road.primitive(s, 10000);
        ASSERT_EQ(responses(got).size(), 1u) << "round " << round;

        std::vector<CanFrame> frames = busFrames(bus, 300);
        int cfs = 0, fcs = 0;
        const CanFrame* prev = nullptr; // the frame after which the next CF must wait
        for (const CanFrame& f : frames) {
            bool fc = f.id == 0x7E8 && pciType(f) == 3;
            bool cf = f.id == 0x7E0 && pciType(f) == 2;
            if (cf) {
                ASSERT_NE(prev, nullptr);
                // Each timestamp marks a frame's end; the CF started one frame time earlier.
                uint64_t startUs = f.timestampUs - canbus::canFrameTimeUs(f, kBitrate);
                EXPECT_GE(startUs, prev->timestampUs + p.leastUs)
                    << "round " << round << ", CF " << cfs
                    << (prev->id == 0x7E8 ? " after a FC" : "");
                ++cfs;
            } else if (fc) {
                ++fcs;
            }
            if (cf || fc) prev = &f;
        }
        // 120 bytes: the FF carries 6, 17 CFs the other 114.
        EXPECT_EQ(cfs, 17) << "round " << round;
        EXPECT_EQ(fcs, p.bs == 0 ? 1 : 1 + (17 - 1) / p.bs) << "round " << round;
    }
}

// STmin 1 ms with one FC per message and with a FC after every 4 CFs; 0xF5 (500 µs) is served
// as one millisecond, the engine spacing in whole milliseconds.
INSTANTIATE_TEST_SUITE_P(Stmin, TpSeparation,
                         ::testing::Values(Separation{0, 0x01, 1000}, Separation{4, 0x01, 1000},
                                           Separation{4, 0xF5, 500}, Separation{0, 0x03, 3000}),
                         [](const ::testing::TestParamInfo<Separation>& i) {
                             char name[32];
                             snprintf(name, sizeof name, "Bs%uStmin%02X", unsigned(i.param.bs),
                                      unsigned(i.param.stmin));
                             return std::string(name);
                         });

} // namespace
} // namespace vtest
