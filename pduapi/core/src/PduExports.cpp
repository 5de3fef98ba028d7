// The 29 exports: each writes its call line, dumps its records, calls the API object under the
// API lock and writes its result line. Nothing thrown leaves an export: the guard turns it into
// a result code.
#include <cinttypes>
#include <mutex>
#include <new>
#include <shared_mutex>

#include <pducomparams/ComParamTable.h>

#include "pducore/HandedItems.h"
#include "pducore/HandleAllocator.h"
#include "pducore/Logger.h"
#include "pducore/NameTables.h"
#include "pducore/PduApi.h"

using namespace pdu;

namespace {

// The exports have C linkage and callers that may not be C++, so an exception has to end here.
// Locks taken inside f are released by unwinding before the error code is returned.
template <class F> T_PDU_ERROR guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return PDU_ERR_FCT_FAILED;
    } catch (...) {
        return PDU_ERR_FCT_FAILED;
    }
}

// For log lines only. Where unsigned long has 32 bits, as on 64-bit Windows, the upper half of the
// address is cut off.
unsigned long ptrValue(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Logs the result and hands it back unchanged, so an export can end with a return of this call. An
// empty event queue counts as information, not as an error, because an application that polls for
// events meets it in normal use. Exports without a link leave hCll at 0.
T_PDU_ERROR resultLine(const char* name, T_PDU_ERROR r, uint32_t hCll = 0) {
    const uint32_t level =
        r == PDU_STATUS_NOERROR || r == PDU_ERR_EVENT_QUEUE_EMPTY ? kLevelInfo : kLevelError;
    CLogger::getInstance().logForLink(level, hCll, "%s Result=%s (0x%02X)", name,
                                      nameOr(kErrorNames, r), r);
    return r;
}

// Runs one export under the API lock taken shared.
template <class F> T_PDU_ERROR shared(F&& f) noexcept {
    // The guard lies outside the lock, so an exception from taking the lock or from fetching the
    // instance is turned into a result code too.
    return guarded([&] {
        // Shared ownership lets several exports run at the same time, while PDUConstruct and
        // PDUDestruct, which take the lock exclusively, wait for them. It is held until f has
        // returned, so the dumps and the result line are covered as well.
        std::shared_lock<CRwLock> lock(CPduApi::apiLock());
        // The instance is fetched under the lock, so PDUDestruct cannot discard it between this
        // and the end of f.
        return f(CPduApi::instance());
    });
}

} // namespace

extern "C" {

// Takes the API lock exclusively, so no other export works with the object while it is being set
// up.
T_PDU_ERROR PDUConstruct(CHAR8* OptionStr, void* pAPITag) {
    return guarded([&] {
        std::unique_lock<CRwLock> lock(CPduApi::apiLock());
        // Unlike in the other exports the work comes before the call line, so anything construct()
        // logs stands ahead of that line.
        const T_PDU_ERROR r = CPduApi::instance().construct(OptionStr, pAPITag);
        // Printing a null pointer with %s is undefined, hence the replacement text. construct()
        // has been given the original pointer.
        CLogger::getInstance().log(kLevelInfo, "PDUConstruct call (OptionStr=%s, pApiTag=0x%02lx)",
                                   OptionStr ? OptionStr : "(null)", ptrValue(pAPITag));
        return resultLine("PDUConstruct", r);
    });
}

// Shuts the API object down and then discards it. Both locks are held to the end, so neither an
// application callback nor another export runs meanwhile.
T_PDU_ERROR PDUDestruct(void) {
    return guarded([&] {
        // The callback lock comes before the API lock. A callback runs with the callback lock held
        // and may call an export that needs the API lock; in the opposite order the two threads
        // could wait for each other for ever.
        std::lock_guard<std::recursive_mutex> cb(CPduApi::callbackLock());
        std::unique_lock<CRwLock> lock(CPduApi::apiLock());
        CPduApi& api = CPduApi::instance();
        // The callback lock does not stop a call from inside a callback, as it is recursive and
        // that thread already owns it. The thread has to be recognised by its id.
        if (api.isCallbackThread()) {
            // It would wait for its own thread to end.
            CLogger::getInstance().log(kLevelError,
                                       "PDUDestruct must not be called from an event callback");
            return resultLine("PDUDestruct", PDU_ERR_FCT_FAILED);
        }
        CLogger::getInstance().log(kLevelInfo, "PDUDestruct call");
        // destruct() must have finished before discard(), and its result is logged while the
        // object still exists. The reference api is not used after the discard.
        const T_PDU_ERROR r = resultLine("PDUDestruct", api.destruct());
        CPduApi::discard();
        // After the modules and their primitives are gone: numbering starts afresh.
        CHandleAllocator::destroyInstance();
        return r;
    });
}

// Passes an I/O control command on to the API object, with the input dumped before the call and
// the output after it.
T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCLL, UNUM32 IoCtlCommandId, PDU_DATA_ITEM* pInputData,
                     PDU_DATA_ITEM** pOutputData) {
    return shared([&](CPduApi& api) {
        CLogger& log = CLogger::getInstance();
        log.logForLink(kLevelInfo, hCLL, "PDUIoCtl call (hMod=0x%02X, hCll=0x%02X, CommandId=%d)",
                       hMod, hCLL, int(IoCtlCommandId));
        log.dumpIoCtlData(kLevelDebug, "InputData", pInputData);
        // handOut gets the address of the output pointer, not its value, so it sees what ioCtl()
        // has stored there whichever argument is evaluated first. The other exports that return an
        // item use the same pattern.
        const T_PDU_ERROR r =
            handOut(api.ioCtl(hMod, hCLL, IoCtlCommandId, pInputData, pOutputData), pOutputData);
        // The application may pass no place for the output, so the outer pointer is tested before
        // it is read.
        if (pOutputData)
            log.dumpIoCtlData(kLevelDebug, "OutputData", *pOutputData);
        else
            log.log(kLevelDebug, "Pointer OutputData=NULL");
        return resultLine("PDUIoCtl", r, hCLL);
    });
}

// Fills the version record supplied by the application; no item is allocated for it here, so
// handOut is not involved.
T_PDU_ERROR PDUGetVersion(UNUM32 hMod, PDU_VERSION_DATA* pVersionData) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo, "PDUGetVersion call (hMod=0x%02X)", hMod);
        const T_PDU_ERROR r = api.getVersion(hMod, pVersionData);
        if (r == PDU_STATUS_NOERROR) {
            // Replaces whatever getVersion() stored in this field. It is done before the dump, so
            // the log shows the value the application receives. The record is touched on success
            // only, which relies on getVersion() refusing a null pointer.
            pVersionData->HwInterface = 0xFFFFFFFFu;
            CLogger::getInstance().dumpVersionData(kLevelDebug, "VersionData", pVersionData);
        }
        return resultLine("PDUGetVersion", r);
    });
}

// The handles go to getStatus() unchecked, and choosing between module, link and primitive is left
// to it.
T_PDU_ERROR PDUGetStatus(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP, T_PDU_STATUS* pStatusCode,
                         UNUM32* pTimestamp, UNUM32* pExtraInfo) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUGetStatus call (hMod=0x%02X, hCll=0x%02X, hCoP=0x%02X)", hMod,
            hCLL, hCoP);
        const T_PDU_ERROR r = api.getStatus(hMod, hCLL, hCoP, pStatusCode, pTimestamp, pExtraInfo);
        // The three outputs are passed on as pointers and not read here, so nothing in this export
        // depends on all of them being given.
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpStatus(kLevelDebug, "PDUGetStatus", pStatusCode, pTimestamp,
                                              pExtraInfo);
        return resultLine("PDUGetStatus", r, hCLL);
    });
}

// Two error values meet here: the return value tells whether the query worked, while the error
// being asked for comes back in pErrorCode. A successful call can therefore report an earlier
// failure.
T_PDU_ERROR PDUGetLastError(UNUM32 hMod, UNUM32 hCLL, T_PDU_ERR_EVT* pErrorCode, UNUM32* phCoP,
                            UNUM32* pTimestamp, UNUM32* pExtraErrorInfo) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(kLevelInfo, hCLL, "PDUGetLastError call");
        const T_PDU_ERROR r =
            api.getLastError(hMod, hCLL, pErrorCode, phCoP, pTimestamp, pExtraErrorInfo);
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpLastError(kLevelDebug, "PDUGetLastError", pErrorCode, phCoP,
                                                 pTimestamp, pExtraErrorInfo);
        return resultLine("PDUGetLastError", r, hCLL);
    });
}

T_PDU_ERROR PDUGetResourceStatus(PDU_RSC_STATUS_ITEM* pResourceStatus) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo, "PDUGetResourceStatus call");
        const T_PDU_ERROR r = api.getResourceStatus(pResourceStatus);
        // The record belongs to the application and is dumped whatever the result, so the log also
        // shows its content after a refused request.
        CLogger::getInstance().dumpResourceStatus(kLevelDebug, "ResourceStatus", pResourceStatus);
        return resultLine("PDUGetResourceStatus", r);
    });
}

// The call line goes to the general log because the link has no handle yet. The pointers are
// logged as addresses and not followed here, apart from the two dumps of the input records.
T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* pRscData, UNUM32 resourceId,
                                    void* pCllTag, UNUM32* phCLL, PDU_FLAG_DATA* pCllCreateFlag) {
    return shared([&](CPduApi& api) {
        CLogger& log = CLogger::getInstance();
        log.log(kLevelInfo,
                "PDUCreateComLogicalLink call (hMod=0x%02X, ResourceId=0x%02X, CllTag=0x%02lX, "
                "phCll=0x%02lX, CllCreateFlag=0x%02lX)",
                hMod, resourceId, ptrValue(pCllTag), ptrValue(phCLL), ptrValue(pCllCreateFlag));
        log.dumpResourceData(kLevelDebug, "RscData", pRscData);
        log.dumpCllCreateFlag(pCllCreateFlag);
        const T_PDU_ERROR r =
            api.createComLogicalLink(hMod, pRscData, resourceId, pCllTag, phCLL, pCllCreateFlag);
        if (r == PDU_STATUS_NOERROR)
            log.logForLink(kLevelDebug, *phCLL, "New logical link handle: hCll=0x%02X", *phCLL);
        // The new handle is read on success only. If createComLogicalLink() stored 5, the result
        // line is logged for link 5; after a failure it is logged with 0, and phCLL, which may
        // then be null, is left alone.
        return resultLine("PDUCreateComLogicalLink", r, r == PDU_STATUS_NOERROR ? *phCLL : 0);
    });
}

// Does not use shared(), because the callback lock has to be taken ahead of the API lock. A
// callback may call this export for its own link: its thread already owns the recursive lock and
// passes.
T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCLL) {
    return guarded([&] {
        // No callback of the link runs while it goes.
        std::lock_guard<std::recursive_mutex> cb(CPduApi::callbackLock());
        // Second, as in PDUDestruct; keep the order the same in both. Shared ownership is enough
        // here, since the API object itself stays.
        std::shared_lock<CRwLock> lock(CPduApi::apiLock());
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUDestroyComLogicalLink call (hMod=0x%02X, hCll=0x%02X)", hMod,
            hCLL);
        return resultLine("PDUDestroyComLogicalLink",
                          CPduApi::instance().destroyComLogicalLink(hMod, hCLL), hCLL);
    });
}

// The API lock stays held for as long as connect() takes, so a PDUDestruct from another thread
// waits until it has returned.
T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCLL) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(kLevelInfo, hCLL,
                                          "PDUConnect call (hMod=0x%02X, hCll=0x%02X)", hMod, hCLL);
        return resultLine("PDUConnect", api.connect(hMod, hCLL), hCLL);
    });
}

// The link handle stays in use after this call; giving it up is the task of
// PDUDestroyComLogicalLink.
T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCLL) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUDisconnect call (hMod=0x%02X, hCll=0x%02X)", hMod, hCLL);
        return resultLine("PDUDisconnect", api.disconnect(hMod, hCLL), hCLL);
    });
}

T_PDU_ERROR PDULockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    return shared([&](CPduApi& api) {
        CLogger& log = CLogger::getInstance();
        log.logForLink(kLevelInfo, hCLL,
                       "PDULockResource call (hMod=0x%02X, hCll=0x%02X, LockMask=0x%02X)", hMod,
                       hCLL, LockMask);
        // Bit 0 of the mask stands for the physical ComParams and bit 1 for the transmit queue, so
        // a mask of 3 dumps both as true and a mask of 2 just the second. The dump changes
        // nothing: lockResource() gets the whole mask, other bits included.
        log.dumpBool(kLevelDebug, "PDULockResource.LockPhysicalComParams", LockMask & 1);
        log.dumpBool(kLevelDebug, "PDULockResource.LockPhysicalTransmitQueue", LockMask & 2);
        return resultLine("PDULockResource", api.lockResource(hMod, hCLL, LockMask), hCLL);
    });
}

// Takes the same kind of mask as PDULockResource, but logs it as one number without splitting the
// bits.
T_PDU_ERROR PDUUnlockResource(UNUM32 hMod, UNUM32 hCLL, UNUM32 LockMask) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUUnlockResource call (hMod=0x%02X, hCll=0x%02X, LockMask=0x%02X)",
            hMod, hCLL, LockMask);
        return resultLine("PDUUnlockResource", api.unlockResource(hMod, hCLL, LockMask), hCLL);
    });
}

// The parameter is logged by name and by number, so an id can still be identified in the log if
// its name says little.
T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCLL, UNUM32 ParamId, PDU_PARAM_ITEM** pParamItem) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUGetComParam call (hMod=0x%02X, hCll=0x%02X, ParamId=%s (%d))",
            hMod, hCLL, comParamName(ParamId), int(ParamId));
        const T_PDU_ERROR r = handOut(api.getComParam(hMod, hCLL, ParamId, pParamItem), pParamItem);
        // The item pointer is followed on success only, when getComParam() has stored an item
        // there.
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpParamItem(kLevelDebug, "ComParam", *pParamItem);
        return resultLine("PDUGetComParam", r, hCLL);
    });
}

T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCLL, PDU_PARAM_ITEM* pParamItem) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUSetComParam call (hMod=0x%02X, hCll=0x%02X)", hMod, hCLL);
        // Dumped before the call, so the log also holds the values of a parameter that
        // setComParam() then refuses.
        CLogger::getInstance().dumpParamItem(kLevelDebug, "ComParam", pParamItem);
        return resultLine("PDUSetComParam", api.setComParam(hMod, hCLL, pParamItem), hCLL);
    });
}

// Starts a communication primitive. The call does not wait for the answer, which reaches the
// application later as event items; the handle in phCoP is what links them to this call.
T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCLL, T_PDU_COPT CoPType, UNUM32 CoPDataSize,
                                 UNUM8* pCoPData, PDU_COP_CTRL_DATA* pCopCtrlData, void* pCoPTag,
                                 UNUM32* phCoP) {
    return shared([&](CPduApi& api) {
        CLogger& log = CLogger::getInstance();
        log.logForLink(kLevelInfo, hCLL,
                       "PDUStartComPrimitive call (hMod=0x%02X, hCll=0x%02X, CopType=%s, "
                       "CopDataSize=%d, CtrlData=0x%02lX)",
                       hMod, hCLL, nameOr(kCopTypeNames, CoPType), int(CoPDataSize),
                       ptrValue(pCopCtrlData));
        // The payload is logged at the info level, while the control data needs the debug level. A
        // log at info level thus shows what was to be sent.
        log.dumpBytes(kLevelInfo, "CopData", CoPDataSize, pCoPData);
        log.dumpCopCtrlData(kLevelDebug, "CopCtrlData", pCopCtrlData);
        const T_PDU_ERROR r = api.startComPrimitive(hMod, hCLL, CoPType, CoPDataSize, pCoPData,
                                                    pCopCtrlData, pCoPTag, phCoP);
        // The test is on the pointer and not on the result, so the handle is logged after a
        // failure as well, with whatever value is stored there at that time.
        if (phCoP) log.logForLink(kLevelDebug, hCLL, "hCoP=0x%02X", *phCoP);
        return resultLine("PDUStartComPrimitive", r, hCLL);
    });
}

// All three handles are needed, and their check is left to cancelComPrimitive(). The result tells
// about the request to cancel, not about events already queued for the primitive.
T_PDU_ERROR PDUCancelComPrimitive(UNUM32 hMod, UNUM32 hCLL, UNUM32 hCoP) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUCancelComPrimitive call (hMod=0x%02X, hCll=0x%02X, hCoP=0x%02X)",
            hMod, hCLL, hCoP);
        return resultLine("PDUCancelComPrimitive", api.cancelComPrimitive(hMod, hCLL, hCoP), hCLL);
    });
}

// Takes one item per call, so an application calls it repeatedly until it gets
// PDU_ERR_EVENT_QUEUE_EMPTY. resultLine() logs that code as information, which keeps such a loop
// from filling the log with errors.
T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCLL, PDU_EVENT_ITEM** pEventItem) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(
            kLevelInfo, hCLL, "PDUGetEventItem call (hMod=0x%02X, hCll=0x%02X)", hMod, hCLL);
        const T_PDU_ERROR r = handOut(api.getEventItem(hMod, hCLL, pEventItem), pEventItem);
        // An empty queue gives a result other than PDU_STATUS_NOERROR, so the item pointer is not
        // followed then.
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpEventItem(kLevelDebug, "EventItem", *pEventItem);
        return resultLine("PDUGetEventItem", r, hCLL);
    });
}

// Releases an item that an earlier call handed out to the application.
T_PDU_ERROR PDUDestroyItem(PDU_ITEM* pItem) {
    return shared([&](CPduApi& api) {
        // The type word is read only from the set of items handed out: the application's
        // pointer may be anything.
        uint32_t itemType = 0;
        if (!pItem)
            CLogger::getInstance().log(kLevelInfo, "PDUDestroyItem call (ItemType=NULL)");
        else if (CHandedItems::instance().typeOf(pItem, itemType))
            CLogger::getInstance().log(kLevelInfo, "PDUDestroyItem call (ItemType=0x%02X)",
                                       itemType);
        else
            CLogger::getInstance().log(
                kLevelInfo, "PDUDestroyItem call (ItemType=unknown, item 0x%lX)", ptrValue(pItem));
        // The lookup above chose the log text and nothing else. destroyItem() gets the pointer in
        // every case, null and unknown ones included, and decides on the result.
        return resultLine("PDUDestroyItem", api.destroyItem(pItem));
    });
}

// Passes the function on for the given handles. It will run on the callback thread with the
// callback lock held, so a slow one delays all callbacks queued behind it.
T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCLL, CALLBACKFNC EventCallbackFunction) {
    return shared([&](CPduApi& api) {
        // A null function is passed on like any other, and just the log text differs. When a
        // callback is pushed without a function, pushCallback() falls back to the system callback.
        if (EventCallbackFunction)
            CLogger::getInstance().logForLink(
                kLevelInfo, hCLL,
                "PDURegisterEventCallback call (hMod=0x%02X, hCll=0x%02X, "
                "fnCB=0x%02lX)",
                hMod, hCLL, ptrValue(reinterpret_cast<void*>(EventCallbackFunction)));
        else
            CLogger::getInstance().logForLink(
                kLevelInfo, hCLL,
                "PDURegisterEventCallback call (hMod=0x%02X, hCll=0x%02X, fnCB=NULL)", hMod, hCLL);
        return resultLine("PDURegisterEventCallback",
                          api.registerEventCallback(hMod, hCLL, EventCallbackFunction), hCLL);
    });
}

// Looks up the numeric id that belongs to an object type and a short name.
T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT pduObjectType, CHAR8* pShortname, UNUM32* pPduObjectId) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo,
                                   "PDUGetObjectId call (ObjectType=0x%02X, ShortName=%s)",
                                   pduObjectType, pShortname ? pShortname : "(null)");
        // The replacement for a null name was for the log only; getObjectId() receives the pointer
        // as it came.
        const T_PDU_ERROR r = api.getObjectId(pduObjectType, pShortname, pPduObjectId);
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().log(kLevelDebug, "ObjectId=%d (0x%02X)", int(*pPduObjectId),
                                       *pPduObjectId);
        return resultLine("PDUGetObjectId", r);
    });
}

// Returns a newly provided list, which the application gives back through PDUDestroyItem.
T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** pModuleIdList) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo, "PDUGetModuleIds call");
        const T_PDU_ERROR r = handOut(api.getModuleIds(pModuleIdList), pModuleIdList);
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpModuleIdList(kLevelDebug, "ModuleList", *pModuleIdList);
        return resultLine("PDUGetModuleIds", r);
    });
}

// Needs two records of different ownership: pResourceIdData is input and stays with the
// application, while the list is handed out and has to be returned through PDUDestroyItem.
T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* pResourceIdData,
                              PDU_RSC_ID_ITEM** pResourceIdList) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo, "PDUGetResourceIds call (hMod=0x%02X)", hMod);
        // The search data is dumped ahead of the call, so a failed search can be understood from
        // the log.
        CLogger::getInstance().dumpResourceData(kLevelDebug, "ResourceIdData", pResourceIdData);
        const T_PDU_ERROR r =
            handOut(api.getResourceIds(hMod, pResourceIdData, pResourceIdList), pResourceIdList);
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpResourceIdList(kLevelDebug, "ResourceIdList",
                                                      *pResourceIdList);
        return resultLine("PDUGetResourceIds", r);
    });
}

// Takes no module handle of its own; the modules to look at come in the input list, which stays
// with the application. The conflict list is a separate item that is handed out.
T_PDU_ERROR PDUGetConflictingResources(UNUM32 resourceId, PDU_MODULE_ITEM* pInputModuleList,
                                       PDU_RSC_CONFLICT_ITEM** pOutputConflictList) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(
            kLevelInfo, "PDUGetConflictingResources call (ResourceId=0x%02X)", resourceId);
        CLogger::getInstance().dumpModuleIdList(kLevelDebug, "ModuleList", pInputModuleList);
        const T_PDU_ERROR r =
            handOut(api.getConflictingResources(resourceId, pInputModuleList, pOutputConflictList),
                    pOutputConflictList);
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpConflictList(kLevelDebug, "ConflictList",
                                                    *pOutputConflictList);
        return resultLine("PDUGetConflictingResources", r);
    });
}

// Hands out the table as an item. An application can change its entries and give it to
// PDUSetUniqueRespIdTable, and still has to destroy it afterwards.
T_PDU_ERROR PDUGetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                    PDU_UNIQUE_RESP_ID_TABLE_ITEM** pUniqueRespIdTable) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(kLevelInfo, hCLL,
                                          "PDUGetUniqueRespIdTable call (hMod=0x%02X, hCll=0x%02X)",
                                          hMod, hCLL);
        const T_PDU_ERROR r =
            handOut(api.getUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable), pUniqueRespIdTable);
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().dumpUniqueRespIdTable(kLevelDebug, "UniqueRespIdTable",
                                                         *pUniqueRespIdTable);
        return resultLine("PDUGetUniqueRespIdTable", r, hCLL);
    });
}

T_PDU_ERROR PDUSetUniqueRespIdTable(UNUM32 hMod, UNUM32 hCLL,
                                    PDU_UNIQUE_RESP_ID_TABLE_ITEM* pUniqueRespIdTable) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().logForLink(kLevelInfo, hCLL,
                                          "PDUSetUniqueRespIdTable call (hMod=0x%02X, hCll=0x%02X)",
                                          hMod, hCLL);
        // Dumped before the call, so the log shows the table as the application supplied it even
        // when it is refused.
        CLogger::getInstance().dumpUniqueRespIdTable(kLevelDebug, "UniqueRespIdTable",
                                                     pUniqueRespIdTable);
        return resultLine("PDUSetUniqueRespIdTable",
                          api.setUniqueRespIdTable(hMod, hCLL, pUniqueRespIdTable), hCLL);
    });
}

// Works on a whole module, so both log lines go to the general log and not to that of a link. The
// result covers the request itself.
T_PDU_ERROR PDUModuleConnect(UNUM32 hMod) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo, "PDUModuleConnect call (hMod=0x%02X)", hMod);
        return resultLine("PDUModuleConnect", api.moduleConnect(hMod));
    });
}

T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo, "PDUModuleDisconnect call (hMod=0x%02X)", hMod);
        return resultLine("PDUModuleDisconnect", api.moduleDisconnect(hMod));
    });
}

// Reads the module's clock into a variable of the application.
T_PDU_ERROR PDUGetTimestamp(UNUM32 hMod, UNUM32* pTimestamp) {
    return shared([&](CPduApi& api) {
        CLogger::getInstance().log(kLevelInfo, "PDUGetTimestamp call (hMod=0x%02X)", hMod);
        const T_PDU_ERROR r = api.getTimestamp(hMod, pTimestamp);
        // The value is printed unsigned, as it uses all 32 bits; pTimestamp is read on success
        // only.
        if (r == PDU_STATUS_NOERROR)
            CLogger::getInstance().log(kLevelDebug, "Timestamp=%u", *pTimestamp);
        return resultLine("PDUGetTimestamp", r);
    });
}

} // extern "C"
