/*
 * Runs a derived class's run() on one thread and ends it by cooperation. stop() only changes
 * runState_, while join() also calls wake() and waits. The thread sets done_ under doneLock_ once
 * run() has returned, which is what join() waits for first.
 */
#include "pdudoip/WorkerThread.h"

#include <chrono>

#include <pducore/Logger.h>

namespace pdu {

AWorkerThread::~AWorkerThread() {
    // A derived class joins in its own destructor; this only catches a forgotten one.
    if (thread_.joinable()) thread_.detach();
}

bool AWorkerThread::start(uint32_t argument) {
    if (thread_.joinable()) return true;
    {
        std::lock_guard<std::mutex> g(doneLock_);
        // Reset before the thread exists, so a later join() does not take the done_ of an earlier
        // run for this one.
        done_ = false;
    }
    runState_ = kRunning;
    try {
        thread_ = std::thread([this, argument] {
            run(argument);
            std::lock_guard<std::mutex> g(doneLock_);
            done_ = true;
            doneSignal_.notify_all();
        });
    } catch (const std::system_error&) {
        runState_ = kStopped;
        return false;
    }
    return true;
}

bool AWorkerThread::stop() {
    runState_ = kStopped;
    return true;
}

bool AWorkerThread::join() {
    runState_ = kStopped;
    if (!thread_.joinable()) return true;
    if (onWorkerThread()) { // a thread cannot wait for itself
        thread_.detach();
        return true;
    }
    wake();
    {
        std::unique_lock<std::mutex> g(doneLock_);
        // The limit only decides whether to log; thread_.join() below still blocks until the
        // thread ends.
        if (!doneSignal_.wait_for(g, std::chrono::milliseconds(kJoinWarnMs),
                                  [this] { return done_; }))
            CLogger::getInstance().log(
                kLevelError, "DoIP worker thread has not ended after %u ms, waiting", kJoinWarnMs);
    }
    thread_.join();
    return true;
}

} // namespace pdu
