#include "legacydrv/tl_local_slave_thread.h"

void TLSlaveCheckAbort(TLChannelContext* channel) {
    if (!channel || !channel->terminate.load(std::memory_order_acquire)) return;
    if (!channel->slaveRunning.load() || channel->local.inRecovery.load()) return;
    if (!OSIsCurrentThread(channel->slaveThreadId.load())) return;
    throw TLSlaveAbort{channel};
}
