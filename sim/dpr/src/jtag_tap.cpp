/*
 * Steps the sixteen-state JTAG TAP controller from one table, where a row holds the next state for
 * TMS low, the next for TMS high, and the name. tapNext() and tapStateName() index it by the
 * enumeration's value, so rows and enumerators must keep the same order. From any state, five
 * steps with TMS high lead to Test-Logic-Reset.
 */
#include "dprsim/jtag_tap.h"

namespace dprsim {
namespace {

struct Move {
    TapState zero; // TMS = 0
    TapState one;  // TMS = 1
    const char* name;
};
using S = TapState;
// In the order of the enumeration.
constexpr Move kMoves[kTapStates] = {
    {S::RunTestIdle, S::TestLogicReset, "Test-Logic-Reset"},
    {S::RunTestIdle, S::SelectDrScan, "Run-Test/Idle"},
    {S::CaptureDr, S::SelectIrScan, "Select-DR-Scan"},
    {S::ShiftDr, S::Exit1Dr, "Capture-DR"},
    {S::ShiftDr, S::Exit1Dr, "Shift-DR"},
    {S::PauseDr, S::UpdateDr, "Exit1-DR"},
    {S::PauseDr, S::Exit2Dr, "Pause-DR"},
    {S::ShiftDr, S::UpdateDr, "Exit2-DR"},
    {S::RunTestIdle, S::SelectDrScan, "Update-DR"},
    {S::CaptureIr, S::TestLogicReset, "Select-IR-Scan"},
    {S::ShiftIr, S::Exit1Ir, "Capture-IR"},
    {S::ShiftIr, S::Exit1Ir, "Shift-IR"},
    {S::PauseIr, S::UpdateIr, "Exit1-IR"},
    {S::PauseIr, S::Exit2Ir, "Pause-IR"},
    {S::ShiftIr, S::UpdateIr, "Exit2-IR"},
    {S::RunTestIdle, S::SelectDrScan, "Update-IR"},
};

} // namespace

TapState tapNext(TapState from, bool tms) {
    // The modulo wraps a value outside the enumeration back into the table.
    const Move& m = kMoves[unsigned(from) % kTapStates];
    return tms ? m.one : m.zero;
}

const char* tapStateName(TapState state) {
    return kMoves[unsigned(state) % kTapStates].name;
}

} // namespace dprsim
