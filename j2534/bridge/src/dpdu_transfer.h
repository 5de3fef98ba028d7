// The data of a channel over its D-PDU logical link: one send-and-receive primitive per
// request, one result per receive, and the VCI's battery voltage. They run outside the API
// lock and hold a share of the link entry for the whole call.
#pragma once
#include <cstdint>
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

} // namespace ptb
