#include "tkserver/multicast.h"

namespace tk {

CMulticast::CMulticast() = default;
CMulticast::~CMulticast() = default;

void CMulticast::SetMcBcMode(int32_t flags) {
    flags_ = flags;
}

int32_t CMulticast::GetMcBcMode() const {
    return flags_;
}

void CMulticast::Start(uint32_t, bool) {}
void CMulticast::Stop() {}

bool CMulticast::WaitFirstPass() {
    return true;
}

void CMulticast::Refresh() {}
void CMulticast::PostponePass() {}
void CMulticast::DoPerformMC(int32_t, int32_t) {}

} // namespace tk
