// Results of the simulated ECU's ISO 15765-2 transport, named after the standard's N_Result
// values, and the record of a reception or transfer that did not end well.
//
//   N_OK             the transfer completed
//   N_TIMEOUT_A      a frame we sent was not confirmed by the bus within N_As (N_Ar for a FC)
//   N_TIMEOUT_BS     no FC from the tester within N_Bs after a FF or a block
//   N_TIMEOUT_CR     no CF from the tester within N_Cr
//   N_WRONG_SN       a CF with the wrong sequence number: the reception is dropped
//   N_INVALID_FS     a FC with a reserved flow status: the transfer is aborted
//   N_UNEXP_PDU      a new SF or FF interrupted a reception: the old one is dropped
//   N_BUFFER_OVERFLW the tester's FC said overflow, or its FF announced more than we take
//   N_ERROR          a CF too short for its part of the message
// Local failures, never seen on the wire:
//   BUSY             a response transfer is already running
//   INVALID_LENGTH   a response of 0 bytes or above 4095
//   BUS_FAILED       the bus refused a frame we sent
#pragma once
#include <cstdint>

namespace simecu {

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

    BUSY = -20,
    INVALID_LENGTH = -21,
    BUS_FAILED = -22,
};

const char* tpResultText(TpResult r);

enum class TpDirection : uint8_t { Rx, Tx };

// A reception dropped (Rx) or a response transfer aborted (Tx).
struct TpIncident {
    TpDirection dir = TpDirection::Rx;
    TpResult result = TpResult::N_OK;
    uint64_t atUs = 0;
};

} // namespace simecu
