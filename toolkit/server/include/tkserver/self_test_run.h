// The progress of a running VCI self-test (SELFTEST_PROGRESS): follows the progress reading,
// and once the test has ended fetches its log and writes the self-diagnosis report into the
// report folder. The device reaches its VCI and the PC's network through ISelfTestVci.
#pragma once
#include "tkcommon/c_string.h"
#include "tkserver/self_diag.h"

#include <cstdint>

namespace tk {

class ISelfTestVci {
  public:
    virtual ~ISelfTestVci() = default;
    // The self-test progress (port 4002); the reply code.
    virtual int32_t ReadProgress(int32_t& value) = 0;
    virtual int32_t GetWorkingState() = 0;
    virtual void SetWorkingState(int32_t state) = 0;
    virtual int32_t UtaskStop() = 0;
    // A VCI file into memory.
    virtual int32_t Download(const char* vciFile, C_String& out) = 0;
    // The VCI's current folder and its file list, for the trace of a failed download.
    virtual C_String CurrentFolder() = 0;
    virtual C_String FileList() = 0;
    // The network analysis: its five texts and the reply code.
    virtual int32_t Analyse(C_String& network, C_String& casting, C_String& ping, C_String& dhcp,
                            C_String& roaming) = 0;
    // This PC: host name, adapter description and network state (empty when not known).
    virtual C_String HostName() = 0;
    virtual C_String AdapterDescription() = 0;
    virtual C_String NetworkState() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    virtual void SetLastLogFile(const char* path) = 0;
};

// Where the report goes and whose it is.
struct SelfTestReportPlace {
    const char* folder = "";
    int32_t serial = 0;
    int32_t logicalNumber = 0;
};

// The reply code of the last step (303 as 912); `progress` the last progress reading. The
// package settings of `diag` (read at SELFTEST_EXECUTE) decide on the network analysis.
int32_t TkSelfTestProgress(ISelfTestVci& vci, CSelfDiag& diag, const SelfTestReportPlace& place,
                           int32_t& progress);

} // namespace tk
