// The small adjustments with which connect, write, read and send paths meet the host profiles:
// default identifiers from the [QRT] pairs, the Zephra identifier check, the QRT wake-up of a
// new ISO 15765 channel and the response PASS filters installed at connect.
#pragma once
#include "channel_record.h"

#include <cstdint>

namespace ptb {

// PCMflash compatibility switched on, with the host detected or the preset applied.
bool IsPcmflashCompat();

// The request and response ids of the first [QRT] Pairs entry, else 0x7E0 and 0x7E8.
uint32_t DefaultTxId();
uint32_t DefaultRxId();
// Under the Zephra profile, implausible ids are replaced by the defaults.
void CheckZephraTxId(uint32_t& txId, uint32_t& rxId);

// Whether the QRT wake-up is still to be sent on this channel (profile, protocol, link,
// connected module). Call with ApiMutex held.
bool QrtWakeupDue(const ChannelRecord& channel);
// The wake-up frames on the channel's link (02 10 03, then 02 3E 00 as configured), each
// followed by [QRT] InjectDelayMs; results are not checked.
void SendQrtWakeup(const ChannelRecord& channel);
// Sends the wake-up when it is due and marks the channel as woken up.
void RunQrtWakeup(ChannelRecord& channel);

void AddResponsePassFilter(ChannelRecord& channel, uint32_t responseId, uint32_t mask);
// One PASS filter per [QRT] pair's response id, else 0x7E8 under the masks 0x7FF and 0x7F8.
void InstallResponsePassFilters(ChannelRecord& channel);

} // namespace ptb
