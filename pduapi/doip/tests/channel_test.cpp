// The DoIP channel against a simulated entity in this process: connection sharing and routing
// outcomes that a link's connect reports, and the one-request-at-a-time rule.
#include "pdudoip/DoIPChannel.h"

#include <gtest/gtest.h>

#include <pducore/Records.h>
#include <pdusets/ComParams.h>
#include <simdoip/DoipEntity.h>
#include <testkit/RealClock.h>

#include "LogCapture.h"

using namespace pdu;

namespace {

constexpr const char* kChannelEntityIp = "127.0.0.27";
constexpr uint32_t kDoipProtocol = 0x104;

// Fetches the item, overwrites its value, writes it back and hands the item to freeRecord(). A
// failed ASSERT leaves only this helper, so the calling test goes on.
void setU32(CComParams& cp, uint32_t id, uint32_t value) {
    PDU_PARAM_ITEM* item = nullptr;
    ASSERT_EQ(cp.getComParam(id, &item, false), PDU_STATUS_NOERROR) << id;
    *static_cast<UNUM32*>(item->pComParamData) = value;
    EXPECT_EQ(cp.setComParam(item, nullptr), PDU_STATUS_NOERROR) << id;
    freeRecord(PDU_IT_PARAM, item);
}

class ChannelTest : public testing::Test {
  protected:
    // Port 0 leaves the choice of a free port to the start, so the registry can be told the real
    // one only afterwards. Call this before any channel connects.
    void startEntity(simdoip::EntityConfig c) {
        ASSERT_TRUE(log.started());
        c.address = kChannelEntityIp;
        c.tcpPort = 0;
        c.udpPort = 0;
        entity = std::make_unique<simdoip::CDoipEntity>(c);
        std::string why;
        ASSERT_TRUE(entity->start(why)) << why;
        CDoIPSocketRegistry::getInstance().setPort(entity->tcpPort());
    }
    // The registry is shared by the whole process, so the port of this test's entity must not stay
    // set for later tests.
    void TearDown() override { CDoIPSocketRegistry::getInstance().setPort(13400); }

    // A channel for the link ComParams: gateway and ECU 0x1010, tester 0x0E80.
    std::unique_ptr<CDoIPChannel> channel(uint32_t ackTimeoutUs = 2000000) {
        CComParams cp(4, kDoipProtocol, 10, nullptr, 0);
        setU32(cp, 203, 0x1010);
        setU32(cp, 204, 0x0E80);
        setU32(cp, 211, ackTimeoutUs);
        // The response table is a chain of pointers to these locals (table to entry to p to ecu),
        // so they all have to live until setUniqueRespIdTable() has returned.
        UNUM32 ecu = 0x1010;
        PDU_PARAM_ITEM p{PDU_IT_PARAM, 205, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &ecu};
        PDU_ECU_UNIQUE_RESP_DATA entry{1, 1, &p};
        PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
        EXPECT_EQ(cp.setUniqueRespIdTable(&table), PDU_STATUS_NOERROR);
        auto c = std::make_unique<CDoIPChannel>();
        // Every lookup gives the simulated entity's address, whatever ECU address is asked for, so
        // no vehicle discovery is needed.
        c->setEntityLookup([](uint32_t, IpAddressRecord& a, uint32_t& r) {
            a = IpAddressRecord::fromIpv4Text(kChannelEntityIp);
            r = 0;
        });
        c->setComParams(cp);
        return c;
    }

    // Declared before the entity and so destroyed after it: the log is still running while the
    // entity shuts down.
    doiptest::LogCapture log;
    std::unique_ptr<simdoip::CDoipEntity> entity;
};

TEST_F(ChannelTest, AFailedRoutingLeavesNoConnectionBehind) {
    simdoip::EntityConfig c;
    c.routingCodes = {0x06, 0x10}; // denied once, then accepted
    startEntity(c);
    auto a = channel();
    EXPECT_EQ(a->connect(), uint32_t(PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED));
    EXPECT_FALSE(a->isRegistered());
    // The next connect activates routing again instead of finding the unrouted connection.
    EXPECT_EQ(a->connect(), 0u);
    // One request was denied and one accepted. A count of 1 would mean that the second connect had
    // reused the unrouted connection.
    EXPECT_EQ(entity->routingRequests(), 2u);
    a->disconnect();
}

// Both channels have the same tester and entity address and so share one connection. The first
// opens it, the entity closes it, and the second must be refused instead of joining a dead
// connection.
TEST_F(ChannelTest, JoiningAConnectionThatWasLostFails) {
    startEntity({});
    auto a = channel(), b = channel();
    ASSERT_EQ(a->connect(), 0u);
    entity->closeClients();
    // The loss is noticed asynchronously. Poll for up to 200 x 10 ms = 2 s until the state is no
    // longer 3, the value of a live connection; without this the second channel could connect
    // before the loss is seen.
    for (int i = 0;
         i < 200 && CDoIPSocketRegistry::getInstance().getConnectionState(
                        {IpAddressRecord::fromIpv4Text(kChannelEntityIp), 0x0E80, 0}) == 3;
         ++i)
        testkit::realSleepMs(10);
    EXPECT_EQ(b->connect(), uint32_t(PDU_ERR_FCT_FAILED));
    // The step of the first channel reports the loss.
    a->processTcp();
    uint32_t event = 0, id = 0;
    ASSERT_TRUE(a->getEvent(event, id));
    EXPECT_EQ(event, uint32_t(CDoIPChannel::kEventConnectionLost));
    EXPECT_EQ(id, CDoIPChannel::kFunctionalResponseId);
    a->disconnect();
    b->disconnect();
}

TEST_F(ChannelTest, ASecondRequestWaitsForTheAcknowledgeOfTheFirst) {
    simdoip::EntityConfig c;
    c.diagReply = simdoip::DiagReply::Silent;
    startEntity(c);
    // An acknowledge timeout of 200000 us is 200 ms. The polling loop below sleeps up to 200 x 5
    // ms = 1 s, which leaves ample room for the timeout event.
    auto a = channel(200000);
    ASSERT_EQ(a->connect(), 0u);
    const uint8_t request[] = {0x22, 0xF1, 0x90};
    ASSERT_TRUE(a->sendDiagMsg(3, request));
    // The first request still waits for its acknowledge, so this one is refused at once and not
    // queued.
    EXPECT_FALSE(a->sendDiagMsg(3, request));
    EXPECT_TRUE(log.has("DoIPChannel sendDiagMsg is not in 'DOIP_STATE_IDLE' state"));
    EXPECT_FALSE(a->sendDiagMsg(3, request, 3));
    EXPECT_TRUE(a->isWaitingForAck());
    // Without an acknowledge the timeout ends the wait; a response alone does not.
    uint32_t event = 0, id = 0;
    bool got = false;
    for (int i = 0; i < 200 && !got; ++i) {
        a->processTcp();
        got = a->getEvent(event, id);
        if (!got) testkit::realSleepMs(5);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(event, uint32_t(CDoIPChannel::kEventAckTimeout));
    // Proves that a response did arrive during the wait, so the timeout was not simply the result
    // of a quiet connection.
    EXPECT_TRUE(log.has("Unexpected tcp message received! Payload type 0x8001, State: 1"));
    // The timeout has also put the channel back into a state that accepts requests.
    EXPECT_TRUE(a->sendDiagMsg(3, request));
    a->disconnect();
}

TEST_F(ChannelTest, AnswersArrivingWhileTheLinkJudgesTheFirstAreKept) {
    simdoip::EntityConfig c;
    c.diagReply = simdoip::DiagReply::Silent;
    startEntity(c);
    auto a = channel();
    ASSERT_EQ(a->connect(), 0u);
    // Builds a positive answer as a raw pointer. The test never deletes it: the message goes in
    // through onMessage() and comes back from takeResponse() in a unique_ptr.
    auto answer = [](uint16_t ecu) {
        auto m = new CDiagnosticRxMsg;
        m->sourceAddress = ecu;
        m->data = {0x62, 0xF1, 0x90};
        m->userDataLength = 3;
        return m;
    };
    // A functional exchange after its acknowledge: the receive thread hands over the answers.
    a->setEventState(CDoIPChannel::kStateInFlight);
    // Called directly from the test in place of the receive thread, which fixes the order of
    // arrival and state change.
    a->onMessage(answer(0x1001));
    a->processTcp();
    uint32_t event = 0, id = 0;
    ASSERT_TRUE(a->getEvent(event, id));
    EXPECT_EQ(event, uint32_t(CDoIPChannel::kEventResponse));
    std::unique_ptr<CDiagnosticRxMsg> first, second;
    ASSERT_TRUE(a->takeResponse(first));
    // The second answer comes in before the link has said that the exchange goes on.
    a->onMessage(answer(0x1002));
    // Entering the in-flight state again must not discard the answer that is already queued; the
    // check of 0x1002 below would fail if it did.
    a->setEventState(CDoIPChannel::kStateInFlight);
    a->processTcp();
    ASSERT_TRUE(a->getEvent(event, id));
    ASSERT_TRUE(a->takeResponse(second));
    EXPECT_EQ(second->sourceAddress, 0x1002);
    a->disconnect();
}

} // namespace
