// CAN monitoring on the road as processes: canbusd paced at 500 kbit/s with both buses captured
// to pcap, pdufw on a board whose controllers can listen, python-can over the slcan front as a
// participant the project did not write, and tshark reading the daemon's capture. What the
// monitoring link reports must be what crossed the buses.
#include "MonitoringPackets.h"
#include "VehicleTest.h"

#include "testkit/ChildProcess.h"

#include "cpsets/comparam_sets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vtest {
namespace {

constexpr uint8_t RAW_LINK = 222;

// One frame as tshark reads it from the capture.
struct CapturedFrame {
    uint32_t id;
    bool extended;
    Bytes data;
    bool operator==(const CapturedFrame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CapturedFrame& f) {
    os << std::hex << f.id << (f.extended ? "x" : "") << "#";
    for (uint8_t b : f.data)
        os << int(b >> 4) << int(b & 15);
    return os << std::dec;
}

Bytes hexBytes(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

class MonitoringRoad : public VehicleTest {
  protected:
    void SetUp() override {
        if (::access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
        ASSERT_TRUE(road.startBus({.paced = true, .bitrate = 500000, .slcan = true, .pcap = true}))
            << road.error();
        // A board with the board library: its controllers can listen for monitoring.
        fs::create_directories(road.dir() + "/root/csd/lib");
        FILE* f = fopen((road.dir() + "/root/csd/lib/libtbvonda.so").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_TRUE(road.startEngine()) << road.error();
    }

    void startMonitoring(const MonSet& s) {
        ASSERT_EQ(road.pc.open(MONITOR_LINK), 0);
        const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
        ASSERT_EQ(
            road.command(paramMsg(MONITOR_LINK, 0xA000, VCI_TYP_PARAM_ALTL, monitoringBlock(s)),
                         0xA000),
            done);
        std::vector<EngineMsg> got = road.primitive(monitoringCop(0xA001, VCI_COP_START_COMM));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(errCodes(got).back(), VCI_ACK);
    }

    // python-can sends the frames (ID#DATA) on can0 through the slcan front.
    void peerSends(const std::vector<std::string>& frames) {
        std::vector<std::string> args = {VEHICLE_SLCAN_PEER, std::to_string(road.slcanPort())};
        args.insert(args.end(), frames.begin(), frames.end());
        int rc = road.startPeer("/usr/bin/python3", args, "frames sent");
        if (rc == 77) GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
        ASSERT_EQ(rc, 0) << road.logs();
    }

    // Monitoring records as they arrive, until n came or timeoutMs passed.
    std::vector<MonRecord> records(size_t n, int timeoutMs) {
        std::vector<MonPacket> packets;
        std::vector<MonRecord> recs;
        road.pc.collect(
            [&](const EngineMsg& m) {
                std::vector<MonPacket> p = monitoringPackets({m});
                packets.insert(packets.end(), p.begin(), p.end());
                recs = monitoringRecords(packets);
                return recs.size() >= n;
            },
            timeoutMs);
        packets_ = packets;
        return recs;
    }

    // What the daemon captured on a bus, in the order it crossed.
    std::vector<CapturedFrame> captured(const std::string& bus) {
        testkit::CChildProcess t;
        EXPECT_TRUE(
            t.startPiped({"/usr/bin/tshark", "-r", road.dir() + "/" + bus + ".pcap", "-T", "fields",
                          "-e", "can.id", "-e", "can.flags.xtd", "-e", "data.data"}));
        std::istringstream in(t.readAll(60000));
        EXPECT_EQ(t.wait(), 0);
        std::vector<CapturedFrame> out;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, xtd, data;
            std::getline(fields, id, '\t');
            std::getline(fields, xtd, '\t');
            std::getline(fields, data, '\t');
            out.push_back({uint32_t(std::stoul(id)), xtd == "1" || xtd == "True", hexBytes(data)});
        }
        return out;
    }

    static std::vector<CapturedFrame> asCaptured(const std::vector<MonRecord>& recs,
                                                 uint8_t channel) {
        std::vector<CapturedFrame> out;
        for (const MonRecord& r : recs)
            if (r.channel == channel) out.push_back({r.id, (r.kind & 0x20) != 0, r.data});
        return out;
    }

    std::vector<MonPacket> packets_;
};

TEST_F(MonitoringRoad, RecordsMatchWhatCrossedBothBuses) {
    ASSERT_NO_FATAL_FAILURE(startMonitoring({.packetSize = 0, .collectTime = 1000}));
    // The engine's own frame on CAN1 from a raw-mode link.
    ASSERT_EQ(road.pc.open(RAW_LINK, VCI_OPENFLAG_HIGHSPEED | VCI_OPENFLAG_RAWCAN_FILTER), 0);
    CopRequest raw;
    raw.link = RAW_LINK;
    raw.hCoP = 0xB000;
    raw.recvCycles = 0;
    raw.request = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};
    EXPECT_EQ(errCodes(road.primitive(raw)).back(), VCI_ACK);
    ASSERT_NO_FATAL_FAILURE(
        peerSends({"7E8#0641000102030405", "18DAF110#0102030405060708", "123#"}));
    // A participant of CAN2.
    canbus::CCanBusClient can2;
    ASSERT_TRUE(road.joinBus(can2, "can1"));
    uint8_t d[2] = {0xCA, 0xFE};
    ASSERT_EQ(can2.send(canbus::makeCanFrame(0x321, d, 2, 0)), canbus::CanResult::Ok);

    std::vector<MonRecord> recs = records(5, 5000);
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(asCaptured(recs, 0), captured("can0"));
    EXPECT_EQ(asCaptured(recs, 1), captured("can1"));
    // Direction and format in the DLC byte, the controller in the channel byte.
    struct Want {
        uint32_t id;
        uint8_t channel, kind;
    };
    for (const Want& w : {Want{0x7DF, 0, 0x03},      // own 11-bit frame, DLC 3
                          Want{0x7E8, 0, 0x18},      // received, DLC 8
                          Want{0x18DAF110, 0, 0x38}, // received 29-bit, DLC 8
                          Want{0x123, 0, 0x10},      // received, no data
                          Want{0x321, 1, 0x12}}) {
        auto it = std::find_if(recs.begin(), recs.end(),
                               [&](const MonRecord& r) { return r.id == w.id; });
        ASSERT_NE(it, recs.end()) << std::hex << w.id;
        EXPECT_EQ(it->channel, w.channel) << std::hex << w.id;
        EXPECT_EQ(it->kind, w.kind) << std::hex << w.id;
    }
    // A packet carries its first record's timestamp; records of a bus follow its order.
    ASSERT_FALSE(packets_.empty());
    EXPECT_EQ(packets_[0].timestamp, recs[0].timestamp);
    for (size_t i = 1; i < recs.size(); ++i) {
        if (recs[i].channel == recs[i - 1].channel) {
            EXPECT_GE(recs[i].timestamp, recs[i - 1].timestamp);
        }
    }

    // The status of both controllers: CAN1 and CAN2 listen while monitored.
    std::vector<EngineMsg> got = road.primitive(monitoringCop(0xA002, VCI_COP_SEND_RECV, 0, 1));
    std::vector<MonPacket> status;
    for (const MonPacket& p : monitoringPackets(got))
        if (p.hCoP == 0xA002) status.push_back(p);
    ASSERT_EQ(status.size(), 1u);
    ASSERT_EQ(status[0].data.size(), 38u);
    EXPECT_EQ(status[0].data[0], 0);
    EXPECT_EQ(status[0].data[1], 3); // listen
    EXPECT_EQ(status[0].data[19], 1);
    EXPECT_EQ(status[0].data[20], 3);
}

TEST_F(MonitoringRoad, TheFilterPassesOnlyItsIdentifiers) {
    ASSERT_NO_FATAL_FAILURE(startMonitoring(
        {.packetSize = 0, .collectTime = 1000, .channels = 1, .mask = 0x7F0, .pattern = 0x7E0}));
    std::vector<std::string> frames;
    for (uint32_t id = 0x7D8; id <= 0x7F8; id += 4) {
        char text[16];
        snprintf(text, sizeof text, "%03X#%02X", id, id & 0xFF);
        frames.push_back(text);
    }
    ASSERT_NO_FATAL_FAILURE(peerSends(frames));
    std::vector<MonRecord> recs = records(4, 3000);
    std::vector<uint32_t> ids;
    for (const MonRecord& r : recs)
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x7E0, 0x7E4, 0x7E8, 0x7EC}));
    // Nothing else follows.
    EXPECT_EQ(records(5, 500).size(), 0u);
}

TEST_F(MonitoringRoad, APacketGoesOutWhenItReachesItsSize) {
    ASSERT_NO_FATAL_FAILURE(startMonitoring({.packetSize = 512, .channels = 1}));
    std::vector<std::string> frames;
    for (int i = 0; i < 30; ++i) {
        char text[32];
        snprintf(text, sizeof text, "%03X#00112233445566%02X", 0x100 + i, i);
        frames.push_back(text);
    }
    ASSERT_NO_FATAL_FAILURE(peerSends(frames));
    std::vector<MonRecord> recs = records(30, 3000);
    // The packet goes out at the first look that finds 512 bytes or more: 27 records of 19 bytes
    // at the least, more when further frames arrived before that look. Whatever follows it stays
    // below the size and waits for more.
    ASSERT_EQ(packets_.size(), 1u);
    ASSERT_GE(recs.size(), 27u);
    EXPECT_EQ(packets_[0].data.size(), recs.size() * 19);
    for (size_t i = 0; i < recs.size(); ++i)
        EXPECT_EQ(recs[i].id, 0x100u + i) << i;
}

} // namespace
} // namespace vtest
