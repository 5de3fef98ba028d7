// The slave services of a remote slave against the simulated CS firmware: the service request
// through channel 0's mailbox, the record list, the dialog commands for cable type, multiplexer
// and slave state through the layer's dispatch; and the local-slave forms of the dialog against
// the TL slave.
#include "dpr_cs_fixture.h"

#include "legacydpr/dpr_si_local.h"
#include "legacydpr/dpr_si_services.h"

#include "legacydrv/si_api.h"
#include "legacydrv/tl_local_rings.h"

#include "dpr/dpr_tl_area.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace dprtest {
namespace {

class Services : public DprCsTest {
  protected:
    void SetUp() override {
        DprCsTest::SetUp();
        ASSERT_TRUE(startCs(CsDevice::Card, 2));
        box_ = dev()->dprBoot->control[0];
    }
    void script(uint8_t service, uint32_t flags, uint32_t length, const Bytes& reply = {},
                uint32_t delayUs = 0) {
        dprsim::CsServiceScript s{};
        s.flags = flags;
        s.length = length;
        s.delayUs = delayUs;
        std::copy_n(reply.begin(), std::min<size_t>(reply.size(), sizeof s.reply), s.reply);
        cs_->setService(service, s);
    }
    uint32_t answered() { return dprsim::TlScript::get(cs_->area().services); }
    // The mailbox's data as the board holds it.
    Bytes mailboxData() {
        Bytes b(DPR_CS_CONTROL_DATA);
        for (uint32_t i = 0; i < b.size(); ++i)
            b[i] = board_->loadByte(1, box_.fifth + i);
        return b;
    }
    DprControlDesc box_{};
};

// 40 bytes of records in room for 10 give 6 records (the 4 extra bytes ignored); with a count
// of 0 the request goes out with no room and the count stays 0.
TEST_F(Services, RecordListCountsWholeRecords) {
    Bytes records(40);
    for (size_t i = 0; i < records.size(); ++i)
        records[i] = uint8_t(i * 7);
    script(SIAC_SERVICE_RECORD_LIST, dprsim::kCsReplyData, 40, records);
    uint8_t buffer[60] = {};
    uint16_t count = 10;
    EXPECT_EQ(SIGetRecordList(dev(), buffer, &count), SI_OK);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(Bytes(buffer, buffer + 40), records);
    EXPECT_EQ(dprsim::TlScript::get(cs_->area().lastService), SIAC_SERVICE_RECORD_LIST);

    const uint32_t before = answered();
    count = 0;
    EXPECT_EQ(SIACGetRecordList(dev(), nullptr, &count), SI_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(answered(), before + 1);
}

// A request of no bytes and no reply buffer writes only the service byte; a reply longer than
// the 100-byte buffer is cut to it; one of more than 100 bytes of request is refused unwritten.
TEST_F(Services, RequestAndReplyStayInsideTheServiceBuffer) {
    for (uint32_t i = 0; i < DPR_CS_CONTROL_DATA; ++i)
        board_->storeByte(1, box_.fifth + i, uint8_t(0x80 + i));
    const Bytes before = mailboxData();
    script(7, 0, 0);
    EXPECT_EQ(SISlaveService(dev(), 7, nullptr, 0, nullptr, nullptr), SI_OK);
    EXPECT_EQ(dprsim::TlScript::get(cs_->area().lastService), 7u);
    uint8_t seen[DPR_CS_CONTROL_DATA];
    dprsim::TlScript::copyOut(seen, cs_->area().lastRequest, sizeof seen);
    EXPECT_EQ(Bytes(seen, seen + sizeof seen), before) << "the slave found the buffer as it was";
    EXPECT_EQ(mailboxData(), before);

    Bytes full(100);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint8_t(i);
    script(8, dprsim::kCsReplyData, 250, full);
    uint8_t reply[260];
    std::memset(reply, 0xEE, sizeof reply);
    uint16_t capacity = 255;
    EXPECT_EQ(SIACSlaveService(dev(), 8, nullptr, 0, reply, &capacity), SI_OK);
    EXPECT_EQ(capacity, 100);
    EXPECT_EQ(Bytes(reply, reply + 100), full);
    EXPECT_EQ(reply[100], 0xEE) << "nothing beyond the buffer";
    capacity = 3;
    EXPECT_EQ(SIACSlaveService(dev(), 8, nullptr, 0, reply, &capacity), SI_OK);
    EXPECT_EQ(capacity, 3);

    const uint32_t asked = answered();
    board_->clearHostAccesses();
    uint8_t request[101] = {};
    EXPECT_EQ(SIACSlaveService(dev(), 7, request, 101, nullptr, nullptr), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACSlaveService(dev(), 0, request, 1, nullptr, nullptr), SI_INVALID_PARAMETER);
    EXPECT_EQ(SIACSlaveService(dev(), 256, request, 1, nullptr, nullptr), SI_INVALID_PARAMETER);
    EXPECT_TRUE(board_->hostAccesses().empty());
    EXPECT_EQ(answered(), asked);
}

// A service byte the slave never clears: -3 once 1,000 ms have passed and five more polls; the
// byte keeps its number and the next request, once the slave answers again, goes through.
TEST_F(Services, ServiceNotAnsweredTimesOut) {
    script(6, dprsim::kCsNeverClear, 0);
    useVirtualClock();
    const uint64_t start = legacytest::g_nowUs.load();
    uint8_t reply[4] = {1, 1, 1, 1};
    uint16_t capacity = 4;
    const uint8_t request = 1;
    EXPECT_EQ(runOut([&] { return SIACSlaveService(dev(), 6, &request, 1, reply, &capacity); },
                     [] { return true; }),
              SI_SLAVE_TIMEOUT);
    EXPECT_EQ(legacytest::g_nowUs.load(), start + 1000 * 1000) << "the polls only yield";
    EXPECT_EQ(capacity, 0);
    EXPECT_EQ(board_->loadByte(1, DPR_CS_SERVICE), 6);
    EXPECT_TRUE(trace_->waitFor("SIACSlaveService: service 6 not answered within 1000 ms\n"));
    plat::setPauseHook(nullptr);
    plat::setMonoUsSource(nullptr);
    script(6, 0, 1);
    capacity = 4;
    EXPECT_EQ(SIACSlaveService(dev(), 6, &request, 1, reply, &capacity), SI_OK);
    EXPECT_EQ(capacity, 1);
    EXPECT_EQ(reply[0], 1) << "the request itself, left in the buffer";
}

// Two threads asking at once each get their own reply: the requests take turns on the mailbox.
TEST_F(Services, ConcurrentRequestsEachGetTheirOwnReply) {
    script(7, 0, 4, {}, 2000); // the slave answers with the request after 2 ms
    std::atomic<int> wrong{0};
    auto asker = [&](uint8_t base) {
        for (int i = 0; i < 20; ++i) {
            const uint8_t request[4] = {base, uint8_t(base + 1), uint8_t(i), uint8_t(base ^ i)};
            uint8_t reply[4] = {};
            uint16_t capacity = 4;
            if (SIACSlaveService(dev(), 7, request, 4, reply, &capacity) != SI_OK ||
                capacity != 4 || std::memcmp(reply, request, 4) != 0)
                ++wrong;
        }
    };
    std::thread a(asker, uint8_t(0x10)), b(asker, uint8_t(0x60));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Services, SlaveStateCableTypeAndMultiplexerThroughTheDialog) {
    struct Row {
        uint32_t state, subState;
        int result;
    };
    for (const Row& r : {Row{3, 9, SI_OK}, Row{3, 10, SIAC_SLAVE_STATE_FAULT},
                         Row{2, 0, SIAC_SLAVE_STATE_FAULT}}) {
        SCOPED_TRACE(std::to_string(r.state) + "/" + std::to_string(r.subState));
        set(ch(0).state, r.state);
        set(ch(0).subState, r.subState);
        set(ch(0).stateSet, 1);
        uint16_t state = 0xFFFF, sub = 0xFFFF;
        EXPECT_EQ(SIACCheckSlaveState(dev(), &state, &sub), r.result);
        EXPECT_EQ(state, r.state);
        EXPECT_EQ(sub, r.subState);
    }
    set(ch(0).cableType, 7);
    uint16_t cable = 0xFFFF;
    EXPECT_EQ(SIGetCableType(dev(), &cable), SI_OK);
    EXPECT_EQ(cable, 7);
    EXPECT_EQ(slaveGot(0, DPR_CS_MODE_COMMAND).back(), 0x00);

    set(ch(0).muxResult, 0x1234);
    uint16_t result = 0;
    EXPECT_EQ(SISelectMuxPin(dev(), 5, &result), SI_OK);
    EXPECT_EQ(result, 0x1234);
    uint8_t mux[4];
    dprsim::TlScript::copyOut(mux, ch(0).lastMux, 4);
    EXPECT_EQ(Bytes(mux, mux + 4), (Bytes{10, 5, 0x00, 0x02}));

    EXPECT_EQ(SISelectMux(dev(), 1, 2, 3, 0), SI_OK);
    EXPECT_TRUE(trace_->waitFor("Select mux pin AC, ch=1, uart=2, pin=3\n"));
    dprsim::TlScript::copyOut(mux, ch(1).lastMux, 4);
    EXPECT_EQ(Bytes(mux, mux + 4), (Bytes{10, 2, 3, 1}));
    set(ch(1).muxStatus, 7);
    EXPECT_EQ(SISelectMux(dev(), 1, 2, 3, 0), -15);
    EXPECT_EQ(SIACClearMuxPin(dev(), 1, 2), -15);
    dprsim::TlScript::copyOut(mux, ch(1).lastMux, 4);
    EXPECT_EQ(Bytes(mux, mux + 4), (Bytes{10, 2, 0, 1}));

    // A slave that does not answer: the dialog's time-out comes back unchanged.
    set(ch(0).silent, 1);
    useVirtualClock();
    uint16_t none = 0;
    const size_t taken = slaveGot(0, DPR_CS_MODE_COMMAND).size();
    EXPECT_EQ(runOut([&] { return SIGetCableType(dev(), &none); },
                     [&] { return slaveGot(0, DPR_CS_MODE_COMMAND).size() >= taken + 2; }),
              SIAC_COMMAND_TIMEOUT);
    EXPECT_EQ(none, 0);
}

// Host messages and slave messages through the layer's dispatch on the data rings.
TEST_F(Services, MessagesThroughTheDispatchUseTheDataRings) {
    const uint8_t message[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(SISendMessage(dev(), 1, message, 5), SI_OK);
    ASSERT_TRUE(slaveGets(1, DPR_CS_MODE_DATA, 5));
    EXPECT_EQ(slaveGot(1, DPR_CS_MODE_DATA), Bytes(message, message + 5));

    uint8_t header[SI_MESSAGE_HEADER_BYTES] = {};
    uint8_t body[8] = {};
    EXPECT_EQ(SIReceiveMessage(dev(), 1, header, body, sizeof body), 1) << "nothing waits";
    Bytes slave = {3, 0, 0, 0, 0, 0, 0, 0, 'L', 'Z', 7, 8, 9};
    ASSERT_TRUE(slavePuts(1, DPR_CS_MODE_DATA_REPLY, slave));
    EXPECT_EQ(SIReceiveMessage(dev(), 1, header, body, sizeof body), SI_OK);
    EXPECT_EQ(header[9], 'Z');
    EXPECT_EQ(Bytes(body, body + 3), (Bytes{7, 8, 9}));
    EXPECT_EQ(SIACSlaveResponseCount(dev(), 1), 0);
}

// The protocol load of a remote slave goes over its dialog (without a file nothing is sent);
// a local slave's own load is not in this layer.
TEST_F(Services, ProtocolLoadOfTheRemoteSlave) {
    const size_t taken = slaveGot(0, DPR_CS_MODE_COMMAND).size();
    EXPECT_EQ(SIACLoadGPD(dev(), 0, nullptr, "P"), 0);
    EXPECT_EQ(slaveGot(0, DPR_CS_MODE_COMMAND).size(), taken);
    EXPECT_EQ(SIACNotSupported(), SI_INVALID_PARAMETER);
}

// The local-slave forms: with the flag set the dialog is the PC-side channel rings; a command
// reaches the local command processor, whose multiplexer service goes to the TL slave.
class LocalDialog : public DprTlTest {};

TEST_F(LocalDialog, DialogOfALocalSlaveIsThePcSideRings) {
    ASSERT_TRUE(startTlBoard());
    ASSERT_TRUE(openQuasar());
    ASSERT_EQ(TLACConfigureSlave(dev(), 0, 2), 0);
    ASSERT_EQ(dev()->localSlave, 1);
    dprsim::TlCommandScript mux{};
    mux.flags = dprsim::kTlReplyData;
    mux.reply[0] = 0x34;
    mux.reply[1] = 0x12;
    mux.reply[2] = 0;
    script_->setCommand(DPR_TL_CMD_MUX, mux);
    const uint32_t seq = script_->lastSeq();
    uint8_t command[4] = {10, 4, 5, 6};
    const TLDataPiece out{command, 4};
    EXPECT_EQ(SIACSlaveWrite(dev(), 1, 0, DPR_CS_MODE_COMMAND, 1, &out), 0);
    const auto log = script_->logAfter(seq);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, DPR_TL_CMD_MUX);
    EXPECT_EQ(Bytes(log[0].data, log[0].data + 3), (Bytes{4, 5, 6}));
    uint8_t reply[4] = {};
    const TLDataPiece in{reply, 4};
    EXPECT_EQ(SIACSlaveRead(dev(), 1, 0, DPR_CS_MODE_REPLY | SIAC_NO_WAIT, 1, &in), 0);
    EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{10, 0, 0x34, 0x12}));

    // A slave message committed to the channel's message space counts once handed on.
    TLChannelContext* channel = &dev()->cardDpr->channels[1];
    TLMessageSpace& ms = channel->local.messages;
    std::memset(ms.bytes, 0, 10);
    ms.bytes[0] = 3;
    ms.bytes[8] = 'L';
    ms.bytes[9] = TL_MESSAGE_MARKER;
    ms.bytes[10] = 1;
    ms.bytes[11] = 2;
    ms.bytes[12] = 3;
    ms.write.store(13, std::memory_order_release);
    EXPECT_EQ(SIACSlaveResponseCount(dev(), 1), 13);
    EXPECT_EQ(SIACSlaveResponseCount(dev(), 0), 0);
    EXPECT_EQ(SIACLoadGPD(dev(), 1, nullptr, "P"), SI_INVALID_PARAMETER);
}

} // namespace
} // namespace dprtest
