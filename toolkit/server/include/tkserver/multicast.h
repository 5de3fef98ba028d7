// The network discovery: periodic and targeted searches for network VCIs, merged into the
// device list.
// Stand-in until the discovery is built: it keeps its cast mode and never searches.
#pragma once
#include <cstdint>

namespace tk {

class CMulticast {
  public:
    CMulticast();
    virtual ~CMulticast();
    CMulticast(const CMulticast&) = delete;
    CMulticast& operator=(const CMulticast&) = delete;

    void SetMcBcMode(int32_t flags);
    int32_t GetMcBcMode() const;
    void Start(uint32_t interval, bool watcher);
    void Stop();
    bool WaitFirstPass();
    void Refresh();
    void PostponePass();
    void DoPerformMC(int32_t key, int32_t repeat);

  private:
    int32_t flags_ = 0x33;
};

} // namespace tk
