// The version data a module reports: the standard versions, the vendor and the API's own name,
// version and date are the same for every module of this library; the hardware name and date
// and the firmware name are the module's.
#pragma once
#include <pduapi/pdu_api.h>

#include <cstdint>

namespace pdu {

PDU_VERSION_DATA moduleVersionData(const char* hwName, uint32_t hwDate, const char* fwName);

} // namespace pdu
