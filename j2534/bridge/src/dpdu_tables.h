// The bridge's own handles for D-PDU modules and logical links: small numbers counted from 1
// and never reused; the D-PDU handles live only inside the entries. Used under the API lock.
#pragma once
#include <cstdint>
#include <map>

namespace ptb {

struct BridgeLink {
    uint32_t hMod = 0;
    uint32_t hCll = 0;
    uint8_t dpduRawMode = 0;
};

std::map<uint32_t, uint32_t>& DpduModuleTable();   // bridge module handle -> hMod
std::map<uint32_t, BridgeLink>& BridgeLinkTable(); // bridge link handle -> link
uint32_t NextModuleHandle();
uint32_t NextLinkHandle();

bool GetLinkRawMode(uint32_t linkHandle, uint8_t& rawMode);

} // namespace ptb
