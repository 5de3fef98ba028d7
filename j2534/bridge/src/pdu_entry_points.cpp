/*
 * Holds the process-wide D-PDU binding and fills its function table from an opened library.
 * Loading neither sets the loaded flag nor reports missing names, so Reachable stays false until
 * the caller sets the flag, and afterwards for each entry left null. The slots are plain pointers
 * written without a lock, so no other thread may call through the table meanwhile.
 */
#include "pdu_entry_points.h"

#include "lasting.h"

#include <dlfcn.h>

namespace ptb {

DpduBinding& Binding() {
    // Lasting: exit handlers of the host may still shut the bridge down.
    static Lasting<DpduBinding> b;
    return b.get();
}

namespace {

// Fn is deduced from the slot, which gives the untyped dlsym address its signature. A name the
// library lacks yields null.
template <class Fn> void Resolve(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
}

} // namespace

void LoadPduEntryPoints(void* library) {
    PduEntryPoints& t = Binding().pdu;
    // Clears the whole table first, so an entry without a Resolve line below reads as null, not as
    // an address from an earlier library.
    t = PduEntryPoints{};
    Resolve(library, "PDUConstruct", t.PDUConstruct);
    Resolve(library, "PDUDestruct", t.PDUDestruct);
    Resolve(library, "PDUModuleConnect", t.PDUModuleConnect);
    Resolve(library, "PDUModuleDisconnect", t.PDUModuleDisconnect);
    (void)dlsym(library, "PDUGetTimestamp");
    Resolve(library, "PDUIoCtl", t.PDUIoCtl);
    // Looked up and dropped: a missing name here changes nothing.
    for (const char* unkept :
         {"PDUGetVersion", "PDUGetStatus", "PDUGetLastError", "PDUGetResourceStatus"})
        (void)dlsym(library, unkept);
    Resolve(library, "PDUCreateComLogicalLink", t.PDUCreateComLogicalLink);
    Resolve(library, "PDUDestroyComLogicalLink", t.PDUDestroyComLogicalLink);
    Resolve(library, "PDUConnect", t.PDUConnect);
    Resolve(library, "PDUDisconnect", t.PDUDisconnect);
    (void)dlsym(library, "PDULockResource");
    (void)dlsym(library, "PDUUnlockResource");
    Resolve(library, "PDUGetComParam", t.PDUGetComParam);
    Resolve(library, "PDUSetComParam", t.PDUSetComParam);
    Resolve(library, "PDUStartComPrimitive", t.PDUStartComPrimitive);
    (void)dlsym(library, "PDUCancelComPrimitive");
    Resolve(library, "PDUGetEventItem", t.PDUGetEventItem);
    Resolve(library, "PDUDestroyItem", t.PDUDestroyItem);
    Resolve(library, "PDURegisterEventCallback", t.PDURegisterEventCallback);
    Resolve(library, "PDUGetObjectId", t.PDUGetObjectId);
    Resolve(library, "PDUGetModuleIds", t.PDUGetModuleIds);
    Resolve(library, "PDUGetResourceIds", t.PDUGetResourceIds);
    for (const char* unkept :
         {"PDUGetConflictingResources", "PDUGetUniqueRespIdTable", "PDUSetUniqueRespIdTable"})
        (void)dlsym(library, unkept);
}

} // namespace ptb
