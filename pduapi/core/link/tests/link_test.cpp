// A logical link driven through a module double: connect, the life of a primitive, cancel, the
// refusals and the event queue properties.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SetTestKit.h"
#include "pducore/HandleAllocator.h"
#include "pducore/Records.h"
#include "pdulink/ComLogicalLink.h"
#include "pdusets/ComParamSetClasses.h"

namespace pdu {
namespace {

using settest::U32Item;

// Stands in for the module: it answers queries with fixed values and accepts each request, so a
// test's outcome depends on the link alone. Waking the send side does nothing and no thread runs,
// which is why tests fetch primitives themselves with executeNextCop and acknowledge them by hand.
class FakeModule : public ILinkModule {
  public:
    uint32_t getModuleHandle() const override { return 0x10010003u; }
    uint32_t getMaxExecutingCops() const override { return 10; }
    // A constant clock makes timestamps predictable; the circular queue test expects exactly this
    // 1234 on its error.
    uint32_t getCurrentTimeUs() override { return 1234; }
    T_PDU_ERROR onConnectCll(CComLogicalLink&) override {
        ++connects;
        return PDU_STATUS_NOERROR;
    }
    T_PDU_ERROR onDisconnectCll(CComLogicalLink&) override { return PDU_STATUS_NOERROR; }
    // Counting is enough to tell the two kinds of cancel apart: one for an idle primitive leaves
    // the count at 0, one for an executing primitive raises it to 1.
    T_PDU_ERROR cancelCop(CComLogicalLink&, CCop*) override {
        ++cancels;
        return PDU_STATUS_NOERROR;
    }
    void pushCallback(CALLBACKFNC, uint32_t, T_PDU_EVT_DATA e, uint32_t, void*) override {
        callbacks.push_back(e);
    }
    void wakeSendThread() override {}
    bool mayTransmit(uint32_t, const CComLogicalLink&) override { return true; }
    bool applyPhysicalComParams(CComLogicalLink&, CComParams&) override { return true; }
    uint32_t getProtocolId(uint32_t) const override { return 2; }
    uint32_t getBusTypeId(uint32_t) const override { return 1; }

    int connects = 0, cancels = 0;
    std::vector<T_PDU_EVT_DATA> callbacks;
};

void cb(T_PDU_EVT_DATA, UNUM32, UNUM32, void*, void*) {}

class LinkTest : public settest::LoggedTest {
  protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Starts the handle numbers from 0 again for each test. It must run while no primitive is
        // alive, since it forgets the numbers in use and would hand them out twice.
        CHandleAllocator::getInstance().reset();
        phys.resetToDefaults();
        make(2, 0);
    }
    // Replaces the link under test. The flags go in twice, as four bytes with the highest first
    // for the link and as a plain word for its parameter set, so both must come from the same
    // value.
    void make(uint32_t protocol, uint32_t flags) {
        uint8_t bytes[4] = {uint8_t(flags >> 24), uint8_t(flags >> 16), uint8_t(flags >> 8),
                            uint8_t(flags)};
        PDU_FLAG_DATA f{4, bytes};
        link.reset();
        link = std::make_unique<CComLogicalLink>(
            &module, 5, 7, nullptr, &f,
            std::make_shared<CComParams>(1, protocol, 0xFFFFFFFEu, &phys, flags));
    }
    // Returns a primitive the caller owns. The tests hand it over with a startCop that succeeds;
    // after a refusal it is still the caller's, so refused ones are kept in a unique_ptr. A txFlag
    // of 1 << 29 becomes the bytes 0x20, 0, 0, 0, which txFlagWord() joins again to 0x20000000.
    CCop* cop(T_PDU_COPT type, std::vector<uint8_t> data = {0x22, 0xF1, 0x90},
              int32_t receiveCycles = 1, uint32_t temp = 0, uint32_t txFlag = 0) {
        uint8_t tx[4] = {uint8_t(txFlag >> 24), uint8_t(txFlag >> 16), uint8_t(txFlag >> 8),
                         uint8_t(txFlag)};
        PDU_COP_CTRL_DATA ctrl{0, 1, receiveCycles, temp, {4, tx}, 0, nullptr};
        return new CCop(type, uint32_t(data.size()), data.data(), &ctrl, nullptr);
    }
    // Runs the internal update of a connect as the module's send side would.
    void runInternalUpdate() {
        // Connecting leaves an internal primitive at the head of the idle queue. Unless it is
        // taken out first, the next executeNextCop returns it instead of the test's own primitive.
        // A failed ASSERT here leaves only this helper, not the calling test.
        CCop* c = nullptr;
        ASSERT_TRUE(link->executeNextCop(&c));
        ASSERT_TRUE(c->isInternal());
        link->onCopAcknowledged(c);
    }
    // Empties the whole event queue and returns the status values of one handle in order. Items of
    // other types or handles are freed and lost, so a second call sees only what was queued since.
    // Status items of the link itself carry 0xFFFFFFFF as their handle.
    std::vector<uint32_t> statusItems(uint32_t hCoP) {
        std::vector<uint32_t> out;
        PDU_EVENT_ITEM* item = nullptr;
        while (link->getEventItem(&item) == PDU_STATUS_NOERROR) {
            if (item->ItemType == PDU_IT_STATUS && item->hCop == hCoP)
                out.push_back(*static_cast<uint32_t*>(item->pData));
            freeRecord(item->ItemType, item);
        }
        return out;
    }

    FakeModule module;
    CCP_ISO11898 phys;
    // Declared last so that it is destroyed first, while module and phys, whose addresses it was
    // built with, still exist.
    std::unique_ptr<CComLogicalLink> link;
};

TEST_F(LinkTest, HandleAndConnectQueuesAFullInternalUpdate) {
    // The low digits repeat the 7 given to the constructor in make().
    EXPECT_EQ(link->getHandle(), 0x20030007u);
    EXPECT_EQ(link->connect(), PDU_STATUS_NOERROR);
    EXPECT_EQ(link->getStatus(), uint32_t(PDU_CLLST_ONLINE));
    EXPECT_EQ(link->connect(), PDU_ERR_CLL_CONNECTED);
    ASSERT_EQ(link->idleCount(), 1u);
    const ComParamsPtr active = link->getActiveComParams();
    for (uint32_t layer = 1; layer <= 4; ++layer)
        EXPECT_TRUE(active->isLayerChanged(layer));
    // The change marks that make the update a full one sit in the active set; the set returned by
    // getComParams() has none for this layer.
    EXPECT_FALSE(link->getComParams()->isLayerChanged(kCpLayerApp));
    runInternalUpdate();
    EXPECT_EQ(link->executeCount(), 0u);
    EXPECT_EQ(link->finishCount(), 0u); // internal: deleted, no items
    EXPECT_EQ(statusItems(0xFFFFFFFFu), std::vector<uint32_t>{PDU_CLLST_ONLINE});
    EXPECT_EQ(link->disconnect(), PDU_STATUS_NOERROR);
    EXPECT_EQ(link->disconnect(), PDU_ERR_CLL_NOT_CONNECTED);
    EXPECT_EQ(link->connect(), PDU_STATUS_NOERROR); // a second connect sends all again
    EXPECT_TRUE(link->getActiveComParams()->isLayerChanged(kCpLayerTrans));
}

TEST_F(LinkTest, PrimitiveLifeFromIdleToFreedHandle) {
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    runInternalUpdate();
    CCop* c = cop(PDU_COPT_SENDRECV);
    const uint32_t h = c->getHandle();
    ASSERT_EQ(link->startCop(c), PDU_STATUS_NOERROR);
    T_PDU_STATUS st{};
    ASSERT_EQ(link->getStatusOf(h, &st, nullptr, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(st, PDU_COPST_IDLE);
    CCop* taken = nullptr;
    ASSERT_TRUE(link->executeNextCop(&taken));
    EXPECT_EQ(taken, c);
    c->addAck(); // two further engine commands: the acknowledge that leaves 0 finishes it
    c->addAck();
    // The counter goes from 2 to 1 here, so the primitive stays in the execute queue; the second
    // acknowledge takes it to 0 and moves it to the finish queue.
    link->onCopAcknowledged(c);
    ASSERT_EQ(link->getStatusOf(h, &st, nullptr, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(st, PDU_COPST_EXECUTING);
    EXPECT_EQ(c->ackCounter(), 1u);
    EXPECT_EQ(link->executeCount(), 1u);
    link->onCopAcknowledged(c);
    EXPECT_EQ(link->executeCount(), 0u);
    EXPECT_EQ(link->finishCount(), 1u);
    ASSERT_EQ(link->getStatusOf(h, &st, nullptr, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(st, PDU_COPST_FINISHED);
    // Fetching the events is what ends the primitive: it stays in the finish queue, with its
    // status still readable, until its items are read. Afterwards only the number saved in h may
    // be used, not c.
    EXPECT_EQ(statusItems(h),
              (std::vector<uint32_t>{PDU_COPST_IDLE, PDU_COPST_EXECUTING, PDU_COPST_FINISHED}));
    EXPECT_EQ(link->finishCount(), 0u);
    EXPECT_EQ(link->getStatusOf(h, &st, nullptr, nullptr), PDU_ERR_INVALID_HANDLE);
    EXPECT_EQ(CHandleAllocator::getInstance().allocate(), h + 1); // counts on past the freed one
}

TEST_F(LinkTest, RefusalsBeforeQueuing) {
    std::unique_ptr<CCop> c(cop(PDU_COPT_SENDRECV));
    EXPECT_EQ(link->startCop(c.get()), PDU_ERR_CLL_NOT_CONNECTED);
    EXPECT_EQ(link->startCop(nullptr), PDU_ERR_INVALID_PARAMETERS);
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    EXPECT_EQ(link->registerEventCallback(cb), PDU_ERR_CLL_CONNECTED);
    EXPECT_EQ(link->setEventQueueProperties(10, PDU_QUE_LIMITED), PDU_ERR_CLL_CONNECTED);
    // One byte over the limit is refused and exactly 4095 bytes are accepted, which pins the
    // boundary from both sides.
    std::unique_ptr<CCop> big(cop(PDU_COPT_SENDRECV, std::vector<uint8_t>(4096, 0x11)));
    EXPECT_EQ(link->startCop(big.get()), PDU_ERR_INVALID_PARAMETERS);
    std::unique_ptr<CCop> fits(cop(PDU_COPT_SENDRECV, std::vector<uint8_t>(4095, 0x11)));
    EXPECT_EQ(link->startCop(fits.release()), PDU_STATUS_NOERROR);
    const std::string log = logText();
    EXPECT_NE(log.find("Maximum data length exceeded (4095 bytes)"), std::string::npos);
}

TEST_F(LinkTest, FunctionalAddressingNeedsAReceiveCycleCount) {
    // With this value in place the link applies its rule for functional addressing. It is set
    // before connecting, so no update primitive is needed for startCop to see it.
    U32Item functional(105, 2);
    ASSERT_EQ(link->setComParam(&functional.item), PDU_STATUS_NOERROR);
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    // The two primitives differ only in the cycle count: -1 is refused and -2 passes.
    std::unique_ptr<CCop> once(cop(PDU_COPT_SENDRECV, {0x3E}, -1));
    EXPECT_EQ(link->startCop(once.get()), PDU_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(link->startCop(cop(PDU_COPT_SENDRECV, {0x3E}, -2)), PDU_STATUS_NOERROR);
    EXPECT_NE(logText().find("NumReceiveCycles must be set to -2 or bigger than -1 if using "
                             "functional addressing"),
              std::string::npos);
}

TEST_F(LinkTest, TemporaryComParamsRefusedForPhysicalUridAndTesterPresentChanges) {
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    U32Item tp(39, 2000000), baud(126, 250000);
    ASSERT_EQ(link->setComParam(&tp.item), PDU_STATUS_NOERROR);
    // The last argument, 1, asks for temporary parameters, which is refused while a change of a
    // tester present, physical or response table entry still waits for an update.
    std::unique_ptr<CCop> temp(cop(PDU_COPT_SENDRECV, {0x22}, 1, 1));
    EXPECT_EQ(link->startCop(temp.get()), PDU_ERR_TEMPPARAM_NOT_ALLOWED);
    // The next update makes the buffer active and clears the marks.
    ASSERT_EQ(link->startCop(cop(PDU_COPT_UPDATEPARAM, {})), PDU_STATUS_NOERROR);
    // The update has only been queued, not executed, yet the same primitive now passes: the marks
    // are cleared when startCop accepts the update. It also shows that a refusal leaves a
    // primitive fit for another try.
    EXPECT_EQ(link->startCop(temp.release()), PDU_STATUS_NOERROR);

    ASSERT_EQ(link->setComParam(&baud.item), PDU_STATUS_NOERROR);
    std::unique_ptr<CCop> temp2(cop(PDU_COPT_SENDRECV, {0x22}, 1, 1));
    EXPECT_EQ(link->startCop(temp2.get()), PDU_ERR_TEMPPARAM_NOT_ALLOWED);
    ASSERT_EQ(link->startCop(cop(PDU_COPT_UPDATEPARAM, {})), PDU_STATUS_NOERROR);

    U32Item resp(64, 0x7E9);
    PDU_ECU_UNIQUE_RESP_DATA e{1, 1, &resp.item};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &e};
    ASSERT_EQ(link->setUniqueRespIdTable(&table), PDU_STATUS_NOERROR);
    // The physical change was cleared by the update just before, so this refusal comes from the
    // new table alone.
    EXPECT_EQ(link->startCop(temp2.get()), PDU_ERR_TEMPPARAM_NOT_ALLOWED);
    // All three refusals return the same code, so only the log shows that each had its own reason.
    const std::string log = logText();
    for (const char* l : {"Change in TesterPresent ComParams not allowed for TempParamUpdate "
                          "ComPrimitives",
                          "Change in physical ComParams not allowed for TempParamUpdate "
                          "ComPrimitives",
                          "Change in URID table not allowed for TempParamUpdate ComPrimitives"})
        EXPECT_NE(log.find(l), std::string::npos) << l;
}

TEST_F(LinkTest, UridChangeAllowedForTemporaryComParamsBySetting) {
    // The file is written before the settings object is destroyed, so that the next one made reads
    // the new text. The link already exists from SetUp, so the setting has to be looked up later
    // than its construction.
    writeDataSettings("[SETTING]\nURIDTableTempParamUpdate=on\n");
    CSettings::destroyInstance();
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    U32Item resp(64, 0x7E9);
    PDU_ECU_UNIQUE_RESP_DATA e{1, 1, &resp.item};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &e};
    ASSERT_EQ(link->setUniqueRespIdTable(&table), PDU_STATUS_NOERROR);
    EXPECT_EQ(link->startCop(cop(PDU_COPT_SENDRECV, {0x22}, 1, 1)), PDU_STATUS_NOERROR);
    EXPECT_NE(logText().find("Change in URID table allowed for TempParamUpdate ComPrimitives"),
              std::string::npos);
}

TEST_F(LinkTest, CancelInIdleGivesOneCancelledItem) {
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    runInternalUpdate();
    CCop* c = cop(PDU_COPT_SENDRECV);
    const uint32_t h = c->getHandle();
    ASSERT_EQ(link->startCop(c), PDU_STATUS_NOERROR);
    EXPECT_EQ(link->cancelCop(h), PDU_STATUS_NOERROR);
    // The handle is refused at once, even though its cancelled item has not been fetched yet.
    EXPECT_EQ(link->cancelCop(h), PDU_ERR_INVALID_HANDLE);
    // The primitive never left the idle queue, so the module has nothing to stop.
    EXPECT_EQ(module.cancels, 0);
    EXPECT_EQ(statusItems(h), (std::vector<uint32_t>{PDU_COPST_IDLE, PDU_COPST_CANCELLED}));
    EXPECT_EQ(link->cancelCop(h), PDU_ERR_INVALID_HANDLE);
    T_PDU_STATUS st{};
    EXPECT_EQ(link->getStatusOf(h, &st, nullptr, nullptr), PDU_ERR_INVALID_HANDLE);
}

TEST_F(LinkTest, CancelWhileExecutingStopsItInTheModule) {
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    runInternalUpdate();
    CCop* c = cop(PDU_COPT_SENDRECV);
    const uint32_t h = c->getHandle();
    ASSERT_EQ(link->startCop(c), PDU_STATUS_NOERROR);
    CCop* taken = nullptr;
    ASSERT_TRUE(link->executeNextCop(&taken));
    // Cancels while this thread already holds the link's lock, so the call must not wait for it.
    // One unlock then has to release it fully: the second finds nothing held and returns false.
    link->lock();
    EXPECT_EQ(link->cancelCop(h), PDU_STATUS_NOERROR);
    EXPECT_TRUE(link->unlock());
    EXPECT_FALSE(link->unlock());
    EXPECT_EQ(module.cancels, 1);
    // Taking a primitive does not report it as executing; the first acknowledge does. This one was
    // cancelled before any, so it goes from idle straight to cancelled.
    EXPECT_EQ(statusItems(h), (std::vector<uint32_t>{PDU_COPST_IDLE, PDU_COPST_CANCELLED}));
}

TEST_F(LinkTest, StartAndStopCommunication) {
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    runInternalUpdate();
    CCop* stop = cop(PDU_COPT_STOPCOMM, {});
    ASSERT_EQ(link->startCop(stop), PDU_STATUS_NOERROR);
    CCop* c = nullptr;
    ASSERT_TRUE(link->executeNextCop(&c));
    // Queued after the stop was taken but before it is acknowledged, so a clear of the queues at
    // that point would show as an idle count of 0.
    CCop* waiting = cop(PDU_COPT_SENDRECV);
    ASSERT_EQ(link->startCop(waiting), PDU_STATUS_NOERROR);
    link->onCopAcknowledged(c);
    EXPECT_EQ(link->getStatus(), uint32_t(PDU_CLLST_ONLINE)); // STOPCOMM while ONLINE: no change
    EXPECT_EQ(link->idleCount(), 1u);                         // and the queues stay

    CCop* start = cop(PDU_COPT_STARTCOMM, {0x10, 0x03});
    ASSERT_EQ(link->startCop(start), PDU_STATUS_NOERROR);
    // Primitives come out in the order they were started. This one is never acknowledged, so it is
    // still in the execute queue when the second stop arrives.
    ASSERT_TRUE(link->executeNextCop(&c)); // the waiting request
    ASSERT_TRUE(link->executeNextCop(&c)); // the start
    link->onCopAcknowledged(c);
    EXPECT_EQ(link->getStatus(), uint32_t(PDU_CLLST_COMM_STARTED));
    ASSERT_EQ(link->startCop(cop(PDU_COPT_STOPCOMM, {})), PDU_STATUS_NOERROR);
    ASSERT_TRUE(link->executeNextCop(&c));
    link->onCopAcknowledged(c);
    EXPECT_EQ(link->getStatus(), uint32_t(PDU_CLLST_ONLINE));
    EXPECT_EQ(link->executeCount(), 0u); // the waiting request was cancelled by the clear
    // Only the waiting request had to be stopped in the module; the start had already finished
    // with its acknowledge.
    EXPECT_EQ(module.cancels, 1);
}

TEST_F(LinkTest, ExtraInfoOnlyWithTxFlagBit29) {
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    runInternalUpdate();
    for (uint32_t flag : {0u, 1u << 29}) {
        CCop* c = cop(PDU_COPT_SENDRECV, {0x22}, 1, 0, flag);
        ASSERT_EQ(link->startCop(c), PDU_STATUS_NOERROR);
        const uint8_t header[2] = {0x07, 0xE8}, data[2] = {0x62, 0xF1};
        // The result is queued for a primitive that is still idle, with a two-byte header and two
        // data bytes. Both rounds pass the same values, so the flag alone decides whether the
        // extra information appears.
        link->queueResult(c, 0, 1, 2, 100, 0xFFFFFFFFu, 2, header, 0, nullptr, 2, data);
        PDU_EVENT_ITEM* item = nullptr;
        // Guards against an empty pass: without it the test would succeed if no result item came
        // at all.
        bool seen = false;
        while (link->getEventItem(&item) == PDU_STATUS_NOERROR) {
            if (item->ItemType == PDU_IT_RESULT) {
                const auto* r = static_cast<PDU_RESULT_DATA*>(item->pData);
                EXPECT_EQ(r->pExtraInfo != nullptr, flag != 0);
                EXPECT_EQ(item->Timestamp, 100u);
                seen = true;
            }
            freeRecord(item->ItemType, item);
        }
        EXPECT_TRUE(seen);
        // Ends this round's primitive. Its cancelled item stays queued and is drained in the next
        // round, where the type check skips it.
        EXPECT_EQ(link->cancelCop(c->getHandle()), PDU_STATUS_NOERROR);
    }
}

TEST_F(LinkTest, ClosedForDestroyRefusesPrimitives) {
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    // The link is still connected, so the refusal has its own code rather than the one for a
    // missing connection.
    link->closeForDestroy();
    std::unique_ptr<CCop> c(cop(PDU_COPT_SENDRECV));
    EXPECT_EQ(link->startCop(c.get()), PDU_ERR_RSC_LOCKED_BY_OTHER_CLL);
}

struct QueueRow {
    uint32_t size;
    uint32_t mode;
    T_PDU_ERROR result;
};

// Each row gets a fresh link that is not connected, as the properties can no longer be changed
// once it is.
class EventQueueProperties : public LinkTest, public testing::WithParamInterface<QueueRow> {};

TEST_P(EventQueueProperties, SizeAndMode) {
    EXPECT_EQ(link->setEventQueueProperties(GetParam().size, GetParam().mode), GetParam().result);
}

// Size 0 is accepted only with the unlimited mode, 1 is enough for a circular queue, and mode 3 is
// refused although its size of 5 would do.
INSTANTIATE_TEST_SUITE_P(Rows, EventQueueProperties,
                         testing::Values(QueueRow{0, PDU_QUE_UNLIMITED, PDU_STATUS_NOERROR},
                                         QueueRow{0, PDU_QUE_LIMITED, PDU_ERR_INVALID_PARAMETERS},
                                         QueueRow{0, PDU_QUE_CIRCULAR, PDU_ERR_INVALID_PARAMETERS},
                                         QueueRow{1, PDU_QUE_CIRCULAR, PDU_STATUS_NOERROR},
                                         QueueRow{5, 3, PDU_ERR_INVALID_PARAMETERS}));

TEST_F(LinkTest, CircularEventQueueOfOneKeepsTheNewest) {
    ASSERT_EQ(link->setEventQueueProperties(1, PDU_QUE_CIRCULAR), PDU_STATUS_NOERROR);
    ASSERT_EQ(link->connect(), PDU_STATUS_NOERROR);
    // The online status from connect already fills the single place, so this error pushes it out
    // and the count stays 1.
    link->queueError(PDU_ERR_EVT_INIT_ERROR, 5, 1, nullptr);
    EXPECT_EQ(link->eventCount(), 1u);
    PDU_EVENT_ITEM* item = nullptr;
    ASSERT_EQ(link->getEventItem(&item), PDU_STATUS_NOERROR);
    EXPECT_EQ(item->ItemType, PDU_IT_ERROR);
    freeRecord(item->ItemType, item);
    uint32_t code = 0, hCoP = 0, ts = 0, extra = 0;
    // The last error is kept apart from the queue and can still be read after its item was fetched
    // and freed.
    link->getLastError(&code, &hCoP, &ts, &extra);
    EXPECT_EQ(code, uint32_t(PDU_ERR_EVT_INIT_ERROR));
    EXPECT_EQ(extra, 5u);
    EXPECT_EQ(ts, 1234u);
}

} // namespace
} // namespace pdu
