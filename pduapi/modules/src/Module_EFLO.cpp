/*
 * Sets up an engine module on top of CModule_CRVX by replacing its tables and module data, then
 * answers requests or routes them to the engine. IoCtls run through routeIoCtl(), which demands a
 * ready module and then separates calls for the module (PDU_HANDLE_UNDEF) from calls for a link.
 * The differences between module classes, such as the cable id, the filter wait and the class name
 * in log lines, are parameters of routeIoCtl() and readHWSerial(), so a derived class can share
 * both.
 */
#include "pdumodules/Module_EFLO.h"

#include <cstdio>

#include "pducore/Logger.h"
#include "pdumodules/ModuleVersion.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Records.h"
#include "pdumodules/EngineModuleLinkOps.h"
#include "pdumodules/EngineModuleTables.h"
#include "pdumodules/IoCtlIds.h"

namespace pdu {

namespace {} // namespace

// A derived constructor passes false for refreshStatus and refreshes the status itself, once its
// own tables have replaced the ones set here.
CModule_EFLO::CModule_EFLO(const std::string& options, bool refreshStatus)
    : CModule_CRVX(options, false) {
    // The base built its own table; this class's replaces it.
    buildResourceTable();
    setVersionData(moduleVersionData("Corvid Marrow GmbH EFLO", 0x26010100, "EFLO PFW"));
    setModuleData(kModuleTypeId, "VendorName='Corvid Marrow GmbH' MVCIFriendlyName='EFLO'",
                  "Interface='Ethernet'", PDU_MODST_NOT_AVAIL);
    setProtocolTable(kEfloProtocols, kEfloProtocolCount);
    setIoCtlTable(kEfloIoCtls, kEfloIoCtlCount);
    if (refreshStatus) refreshModuleStatus();
}

std::vector<ResourceRow> CModule_EFLO::createResourceTable() {
    return efloResourceRows();
}

// Protocol 103 has the single link 244, whatever second says, so first and last are equal; other
// protocols keep the range of the base class.
bool CModule_EFLO::linkRange(uint32_t protocolId, bool second, uint32_t* first,
                             uint32_t* last) const {
    if (protocolId == 103) {
        *first = *last = 244;
        return true;
    }
    return CModule_CRVX::linkRange(protocolId, second, first, last);
}

T_PDU_ERROR CModule_EFLO::updateCableId() {
    cableId_ = kCableId;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CModule_EFLO::moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                                      PDU_DATA_ITEM** out) {
    return routeIoCtl(hCll, id, in, out, kCableId, true);
}

T_PDU_ERROR CModule_EFLO::setComParam(uint32_t hCll, PDU_PARAM_ITEM* item) {
    return setComParamOnLink(*this, hCll, item);
}

T_PDU_ERROR CModule_EFLO::setUniqueRespIdTable(uint32_t hCll,
                                               PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    return setUniqueRespIdTableOnLink(*this, hCll, table);
}

T_PDU_ERROR CModule_EFLO::routeIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                                     PDU_DATA_ITEM** out, int32_t cableId, bool waitBeforeFilter) {
    // Checked before handle and id, so a module that isn't ready gives the same answer even for an
    // unsupported id.
    if (getModuleStatus() != PDU_MODST_READY) return notReadyIoCtlResult();
    const bool module = hCll == PDU_HANDLE_UNDEF;
    // The handle must fit the id: kIoCtlReadVBatt with a link handle gives PDU_ERR_INVALID_HANDLE,
    // and so does a filter IoCtl with PDU_HANDLE_UNDEF.
    switch (id) {
    case kIoCtlReadVBatt:
    case kIoCtlReadIgnitionSenseState:
    case kIoCtlSetEthSwitchState:
        return module ? sendFirmWareIoCtl(hCll, id, in, out) : PDU_ERR_INVALID_HANDLE;
    // Accepted for the module without any effect; input and output stay untouched.
    case kIoCtlGeneric:
        return module ? PDU_STATUS_NOERROR : PDU_ERR_INVALID_HANDLE;
    case kIoCtlGetCableId:
        if (!module) return PDU_ERR_INVALID_HANDLE;
        if (!out) return PDU_ERR_INVALID_PARAMETERS;
        // The engine isn't asked: the caller's constant is the answer. It is also kept in
        // cableId_, and a null item from newIoUnum32Item() becomes PDU_ERR_FCT_FAILED.
        cableId_ = cableId;
        *out = newIoUnum32Item(uint32_t(cableId));
        CLogger::getInstance().log(kLevelTrace,
                                   "IoCtl PDU_IOCTL_GET_CABLE_ID OutputData=0x%02X, CableId=%d",
                                   lastIoCtlResult(), int(cableId));
        return *out ? PDU_STATUS_NOERROR : PDU_ERR_FCT_FAILED;
    case kIoCtlStartMsgFilter:
        return module ? PDU_ERR_INVALID_HANDLE : startMsgFilter(hCll, in, waitBeforeFilter);
    case kIoCtlStopMsgFilter:
    case kIoCtlClearMsgFilter:
        // Straight to the engine: only the filter start waits for the link's update.
        return module ? PDU_ERR_INVALID_HANDLE : stopOrClearFilters(*this, hCll, id, in, out);
    default:
        return PDU_ERR_ID_NOT_SUPPORTED;
    }
}

T_PDU_ERROR CModule_EFLO::updateHWSerial() {
    return readHWSerial("CModule_EFLO");
}

T_PDU_ERROR CModule_EFLO::readHWSerial(const char* className) {
    PDU_DATA_ITEM* answer = nullptr;
    // Goes straight to the engine, since routeIoCtl() has no case for kIoCtlHwSerial and would
    // refuse it.
    const T_PDU_ERROR r = sendFirmWareIoCtl(0, kIoCtlHwSerial, nullptr, &answer);
    T_PDU_ERROR result = PDU_STATUS_NOERROR;
    if (r != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelError, "%s::updateHWSerial() --> sendFirmWareIoCtl failed",
                                   className);
        result = r;
    } else if (answer && answer->ItemType == PDU_IT_IO_UNUM32 && answer->pData) {
        // Type and data pointer were checked in the condition above; without that the cast could
        // read something other than a 32-bit number.
        const uint32_t serial = *static_cast<uint32_t*>(answer->pData);
        CLogger::getInstance().log(kLevelTrace,
                                   "%s::updateHWSerial succeeded (determined serial number=0x%02X)",
                                   className, serial);
        setHWSerialNumber(serial);
    } else {
        CLogger::getInstance().log(
            kLevelError,
            "%s::updateHWSerial() failed --> sendFirmWareIoCtl returned wrongly formated "
            "value (pOutputData)",
            className);
        result = PDU_ERR_VALUE_NOT_SUPPORTED;
    }
    // The serial number has been copied by now. An answer is released on the error paths too, so a
    // failed or malformed reply doesn't leak.
    if (answer) freeRecord(answer->ItemType, answer);
    return result;
}

} // namespace pdu
