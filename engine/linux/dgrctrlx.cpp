/*
 * Runs a cyclic CAN exchange with a control unit on behalf of an application. Application messages
 * arrive through DGRCTRLX_stOps, runCommand checks them and changes the one shared state g, and
 * the answer waits in g until it is fetched. Alongside, DGRCTRLX_vTask builds and sends the
 * request frame and runs the watchdogs, while received CAN frames update g and can end the
 * control. An application passes through SEED, SENDKEY, INIT and STARTDRIVE in that order and then
 * keeps polling with GETSTATUS, which also carries its torque requests.
 */
#include "dgrctrlx.h"

#include "pdu_engine.h"

#include "dgrframe/dgr_access.h"
#include "dgrframe/dgr_commands.h"
#include "dgrframe/dgr_frames.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Has to differ from 0, because a counter of 0 is how DGRCTRLX_vTask recognises a timer that is
// due.
constexpr int32_t TIMER_STOPPED = -1;
constexpr int32_t SAFETY_PERIOD = 200;       // 20 ms
constexpr int32_t REALTIME_PERIOD = 650000;  // 65 s
constexpr int32_t RANDOMIZE_PERIOD = 543210; // only kept running, as the unit always did
// Equals SAFETY_PERIOD, since safetyTick takes it off once per safety period; a change to one
// needs the same change to the other. A watchdog of 20000 thus runs out on the 100th tick, one of
// 3000 on the 15th.
constexpr uint16_t WATCHDOG_STEP = 200;
constexpr uint16_t MASTER_WATCHDOG = 20000;  // 2 s without GETSTATUS
constexpr uint16_t RESPONSE_WATCHDOG = 3000; // 300 ms without a response frame
// The count has to exceed this, so the tenth response frame in a row without pedal information
// ends the control.
constexpr uint8_t PEDAL_NA_LIMIT = 9;
// 14 bytes of values followed by the request and the response image, 8 bytes each.
constexpr size_t STATUS_SIZE = 30;
constexpr size_t STATUS_WRONG_LENGTH = 18;

// Both values are in units of 100 us. period is the reload value, stored by DGRCTRLX_SetTimer
// already reduced by one 10-unit step.
struct Timer {
    int32_t counter = TIMER_STOPPED;
    int32_t period = TIMER_STOPPED;
};

struct InitParams {
    // Chooses who writes currentValue: 0 the GETSTATUS parameters, 1 the rear right wheel speed, 2
    // the engine speed of the response.
    uint16_t msrSrc = 0;
    uint32_t cycleTime = 0; // 100 us
    uint32_t requestId = 0, responseId = 0, speedId = 0, ignitionId = 0;
    uint16_t maxBrkTrq = 0, maxEngTrq = 0, gradBrkTrq = 0, gradEngTrq = 0;
    uint16_t testMode = 0;
    uint16_t architecture = 1, transmission = 2;
};

// Everything except the secret and the timed-run flag lives here, so DGRCTRLX_vInit can return to
// the start by assigning a fresh object. A new member therefore needs a default that is right
// before the first INIT.
struct DriveState {
    uint8_t controlState = DGR_STATE_NONE;
    uint32_t lastError = 0;
    bool verified = false;
    // Without a drawn seed DGRCTRLX_CheckKey refuses whatever key it is given.
    bool haveSeed = false;
    uint8_t seed[DGR_SEED_SIZE] = {};
    InitParams p;
    bool idsRegistered = false;
    ProtocolChannel* ch = nullptr;
    // requested by the application
    int32_t engTrqRequested = 0, brkTrqRequested = 0;
    uint8_t gearMin = 0, gearMax = 0, dsSupport = 0, shiftChr = 0;
    // Number of request frames still to carry the active down-shift bit; counted down as they are
    // built.
    uint16_t activeDsCount = 0;
    uint8_t startControl = 0;
    uint32_t currentValue = 0, canStatus = 0;
    // the request frame's values and image
    DGR_tRequest req{};
    uint8_t reqFrame[DGR_FRAME_SIZE] = {};
    bool limitsViolated = false;
    // the response's values, those of the frame before, and the enable bit before that
    DGR_tResponse rsp{}, prev{};
    // Together with prev.enable and rsp.enable this gives three frames of history, enough to see
    // the enable bit rise and then stay set.
    uint8_t enablePrev2 = 0;
    uint8_t rspFrame[DGR_FRAME_SIZE] = {};
    uint8_t pedalNaCount = 0;
    DGR_tWheelSpeeds wheels{};
    // the exchange
    bool connected = false, crcError = false, startSequence = false, ignConnected = false;
    uint8_t ignitionSwitch = 0;
    // Remaining time in 100 us; safetyTick counts both down, and 0 means expired.
    uint16_t responseWatchdog = 0, masterWatchdog = 0;
    uint32_t realtimeOffset = 0;
    Timer timers[4];
    // the answer
    uint8_t answer[DGRCTRLX_ANSWER_MAX] = {};
    uint16_t answerLength = 0;
    bool answerPending = false;
};

// The one instance: there is a single drive and a single bound channel at a time, whichever link
// the calls come from.
DriveState g;

// The shipped secret of the key derivation; a board setting replaces it.
constexpr std::array<uint8_t, DGRCTRLX_SECRET_SIZE> SHIPPED_SECRET = {
    0x3A, 0x91, 0x5C, 0x07, 0xE4, 0x28, 0xB6, 0x4D, 0x72, 0x1F, 0xC8, 0x65, 0x0B, 0xD3, 0x9E, 0x40};
// Kept outside DriveState so that the reset in DGRCTRLX_vInit doesn't undo a secret loaded before
// it.
std::array<uint8_t, DGRCTRLX_SECRET_SIZE> g_secret = SHIPPED_SECRET;

// The states that accept gear and shift settings. HOLD is left out here and added by controlling,
// because a held drive still sends brake torque but takes no new settings.
bool inControl(uint8_t s) {
    return s == DGR_STATE_CONTROL || s == DGR_STATE_END_PHASE;
}
bool controlling(uint8_t s) {
    return inControl(s) || s == DGR_STATE_HOLD;
}
// This test and the two below compare the last two response frames, so that one odd frame can't
// end a control or change the start sequence.
bool pedalPressedTwice() {
    return g.rsp.brakePedal == DGR_PEDAL_PRESSED && g.prev.brakePedal == DGR_PEDAL_PRESSED;
}
bool pedalReleasedTwice() {
    return g.rsp.brakePedal == DGR_PEDAL_RELEASED && g.prev.brakePedal == DGR_PEDAL_RELEASED;
}
bool enableClearTwice() {
    return g.rsp.enable == 0 && g.prev.enable == 0;
}

// A stop for a reason of the exchange: the request frame falls back to its neutral content.
void stopWith(uint32_t reason, int where) {
    // Once the drive has ended there is nothing to stop, and returning here keeps the first reason
    // from being overwritten by a later one.
    if (g.controlState == DGR_STATE_NONE || g.controlState == DGR_STATE_INITIALISED) return;
    g.lastError = reason;
    // where is just a trace number telling the callers apart; 0 leaves the trace out.
    if (where != 0) PDU_PutUserMsg_INFO(0, "StopDrive: %d", where);
    DGRCTRLX_StopDrive();
}

void registerIds() {
    // The flag makes repeated calls harmless. The identifiers come from g.p, so g.p has to be
    // filled before this runs.
    if (!g.ch || g.idsRegistered) return;
    can_insertRxID(DGRCTRLX_PROT, g.p.responseId, g.ch);
    can_insertRxID(DGRCTRLX_PROT, g.p.speedId, g.ch);
    can_insertRxID(DGRCTRLX_PROT, g.p.ignitionId, g.ch);
    g.idsRegistered = true;
    PDU_PutUserMsg_INFO(0, "inserted CAN IDs: %x (nBRSResponse) %x (speed msg) %x (ign)",
                        unsigned(g.p.responseId), unsigned(g.p.speedId), unsigned(g.p.ignitionId));
}

void removeIds() {
    // Reads the channel and the identifiers back from g, so it has to run before either of them is
    // replaced; otherwise the old entries would stay registered.
    if (!g.ch || !g.idsRegistered) return;
    can_removeRxID(DGRCTRLX_PROT, g.p.responseId, g.ch);
    can_removeRxID(DGRCTRLX_PROT, g.p.speedId, g.ch);
    can_removeRxID(DGRCTRLX_PROT, g.p.ignitionId, g.ch);
    g.idsRegistered = false;
}

void stopTimers() {
    for (uint8_t t = 0; t < 4; ++t)
        DGRCTRLX_ResetTimer(t);
}

// ---- the answer ----

uint8_t* answerData() {
    // Commands put their data here, behind the space for the echoed header and the error code,
    // which DGRCTRLX_ubDGRAppReq fills in.
    return g.answer + DGRCTRLX_ANSWER_HEADER;
}

// Parameter word / double word i bytes into the parameters; bytes beyond them read as 0.
uint16_t paramWord(const uint8_t* prm, uint32_t n, uint32_t ofs) {
    // The zeroed buffer supplies the missing bytes: with n = 1 and ofs = 0 the result is the
    // single byte as the low half and 0 above it.
    uint8_t b[2] = {};
    for (uint32_t i = 0; i < 2; ++i)
        if (ofs + i < n) b[i] = prm[ofs + i];
    return DGRCTRLX_GetWordFromBuffer(b);
}
uint32_t paramDWord(const uint8_t* prm, uint32_t n, uint32_t ofs) {
    uint8_t b[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
        if (ofs + i < n) b[i] = prm[ofs + i];
    return DGRCTRLX_GetDWordFromBuffer(b);
}

// Returns the number of bytes written, which the caller reports as its data length.
uint16_t answerWord(uint16_t v) {
    DGRCTRLX_InsertDGRAppWord(answerData(), v);
    return 2;
}

// ---- the commands ----

// The system's random source: a seed taken from a timer would repeat after every EXIT. false
// (and a zero seed) when there is none.
bool createSeed(uint8_t* buffer, size_t length) {
    // Counts the bytes obtained so far across both sources, as either may deliver fewer than
    // asked; the second source continues where the first one stopped.
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done < length) {
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            while (done < length) {
                ssize_t n = read(fd, buffer + done, length - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            close(fd);
        }
    }
    if (done == length) return true;
    // Drops a partly filled seed, so the caller gets either a complete one or none.
    memset(buffer, 0, length);
    return false;
}

// Draws a new seed on each call and returns it as the answer's data. It replaces the stored seed,
// so a key computed for an earlier one no longer matches.
uint32_t cmdSeed(uint16_t* dataLen) {
    DGRCTRLX_CreateSeed(answerData(), sizeof g.seed);
    *dataLen = sizeof g.seed;
    return 0;
}

// A key of the wrong length is turned away before the check and leaves the earlier verdict as it
// was; a wrong key of the right length withdraws it.
uint32_t cmdSendKey(const uint8_t* prm, uint32_t n) {
    if (n != DGR_KEY_SIZE) return DGR_ERR_LENGTH;
    g.verified = DGRCTRLX_CheckKey(prm, n);
    if (!g.verified) {
        PDU_PutUserMsg_INFO(0, "SENDKEY: Key invalid!");
        return DGR_ERR_KEY;
    }
    PDU_PutUserMsg_INFO(0, "SENDKEY: Key valid! (fix)");
    return 0;
}

uint32_t cmdInit(const uint8_t* prm, uint32_t n) {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_INIT recieved");
    // Ten words are mandatory. The architecture and transmission words may be missing, in which
    // case the defaults of InitParams stand.
    if (n < 20) return DGR_ERR_LENGTH;
    // Nothing of a refused INIT takes effect, so a drive keeps its frame layout.
    if (!g.verified) {
        PDU_PutUserMsg_INFO(0, "INIT: Key invalid!");
        return DGR_ERR_KEY;
    }
    // INIT may be repeated while no drive is running; a running one has to be stopped first.
    if (g.controlState != DGR_STATE_NONE && g.controlState != DGR_STATE_INITIALISED)
        return DGR_ERR_STATE;
    // Everything is read into a local copy, and g.p is replaced after the last check has passed.
    InitParams p;
    p.msrSrc = paramWord(prm, n, 0);
    uint16_t cycleMs = paramWord(prm, n, 2);
    p.requestId = paramWord(prm, n, 4);
    p.responseId = paramWord(prm, n, 6);
    p.speedId = paramWord(prm, n, 8);
    p.maxBrkTrq = paramWord(prm, n, 10);
    p.maxEngTrq = paramWord(prm, n, 12);
    p.gradBrkTrq = paramWord(prm, n, 14);
    p.gradEngTrq = paramWord(prm, n, 16);
    p.testMode = paramWord(prm, n, 18);
    if (n >= 22) {
        uint16_t a = paramWord(prm, n, 20);
        // An unknown architecture falls back to 1 and an unknown transmission to 2 instead of
        // failing the INIT: 0 or 5 becomes architecture 1, while 2 stays 2.
        p.architecture = (a == 0 || a > 2) ? 1 : a;
    }
    if (n >= 24) {
        uint16_t t = paramWord(prm, n, 22);
        p.transmission = (t == 2 || t == 3) ? t : 2;
    }
    // The request and response identifiers must be 11-bit values and differ from each other, or
    // the two frames couldn't be told apart. The torque and gradient bounds exclude the limit
    // itself: 4094 passes for the brake, 4095 doesn't.
    bool valid = p.msrSrc < 3 && cycleMs >= 10 && cycleMs <= 280 && p.requestId >= 2 &&
                 p.requestId <= 2047 && p.responseId >= 2 && p.responseId <= 2047 &&
                 p.responseId != p.requestId && p.maxBrkTrq < 4095 && p.gradBrkTrq < 4095 &&
                 p.maxEngTrq < 8191 && p.gradEngTrq < 8191 && p.testMode <= 1;
    if (!valid) {
        PDU_PutUserMsg_INFO(0, "Parameter invalid!");
        return DGR_ERR_RANGE;
    }
    PDU_PutUserMsg_INFO(0, "Parameter verified, architecture:%d, transmission:%d",
                        int(p.architecture), int(p.transmission));
    removeIds(); // a second INIT replaces the identifiers of the first
    // From milliseconds to timer units: the allowed 10 to 280 ms become 100 to 2800.
    p.cycleTime = uint32_t(cycleMs) * 10u;
    p.ignitionId = DGR_IGNITION_ID;
    g.p = p;
    // Starts the alive counter at 0. As the counter is advanced before encoding, the first frame
    // sent carries 1.
    DGRCTRLX_ResetRequestMessage(1);
    DGRCTRLX_SetTimer(DGR_TIMER_REQUEST, int32_t(p.cycleTime));
    DGRCTRLX_SetTimer(DGR_TIMER_REALTIME, REALTIME_PERIOD);
    DGRCTRLX_SetTimer(DGR_TIMER_SAFETY, SAFETY_PERIOD);
    g.realtimeOffset = 0;
    g.lastError = 0;
    // An expired response watchdog makes the next safety tick report the unit as not connected,
    // unless a response frame arrives first.
    g.responseWatchdog = 0;
    g.masterWatchdog = 0;
    g.controlState = DGR_STATE_INITIALISED;
    // Comes after g.p has been replaced, so that the new identifiers are the ones inserted.
    registerIds();
    return 0;
}

// Starts a drive from the initialised state, either idle (flag 0) or directly in control. The
// enable and pedal conditions apply to the second case; an idle drive meets them later, in
// STARTCONTROL.
uint32_t cmdStartDrive(const uint8_t* prm, uint32_t n) {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_STARTDRIVE recieved");
    if (n != 2) return DGR_ERR_LENGTH;
    uint8_t flag = paramWord(prm, n, 0) != 0 ? 1 : 0;
    if (g.controlState == DGR_STATE_NONE) return DGR_ERR_NOT_INITIALISED;
    if (g.controlState != DGR_STATE_INITIALISED) return DGR_ERR_STATE;
    if (flag) {
        if (g.rsp.enable == 0) return DGR_ERR_NOT_ENABLED;
        if (pedalPressedTwice()) return DGR_ERR_BRAKE_PEDAL;
    }
    g.startControl = flag;
    g.req.controlActive = flag;
    g.controlState = flag ? DGR_STATE_CONTROL : DGR_STATE_DRIVE;
    g.lastError = 0;
    // INIT leaves this watchdog at 0, so without loading it here the next safety tick would end
    // the new drive at once.
    g.masterWatchdog = MASTER_WATCHDOG;
    DGRCTRLX_SetTimer(DGR_TIMER_SAFETY, SAFETY_PERIOD);
    return 0;
}

// Takes an idle drive into control. The three state checks run from the earliest stage to the
// latest, so the error tells the application which step is missing.
uint32_t cmdStartControl() {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_STARTCONTROL recieved");
    if (g.controlState == DGR_STATE_NONE) return DGR_ERR_NOT_INITIALISED;
    if (g.controlState == DGR_STATE_INITIALISED) return DGR_ERR_NO_DRIVE;
    if (g.controlState != DGR_STATE_DRIVE) return DGR_ERR_NOT_DRIVING;
    if (g.rsp.enable == 0) return DGR_ERR_NOT_ENABLED;
    if (pedalPressedTwice()) return DGR_ERR_BRAKE_PEDAL;
    g.startControl = 0;
    g.req.controlActive = 1;
    g.controlState = DGR_STATE_CONTROL;
    g.masterWatchdog = MASTER_WATCHDOG;
    return 0;
}

uint32_t cmdStopDrive(const uint8_t* prm, uint32_t n) {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_STOPDRIVE recieved");
    // A reason already recorded, for instance by a watchdog, is kept, so that a following
    // STOPDRIVE doesn't hide why the drive ended. A missing or zero parameter gives the default
    // reason.
    if (g.lastError == 0) {
        uint32_t reason = paramDWord(prm, n, 0);
        g.lastError = reason != 0 ? reason : uint32_t(DGR_STOP_STOPDRIVE);
    }
    DGRCTRLX_StopDrive();
    return 0;
}

// Freezes the engine side: limitedEngineTorque returns 0 in this state, even though later
// GETSTATUS messages keep writing engTrqRequested. The brake torque still follows the application.
uint32_t cmdHold(const uint8_t* prm, uint32_t n) {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_HOLD recieved");
    if (!controlling(g.controlState)) return DGR_ERR_NEEDS_CONTROL;
    uint32_t reason = paramDWord(prm, n, 0);
    g.lastError = reason != 0 ? reason : uint32_t(DGR_STOP_HOLD);
    g.engTrqRequested = 0;
    g.controlState = DGR_STATE_HOLD;
    return 0;
}

// Enters the end phase, in which a pressed brake pedal leads to the stopped state and not to the
// end of the drive.
uint32_t cmdEndPhase() {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_ENDPHASE recieved");
    if (!inControl(g.controlState)) return DGR_ERR_NEEDS_CONTROL;
    g.controlState = DGR_STATE_END_PHASE;
    g.startControl = 0;
    return 0;
}

// Ends the control but not the drive: request frames go on with neutral content and the status
// watchdog stays active. Being accepted in the stopped state as well, it can be repeated without
// an error.
uint32_t cmdStopControl() {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_STOPCONTROL recieved");
    if (!inControl(g.controlState) && g.controlState != DGR_STATE_STOPPED)
        return DGR_ERR_NEEDS_CONTROL;
    g.controlState = DGR_STATE_STOPPED;
    g.startControl = 0;
    g.gearMin = g.gearMax = 0;
    g.activeDsCount = 0;
    g.dsSupport = 0;
    g.shiftChr = 0;
    g.engTrqRequested = g.brkTrqRequested = 0;
    return 0;
}

uint32_t cmdSetGear(const uint8_t* prm, uint32_t n) {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_SETGEAR recieved");
    if (n != 4) return DGR_ERR_LENGTH;
    uint16_t lo = paramWord(prm, n, 0), hi = paramWord(prm, n, 2);
    // The range is checked before the state, so a bad value is reported as such even outside
    // control.
    if (lo > 7 || hi > 7) return DGR_ERR_RANGE;
    if (!inControl(g.controlState)) return DGR_ERR_NEEDS_CONTROL;
    g.gearMin = uint8_t(lo);
    g.gearMax = uint8_t(hi);
    return 0;
}

// The parameter is a number of request frames: with 3 and a cycle of 20 ms the bit is set in the
// next three controlled frames, about 60 ms.
uint32_t cmdRqActv(const uint8_t* prm, uint32_t n) {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_RQACTV recieved");
    if (n != 2) return DGR_ERR_LENGTH;
    if (!inControl(g.controlState)) return DGR_ERR_NEEDS_CONTROL;
    g.activeDsCount = paramWord(prm, n, 0);
    return 0;
}

// Shared by the messages that set one small number. max has to fit into a byte, as the value is
// stored in one.
uint32_t cmdSetSmall(const uint8_t* prm, uint32_t n, uint16_t max, uint8_t* target,
                     const char* trace) {
    PDU_PutUserMsg_INFO(0, "%s", trace);
    if (n != 2) return DGR_ERR_LENGTH;
    uint16_t v = paramWord(prm, n, 0);
    if (v > max) return DGR_ERR_RANGE;
    if (!inControl(g.controlState)) return DGR_ERR_NEEDS_CONTROL;
    *target = uint8_t(v);
    return 0;
}

// Bits 0 to 2 hold the ignition switch, bits 3 to 6 the flags. Switch position 2 with a connected
// unit and a received ignition frame gives 0x02 + 0x10 + 0x40 = 0x52.
uint8_t statusByte() {
    return uint8_t((g.ignitionSwitch & 7) | (g.startSequence ? 0x08 : 0) |
                   (g.connected ? 0x10 : 0) | (g.crcError ? 0x20 : 0) |
                   (g.ignConnected ? 0x40 : 0));
}

// Does two jobs: it takes over the application's latest measured value and torque requests, and it
// reports the state of the exchange. It is also the sign of life the status watchdog waits for.
uint32_t cmdGetStatus(const uint8_t* prm, uint32_t n, uint16_t* dataLen) {
    if (n != 12) {
        // The one refused command that still returns data: zeros of a fixed length. Neither the
        // requests nor the watchdog are touched.
        memset(answerData(), 0, STATUS_WRONG_LENGTH);
        *dataLen = STATUS_WRONG_LENGTH;
        return DGR_ERR_LENGTH;
    }
    g.canStatus = 0;
    g.masterWatchdog = MASTER_WATCHDOG;
    if (g.p.msrSrc == 0) g.currentValue = paramDWord(prm, n, 0);
    // Signed, so the application may send a negative torque; limitedTorque turns it into 0.
    g.engTrqRequested = int32_t(paramDWord(prm, n, 4));
    g.brkTrqRequested = int32_t(paramDWord(prm, n, 8));
    uint8_t* d = answerData();
    DGRCTRLX_InsertDGRAppDWord(d, g.lastError);
    DGRCTRLX_InsertDGRAppDWord(d + 4, g.canStatus);
    DGRCTRLX_InsertDGRAppDWord(d + 8, g.currentValue);
    d[12] = g.controlState;
    d[13] = statusByte();
    // Both images are the latest ones, the request as last encoded and the response as received
    // or, after a timeout, as rebuilt.
    memcpy(d + 14, g.reqFrame, DGR_FRAME_SIZE);
    memcpy(d + 22, g.rspFrame, DGR_FRAME_SIZE);
    *dataLen = STATUS_SIZE;
    PDU_PutUserMsg_INFO(0,
                        "GETSTATUS Z\xFCndschl\xFCsselpos: %x Startseq %x BRSCon: %x CRC-Err: %x "
                        "IGN-Con: %x Messwert: %ld",
                        g.ignitionSwitch, g.startSequence, g.connected, g.crcError, g.ignConnected,
                        long(g.currentValue));
    return 0;
}

// Answers the read messages from the last decoded response and the current state. names, values
// and the message ids have to keep the same order without gaps, as the lookup goes by position.
uint32_t cmdGet(uint16_t id, uint16_t* dataLen) {
    struct Get {
        uint16_t id;
        const char* trace;
    };
    static const Get names[] = {
        {DGR_MSG_GET_ENGRUNSTAT, "**LLMESSAGE_GET_ENGRUNSTAT recieved = %d"},
        {DGR_MSG_GET_ENGTRQMIN, "**LLMESSAGE_GET_ENGTRQMIN recieved = %d"},
        {DGR_MSG_GET_BRKPDLSTAT, "**LLMESSAGE_GET_BRKPDLSTAT recieved = %d"},
        {DGR_MSG_GET_ENGRPM, "**LLMESSAGE_GET_ENGRPM recieved = %d"},
        {DGR_MSG_GET_ENBL_STAT, "**LLMESSAGE_GET_ENBL_STAT recieved = %d"},
        {DGR_MSG_GET_MPKBRKSTAT, "**LLMESSAGE_GET_MPKBRKSTAT recieved = %d"},
        {DGR_MSG_GET_ENGWHLTRQRATIO, "**LLMESSAGE_GET_ENGWHLTRQRATIO recieved = %d"},
        {DGR_MSG_GET_GEAR, "**LLMESSAGE_GET_GEAR recieved = %d"},
        {DGR_MSG_GET_BCRSSTAT, "**LLMESSAGE_GET_BCRSSTAT recieved = %d"},
        {DGR_MSG_GET_CTRLSTAT, "**LLMESSAGE_GET_CTRLSTAT recieved = %d"},
    };
    const uint16_t values[] = {g.rsp.runState,
                               g.rsp.minEngineTorque,
                               g.rsp.brakePedal,
                               g.rsp.engineSpeed,
                               g.rsp.enable,
                               g.rsp.parkingBrake,
                               g.rsp.torqueRatio,
                               g.rsp.gear,
                               uint16_t(g.connected ? 1 : 0),
                               g.controlState};
    // The first id gives 0, the second 1. runCommand has checked the range, which keeps the index
    // inside both tables.
    size_t i = size_t(id - DGR_MSG_GET_ENGRUNSTAT);
    // The table text serves as the format string, so an entry needs exactly one %d.
    PDU_PutUserMsg_INFO(0, names[i].trace, int(values[i]));
    *dataLen = answerWord(values[i]);
    return 0;
}

// Leaves the initialised state for none. Stopping the timers ends the cyclic request frame, as a
// stopped timer doesn't become due.
uint32_t cmdExit() {
    PDU_PutUserMsg_INFO(0, "**LLMESSAGE_EXIT recieved");
    if (g.controlState != DGR_STATE_INITIALISED) return DGR_ERR_STATE;
    stopTimers();
    removeIds();
    g.controlState = DGR_STATE_NONE;
    return 0;
}

// Returns the error code for the answer. dataLen is written by the commands that return data and
// otherwise keeps the caller's 0.
uint32_t runCommand(uint16_t id, const uint8_t* prm, uint32_t n, uint16_t* dataLen) {
    switch (id) {
    case DGR_MSG_SEED:
        return cmdSeed(dataLen);
    case DGR_MSG_SENDKEY:
        return cmdSendKey(prm, n);
    case DGR_MSG_INIT:
        return cmdInit(prm, n);
    case DGR_MSG_SETGEAR:
        return cmdSetGear(prm, n);
    case DGR_MSG_RQACTV:
        return cmdRqActv(prm, n);
    case DGR_MSG_SETFLDSSUP:
        return cmdSetSmall(prm, n, 1, &g.dsSupport, "**LLMESSAGE_SETFLDSSUP recieved");
    case DGR_MSG_STARTDRIVE:
        return cmdStartDrive(prm, n);
    case DGR_MSG_STOPDRIVE:
        return cmdStopDrive(prm, n);
    case DGR_MSG_SETSHIFTCHR:
        return cmdSetSmall(prm, n, 10, &g.shiftChr, "**LLMESSAGE_SETSHIFTCHR recieved");
    case DGR_MSG_GETSTATUS:
        return cmdGetStatus(prm, n, dataLen);
    case DGR_MSG_EXIT:
        return cmdExit();
    case DGR_MSG_STARTCONTROL:
        return cmdStartControl();
    case DGR_MSG_HOLD:
        return cmdHold(prm, n);
    case DGR_MSG_STOPCONTROL:
        return cmdStopControl();
    case DGR_MSG_ENDPHASE:
        return cmdEndPhase();
    default:
        if (id >= DGR_MSG_GET_ENGRUNSTAT && id <= DGR_MSG_GET_CTRLSTAT) return cmdGet(id, dataLen);
        PDU_PutUserMsg_INFO(0, "**LLMESSAGE DEFAULT recieved");
        return DGR_ERR_UNKNOWN_MESSAGE;
    }
}

// ---- the exchange ----

// At most max; more counts as a limit violation.
int32_t capped(int32_t v, int32_t max) {
    if (v <= max) return v;
    g.limitsViolated = true;
    return max;
}

// The requested torque, grown by at most the gradient when ramping is due, within both limits.
uint16_t limitedTorque(int32_t requested, int32_t last, int32_t gradient, bool ramp,
                       int32_t initMax, int32_t frameMax) {
    // Done before the ramp check, so a negative request counts as 0.
    if (requested < 0) requested = 0;
    int32_t sent = requested;
    // Increases are limited, decreases pass at once. With last 100, gradient 50 and a request of
    // 500 the result is 150, and an initMax of 120 would lower it further to 120.
    if (ramp && requested > last + gradient) {
        sent = last + gradient;
        g.limitsViolated = true;
    }
    return uint16_t(capped(capped(sent, initMax), frameMax));
}

// The brake torque is ramped whatever its size. The starting point is the value in the previous
// request, so after a neutral frame the ramp begins again from the default request.
uint16_t limitedBrakeTorque() {
    return limitedTorque(g.brkTrqRequested, g.req.brakeTorque, g.p.gradBrkTrq, true, g.p.maxBrkTrq,
                         DGR_MAX_BRAKE_TORQUE);
}

uint16_t limitedEngineTorque() {
    // No engine torque while the engine is being started or the drive is held.
    if (g.startSequence || g.controlState == DGR_STATE_HOLD) return 0;
    // Small torques up to the gradient + 2000 are taken at once.
    bool ramp = g.engTrqRequested > g.p.gradEngTrq + 2000;
    return limitedTorque(g.engTrqRequested, g.req.engineTorque, g.p.gradEngTrq, ramp, g.p.maxEngTrq,
                         DGR_MAX_ENGINE_TORQUE);
}

// Makes the image shown by GETSTATUS agree with g.rsp when its values didn't come from a received
// frame.
void rebuildResponseImage() {
    DGR_vEncodeResponse(g.p.architecture, g.rsp, g.rspFrame);
}

// Takes in one response frame: it feeds the watchdog, shifts the history, decodes the values and
// then decides whether the control may go on. The decisions need the shifted history, so their
// place after the decoding matters.
void responseFrame(uint32_t id, const uint8_t* data) {
    g.connected = true;
    g.responseWatchdog = RESPONSE_WATCHDOG;
    g.crcError = false;
    PDU_PutUserMsg_INFO(0,
                        "DGRCTRLX_vCanDataInd Response (0x%lx) received: 0x%02x 0x%02x 0x%02x "
                        "0x%02x 0x%02x 0x%02x 0x%02x 0x%02x",
                        static_cast<unsigned long>(id), data[0], data[1], data[2], data[3], data[4],
                        data[5], data[6], data[7]);
    // The history has to be shifted from the oldest to the newest entry; the other way round would
    // fill it with copies of one frame.
    g.enablePrev2 = g.prev.enable;
    g.prev = g.rsp;
    g.rsp = DGR_stDecodeResponse(g.p.architecture, data);
    memcpy(g.rspFrame, data, DGR_FRAME_SIZE);
    // Counts frames in a row and starts again at 0 with the first usable pedal value. It stays at
    // 255, since wrapping to 0 would make a long failure look like a new one.
    g.pedalNaCount = g.rsp.brakePedal == DGR_PEDAL_NOT_AVAILABLE
                         ? uint8_t(g.pedalNaCount < 255 ? g.pedalNaCount + 1 : 255)
                         : 0;
    // A start is recognised by the enable values 0, 1, 1 with the pedal pressed in the last two
    // frames, and it lasts until the pedal is released in two frames. In between, neither branch
    // applies and the flag keeps its value.
    if (g.enablePrev2 == 0 && g.prev.enable == 1 && g.rsp.enable == 1 && pedalPressedTwice())
        g.startSequence = true;
    else if (pedalReleasedTwice())
        g.startSequence = false;
    // Runs after the start sequence has been updated, because in control a pressed pedal is a
    // reason to stop unless it belongs to a start.
    switch (g.controlState) {
    case DGR_STATE_END_PHASE:
        if (pedalPressedTwice()) {
            g.lastError = DGR_STOP_PEDAL_IN_END_PHASE;
            // Set directly and not through stopWith, which would fall back to the initialised
            // state; here the drive itself goes on with neutral frames.
            g.controlState = DGR_STATE_STOPPED;
            PDU_PutUserMsg_INFO(0, "Controllstate(10) set to: 0x%02x", g.controlState);
        } else if (enableClearTwice()) {
            stopWith(DGR_STOP_NOT_ENABLED, 9);
        }
        break;
    case DGR_STATE_HOLD:
        if (pedalPressedTwice())
            stopWith(DGR_STOP_PEDAL_IN_END_PHASE, 10);
        else if (enableClearTwice())
            stopWith(DGR_STOP_NOT_ENABLED, 11);
        break;
    case DGR_STATE_CONTROL:
        if (g.pedalNaCount > PEDAL_NA_LIMIT)
            stopWith(DGR_STOP_PEDAL_NOT_AVAILABLE, 6);
        else if (pedalPressedTwice() && !g.startSequence)
            stopWith(DGR_STOP_PEDAL_NO_START, 7);
        else if (enableClearTwice())
            stopWith(DGR_STOP_NOT_ENABLED, 8);
        break;
    default:
        break;
    }
    if (g.p.msrSrc == 2) g.currentValue = uint32_t(g.rsp.engineSpeed) * 100u;
}

void speedFrame(uint32_t id, const uint8_t* d) {
    PDU_PutUserMsg_INFO(0, "CAN Speed (%lx) received %x %x %x %x %x %x %x %x",
                        static_cast<unsigned long>(id), d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                        d[7]);
    g.wheels = DGR_stDecodeWheelSpeeds(d);
    // Multiplies before dividing to keep the fraction: 100 gives 580, whereas 58 / 10 taken first
    // would give 500.
    if (g.p.msrSrc == 1) g.currentValue = uint32_t(g.wheels.rearRight) * 58u / 10u;
}

void ignitionFrame(uint32_t id, const uint8_t* d, uint8_t dlc) {
    uint8_t b[8] = {};
    // Fills up short frames with zeros for the trace. The caller ensures that dlc is between 1 and
    // 8, the size of b.
    memcpy(b, d, dlc);
    PDU_PutUserMsg_INFO(0, "CAN Ignition (%lx) received  %x %x %x %x %x %x %x %x",
                        static_cast<unsigned long>(id), b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                        b[7]);
    g.ignitionSwitch = uint8_t(b[0] & 7);
    g.ignConnected = true;
}

// Runs once per safety period. If both watchdogs expire in the same tick, the missing status poll
// is the recorded reason, as the drive has ended before the second one is looked at.
void safetyTick() {
    // Tested against the step before subtracting, because the unsigned counter would otherwise
    // wrap below 0.
    if (g.masterWatchdog <= WATCHDOG_STEP) {
        g.masterWatchdog = 0;
        stopWith(DGR_STOP_NO_STATUS_POLL, 0);
    } else {
        g.masterWatchdog = uint16_t(g.masterWatchdog - WATCHDOG_STEP);
    }
    if (g.responseWatchdog <= WATCHDOG_STEP) {
        g.responseWatchdog = 0;
        // The exchange flags and values are reset by a timeout in any state, but a missing
        // response ends the drive just in the controlling ones; an idle drive waits for the unit
        // to come back.
        if (controlling(g.controlState)) stopWith(DGR_STOP_NO_RESPONSE, 0);
        DGRCTRLX_ResetResponseMessage();
        g.connected = false;
        g.crcError = true;
        g.startSequence = false;
    } else {
        g.responseWatchdog = uint16_t(g.responseWatchdog - WATCHDOG_STEP);
    }
}

} // namespace

// ---- buffers ----

uint16_t DGRCTRLX_GetWordFromBuffer(const uint8_t* p) {
    return DGR_uwGetLe16(p);
}
uint32_t DGRCTRLX_GetDWordFromBuffer(const uint8_t* p) {
    return DGR_uiGetLe32(p);
}
void DGRCTRLX_InsertDGRAppWord(uint8_t* p, uint16_t v) {
    DGR_vPutLe16(p, v);
}
void DGRCTRLX_InsertDGRAppDWord(uint8_t* p, uint32_t v) {
    DGR_vPutLe32(p, v);
}

// ---- access check ----

void DGRCTRLX_CreateSeed(uint8_t* buffer, size_t length) {
    g.haveSeed = createSeed(g.seed, sizeof g.seed);
    // Copies at most the stored seed's size, so a larger buffer keeps its remaining bytes. A null
    // buffer still draws a new seed.
    if (buffer) memcpy(buffer, g.seed, length < sizeof g.seed ? length : sizeof g.seed);
}

// Derives the expected key from the stored seed and the current secret and compares it with the
// given one; the result isn't stored here but in cmdSendKey.
bool DGRCTRLX_CheckKey(const uint8_t* key, size_t length) {
    if (!g.haveSeed || length != DGR_KEY_SIZE) return false;
    uint8_t expected[DGR_KEY_SIZE];
    DGR_vDeriveKey(g.seed, g_secret.data(), expected);
    bool ok = DGR_bKeysEqual(expected, key, DGR_KEY_SIZE);
    memset(expected, 0, sizeof expected);
    return ok;
}

void DGRCTRLX_vSetSecret(const uint8_t secret[DGRCTRLX_SECRET_SIZE]) {
    // A null pointer brings back the shipped secret. The change applies from the next key check
    // on.
    memcpy(g_secret.data(), secret ? secret : SHIPPED_SECRET.data(), DGRCTRLX_SECRET_SIZE);
}

// ---- timers ----

void DGRCTRLX_SetTimer(uint8_t timer, int32_t period) {
    if (timer >= 4) return;
    // One step is taken off because the counter also spends one step at 0: a period of 200 is
    // stored as 190 and runs 190, 180, ... 0, which makes 20 steps per round. The first round
    // reaches 0 after 19.
    g.timers[timer].counter = g.timers[timer].period = period - 10;
}
void DGRCTRLX_ResetTimer(uint8_t timer) {
    if (timer >= 4) return;
    g.timers[timer] = Timer{};
}
int32_t DGRCTRLX_GetTimer(uint8_t timer) {
    return timer < 4 ? g.timers[timer].counter : TIMER_STOPPED;
}
void DGRCTRLX_DecTimer(uint8_t timer) {
    if (timer >= 4) return;
    Timer& t = g.timers[timer];
    if (t.counter == TIMER_STOPPED) return;
    // Lets a period that isn't a multiple of 10 still meet 0: 15 goes to 0, whereas subtracting
    // would give 5 and then skip past it.
    if (t.counter >= 11 && t.counter <= 19)
        t.counter = 0;
    else
        t.counter -= 10;
    // The step after 0 reloads the timer, so the value 0 can be seen between two calls of this
    // method and then is gone.
    if (t.counter < 0) t.counter = t.period;
}
void DGRCTRLX_DecTimers() {
    for (uint8_t t = 0; t < 4; ++t)
        DGRCTRLX_DecTimer(t);
}

uint8_t DGRCTRLX_crc(const uint8_t* bytes, size_t count) {
    return DGR_crc8(bytes, count);
}

uint32_t DGRCTRLX_clock() {
    // The counter falls while the time rises: right after INIT it stands at 649990 with an offset
    // of 0, which gives 10, one step of 1 ms in units of 100 us.
    return g.realtimeOffset - uint32_t(g.timers[DGR_TIMER_REALTIME].counter) +
           uint32_t(REALTIME_PERIOD);
}

uint32_t DGRCTRLX_difftime(uint32_t a, uint32_t b) {
    return b < a ? b - a - 1 : b - a;
}

// ---- lifecycle ----

void DGRCTRLX_vInit() {
    // Has to come before the reset below, which clears the channel and the identifiers it needs.
    removeIds();
    // The bound channel is the one thing carried over; the verified key, the parameters and the
    // running timers are lost.
    ProtocolChannel* ch = g.ch;
    g = DriveState{};
    g.ch = ch;
    g.rsp = g.prev = DGR_stResponseNotAvailable();
    rebuildResponseImage();
    DGRCTRLX_SetTimer(DGR_TIMER_RANDOMIZE, RANDOMIZE_PERIOD);
}

void DGRCTRLX_vOpen(ProtocolChannel* ch) {
    PDU_PutUserMsg_INFO(0, "DGRCTLX Start vOpen channel: %d ", ch ? int(ch->link) : -1);
    // Opening another link rebinds the module to it, while a null channel leaves the present one
    // in place.
    if (ch) g.ch = ch;
}

void DGRCTRLX_vClose() {
    PDU_PutUserMsg_INFO(0, "DGRCTLX vClose");
}

// Runs one application message and prepares its answer. It returns 1 for failed commands too,
// since their error travels inside the answer.
uint8_t DGRCTRLX_ubDGRAppReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t) {
    PDU_PutUserMsg_INFO(0, "DGRCTLX ubDataReq Data received channel: %d len: %d",
                        ch ? int(ch->link) : -1, int(length));
    // A request from another link moves the exchange there. The identifiers are taken off the old
    // channel before the pointer changes, and put on the new one if an INIT has supplied them.
    if (ch && ch != g.ch) {
        removeIds();
        g.ch = ch;
        if (g.controlState != DGR_STATE_NONE) registerIds();
    }
    memset(g.answer, 0, DGRCTRLX_ANSWER_HEADER);
    uint16_t dataLen = 0;
    uint32_t err;
    if (!data || length < DGRCTRLX_HEADER) {
        // Too short for its own header: no ids to echo.
        err = DGR_ERR_LENGTH;
    } else {
        uint16_t id = DGRCTRLX_GetWordFromBuffer(data);
        // The request's header is echoed so that the application can match the answer to its
        // message. The error code follows it, then the command's data.
        memcpy(g.answer, data, DGRCTRLX_HEADER);
        err = runCommand(id, data + DGRCTRLX_HEADER, length - uint32_t(DGRCTRLX_HEADER), &dataLen);
    }
    DGRCTRLX_InsertDGRAppDWord(g.answer + DGRCTRLX_HEADER, err);
    g.answerLength = uint16_t(DGRCTRLX_ANSWER_HEADER + dataLen);
    // There is one answer buffer: a request that arrives before the answer has been fetched
    // replaces it.
    g.answerPending = true;
    return 1;
}

// Hands out an answer once and returns its length, or 0 when none is waiting; in that case length
// and timestamp aren't written.
uint16_t DGRCTRLX_ubDGRAppDataInd(uint16_t* length, ProtocolChannel*, uint32_t* timestamp) {
    if (!g.answerPending) return 0;
    const uint8_t* a = g.answer;
    PDU_PutUserMsg_INFO(0,
                        "ubUdsDataInd Len:%d Data:%02X %02X %02X %02X %02X %02X %02X %02X %02X "
                        "%02X",
                        int(g.answerLength), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                        a[9]);
    g.answerPending = false;
    if (length) *length = g.answerLength;
    if (timestamp) *timestamp = can_getTimestamp();
    return g.answerLength;
}

// Points into the live buffer, which stays readable after the indication but is overwritten by the
// next request.
const uint8_t* DGRCTRLX_pubAnswer() {
    return g.answer;
}

// Returns to the initialised state, so the timers and the parameters stay and a new STARTDRIVE
// needs no INIT. lastError is left to the callers, which record the reason before they call this.
void DGRCTRLX_StopDrive() {
    if (g.controlState == DGR_STATE_NONE || g.controlState == DGR_STATE_INITIALISED) return;
    g.controlState = DGR_STATE_INITIALISED;
    g.engTrqRequested = g.brkTrqRequested = 0;
    g.gearMin = g.gearMax = 0;
    g.activeDsCount = 0;
    g.dsSupport = 0;
    g.shiftChr = 0;
}

// Returns the request to its default content. Without the flag the alive counter runs on, so the
// receiver sees an unbroken sequence when a frame turns neutral.
void DGRCTRLX_ResetRequestMessage(uint8_t flag) {
    uint8_t ok = g.req.ok, counter = g.req.counter, crc = g.req.crc;
    g.req = DGR_tRequest{};
    g.req.ok = ok;
    g.req.counter = counter;
    g.req.crc = crc;
    if (flag == 1) {
        g.req.ok = 1;
        g.req.counter = 0;
        g.req.crc = 0xFF;
    }
}

// Affects the newest response alone; the previous one stays in the history until the next frame
// arrives.
void DGRCTRLX_ResetResponseMessage() {
    g.rsp = DGR_stResponseNotAvailable();
    rebuildResponseImage();
}

// Builds the next request frame from g: it decides between neutral and controlled content, applies
// the torque limits, advances the counter and encodes. It has to run once per frame sent, as the
// ramps and the down-shift count move on with each call.
void DGRCTRLX_BuildESPInput() {
    g.limitsViolated = false;
    // Besides the state, the latest response must show a runState from 2 to 5 and a usable pedal
    // that isn't pressed outside a start. A single frame is enough to make the request neutral;
    // the state itself doesn't change, so control resumes when the response allows it.
    bool neutral = !controlling(g.controlState) || g.rsp.runState < 2 || g.rsp.runState > 5 ||
                   (g.rsp.brakePedal == DGR_PEDAL_PRESSED && !g.startSequence) ||
                   g.rsp.brakePedal == DGR_PEDAL_NOT_AVAILABLE;
    if (neutral) {
        DGRCTRLX_ResetRequestMessage(0);
    } else {
        g.req.controlActive = 1;
        // Calculated while g.req still holds the previous torques, which are the starting points
        // of the ramps.
        g.req.brakeTorque = limitedBrakeTorque();
        g.req.engineTorque = limitedEngineTorque();
        g.req.brakeIntervention = g.req.brakeTorque != 0 ? 1 : 0;
        g.req.gearMin = g.gearMin;
        g.req.gearMax = g.gearMax;
        g.req.downShiftSupport = g.dsSupport;
        g.req.shiftCharacteristic = g.shiftChr;
        g.req.activeDownShift = g.activeDsCount != 0 ? 1 : 0;
        if (g.activeDsCount != 0) --g.activeDsCount;
        // In test mode a limited request isn't sent in its reduced form: the drive ends and the
        // content already filled in is discarded.
        if (g.p.testMode && g.limitsViolated) {
            stopWith(DGR_STOP_LIMITED_IN_TEST, 0);
            DGRCTRLX_ResetRequestMessage(0);
        }
    }
    // Counts 0 to 15 and then starts again, in neutral frames as well.
    g.req.counter = uint8_t((g.req.counter + 1) & 0x0F);
    DGR_vEncodeRequest(g.p.architecture, g.p.transmission, g.req, g.reqFrame);
    // The encoder places this byte first for architecture 2 and last otherwise; it is read back so
    // that g.req agrees with the frame.
    g.req.crc = g.p.architecture == 2 ? g.reqFrame[0] : g.reqFrame[7];
    const uint8_t* f = g.reqFrame;
    PDU_PutUserMsg_INFO(0,
                        "A/T: %d/%d, ReqMsg: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x "
                        "0x%02x\n",
                        int(g.p.architecture), int(g.p.transmission), f[0], f[1], f[2], f[3], f[4],
                        f[5], f[6], f[7]);
}

// One step of 1 ms. The timers are counted first, because being due shows as a 0 that lasts until
// the next step.
void DGRCTRLX_vTask(ProtocolChannel* ch) {
    DGRCTRLX_DecTimers();
    if (DGRCTRLX_GetTimer(DGR_TIMER_REQUEST) == 0) {
        DGRCTRLX_BuildESPInput();
        PDU_PutUserMsg_INFO(0, "CAN-Send ID: 0x%x", unsigned(g.p.requestId));
        ProtocolChannel* out = ch ? ch : g.ch;
        if (out) can_vTransmit(DGRCTRLX_PROT, 0, 0, g.p.requestId, g.reqFrame, 8, out, 0);
    }
    // Comes after the sending, so a watchdog that expires in this step changes the next request
    // frame and not the one just sent.
    if (DGRCTRLX_GetTimer(DGR_TIMER_SAFETY) == 0) safetyTick();
    if (DGRCTRLX_GetTimer(DGR_TIMER_REALTIME) == 0) g.realtimeOffset += uint32_t(REALTIME_PERIOD);
}

void DGRCTRLX_vCanDataInd(ProtocolChannel*, uint32_t id, const uint8_t* data, uint8_t dlc, uint8_t,
                          uint32_t timestamp) {
    PDU_PutUserMsg_INFO(0, "DGRCTRLX_vCanDataInd T: %ld ID: %lx len %d ", long(timestamp),
                        static_cast<unsigned long>(id), int(dlc));
    if (!data) return;
    // ignitionFrame copies this many bytes into a buffer of 8 and depends on the limit.
    if (dlc > 8) dlc = 8;
    // Frames shorter than their layout carry no values: they are ignored.
    if (id == g.p.responseId) {
        if (dlc == DGR_FRAME_SIZE) responseFrame(id, data);
    } else if (id == g.p.speedId) {
        if (dlc == DGR_FRAME_SIZE) speedFrame(id, data);
    } else if (id == g.p.ignitionId) {
        if (dlc >= 1) ignitionFrame(id, data, dlc);
    } else {
        PDU_PutUserMsg_INFO(0, "Other CAN-ID: %lx received", static_cast<unsigned long>(id));
    }
}

void DGRCTRLX_vCanDataCon(const uint8_t*, ProtocolChannel*, uint32_t) {}

uint8_t DGRCTRLX_ubControlState() {
    return g.controlState;
}
uint32_t DGRCTRLX_uiLastError() {
    return g.lastError;
}
// Points to the live image, which the next DGRCTRLX_BuildESPInput overwrites.
const uint8_t* DGRCTRLX_pubRequestFrame() {
    return g.reqFrame;
}

// ---- the row ----

namespace {

// The channel's state marks it as the drive-control channel, so that its release ends the
// exchange before the CAN layer could reach a freed channel.
struct ChannelMark {
    uint8_t unused;
};

// Whether this engine-task run stands for an elapsed millisecond. The core also runs a link's
// task at once when a command arrives; counting those runs would shorten the request cycle.
bool g_timedRun = true;

void rowEngineTask(uint8_t timerFlag) {
    g_timedRun = timerFlag != 0;
}

// Loads the secret first; the state reset that follows leaves it alone.
void rowInit() {
    DGRCTRLX_vLoadSecret();
    DGRCTRLX_vInit();
}

// The allocation is owned by the channel and released in rowFreeState. An existing mark is kept,
// so opening a link and sending on it can both call this.
void markChannel(ProtocolChannel* ch) {
    if (ch && !ch->protocolState) ch->protocolState = calloc(1, sizeof(ChannelMark));
}

void rowOpen(ProtocolChannel* ch) {
    markChannel(ch);
    DGRCTRLX_vOpen(ch);
}

void rowClose(ProtocolChannel*) {
    DGRCTRLX_vClose();
}

bool rowRequest(ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t mode, uint8_t,
                uint8_t) {
    markChannel(ch);
    return DGRCTRLX_ubDGRAppReq(data, ch, length, mode) != 0;
}

// The timers are shared, so they may advance for the bound channel alone; counting on for other
// links would make them run too fast.
void rowTask(ProtocolChannel* ch, uint8_t) {
    if (ch == g.ch && g_timedRun) DGRCTRLX_vTask(ch);
}

// The length is returned, and the timestamp is the one field of the indication filled in here.
uint16_t rowDataInd(ProtocolChannel* ch, PDU_tIndication* out) {
    uint16_t len = 0;
    return DGRCTRLX_ubDGRAppDataInd(&len, ch, &out->timestamp);
}

const uint8_t* rowRxData(ProtocolChannel*) {
    return DGRCTRLX_pubAnswer();
}

// Undoes the binding if it was this channel and then frees the mark. Another channel's release
// leaves the exchange running.
void rowFreeState(ProtocolChannel* ch) {
    if (ch == g.ch) {
        // The link is gone: the frames stop and the next INIT starts afresh.
        removeIds();
        g.ch = nullptr;
        stopTimers();
        DGRCTRLX_SetTimer(DGR_TIMER_RANDOMIZE, RANDOMIZE_PERIOD);
        g.controlState = DGR_STATE_NONE;
        g.answerPending = false;
    }
    free(ch->protocolState);
    ch->protocolState = nullptr;
}

void rowCanDataInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    if (f.is29Bit) return; // the exchange is 11-bit only
    DGRCTRLX_vCanDataInd(ch, f.id, f.data, f.length, 0, f.timestamp);
}

void rowCanDataCon(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    DGRCTRLX_vCanDataCon(f.data, ch, f.timestamp);
}

} // namespace

// The table through which the protocol core reaches this module. Designated initialisers in C++
// have to follow the order in which the structure declares its members, so a new entry can't be
// put just anywhere.
const PDU_tProtocolOps DGRCTRLX_stOps = {
    .vInit = rowInit,
    .vOpen = rowOpen,
    .vClose = rowClose,
    .bRequest = rowRequest,
    .vTask = rowTask,
    .uwDataInd = rowDataInd,
    .pubRxData = rowRxData,
    .vFreeState = rowFreeState,
    .vEngineTask = rowEngineTask,
    .vCanDataInd = rowCanDataInd,
    .vCanDataCon = rowCanDataCon,
};
