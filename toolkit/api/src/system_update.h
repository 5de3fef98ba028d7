// The automatic software update that the connect exports run after a successful connection:
// it asks the channel's VCI how many update packages (or special update files) wait, shows the
// progress window and installs them through a worker thread, or only shows a notice.
//
// The worker shares its context with the caller: when it does not finish in time it is given
// up, never killed; it keeps what it uses, makes no further call once its current one returns,
// and the caller answers 655.
#pragma once
#include "tkcommon/c_api_call.h"

#include <cstdint>

namespace tk {

// The result when the worker did not finish within (packages + 1) x 120 s.
constexpr int32_t kSystemUpdateTimedOut = 655;
// The result when a special update file failed.
constexpr int32_t kSystemUpdateSpecialFailed = 662;
constexpr uint32_t kSystemUpdatePerPackageMs = 120000;

// Runs the update on the caller's thread; the public result of record afterwards. The second
// argument is not read.
int32_t toolkitSystemUpdate(int32_t channel, int32_t unused, C_ApiCall& record);

} // namespace tk
