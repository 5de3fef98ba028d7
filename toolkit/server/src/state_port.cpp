/*
 * A CStatePort that scans nothing and reports its first pass as done.
 */
#include "tkserver/state_port.h"

namespace tk {

CStatePort::CStatePort() = default;
CStatePort::~CStatePort() = default;

void CStatePort::Init() {}
void CStatePort::Stop() {}

bool CStatePort::WaitFirstPass() {
    return true;
}

} // namespace tk
