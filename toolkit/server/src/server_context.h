// What the server's sources reach through the server root: its configuration and the name its
// trace lines carry.
#pragma once
#include "tkcommon/tk_trace.h"
#include "tkserver/configuration.h"
#include "tkserver/server_root.h"

namespace tk {

// Null while no server root is set.
inline CConfiguration* configuration() {
    IServerRoot* root = TkGetServerRoot();
    return root ? root->GetConfiguration() : nullptr;
}

inline void setTraceModule() {
    if (TkTraceControl().setModule) TkTraceControl().setModule("ToolkitServer");
}

} // namespace tk
