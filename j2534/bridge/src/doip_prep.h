// DoIP preparation on a connected D-PDU module: the Ethernet activation line, vehicle
// identification and the DoIP entity module; locator shutdown; the first communication loss.
// IOCTLs are looked up by name so any D-PDU library can serve them.
#pragma once
#include <cstdint>
#include <string>

namespace ptb {

bool LookupIoCtlId(const char* name, uint32_t& id);
bool SetEthSwitchState(uint32_t hMod, uint32_t id, uint32_t state);
bool EnableEthSwitch(uint32_t hMod);
void DisableEthSwitch(uint32_t hMod);
void StopLocatorAndDiscovery(uint32_t hMod);
bool RequestVehicleId(uint32_t hMod);
void RunVehicleIdStep(uint32_t hMod);
bool ConnectDoipEntityModule(uint32_t& hMod);
bool Dpdu_RunDoipPreSteps(uint32_t moduleHandle, std::string& error);
void DetectCommLost(const char* operation, int32_t code);

} // namespace ptb
