// Numbers of the server commands: those that reach a device's dispatch operations and those
// the exports send.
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
    WLAN_MODE_TESTER = 124,
    WLAN_MODE_BOTH = 125,
    CHECK_LANGUAGE = 127,
    SET_LANGUAGE = 128,
    UPDATE_RUN = 129,
    UPDATE_WAIT = 130,
    ADMIN_MODE = 135,
    UPDATE_DEVICE_LIST = 136,
    TESTER_ID = 141,
    VERSION = 142,
    LAST_LOGFILE = 143,
    LANGUAGE_MMI = 144,
    LANGUAGE_DEVICE = 145,
    UPDATE_FILE_SPECIAL = 146,
    SELFTEST_EXECUTE = 165,
    UPDATE_PACKET = 185,
    UPDATE_MANUAL = 186,
    GET_VOLTAGE = 187,
    DEVICE_CONNECTION = 188,
    SELFTEST_RESULT = 189,
    RUNMODE_DEVICE = 198,
    SOFTWARE_INFO = 301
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
