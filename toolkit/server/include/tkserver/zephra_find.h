// The finder of Zephra VCIs through their outside connect library.
// Stand-in until the finder is built: no library is loaded, nothing is found.
#pragma once
#include <cstdint>

namespace tk {

class CZephraConnectFind {
  public:
    CZephraConnectFind();
    virtual ~CZephraConnectFind();
    CZephraConnectFind(const CZephraConnectFind&) = delete;
    CZephraConnectFind& operator=(const CZephraConnectFind&) = delete;

    void Start(uint32_t interval);
    // Stops the thread and unloads the library.
    void Stop();
    // 1 without a loaded library.
    int32_t RunApplication(int32_t serialNumber, bool start);
    // 0 without a loaded library.
    int32_t ExecuteKeyfinder(int32_t serialNumber);
};

} // namespace tk
