// Sessions have no socket or thread yet: closing one only frees it, and nothing arrives on it.
#include "native_doip.h"

namespace ptb {

struct NativeDoipSession {};

void DoipClose(NativeDoipSession*& session) {
    delete session;
    session = nullptr;
}

bool DoipReceive(NativeDoipSession* /*session*/, std::vector<uint8_t>& data, uint32_t /*timeoutMs*/,
                 std::string& error) {
    data.clear();
    error = "NativeDoIP: channel not initialized";
    return false;
}

} // namespace ptb
