/* Built as C17: the shared header has to stay plain C for the engine and the kernel module. */
#include "cpsets/comparam_sets.h"

int cps_iHeaderCheckC(void);

int cps_iHeaderCheckC(void) {
    uint8_t au8Set[CP15765_2_SIZE];
    uint32_t u32Value = 0;
    ComParamLayoutRecord stRecord = {106, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 0.1, 0, 0};
    CPS_tLayout stLayout = {&stRecord, 1};
    if (CPS_u32LayoutSize(&stLayout, CPS_ALL_IDS) != CP15765_2_WID_STMIN) return -1;
    if (CPS_iWireToHost(CPS_SET_ISO15765_2, au8Set, ISO_15765_2_DEFAULT) != CPS_OK) return -2;
    if (CPS_iGetField(CPS_SET_ISO15765_2, au8Set, CP15765_2_OFS_STMIN, CP15765_2_WID_STMIN,
                      &u32Value) != CPS_OK)
        return -3;
    return (int)u32Value;
}
