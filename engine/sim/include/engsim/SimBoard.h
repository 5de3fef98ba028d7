// Board, firmware and module functions of the simulation platform: the values the engine reads
// from the VCI hardware, settable by tests (defaults as a healthy vehicle connection gives them).
#pragma once
#include <cstdint>

namespace engsim {

class SimBoard {
  public:
    // Back to the defaults: VBAT 12000 mV, programming voltage 12000 mV, cable 8016, ignition
    // on at pins 0 and 8, Ethernet switch result 1, firmware start 0, module start true.
    static void reset();

    static void setVbat(uint32_t mV); // 65535 stands for a reading that failed
    static void setProgVoltage(uint32_t mV);
    static void setCableId(uint32_t id);
    // Pin 0 or 8 (any other pin is pin 0, as the engine reads it): 1 on, 0 off.
    static void setIgnition(uint32_t pin, uint32_t state);
    static void setEthSwitchResult(uint32_t result);
    // initFirmwareEngine's result (a non-zero value ends the engine with it).
    static void setFirmwareResult(int result);
    static void setModuleInitResult(bool ok);

    // What the engine asked for.
    static uint32_t lastProgVoltageRequest(); // 0 when none
    static int64_t lastEthSwitchState();      // -1 when none
    static uint32_t keepAliveMs();            // sum of the elapsed times handed to moduleKeepAlive
};

} // namespace engsim
