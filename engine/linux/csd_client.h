// The client of the VCI's command server (unit podvonda_cs_client): one TCP connection to
// 127.0.0.1:4349 (PDUFW_CSD_PORT names another port), a send and a receive primitive, the
// mapping of reply codes to results, and one function per command. Used from the engine's one
// thread only, one request at a time.
//
// Results of every function:
//    1  reply code 100          -4  reply code 200, any other code, or an unparsable reply
//    2  reply code 150          -5  connection failure: socket, address, connect, send,
//    3  reply code 151              receive (also no complete reply within 2 s), shutdown, close
//    4  reply code 162          -6  bad argument (also text with CR or LF), or reply code 203
//                               -7  reply code 260
#pragma once
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

constexpr int32_t CSD_OK = 1;
constexpr int32_t CSD_WARN_POWER_LOSS = 2;    // 150
constexpr int32_t CSD_WARN_RESET_PENDING = 3; // 151
constexpr int32_t CSD_NOTICE_WAKEUP_DATA = 4; // 162
constexpr int32_t CSD_FAILED = -4;
constexpr int32_t CSD_CONNECTION_FAILED = -5;
constexpr int32_t CSD_BAD_ARGUMENT = -6;
constexpr int32_t CSD_NOT_SUPPORTED = -7;

constexpr uint16_t CSD_DEFAULT_PORT = 4349;
// The longest wait for a reply (or the welcome): the server is served from the engine's only
// thread.
constexpr int CSD_REPLY_TIMEOUT_MS = 2000;

// Pin indices of CS_PM_GetVoltage.
enum : int {
    CSD_PIN_KLINE1 = 0,
    CSD_PIN_OBD8 = 3,
    CSD_PIN_OBD16 = 8,
    CSD_PIN_ID1 = 9,
    CSD_PIN_ID2 = 10,
    CSD_PIN_VPRG = 13,
    CSD_PIN_COUNT = 16,
};
// The pin names by index (the protocol's table).
extern const char* const* const szVoltagePinNames;

// ---- primitives ----
// IPv4 address of a host name and port; false when the name does not resolve.
bool init_sockaddr(sockaddr_in* name, const char* host, uint16_t port);
// The port of the command server: PDUFW_CSD_PORT when it names one, else 4349.
uint16_t CS_uiServerPort();
// Sends one command line (ending in its one LF).
int32_t CSsend(int connection, const char* text);
// Reads one reply (with its continuation lines) into buffer, terminated; the mapped code.
int32_t CSRecv(int connection, char* buffer, size_t size);
// Maps the three-digit code at the very start of a reply.
int32_t get_return_code(const char* reply);
// CSsend then CSRecv; the first failure. Bytes left over from an earlier reply are dropped.
int32_t CSRequest(int connection, const char* command, char* reply, size_t size);
int32_t CSminRequest(int connection, const char* command);
// "name number\n" (at most 64 characters).
int32_t CSintRequest(int connection, const char* name, int number);
// "name text\n" (at most 4096 characters).
int32_t CSstrRequest(int connection, const char* name, const char* text);

// ---- operations the engine uses ----
// Connects, reads the welcome line; 1 when it carries code 100.
int32_t CS_Conn_Open(int* connection);
int32_t CS_Conn_KeepAlive(int connection);
// Sends "CONN CLOSE" without waiting for a reply and closes the socket in every case.
int32_t CS_Conn_Close(int connection);
// millivolts from "PM GETVOLTAGE <pin>[ BLOCKING]"; 0 unless the reply carried one.
int32_t CS_PM_GetVoltage(int connection, int pinIndex, long* millivolts, int blocking);

// ---- further operations ----
// state 2 for "BUSY_ONLINE", 3 for "BUSY_AUTORUN"; the third word of the reply into owner.
int32_t CS_Conn_GetStatus(int connection, int* state, char* owner, size_t ownerSize);
// The reply line behind its code.
int32_t CS_Conn_ReadInfo(int connection, char* info, size_t size);
// The link status number, modulo 100.
int32_t CS_WLAN_GetLinkStatus(int connection, int* status);
// The MAC address word; mac must hold 18 characters.
int32_t CS_WLan_GetMacAddr(int connection, char* mac, size_t size);
// Symbol 0 to 4, 128 bytes of picture data.
int32_t CS_System_ShowSymbol(int connection, int symbol, const uint8_t data[128]);
int32_t CS_System_ShowPicture(int connection, const char* picture);
// Line 0 to 2.
int32_t CS_System_ShowText(int connection, int line, const char* text);
int32_t CS_System_ShowProgressBar(int connection, int percent);
int32_t CS_System_ClearScreen(int connection);
int32_t CS_System_TestDisplay(int connection, int pattern);
int32_t CS_System_SetBuzzer(int connection, int duration);
int32_t CS_System_SetLED(int connection, int led, int on);
// serial must hold at least 8 characters.
int32_t CS_System_GetSerialNumber(int connection, char* serial, size_t size);
int32_t CS_System_GetFlag(int connection, char* flag, size_t size);
int32_t CS_System_GetLanguage(int connection, char* language, size_t size);
// seconds must not be negative.
int32_t CS_PM_Watchdog(int connection, int seconds);
int32_t CS_PM_Reset(int connection);
// Wake-up modes of CS_PM_PowerDown.
enum : int {
    CSD_WAKEUP_PLAIN = 0,
    CSD_WAKEUP_CAN = 1,
    CSD_WAKEUP_IGNITION = 2,
    CSD_WAKEUP_CAN_OR_IGNITION = 3,
    CSD_WAKEUP_BUTTON = 4,
};
// timeMs 20000 to 1000000 for the CAN modes, which wake on high- or low-speed CAN.
int32_t CS_PM_PowerDown(int connection, int mode, unsigned long timeMs, int highSpeed);
// The wake-up data: a 100-byte header and ten 18-byte records (280 bytes from 560 hex
// digits), and the number behind them.
constexpr size_t CSD_WAKEUP_DATA_BYTES = 280;
int32_t CS_PM_WakeUpData(int connection, uint8_t data[CSD_WAKEUP_DATA_BYTES], long* number);
int32_t CS_File_Verify(int connection, const char* name);
int32_t CS_File_Chdir(int connection, const char* name);
int32_t CS_Utask_Stop(int connection);
// Installs (or, with nullptr, removes) the handler of the server's event signal (28), which
// calls callback in signal context: it must only do what a signal handler may.
int32_t CS_System_SetEventCallback(void (*callback)());
// The byte of two hex digits, -1 when one is not a hex digit.
int hex2dec(const char* twoDigits);
