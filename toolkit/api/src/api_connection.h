// The process's server object for the length of one export or glue call: taken from the
// registry, handed back when the call ends. Without a connection the record holds the error.
#pragma once
#include "tkcommon/c_api_call.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"

namespace tk {

class TkApiConnection {
  public:
    // With check, a registry that lost its server object builds it again first.
    explicit TkApiConnection(C_ApiCall& record, bool check = false)
        : server_(TkToolkitServer().GetConnection(record, check)) {}
    ~TkApiConnection() {
        if (server_) TkToolkitServer().ReleaseConnection(server_);
    }
    TkApiConnection(const TkApiConnection&) = delete;
    TkApiConnection& operator=(const TkApiConnection&) = delete;
    CToolkit* operator->() const { return server_; }
    explicit operator bool() const { return server_ != nullptr; }

  private:
    CToolkit* server_;
};

} // namespace tk
