// The bridge's D-PDU client as the device frame calls it: bring the API up and down, connect
// a VCI module. Each reports a flag and its reason in `error`. Links: link_open.h.
#pragma once
#include <cstdint>
#include <string>

namespace ptb {

bool Dpdu_Init(std::string& error);
// Takes the D-PDU side down; with keepLoaded false the library is unloaded as well.
void Dpdu_Shutdown(bool keepLoaded);
// A bridge module handle (never the D-PDU one) in `moduleHandle`.
bool Dpdu_OpenModule(uint32_t& moduleHandle, std::string& error);
bool Dpdu_CloseModule(uint32_t moduleHandle, std::string& error);

} // namespace ptb
