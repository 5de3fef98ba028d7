// What the API front needs of a module (one VCI): the operations the exports forward to. The
// module layer derives its module classes from it.
#pragma once
#include <cstdint>

#include <pduapi/pdu_api.h>

namespace pdu {

class CCop;

class AModule {
  public:
    virtual ~AModule() = default;

    // 0 none, 1 connected, 2 disconnected on request, 3 lost.
    virtual int32_t connectionState() const = 0;
    virtual T_PDU_ERROR moduleConnect() = 0;
    virtual T_PDU_ERROR moduleDisconnect() = 0;
    virtual T_PDU_ERROR checkVersion() = 0;
    virtual T_PDU_ERROR updateCableId() = 0;
    virtual T_PDU_ERROR initAfterConnect(uint32_t engineLogMask, bool kl15ViaCan2) = 0;

    virtual T_PDU_ERROR ioCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                              PDU_DATA_ITEM** out) = 0;
    virtual T_PDU_ERROR getVersion(PDU_VERSION_DATA* out) = 0;
    virtual T_PDU_ERROR getStatus(uint32_t hCll, uint32_t hCoP, T_PDU_STATUS* status,
                                  UNUM32* timestamp, UNUM32* extra) = 0;
    virtual T_PDU_ERROR getLastError(uint32_t hCll, T_PDU_ERR_EVT* code, UNUM32* hCoP,
                                     UNUM32* timestamp, UNUM32* extra) = 0;
    virtual T_PDU_ERROR getResourceStatus(PDU_RSC_STATUS_DATA* entry) = 0;
    virtual T_PDU_ERROR createComLogicalLink(PDU_RSC_DATA* rsc, uint32_t rscId, void* tag,
                                             UNUM32* phCll, PDU_FLAG_DATA* flags) = 0;
    // Runs under the module's shared status lock.
    virtual T_PDU_ERROR destroyComLogicalLink(uint32_t hCll) = 0;
    virtual T_PDU_ERROR connectCll(uint32_t hCll) = 0;
    virtual T_PDU_ERROR disconnectCll(uint32_t hCll) = 0;
    virtual T_PDU_ERROR lockResource(uint32_t hCll, uint32_t mask) = 0;
    virtual T_PDU_ERROR unlockResource(uint32_t hCll, uint32_t mask) = 0;
    virtual T_PDU_ERROR getComParam(uint32_t hCll, uint32_t id, PDU_PARAM_ITEM** out) = 0;
    virtual T_PDU_ERROR setComParam(uint32_t hCll, PDU_PARAM_ITEM* item) = 0;
    // On 0 the module owns the primitive.
    virtual T_PDU_ERROR startComPrimitive(uint32_t hCll, CCop* cop) = 0;
    virtual T_PDU_ERROR cancelComPrimitive(uint32_t hCll, uint32_t hCoP) = 0;
    virtual T_PDU_ERROR getEventItem(uint32_t hCll, PDU_EVENT_ITEM** out) = 0;
    virtual T_PDU_ERROR registerEventCallback(uint32_t hCll, CALLBACKFNC fn) = 0;
    // Fills `out` with the module's hMod and a new array of its matching resource ids.
    virtual T_PDU_ERROR getResourceIds(PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM_DATA* out) = 0;
    virtual T_PDU_ERROR getUniqueRespIdTable(uint32_t hCll,
                                             PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) = 0;
    virtual T_PDU_ERROR setUniqueRespIdTable(uint32_t hCll,
                                             PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) = 0;
    virtual T_PDU_ERROR getTimestamp(UNUM32* out) = 0;
};

} // namespace pdu
