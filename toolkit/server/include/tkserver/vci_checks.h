// Reachability checks of a network VCI: the ping verification of the device list's ping
// thread, the discovery-record query of remote VCIs and the connection-quality check before an
// update check or an application start. The device hands in its counters and reaches the
// network through small interfaces, so the rules can be followed without a network.
#pragma once
#include <cstdint>

namespace tk {

// The device's visibility and ping counters; ping -1 waits for its first verification.
struct VciReachability {
    int32_t visibility = 0;
    int32_t ping = -1;
};

class IVciPinger {
  public:
    virtual ~IVciPinger() = default;
    // The round-trip time in milliseconds, -1 when no answer came.
    virtual int32_t Ping(const char* address, int32_t timeoutMs, int32_t count) = 0;
};

class IRemoteRecordQuery {
  public:
    virtual ~IRemoteRecordQuery() = default;
    // Asks the VCI for its discovery record (CONN GETMCINFO on a temporary handle) and takes it
    // into the device under the device lock; false when the query fails.
    virtual bool QueryAndTakeIn() = 0;
};

// The device to check: logical number and address text (empty when unknown).
struct VciCheckSubject {
    int32_t logicalNumber = 0;
    const char* address = "";
    bool remote = false;
};

bool TkPingVerifyIP(VciReachability& state, const VciCheckSubject& vci, IVciPinger& pinger);
bool TkVerifyRemoteConnection(VciReachability& state, const VciCheckSubject& vci, bool visibleOnly,
                              IRemoteRecordQuery& query);
// False (and an event-log record) when two pings are slower than 300 ms or fail.
bool TkConnectionQualityCheck(const VciCheckSubject& vci, int32_t command, IVciPinger& pinger);

} // namespace tk
