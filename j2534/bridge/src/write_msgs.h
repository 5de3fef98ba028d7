// Writing the application's messages on a channel: each message one unit on the channel's
// transport, after the ISO 15765 translations its backend and host profile call for, or cut
// into ISO-TP frames by the bridge itself on a raw CAN link.
#pragma once
#include "channel_record.h"

#include "j2534/j2534.h"

#include <cstdint>
#include <string>

namespace ptb {

// PassThruWriteMsgs.
uint32_t WriteMsgs(uint32_t channelId, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeoutMs);

// The message count behind a pointer an application of another ABI may have got wrong.
bool ReadCountGuarded(const uint32_t* pNumMsgs, uint32_t& count);
// At most 32 bytes as "0A 1B ...", " ..." when there are more.
std::string HexDumpBytes(const uint8_t* bytes, size_t length);

// Set while the read path writes its own flow-control frame: it does not switch the
// channel's automatic flow control off.
struct OwnFlowControlWrite {
    OwnFlowControlWrite();
    ~OwnFlowControlWrite();
};

} // namespace ptb
