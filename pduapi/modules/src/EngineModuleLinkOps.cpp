/*
 * Free functions that act on one logical link of a module, named by handle. Each has the module
 * look the handle up and gets the link back locked, so each must unlock it before returning; a
 * failed lookup becomes PDU_ERR_INVALID_HANDLE. Two of them change the link itself, while the
 * filter call reads just its protocol and then passes the request to the firmware by handle.
 */
#include "pdumodules/EngineModuleLinkOps.h"

#include "pducore/Logger.h"
#include "pdumodules/ModuleBase.h"
#include "pdumodules/Module_CRVX.h"
#include "pdusets/ComParams.h"

namespace pdu {

// Neither takes the module's status lock: the link's own lock keeps a concurrent destroy out.
T_PDU_ERROR setComParamOnLink(AModuleBase& module, uint32_t hCll, PDU_PARAM_ITEM* item) {
    // PDU_MODST_NOT_READY passes this test too, unlike in setUniqueRespIdTableOnLink, which
    // answers that status with a communication error.
    if (!module.isConnected()) return PDU_ERR_MODULE_NOT_CONNECTED;
    CComLogicalLink* link = nullptr;
    if (module.getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR)
        return PDU_ERR_INVALID_HANDLE;
    T_PDU_ERROR r = PDU_ERR_INVALID_PARAMETERS;
    // A null item leaves PDU_ERR_INVALID_PARAMETERS standing, but a bad handle has been reported
    // before that.
    if (item) {
        bool changed = false;
        const ComParamsPtr working = link->getComParams();
        r = working ? working->setComParam(item, &changed) : PDU_ERR_FCT_FAILED;
        CLogger::getInstance().log(kLevelDebug, changed ? "ComParam value has changed"
                                                        : "ComParam value has NOT changed");
    }
    link->unlock();
    return r;
}

T_PDU_ERROR setUniqueRespIdTableOnLink(AModuleBase& module, uint32_t hCll,
                                       PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    switch (module.getModuleStatus()) {
    case PDU_MODST_READY:
        break;
    case PDU_MODST_NOT_READY:
        return PDU_ERR_COMM_PC_TO_VCI_FAILED;
    default:
        return PDU_ERR_MODULE_NOT_CONNECTED;
    }
    CComLogicalLink* link = nullptr;
    if (module.getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR)
        return PDU_ERR_INVALID_HANDLE;
    const T_PDU_ERROR r = link->setUniqueRespIdTable(table);
    link->unlock();
    return r;
}

T_PDU_ERROR stopOrClearFilters(CModule_CRVX& module, uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                               PDU_DATA_ITEM** out) {
    CComLogicalLink* link = nullptr;
    if (module.getLockedLinkByHandle(hCll, &link) != PDU_STATUS_NOERROR)
        return PDU_ERR_INVALID_HANDLE;
    const uint32_t protocol = link->getProtocolId();
    // Unlocked before the firmware call, which needs just the handle, so the exchange does not
    // keep other users of the link waiting.
    link->unlock();
    if (protocol == CModule_CRVX::kMonitorProtocol) return PDU_ERR_ID_NOT_SUPPORTED;
    return module.sendFirmWareIoCtl(hCll, id, in, out);
}

} // namespace pdu
