/*
 * Adapts the EFLO module to the TRX4410: the constructor overwrites names, resource rows and
 * protocol count, while IoCtls and the serial number query reuse the inherited helpers. The module
 * is available only while it has an IP address.
 */
#include "pdumodules/Module_Vendura.h"

#include <cstdio>

#include "pducore/Logger.h"
#include "pdumodules/EngineModuleTables.h"

namespace pdu {

CModule_Vendura::CModule_Vendura(const std::string& options) : CModule_EFLO(options, false) {
    // During the base constructors virtual calls don't reach this class, so the table has to be
    // built again here.
    buildResourceTable();
    // Works on a copy of the EFLO version data, so fields other than the two names keep their
    // values.
    PDU_VERSION_DATA v = versionData();
    std::snprintf(reinterpret_cast<char*>(v.HwName), sizeof v.HwName, "%s", "TRX4410");
    std::snprintf(reinterpret_cast<char*>(v.FwName), sizeof v.FwName, "%s", "TRX4410 PFW");
    setVersionData(v);
    setModuleData(kModuleTypeId, "VendorName='Corvid Marrow GmbH' ModuleName='TRX4410'",
                  "Interface='Ethernet'", PDU_MODST_NOT_AVAIL);
    // Shares the EFLO table but has its own entry count.
    setProtocolTable(kEfloProtocols, kVenduraProtocolCount);
    setIoCtlTable(kEfloIoCtls, kEfloIoCtlCount);
    refreshModuleStatus();
}

std::vector<ResourceRow> CModule_Vendura::createResourceTable() {
    return venduraResourceRows();
}

bool CModule_Vendura::isAvailable() {
    if (hasIpAddress()) return true;
    // Without an address the serial number of an earlier device must not linger.
    setHWSerialNumber(0);
    return false;
}

T_PDU_ERROR CModule_Vendura::moduleConnect() {
    // One attempt at the given address; a failure leaves the module available for the next.
    if (!hasIpAddress() || CModule_CRVX::moduleConnect() != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelDebug, "connect failed!");
        return PDU_ERR_FCT_FAILED;
    }
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModule_Vendura::moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                                         PDU_DATA_ITEM** out) {
    // The filter records go out as soon as they are converted.
    return routeIoCtl(hCll, id, in, out, kCableId, false);
}

T_PDU_ERROR CModule_Vendura::updateCableId() {
    cableId_ = kCableId;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModule_Vendura::updateHWSerial() {
    return readHWSerial("CModule_Vendura");
}

} // namespace pdu
