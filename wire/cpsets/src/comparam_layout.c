/* PC side of the ComParam byte sets: the layout table of each set class and the generic encoder
 * and decoder that turn ComParam values into set bytes and back. Values are scaled in IEEE double
 * precision and truncated toward zero, as the engine expects them. */
#include "cpsets/comparam_sets.h"

#define CPS_COUNT_OF(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))

/* ---- layouts (field order as in the engine sets) ------------------------------------------- */
/* CCP_ISO15765_2, CCP_ISO15765_4 */
static const ComParamLayoutRecord cps_astLayout_ISO15765_2[] = {
    {105, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_RequestAddrMode */
    {47, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_BlockSize */
    {48, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_BlockSizeOverride */
    {46, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_As */
    {45, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_Ar */
    {50, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_Bs */
    {49, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_Br */
    {69, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_Cs */
    {68, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_Cr */
    {106, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 0.1, 0, 0},    /* CP_StMin */
    {107, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_StMinOverride */
    {57, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_CanFuncReqId */
    {53, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_CanFillerByteHandling */
    {52, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_CanFillerByte */
    {55, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_CanFuncReqExtAddr */
    {56, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_CanFuncReqFormat */
    {51, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_CanDataSizeOffset */
    {58, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_CanMaxNumWaitFrames */
    {104, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_SendRemoteFrame */
};
const CPS_tLayout CPS_LAYOUT_ISO15765_2 = {cps_astLayout_ISO15765_2,
                                           CPS_COUNT_OF(cps_astLayout_ISO15765_2)};

/* CCP_ISO15765_3, CCP_ISO15031_5_CAN */
static const ComParamLayoutRecord cps_astLayout_ISO15765_3[] = {
    {12, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Max */
    {13, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Min */
    {14, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Star */
    {15, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P3Func */
    {17, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P3Phys */
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFFu,
     0},                                                   /* always 0xFFFFFFFF */
    {18, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21CompletionTimeout */
    {19, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC21Handling */
    {20, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21RequestTime */
    {21, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23CompletionTimeout */
    {22, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC23Handling */
    {23, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23RequestTime */
    {24, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC78CompletionTimeout */
    {25, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC78Handling */
    {26, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CP_RCByteOffset */
    {29, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_StartMsgIndEnable */
    {39, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_TesterPresentTime */
    {35, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentHandling */
    {37, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentReqRsp */
    {36, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentMessage */
    {36, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentMessage length */
    {32, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentAddrMode */
    {38, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentSendType */
    {33, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpPosResp */
    {33, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpPosResp length */
    {34, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpNegResp */
    {34, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpNegResp length */
    {7, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},     /* CP_CyclicRespTimeout */
    {11, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_ModifyTiming */
    {1, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},     /* CP_CanTransmissionTime */
    {40, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TransmitIndEnable */
    {27, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CP_RepeatReqCountApp */
};
const CPS_tLayout CPS_LAYOUT_ISO15765_3 = {cps_astLayout_ISO15765_3,
                                           CPS_COUNT_OF(cps_astLayout_ISO15765_3)};

/* CCP_ISO14230_3 (offset 104 stays 0) */
static const ComParamLayoutRecord cps_astLayout_ISO14230_3[] = {
    {12, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Max */
    {13, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Min */
    {14, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Star */
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFFu,
     0}, /* always 0xFFFFFFFF */
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFFu,
     0},                                                   /* always 0xFFFFFFFF */
    {16, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P3Min */
    {18, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21CompletionTimeout */
    {19, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC21Handling */
    {20, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21RequestTime */
    {21, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23CompletionTimeout */
    {22, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC23Handling */
    {23, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23RequestTime */
    {24, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC78CompletionTimeout */
    {25, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC78Handling */
    {26, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CP_RCByteOffset */
    {29, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_StartMsgIndEnable */
    {39, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_TesterPresentTime */
    {35, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentHandling */
    {37, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentReqRsp */
    {36, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentMessage */
    {36, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentMessage length */
    {32, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentAddrMode */
    {38, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentSendType */
    {33, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpPosResp */
    {33, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpPosResp length */
    {34, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpNegResp */
    {34, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpNegResp length */
    {7, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},     /* CP_CyclicRespTimeout */
    {11, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_ModifyTiming */
    {1, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},     /* CP_CanTransmissionTime */
    {40, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TransmitIndEnable */
    {27, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CP_RepeatReqCountApp */
};
const CPS_tLayout CPS_LAYOUT_ISO14230_3 = {cps_astLayout_ISO14230_3,
                                           CPS_COUNT_OF(cps_astLayout_ISO14230_3)};

/* CCP_ZW2000_3 */
static const ComParamLayoutRecord cps_astLayout_ZW2000_3[] = {
    {12, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Max */
    {13, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Min */
    {14, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Star */
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFFu,
     0}, /* always 0xFFFFFFFF */
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFFu,
     0},                                                   /* always 0xFFFFFFFF */
    {16, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P3Min */
    {18, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21CompletionTimeout */
    {19, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC21Handling */
    {20, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21RequestTime */
    {21, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23CompletionTimeout */
    {22, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC23Handling */
    {23, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23RequestTime */
    {24, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC78CompletionTimeout */
    {25, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC78Handling */
    {26, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CP_RCByteOffset */
    {29, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_StartMsgIndEnable */
    {39, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_TesterPresentTime */
    {35, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentHandling */
    {37, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentReqRsp */
    {36, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentMessage */
    {36, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentMessage length */
    {32, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentAddrMode */
    {38, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentSendType */
    {33, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpPosResp */
    {33, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpPosResp length */
    {34, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpNegResp */
    {34, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpNegResp length */
    {7, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},     /* CP_CyclicRespTimeout */
    {11, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_ModifyTiming */
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_ZERO, 0, 1.0, 0, 0}, /* always 0 */
    {40, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_TransmitIndEnable */
    {27, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},              /* CP_RepeatReqCountApp */
};
const CPS_tLayout CPS_LAYOUT_ZW2000_3 = {cps_astLayout_ZW2000_3,
                                         CPS_COUNT_OF(cps_astLayout_ZW2000_3)};

/* The K-Line transport layouts of both classes: they differ only in the fixed value of the
 * byte at offset 54 (0 for CCP_ISO14230_2, 1 for CCP_ZW2000_2). */
#define CPS_KLINE_TRANSPORT_ROWS(offset54) \
    {41, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_5BaudAddressFunc */ \
    {42, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_5BaudAddressPhys */ \
    {43, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_5BaudMode */ \
    {70, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_EcuRespSourceAddress */ \
    {73, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_FillerByte */ \
    {74, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_FillerByteHandling */ \
    {75, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_FillerByteLength */ \
    {77, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_FuncReqTargetAddr */ \
    {79, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_FuncRespTargetAddr */ \
    {81, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_HeaderFormatKW */ \
    {82, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_InitializationSettings */ \
    {95, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},            /* CP_P1Max */ \
    {98, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},            /* CP_P4Min */ \
    {100, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},              /* CP_PhysReqTargetAddr */ \
    {105, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},              /* CP_RequestAddrMode */ \
    {113, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},              /* CP_TesterSourceAddress */ \
    {114, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_TIdle */ \
    {115, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_TInil */ \
    {117, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_TWup */ \
    {118, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W1Max */ \
    {120, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W2Max */ \
    {122, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W3Max */ \
    {124, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W4Max */ \
    {125, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W4Min */ \
    {CPS_LAYOUT_NO_CP, CPS_ENC_BYTE, CPS_SRC_FIXED, 0, 1.0, (offset54), 0}, /* fixed */ \
    {44, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},              /* CP_AccessTimingOverride */ \
    {72, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},              /* CP_ExtendedTiming */ \
    {96, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},            /* CP_P1Min */ \
    {97, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},            /* CP_P4Max */ \
    {119, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W1Min */ \
    {121, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W2Min */ \
    {123, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},           /* CP_W3Min */ \
    {71, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},               /* CP_EnableConcatenation */ \
    {76, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_FuncReqFormatPriorityType */ \
    {78, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_FuncRespFormatPriorityType */ \
    {99, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_PhysReqFormatPriorityType */ \
    {101, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_PhysRespFormatPriorityType */ \
    {102, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_RepeatReqCountTrans */ \
    {201, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CPM_ZW2000_5BaudFlashProgInit */ \
    {181, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CPM_ZWTP_5BaudAddressParity */

/* CCP_ISO14230_2 */
static const ComParamLayoutRecord cps_astLayout_ISO14230_2[] = {
    CPS_KLINE_TRANSPORT_ROWS(0)
};
const CPS_tLayout CPS_LAYOUT_ISO14230_2 = {cps_astLayout_ISO14230_2,
                                           CPS_COUNT_OF(cps_astLayout_ISO14230_2)};

/* CCP_ZW2000_2 */
static const ComParamLayoutRecord cps_astLayout_ZW2000_2[] = {
    CPS_KLINE_TRANSPORT_ROWS(1)
};
const CPS_tLayout CPS_LAYOUT_ZW2000_2 = {cps_astLayout_ZW2000_2,
                                         CPS_COUNT_OF(cps_astLayout_ZW2000_2)};

/* CCP_ZW2000_TP20_2 */
static const ComParamLayoutRecord cps_astLayout_ZW2000_TP20_2[] = {
    {71, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_EnableConcatenation */
    {193, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_ApplicationType */
    {148, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_BlockSize */
    {194, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_ConnectionTestMode */
    {158, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_DestAddr */
    {183, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_EOMAckHandling */
    {154, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_MNCT */
    {152, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_MNT */
    {153, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_MNTB */
    {151, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_MNTC */
    {145, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T_CT */
    {146, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T_Wait */
    {139, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T1 */
    {140, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T3 */
    {137, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TE */
    {138, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TN */
    {192, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_TesterAddr */
    {156, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_DC_ResponseTimeout */
    {150, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_BlockSizeOverrideHandling */
    {149, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_BlockSizeOverrideValue */
    {142, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_T1EcuOverrideHandling */
    {141, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T1EcuOverrideValue */
    {144, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_T3EcuOverrideHandling */
    {143, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T3EcuOverrideValue */
    {195, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_DC_RequestTime */
    {199, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_InfoReceive */
    {200, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_InfoTransmit */
    {147, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_SndTimeout */
    {197, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TesterAckDelay */
    {198, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TesterTEDelay */
    {185, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_ComfortDiag */
    {157, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_PhysIdFormat */
    {161, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysReqIdCon */
    {159, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysReqIdSetup */
    {162, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysRespIdCon */
    {160, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysRespIdSetup */
};
const CPS_tLayout CPS_LAYOUT_ZW2000_TP20_2 = {cps_astLayout_ZW2000_TP20_2,
                                              CPS_COUNT_OF(cps_astLayout_ZW2000_TP20_2)};

/* CCP_ZW2000_TP16_2 */
static const ComParamLayoutRecord cps_astLayout_ZW2000_TP16_2[] = {
    {139, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T1 */
    {140, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T3 */
    {186, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T2 */
    {189, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T4 */
    {137, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TE */
    {138, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TN */
    {148, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_BlockSize */
    {151, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_MNTC */
    {152, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_MNT */
    {42, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_5BaudAddressPhys */
    {71, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_EnableConcatenation */
    {81, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_HeaderFormatKW */
    {99, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_PhysReqFormatPriorityType */
    {100, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_PhysReqTargetAddr */
    {101, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_PhysRespFormatPriorityType */
    {113, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_TesterSourceAddress */
    {184, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_BusTypeClass */
    {182, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_ChecksumCheck */
    {158, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_DestAddr */
    {192, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_TesterAddr */
    {183, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_EOMAckHandling */
    {150, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_BlockSizeOverrideHandling */
    {149, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_BlockSizeOverrideValue */
    {142, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_T1EcuOverrideHandling */
    {141, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T1EcuOverrideValue */
    {188, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_T2EcuOverrideHandling */
    {187, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T2EcuOverrideValue */
    {144, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_T3EcuOverrideHandling */
    {143, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T3EcuOverrideValue */
    {191, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_T4EcuOverrideHandling */
    {190, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_T4EcuOverrideValue */
    {185, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_ComfortDiag */
    {157, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_PhysIdFormat */
    {161, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysReqIdCon */
    {159, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysReqIdSetup */
    {162, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysRespIdCon */
    {160, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CPM_ZWTP_PhysRespIdSetup */
    {70, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_EcuRespSourceAddress */
    {105, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_RequestAddrMode */
    {41, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_5BaudAddressFunc */
    {43, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_5BaudMode */
    {82, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_InitializationSettings */
    {181, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_5BaudAddressParity */
    {195, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_DC_RequestTime */
    {156, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_DC_ResponseTimeout */
    {196, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_EcuAddressQfMode */
    {147, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_SndTimeout */
    {197, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TesterAckDelay */
    {198, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZWTP_TesterTEDelay */
};
const CPS_tLayout CPS_LAYOUT_ZW2000_TP16_2 = {cps_astLayout_ZW2000_TP16_2,
                                              CPS_COUNT_OF(cps_astLayout_ZW2000_TP16_2)};

/* CCP_ZW2000_TP20_3, CCP_ZW2000_TP16_3 */
static const ComParamLayoutRecord cps_astLayout_ZW2000_TP20_3[] = {
    {12, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P2Max */
    {13, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P2Min */
    {14, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P2Star */
    {16, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P3Min */
    {18, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21CompletionTimeout */
    {19, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC21Handling */
    {20, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC21RequestTime */
    {21, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23CompletionTimeout */
    {22, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC23Handling */
    {23, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC23RequestTime */
    {24, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_RC78CompletionTimeout */
    {25, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_RC78Handling */
    {26, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CP_RCByteOffset */
    {29, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_StartMsgIndEnable */
    {7, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},     /* CP_CyclicRespTimeout */
    {27, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CP_RepeatReqCountApp */
    {39, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_TesterPresentTime */
    {35, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentHandling */
    {37, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentReqRsp */
    {36, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentMessage */
    {36, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentMessage length */
    {32, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentAddrMode */
    {38, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentSendType */
    {33, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpPosResp */
    {33, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpPosResp length */
    {34, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpNegResp */
    {34, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpNegResp length */
    {30, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_SuspendQueueOnError */
};
const CPS_tLayout CPS_LAYOUT_ZW2000_TP20_3 = {cps_astLayout_ZW2000_TP20_3,
                                              CPS_COUNT_OF(cps_astLayout_ZW2000_TP20_3)};

/* CCP_KW1281_3 */
static const ComParamLayoutRecord cps_astLayout_KW1281_3[] = {
    {12, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P2Max */
    {16, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_P3Min */
    {29, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_StartMsgIndEnable */
    {30, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_SuspendQueueOnError */
    {33, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentExpPosResp */
    {33, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentExpPosResp length */
    {35, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentHandling */
    {36, CPS_ENC_BYTEFIELD, CPS_SRC_VALUE, 12, 1.0, 0, 0}, /* CP_TesterPresentMessage */
    {36, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 12, 1.0, 0, 0},    /* CP_TesterPresentMessage length */
    {37, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TesterPresentReqRsp */
    {39, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},    /* CP_TesterPresentTime */
    {40, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_TransmitIndEnable */
    {168, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_CollectBlocksOnIdle */
    {169, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_DisableBlockTitleCheck */
    {170, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_GenerateHeader */
    {171, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_MaxNoAck1Ecu */
    {172, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_MaxNoAck1TG */
    {173, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CPM_ZW1281_P2Max_SGID */
    {174, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_RemoveHeader */
    {175, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_RepeatLastBlock */
    {176, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_RespToStopComm */
    {177, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CPM_ZW1281_SkipAckCompletionTimeout */
    {178, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},      /* CPM_ZW1281_SkipLeadingAckBlocks */
};
const CPS_tLayout CPS_LAYOUT_KW1281_3 = {cps_astLayout_KW1281_3,
                                         CPS_COUNT_OF(cps_astLayout_KW1281_3)};

/* CCP_KW1281_2 */
static const ComParamLayoutRecord cps_astLayout_KW1281_2[] = {
    {42, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_5BaudAddressPhys */
    {71, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},     /* CP_EnableConcatenation */
    {95, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_P1Max */
    {98, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_P4Min */
    {114, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_TIdle */
    {118, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_W1Max */
    {120, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_W2Max */
    {122, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_W3Max */
    {124, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_W4Max */
    {125, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_W4Min */
    {179, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZW1281_5BaudCombiInitialization */
    {180, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CPM_ZW1281_P1Slow */
    {181, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_5BaudAddressParity */
    {182, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CPM_ZWTP_ChecksumCheck */
};
const CPS_tLayout CPS_LAYOUT_KW1281_2 = {cps_astLayout_KW1281_2,
                                         CPS_COUNT_OF(cps_astLayout_KW1281_2)};

/* CCP_ISO11898_RAW_3 */
static const ComParamLayoutRecord cps_astLayout_ISO11898_RAW_3[] = {
    {7, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0},  /* CP_CyclicRespTimeout */
    {12, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P2Max */
    {17, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P3Phys */
    {15, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 100.0, 0, 0}, /* CP_P3Func */
    {31, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},    /* CP_SwCan_HighVoltage */
    {27, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CP_RepeatReqCountApp */
    {217, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},   /* CP_RawCanSequenceHandling */
};
const CPS_tLayout CPS_LAYOUT_ISO11898_RAW_3 = {cps_astLayout_ISO11898_RAW_3,
                                               CPS_COUNT_OF(cps_astLayout_ISO11898_RAW_3)};

/* CCP_ISO11898_RAW_2 */
static const ComParamLayoutRecord cps_astLayout_ISO11898_RAW_2[] = {
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 10000, 0}, /* always 10000 */
    {52, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},                    /* CP_CanFillerByte */
    {53, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanFillerByteHandling */
    {104, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_SendRemoteFrame */
};
const CPS_tLayout CPS_LAYOUT_ISO11898_RAW_2 = {cps_astLayout_ISO11898_RAW_2,
                                               CPS_COUNT_OF(cps_astLayout_ISO11898_RAW_2)};

/* CCP_MONITORING */
static const ComParamLayoutRecord cps_astLayout_MONITORING[] = {
    {163, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},       /* CP_DataPacketSize */
    {164, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 0.1, 0, 0},       /* CP_CollectTimeout */
    {165, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},        /* CP_MonitoredChannels */
    {167, CPS_ENC_LONGFIELD, CPS_SRC_VALUE, 2, 1.0, 0, 0},   /* CP_SetCanFilterBits */
    {166, CPS_ENC_ACTLEN, CPS_SRC_VALUE, 100, 1.0, 0, 0},    /* CP_SetCanFilterIds length */
    {166, CPS_ENC_LONGFIELD, CPS_SRC_VALUE, 100, 1.0, 0, 0}, /* CP_SetCanFilterIds */
};
const CPS_tLayout CPS_LAYOUT_MONITORING = {cps_astLayout_MONITORING,
                                           CPS_COUNT_OF(cps_astLayout_MONITORING)};

/* CCP_ISO11898 */
static const ComParamLayoutRecord cps_astLayout_ISO11898[] = {
    {CPS_LAYOUT_NO_CP, CPS_ENC_BYTE, CPS_SRC_ZERO, 0, 1.0, 0, 0}, /* always 0 */
    {126, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},            /* CP_Baudrate */
    {127, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},             /* CP_BitSamplePoint */
    {134, CPS_ENC_WORD, CPS_SRC_VALUE, 0, 1.0, 0, 0},             /* CP_SyncJumpWidth */
    {133, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},             /* CP_SamplesPerBit */
    {131, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},             /* CP_ListenOnly */
};
const CPS_tLayout CPS_LAYOUT_ISO11898 = {cps_astLayout_ISO11898,
                                         CPS_COUNT_OF(cps_astLayout_ISO11898)};

/* CCP_ISO14230_1 */
static const ComParamLayoutRecord cps_astLayout_ISO14230_1[] = {
    {126, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_Baudrate */
    {136, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_UartConfig */
    {129, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_K_L_LineInit */
    {130, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_K_LinePullup */
};
const CPS_tLayout CPS_LAYOUT_ISO14230_1 = {cps_astLayout_ISO14230_1,
                                           CPS_COUNT_OF(cps_astLayout_ISO14230_1)};

/* URID of CCP_ISO15765_2, CCP_ISO15765_4 */
static const ComParamLayoutRecord cps_astLayout_URID_ISO15765[] = {
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFEu,
     0},                                              /* always 0xFFFFFFFE */
    {59, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanPhysReqExtAddr */
    {60, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanPhysReqFormat */
    {61, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_CanPhysReqId */
    {62, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanRespUSDTExtAddr */
    {63, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanRespUSDTFormat */
    {64, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_CanRespUSDTId */
    {65, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanRespUUDTExtAddr */
    {66, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanRespUUDTFormat */
    {67, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_CanRespUUDTId */
};
const CPS_tLayout CPS_LAYOUT_URID_ISO15765 = {cps_astLayout_URID_ISO15765,
                                              CPS_COUNT_OF(cps_astLayout_URID_ISO15765)};

/* URID of CCP_ISO11898_RAW_2 */
static const ComParamLayoutRecord cps_astLayout_URID_ISO11898_RAW[] = {
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFEu,
     0},                                              /* always 0xFFFFFFFE */
    {59, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanPhysReqExtAddr */
    {60, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanPhysReqFormat */
    {61, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_CanPhysReqId */
    {65, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanRespUUDTExtAddr */
    {66, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_CanRespUUDTFormat */
    {67, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_CanRespUUDTId */
};
const CPS_tLayout CPS_LAYOUT_URID_ISO11898_RAW = {cps_astLayout_URID_ISO11898_RAW,
                                                  CPS_COUNT_OF(cps_astLayout_URID_ISO11898_RAW)};

/* URID of CCP_ISO14230_2, CCP_ZW2000_2 */
static const ComParamLayoutRecord cps_astLayout_URID_KLINE[] = {
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFEu,
     0},                                              /* always 0xFFFFFFFE */
    {70, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_EcuRespSourceAddress */
    {78, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_FuncRespFormatPriorityType */
    {79, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CP_FuncRespTargetAddr */
    {101, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CP_PhysRespFormatPriorityType */
};
const CPS_tLayout CPS_LAYOUT_URID_KLINE = {cps_astLayout_URID_KLINE,
                                           CPS_COUNT_OF(cps_astLayout_URID_KLINE)};

/* URID of CCP_ZW2000_TP20_2, _TP16_2 */
static const ComParamLayoutRecord cps_astLayout_URID_ZWTP[] = {
    {CPS_LAYOUT_NO_CP, CPS_ENC_DWORD, CPS_SRC_FIXED, 0, 1.0, 0xFFFFFFFEu,
     0},                                               /* always 0xFFFFFFFE */
    {185, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CPM_ZWTP_ComfortDiag */
    {157, CPS_ENC_BYTE, CPS_SRC_VALUE, 0, 1.0, 0, 0},  /* CPM_ZWTP_PhysIdFormat */
    {161, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CPM_ZWTP_PhysReqIdCon */
    {159, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CPM_ZWTP_PhysReqIdSetup */
    {162, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CPM_ZWTP_PhysRespIdCon */
    {160, CPS_ENC_DWORD, CPS_SRC_VALUE, 0, 1.0, 0, 0}, /* CPM_ZWTP_PhysRespIdSetup */
};
const CPS_tLayout CPS_LAYOUT_URID_ZWTP = {cps_astLayout_URID_ZWTP,
                                          CPS_COUNT_OF(cps_astLayout_URID_ZWTP)};

const CPS_tLayout CPS_LAYOUT_DGR = {NULL, 0};

/* ---- helpers ------------------------------------------------------------------------------- */
/* Truncate toward zero into 64 bits; NaN and negative give 0, too large saturates. Keeps the
 * double-to-integer conversion defined for every input. */
static uint64_t cps_u64Trunc(double dValue) {
    if (!(dValue >= 0.0)) return 0;
    if (dValue >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)dValue;
}

static uint64_t cps_u64Div(uint32_t u32Value, double dScale) {
    return cps_u64Trunc((double)u32Value / dScale);
}

static uint64_t cps_u64Mul(uint32_t u32Value, double dScale) {
    return cps_u64Trunc((double)u32Value * dScale);
}

static void cps_vPutBe32(uint8_t* pu8, uint32_t u32Value) {
    CPS_vPutBe(pu8, 4, u32Value);
}

/* A record that an encoder can write: known encoding and source, a scale that is a positive
 * finite number, an array of at most 65535 elements. */
static int cps_bRecordValid(const ComParamLayoutRecord* pstRec) {
    double dScale = pstRec->dScale;
    if (pstRec->u32Encoding > CPS_ENC_ACTLEN || pstRec->u32Source > CPS_SRC_ZERO) return 0;
    if (!(dScale > 0.0) || dScale - dScale != 0.0) return 0;
    return pstRec->u32Count <= 0xFFFFu;
}

/* Bytes of one valid record. */
static uint32_t cps_u32RecordWidth(const ComParamLayoutRecord* pstRec) {
    switch (pstRec->u32Encoding) {
    case CPS_ENC_WORD:
        return 2;
    case CPS_ENC_DWORD:
        return 4;
    case CPS_ENC_BYTEFIELD:
        return pstRec->u32Count;
    case CPS_ENC_LONGFIELD:
        return 4u * pstRec->u32Count;
    default:
        return 1;
    }
}

static int cps_bSelected(const ComParamLayoutRecord* pstRec, uint32_t u32OnlyId) {
    return u32OnlyId == CPS_ALL_IDS || pstRec->u32Id == u32OnlyId;
}

/* Size of the selected records; CPS_ERR_FIELD through *piResult when one is malformed. */
static uint32_t cps_u32Size(const CPS_tLayout* pstLayout, uint32_t u32OnlyId, int* piResult) {
    uint64_t u64Size = 0;
    uint32_t u32Index;
    *piResult = CPS_OK;
    if (!pstLayout || (pstLayout->u32Count && !pstLayout->pstRecords)) {
        *piResult = CPS_ERR_PARAM;
        return 0;
    }
    for (u32Index = 0; u32Index < pstLayout->u32Count; ++u32Index) {
        const ComParamLayoutRecord* pstRec = &pstLayout->pstRecords[u32Index];
        if (!cps_bSelected(pstRec, u32OnlyId)) continue;
        if (!cps_bRecordValid(pstRec)) {
            *piResult = CPS_ERR_FIELD;
            return 0;
        }
        u64Size += cps_u32RecordWidth(pstRec);
        if (u64Size > 0xFFFFFFFFu) {
            *piResult = CPS_ERR_FIELD;
            return 0;
        }
    }
    return (uint32_t)u64Size;
}

uint32_t CPS_u32LayoutSize(const CPS_tLayout* pstLayout, uint32_t u32OnlyId) {
    int iResult;
    uint32_t u32Size = cps_u32Size(pstLayout, u32OnlyId, &iResult);
    return iResult == CPS_OK ? u32Size : 0;
}

static int cps_bAccessOk(const CPS_tValueAccess* pstValues) {
    return pstValues && pstValues->pfHas && pstValues->pfGetU32;
}

static int cps_bPresent(const CPS_tValueAccess* pstValues, uint32_t u32Id) {
    return u32Id < CPS_NUM_COMPARAMS && pstValues->pfHas(pstValues->pvCtx, u32Id);
}

/* The array of a byte or long field with its usable length (ParamActLen, not above ParamMaxLen). */
static uint8_t* cps_pu8Bytes(const CPS_tValueAccess* pstValues, uint32_t u32Id, uint32_t* pu32Act,
                             uint32_t* pu32Max) {
    uint8_t* pu8 = NULL;
    *pu32Act = *pu32Max = 0;
    if (pstValues->pfByteField)
        pu8 = pstValues->pfByteField(pstValues->pvCtx, u32Id, pu32Act, pu32Max);
    if (!pu8) *pu32Act = *pu32Max = 0;
    if (*pu32Act > *pu32Max) *pu32Act = *pu32Max;
    return pu8;
}

static uint32_t* cps_pu32Longs(const CPS_tValueAccess* pstValues, uint32_t u32Id, uint32_t* pu32Act,
                               uint32_t* pu32Max) {
    uint32_t* pu32 = NULL;
    *pu32Act = *pu32Max = 0;
    if (pstValues->pfLongField)
        pu32 = pstValues->pfLongField(pstValues->pvCtx, u32Id, pu32Act, pu32Max);
    if (!pu32) *pu32Act = *pu32Max = 0;
    if (*pu32Act > *pu32Max) *pu32Act = *pu32Max;
    return pu32;
}

/* ---- encoder ------------------------------------------------------------------------------- */
static void cps_vEncodeFixed(const ComParamLayoutRecord* pstRec, uint32_t u32Value,
                             uint8_t* pu8Out) {
    uint32_t u32Index;
    switch (pstRec->u32Encoding) {
    case CPS_ENC_BYTE:
    case CPS_ENC_ACTLEN:
        pu8Out[0] = (uint8_t)u32Value;
        break;
    case CPS_ENC_WORD:
        CPS_vPutBe(pu8Out, 2, u32Value & 0xFFFFu);
        break;
    case CPS_ENC_DWORD:
        cps_vPutBe32(pu8Out, u32Value);
        break;
    case CPS_ENC_BYTEFIELD:
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            pu8Out[u32Index] = (uint8_t)u32Value;
        break;
    case CPS_ENC_LONGFIELD:
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            cps_vPutBe32(pu8Out + 4u * u32Index, u32Value);
        break;
    default:
        break;
    }
}

static void cps_vEncodeValue(const ComParamLayoutRecord* pstRec, const CPS_tValueAccess* pstValues,
                             uint8_t* pu8Out) {
    uint32_t u32Id = pstRec->u32Id, u32Act, u32Max, u32Index;
    double dScale = pstRec->dScale;
    switch (pstRec->u32Encoding) {
    case CPS_ENC_BYTE: {
        uint32_t u32Value = pstValues->pfGetU32(pstValues->pvCtx, u32Id) & 0xFFu;
        pu8Out[0] = (uint8_t)cps_u64Div(u32Value, dScale);
        break;
    }
    case CPS_ENC_WORD: {
        uint32_t u32Value = pstValues->pfGetU32(pstValues->pvCtx, u32Id) & 0xFFFFu;
        CPS_vPutBe(pu8Out, 2, (uint32_t)(cps_u64Div(u32Value, dScale) & 0xFFFFu));
        break;
    }
    case CPS_ENC_DWORD: {
        uint32_t u32Value = pstValues->pfGetU32(pstValues->pvCtx, u32Id);
        cps_vPutBe32(pu8Out, (uint32_t)cps_u64Div(u32Value, dScale));
        break;
    }
    case CPS_ENC_BYTEFIELD: {
        const uint8_t* pu8 = cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max);
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            pu8Out[u32Index] = u32Index < u32Act ? (uint8_t)cps_u64Div(pu8[u32Index], dScale)
                                                 : (uint8_t)pstRec->u32FixedValue;
        break;
    }
    case CPS_ENC_LONGFIELD: {
        const uint32_t* pu32 = cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max);
        for (u32Index = 0; u32Index < pstRec->u32Count; ++u32Index)
            cps_vPutBe32(pu8Out + 4u * u32Index, u32Index < u32Act
                                                     ? (uint32_t)cps_u64Div(pu32[u32Index], dScale)
                                                     : pstRec->u32FixedValue);
        break;
    }
    case CPS_ENC_ACTLEN: {
        if (!cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max))
            (void)cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max);
        if (u32Act > pstRec->u32Count) u32Act = pstRec->u32Count;
        pu8Out[0] = (uint8_t)u32Act;
        break;
    }
    default:
        break;
    }
}

static void cps_vEncodeRecord(const ComParamLayoutRecord* pstRec, const CPS_tValueAccess* pstValues,
                              uint8_t* pu8Out) {
    if (pstRec->u32Source == CPS_SRC_FIXED)
        cps_vEncodeFixed(pstRec, pstRec->u32FixedValue, pu8Out);
    else if (pstRec->u32Source == CPS_SRC_VALUE && cps_bPresent(pstValues, pstRec->u32Id))
        cps_vEncodeValue(pstRec, pstValues, pu8Out);
    else
        cps_vEncodeFixed(pstRec, 0, pu8Out);
}

int CPS_iEncodeLayout(const CPS_tLayout* pstLayout, uint32_t u32OnlyId,
                      const CPS_tValueAccess* pstValues, uint8_t* pu8Out, uint32_t u32OutSize,
                      uint32_t* pu32Written) {
    uint32_t u32Size, u32Pos = 0, u32Index;
    int iResult;
    if (!cps_bAccessOk(pstValues) || !pu32Written) return CPS_ERR_PARAM;
    *pu32Written = 0;
    u32Size = cps_u32Size(pstLayout, u32OnlyId, &iResult);
    if (iResult != CPS_OK) return iResult;
    if (u32Size > u32OutSize) return CPS_ERR_BUFFER;
    if (u32Size && !pu8Out) return CPS_ERR_PARAM;
    for (u32Index = 0; u32Index < pstLayout->u32Count; ++u32Index) {
        const ComParamLayoutRecord* pstRec = &pstLayout->pstRecords[u32Index];
        if (!cps_bSelected(pstRec, u32OnlyId)) continue;
        cps_vEncodeRecord(pstRec, pstValues, pu8Out + u32Pos);
        u32Pos += cps_u32RecordWidth(pstRec);
    }
    *pu32Written = u32Pos;
    return CPS_OK;
}

int CPS_iEncodeSingleCp(const CPS_tLayout* pstLayout, uint32_t u32Id,
                        const CPS_tValueAccess* pstValues, uint8_t* pu8Out, uint32_t u32OutSize,
                        uint32_t* pu32Written) {
    uint32_t u32Size, u32Value;
    int iResult;
    if (!cps_bAccessOk(pstValues) || !pu32Written || !pu8Out) return CPS_ERR_PARAM;
    *pu32Written = 0;
    if (u32Id >= CPS_NUM_COMPARAMS) return CPS_ERR_UNKNOWN_ID;
    u32Size = cps_u32Size(pstLayout, u32Id, &iResult);
    if (iResult != CPS_OK) return iResult;
    if (u32Size == 0) return CPS_ERR_UNKNOWN_ID;
    if (u32OutSize < CPS_SINGLE_HEADER_SIZE || u32Size > u32OutSize - CPS_SINGLE_HEADER_SIZE)
        return CPS_ERR_BUFFER;
    pu8Out[CPS_SINGLE_OFS_ID] = (uint8_t)u32Id;
    pu8Out[CPS_SINGLE_OFS_LEN] = CPS_SINGLE_LEN_BYTE(u32Size);
    iResult = CPS_iEncodeLayout(pstLayout, u32Id, pstValues, pu8Out + CPS_SINGLE_OFS_VALUE, u32Size,
                                &u32Value);
    if (iResult == CPS_OK) *pu32Written = CPS_SINGLE_HEADER_SIZE + u32Value;
    return iResult;
}

/* The entry's own ComParams take precedence over the transport set's current values. */
typedef struct {
    const CPS_tValueAccess* pstSet;
    const CPS_tValueAccess* pstEntry;
} cps_tOverlay;

static const CPS_tValueAccess* cps_pstPick(const cps_tOverlay* pstOverlay, uint32_t u32Id) {
    const CPS_tValueAccess* pstEntry = pstOverlay->pstEntry;
    if (pstEntry && cps_bPresent(pstEntry, u32Id)) return pstEntry;
    return pstOverlay->pstSet;
}

static int cps_bOverlayHas(void* pvCtx, uint32_t u32Id) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfHas(pstSrc->pvCtx, u32Id);
}

static uint32_t cps_u32OverlayGet(void* pvCtx, uint32_t u32Id) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfGetU32(pstSrc->pvCtx, u32Id);
}

static uint8_t* cps_pu8OverlayBytes(void* pvCtx, uint32_t u32Id, uint32_t* pu32Act,
                                    uint32_t* pu32Max) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfByteField ? pstSrc->pfByteField(pstSrc->pvCtx, u32Id, pu32Act, pu32Max) : NULL;
}

static uint32_t* cps_pu32OverlayLongs(void* pvCtx, uint32_t u32Id, uint32_t* pu32Act,
                                      uint32_t* pu32Max) {
    const CPS_tValueAccess* pstSrc = cps_pstPick((const cps_tOverlay*)pvCtx, u32Id);
    return pstSrc->pfLongField ? pstSrc->pfLongField(pstSrc->pvCtx, u32Id, pu32Act, pu32Max) : NULL;
}

int CPS_iEncodeUridRecord(const CPS_tLayout* pstLayout, const CPS_tValueAccess* pstSet,
                          const CPS_tValueAccess* pstEntry, uint32_t u32UniqueRespId,
                          uint8_t* pu8Out, uint32_t u32OutSize, uint32_t* pu32Written) {
    cps_tOverlay stOverlay;
    CPS_tValueAccess stValues;
    int iResult;
    if (!cps_bAccessOk(pstSet) || (pstEntry && !cps_bAccessOk(pstEntry)) || !pu32Written)
        return CPS_ERR_PARAM;
    *pu32Written = 0;
    if (CPS_u32LayoutSize(pstLayout, CPS_ALL_IDS) < 4) return CPS_ERR_FIELD;
    stOverlay.pstSet = pstSet;
    stOverlay.pstEntry = pstEntry;
    stValues.pvCtx = &stOverlay;
    stValues.pfHas = cps_bOverlayHas;
    stValues.pfGetU32 = cps_u32OverlayGet;
    stValues.pfByteField = cps_pu8OverlayBytes;
    stValues.pfLongField = cps_pu32OverlayLongs;
    stValues.pfSetU32 = NULL;
    stValues.pfSetActLen = NULL;
    iResult = CPS_iEncodeLayout(pstLayout, CPS_ALL_IDS, &stValues, pu8Out, u32OutSize, pu32Written);
    if (iResult == CPS_OK) cps_vPutBe32(pu8Out, u32UniqueRespId);
    return iResult;
}

/* ---- decoder ------------------------------------------------------------------------------- */
static void cps_vDecodeScalar(const ComParamLayoutRecord* pstRec, const CPS_tValueAccess* pstValues,
                              uint32_t u32Raw, uint32_t u32Mask) {
    uint32_t u32Old = pstValues->pfGetU32(pstValues->pvCtx, pstRec->u32Id);
    uint32_t u32New = (uint32_t)cps_u64Mul(u32Raw, pstRec->dScale) & u32Mask;
    pstValues->pfSetU32(pstValues->pvCtx, pstRec->u32Id, (u32Old & ~u32Mask) | u32New);
}

static void cps_vDecodeRecord(const ComParamLayoutRecord* pstRec, const uint8_t* pu8In,
                              const CPS_tValueAccess* pstValues) {
    uint32_t u32Id = pstRec->u32Id, u32Act, u32Max, u32Index, u32N;
    switch (pstRec->u32Encoding) {
    case CPS_ENC_BYTE:
        cps_vDecodeScalar(pstRec, pstValues, pu8In[0], 0xFFu);
        break;
    case CPS_ENC_WORD:
        cps_vDecodeScalar(pstRec, pstValues, CPS_u32GetBe(pu8In, 2), 0xFFFFu);
        break;
    case CPS_ENC_DWORD:
        cps_vDecodeScalar(pstRec, pstValues, CPS_u32GetBe(pu8In, 4), 0xFFFFFFFFu);
        break;
    case CPS_ENC_BYTEFIELD: {
        uint8_t* pu8 = cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max);
        u32N = pstRec->u32Count < u32Max ? pstRec->u32Count : u32Max;
        for (u32Index = 0; pu8 && u32Index < u32N; ++u32Index)
            pu8[u32Index] = (uint8_t)cps_u64Mul(pu8In[u32Index], pstRec->dScale);
        break;
    }
    case CPS_ENC_LONGFIELD: {
        uint32_t* pu32 = cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max);
        u32N = pstRec->u32Count < u32Max ? pstRec->u32Count : u32Max;
        for (u32Index = 0; pu32 && u32Index < u32N; ++u32Index)
            pu32[u32Index] =
                (uint32_t)cps_u64Mul(CPS_u32GetBe(pu8In + 4u * u32Index, 4), pstRec->dScale);
        break;
    }
    case CPS_ENC_ACTLEN: {
        if (!cps_pu8Bytes(pstValues, u32Id, &u32Act, &u32Max) &&
            !cps_pu32Longs(pstValues, u32Id, &u32Act, &u32Max))
            break;
        u32N = pu8In[0] < u32Max ? pu8In[0] : u32Max;
        pstValues->pfSetActLen(pstValues->pvCtx, u32Id, u32N);
        break;
    }
    default:
        break;
    }
}

int CPS_iDecodeLayout(const CPS_tLayout* pstLayout, const uint8_t* pu8In, uint32_t u32InSize,
                      const CPS_tValueAccess* pstValues) {
    uint32_t u32Size, u32Pos = 0, u32Index;
    int iResult;
    if (!cps_bAccessOk(pstValues) || !pstValues->pfSetU32 || !pstValues->pfSetActLen)
        return CPS_ERR_PARAM;
    u32Size = cps_u32Size(pstLayout, CPS_ALL_IDS, &iResult);
    if (iResult != CPS_OK) return iResult;
    if (u32InSize < u32Size) return CPS_ERR_BUFFER;
    if (u32Size && !pu8In) return CPS_ERR_PARAM;
    for (u32Index = 0; u32Index < pstLayout->u32Count; ++u32Index) {
        const ComParamLayoutRecord* pstRec = &pstLayout->pstRecords[u32Index];
        if (pstRec->u32Source == CPS_SRC_VALUE && cps_bPresent(pstValues, pstRec->u32Id))
            cps_vDecodeRecord(pstRec, pu8In + u32Pos, pstValues);
        u32Pos += cps_u32RecordWidth(pstRec);
    }
    return CPS_OK;
}
