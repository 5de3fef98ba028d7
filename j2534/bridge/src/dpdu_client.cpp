// Until the D-PDU library binding is in place the client has no library to reach: it can
// neither initialise nor open a module, and closing has nothing to release.
#include "dpdu_client.h"

namespace ptb {

bool Dpdu_Init(std::string& error) {
    error = "D-PDU API library binding not available";
    return false;
}

void Dpdu_Shutdown(bool) {}

bool Dpdu_OpenModule(uint32_t& moduleHandle, std::string& error) {
    moduleHandle = 0;
    error = "D-PDU API library binding not available";
    return false;
}

void Dpdu_CloseModule(uint32_t) {}

void Dpdu_CloseLink(uint32_t) {}

} // namespace ptb
