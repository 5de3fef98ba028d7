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

// The two exports the special update reaches, by name in this library: the brand of the
// channel's device and the installation of one package file. Tests install their own; a
// missing one counts as a failed call.
struct TkSystemUpdateExports {
    int32_t (*deviceGetBrand)(int32_t channel, int32_t* brand) = nullptr;
    int32_t (*updateFirmware)(int32_t channel, const char* file, int32_t reboot) = nullptr;
};
// Null pointers return to the exports found by name.
void TkSetSystemUpdateExports(const TkSystemUpdateExports& exports);

} // namespace tk
