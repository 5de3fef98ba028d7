// Reading messages of a channel: at most one per call, fetched at the moment of the call from
// the channel's source (the bridge's own DoIP client, its software ISO-TP receiver on a raw CAN
// link, or the D-PDU link with its CAN-header, flow-control and filter steps). The bridge keeps
// no receive queue of its own.
#pragma once
#include "j2534/j2534.h"

#include <cstdint>

namespace ptb {

// PassThruReadMsgs.
uint32_t ReadMsgs(uint32_t channelId, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeoutMs);

} // namespace ptb
