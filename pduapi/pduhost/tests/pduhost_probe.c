/* Loads pduhost.so the way an application does and walks its exports and their argument
 * checks. Argument: the library's path. Exit code 0 when every check held. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <pduapi/pdu_api.h>

/* Counted by CHECK_EQ across all functions and turned into the exit code at the end of main. */
static int failures;

/* Evaluates the call once, compares both sides as unsigned long and goes on after a mismatch, so
   one run reports every failed check. The cast also allows pointers, as in the comparison of event
   with 0. */
#define CHECK_EQ(expr, want)                                                                       \
    do {                                                                                           \
        unsigned long got_ = (unsigned long)(expr);                                                \
        if (got_ != (unsigned long)(want)) {                                                       \
            fprintf(stderr, "FAIL line %d: %s = 0x%lX, want 0x%lX\n", __LINE__, #expr, got_,       \
                    (unsigned long)(want));                                                        \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* The members are filled by position from kNames, so both lists must keep the same order and
   length. A swapped pair would still load but call an export through the wrong signature. */
struct Api {
    T_PDU_ERROR (*Construct)(CHAR8*, void*);
    T_PDU_ERROR (*Destruct)(void);
    T_PDU_ERROR (*ModuleConnect)(UNUM32);
    T_PDU_ERROR (*ModuleDisconnect)(UNUM32);
    T_PDU_ERROR (*GetModuleIds)(PDU_MODULE_ITEM**);
    T_PDU_ERROR (*GetVersion)(UNUM32, PDU_VERSION_DATA*);
    T_PDU_ERROR (*GetResourceIds)(UNUM32, PDU_RSC_DATA*, PDU_RSC_ID_ITEM**);
    T_PDU_ERROR (*DestroyItem)(PDU_ITEM*);
    T_PDU_ERROR (*GetResourceStatus)(PDU_RSC_STATUS_ITEM*);
    T_PDU_ERROR(*CreateComLogicalLink)
    (UNUM32, PDU_RSC_DATA*, UNUM32, void*, UNUM32*, PDU_FLAG_DATA*);
    T_PDU_ERROR (*DestroyComLogicalLink)(UNUM32, UNUM32);
    T_PDU_ERROR (*Connect)(UNUM32, UNUM32);
    T_PDU_ERROR (*Disconnect)(UNUM32, UNUM32);
    T_PDU_ERROR (*RegisterEventCallback)(UNUM32, UNUM32, CALLBACKFNC);
    T_PDU_ERROR (*GetEventItem)(UNUM32, UNUM32, PDU_EVENT_ITEM**);
    T_PDU_ERROR(*StartComPrimitive)
    (UNUM32, UNUM32, T_PDU_COPT, UNUM32, UNUM8*, PDU_COP_CTRL_DATA*, void*, UNUM32*);
    T_PDU_ERROR (*GetComParam)(UNUM32, UNUM32, UNUM32, PDU_PARAM_ITEM**);
    T_PDU_ERROR (*SetComParam)(UNUM32, UNUM32, PDU_PARAM_ITEM*);
    T_PDU_ERROR (*GetLastError)(UNUM32, UNUM32, T_PDU_ERR_EVT*, UNUM32*, UNUM32*, UNUM32*);
    T_PDU_ERROR (*GetUniqueRespIdTable)(UNUM32, UNUM32, PDU_UNIQUE_RESP_ID_TABLE_ITEM**);
    T_PDU_ERROR (*SetUniqueRespIdTable)(UNUM32, UNUM32, PDU_UNIQUE_RESP_ID_TABLE_ITEM*);
    T_PDU_ERROR (*IoCtl)(UNUM32, UNUM32, UNUM32, PDU_DATA_ITEM*, PDU_DATA_ITEM**);
    T_PDU_ERROR (*GetObjectId)(T_PDU_OBJT, CHAR8*, UNUM32*);
    T_PDU_ERROR (*CancelComPrimitive)(UNUM32, UNUM32, UNUM32);
    T_PDU_ERROR (*GetTimestamp)(UNUM32, UNUM32*);
    T_PDU_ERROR (*GetStatus)(UNUM32, UNUM32, UNUM32, T_PDU_STATUS*, UNUM32*, UNUM32*);
    T_PDU_ERROR (*GetConflictingResources)(UNUM32, PDU_MODULE_ITEM*, PDU_RSC_CONFLICT_ITEM**);
    T_PDU_ERROR (*LockResource)(UNUM32, UNUM32, UNUM32);
    T_PDU_ERROR (*UnlockResource)(UNUM32, UNUM32, UNUM32);
};

/* The order is that of struct Api; main uses the length of this array as the number of slots to
   fill. */
static const char* const kNames[] = {"PDUConstruct",
                                     "PDUDestruct",
                                     "PDUModuleConnect",
                                     "PDUModuleDisconnect",
                                     "PDUGetModuleIds",
                                     "PDUGetVersion",
                                     "PDUGetResourceIds",
                                     "PDUDestroyItem",
                                     "PDUGetResourceStatus",
                                     "PDUCreateComLogicalLink",
                                     "PDUDestroyComLogicalLink",
                                     "PDUConnect",
                                     "PDUDisconnect",
                                     "PDURegisterEventCallback",
                                     "PDUGetEventItem",
                                     "PDUStartComPrimitive",
                                     "PDUGetComParam",
                                     "PDUSetComParam",
                                     "PDUGetLastError",
                                     "PDUGetUniqueRespIdTable",
                                     "PDUSetUniqueRespIdTable",
                                     "PDUIoCtl",
                                     "PDUGetObjectId",
                                     "PDUCancelComPrimitive",
                                     "PDUGetTimestamp",
                                     "PDUGetStatus",
                                     "PDUGetConflictingResources",
                                     "PDULockResource",
                                     "PDUUnlockResource"};

/* Every export that carries a module answers 0x20 before construction. */
static void notConstructed(const struct Api* a) {
    PDU_VERSION_DATA version;
    UNUM32 u = 0, h = 0, t = 0, x = 0;
    T_PDU_STATUS st;
    T_PDU_ERR_EVT ev;
    PDU_MODULE_ITEM* modules = NULL;
    PDU_RSC_ID_ITEM* ids = NULL;
    PDU_RSC_DATA rsc = {0, 0, 0, NULL};
    PDU_RSC_STATUS_ITEM status = {PDU_IT_RSC_STATUS, 0, NULL};
    PDU_PARAM_ITEM* param = NULL;
    PDU_EVENT_ITEM* event = NULL;
    PDU_UNIQUE_RESP_ID_TABLE_ITEM* table = NULL;
    PDU_RSC_CONFLICT_ITEM* conflicts = NULL;
    PDU_MODULE_ITEM list = {PDU_IT_MODULE_ID, 0, NULL};
    PDU_ITEM item = {PDU_IT_MODULE_ID};
    /* The items and flags are well formed, so that the missing construction is what the calls have
       to object to. */
    UNUM8 flagBytes[4] = {0};
    PDU_FLAG_DATA flags = {4, flagBytes};
    PDU_PARAM_ITEM setParam = {PDU_IT_PARAM, 1, PDU_PT_UNUM32, PDU_PC_TIMING, &u};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM setTable = {PDU_IT_UNIQUE_RESP_ID_TABLE, 0, NULL};

    /* The handles are made up and name no module. The answer 0x20 shows that the construction
       state is tested before the handle. */
    CHECK_EQ(a->ModuleConnect(PDU_HANDLE_UNDEF), 0x20);
    CHECK_EQ(a->ModuleDisconnect(PDU_HANDLE_UNDEF), 0x20);
    CHECK_EQ(a->GetModuleIds(&modules), 0x20);
    CHECK_EQ(a->GetVersion(1, &version), 0x20);
    CHECK_EQ(a->GetResourceIds(1, &rsc, &ids), 0x20);
    CHECK_EQ(a->DestroyItem(&item), 0x20);
    CHECK_EQ(a->GetResourceStatus(&status), 0x20);
    CHECK_EQ(a->CreateComLogicalLink(1, NULL, 5, NULL, &h, &flags), 0x20);
    CHECK_EQ(a->DestroyComLogicalLink(1, 2), 0x20);
    CHECK_EQ(a->Connect(1, 2), 0x20);
    CHECK_EQ(a->Disconnect(1, 2), 0x20);
    CHECK_EQ(a->RegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, NULL), 0x20);
    CHECK_EQ(a->GetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &event), 0x20);
    CHECK_EQ(a->StartComPrimitive(1, 2, PDU_COPT_STARTCOMM, 0, NULL, NULL, NULL, &h), 0x20);
    CHECK_EQ(a->GetComParam(1, 2, 1, &param), 0x20);
    CHECK_EQ(a->SetComParam(1, 2, &setParam), 0x20);
    CHECK_EQ(a->GetLastError(1, 2, &ev, &h, &t, &x), 0x20);
    CHECK_EQ(a->GetUniqueRespIdTable(1, 2, &table), 0x20);
    CHECK_EQ(a->SetUniqueRespIdTable(1, 2, &setTable), 0x20);
    CHECK_EQ(a->IoCtl(1, 2, 3, NULL, NULL), 0x20);
    CHECK_EQ(a->GetObjectId(PDU_OBJT_COMPARAM, (CHAR8*)"CP_P2Max", &u), 0x20);
    CHECK_EQ(a->CancelComPrimitive(1, 2, 3), 0x20);
    CHECK_EQ(a->GetTimestamp(1, &t), 0x20);
    CHECK_EQ(a->GetStatus(1, 2, 3, &st, &t, &x), 0x20);
    CHECK_EQ(a->GetConflictingResources(1, &list, &conflicts), 0x20);
    CHECK_EQ(a->LockResource(1, 2, 3), 0x20);
    CHECK_EQ(a->UnlockResource(1, 2, 3), 0x20);
    /* The three whose result pointer comes first. */
    CHECK_EQ(a->GetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, NULL), 0x50);
    /* The same call with a valid result pointer gave 0x20 above; with a null pointer the argument
       error takes precedence. */
    CHECK_EQ(a->GetComParam(1, 2, 1, NULL), 0x50);
    CHECK_EQ(a->GetUniqueRespIdTable(1, 2, NULL), 0x50);
    /* Destruct without a preceding Construct is refused like the other calls. */
    CHECK_EQ(a->Destruct(), 0x20);
}

/* Expects a constructed API with no module behind the handle 0x10010009. A result of 0x50 means
   the arguments were refused, while 0x60 means they passed and the lookup of the handle failed, so
   the pair shows which test comes first. */
static void argumentTable(const struct Api* a) {
    /* Starts with a non-zero value so that the later check for 0 proves that the library cleared
       it. */
    UNUM32 h = 0xAAAA, id = 0;
    UNUM8 data[2] = {0x3E, 0x00};
    UNUM8 flagBytes[4] = {0};
    PDU_FLAG_DATA flags4 = {4, flagBytes};
    PDU_FLAG_DATA flags2 = {2, flagBytes};
    PDU_RSC_DATA rsc = {0, 0, 0, NULL};
    PDU_EXP_RESP_DATA expected = {0, 1, 0, NULL, NULL, 0, NULL};
    PDU_COP_CTRL_DATA ctrl;
    PDU_VERSION_DATA version;
    /* Points at something on purpose: the check after GetEventItem then shows that an empty queue
       sets the pointer to null. It is not dereferenced. */
    PDU_EVENT_ITEM* event = (PDU_EVENT_ITEM*)&h;
    PDU_MODULE_ITEM* modules = NULL;
    T_PDU_STATUS st;
    UNUM32 t, x;

    memset(&ctrl, 0, sizeof ctrl);
    /* With the control data zeroed the delay time is 0, which is refused for this type. */
    CHECK_EQ(a->StartComPrimitive(1, 2, PDU_COPT_DELAY, 0, NULL, &ctrl, NULL, &h), 0x50);
    /* The negative cycle counts -1 and -2 are accepted values; the step to -3 further down is the
       first one refused. */
    ctrl.NumSendCycles = -1;
    ctrl.NumReceiveCycles = -2;
    ctrl.NumPossibleExpectedResponses = 1;
    ctrl.pExpectedResponseArray = &expected;
    /* Passes every argument test; no module has the handle. */
    CHECK_EQ(a->StartComPrimitive(0x10010009, 2, PDU_COPT_SENDRECV, 2, data, &ctrl, NULL, &h),
             0x60);
    CHECK_EQ(h, 0);
    ctrl.NumReceiveCycles = -3;
    CHECK_EQ(a->StartComPrimitive(0x10010009, 2, PDU_COPT_SENDRECV, 2, data, &ctrl, NULL, &h),
             0x50);
    /* The receive cycles go back to an accepted value, so that the missing array is the one thing
       wrong in the next call. */
    ctrl.NumReceiveCycles = 1;
    ctrl.pExpectedResponseArray = NULL; /* a count without its array */
    CHECK_EQ(a->StartComPrimitive(0x10010009, 2, PDU_COPT_SENDRECV, 2, data, &ctrl, NULL, &h),
             0x50);
    /* The type alone is at fault here, as no control data is passed. */
    CHECK_EQ(a->StartComPrimitive(1, 2, (T_PDU_COPT)0x8007, 0, NULL, NULL, NULL, &h), 0x50);
    /* There is no place to store the new handle. */
    CHECK_EQ(a->StartComPrimitive(1, 2, PDU_COPT_SENDRECV, 0, NULL, NULL, NULL, NULL), 0x50);

    /* The resource may be given by description or by id, not by both. The next calls have too few
       flag bytes and then neither description nor id; the last one is correct and fails only at
       the module handle. */
    CHECK_EQ(a->CreateComLogicalLink(0x10010009, &rsc, 5, NULL, &h, &flags4), 0x50);
    CHECK_EQ(a->CreateComLogicalLink(0x10010009, NULL, 5, NULL, &h, &flags2), 0x50);
    CHECK_EQ(a->CreateComLogicalLink(0x10010009, NULL, PDU_ID_UNDEF, NULL, &h, &flags4), 0x50);
    CHECK_EQ(a->CreateComLogicalLink(0x10010009, NULL, 5, NULL, &h, &flags4), 0x60);

    CHECK_EQ(a->IoCtl(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, 5, NULL, NULL), 0x60);
    /* The null pointer is noticed before the unknown module: the same handle with a valid pointer
       gives 0x60. GetStatus is tested the same way below. */
    CHECK_EQ(a->GetVersion(0x10010009, NULL), 0x50);
    CHECK_EQ(a->GetVersion(0x10010009, &version), 0x60);
    CHECK_EQ(a->GetStatus(0x10010009, 2, 3, NULL, &t, &x), 0x50);
    CHECK_EQ(a->GetStatus(PDU_HANDLE_UNDEF, 2, 3, &st, &t, &x), 0x60);
    /* The undefined handles address the queue of the API itself, which exists without a module and
       is empty at this point. */
    CHECK_EQ(a->GetEventItem(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, &event), 0x71);
    CHECK_EQ(event, 0);

    CHECK_EQ(a->GetObjectId(PDU_OBJT_COMPARAM, (CHAR8*)"CP_RequestAddrMode", &id), 0);
    CHECK_EQ(id, 105);
    /* An unknown name is not an error: the call succeeds and reports the miss through the id.
       Since id held 105 before, PDU_ID_UNDEF must come from this call. */
    CHECK_EQ(a->GetObjectId(PDU_OBJT_COMPARAM, (CHAR8*)"CP_NoSuchThing", &id), 0);
    CHECK_EQ(id, PDU_ID_UNDEF);
    /* The names of pin and bus types are found in lower case. The id changes from 2 to 0 between
       the two lookups, so the zero is a real result and not a leftover. */
    CHECK_EQ(a->GetObjectId(PDU_OBJT_PINTYPE, (CHAR8*)"k", &id), 0);
    CHECK_EQ(id, 2);
    CHECK_EQ(a->GetObjectId(PDU_OBJT_BUSTYPE, (CHAR8*)"iso_11898_2_dwcan", &id), 0);
    CHECK_EQ(id, 0);
    /* Unlike an unknown name, an unknown object type is refused as an argument. */
    CHECK_EQ(a->GetObjectId((T_PDU_OBJT)0x1234, (CHAR8*)"x", &id), 0x50);
    CHECK_EQ(a->GetObjectId(PDU_OBJT_COMPARAM, NULL, &id), 0x50);

    CHECK_EQ(a->GetModuleIds(&modules), 0);
    /* Guards the two reads below. A null list does not go unnoticed, because DestroyItem would
       then answer 0x50 instead of the expected 0. */
    if (modules) {
        CHECK_EQ(modules->ItemType, PDU_IT_MODULE_ID);
        CHECK_EQ(modules->NumEntries, 0);
    }
    CHECK_EQ(a->DestroyItem((PDU_ITEM*)modules), 0);
    CHECK_EQ(a->DestroyItem(NULL), 0x50);
    /* Removing a callback that was never set succeeds now; before construction the same call gave
       0x20. */
    CHECK_EQ(a->RegisterEventCallback(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, NULL), 0);
    /* The one module without settings (the Zephra module, no way to its VCI here) fails. */
    CHECK_EQ(a->ModuleConnect(PDU_HANDLE_UNDEF), 0x1);
    /* A particular handle that names no module is told apart from the undefined handle, which
       stands for the modules as a whole. */
    CHECK_EQ(a->ModuleConnect(0x10010009), 0x60);
}

/* Exit code 2 means that the probe could not begin, because of a missing argument, library or
   export, and 1 that at least one check failed. The order of the sections matters, since each
   expects the construction state left by the one before. */
int main(int argc, char** argv) {
    struct Api api;
    /* Treats the struct as an array of pointers. That holds because its members are all function
       pointers, which have the size of void* on the platforms where dlsym is used this way. */
    void** slots = (void**)&api;
    void* lib;
    size_t i;
    if (argc < 2) {
        fprintf(stderr, "usage: pduhost_probe <pduhost.so> [nosettings]\n");
        return 2;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        slots[i] = dlsym(lib, kNames[i]);
        /* Calling through a null slot would crash the probe, so a missing export ends it with its
           name. */
        if (!slots[i]) {
            fprintf(stderr, "missing export %s\n", kNames[i]);
            return 2;
        }
    }

    if (argc > 2 && strcmp(argv[2], "nosettings") == 0) {
        /* No settings file beside the library nor in the data folder. */
        CHECK_EQ(api.Construct(NULL, NULL), 0x01);
        /* The failed Construct must leave the API unconstructed; that state is reported even
           though the pointer is null. */
        CHECK_EQ(api.GetModuleIds(NULL), 0x20);
        dlclose(lib);
        return failures ? 1 : 0;
    }

    /* Must run before the first successful Construct, as it depends on the API being
       unconstructed. */
    notConstructed(&api);

    /* An unknown option is an argument error, 0x50, whereas a known option with a value outside
       its range gives 0x61. A LogFilesMax of 0 is refused with the level ERROR but accepted with
       OFF, and 1001 is too large. */
    CHECK_EQ(api.Construct((CHAR8*)"Unknown='1'", NULL), 0x50);
    CHECK_EQ(api.Construct((CHAR8*)"LogLevel='bogus'", NULL), 0x61);
    CHECK_EQ(api.Construct((CHAR8*)"LogLevel='ERROR' LogFilesMax='0'", NULL), 0x61);
    CHECK_EQ(api.Construct((CHAR8*)"LogLevel='ERROR' LogFilesMax='1001'", NULL), 0x61);
    CHECK_EQ(api.Construct((CHAR8*)"LogLevel='OFF' LogFilesMax='0'", NULL), 0);
    /* Each successful Construct needs its Destruct, or the next one would be answered with 0x21 as
       shown below. */
    CHECK_EQ(api.Destruct(), 0);
    CHECK_EQ(api.Construct((CHAR8*)"LogLevel='ERROR'", NULL), 0);
    CHECK_EQ(api.Destruct(), 0);

    /* Everything from the settings file. */
    CHECK_EQ(api.Construct(NULL, (void*)0x42), 0);
    /* The second Construct is refused and leaves the first in force, so argumentTable still runs
       on a constructed API and one Destruct is enough. */
    CHECK_EQ(api.Construct(NULL, NULL), 0x21);
    argumentTable(&api);
    CHECK_EQ(api.Destruct(), 0);
    {
        PDU_VERSION_DATA version;
        /* Inside argumentTable this call gave 0x60; after Destruct the construction state is what
           counts again. */
        CHECK_EQ(api.GetVersion(0x10010009, &version), 0x20);
    }
    /* Construction works again after a Destruct in the same process, without the library being
       reloaded. */
    CHECK_EQ(api.Construct((CHAR8*)"", NULL), 0);
    CHECK_EQ(api.Destruct(), 0);
    dlclose(lib);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    /* The number of failures is reduced to 0 or 1, since an exit status keeps only eight bits and
       a count of 256 would read as success. */
    return failures ? 1 : 0;
}
