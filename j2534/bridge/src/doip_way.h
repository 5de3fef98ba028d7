// The DoIP choice of a channel connect: the bridge's own DoIP client (the native way, or the
// direct way with the D-PDU pre-steps on the module first) in place of a D-PDU logical link.
#pragma once
#include "channel_record.h"
#include "native_doip.h"

#include <cstdint>

namespace ptb {

// The client's settings from the [DoIP] section.
NativeDoipSettings NativeDoipSettingsFromConfig();

// Runs the DoIP choice for a DoIP channel under construction (ApiMutex held). True when the
// connect ends here with `result` (the record is in the table on success); false when it
// goes on with the D-PDU link.
bool ConnectDoipWay(ChannelRecord& channel, uint32_t protocolId, uint32_t* pChannelId,
                    uint32_t& result);

} // namespace ptb
