// The CAN identifiers of an ISO 15765 channel written into its logical link's ComParams.
// The backends spell these ComParams differently: Brio first tries the standard names, PDK
// scans a list of spellings, TRX4410 sets nothing.
#pragma once
#include <cstdint>

namespace ptb {

// True when the link now uses both ids. No error text: the log tells which side failed.
bool Dpdu_SetIso15765Ids(uint32_t linkHandle, uint32_t txId, uint32_t rxId);

} // namespace ptb
