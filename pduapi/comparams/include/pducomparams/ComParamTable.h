// The constant definition of every ComParam the library knows: ids 0 to 217 (0 is a
// placeholder), name, value range, protocol layer and the item template that describes it.
#pragma once
#include <cstdint>

#include <pduapi/pdu_api.h>

namespace pdu {

constexpr uint32_t kNumComParams = 218;

enum ComParamLayer : uint32_t { kLayerNone = 0, kLayerApp = 1, kLayerTrans = 2, kLayerPhys = 3 };

struct ComParamDefinition {
    const char* name;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t layer;
    PDU_PARAM_ITEM item; // ItemType PDU_IT_PARAM, the id, data type, class; no data
};

// Indexed by ComParam id.
extern const ComParamDefinition ComParamTable[kNumComParams];

// The row of an id, null for 218 or more.
const ComParamDefinition* comParamDefinition(uint32_t id);
// The name of an id, "" for 218 or more.
const char* comParamName(uint32_t id);
// The id of a name (case-sensitive, rows 1 to 217), PDU_ID_UNDEF when none.
uint32_t comParamIdOfName(const char* name);

} // namespace pdu
