// The 04.04 bridge beside the shim: its path derived from the shim's own file name, loaded on
// first use with all of its fourteen functions, and released when the shim goes.
#pragma once
#include "j2534/j2534_0202.h"

#include <string>

namespace shim {

struct BridgeEntryPoints {
    PTOPEN open = nullptr;
    PTCLOSE close = nullptr;
    PTCONNECT connect = nullptr;
    PTDISCONNECT disconnect = nullptr;
    PTREADMSGS readMsgs = nullptr;
    PTWRITEMSGS writeMsgs = nullptr;
    PTSTARTPERIODICMSG startPeriodicMsg = nullptr;
    PTSTOPPERIODICMSG stopPeriodicMsg = nullptr;
    PTSTARTMSGFILTER startMsgFilter = nullptr;
    PTSTOPMSGFILTER stopMsgFilter = nullptr;
    PTSETPROGRAMMINGVOLTAGE setProgrammingVoltage = nullptr;
    PTREADVERSION readVersion = nullptr;
    PTGETLASTERROR getLastError = nullptr;
    PTIOCTL ioctl = nullptr;
};

// The shim's own path with "_0202" removed in front of a final ".so" (compared without regard
// to case); the path unchanged when it has no such ending; empty when unknown.
std::string ResolveSiblingPath();
// The same derivation on a given path.
std::string SiblingPathOf(const std::string& ownPath);

// Loaded module and entry points, or a failure that leaves nothing behind. Callers hold the
// shim's lock.
bool EnsureSiblingLoaded(std::string& error);
bool SiblingLoaded();
const BridgeEntryPoints& Sibling();
void UnloadSibling();

} // namespace shim
