// Numbers of the server commands: those that reach a device's dispatch operations and those
// the exports send.
#pragma once
#include <cstdint>

namespace tk {

// Gives each command a fixed number, which crosses the server interface as a plain int32_t, the
// type of the command argument in SetValue, GetString and DispatchValues. The enum is unscoped
// with that same underlying type, so an enumerator converts without a cast, while a received
// number needs one to become a ServerCommand.
enum ServerCommand : int32_t {
    TOOLKIT_CONNECTED = 101,
    PRESENT_FLAG = 102,
    UPDATE_COUNTAUTO = 103,
    SELFTEST_PROGRESS = 104,
    // 105 is skipped, so the value must be written out: counted on from 104, this command would
    // become 105.
    GET_KEYSTATE = 106,
    GET_SEL_SN = 107,
    GET_SEL_NAME = 108,
    GET_BRAND = 109,
    IS_REMOTE_DEVICE = 110,
    UPDATE_COUNTSPECIAL = 111,
    SET_BUZZER = 121,
    APPLICATION_STOP = 122,
    WLAN_MODE_DEVICE = 123,
    WLAN_MODE_TESTER = 124,
    WLAN_MODE_BOTH = 125,
    FACTORY_RESET = 126,
    CHECK_LANGUAGE = 127,
    SET_LANGUAGE = 128,
    UPDATE_RUN = 129,
    UPDATE_WAIT = 130,
    SET_LEDSTATE = 132,
    SHOW_PROGRESS = 133,
    BLOCK_DISPLAY = 134,
    ADMIN_MODE = 135,
    UPDATE_DEVICE_LIST = 136,
    RESTART_DEVICE = 137,
    TESTER_ID = 141,
    VERSION = 142,
    LAST_LOGFILE = 143,
    LANGUAGE_MMI = 144,
    LANGUAGE_DEVICE = 145,
    UPDATE_FILE_SPECIAL = 146,
    APPLICATION_NORMAL = 161,
    APPLICATION_DETACH = 162,
    WLAN_REGION = 164,
    SELFTEST_EXECUTE = 165,
    DIRECTORY_DELETE = 166,
    FILE_DELETE = 167,
    SET_FLAG = 169,
    SHOW_PICTURE = 170,
    GET_FLAG = 181,
    UPLOAD_APP = 182,
    UPLOAD_ARCHIVE = 183,
    DOWNLOAD_FILE = 184,
    UPDATE_PACKET = 185,
    UPDATE_MANUAL = 186,
    GET_VOLTAGE = 187,
    DEVICE_CONNECTION = 188,
    SELFTEST_RESULT = 189,
    LOCK_PODLINK = 190,
    MMI_SHOWSYMBOL = 191,
    MMI_SHOWTEXT = 192,
    MMI_CLEARSCREEN = 193,
    MMI_SHOWLED = 194,
    RUNMODE_DEVICE = 198,
    // The numbers jump from 198 to 301 here, so a range test that ends at RUNMODE_DEVICE misses
    // these last four.
    SOFTWARE_INFO = 301,
    CONFIG_LAN = 302,
    CONFIG_WLAN = 303,
    CONFIGURE_DEVICE = 304
};

// Internal result codes of the device operations.
enum DeviceResult : int32_t {
    kDeviceOk = 0,
    kDeviceDone = 100,
    kDeviceNoTarget = 200,
    // Same value as CToolkit::kCodeNotReserved, just as 512 below equals kCodeNotConnected; the
    // enums are separate, so a change to one must be repeated in the other to keep them equal.
    kDeviceNotReserved = 502,
    kDeviceNotConnected = 512,
    kDeviceRefusedForBc = 513,
    kDeviceBufferTooSmall = 602,
    kDeviceNoVersionFile = 619,
    kDeviceNoUpdatePath = 660,
    kDeviceNotThisDevice = 917,
    kDeviceNotSupported = 999
};

} // namespace tk
