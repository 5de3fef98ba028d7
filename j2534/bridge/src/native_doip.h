// The bridge's own DoIP client as the device frame sees it: one session per DoIP channel,
// owned by its channel record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ptb {

struct NativeDoipSession;

// Stops the session (its socket and its receive thread), frees it and clears the pointer.
void DoipClose(NativeDoipSession*& session);

// The read path's source on a DoIP channel: the user data of the oldest diagnostic message the
// session received, waiting at most timeoutMs. False with an error text that ends in "timeout",
// "channel not initialized" or "connection closed". It runs outside ApiMutex on the session of a
// copied channel record, so a close on another thread must not free a session it still uses.
bool DoipReceive(NativeDoipSession* session, std::vector<uint8_t>& data, uint32_t timeoutMs,
                 std::string& error);

} // namespace ptb
