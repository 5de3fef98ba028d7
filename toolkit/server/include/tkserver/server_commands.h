// Numbers of the server commands that reach a device's dispatch operations.
#pragma once
#include <cstdint>

namespace tk {

enum ServerCommand : int32_t {
    TOOLKIT_CONNECTED = 101,
    PRESENT_FLAG = 102,
    UPDATE_COUNTAUTO = 103,
    UPDATE_COUNTSPECIAL = 111,
    SET_LANGUAGE = 128,
    UPDATE_DEVICE_LIST = 136,
    LAST_LOGFILE = 143,
    SELFTEST_RESULT = 189,
    RUNMODE_DEVICE = 198
};

// Internal result codes of the device operations.
enum DeviceResult : int32_t {
    kDeviceOk = 0,
    kDeviceDone = 100,
    kDeviceNotConnected = 512,
    kDeviceBufferTooSmall = 602,
    kDeviceNotSupported = 999
};

} // namespace tk
