/*
 * Builds a version record from the hardware name, hardware date and firmware name the caller
 * supplies, and adds the values that are the same for every caller; fields not set here stay zero.
 */
#include "pdumodules/ModuleVersion.h"

#include "qclchunk/qclComm.h"

#include <cstdio>

namespace pdu {

PDU_VERSION_DATA moduleVersionData(const char* hwName, uint32_t hwDate, const char* fwName) {
    PDU_VERSION_DATA v{};
    v.MVCI_Part1StandardVersion = 0x02010100;
    v.MVCI_Part2StandardVersion = 0x02010100;
    std::snprintf(reinterpret_cast<char*>(v.HwName), sizeof v.HwName, "%s", hwName);
    v.HwVersion = 0x01000000;
    v.HwDate = hwDate;
    v.HwInterface = 1;
    std::snprintf(reinterpret_cast<char*>(v.FwName), sizeof v.FwName, "%s", fwName);
    std::snprintf(reinterpret_cast<char*>(v.VendorName), sizeof v.VendorName, "%s",
                  "Corvid Marrow GmbH");
    // The left-justified format pads the name with spaces to 63 characters, ahead of the
    // terminator.
    std::snprintf(reinterpret_cast<char*>(v.PDUApiSwName), sizeof v.PDUApiSwName, "%-63s",
                  "ISO22900-2 MVCI D-PDU-API");
    v.PDUApiSwVersion = QCL_VERSION;
    v.PDUApiSwDate = 0x2C050600;
    return v;
}

} // namespace pdu
