// What a logical link needs of the module that owns it. The module base implements it; tests
// drive links through a double.
#pragma once
#include <cstdint>

#include <pduapi/pdu_api.h>

namespace pdu {

class CCop;
class CComLogicalLink;
class CComParams;

class ILinkModule {
  public:
    virtual ~ILinkModule() = default;
    virtual uint32_t getModuleHandle() const = 0;
    virtual uint32_t getMaxExecutingCops() const = 0;
    virtual uint32_t getCurrentTimeUs() = 0;
    virtual T_PDU_ERROR onConnectCll(CComLogicalLink& link) = 0;
    virtual T_PDU_ERROR onDisconnectCll(CComLogicalLink& link) = 0;
    // Stops a primitive the module executes; called without the link mutex.
    virtual T_PDU_ERROR cancelCop(CComLogicalLink& link, CCop* cop) = 0;
    virtual void pushCallback(CALLBACKFNC fn, uint32_t level, T_PDU_EVT_DATA event, uint32_t hCll,
                              void* cllTag) = 0;
    virtual void wakeSendThread() = 0;
    // False while another link holds the resource's transmit-queue lock.
    virtual bool mayTransmit(uint32_t resourceId, const CComLogicalLink& link) = 0;
    // Writes the link's physical ComParams into its controller's set; false when refused.
    virtual bool applyPhysicalComParams(CComLogicalLink& link, CComParams& active) = 0;
    // ProtocolId and BusTypeId of a resource, 0xFFFFFFFE when it is missing.
    virtual uint32_t getProtocolId(uint32_t resourceId) const = 0;
    virtual uint32_t getBusTypeId(uint32_t resourceId) const = 0;
};

} // namespace pdu
