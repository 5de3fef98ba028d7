/*
 * Gives each transfer result a constant text that callers need not free. The switch has no
 * default, so compilers can warn about an enumerator without a case; a value outside the
 * enumerators ends at "unknown result".
 */
#include "simecu/TpResult.h"

namespace simecu {

const char* tpResultText(TpResult r) {
    switch (r) {
    case TpResult::N_OK: return "N_OK";
    case TpResult::N_TIMEOUT_A: return "N_TIMEOUT_A";
    case TpResult::N_TIMEOUT_BS: return "N_TIMEOUT_BS";
    case TpResult::N_TIMEOUT_CR: return "N_TIMEOUT_CR";
    case TpResult::N_WRONG_SN: return "N_WRONG_SN";
    case TpResult::N_INVALID_FS: return "N_INVALID_FS";
    case TpResult::N_UNEXP_PDU: return "N_UNEXP_PDU";
    case TpResult::N_BUFFER_OVERFLW: return "N_BUFFER_OVERFLW";
    case TpResult::N_ERROR: return "N_ERROR";
    case TpResult::BUSY: return "busy";
    case TpResult::INVALID_LENGTH: return "invalid length";
    case TpResult::BUS_FAILED: return "bus refused the frame";
    }
    return "unknown result";
}

} // namespace simecu
