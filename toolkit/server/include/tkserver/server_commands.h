// Numbers of the server commands that reach a device's dispatch operations.
#pragma once
#include <cstdint>

namespace tk {

enum ServerCommand : int32_t {
    TOOLKIT_CONNECTED = 101,
    PRESENT_FLAG = 102,
    UPDATE_COUNTAUTO = 103,
    SELFTEST_PROGRESS = 104,
    GET_SEL_SN = 107,
    GET_SEL_NAME = 108,
    GET_BRAND = 109,
    IS_REMOTE_DEVICE = 110,
    UPDATE_COUNTSPECIAL = 111,
    SET_LANGUAGE = 128,
    UPDATE_RUN = 129,
    UPDATE_WAIT = 130,
    ADMIN_MODE = 135,
    UPDATE_DEVICE_LIST = 136,
    LAST_LOGFILE = 143,
    UPDATE_FILE_SPECIAL = 146,
    SELFTEST_EXECUTE = 165,
    UPDATE_PACKET = 185,
    UPDATE_MANUAL = 186,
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
