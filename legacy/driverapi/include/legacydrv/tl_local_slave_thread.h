// The local TL slave's thread of a channel: how a running protocol is unwound to the thread's
// recovery point when the channel is reset or released. The recovery point is the slave
// thread's own handler of TLSlaveAbort; the unwind is that exception, thrown only in the
// channel's slave thread.
#pragma once
#include "legacydrv/tl_contexts.h"

// What unwinds a protocol of the channel to its slave thread's recovery point.
struct TLSlaveAbort {
    TLChannelContext* channel;
};

// Unwinds (throws TLSlaveAbort) when the terminate flag is set, the slave thread runs, the
// calling thread is it and it is not already recovering; returns at once otherwise. The
// interpreter calls it before every instruction, the DPR back-end's waits call it too.
void TLSlaveCheckAbort(TLChannelContext* channel);
