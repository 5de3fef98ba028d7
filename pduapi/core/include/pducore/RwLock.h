// A reader-writer lock that lets a waiting writer in before new readers, so that PDUConstruct
// and PDUDestruct are not starved by threads that call other exports in a loop. Readers must
// not take it again while they hold it.
#pragma once
#include <pthread.h>

namespace pdu {

class CRwLock {
  public:
    CRwLock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~CRwLock() { pthread_rwlock_destroy(&lock_); }
    CRwLock(const CRwLock&) = delete;
    CRwLock& operator=(const CRwLock&) = delete;

    void lock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

  private:
    pthread_rwlock_t lock_;
};

} // namespace pdu
