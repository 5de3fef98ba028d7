// One call of a network VCI device's interface-library wrapper: the call record named after the
// wrapper, its place in the command lock's entry counter while it talks to the library, the
// guard that keeps display and WLAN commands away from boards that are not Podlink VCIs, and
// the reply code of the handle taken into the record.
#pragma once
#include "tkcommon/c_api_call.h"
#include "tkserver/device_podlink.h"

#include <string>

namespace tk {

class CPodlinkCall {
  public:
    // name: the wrapper's own name; the record bears the class name in front of it.
    CPodlinkCall(CDevice_Podlink& device, const char* name, bool traceEntry);
    ~CPodlinkCall();
    CPodlinkCall(const CPodlinkCall&) = delete;
    CPodlinkCall& operator=(const CPodlinkCall&) = delete;

    // For a board that is not a Podlink VCI: 191 into the record, true (nothing may be sent).
    bool Refused();
    // Counts the call in the entry counter until it ends; waits while a close holds the lock.
    void Count();
    // The reply code the handle holds now (304 for no handle), stored in the record.
    int32_t Take(VciHandle handle);
    // A code of the wrapper's own.
    int32_t Store(int32_t code);
    // The low 16 bits of the stored result.
    int32_t Result() const { return int32_t(call_.GetCode()); }
    C_ApiCall& Record() { return call_; }
    const char* Name() const { return name_.c_str(); }

  private:
    CDevice_Podlink& device_;
    std::string name_;
    C_ApiCall call_;
    bool counted_ = false;
};

// The common frame on a handle: the guard when asked, the count, the export, its reply code.
template <class Send> int32_t TkPodlinkSend(CPodlinkCall& c, VciHandle h, bool guarded, Send send) {
    if (guarded && c.Refused()) return c.Result();
    c.Count();
    send(h);
    c.Take(h);
    return c.Result();
}

// 0 and 100 to 199.
inline bool TkIsReplySuccess(int32_t code) {
    return code == 0 || (code >= 100 && code <= 199);
}

// "a.b.c.d" of an address whose first octet is the top byte.
std::string TkDottedAddress(uint32_t address);
// The trace sink that every handle of the class gets.
int32_t TkPodlinkTraceCallback(int32_t kind, const char* text, int32_t length, const char* address,
                               int32_t number, int32_t socket, const char* header);

} // namespace tk
