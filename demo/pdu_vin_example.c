/* An application of the D-PDU API as a user writes one: load the library, construct it, take
 * the first module, find the resource of ISO 15765 on the OBD pins 6 and 14, open a UDS link to
 * the ECU at 7E0/7E8, read the VIN (22 F1 90) and print it. Argument: the library's path.
 * Exit code 0 when the VIN was read. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <pduapi/pdu_api.h>

/* clang-format off */
#define API_FUNCTIONS(X) \
    X(Construct) \
    X(Destruct) \
    X(GetModuleIds) \
    X(ModuleConnect) \
    X(ModuleDisconnect) \
    X(GetObjectId) \
    X(GetResourceIds) \
    X(CreateComLogicalLink) \
    X(DestroyComLogicalLink) \
    X(SetUniqueRespIdTable) \
    X(Connect) \
    X(Disconnect) \
    X(StartComPrimitive) \
    X(GetEventItem) \
    X(DestroyItem)
/* clang-format on */

#define DECLARE(name) static __typeof__(&PDU##name) name;
API_FUNCTIONS(DECLARE)

static int resolve(void* lib) {
#define RESOLVE(name)                                                                              \
    *(void**)&name = dlsym(lib, "PDU" #name);                                                      \
    if (!name) {                                                                                   \
        fprintf(stderr, "the library has no PDU" #name "\n");                                      \
        return 0;                                                                                  \
    }
    API_FUNCTIONS(RESOLVE)
    return 1;
}

static UNUM32 objectId(T_PDU_OBJT type, const char* name) {
    UNUM32 id = PDU_ID_UNDEF;
    GetObjectId(type, (CHAR8*)name, &id);
    return id;
}

static int check(const char* what, T_PDU_ERROR r) {
    if (r != PDU_STATUS_NOERROR) fprintf(stderr, "%s failed: 0x%02X\n", what, (unsigned)r);
    return r == PDU_STATUS_NOERROR;
}

static void sleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Reads the link's events until the primitive is finished; 1 when a VIN came. */
static int collectVin(UNUM32 hMod, UNUM32 hCll, UNUM32 hCoP) {
    int vin = 0;
    for (int waited = 0; waited < 10000; waited += 10) {
        PDU_EVENT_ITEM* item = NULL;
        while (GetEventItem(hMod, hCll, &item) == PDU_STATUS_NOERROR && item) {
            int finished = 0;
            if (item->ItemType == PDU_IT_RESULT && item->pData) {
                const PDU_RESULT_DATA* r = (const PDU_RESULT_DATA*)item->pData;
                if (r->NumDataBytes > 3 && r->pDataBytes[0] == 0x62) {
                    printf("VIN: %.*s\n", (int)(r->NumDataBytes - 3),
                           (const char*)r->pDataBytes + 3);
                    vin = 1;
                } else {
                    printf("the ECU answered with service 0x%02X\n",
                           r->NumDataBytes ? r->pDataBytes[0] : 0u);
                }
            } else if (item->ItemType == PDU_IT_ERROR && item->pData) {
                const PDU_ERROR_DATA* e = (const PDU_ERROR_DATA*)item->pData;
                printf("error 0x%X (extra %u)\n", (unsigned)e->ErrorCodeId,
                       (unsigned)e->ExtraErrorInfoId);
            } else if (item->ItemType == PDU_IT_STATUS && item->hCop == hCoP && item->pData) {
                finished = *(const UNUM32*)item->pData == PDU_COPST_FINISHED;
            }
            DestroyItem((PDU_ITEM*)item);
            item = NULL;
            if (finished) return vin;
        }
        sleepMs(10);
    }
    fprintf(stderr, "the request did not finish\n");
    return vin;
}

static int readVin(UNUM32 hMod) {
    UNUM32 hi = objectId(PDU_OBJT_PINTYPE, "HI"), low = objectId(PDU_OBJT_PINTYPE, "LOW");
    PDU_PIN_DATA pins[2] = {{6, hi}, {14, low}};
    PDU_RSC_DATA rsc = {objectId(PDU_OBJT_BUSTYPE, "ISO_11898_2_DWCAN"),
                        objectId(PDU_OBJT_PROTOCOL, "ISO_15765_3_on_ISO_15765_2"), 2, pins};
    PDU_RSC_ID_ITEM* ids = NULL;
    if (!check("PDUGetResourceIds", GetResourceIds(hMod, &rsc, &ids))) return 0;
    if (ids && ids->NumModules > 0 && ids->pResourceIdDataArray[0].NumIds > 0)
        printf("resource 0x%08X for UDS on CAN 6/14\n",
               (unsigned)ids->pResourceIdDataArray[0].pResourceIdArray[0]);
    if (ids) DestroyItem((PDU_ITEM*)ids);

    UNUM8 flagBytes[4] = {0, 0, 0, 0};
    PDU_FLAG_DATA flags = {4, flagBytes};
    UNUM32 hCll = 0;
    if (!check("PDUCreateComLogicalLink",
               CreateComLogicalLink(hMod, &rsc, PDU_ID_UNDEF, NULL, &hCll, &flags)))
        return 0;
    UNUM32 reqId = 0x7E0, respId = 0x7E8;
    PDU_PARAM_ITEM params[2] = {{PDU_IT_PARAM, objectId(PDU_OBJT_COMPARAM, "CP_CanPhysReqId"),
                                 PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &reqId},
                                {PDU_IT_PARAM, objectId(PDU_OBJT_COMPARAM, "CP_CanRespUSDTId"),
                                 PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &respId}};
    PDU_ECU_UNIQUE_RESP_DATA ecu = {1, 2, params};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table = {PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &ecu};
    int ok = check("PDUSetUniqueRespIdTable", SetUniqueRespIdTable(hMod, hCll, &table)) &&
             check("PDUConnect", Connect(hMod, hCll));
    if (ok) {
        UNUM8 request[3] = {0x22, 0xF1, 0x90};
        UNUM8 posMask[3] = {0xFF, 0xFF, 0xFF}, posPattern[3] = {0x62, 0xF1, 0x90};
        UNUM8 negMask[1] = {0xFF}, negPattern[1] = {0x7F};
        PDU_EXP_RESP_DATA expected[2] = {{0, 1, 3, posMask, posPattern, 0, NULL},
                                         {1, 2, 1, negMask, negPattern, 0, NULL}};
        UNUM8 tx[4] = {0, 0, 0, 0};
        PDU_COP_CTRL_DATA ctrl = {0, 1, 1, 0, {4, tx}, 2, expected};
        UNUM32 hCoP = 0;
        ok = check("PDUStartComPrimitive", StartComPrimitive(hMod, hCll, PDU_COPT_SENDRECV, 3,
                                                             request, &ctrl, NULL, &hCoP)) &&
             collectVin(hMod, hCll, hCoP);
        Disconnect(hMod, hCll);
    }
    DestroyComLogicalLink(hMod, hCll);
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PATH-OF-THE-D-PDU-LIBRARY\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    int ok = 0;
    if (resolve(lib) && check("PDUConstruct", Construct((CHAR8*)"", NULL))) {
        PDU_MODULE_ITEM* modules = NULL;
        if (check("PDUGetModuleIds", GetModuleIds(&modules)) && modules &&
            modules->NumEntries > 0) {
            const UNUM32 hMod = modules->pModuleData[0].hMod;
            printf("module 0x%08X: %s, %s\n", (unsigned)hMod,
                   modules->pModuleData[0].pVendorModuleName,
                   modules->pModuleData[0].pVendorAdditionalInfo);
            if (check("PDUModuleConnect", ModuleConnect(hMod))) {
                ok = readVin(hMod);
                ModuleDisconnect(hMod);
            }
        } else {
            fprintf(stderr, "no module (is a TargetIP line in the settings?)\n");
        }
        if (modules) DestroyItem((PDU_ITEM*)modules);
        Destruct();
    }
    dlclose(lib);
    return ok ? 0 : 1;
}
