// Opening a J2534 channel: protocol checks, the D-PDU API and VCI module brought up on first
// use, the logical link chosen by name and opened, the ISO 15765 identifiers set through
// ComParams or the channel moved onto a raw CAN link with the bridge's own ISO-TP.
#pragma once
#include "channel_record.h"

#include <cstdint>

namespace ptb {

// PassThruConnect: a J2534 result code; the call trace frames it.
uint32_t ConnectChannel(uint32_t deviceId, uint32_t protocolId, uint32_t flags, uint32_t baudRate,
                        uint32_t* pChannelId);

// PassThruDisconnect: the channel's link (or DoIP session) closed and its record removed.
uint32_t DisconnectChannel(uint32_t channelId);

// Reopens an ISO 15765 channel's link as the raw CAN link of its baud rate. False with
// LastErrorText set and *pChannelId 0 when the raw link cannot be opened.
bool Iso15765RawCanFallback(ChannelRecord& channel, uint32_t protocolId, uint32_t* pChannelId);

} // namespace ptb
