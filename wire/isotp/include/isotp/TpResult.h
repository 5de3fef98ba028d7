// Results of an ISO 15765-2 transfer, named after the standard's N_Result values. The engine's
// transport and the simulated ECU report the same results; the engine hands its core the
// numbered codes of TpError (they reach the PC in error messages), mapped by TPC_eError.
//
//   N_OK             the transfer completed
//   N_TIMEOUT_A      a frame we sent was not confirmed by the bus within N_As (N_Ar for a FC)
//   N_TIMEOUT_BS     no FC within N_Bs after a FF or a block
//   N_TIMEOUT_CR     no CF within N_Cr
//   N_WRONG_SN       a CF with the wrong sequence number: the reception is dropped
//   N_INVALID_FS     a FC with a reserved flow status: the transfer is aborted
//   N_UNEXP_PDU      a frame that does not fit: a new SF or FF interrupted a reception, or a
//                    PCI type none of SF, FF, CF, FC
//   N_WFT_OVRN       more FC WAIT than the sender accepts
//   N_BUFFER_OVERFLW the receiver's FC said overflow, or a FF announced more than it takes
//   N_ERROR          a CF too short for its part of the message
// Local failures, never seen on the wire:
//   BUSY             a transfer is already running
//   INVALID_LENGTH   a message of 0 bytes or above 4095
//   BUS_FAILED       the bus refused a frame we sent
#pragma once
#include <cstdint>

enum class TpResult : int8_t {
    N_OK = 0,
    N_TIMEOUT_A = -1,
    N_TIMEOUT_BS = -2,
    N_TIMEOUT_CR = -3,
    N_WRONG_SN = -4,
    N_INVALID_FS = -5,
    N_UNEXP_PDU = -6,
    N_BUFFER_OVERFLW = -7,
    N_ERROR = -8,
    N_WFT_OVRN = -9,

    BUSY = -20,
    INVALID_LENGTH = -21,
    BUS_FAILED = -22,
};

const char* tpResultText(TpResult r);

// The code of a failed transfer as the engine's transport reports it to its core.
enum TpError : uint16_t {
    TP_ERR_TIMEOUT_A = 0,     // N_TIMEOUT_A: the core then reports its own time-out
    TP_ERR_TIMEOUT_BS_CR = 1, // N_TIMEOUT_BS, N_TIMEOUT_CR
    TP_ERR_WFT_OVRN = 4,      // N_WFT_OVRN
    TP_ERR_BUFFER_OVFLW = 5,  // N_BUFFER_OVERFLW
    TP_ERR_UNEXP_PDU = 6,     // N_UNEXP_PDU
};

// The engine's code for a result; results the engine never reports (they end nothing or stay
// local) give false.
bool TPC_bError(TpResult r, TpError* code);
