/* An application of the D-PDU API as a user writes one: load the library, construct it, take
 * the first module, find the resource of ISO 15765 on the OBD pins 6 and 14, open a UDS link to
 * the ECU at 7E0/7E8, read the VIN (22 F1 90) and print it. A failure is named by the code's
 * name and the path of the library's log, where the library writes why. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <pduapi/pdu_api.h>
#include <platform/app_data.h>
#include <platform/options.h>

/* The position of an entry matters: main compares the scanned index with 0 to recognise
   --construct, so a new option goes after it or main must change too. */
static const OPT_tOption kOptions[] = {
    {"--construct", "TEXT",
     "the option string of PDUConstruct, e.g. \"LogLevel='DEBUG'\"\n"
     "(keys LogFilename, LogLevel, LogFilesMax, LogFlush,\n"
     "LogOverwrite, DiscretizeVBatt)"},
};
static const OPT_tUsage kUsage = {
    "pdu_vin_example",
    "[options] LIBRARY",
    "Reads the VIN (22 F1 90) of the ECU at 7E0/7E8 through the D-PDU API library LIBRARY\n"
    "(pduhost.so): first module, ISO 15765 on the OBD pins 6 and 14, a UDS link.",
    kOptions,
    OPT_COUNT(kOptions),
    "The library's settings file is beside it (pduhost.INI; [SETTING] TargetIP1=ADDRESS,Podlink\n"
    "names the VCI whose engine it connects to), else in its data folder.\n"
    "Environment: PDUFW_PORT (the engine's port, 4500), VCI_PROGRAMDATA (the data folder),\n"
    "VCI_SIM_DIR (with it the VCI's ping is answered from $VCI_SIM_DIR/icmp_hosts).\n"
    "Exit codes: 0 the VIN was read, 1 it was not, 2 bad command line.\n"};

/* The standard's names of the result codes, as the library's log writes them. */
static const char* errorName(T_PDU_ERROR r) {
    /* There is no default case, so a value outside the list drops out of the switch to the text at
       the end. NAME turns the enumerator itself into the string, which keeps the printed name and
       the code in step. */
    switch (r) {
        /* clang-format off */
#define NAME(code) case code: return #code;
    NAME(PDU_STATUS_NOERROR) NAME(PDU_ERR_FCT_FAILED) NAME(PDU_ERR_DEVICE_NOT_CONNECTED)
    NAME(PDU_ERR_COMM_PC_TO_VCI_FAILED) NAME(PDU_ERR_PDUAPI_NOT_CONSTRUCTED)
    NAME(PDU_ERR_SHARING_VIOLATION) NAME(PDU_ERR_RESOURCE_BUSY)
    NAME(PDU_ERR_RESOURCE_TABLE_CHANGED) NAME(PDU_ERR_RESOURCE_ERROR)
    NAME(PDU_ERR_CLL_NOT_CONNECTED) NAME(PDU_ERR_CLL_NOT_STARTED) NAME(PDU_ERR_INVALID_PARAMETERS)
    NAME(PDU_ERR_INVALID_HANDLE) NAME(PDU_ERR_VALUE_NOT_SUPPORTED) NAME(PDU_ERR_ID_NOT_SUPPORTED)
    NAME(PDU_ERR_COMPARAM_NOT_SUPPORTED) NAME(PDU_ERR_COMPARAM_LOCKED) NAME(PDU_ERR_TX_QUEUE_FULL)
    NAME(PDU_ERR_EVENT_QUEUE_EMPTY) NAME(PDU_ERR_VOLTAGE_NOT_SUPPORTED)
    NAME(PDU_ERR_MUX_RSC_NOT_SUPPORTED) NAME(PDU_ERR_CABLE_UNKNOWN) NAME(PDU_ERR_NO_CABLE_DETECTED)
    NAME(PDU_ERR_CLL_CONNECTED) NAME(PDU_ERR_TEMPPARAM_NOT_ALLOWED) NAME(PDU_ERR_RSC_LOCKED)
    NAME(PDU_ERR_RSC_LOCKED_BY_OTHER_CLL) NAME(PDU_ERR_RSC_NOT_LOCKED)
    NAME(PDU_ERR_MODULE_NOT_CONNECTED) NAME(PDU_ERR_API_SW_OUT_OF_DATE)
    NAME(PDU_ERR_MODULE_FW_OUT_OF_DATE) NAME(PDU_ERR_IP_PROTOCOL_NOT_SUPPORTED)
    NAME(PDU_ERR_DOIP_ROUTING_ACTIVATION_FAILED)
    NAME(PDU_ERR_DOIP_ROUTING_ACTIVATION_AUTHENTICATION_FAILED)
    NAME(PDU_ERR_DOIP_AMBIGUOUS_LOGICAL_ADDRESS)
#undef NAME
        /* clang-format on */
    }
    return "an unknown code";
}

/* Set by check, collectVin and main when a call or the request fails, and read once at the end to
   decide whether to point at the log. It is separate from the exit code: an ECU that merely
   answers with another service leaves it 0, yet the program still returns 1. */
static int g_failed;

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
/* Each listed name becomes a static function pointer whose type is taken from the header's
   prototype, so calls stay type-checked although nothing links against the library. An added
   function needs only a new X line. */
API_FUNCTIONS(DECLARE)

static int resolve(void* lib) {
/* The pointer is written through a void** because ISO C defines no conversion from the object
   pointer dlsym returns to a function pointer. For Connect the symbol looked up is "PDUConnect";
   the first one missing ends resolve with 0, before any of them has been called. */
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
    /* The result of the lookup is not checked, so the id starts as PDU_ID_UNDEF and a lookup that
       sets nothing returns that value instead of an uninitialised one. */
    UNUM32 id = PDU_ID_UNDEF;
    GetObjectId(type, (CHAR8*)name, &id);
    return id;
}

/* Returns 1 on success, which lets callers chain steps with && and stop at the first failure,
   already reported here. */
static int check(const char* what, T_PDU_ERROR r) {
    if (r != PDU_STATUS_NOERROR) {
        fprintf(stderr, "%s failed: %s (0x%02X)\n", what, errorName(r), (unsigned)r);
        g_failed = 1;
    }
    return r == PDU_STATUS_NOERROR;
}

/* Where the library wrote why: its log in its data folder, unless its settings file names
 * another (LogFilename in [Logging]). */
static void tellWhereTheReasonIs(void) {
    char dir[4096];
    PLAT_uiAppDataDir(dir, sizeof dir);
    fprintf(stderr,
            "the D-PDU API writes why to its log, by default %s/Corvid Marrow GmbH/QLX D PDU API "
            "1.8.16.0/logs/PDU_API_1.log (LogFilename in [Logging] of its settings file moves "
            "it)\n",
            dir);
    if (strcmp(PLAT_pcAppDataSource(), "user") == 0)
        fprintf(stderr, "(the data folder is the user's own: /var/lib/vdiag cannot be written)\n");
}

static void sleepMs(long ms) {
    /* tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns. */
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Reads the link's events until the primitive is finished; 1 when a VIN came. */
static int collectVin(UNUM32 hMod, UNUM32 hCll, UNUM32 hCoP) {
    int vin = 0;
    /* Only the pauses are counted, 1000 of 10 ms each, so the time spent handling events comes on
       top of the 10 s. */
    for (int waited = 0; waited < 10000; waited += 10) {
        PDU_EVENT_ITEM* item = NULL;
        /* Drains everything queued before sleeping again; an empty queue or a failing call ends
           the inner loop. */
        while (GetEventItem(hMod, hCll, &item) == PDU_STATUS_NOERROR && item) {
            int finished = 0;
            if (item->ItemType == PDU_IT_RESULT && item->pData) {
                const PDU_RESULT_DATA* r = (const PDU_RESULT_DATA*)item->pData;
                /* A positive UDS answer carries the request's service plus 0x40, here 0x62, and
                   then repeats F1 90. The VIN starts at byte 3: an answer of 20 bytes prints 17
                   characters. The length test comes first because it guards both the index and the
                   subtraction, and the printed length is explicit since the data has no
                   terminating null. */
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
                /* An error event does not end the wait; the loop still reads on until the
                   primitive reports that it is finished. */
                g_failed = 1;
            } else if (item->ItemType == PDU_IT_STATUS && item->hCop == hCoP && item->pData) {
                /* Only a status of this primitive counts, so one that belongs to the link or to
                   another primitive cannot end the wait early. */
                finished = *(const UNUM32*)item->pData == PDU_COPST_FINISHED;
            }
            /* The item owns the data behind pData, which is why finished is worked out before this
               call and the return comes after it. */
            DestroyItem((PDU_ITEM*)item);
            item = NULL;
            if (finished) return vin;
        }
        sleepMs(10);
    }
    fprintf(stderr, "the request did not finish within 10 s\n");
    g_failed = 1;
    return vin;
}

static int readVin(UNUM32 hMod) {
    UNUM32 hi = objectId(PDU_OBJT_PINTYPE, "HI"), low = objectId(PDU_OBJT_PINTYPE, "LOW");
    /* CAN high is on pin 6 and CAN low on pin 14 of the OBD connector. rsc points at this array
       and is used again to create the link, so both must stay in scope until then. */
    PDU_PIN_DATA pins[2] = {{6, hi}, {14, low}};
    PDU_RSC_DATA rsc = {objectId(PDU_OBJT_BUSTYPE, "ISO_11898_2_DWCAN"),
                        objectId(PDU_OBJT_PROTOCOL, "ISO_15765_3_on_ISO_15765_2"), 2, pins};
    PDU_RSC_ID_ITEM* ids = NULL;
    if (!check("PDUGetResourceIds", GetResourceIds(hMod, &rsc, &ids))) return 0;
    /* The resource id is only printed; the link below is created from the description in rsc, with
       PDU_ID_UNDEF in place of an id. */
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
    /* The parameter items hold the addresses of these two variables, not their values, so they
       have to outlive the call that sets the table. */
    UNUM32 reqId = 0x7E0, respId = 0x7E8;
    PDU_PARAM_ITEM params[2] = {{PDU_IT_PARAM, objectId(PDU_OBJT_COMPARAM, "CP_CanPhysReqId"),
                                 PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &reqId},
                                {PDU_IT_PARAM, objectId(PDU_OBJT_COMPARAM, "CP_CanRespUSDTId"),
                                 PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &respId}};
    PDU_ECU_UNIQUE_RESP_DATA ecu = {1, 2, params};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table = {PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &ecu};
    /* The table is set before the link connects, and a failure there skips the connect. */
    int ok = check("PDUSetUniqueRespIdTable", SetUniqueRespIdTable(hMod, hCll, &table)) &&
             check("PDUConnect", Connect(hMod, hCll));
    if (ok) {
        UNUM8 request[3] = {0x22, 0xF1, 0x90};
        /* A received byte under its mask must equal the pattern. The positive answer is compared
           over three bytes, 62 F1 90, the negative one over its first byte only, so 7F 22 31
           matches whatever its reason code. */
        UNUM8 posMask[3] = {0xFF, 0xFF, 0xFF}, posPattern[3] = {0x62, 0xF1, 0x90};
        UNUM8 negMask[1] = {0xFF}, negPattern[1] = {0x7F};
        PDU_EXP_RESP_DATA expected[2] = {{0, 1, 3, posMask, posPattern, 0, NULL},
                                         {1, 2, 1, negMask, negPattern, 0, NULL}};
        UNUM8 tx[4] = {0, 0, 0, 0};
        /* One send cycle and one receive cycle: the request goes out once and the primitive ends
           with its answer. The 2 is the number of entries in expected and must follow that array. */
        PDU_COP_CTRL_DATA ctrl = {0, 1, 1, 0, {4, tx}, 2, expected};
        UNUM32 hCoP = 0;
        /* Events are collected only when the primitive started; from here ok means that a VIN was
           read. */
        ok = check("PDUStartComPrimitive", StartComPrimitive(hMod, hCll, PDU_COPT_SENDRECV, 3,
                                                             request, &ctrl, NULL, &hCoP)) &&
             collectVin(hMod, hCll, hCoP);
        Disconnect(hMod, hCll);
    }
    /* Reached whether or not the link connected, since the link exists from its creation on;
       Disconnect above runs only after a successful connect. */
    DestroyComLogicalLink(hMod, hCll);
    return ok;
}

int main(int argc, char** argv) {
    const char* library = NULL;
    const char* construct = "";
    OPT_tScan scan;
    OPT_vStart(&scan, argc - 1, (const char* const*)argv + 1);
    for (int i; (i = OPT_iNext(&kUsage, &scan)) != OPT_END;) {
        /* Only the first operand is taken as the library; a second one falls through to the last
           branch, which ends the program. */
        if (i == OPT_OPERAND && !library)
            library = scan.value;
        else if (i == 0)
            construct = scan.value;
        else
            return OPT_iExitFor(&kUsage, &scan, i);
    }
    if (!library) return OPT_iUsageError(&kUsage, "name the library (LIBRARY)");
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    int ok = 0;
    if (resolve(lib) && check("PDUConstruct", Construct((CHAR8*)construct, NULL))) {
        PDU_MODULE_ITEM* modules = NULL;
        /* Success with an empty module list is a case of its own: check has printed nothing then,
           so the branch below explains it, while a failed call has already set g_failed. */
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
        } else if (!g_failed) {
            fprintf(stderr, "no module: the settings file names none ([SETTING] TargetIP1=ADDRESS,"
                            "Podlink) and no DoIP vehicle answered\n");
            g_failed = 1;
        }
        /* The list is given back while the API is still constructed, and after the last use of the
           name strings it holds. */
        if (modules) DestroyItem((PDU_ITEM*)modules);
        Destruct();
    }
    if (g_failed) tellWhereTheReasonIs();
    /* Unloading comes last because the resolved function pointers lead into the library. */
    dlclose(lib);
    return ok ? 0 : 1;
}
