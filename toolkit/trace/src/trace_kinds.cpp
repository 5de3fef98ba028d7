/*
 * Decides from the shared mode flags whether a line of a given kind is written, and builds the
 * label in front of its text. kindEnabled tests the master flag first and then the one flag that
 * requiredFlag names for the kind. Labelling reads no flags, so it works for a kind that is
 * switched off too.
 */
#include "trace_kinds.h"

#include "vxtrace/vxtrace.h"

#include <atomic>
#include <cstdio>

namespace vxtrace {

int requiredFlag(int kind) {
    switch (kind) {
    case VXTRACE_SOCKET:
    case VXTRACE_SOCKET_DETAIL:
        return VXTRACE_MODE_SOCKET;
    case VXTRACE_MODULE_ENTRY:
    case VXTRACE_MODULE_LEAVE:
        return VXTRACE_MODE_MODULE;
    case VXTRACE_DEBUG1:
        return VXTRACE_MODE_DEBUG1;
    case VXTRACE_NETWORK_LOG:
        return VXTRACE_MODE_NETWORK_LOG;
    default:
        // The two ranges run in parallel: kind 24 is 2 above DEBUG2 and so needs flag 8 + 2 = 10.
        if (kind >= VXTRACE_DEBUG2 && kind <= VXTRACE_DEBUG6)
            return VXTRACE_MODE_DEBUG2 + (kind - VXTRACE_DEBUG2);
        // No flag of its own: such a kind, errors and unlisted values included, depends on the
        // master flag alone.
        return -1;
    }
}

namespace {

// Other processes change the flags under the trace mutex; a reader needs only a whole value.
bool flagOn(const int32_t* modeFlags, int index) {
    // The const is cast away only to form the atomic_ref; the flag is loaded and never written.
    int32_t& flag = const_cast<int32_t&>(modeFlags[index]);
    return std::atomic_ref<int32_t>(flag).load(std::memory_order_relaxed) != 0;
}

} // namespace

bool kindEnabled(const int32_t* modeFlags, int kind) {
    if (!flagOn(modeFlags, VXTRACE_MODE_MASTER)) return false;
    const int flag = requiredFlag(kind);
    return flag < 0 || flagOn(modeFlags, flag);
}

std::string kindLabel(int kind, size_t textLength) {
    // The longest label, "SEND BUFFER" with an 11-character number, takes 31 characters and the
    // null.
    char buf[40];
    const int len = int(textLength);
    switch (kind) {
    case VXTRACE_SEND:
        // The padding makes this label 18 characters wide up to 99999 bytes, like the fixed labels
        // below, so texts line up.
        std::snprintf(buf, sizeof buf, "SEND %5d bytes; ", len);
        return buf;
    case VXTRACE_RECV:
        std::snprintf(buf, sizeof buf, "RECV %5d bytes; ", len);
        return buf;
    case VXTRACE_SEND_BUFFER:
        std::snprintf(buf, sizeof buf, "SEND BUFFER %d bytes; ", len);
        return buf;
    case VXTRACE_SOCKET:
        return "SOCKET          ; ";
    case VXTRACE_MODULE_ENTRY:
        return "MODULE ENTRY => ; ";
    case VXTRACE_MODULE_LEAVE:
        return "MODULE LEAVE <= ; ";
    case VXTRACE_DEBUG1:
        return "DEBUG1          ; ";
    case VXTRACE_MULTICAST:
        return "MULTICAST       ; ";
    case VXTRACE_SOCKET_DETAIL:
    case VXTRACE_NETWORK_LOG:
        return std::string();
    case VXTRACE_INFORMATION:
        return "INFORMATION     ; ";
    case VXTRACE_WARNING:
        return "WARNING         ; ";
    case VXTRACE_ERROR:
        return "ERROR           ; ";
    default:
        if (kind >= VXTRACE_DEBUG2 && kind <= VXTRACE_DEBUG6) {
            std::snprintf(buf, sizeof buf, "DEBUG%d          ; ", kind - 20);
            return buf;
        }
        std::snprintf(buf, sizeof buf, "BYTES %10d; ", len);
        return buf;
    }
}

} // namespace vxtrace
