// The data of a channel over its D-PDU logical link: one send-and-receive primitive per
// request, one result per receive, and the VCI's battery voltage. They run outside the API
// lock and hold a share of the link entry for the whole call.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ptb {

// Starts one primitive with the frame (reshaped when the link has no raw mode); does not wait.
bool Dpdu_Send(uint32_t linkHandle, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
               std::string& error);
// One response as the library delivered it; false with `error` set, or empty when the time
// ran out quietly.
bool Dpdu_Receive(uint32_t linkHandle, std::vector<uint8_t>& data, uint32_t timeoutMs,
                  std::string& error);
bool Dpdu_ReadVBatt(uint32_t moduleHandle, uint32_t& millivolts, std::string& error);

// Asks the library to call the bridge when an event of the link is queued; true when it will.
bool WatchLinkEvents(uint32_t hMod, uint32_t hCll);
// A reference to the bridge's own loaded file (none when it is not a loaded library): while a
// watched link holds one, a host that unloads the bridge with the link still open leaves the
// callback's code in place (the library takes a connected link's callback no more).
std::shared_ptr<void> PinOwnLibrary();

} // namespace ptb
