// The constant tables of the Podlink module.
#pragma once
#include <vector>

#include "pdumodules/ModuleBase.h"

namespace pdu {

constexpr uint32_t kCrvxProtocolCount = 9;
constexpr uint32_t kCrvxIoCtlCount = 17;
extern const NameIdRow kCrvxProtocols[kCrvxProtocolCount];
extern const NameIdRow kCrvxIoCtls[kCrvxIoCtlCount];
// 68 resources: 19 CAN rows, 48 K-Line rows and the CAN monitor.
std::vector<ResourceRow> crvxResourceRows();

} // namespace pdu
