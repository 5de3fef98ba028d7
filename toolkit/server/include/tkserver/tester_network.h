// The PC's network state as text: its addresses, its interfaces and the WLAN networks they see,
// written into the network log when a connection fails or into the tester part of a
// self-diagnosis report. The PC's network is read through ITesterNetwork.
#pragma once
#include "tkcommon/c_string.h"

#include <cstdint>

namespace tk {

// The network log's trace kind.
constexpr int kTraceNetworkLog = 92;

class ITesterNetwork {
  public:
    virtual ~ITesterNetwork() = default;
    // All addresses of the PC ("address/prefix#type;...").
    virtual C_String AllAddresses() = 0;
    // The description of interface `index` (from 0); empty past the last one.
    virtual C_String InterfaceDescription(int32_t index) = 0;
    // The WLAN description of interface `index`: fields separated by tabs or line feeds.
    virtual C_String WlanDescription(int32_t index) = 0;
};

// Into `text` when given (and then, unless noEvent, each line as an event-log record), else
// into the network log when it is active.
void TkTraceNetworkState(ITesterNetwork& network, C_String* text, bool noEvent);

} // namespace tk
