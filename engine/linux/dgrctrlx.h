// Drive control of link 243: a test-bench application drives a vehicle on a roller bench
// through its brake-and-drive control unit. The application's small commands arrive as the
// data of primitives and are answered at once; while the link is initialised the engine sends
// the cyclic request frame with the requested torques and gear limits, decodes the unit's
// response, wheel-speed and ignition frames and watches both the unit and the application.
// There is one drive-control link, so all state is module-wide.
//
// Command (little-endian): [0..1] message id  [2..5] command id  [6..] parameters
// Answer  (little-endian): [0..1] message id  [2..5] command id  [6..9] error  [10..] data
#pragma once
#include "pdu_platform.h"

#include <cstddef>
#include <cstdint>

constexpr uint8_t DGRCTRLX_PROT = 6;
constexpr size_t DGRCTRLX_HEADER = 6;
constexpr size_t DGRCTRLX_ANSWER_HEADER = 10;
constexpr size_t DGRCTRLX_ANSWER_MAX = DGRCTRLX_ANSWER_HEADER + 30;
constexpr size_t DGRCTRLX_SECRET_SIZE = 16;

// Message ids.
enum DGRCTRLX_eMessage : uint16_t {
    DGR_MSG_SEED = 0x0F1C,
    DGR_MSG_SENDKEY = 0x102D,
    DGR_MSG_INIT = 0x1C2B,
    DGR_MSG_SETGEAR = 0x2A3E,
    DGR_MSG_RQACTV = 0x3B2D,
    DGR_MSG_SETFLDSSUP = 0x4C3E,
    DGR_MSG_STARTDRIVE = 0x4F5E,
    DGR_MSG_STOPDRIVE = 0x5A6F,
    DGR_MSG_SETSHIFTCHR = 0x5D4F,
    DGR_MSG_GETSTATUS = 0x6B7A,
    DGR_MSG_GET_ENGRUNSTAT = 0x6E51,
    DGR_MSG_GET_ENGTRQMIN = 0x6E52,
    DGR_MSG_GET_BRKPDLSTAT = 0x6E53,
    DGR_MSG_GET_ENGRPM = 0x6E54,
    DGR_MSG_GET_ENBL_STAT = 0x6E55,
    DGR_MSG_GET_MPKBRKSTAT = 0x6E56,
    DGR_MSG_GET_ENGWHLTRQRATIO = 0x6E57,
    DGR_MSG_GET_GEAR = 0x6E58,
    DGR_MSG_GET_BCRSSTAT = 0x6E59,
    DGR_MSG_GET_CTRLSTAT = 0x6E5A,
    DGR_MSG_EXIT = 0xBACD,
    DGR_MSG_STARTCONTROL = 0xCBDE,
    DGR_MSG_HOLD = 0xDCEF,
    DGR_MSG_STOPCONTROL = 0xEDFA,
    DGR_MSG_ENDPHASE = 0xFE0B,
};

// Error codes of the answer.
enum DGRCTRLX_eError : uint32_t {
    DGR_ERR_LENGTH = 8208,
    DGR_ERR_UNKNOWN_MESSAGE = 8209,
    DGR_ERR_STATE = 8211,
    DGR_ERR_NOT_ENABLED = 8214,
    DGR_ERR_BRAKE_PEDAL = 8215,
    DGR_ERR_NO_DRIVE = 8219,
    DGR_ERR_NEEDS_CONTROL = 8222,
    DGR_ERR_NOT_DRIVING = 8223,
    DGR_ERR_KEY = 8224,
    DGR_ERR_NOT_INITIALISED = 8256,
    DGR_ERR_RANGE = 8260,
};

// Stop reasons (reported by GETSTATUS as the last error).
enum DGRCTRLX_eStop : uint32_t {
    DGR_STOP_HOLD = 8448,
    DGR_STOP_STOPDRIVE = 8449,
    DGR_STOP_NOT_ENABLED = 8450,
    DGR_STOP_PEDAL_NO_START = 8451,
    DGR_STOP_LIMITED_IN_TEST = 8457,
    DGR_STOP_PEDAL_NOT_AVAILABLE = 8460,
    DGR_STOP_PEDAL_IN_END_PHASE = 8463,
    DGR_STOP_NO_STATUS_POLL = 8464,
    DGR_STOP_NO_RESPONSE = 8465,
};

// Control states.
enum DGRCTRLX_eState : uint8_t {
    DGR_STATE_NONE = 0,
    DGR_STATE_INITIALISED = 3,
    DGR_STATE_DRIVE = 6,
    DGR_STATE_CONTROL = 12,
    DGR_STATE_END_PHASE = 24,
    DGR_STATE_STOPPED = 48,
    DGR_STATE_HOLD = 96,
};

// The four timers.
enum DGRCTRLX_eTimer : uint8_t {
    DGR_TIMER_REQUEST = 0,
    DGR_TIMER_SAFETY = 1,
    DGR_TIMER_REALTIME = 2,
    DGR_TIMER_RANDOMIZE = 3,
};

// ---- the commands (engine core side) ----
// Stops timers 0 to 2, starts the randomize timer and forgets every drive.
void DGRCTRLX_vInit();
void DGRCTRLX_vOpen(ProtocolChannel* ch);
void DGRCTRLX_vClose();
// Runs one command and prepares its answer; always 1.
uint8_t DGRCTRLX_ubDGRAppReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length,
                             uint8_t mode);
// The length of a pending answer (0 when none); the answer is no longer pending afterwards.
uint16_t DGRCTRLX_ubDGRAppDataInd(uint16_t* length, ProtocolChannel* ch, uint32_t* timestamp);
const uint8_t* DGRCTRLX_pubAnswer();
// The secret of the key derivation (a setting; see DGRCTRLX_vLoadSecret).
void DGRCTRLX_vSetSecret(const uint8_t secret[DGRCTRLX_SECRET_SIZE]);
// Reads the secret from the board's settings, the shipped value when none is set.
void DGRCTRLX_vLoadSecret();

// ---- the CAN exchange ----
void DGRCTRLX_vTask(ProtocolChannel* ch);
void DGRCTRLX_vCanDataInd(ProtocolChannel* ch, uint32_t id, const uint8_t* data, uint8_t dlc,
                          uint8_t flag, uint32_t timestamp);
void DGRCTRLX_vCanDataCon(const uint8_t* data, ProtocolChannel* ch, uint32_t timestamp);
void DGRCTRLX_BuildESPInput();
void DGRCTRLX_ResetRequestMessage(uint8_t flag);
void DGRCTRLX_ResetResponseMessage();
void DGRCTRLX_StopDrive();

// Timers in 100 us: setting stores period - 10; each task call counts 10 down.
void DGRCTRLX_SetTimer(uint8_t timer, int32_t period);
void DGRCTRLX_ResetTimer(uint8_t timer);
int32_t DGRCTRLX_GetTimer(uint8_t timer);
void DGRCTRLX_DecTimer(uint8_t timer);
void DGRCTRLX_DecTimers();
uint8_t DGRCTRLX_crc(const uint8_t* bytes, size_t count);
// A running clock in 100 us.
uint32_t DGRCTRLX_clock();
uint32_t DGRCTRLX_difftime(uint32_t a, uint32_t b);

uint16_t DGRCTRLX_GetWordFromBuffer(const uint8_t* p);
uint32_t DGRCTRLX_GetDWordFromBuffer(const uint8_t* p);
void DGRCTRLX_InsertDGRAppWord(uint8_t* p, uint16_t v);
void DGRCTRLX_InsertDGRAppDWord(uint8_t* p, uint32_t v);

void DGRCTRLX_CreateSeed(uint8_t* buffer, size_t length);
bool DGRCTRLX_CheckKey(const uint8_t* key, size_t length);

// ---- what tests and the trace look at ----
uint8_t DGRCTRLX_ubControlState();
uint32_t DGRCTRLX_uiLastError();
// The request frame as it went out last.
const uint8_t* DGRCTRLX_pubRequestFrame();

extern const PDU_tProtocolOps DGRCTRLX_stOps;
