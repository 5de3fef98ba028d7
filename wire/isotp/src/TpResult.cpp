/*
 * Maps a transfer result to a text for messages and to the numbered code for the engine's core.
 * Both functions are plain switches without state.
 */
#include "isotp/TpResult.h"

const char* tpResultText(TpResult r) {
    switch (r) {
    case TpResult::N_OK:
        return "N_OK";
    case TpResult::N_TIMEOUT_A:
        return "N_TIMEOUT_A";
    case TpResult::N_TIMEOUT_BS:
        return "N_TIMEOUT_BS";
    case TpResult::N_TIMEOUT_CR:
        return "N_TIMEOUT_CR";
    case TpResult::N_WRONG_SN:
        return "N_WRONG_SN";
    case TpResult::N_INVALID_FS:
        return "N_INVALID_FS";
    case TpResult::N_UNEXP_PDU:
        return "N_UNEXP_PDU";
    case TpResult::N_BUFFER_OVERFLW:
        return "N_BUFFER_OVERFLW";
    case TpResult::N_ERROR:
        return "N_ERROR";
    case TpResult::N_WFT_OVRN:
        return "N_WFT_OVRN";
    case TpResult::BUSY:
        return "busy";
    case TpResult::INVALID_LENGTH:
        return "invalid length";
    case TpResult::BUS_FAILED:
        return "bus refused the frame";
    }
    // Reached only by a value outside the enum. Without a default label above, a compiler that
    // checks enum switches can report a result that has no text.
    return "unknown result";
}

// Writes *code only when it returns true. Callers must test the return value, since code 0 is a
// real failure, TP_ERR_TIMEOUT_A.
bool TPC_bError(TpResult r, TpError* code) {
    switch (r) {
    case TpResult::N_TIMEOUT_A:
        *code = TP_ERR_TIMEOUT_A;
        return true;
    case TpResult::N_TIMEOUT_BS:
    case TpResult::N_TIMEOUT_CR:
        *code = TP_ERR_TIMEOUT_BS_CR;
        return true;
    case TpResult::N_WFT_OVRN:
        *code = TP_ERR_WFT_OVRN;
        return true;
    case TpResult::N_BUFFER_OVERFLW:
        *code = TP_ERR_BUFFER_OVFLW;
        return true;
    case TpResult::N_UNEXP_PDU:
        *code = TP_ERR_UNEXP_PDU;
        return true;
    // Success, results without an engine code and local failures end here, as does a new result
    // until it gets a case.
    default:
        return false;
    }
}
