// PassThruIoctl: configuration parameters kept in the channel record (a few of them change the
// bridge's behaviour), the battery voltage from the VCI with a configured fallback, the
// ignition state, and the K-Line initialisations accepted without action.
#pragma once
#include <cstdint>

namespace ptb {

uint32_t Ioctl(uint32_t channelId, uint32_t ioctlId, void* pInput, void* pOutput);

} // namespace ptb
