// The queue of the library for event items, callbacks, primitives and module messages: an
// intrusive chain with a capacity and an overflow mode, closable for reading and writing.
// No operation calls out (dispose functions, destructors) while it holds the queue's mutex.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include <pduapi/pdu_api.h>

namespace pdu {

class IQueueAble {
  public:
    // A queue hands out its first item only when that item is ready.
    virtual bool isReady() const { return true; }
    virtual bool matches(uint32_t, uint32_t, uint32_t) const { return false; }

    uint32_t handle() const { return handle_; }
    void setHandle(uint32_t h) { handle_ = h; }

  protected:
    IQueueAble() = default;
    ~IQueueAble() = default; // items are deleted through their concrete class

  private:
    template <class T> friend class CItemQueue;
    uint32_t handle_ = 0;
    IQueueAble* next_ = nullptr;
};

enum QueueResult : uint8_t {
    kQueueOk = 0,
    kQueueOldestDropped = 1, // circular: the oldest item was thrown away
    kQueueFull = 2,          // limited: the new item was not taken
    kQueueNullArgument = 3,
    kQueueEmpty = 4,
    kQueueNotReadable = 5, // closed for reading, or the first item is not ready
    kQueueNotWritable = 6,
    kQueueNotFound = 7,
    kQueueCorrupt = 8, // the count and the chain disagree
};

template <class T> class CItemQueue {
  public:
    using DisposeFn = void (*)(void* owner, T* item);

    CItemQueue(uint32_t capacity, uint32_t mode, void* owner = nullptr, DisposeFn dispose = nullptr)
        : capacity_(capacity), mode_(mode), owner_(owner), dispose_(dispose) {}
    ~CItemQueue() { clear(); }
    CItemQueue(const CItemQueue&) = delete;
    CItemQueue& operator=(const CItemQueue&) = delete;

    uint8_t push(T* item) {
        if (!item) return kQueueNullArgument;
        if (closedWrite_) return kQueueNotWritable;
        T* dropped = nullptr;
        uint8_t result = kQueueOk;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (mode_ != PDU_QUE_UNLIMITED && count_ >= capacity_) {
                if (mode_ == PDU_QUE_LIMITED) return kQueueFull;
                dropped = unlinkHeadLocked();
                if (dropped)
                    result = kQueueOldestDropped; // the count stays
                else if (count_ > 0)
                    return kQueueCorrupt;
                else
                    ++count_; // capacity 0: the queue still keeps the newest item
            } else {
                ++count_;
            }
            item->next_ = nullptr;
            if (tail_)
                tail_->next_ = item;
            else
                head_ = item;
            tail_ = item;
        }
        if (dropped) disposeItem(dropped);
        return result;
    }

    uint8_t pop(T** out) {
        if (!out) return kQueueNullArgument;
        if (closedRead_) return kQueueNotReadable;
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == 0) {
            *out = nullptr;
            return head_ ? kQueueCorrupt : kQueueEmpty;
        }
        if (!head_) return kQueueCorrupt;
        if (!static_cast<T*>(head_)->isReady()) return kQueueNotReadable;
        T* item = static_cast<T*>(head_);
        head_ = item->next_;
        if (!head_) tail_ = nullptr;
        item->next_ = nullptr;
        --count_;
        *out = item;
        return kQueueOk;
    }

    bool isEmpty() const { return count_ == 0; }
    uint32_t size() const { return count_; }
    bool isFull() const { return mode_ != PDU_QUE_UNLIMITED && count_ >= capacity_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t mode() const { return mode_; }

    uint8_t findByHandle(uint32_t handle, T** out) {
        if (!out) return kQueueNullArgument;
        std::lock_guard<std::mutex> lock(mutex_);
        IQueueAble* prev = nullptr;
        return findLocked(handle, out, prev);
    }

    uint8_t removeByHandle(uint32_t handle, T** out) {
        if (!out) return kQueueNullArgument;
        std::lock_guard<std::mutex> lock(mutex_);
        IQueueAble* prev = nullptr;
        const uint8_t r = findLocked(handle, out, prev);
        if (r == kQueueOk) unlinkLocked(*out, prev);
        return r;
    }

    uint8_t deleteByHandle(uint32_t handle) {
        T* item = nullptr;
        const uint8_t r = removeByHandle(handle, &item);
        if (r == kQueueOk) disposeItem(item);
        return r == kQueueOk ? kQueueOk : kQueueNotFound;
    }

    // Unlinks and disposes every item for which item->isSameLink(key) holds.
    template <class K> uint8_t removeMatching(const K& key) {
        T* gone = nullptr; // a private chain of the removed items
        {
            std::lock_guard<std::mutex> lock(mutex_);
            IQueueAble* prev = nullptr;
            IQueueAble* p = head_;
            while (p) {
                IQueueAble* next = p->next_;
                if (static_cast<T*>(p)->isSameLink(key)) {
                    unlinkLocked(static_cast<T*>(p), prev);
                    p->next_ = gone;
                    gone = static_cast<T*>(p);
                } else {
                    prev = p;
                }
                p = next;
            }
        }
        const uint8_t r = gone ? kQueueOk : kQueueNotFound;
        while (gone) {
            T* next = static_cast<T*>(gone->next_);
            gone->next_ = nullptr;
            disposeItem(gone);
            gone = next;
        }
        return r;
    }

    // Disposes every item; the open and closed flags are as they were before.
    uint8_t clear() {
        IQueueAble* chain;
        uint32_t count;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chain = head_;
            count = count_;
            head_ = tail_ = nullptr;
            count_ = 0;
        }
        uint32_t n = 0;
        while (chain) {
            IQueueAble* next = chain->next_;
            chain->next_ = nullptr;
            disposeItem(static_cast<T*>(chain));
            chain = next;
            ++n;
        }
        return n == count ? kQueueOk : kQueueCorrupt;
    }

    void closeForReading() { closedRead_ = true; }
    void openForReading() { closedRead_ = false; }
    void closeForWriting() { closedWrite_ = true; }
    void openForWriting() { closedWrite_ = false; }
    bool isClosedForReading() const { return closedRead_; }
    bool isClosedForWriting() const { return closedWrite_; }

    // Test seam: lets a test make the count disagree with the chain.
    void setCountForTest(uint32_t n) { count_ = n; }

  private:
    T* unlinkHeadLocked() {
        T* item = static_cast<T*>(head_);
        if (!item) return nullptr;
        head_ = item->next_;
        if (!head_) tail_ = nullptr;
        item->next_ = nullptr;
        return item;
    }

    uint8_t findLocked(uint32_t handle, T** out, IQueueAble*& prev) {
        *out = nullptr;
        IQueueAble* p = head_;
        prev = nullptr;
        for (uint32_t i = 0; i < count_; ++i) {
            if (!p) return kQueueCorrupt;
            if (p->handle_ == handle) {
                *out = static_cast<T*>(p);
                return kQueueOk;
            }
            prev = p;
            p = p->next_;
        }
        return kQueueNotFound;
    }

    void unlinkLocked(T* item, IQueueAble* prev) {
        if (prev)
            prev->next_ = item->next_;
        else
            head_ = item->next_;
        if (tail_ == item) tail_ = prev;
        item->next_ = nullptr;
        --count_;
    }

    void disposeItem(T* item) {
        if (dispose_)
            dispose_(owner_, item);
        else
            delete item;
    }

    uint32_t capacity_;
    uint32_t mode_;
    std::atomic<uint32_t> count_{0};
    void* owner_;
    std::atomic<bool> closedRead_{false};
    std::atomic<bool> closedWrite_{false};
    IQueueAble* head_ = nullptr;
    IQueueAble* tail_ = nullptr;
    DisposeFn dispose_;
    std::mutex mutex_;
};

} // namespace pdu
