// The board side of the platform interface beyond pdu_platform.h: the programming voltage on a
// K-Line pin and the status LED.
#pragma once
#include "pdu_platform.h"

#include <cstdint>

// Results of PDU_SetProgVoltage besides 0 (done).
enum : uint32_t {
    PROGV_NO_LINE = 48,     // neither K-Line could be locked
    PROGV_WRONG_STATE = 80, // on while on, or off while off
    PROGV_BAD_VOLTAGE = 128,
};

// Switches the programming voltage (16000 or 20000 mV, 0 or -1 off) onto / off an OBD pin.
uint32_t PDU_SetProgVoltage(uint32_t voltage, uint32_t pin);

enum : int { LED_OFF = 0, LED_ON = 1, LED_TRAFFIC = 2, LED_REFRESH = 3 };
void SetLED(int value);
// Closes the LED's file when the module ends; the next state opens it again.
void ReleaseLED();
