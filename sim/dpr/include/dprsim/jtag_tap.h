// The test access port controller of IEEE 1149.1: sixteen states, one move per rising edge of
// TCK chosen by TMS. Written from the standard's state diagram; the crosspoint chip model
// (crosspoint.h) runs its instruction and data registers on it.
#pragma once
#include <cstdint>

namespace dprsim {

enum class TapState : uint8_t {
    TestLogicReset,
    RunTestIdle,
    SelectDrScan,
    CaptureDr,
    ShiftDr,
    Exit1Dr,
    PauseDr,
    Exit2Dr,
    UpdateDr,
    SelectIrScan,
    CaptureIr,
    ShiftIr,
    Exit1Ir,
    PauseIr,
    Exit2Ir,
    UpdateIr,
};
constexpr unsigned kTapStates = 16;

// The state after a rising edge of TCK in `from` with TMS at `tms`.
TapState tapNext(TapState from, bool tms);
// The standard's name of the state ("Test-Logic-Reset", "Shift-DR", ...).
const char* tapStateName(TapState state);

} // namespace dprsim
