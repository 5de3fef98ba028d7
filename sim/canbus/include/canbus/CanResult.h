// Results of the simulated CAN bus, used by the client library and carried on the daemon's wire.
//
//   Ok            done
//   Timeout       nothing happened within the time-out (receive, send waiting for room)
//   Closed        the client was never opened or has been closed: use after close
//   Disconnected  the daemon closed the connection (stopped, or refused our records)
//   InvalidFrame  identifier out of range for its format, length above 8, unknown flags
//   QueueFull     the transmit window is full (the daemon's per-client queue bound)
//   UnknownBus    no bus of that name in the daemon
//   NoSimDir      VCI_SIM_DIR is not set and no socket path was given
//   ConnectFailed no daemon listens on the socket path (or the path is unusable)
//   ProtocolError a malformed or unexpected record on the daemon connection
//   AlreadyOpen   open() on a client that is open
//   InvalidArgument a bad bus name or option
//   IoError       any other socket failure (errno kept by the caller's last call)
#pragma once
#include <cstdint>

namespace canbus {

enum class CanResult : uint8_t {
    Ok = 0,
    Timeout = 1,
    Closed = 2,
    Disconnected = 3,
    InvalidFrame = 4,
    QueueFull = 5,
    UnknownBus = 6,
    NoSimDir = 7,
    ConnectFailed = 8,
    ProtocolError = 9,
    AlreadyOpen = 10,
    InvalidArgument = 11,
    IoError = 12,
};

const char* canResultText(CanResult r);

} // namespace canbus
