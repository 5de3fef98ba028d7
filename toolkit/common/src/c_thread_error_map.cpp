/*
 * Keeps the last error code of each calling thread in one map keyed by the kernel thread id, under
 * a single lock; a thread that has set none reads -1.
 */
#include "tkcommon/c_thread_error_map.h"

#include <map>
#include <mutex>
#include <unistd.h>

namespace tk {
namespace {

std::mutex g_codesLock;
std::map<uint32_t, int32_t>& codes() {
    static std::map<uint32_t, int32_t> m;
    return m;
}

uint32_t threadId() {
    return uint32_t(gettid());
}

} // namespace

void C_ThreadErrorMap::Set(int32_t code) {
    std::lock_guard<std::mutex> g(g_codesLock);
    codes()[threadId()] = code;
}

int32_t C_ThreadErrorMap::Get() {
    std::lock_guard<std::mutex> g(g_codesLock);
    const auto it = codes().find(threadId());
    return it == codes().end() ? -1 : it->second;
}

} // namespace tk
