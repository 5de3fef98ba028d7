// The bridge's own DoIP client as the device frame sees it: one session per DoIP channel,
// owned by its channel record.
#pragma once

namespace ptb {

struct NativeDoipSession;

// Stops the session (its socket and its receive thread), frees it and clears the pointer.
void DoipClose(NativeDoipSession*& session);

} // namespace ptb
