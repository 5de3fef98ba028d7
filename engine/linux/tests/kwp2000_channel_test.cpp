// The KWP2000 channel on the K-Line module's user-space port, whose base driver joins a real
// line program with a KWP2000 ECU program on it; the core is the fake one. The module's
// refusals become the channel's error codes, and an answer comes through the core's checks.
#include "FakeCore.h"

#include "KLinEx.h"
#include "hw_options.h"
#include "kwp2000.h"
#include "klinemod/klinemod_dev.h"
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include "cpsets/comparam_sets.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kVin = "WVWZZZ1JZ3W386752";

class Kwp2000Channel : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        setenv("VCI_SIM_DIR", dir.path().c_str(), 1);
        setenv("VCI_ROOT", dir.path().c_str(), 1);
        InitCrvHwSwOptions();
        klinemod_reset();
        klinemod_setLogSink([](void*, const char*) {}, nullptr);
        fakecore::reset();
        ASSERT_TRUE(line.startPiped({testkit::builtProgram("klined")}));
        std::string l;
        ASSERT_TRUE(line.readLine(l));
        ASSERT_TRUE(
            ecu.startPiped({testkit::builtProgram("klineecu"), "--no-init", "--vin", kVin}));
        ASSERT_TRUE(ecu.readLine(l));
        KWP2000_Init();
        KLine_bInit();
        ch = fakecore::addChannel(220, 0);
        ch->link = 220;
        ASSERT_EQ(KWP2000_initKline(ch, 7, 0), 1);
        KWP2000_SetURID_TABLE_ENTRY(0, ch, KWP_DEFAULT_URID_TABLE);
        CPS_iWireToHost(CPS_SET_ISO14230_2, set, ISO_14230_2_DEFAULT);
        ASSERT_EQ(KWP2000_SetComParams(ch, set), 1);
        KWP2000_vOpen(ch);
        ASSERT_EQ(indication().first, 0u); // nothing latched
    }
    void TearDown() override {
        if (ch) {
            KWP2000_vClose(ch);
            KWP2000_deinitKline(ch);
            KWP2000_stOps.vFreeState(ch);
        }
        KLine_iClose();
        klinemod_failCopyAt(0);
        klinemod_setLogSink(nullptr, nullptr);
        for (testkit::CChildProcess* c : {&ecu, &line})
            EXPECT_EQ(c->stop(SIGTERM, 5000), 0);
        unsetenv("VCI_ROOT");
        InitCrvHwSwOptions();
    }
    // The channel's indication now: {length, protocol error}.
    std::pair<uint16_t, uint16_t> indication() {
        PDU_tIndication ind{};
        uint16_t len = KWP2000_stOps.uwDataInd(ch, &ind);
        return {len, ind.protErr};
    }
    // Engine-task runs until the channel indicates something (or 3 s passed).
    std::pair<uint16_t, uint16_t> awaitIndication() {
        const uint64_t until = plat::monoMs() + 3000;
        while (plat::monoMs() < until) {
            KWP2000_Task(1);
            auto r = indication();
            if (r.first != 0) return r;
            plat::sleepMs(1);
        }
        return {0, 0};
    }
    // Asks the module until a telegram lies in a channel's ring (or 3 s passed); the engine's
    // task is not run, so it stays there.
    bool awaitStoredTelegram() {
        const uint64_t until = plat::monoMs() + 3000;
        while (plat::monoMs() < until) {
            uint8_t status[KLINE_STATUS_SIZE];
            if (KLine_iIoctl(KLine_ubLineOf(ch), IOCTL_GET_STATUS, status) == 0)
                for (int i = 0; i < KLINEMOD_CHANNELS_PER_LINE; ++i) {
                    const uint8_t* e = status + i * KLINE_STATUS_ENTRY_SIZE;
                    if (CPS_u32GetHost(e + KLINE_STATUS_OFS_FLAGS, 2) & KLINE_STATUS_STORED)
                        return true;
                }
            plat::sleepMs(1);
        }
        return false;
    }
    testkit::CTempDir dir{"kwp_ch_"};
    testkit::CChildProcess line, ecu;
    ProtocolChannel* ch = nullptr;
    uint8_t set[CP14230_2_SIZE];
};

TEST_F(Kwp2000Channel, AnAnswerPassesTheCoresChecksIntoTheReceiveBuffer) {
    const Bytes req = {0x1A, 0x90};
    ASSERT_EQ(KWP2000_Request(ch, req.data(), 4, uint32_t(req.size()), 1), 1);
    auto [len, err] = awaitIndication();
    ASSERT_EQ(len, 19u);
    EXPECT_EQ(err, 0u);
    const uint8_t* d = KWP2000_stOps.pubRxData(ch);
    EXPECT_EQ(Bytes(d, d + 2), (Bytes{0x5A, 0x90}));
    EXPECT_EQ(std::string(d + 2, d + 19), kVin);
    EXPECT_EQ(g_core.count(CoreCall::DataCon), 1u);
    EXPECT_EQ(g_core.count(CoreCall::Negative), 1u);
    ASSERT_EQ(g_core.count(CoreCall::Expected), 1u);
    EXPECT_EQ(ch->acceptanceId, 7u);
    EXPECT_EQ(indication().first, 0u); // delivered once
}

TEST_F(Kwp2000Channel, RefusalsOfTheModuleBecomeTheChannelsErrors) {
    // 612: the module cannot take the set (its copy from the caller fails).
    klinemod_failCopyAt(2);
    EXPECT_EQ(KWP2000_SetComParams(ch, set), 1);
    EXPECT_EQ(indication(), (std::pair<uint16_t, uint16_t>{PDU_IND_FAILURE, 612}));

    // 620: a request longer than one telegram is refused, never cut.
    Bytes longReq(256, 0x31);
    EXPECT_EQ(KWP2000_Request(ch, longReq.data(), 4, uint32_t(longReq.size()), 1), 0);
    EXPECT_EQ(indication(), (std::pair<uint16_t, uint16_t>{PDU_IND_FAILURE, 620}));

    // 624: the telegram waiting in the module cannot be read.
    const Bytes req = {0x1A, 0x90};
    ASSERT_EQ(KWP2000_Request(ch, req.data(), 4, uint32_t(req.size()), 1), 1);
    ASSERT_TRUE(awaitStoredTelegram());
    klinemod_failCopyAt(1);
    KWP2000_Read(ch);
    EXPECT_EQ(indication(), (std::pair<uint16_t, uint16_t>{PDU_IND_FAILURE, 624}));

    // 350: bus parameters for a line whose device no link opened.
    ProtocolChannel* other = fakecore::addChannel(221, 1);
    other->link = 221;
    EXPECT_FALSE(KWP2000_stOps.bSetBusParams(other, ISO_14230_1_DEFAULT));
    EXPECT_TRUE(KWP2000_stOps.bSetBusParams(ch, ISO_14230_1_DEFAULT));
    fakecore::dropChannel(other);
}

} // namespace
