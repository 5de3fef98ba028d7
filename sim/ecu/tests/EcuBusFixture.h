// An in-process bus (canbusd's daemon, unpaced unless a test asks) with simulated ECUs and a
// raw participant that plays the tester with literal frames.
#pragma once
#include "TestBytes.h"
#include "TestSupport.h"

#include "canbus/CanBusClient.h"
#include "canbus/CanBusDaemon.h"
#include "simecu/SimEcu.h"

#include <gtest/gtest.h>
#include <memory>

namespace simecu::test {

// A test adjusts opts and cfg first, then calls startAll, or startBus followed by addEcu for
// several ECUs, and only then exchanges frames.
class EcuBus : public ::testing::Test {
  protected:
    testkit::CTempDir dir{"simecu-test-"};
    canbus::CanBusDaemonOptions opts;
    // Declared before the ECUs and the tester, so it is destroyed after them; dir, which holds the
    // socket, goes last.
    canbus::CCanBusDaemon daemon;
    SimEcuConfig cfg;
    std::vector<std::unique_ptr<CSimEcu>> ecus;
    canbus::CCanBusClient tester;
    // Defaults for send, expectFrame and readResponse. startAll overwrites them from cfg; a test
    // that uses startBus and addEcu sets them itself if its ids differ.
    uint32_t reqId = 0x7E0, respId = 0x7E8;
    bool ext = false;

    // Only prepares options. Nothing is started here, so the test body can still change them.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        opts.socketPath = dir.file("canbusd.sock");
        opts.buses = {{"can0", 500000}};
        opts.paced = false;
        cfg.socketPath = opts.socketPath;
    }
    void TearDown() override {
        // The bus participants leave before the daemon they are connected to stops.
        for (auto& e : ecus)
            e->stop();
        tester.close();
        daemon.stop();
    }

    // The daemon, one ECU with cfg, the tester.
    void startBus() {
        ASSERT_TRUE(daemon.start(opts)) << daemon.lastError();
        ASSERT_EQ(tester.openAt(daemon.socketPath(), "can0"), canbus::CanResult::Ok);
    }
    CSimEcu& addEcu(const SimEcuConfig& c) {
        // The vector holds pointers, so the returned reference stays valid when later calls make
        // it grow.
        ecus.push_back(std::make_unique<CSimEcu>(c));
        // An ASSERT returns without a value and would not compile in a function that returns a
        // reference.
        EXPECT_TRUE(ecus.back()->start()) << ecus.back()->lastError();
        return *ecus.back();
    }
    CSimEcu& startAll() {
        startBus();
        reqId = cfg.tp.reqId;
        respId = cfg.tp.respId;
        ext = cfg.tp.extended;
        return addEcu(cfg);
    }
    // Needs at least one earlier addEcu or startAll; front() of an empty vector is undefined.
    CSimEcu& ecu() { return *ecus.front(); }

    void send(const Bytes& data, std::optional<uint32_t> id = std::nullopt) {
        ASSERT_EQ(tester.send(frame(id.value_or(reqId), data, ext), 0, 1000),
                  canbus::CanResult::Ok);
    }
    void send(const char* data, std::optional<uint32_t> id = std::nullopt) { send(hex(data), id); }

    // The next frame the tester receives; fails the test unless it is exactly this one.
    canbus::CanFrame expectFrame(const char* golden, std::optional<uint32_t> id = std::nullopt,
                                 int timeoutMs = 3000) {
        canbus::CanFrame f;
        const canbus::CanFrame want = frame(id.value_or(respId), hex(golden), ext);
        if (tester.receiveFrame(f, timeoutMs) != canbus::CanResult::Ok) {
            ADD_FAILURE() << "no frame, want " << describe(want);
            return f;
        }
        EXPECT_TRUE(canbus::canFrameSameContent(f, want))
            << "got " << describe(f) << ", want " << describe(want);
        return f;
    }
    void expectQuiet(int ms = 100) {
        canbus::CanFrame f;
        EXPECT_EQ(tester.receiveFrame(f, ms), canbus::CanResult::Timeout)
            << "unexpected " << describe(f);
    }

    // Reads one response as a tester: a SF, or a FF answered with FC(bs, stmin) and its CFs.
    Bytes readResponse(uint8_t bs = 0, uint8_t stmin = 0,
                       std::vector<canbus::CanFrame>* frames = nullptr) {
        canbus::CanFrame f;
        if (tester.receiveFrame(f, 3000) != canbus::CanResult::Ok) {
            ADD_FAILURE() << "no response";
            return {};
        }
        if (frames) frames->push_back(f);
        // High nibble 0 is a SF whose low nibble is the length: 02 7E 00 yields the two bytes 7E
        // 00, and padding after them is ignored.
        if ((f.data[0] >> 4) == 0) return Bytes(f.data + 1, f.data + 1 + (f.data[0] & 0x0F));
        if ((f.data[0] >> 4) != 1) {
            ADD_FAILURE() << "not a SF or FF: " << describe(f);
            return {};
        }
        // The FF length has 12 bits, split over two bytes: 10 14 means 20 bytes in total. The FF
        // itself delivers the first 6 of them.
        const size_t total = size_t(f.data[0] & 0x0F) << 8 | f.data[1];
        Bytes data(f.data + 2, f.data + 8);
        uint8_t sn = 1;
        const Bytes fc{0x30, bs, stmin};
        send(fc);
        for (unsigned inBlock = 0; data.size() < total;) {
            if (tester.receiveFrame(f, 3000) != canbus::CanResult::Ok) {
                ADD_FAILURE() << "CF missing after " << data.size() << " of " << total;
                return {};
            }
            if (frames) frames->push_back(f);
            // Sequence numbers start at 1 after the FF, run to 15 and wrap to 0.
            EXPECT_EQ(f.data[0], 0x20 | sn) << describe(f);
            // The last CF may be padded, so only what is still owed is taken: for 22 bytes, 6 + 7
            // + 7 leaves 2.
            const size_t take = std::min<size_t>(7, total - data.size());
            data.insert(data.end(), f.data + 1, f.data + 1 + take);
            sn = uint8_t((sn + 1) & 0x0F);
            // With bs 0 the ECU sends everything after one FC. Otherwise a new FC is due after
            // each bs CFs, except when the message is already complete.
            if (bs != 0 && ++inBlock == bs && data.size() < total) {
                inBlock = 0;
                expectQuiet(50); // the ECU waits for our next FC
                send(fc);
            }
        }
        return data;
    }
};

} // namespace simecu::test
