// The client process bound to a channel, held so that a process id the system hands out again
// never counts as the old client: a pidfd where the system has them, else the id together with
// the process's start time. The request threads bind and release it while the supervision
// thread checks it, so every call is one step under the object's own lock: a descriptor is
// never polled or closed after another thread closed it (and the system handed it out again).
#pragma once
#include <cstdint>
#include <mutex>

namespace tk {

class CClientProcess {
  public:
    CClientProcess() = default;
    ~CClientProcess() { Close(); }
    CClientProcess(const CClientProcess&) = delete;
    CClientProcess& operator=(const CClientProcess&) = delete;

    // False when no process of that id runs.
    bool Open(uint32_t pid);
    void Close();
    bool IsOpen() const;
    // Whether the process that was opened still runs.
    bool IsActive() const;
    // Closes it if the process that was opened has ended, giving its id; false while it runs
    // or when none is open.
    bool CloseIfEnded(uint32_t& endedPid);

  private:
    void closeLocked();
    bool activeLocked() const;

    mutable std::mutex m_;
    uint32_t pid_ = 0;
    int pidfd_ = -1;
    uint64_t startTime_ = 0;
};

} // namespace tk
