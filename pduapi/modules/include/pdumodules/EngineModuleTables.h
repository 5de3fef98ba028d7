// The constant tables of the EFLO, TRX4410 and Zephra modules.
#pragma once
#include <vector>

#include "pdumodules/ModuleBase.h"

namespace pdu {

constexpr uint32_t kEfloProtocolCount = 11;
constexpr uint32_t kVenduraProtocolCount = 10; // the EFLO table without drive control
constexpr uint32_t kEfloIoCtlCount = 14;
extern const NameIdRow kEfloProtocols[kEfloProtocolCount];
extern const NameIdRow kEfloIoCtls[kEfloIoCtlCount];
constexpr uint32_t kZephraProtocolCount = 4;
constexpr uint32_t kZephraIoCtlCount = 13;
extern const NameIdRow kZephraProtocols[kZephraProtocolCount];
extern const NameIdRow kZephraIoCtls[kZephraIoCtlCount];

std::vector<ResourceRow> efloResourceRows();    // 22
std::vector<ResourceRow> venduraResourceRows(); // 17
std::vector<ResourceRow> zephraResourceRows();  // 10

} // namespace pdu
