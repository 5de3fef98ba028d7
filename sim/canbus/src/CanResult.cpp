/*
 * Maps each CanResult to a short English phrase for messages; the strings are literals, so callers
 * can keep the pointer and must not free it.
 */
#include "canbus/CanResult.h"

namespace canbus {

const char* canResultText(CanResult r) {
    switch (r) {
    case CanResult::Ok:
        return "ok";
    case CanResult::Timeout:
        return "timed out";
    case CanResult::Closed:
        return "client is closed";
    case CanResult::Disconnected:
        return "daemon closed the connection";
    case CanResult::InvalidFrame:
        return "invalid frame";
    case CanResult::QueueFull:
        return "transmit queue full";
    case CanResult::UnknownBus:
        return "unknown bus";
    case CanResult::NoSimDir:
        return "VCI_SIM_DIR is not set";
    case CanResult::ConnectFailed:
        return "cannot connect to canbusd";
    case CanResult::ProtocolError:
        return "protocol error";
    case CanResult::AlreadyOpen:
        return "already open";
    case CanResult::InvalidArgument:
        return "invalid argument";
    case CanResult::IoError:
        return "i/o error";
    }
    // Reached only by a value outside the listed cases, such as an integer cast to the enum, so
    // the caller gets text and not a null pointer.
    return "unknown result";
}

} // namespace canbus
