/*
 * Holds the tick flags and the express-run request that the engine's timers depend on. A tick
 * makes the timers valid, and an express request suspends them for its extra run.
 */
#include "pdu_engine.h"

uint8_t PDU_TimerFlag = 0;
bool timerValid = false;
uint8_t runvTaskOnce = 0;
uint16_t expressLink = PDU_NO_EXPRESS_LINK;

namespace {
uint32_t expressRequests = 0;
} // namespace

void resetVTaskCycle() {
    if (PDU_TimerFlag > 10) timerValid = false;
}

void addVTaskCycle(uint32_t ms) {
    PDU_TimerFlag = uint8_t(PDU_TimerFlag + uint8_t(ms));
    timerValid = true;
}

void runVTaskOnce(uint8_t link) {
    ++expressRequests;
    runvTaskOnce = 1;
    timerValid = false;
    expressLink = link;
}

void resetRunVTaskOnce() {
    runvTaskOnce = 0;
    timerValid = true;
    expressLink = PDU_NO_EXPRESS_LINK;
}

uint32_t PDU_uiExpressRequests() {
    return expressRequests;
}

void PDU_vEndExpressRun(uint32_t served) {
    // A request that arrived during the run has raised the count past served, so the flags stay
    // set for another run.
    if (expressRequests == served) resetRunVTaskOnce();
}

void PDU_vAdvanceTimer(int32_t* timer) {
    // Off (-1) and ran-out (0) timers stay where they are.
    if (!timerValid || *timer <= 0) return;
    *timer = *timer > 10 ? *timer - 10 : 0;
}

int32_t PDU_iAsTimer(uint32_t value) {
    // The off mark is tested first, as the clamp below would turn it into a very long timer.
    if (value == 0xFFFFFFFFu) return PDU_TIMER_OFF;
    return value > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(value);
}
