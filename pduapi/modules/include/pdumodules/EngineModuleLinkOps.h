// The link operations that the EFLO, TRX4410 and Zephra modules share: ComParams and the
// unique-response-id table, which the link found by its handle does, and the filter stop and
// clear, which go straight to the engine.
#pragma once
#include <cstdint>

#include <pduapi/pdu_api.h>

namespace pdu {

class AModuleBase;
class CModule_CRVX;

// 0xA3 unless the module is connected; 0x60 without the link; else the link's result.
T_PDU_ERROR setComParamOnLink(AModuleBase& module, uint32_t hCll, PDU_PARAM_ITEM* item);
// Ready: the link's table update (0x60 without the link); not ready: 0x11; otherwise 0xA3.
T_PDU_ERROR setUniqueRespIdTableOnLink(AModuleBase& module, uint32_t hCll,
                                       PDU_UNIQUE_RESP_ID_TABLE_ITEM* table);
// IOCTL 11 or 12 of a link: 0x60 without the link, 0x62 on the monitor, else the engine's answer.
T_PDU_ERROR stopOrClearFilters(CModule_CRVX& module, uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                               PDU_DATA_ITEM** out);

} // namespace pdu
