// What loading the toolkit library into a process and unloading it do, and the process-wide
// values that live from the first attachment to the last detachment: the library's module, the
// process lock and the module version the registry compares with.
#pragma once
#include "tkcommon/c_mutex.h"

#include <cstdint>

namespace tk {

// module: any address inside the library. The first attachment makes the process lock; each
// one counts, computes the module version for the registry and names the trace module "vxmgr".
void TkLibraryAttach(const void* module);
// The last detachment deletes the process lock and shuts a server that still runs down at once.
void TkLibraryDetach();
int32_t TkLibraryAttachCount();
// The module stored at the last attachment (null before).
const void* TkLibraryModule();
// "vxmgr_%lX" (the tick count) made unique to the process; null outside an attachment. The
// selected-device exports take it.
C_Mutex* TkApiProcessLock();

} // namespace tk
