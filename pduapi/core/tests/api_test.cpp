// The API object through its exports, in process: construction and destruction, the system
// event queue with its callback thread, and the locks around them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <platform/sync.h>

#include "CoreFixture.h"
#include "pducore/HandleAllocator.h"
#include "pducore/PduApi.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Records.h"

using namespace pdu;

namespace {

// Collects what systemCallback sees. The mutex guards the events, threads and apiTag; action is
// read without it and so has to be set before a callback can run.
struct CallbackLog {
    std::mutex m;
    std::vector<T_PDU_EVT_DATA> events;
    std::vector<long> threads;
    void* apiTag = nullptr;
    plat::Event called{false, false};
    std::function<void()> action;
};
// Lets the plain callback function reach the running test's log, since several tests construct the
// API with a null tag.
CallbackLog* gCallbacks = nullptr;

// Runs action after releasing the mutex and signals last, so a test that wakes from called finds
// both the record and the results of action complete.
void systemCallback(T_PDU_EVT_DATA event, UNUM32 hMod, UNUM32 hCll, void*, void* apiTag) {
    EXPECT_EQ(hMod, PDU_HANDLE_UNDEF);
    EXPECT_EQ(hCll, PDU_HANDLE_UNDEF);
    {
        std::lock_guard<std::mutex> lock(gCallbacks->m);
        gCallbacks->events.push_back(event);
        gCallbacks->threads.push_back(currentThreadId());
        gCallbacks->apiTag = apiTag;
    }
    if (gCallbacks->action) gCallbacks->action();
    gCallbacks->called.set();
}

// A status event as a module would queue it on the system queue.
bool putStatus(uint32_t status) {
    // The shared lock is held across both fetching the instance and queuing the event.
    std::shared_lock<CRwLock> lock(CPduApi::apiLock());
    return CPduApi::instance().putSystemEvent(
        new CEvent(PDU_IT_STATUS, PDU_HANDLE_UNDEF, nullptr, 5, newU32(status)));
}

} // namespace

// Gives each test its own settings file with logging at ALL, and a callback log that
// systemCallback reaches through gCallbacks. Tests construct the API themselves; TearDown destroys
// it.
class ApiTest : public pdutest::CoreFixture {
  protected:
    void SetUp() override {
        // The base class must go first: it points the data folder at the private directory, and
        // only then may the settings file be written.
        CoreFixture::SetUp();
        writeDataSettings("[Logging]\nLogLevel=ALL\n");
        gCallbacks = &log_;
    }
    void TearDown() override {
        // The result is ignored because a test may have destroyed the API already. It comes before
        // gCallbacks is cleared, as a callback still running would otherwise follow a null
        // pointer.
        PDUDestruct();
        gCallbacks = nullptr;
        CoreFixture::TearDown();
    }
    std::string logText() {
        return pdutest::readFile(plat::joinPath(CSettings::getDataFolder(), "logs/PDU_API_1.log"));
    }
    CallbackLog log_;
};

// Handles count 0, 1 and then 0 again after a new construction, which shows that the numbering
// does not survive PDUDestruct. Destroying twice, or before constructing, is reported as not
// constructed.
TEST_F(ApiTest, DestructEndsEverythingAndNumberingStartsAfresh) {
    EXPECT_EQ(PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(CHandleAllocator::getInstance().allocate(), 0u);
    EXPECT_EQ(CHandleAllocator::getInstance().allocate(), 1u);
    EXPECT_EQ(PDUDestruct(), PDU_STATUS_NOERROR);
    PDU_VERSION_DATA v;
    EXPECT_EQ(PDUGetVersion(0x10010000, &v), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    EXPECT_EQ(PDUDestruct(), PDU_ERR_PDUAPI_NOT_CONSTRUCTED);
    ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(CHandleAllocator::getInstance().allocate(), 0u);
}

// A callback is raised when the queue goes from empty to filled, not for each event. Two events
// give one call; after both are fetched, a third event gives the second call.
TEST_F(ApiTest, TwoSystemEventsGiveOneCallbackOnTheCallbackThread) {
    ASSERT_EQ(PDUConstruct(nullptr, &log_), PDU_STATUS_NOERROR);
    ASSERT_EQ(PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &systemCallback), 0);
    ASSERT_TRUE(putStatus(PDU_MODST_READY));
    ASSERT_TRUE(putStatus(PDU_MODST_NOT_READY));
    ASSERT_TRUE(log_.called.wait(5000));

    PDU_EVENT_ITEM* a = nullptr;
    PDU_EVENT_ITEM* b = nullptr;
    // Starts as a non-null pointer, so finding null afterwards proves that the failing call
    // cleared it.
    PDU_EVENT_ITEM* c = reinterpret_cast<PDU_EVENT_ITEM*>(&c);
    ASSERT_EQ(PDUGetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &a), PDU_STATUS_NOERROR);
    ASSERT_EQ(PDUGetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &b), PDU_STATUS_NOERROR);
    EXPECT_EQ(PDUGetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &c), PDU_ERR_EVENT_QUEUE_EMPTY);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(a->ItemType, PDU_IT_STATUS);
    EXPECT_EQ(*static_cast<UNUM32*>(a->pData), uint32_t(PDU_MODST_READY));
    EXPECT_EQ(*static_cast<UNUM32*>(b->pData), uint32_t(PDU_MODST_NOT_READY));
    // Items fetched from the queue belong to the caller and go back through PDUDestroyItem.
    EXPECT_EQ(PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(a)), 0);
    EXPECT_EQ(PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(b)), 0);

    // Empty again: the next event raises the next callback.
    ASSERT_TRUE(putStatus(PDU_MODST_AVAIL));
    ASSERT_TRUE(log_.called.wait(5000));
    {
        std::lock_guard<std::mutex> lock(log_.m);
        // Three events were queued but only two calls may be recorded: one for the first pair and
        // one for the event after the queue was emptied.
        ASSERT_EQ(log_.events.size(), 2u);
        EXPECT_EQ(log_.events[0], PDU_EVT_DATA_AVAILABLE);
        // The call must not have run on the thread that queued the event.
        EXPECT_NE(log_.threads[0], currentThreadId());
        EXPECT_EQ(log_.apiTag, &log_);
    }
    EXPECT_NE(logText().find("Cb Executing callback (Level=SYSTEM"), std::string::npos);
}

// Events queued without a callback are kept, and registering one later announces them with a
// single call however many are waiting.
TEST_F(ApiTest, RegisteringWhileEventsWaitQueuesOneCallbackAtOnce) {
    ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    ASSERT_TRUE(putStatus(PDU_MODST_READY)); // nobody to tell yet
    ASSERT_TRUE(putStatus(PDU_MODST_AVAIL));
    EXPECT_NE(
        logText().find("Callback function is NULL, callback was not queued for CLL=0xffffffff"),
        std::string::npos);
    ASSERT_EQ(PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &systemCallback), 0);
    ASSERT_TRUE(log_.called.wait(5000));
    std::lock_guard<std::mutex> lock(log_.m);
    EXPECT_EQ(log_.events.size(), 1u);
}

// Only the first of the 101 events is IDLE; the others are EXECUTING. Fetching EXECUTING first
// therefore shows that the oldest event was dropped and not the newest.
TEST_F(ApiTest, FullSystemQueueLosesItsOldestAndSaysSo) {
    ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    for (uint32_t i = 0; i < 101; ++i)
        ASSERT_TRUE(putStatus(PDU_COPST_IDLE + (i == 0 ? 0 : 1)));
    PDU_EVENT_ITEM* first = nullptr;
    ASSERT_EQ(PDUGetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &first), 0);
    EXPECT_EQ(*static_cast<UNUM32*>(first->pData), uint32_t(PDU_COPST_EXECUTING));
    PDUDestroyItem(reinterpret_cast<PDU_ITEM*>(first));
    EXPECT_NE(logText().find(
                  "system event item queue full; oldest event item was discarded (Result=0x01)"),
              std::string::npos);
}

TEST_F(ApiTest, ACallbackMayDestroyALinkButNotTheApi) {
    ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    // Both start at -1, which neither expected code equals, so an action that did not run would
    // fail the checks below.
    std::atomic<int> destroyResult{-1}, destructResult{-1};
    log_.action = [&] {
        destroyResult = PDUDestroyComLogicalLink(0x10010000, 0x20000001);
        destructResult = PDUDestruct();
    };
    ASSERT_EQ(PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &systemCallback), 0);
    ASSERT_TRUE(putStatus(PDU_MODST_READY));
    // The event is set after action returns, so both results are in place once this wait succeeds.
    ASSERT_TRUE(log_.called.wait(5000));
    EXPECT_EQ(destroyResult, PDU_ERR_INVALID_HANDLE); // no module has the link
    // The refused call leaves the API standing, and TearDown destroys it from the test's own
    // thread.
    EXPECT_EQ(destructResult, PDU_ERR_FCT_FAILED);
    EXPECT_NE(logText().find("PDUDestruct must not be called from an event callback"),
              std::string::npos);
}

TEST_F(ApiTest, DestructDoesNotWaitForACallbackThreadBlockedOnTheCallbackLock) {
    ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    ASSERT_EQ(PDURegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &systemCallback), 0);
    // This thread holds the callback lock, so the woken callback thread cannot run the call.
    std::lock_guard<std::recursive_mutex> held(CPduApi::callbackLock());
    ASSERT_TRUE(putStatus(PDU_MODST_READY));
    // The callback lock is still held here, so a destruct that waited for the blocked callback
    // thread to finish would hang the test.
    EXPECT_EQ(PDUDestruct(), PDU_STATUS_NOERROR);
    std::lock_guard<std::mutex> lock(log_.m);
    EXPECT_TRUE(log_.events.empty()); // the queued call was dropped with the queue
}

// Three threads keep calling exports while this one constructs and destroys the API 20 times. At
// any moment a caller may find no API or an API without the module, so both codes are accepted and
// any other is a failure.
TEST_F(ApiTest, ExportsRaceConstructAndDestructSafely) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            PDU_VERSION_DATA v;
            UNUM32 id;
            while (!stop) {
                const T_PDU_ERROR r = PDUGetVersion(0x10010000, &v);
                EXPECT_TRUE(r == PDU_ERR_PDUAPI_NOT_CONSTRUCTED || r == PDU_ERR_INVALID_HANDLE);
                // The result is not checked; the call only adds a second export to the race.
                PDUGetObjectId(PDU_OBJT_PINTYPE, const_cast<CHAR8*>("K"), &id);
            }
        });
    for (int i = 0; i < 20; ++i) {
        // EXPECT and not ASSERT: leaving the test early would destroy threads that were never
        // joined, which ends the program.
        EXPECT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
        EXPECT_EQ(PDUDestruct(), PDU_STATUS_NOERROR);
    }
    stop = true;
    for (auto& t : callers)
        t.join();
}

TEST_F(ApiTest, OptionsOverrideTheSettingsFile) {
    // Replaces the file from SetUp with a level the library refuses, so the first construction can
    // succeed only through its option string.
    writeDataSettings("[Logging]\nLogLevel=bogus\n");
    EXPECT_EQ(PDUConstruct(const_cast<CHAR8*>("LogLevel='ERROR'"), nullptr), PDU_STATUS_NOERROR);
    EXPECT_EQ(PDUDestruct(), PDU_STATUS_NOERROR);
    EXPECT_EQ(PDUConstruct(nullptr, nullptr), PDU_ERR_VALUE_NOT_SUPPORTED);
    EXPECT_NE(logText().find(
                  "PDUConstruct failed, reason: LogLevel  (maybe take a look into the ini-File)"),
              std::string::npos);
    // A failed construction can be repeated.
    EXPECT_EQ(PDUConstruct(const_cast<CHAR8*>(" LogLevel='DEBUG' DiscretizeVBatt='ON' "), nullptr),
              PDU_STATUS_NOERROR);
    // The file has no such entry and the default is off, so true can only come from the option;
    // "ON" also shows that case does not matter.
    EXPECT_TRUE(CSettings::getInstance().isDiscretizeVBatt());
}

// Control data whose counts name arrays that are missing: refused before any module is asked
// (a well-formed request reaches the module lookup and gets 0x60).
TEST_F(ApiTest, StartComPrimitiveRefusesCountsWithoutTheirArrays) {
    ASSERT_EQ(PDUConstruct(nullptr, nullptr), PDU_STATUS_NOERROR);
    UNUM8 data[2] = {0x3E, 0x00};
    UNUM8 mask[1] = {0xFF}, pattern[1] = {0x7E}, flags[4] = {};
    UNUM32 ids[1] = {1};
    // Each row spoils one thing in an otherwise complete request. PDU_ERR_INVALID_HANDLE means
    // that the control data passed the checks; PDU_ERR_INVALID_PARAMETERS means that they stopped
    // it.
    struct Row {
        const char* name;
        std::function<void(PDU_COP_CTRL_DATA&, PDU_EXP_RESP_DATA&)> change;
        T_PDU_ERROR expected;
    } rows[] = {
        {"complete", [](PDU_COP_CTRL_DATA&, PDU_EXP_RESP_DATA&) {}, PDU_ERR_INVALID_HANDLE},
        {"no response array",
         [](PDU_COP_CTRL_DATA& c, PDU_EXP_RESP_DATA&) { c.pExpectedResponseArray = nullptr; },
         PDU_ERR_INVALID_PARAMETERS},
        {"no mask", [](PDU_COP_CTRL_DATA&, PDU_EXP_RESP_DATA& e) { e.pMaskData = nullptr; },
         PDU_ERR_INVALID_PARAMETERS},
        {"no pattern", [](PDU_COP_CTRL_DATA&, PDU_EXP_RESP_DATA& e) { e.pPatternData = nullptr; },
         PDU_ERR_INVALID_PARAMETERS},
        {"no unique ids",
         [](PDU_COP_CTRL_DATA&, PDU_EXP_RESP_DATA& e) { e.pUniqueRespIds = nullptr; },
         PDU_ERR_INVALID_PARAMETERS},
        {"no flag bytes",
         [](PDU_COP_CTRL_DATA& c, PDU_EXP_RESP_DATA&) { c.TxFlag.pFlagData = nullptr; },
         PDU_ERR_INVALID_PARAMETERS},
        {"zero counts, null arrays",
         [](PDU_COP_CTRL_DATA& c, PDU_EXP_RESP_DATA& e) {
             // A null array is accepted as long as its count is zero, so this row gets as far as
             // the complete one.
             e.NumMaskPatternBytes = 0;
             e.pMaskData = e.pPatternData = nullptr;
             e.NumUniqueRespIds = 0;
             e.pUniqueRespIds = nullptr;
             c.TxFlag = {0, nullptr};
         },
         PDU_ERR_INVALID_HANDLE},
    };
    for (auto& row : rows) {
        // Both records are built anew for each row, so one row's change cannot leak into the next.
        // Since c points at e, changes made to e reach the call through c.
        PDU_EXP_RESP_DATA e{0, 1, 1, mask, pattern, 1, ids};
        PDU_COP_CTRL_DATA c{0, 1, 1, 0, {4, flags}, 1, &e};
        row.change(c, e);
        UNUM32 hCoP = 0x55;
        EXPECT_EQ(PDUStartComPrimitive(0x10010000, 0x20000001, PDU_COPT_SENDRECV, 2, data, &c,
                                       nullptr, &hCoP),
                  row.expected)
            << row.name;
    }
}
