// The client process bound to a channel, held so that a process id the system hands out again
// never counts as the old client: a pidfd where the system has them, else the id together with
// the process's start time.
#pragma once
#include <cstdint>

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
    bool IsOpen() const { return pid_ != 0; }
    // Whether the process that was opened still runs.
    bool IsActive() const;

  private:
    uint32_t pid_ = 0;
    int pidfd_ = -1;
    uint64_t startTime_ = 0;
};

} // namespace tk
