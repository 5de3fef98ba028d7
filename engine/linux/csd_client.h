// The command-server client operations the board functions use. They are weak: an engine
// linked without the client still runs, with every request failing as a lost connection.
#pragma once
#include <cstdint>

constexpr int32_t CSD_OK = 1;
constexpr int32_t CSD_CONNECTION_FAILED = -5;

// Pin indices of CS_PM_GetVoltage.
enum : int { CSD_PIN_OBD8 = 3, CSD_PIN_OBD16 = 8, CSD_PIN_ID1 = 9, CSD_PIN_ID2 = 10,
             CSD_PIN_VPRG = 13 };

int32_t CS_Conn_Open(int* connection) __attribute__((weak));
int32_t CS_Conn_KeepAlive(int connection) __attribute__((weak));
int32_t CS_Conn_Close(int connection) __attribute__((weak));
int32_t CS_PM_GetVoltage(int connection, int pinIndex, long* millivolts, int blocking)
    __attribute__((weak));

