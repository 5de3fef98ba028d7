/*
 * Keeps the one process-wide server root in an atomic pointer without owning it; setting a root
 * returns the previous one, and the accessors give null while none is set.
 */
#include "tkserver/server_root.h"

#include <atomic>

namespace tk {

namespace {
std::atomic<IServerRoot*> g_root{nullptr};
}

IServerRoot* TkGetServerRoot() {
    return g_root.load(std::memory_order_acquire);
}

IServerRoot* TkSetServerRoot(IServerRoot* root) {
    return g_root.exchange(root, std::memory_order_acq_rel);
}

CConfiguration* TkRootConfiguration() {
    IServerRoot* root = TkGetServerRoot();
    return root ? root->GetConfiguration() : nullptr;
}

CMulticast* TkRootMulticast() {
    IServerRoot* root = TkGetServerRoot();
    return root ? root->GetMulticast() : nullptr;
}

} // namespace tk
