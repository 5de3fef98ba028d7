// The system-interface operations: each takes a device context and dispatches on its letter
// (tl_dispatch.h); a letter outside a row's groups gives SI_INVALID_PARAMETER (-31).
#pragma once
#include "legacydrv/tl_contexts.h"
#include "legacydrv/tl_status.h"

#include <cstdint>

// The battery voltage in millivolts: A, C SIACGetBatteryVoltage; V, v SIQuasarGetBatteryVoltage;
// D SIDGetBatteryVoltage; W, X, Y SIFSGetBatteryVoltage; the back-end's result.
SIStatus SIGetBatteryVoltage(TLDeviceContext* device, uint16_t* millivolts);
