#include "tkserver/zephra_find.h"

namespace tk {

CZephraConnectFind::CZephraConnectFind() = default;
CZephraConnectFind::~CZephraConnectFind() = default;

void CZephraConnectFind::Start(uint32_t) {}
void CZephraConnectFind::Stop() {}

int32_t CZephraConnectFind::RunApplication(int32_t, bool) {
    return 1;
}

int32_t CZephraConnectFind::ExecuteKeyfinder(int32_t) {
    return 0;
}

} // namespace tk
