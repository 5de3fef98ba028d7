// Periodic messages and message filters of a channel: the lists live in the channel record;
// one thread per process sends the due periodic messages through the write path.
#pragma once
#include "channel_record.h"

#include "j2534/j2534.h"

#include <cstdint>
#include <vector>

namespace ptb {

uint32_t StartPeriodicMsg(uint32_t channelId, const PASSTHRU_MSG* pMsg, uint32_t* pMsgId,
                          uint32_t intervalMs);
uint32_t StopPeriodicMsg(uint32_t channelId, uint32_t msgId);
uint32_t StartMsgFilter(uint32_t channelId, uint32_t filterType, const PASSTHRU_MSG* pMask,
                        const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                        uint32_t* pFilterId);
uint32_t StopMsgFilter(uint32_t channelId, uint32_t filterId);

bool FilterMatches(const PASSTHRU_MSG& message, const PASSTHRU_MSG& mask,
                   const PASSTHRU_MSG& pattern);
// The read rule: dropped when pass-type filters exist and none matches, or a block matches.
bool PassesFilters(const std::vector<MsgFilterEntry>& filters, const PASSTHRU_MSG& message);

// Stops and joins the periodic thread; the library calls it before it is unmapped.
void StopPeriodicThread();

} // namespace ptb
