// The item queue's edge cases.
#include <gtest/gtest.h>

#include <vector>

#include <cstdlib>

#include "pducore/Callback.h"
#include "pducore/EventQueueOwner.h"
#include "pducore/ItemQueue.h"

using namespace pdu;

namespace {

// Goes up in Item's constructor and down in its destructor, so a nonzero value at the end of a
// test means an item was leaked or deleted twice.
int gAlive = 0;

struct Item final : IQueueAble {
    explicit Item(uint32_t h, bool ready = true) : ready_(ready) {
        setHandle(h);
        ++gAlive;
    }
    ~Item() { --gAlive; }
    bool isReady() const override { return ready_; }
    bool isSameLink(const Item& k) const { return k.handle() == handle(); }
    bool ready_;
};

// Passed to a queue as the owner pointer; collects the handles in the order in which the queue
// gives its items up.
struct Disposals {
    std::vector<uint32_t> handles;
};

// Takes over the item. The cast holds only because the tests that pass this function also pass a
// Disposals as owner, and the handle has to be read before the delete.
void disposeInto(void* owner, Item* item) {
    static_cast<Disposals*>(owner)->handles.push_back(item->handle());
    delete item;
}

// TearDown runs after the test body has returned, so queues local to the body are already
// destroyed and whatever they still held must have been freed by then.
class QueueTest : public testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(gAlive, 0); }
};

} // namespace

// With room for one, the second push still takes item 2 in and reports the displacement by its
// return code; item 1 leaves through the dispose function, not through pop.
TEST_F(QueueTest, CircularOfOneReplacesItsItem) {
    Disposals d;
    CItemQueue<Item> q(1, PDU_QUE_CIRCULAR, &d, &disposeInto);
    EXPECT_EQ(q.push(new Item(1)), kQueueOk);
    EXPECT_EQ(q.push(new Item(2)), kQueueOldestDropped);
    EXPECT_EQ(d.handles, std::vector<uint32_t>{1});
    EXPECT_EQ(q.size(), 1u);
    Item* out = nullptr;
    ASSERT_EQ(q.pop(&out), kQueueOk);
    EXPECT_EQ(out->handle(), 2u);
    delete out;
    EXPECT_EQ(q.pop(&out), kQueueEmpty);
}

TEST_F(QueueTest, LimitedRefusesTheNewItem) {
    CItemQueue<Item> q(2, PDU_QUE_LIMITED);
    EXPECT_EQ(q.push(new Item(1)), kQueueOk);
    EXPECT_EQ(q.push(new Item(2)), kQueueOk);
    EXPECT_TRUE(q.isFull());
    // A refused item stays the caller's, so the test deletes it. Items 1 and 2 are left for the
    // queue's destructor to free.
    Item* third = new Item(3);
    EXPECT_EQ(q.push(third), kQueueFull);
    delete third;
    EXPECT_EQ(q.size(), 2u);
    // Size 0 equals the limit 0 here, yet the queue is not full: the limit has no meaning for an
    // unlimited queue.
    CItemQueue<Item> unlimited(0, PDU_QUE_UNLIMITED);
    EXPECT_FALSE(unlimited.isFull());
}

TEST_F(QueueTest, PopOfEmptyAndOfNotReady) {
    CItemQueue<Item> q(0, PDU_QUE_UNLIMITED);
    // Starts as a non-null address so that the null check below proves pop wrote to it, even
    // though the queue was empty.
    Item* out = reinterpret_cast<Item*>(&out);
    EXPECT_EQ(q.pop(&out), kQueueEmpty);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(q.pop(nullptr), kQueueNullArgument);
    EXPECT_EQ(q.push(nullptr), kQueueNullArgument);
    // An item that is not ready blocks pop but stays queued. The test keeps the pointer to turn
    // ready_ on later, and the same object then comes out.
    Item* waiting = new Item(7, false);
    q.push(waiting);
    EXPECT_EQ(q.pop(&out), kQueueNotReadable);
    EXPECT_EQ(q.size(), 1u);
    waiting->ready_ = true;
    EXPECT_EQ(q.pop(&out), kQueueOk);
    EXPECT_EQ(out, waiting);
    delete out;
}

TEST_F(QueueTest, ClearDisposesThroughTheDisposeFunctionElseTheDestructor) {
    Disposals d;
    {
        // The inner scope destroys this queue before the handles are checked, so the list would
        // also show an item that the destructor disposed of a second time after clear.
        CItemQueue<Item> q(0, PDU_QUE_UNLIMITED, &d, &disposeInto);
        for (uint32_t h = 1; h <= 3; ++h)
            q.push(new Item(h));
        EXPECT_EQ(q.clear(), kQueueOk);
        EXPECT_TRUE(q.isEmpty());
    }
    EXPECT_EQ(d.handles, (std::vector<uint32_t>{1, 2, 3}));
    // Without a dispose function the queue has to delete the items itself. The count falls from 3
    // to 0 while the queue still exists, so it is clear and not the destructor that frees them.
    CItemQueue<Item> q(0, PDU_QUE_UNLIMITED);
    for (uint32_t h = 1; h <= 3; ++h)
        q.push(new Item(h));
    EXPECT_EQ(gAlive, 3);
    q.clear();
    EXPECT_EQ(gAlive, 0);
}

// Emptying the queue must not reset its read and write flags, or a clear would silently resume a
// suspended queue or let new items into one that is shutting down.
TEST_F(QueueTest, ClearKeepsASuspensionOrAClosedQueue) {
    CItemQueue<Item> q(0, PDU_QUE_UNLIMITED);
    q.push(new Item(1));
    q.closeForReading(); // a suspended transmission
    q.clear();
    EXPECT_TRUE(q.isClosedForReading());
    // Closing for reading does not stop pushes: item 2 is accepted, and pop fails although there
    // is something to read.
    q.push(new Item(2));
    Item* out = nullptr;
    EXPECT_EQ(q.pop(&out), kQueueNotReadable);
    q.openForReading();
    q.closeForWriting(); // a queue being destroyed
    q.clear();
    Item* late = new Item(3);
    EXPECT_EQ(q.push(late), kQueueNotWritable);
    delete late;
}

TEST_F(QueueTest, HandlesAndLinkMatches) {
    Disposals d;
    CItemQueue<Item> q(0, PDU_QUE_UNLIMITED, &d, &disposeInto);
    for (uint32_t h : {5u, 6u, 7u, 6u})
        q.push(new Item(h));
    Item* found = nullptr;
    // Finding leaves the item in the queue, so the pointer is only borrowed and must not be
    // deleted.
    EXPECT_EQ(q.findByHandle(6, &found), kQueueOk);
    EXPECT_EQ(found->handle(), 6u);
    EXPECT_EQ(q.findByHandle(9, &found), kQueueNotFound);
    EXPECT_EQ(found, nullptr);
    // Removing hands the item to the caller, who deletes it. It bypasses the dispose function,
    // which is why 7 is absent from the handles checked below.
    EXPECT_EQ(q.removeByHandle(7, &found), kQueueOk);
    EXPECT_EQ(q.removeByHandle(7, nullptr), kQueueNullArgument);
    delete found;
    EXPECT_EQ(q.deleteByHandle(5), kQueueOk);
    EXPECT_EQ(q.deleteByHandle(5), kQueueNotFound);
    // One call takes out both items with handle 6, as Item::isSameLink compares handles; together
    // with the deleted 5 this gives 5, 6, 6.
    EXPECT_EQ(q.removeMatching(Item(6)), kQueueOk);
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.removeMatching(Item(6)), kQueueNotFound);
    EXPECT_EQ(d.handles, (std::vector<uint32_t>{5, 6, 6}));
    // The tail is right after removals: a new item lands at the end.
    q.push(new Item(8));
    // Item 9 is the tail when it is removed, so the tail has to move back to 8. Otherwise 10 would
    // be linked behind the removed item and the second pop would not find it.
    q.push(new Item(9));
    q.removeByHandle(9, &found);
    delete found;
    q.push(new Item(10));
    Item* a = nullptr;
    Item* b = nullptr;
    q.pop(&a);
    q.pop(&b);
    EXPECT_EQ(a->handle(), 8u);
    EXPECT_EQ(b->handle(), 10u);
    delete a;
    delete b;
}

TEST_F(QueueTest, CountThatDisagreesWithTheChain) {
    CItemQueue<Item> q(0, PDU_QUE_UNLIMITED);
    q.push(new Item(1));
    // One item is chained but the count says two, so a search that finds nothing runs out of chain
    // early and reports corruption, not a missing handle.
    q.setCountForTest(2);
    Item* out = nullptr;
    EXPECT_EQ(q.findByHandle(9, &out), kQueueCorrupt);
    EXPECT_EQ(q.clear(), kQueueCorrupt);
    q.setCountForTest(0);
    q.push(new Item(2));
    q.setCountForTest(0);
    EXPECT_EQ(q.pop(&out), kQueueCorrupt);
    // Brings the count back in line with item 2 before the queue is destroyed, so that it can be
    // freed and TearDown finds no live item.
    q.setCountForTest(1);
}

// Both handles have to agree; the event data that only the first callback carries plays no part.
// Of the three queued callbacks the first and third match and go, and the one for link 0x20000002
// stays.
TEST(CallbackItem, SameLinkByModuleAndLinkHandles) {
    CCallback a(nullptr, kCallbackLink, PDU_EVT_DATA_AVAILABLE, 0x10010000, 0x20000001, nullptr,
                nullptr);
    EXPECT_TRUE(a.isSameLink(CCallback(0x10010000, 0x20000001)));
    EXPECT_FALSE(a.isSameLink(CCallback(0x10010000, 0x20000002)));
    CItemQueue<CCallback> q(0, PDU_QUE_UNLIMITED);
    q.push(new CCallback(0x10010000, 0x20000001));
    q.push(new CCallback(0x10010000, 0x20000002));
    q.push(new CCallback(0x10010000, 0x20000001));
    EXPECT_EQ(q.removeMatching(CCallback(0x10010000, 0x20000001)), kQueueOk);
    EXPECT_EQ(q.size(), 1u);
}

TEST(EventQueueOwner, RaisesOncePerChangeFromEmptyAndLosesWhatDoesNotFit) {
    std::vector<T_PDU_EVT_DATA> raised;
    auto raise = [&](T_PDU_EVT_DATA e) { raised.push_back(e); };
    // Each event gets its own heap value. The test never deletes an event itself, not even after a
    // failed put, unlike an item refused by push.
    auto status = [](uint32_t s) {
        auto* v = static_cast<UNUM32*>(std::malloc(4));
        *v = s;
        return new CEvent(PDU_IT_STATUS, 1, nullptr, 0, v);
    };
    CItemQueue<CEvent> link(2, PDU_QUE_LIMITED);
    EXPECT_TRUE(putEventItem(&link, status(1), kLinkEventLines, 0x20000001, raise));
    EXPECT_TRUE(putEventItem(&link, status(2), kLinkEventLines, 0x20000001, raise));
    EXPECT_EQ(raised, std::vector<T_PDU_EVT_DATA>{PDU_EVT_DATA_AVAILABLE});
    // The limit is 2, so the third event is refused and reported as lost. After the clear the
    // queue is empty again and the next put raises data available: three notifications in all, as
    // the second put raised none.
    EXPECT_FALSE(putEventItem(&link, status(3), kLinkEventLines, 0x20000001, raise));
    EXPECT_EQ(raised.back(), PDU_EVT_DATA_LOST);
    link.clear();
    EXPECT_TRUE(putEventItem(&link, status(4), kLinkEventLines, 0x20000001, raise));
    EXPECT_EQ(raised.size(), 3u);
    EXPECT_EQ(raised.back(), PDU_EVT_DATA_AVAILABLE);
    // A closed queue refuses the event without any notification, so the count stays at three.
    link.closeForWriting();
    EXPECT_FALSE(putEventItem(&link, status(5), kLinkEventLines, 0x20000001, raise));
    EXPECT_EQ(raised.size(), 3u);

    // Here the second put succeeds by pushing out the first event. It returns true but still
    // reports the loss, and raises no second data available because the queue was not empty.
    CItemQueue<CEvent> circular(1, PDU_QUE_CIRCULAR);
    raised.clear();
    EXPECT_TRUE(putEventItem(&circular, status(1), kModuleEventLines, 0, raise));
    EXPECT_TRUE(putEventItem(&circular, status(2), kModuleEventLines, 0, raise));
    EXPECT_EQ(raised, (std::vector<T_PDU_EVT_DATA>{PDU_EVT_DATA_AVAILABLE, PDU_EVT_DATA_LOST}));
    EXPECT_FALSE(putEventItem(nullptr, status(3), kModuleEventLines, 0, raise));
}
