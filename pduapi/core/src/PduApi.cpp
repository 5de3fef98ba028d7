/*
 * Implements the single API object behind the D-PDU calls: it checks arguments, finds the
 * addressed module and passes the call on. construct reads options and settings, starts the log,
 * the toolkit and the callback thread, creates the module manager and only then sets constructed_;
 * destruct undoes this, beginning with the manager. The other API calls answer
 * PDU_ERR_PDUAPI_NOT_CONSTRUCTED while that flag is clear, and those that use manager_ directly
 * rely on it. Several calls take PDU_HANDLE_UNDEF as the module handle to address the manager or
 * the system level. The two process-wide locks are handed out here, but the forwarding methods do
 * not take them.
 */
#include "pducore/PduApi.h"

#include <cstdlib>
#include <cstring>

#include <platform/paths.h>

#include <pducomparams/ComParamTable.h>

#include "pducore/Cop.h"
#include "pducore/DebugOutput.h"
#include "pducore/HandedItems.h"
#include "pducore/HandleAllocator.h"
#include "pducore/LibraryPath.h"
#include "pducore/Logger.h"
#include "pducore/Module.h"
#include "pducore/NameTables.h"
#include "pducore/Records.h"
#include "pducore/Settings.h"
#include "pducore/Text.h"

#include "pducore/Immortal.h"

namespace pdu {

namespace {

// construct uses this list just to decide whether a non-empty option text is meant for the library
// at all. A key added here must also be read there, or it will be accepted without effect.
const char* const kOptionKeys[] = {"LogFilename", "LogFilesMax",     "LogLevel",
                                   "LogFlush",    "DiscretizeVBatt", "LogOverwrite"};

// An empty result stands for an option that was not given, and construct then falls back to the
// settings file or leaves the setting as it is.
std::string option(const std::string& options, const char* key) {
    return getOptionValue(options, key, " ", " ");
}

} // namespace

// A function-local static is built on first use, so the lock is available no matter in which order
// the static objects of the library are initialised.
CRwLock& CPduApi::apiLock() {
    static Immortal<CRwLock> lock;
    return lock.get();
}

// It has to be recursive: UnloadGuard holds it while calling destruct, which takes it again on the
// same thread. A plain mutex would block there for good.
std::recursive_mutex& CPduApi::callbackLock() {
    static Immortal<std::recursive_mutex> lock;
    return lock.get();
}

// Creates the object when there is none yet. Code that must not bring a new one to life, such as
// UnloadGuard, asks processInstance for existing() instead.
CPduApi& CPduApi::instance() {
    return processInstance<CPduApi>().get([] { return std::make_unique<CPduApi>(); });
}

void CPduApi::discard() {
    processInstance<CPduApi>().destroy();
}

namespace {
// An application that unloads the library without PDUDestruct still gets its modules, the
// callback thread and the toolkit ended.
struct UnloadGuard {
    // The callback lock comes before the API lock, and other code that needs both must keep this
    // order or two threads can wait for each other. The logger and the settings go last because
    // destruct still writes to the one and reads the other. If PDUDestruct has already run,
    // destruct returns at once and only the singletons are left to remove.
    ~UnloadGuard() {
        std::lock_guard<std::recursive_mutex> cb(CPduApi::callbackLock()); // PDUDestruct's order
        std::unique_lock<CRwLock> lock(CPduApi::apiLock());
        // As PDUDestruct: the modules' teardown still finds the API object (a lookup after
        // discard would build a new one, lost with the library).
        if (CPduApi* api = processInstance<CPduApi>().existing()) api->destruct();
        CPduApi::discard();
        CHandleAllocator::destroyInstance();
        CLogger::destroyInstance();
        CSettings::destroyInstance();
    }
} gUnloadGuard;
} // namespace

CPduApi::CPduApi() {
    debugOutput("Initialize D-PDU API singelton");
}

// After an explicit destruct the call here returns early, since constructed_ is already false. The
// callback thread is stopped separately because construct starts it before creating the manager:
// if that creation fails, the flag was never set and destruct does not get as far as the thread.
CPduApi::~CPduApi() {
    destruct();
    stopCallbackThread();
    systemEvents_.clear();
    callbacks_.clear();
    CSettings::destroyInstance();
    CLogger::destroyInstance();
    debugOutput("Destroy D-PDU API singelton");
}

// Covers a missing manager and the handle 0 in one place, so callers need a single null test,
// which they turn into PDU_ERR_INVALID_HANDLE. The module still belongs to the manager and must
// not be deleted by the caller.
AModule* CPduApi::findModule(UNUM32 hMod) {
    return manager_ && hMod != 0 ? manager_->getModule(hMod) : nullptr;
}

// Options in the text win over the values of the settings file. The first half only collects and
// checks values, recording the outcome in result and reason, so that failures meet in one place
// where they are logged. Toolkit, callback thread and manager are started after everything has
// passed.
T_PDU_ERROR CPduApi::construct(const char* optionText, void* apiTag) {
    CSettings& settings = CSettings::getInstance();
    CLogger& log = CLogger::getInstance();
    std::string reason;
    uint32_t level = kLevelOff;
    const std::string options = trimText(optionText ? optionText : "", " ");
    if (constructed_) return PDU_ERR_SHARING_VIOLATION;

    T_PDU_ERROR result = PDU_STATUS_NOERROR;
    // An empty text is fine and means that the settings file decides. Otherwise one of the known
    // keys must appear somewhere in it; this is a plain substring search, so the values are judged
    // further down.
    if (!options.empty()) {
        bool known = false;
        for (const char* key : kOptionKeys)
            known = known || options.find(key) != std::string::npos;
        if (!known) result = PDU_ERR_INVALID_PARAMETERS;
    }
    if (result == PDU_STATUS_NOERROR && !settings.isValid()) {
        reason = "invalid ini file path";
        result = PDU_ERR_FCT_FAILED;
    }

    std::string logFile, filesMax, flush;
    std::string levelName;
    if (result == PDU_STATUS_NOERROR) {
        levelName = option(options, "LogLevel");
        if (levelName.empty()) levelName = settings.getLogLevel();
        level = CLogger::levelFromName(levelName);
        // Level 0 is refused, whether the name came from the options or from the settings file.
        // The name itself is kept in levelName because the log is started with the text, not with
        // the number.
        if (level == 0) {
            result = PDU_ERR_VALUE_NOT_SUPPORTED;
            reason += "LogLevel ";
        }
    }
    // With logging off, the file name, file count and flush mode are not examined, so a bad value
    // in one of them cannot stop the API from starting.
    if (result == PDU_STATUS_NOERROR && level > kLevelOff) {
        logFile = option(options, "LogFilename");
        if (logFile.empty()) logFile = settings.getLogFilename();
        const int fileCheck = CLogger::checkFileName(logFile);
        if (fileCheck != 0) {
            result = PDU_ERR_VALUE_NOT_SUPPORTED;
            char buf[1024];
            // snprintf cuts the text at the buffer size, so a very long path shortens the message
            // instead of overrunning it.
            std::snprintf(buf, sizeof buf, "%s='%s' (error: %i, DLL dir: '%s' ) ", "LogFilename",
                          logFile.c_str(), fileCheck, libraryPath().c_str());
            reason = buf;
        }
        filesMax = option(options, "LogFilesMax");
        if (filesMax.empty()) filesMax = settings.getLogFilesMax();
        // Checked even if the file name has just failed. The text is appended, so one log line can
        // name both problems.
        if (!CLogger::isValidFilesMax(filesMax)) {
            result = PDU_ERR_VALUE_NOT_SUPPORTED;
            reason += "LogFilesMax ";
        }
        flush = option(options, "LogFlush");
        if (flush.empty()) flush = settings.getLogFlush();
        const std::string overwrite = option(options, "LogOverwrite");
        if (!overwrite.empty()) settings.setLogOverwrite(overwrite);
    }
    if (result == PDU_STATUS_NOERROR) {
        // Kept outside the block for logging because this option has nothing to do with the log
        // and must also work when the level is off.
        const std::string vbatt = option(options, "DiscretizeVBatt");
        if (!vbatt.empty()) settings.setDiscretizeVBatt(vbatt);
    }
    if (result != PDU_STATUS_NOERROR) {
        // The configured log may be the very thing that is wrong, so the failure is written to the
        // default file with fixed settings. If even that cannot be opened, the caller gets
        // PDU_ERR_INVALID_PARAMETERS in place of the first error.
        if (!log.start(CSettings::getDefaultLogFile(), "ALL", "3", "on"))
            result = PDU_ERR_INVALID_PARAMETERS;
        log.log(kLevelError,
                "PDUConstruct failed, reason: %s (maybe take a look into the ini-File)",
                reason.c_str());
        // Where the settings file was looked for, so that the user can put it there.
        if (!settings.isValid())
            log.log(kLevelError, "no settings file can be read: neither %s nor %s",
                    (plat::stripExtension(libraryPath()) + ".INI").c_str(),
                    settings.getPath().c_str());
        return result;
    }
    if (level > kLevelOff) {
        if (!log.start(logFile, levelName, filesMax, flush)) return PDU_ERR_FCT_FAILED;
        // Uses the name of the file the logger really opened, which is known only after start has
        // succeeded.
        settings.setTraceFileNames(log.getActiveFile());
    }

    // Linux clocks already resolve far below 1 ms; the counter runs in nanoseconds.
    counterFrequency_ = 1000000000ull;

    toolkit_ = createToolkit();
    const int r = toolkit_->init(settings.getPath(), libraryPath());
    if (r != 0) {
        // Whether a failed init is fatal depends on the settings. Without TargetIP1, 402 and 403
        // give a warning and construction goes on, while another code such as 405 ends it. With
        // TargetIP1 set, a failure counts only if vxmgr is set too; if vxmgr is empty,
        // construction goes on without a log entry.
        if (!settings.getValue("SETTING", "TargetIP1", "").empty()) {
            if (!settings.getValue("SETTING", "vxmgr", "").empty()) {
                log.log(kLevelError, "Toolkit initialization failed with ERROR: %i", r);
                return PDU_ERR_FCT_FAILED;
            }
        } else if (r == 402 || r == 403) {
            log.log(kLevelWarning, "Can't locate vxmgr.dll / vxtrace.dll (%i) ", r);
        } else {
            log.log(kLevelError, "Toolkit initialization failed with ERROR: %i", r);
            return PDU_ERR_FCT_FAILED;
        }
    }

    apiTag_ = apiTag;
    // The thread is started ahead of the manager, so it already exists while the modules are being
    // created.
    startCallbackThread();
    manager_ = createModuleManager(options);
    if (!manager_) return PDU_ERR_FCT_FAILED;
    // Set last, because the other methods take it as proof that manager_ is not null.
    constructed_ = true;
    return PDU_STATUS_NOERROR;
}

// The modules go first, while the toolkit, the callback thread and the log still exist for their
// teardown. A failing toolkit changes only the return value; the remaining steps run anyway and
// the object counts as not constructed afterwards.
T_PDU_ERROR CPduApi::destruct() {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    CSettings& settings = CSettings::getInstance();
    CLogger& log = CLogger::getInstance();
    manager_.reset();
    constructed_ = false;

    std::lock_guard<std::recursive_mutex> cb(callbackLock());
    if (!stopCallbackThread()) log.log(kLevelError, "Stopping Callback Thread failed!");
    counterFrequency_ = 0;

    T_PDU_ERROR result = PDU_STATUS_NOERROR;
    // A missing toolkit is treated like one that reports 400. Without TargetIP1 this gives a
    // warning and the result stays PDU_STATUS_NOERROR.
    const int r = toolkit_ ? toolkit_->end() : 400;
    toolkit_.reset();
    if (r != 0) {
        if (!settings.getValue("SETTING", "TargetIP1", "").empty()) {
            if (!settings.getValue("SETTING", "vxmgr", "").empty()) {
                log.log(kLevelError, "Toolkit deinitialization failed with ERROR: %i", r);
                result = PDU_ERR_FCT_FAILED;
            }
        } else if (r == 400) {
            log.log(kLevelWarning, "Toolkit not initialized ");
        } else {
            log.log(kLevelError, "Toolkit deinitialization failed with ERROR: %i", r);
            result = PDU_ERR_FCT_FAILED;
        }
    }
    // Comes last so that the messages about the thread and the toolkit above still reach the file.
    log.stop();
    return result;
}

T_PDU_ERROR CPduApi::ioCtl(UNUM32 hMod, UNUM32 hCll, UNUM32 id, PDU_DATA_ITEM* in,
                           PDU_DATA_ITEM** out) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    // The output is optional here. When present it is cleared before the call is passed on, so a
    // failure does not leave the caller with an old pointer that looks like a new item.
    if (out) *out = nullptr;
    if (hMod == PDU_HANDLE_UNDEF) {
        const T_PDU_ERROR r = manager_->ioCtl(id, in, out);
        // An id the manager does not support may still be one that a module handles, so the fault
        // reported is the missing module handle and not the id.
        return r == PDU_ERR_ID_NOT_SUPPORTED ? PDU_ERR_INVALID_HANDLE : r;
    }
    AModule* m = findModule(hMod);
    return m ? m->ioCtl(hCll, id, in, out) : PDU_ERR_INVALID_HANDLE;
}

T_PDU_ERROR CPduApi::getVersion(UNUM32 hMod, PDU_VERSION_DATA* v) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!v) return PDU_ERR_INVALID_PARAMETERS;
    AModule* m = findModule(hMod);
    return m ? m->getVersion(v) : PDU_ERR_INVALID_HANDLE;
}

T_PDU_ERROR CPduApi::getStatus(UNUM32 hMod, UNUM32 hCll, UNUM32 hCoP, T_PDU_STATUS* status,
                               UNUM32* timestamp, UNUM32* extra) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!status || !timestamp || !extra) return PDU_ERR_INVALID_PARAMETERS;
    // A primitive can be addressed only through its link. An undefined link together with an
    // undefined primitive is let through to the module, but an undefined link with a given
    // primitive is refused.
    if (hMod == PDU_HANDLE_UNDEF || (hCll == PDU_HANDLE_UNDEF && hCoP != PDU_HANDLE_UNDEF))
        return PDU_ERR_INVALID_HANDLE;
    AModule* m = findModule(hMod);
    return m ? m->getStatus(hCll, hCoP, status, timestamp, extra) : PDU_ERR_INVALID_HANDLE;
}

T_PDU_ERROR CPduApi::getLastError(UNUM32 hMod, UNUM32 hCll, T_PDU_ERR_EVT* code, UNUM32* hCoP,
                                  UNUM32* timestamp, UNUM32* extra) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!code || !hCoP || !timestamp || !extra) return PDU_ERR_INVALID_PARAMETERS;
    if (hMod == 0) return PDU_ERR_INVALID_HANDLE;
    AModule* m = findModule(hMod);
    return m ? m->getLastError(hCll, code, hCoP, timestamp, extra) : PDU_ERR_INVALID_HANDLE;
}

T_PDU_ERROR CPduApi::getResourceStatus(PDU_RSC_STATUS_ITEM* item) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!item || (item->NumEntries > 0 && !item->pResourceStatusData))
        return PDU_ERR_INVALID_PARAMETERS;
    // Works through the entries in order and stops at the first failure. With three entries of
    // which the second has an unknown hMod, the first is already filled in, the third is untouched
    // and the call returns PDU_ERR_INVALID_HANDLE. Zero entries succeed.
    for (uint32_t i = 0; i < item->NumEntries; ++i) {
        AModule* m = findModule(item->pResourceStatusData[i].hMod);
        if (!m) return PDU_ERR_INVALID_HANDLE;
        const T_PDU_ERROR r = m->getResourceStatus(&item->pResourceStatusData[i]);
        if (r != PDU_STATUS_NOERROR) return r;
    }
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CPduApi::createComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* rsc, UNUM32 rscId, void* tag,
                                          UNUM32* phCll, PDU_FLAG_DATA* flags) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    CLogger& log = CLogger::getInstance();
    // Stays null as long as no check fails. The chain reports only the first problem, and later
    // tests depend on earlier ones: flags is read only after it was found not to be null. The
    // resource must come either as rsc or as rscId, so giving both or neither is an error.
    const char* message = nullptr;
    if (!phCll)
        message = "Invalid parameter: Pointer is null: phCll";
    else if (!rsc && rscId == PDU_ID_UNDEF)
        message = "Invalid parameter: No resource specified; either RscData or ResourceId must be "
                  "defined";
    else if (rsc && rscId != PDU_ID_UNDEF)
        message = "Invalid parameter: Either RscData or ResourceId must be defined";
    else if (rsc && rsc->NumPinData > 0 && !rsc->pDLCPinData)
        message = "Invalid parameter: Pointer is null: pDLCPinData";
    else if (!flags)
        message = "Invalid parameter: Pointer is null: pCllCreateFlag";
    else if (flags->NumFlagBytes != 4) {
        // Returns by itself because this text has a number to fill in, while the shared exit below
        // prints a fixed message.
        log.log(kLevelError, "Invalid parameter: Number of flag bytes must be %d", 4);
        return PDU_ERR_INVALID_PARAMETERS;
    } else if (!flags->pFlagData)
        message = "Invalid parameter: Pointer is NULL: pFlagData";
    if (message) {
        log.log(kLevelError, "%s", message);
        return PDU_ERR_INVALID_PARAMETERS;
    }
    AModule* m = findModule(hMod);
    return m ? m->createComLogicalLink(rsc, rscId, tag, phCll, flags) : PDU_ERR_INVALID_HANDLE;
}

T_PDU_ERROR CPduApi::destroyComLogicalLink(UNUM32 hMod, UNUM32 hCll) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    AModule* m = findModule(hMod);
    return m ? m->destroyComLogicalLink(hCll) : PDU_ERR_INVALID_HANDLE;
}

// Expands to several statements including a declaration and the final return, so it must be the
// last thing in a function body and cannot follow an unbraced if. It expects a parameter named
// hMod. PDU_FORWARD(connectCll(hCll)) ends in m->connectCll(hCll), whose result is returned.
#define PDU_FORWARD(call)                                                                          \
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;                                      \
    AModule* m = findModule(hMod);                                                                 \
    return m ? m->call : PDU_ERR_INVALID_HANDLE

T_PDU_ERROR CPduApi::connect(UNUM32 hMod, UNUM32 hCll) {
    PDU_FORWARD(connectCll(hCll));
}
T_PDU_ERROR CPduApi::disconnect(UNUM32 hMod, UNUM32 hCll) {
    PDU_FORWARD(disconnectCll(hCll));
}
T_PDU_ERROR CPduApi::lockResource(UNUM32 hMod, UNUM32 hCll, UNUM32 mask) {
    PDU_FORWARD(lockResource(hCll, mask));
}
T_PDU_ERROR CPduApi::unlockResource(UNUM32 hMod, UNUM32 hCll, UNUM32 mask) {
    PDU_FORWARD(unlockResource(hCll, mask));
}
T_PDU_ERROR CPduApi::cancelComPrimitive(UNUM32 hMod, UNUM32 hCll, UNUM32 hCoP) {
    PDU_FORWARD(cancelComPrimitive(hCll, hCoP));
}

T_PDU_ERROR CPduApi::getComParam(UNUM32 hMod, UNUM32 hCll, UNUM32 id, PDU_PARAM_ITEM** out) {
    // This test has to precede the macro, which returns in every case. As a result a null out is
    // reported even before construction, and a valid one is cleared even if the API is not
    // constructed.
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    PDU_FORWARD(getComParam(hCll, id, out));
}

T_PDU_ERROR CPduApi::setComParam(UNUM32 hMod, UNUM32 hCll, PDU_PARAM_ITEM* item) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    AModule* m = findModule(hMod);
    return m ? m->setComParam(hCll, item) : PDU_ERR_INVALID_HANDLE;
}

// Checks the request, wraps it in a CCop and hands that to the module. Ownership moves with
// success: from then on the primitive is the module's, while on an error it is deleted here, so a
// module that returns an error must neither keep nor delete it.
T_PDU_ERROR CPduApi::startComPrimitive(UNUM32 hMod, UNUM32 hCll, T_PDU_COPT type, UNUM32 size,
                                       UNUM8* data, PDU_COP_CTRL_DATA* ctrl, void* tag,
                                       UNUM32* phCoP) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    CLogger& log = CLogger::getInstance();
    // Logs the message under the link and yields the error code, so a check can return in one
    // statement. Messages without a placeholder leave value at 0.
    auto invalid = [&](const char* format, int value = 0) {
        log.logForLink(kLevelError, hCll, format, value);
        return PDU_ERR_INVALID_PARAMETERS;
    };
    if (!phCoP) return invalid("Invalid parameter: Pointer is null: phCoP");
    if (size > 0 && !data) return invalid("Invalid parameter: Data pointer is null");
    if (type == PDU_COPT_DELAY && size > 0)
        return invalid("Invalid parameter: No data allowed for CopType PDU_COPT_DELAY");
    // A range test, which relies on these two constants being the lowest and the highest of the
    // type values.
    if (type < PDU_COPT_STARTCOMM || type > PDU_COPT_RESTORE_PARAM)
        return invalid("Invalid parameter: Unknown CopType 0x%02X", int(type));
    // Control data is optional, and without it none of the cycle rules apply. Together with the
    // test on size above, they let a delay pass only with no data, 0 send cycles, 0 receive cycles
    // and a Time other than 0.
    if (ctrl) {
        const int32_t send = ctrl->NumSendCycles;
        const int32_t recv = ctrl->NumReceiveCycles;
        // The lower limits differ: -1 is still accepted for sending and -2 for receiving, so -2
        // send cycles or -3 receive cycles are refused.
        if (send < -1)
            return invalid("Invalid parameter: Number of send cycles invalid (%d)", send);
        if (recv < -2)
            return invalid("Invalid parameter: Number of receive cycles invalid (%d)", recv);
        // Negative receive counts are not 0 either, so they too need at least one expected
        // response.
        if (recv != 0 && ctrl->NumPossibleExpectedResponses == 0)
            return invalid("Invalid parameter: No possible expected responses specified!");
        // This test and the next make data and send cycles agree. Three bytes with 0 cycles are
        // refused, and so is 1 cycle without data.
        if (send != 0 && size == 0)
            return invalid("Invalid parameter: No data given, but send cycles is not 0");
        if (send == 0 && size > 0)
            return invalid("Invalid parameter: Data given, but send cycles set to 0");
        if (type == PDU_COPT_SENDRECV && send == 0 && recv == 0)
            return invalid("Invalid parameter: Number of send and receive cycles 0 not allowed for "
                           "CopType PDU_COPT_SENDRECEIVE");
        if (type == PDU_COPT_DELAY && recv != 0)
            return invalid("Invalid parameter: Number of receive cycles != 0 not allowed for "
                           "CopType PDU_COPT_DELAY");
        if (type == PDU_COPT_DELAY && ctrl->Time == 0)
            return invalid("Invalid parameter: Delay time 0 not allowed");
        // Counts whose arrays are missing would be read by the engine message.
        if (ctrl->NumPossibleExpectedResponses > 0 && !ctrl->pExpectedResponseArray)
            return invalid("Invalid parameter: Pointer is null: pExpectedResponseArray");
        if (ctrl->TxFlag.NumFlagBytes > 0 && !ctrl->TxFlag.pFlagData)
            return invalid("Invalid parameter: Pointer is null: TxFlag.pFlagData");
        for (uint32_t i = 0; i < ctrl->NumPossibleExpectedResponses; ++i) {
            const PDU_EXP_RESP_DATA& e = ctrl->pExpectedResponseArray[i];
            // Mask and pattern share one length, so both arrays must be there as soon as it is
            // above 0. With a length of 0 the pointers may be null.
            if (e.NumMaskPatternBytes > 0 && (!e.pMaskData || !e.pPatternData))
                return invalid("Invalid parameter: Pointer is null: mask or pattern data");
            if (e.NumUniqueRespIds > 0 && !e.pUniqueRespIds)
                return invalid("Invalid parameter: Pointer is null: pUniqueRespIds");
        }
    }
    AModule* m = findModule(hMod);
    if (!m) {
        *phCoP = 0;
        return PDU_ERR_INVALID_HANDLE;
    }
    // The nothrow form gives null when memory runs out instead of an exception, and the null case
    // is handled below. The handle is tested before valid() so that running out of handles gets
    // its own message.
    auto* cop = new (std::nothrow) CCop(type, size, data, ctrl, tag);
    if (cop && cop->getHandle() == 0xFFFFFFFFu) { // every primitive number is in use
        delete cop;
        log.logForLink(kLevelError, hCll, "No free ComPrimitive handle");
        return PDU_ERR_FCT_FAILED;
    }
    if (!cop || !cop->valid()) {
        delete cop;
        log.log(kLevelFatal, "out of memory");
        return PDU_ERR_FCT_FAILED;
    }
    // Read before the primitive is handed over, because after a successful start the module owns
    // it and this function no longer touches it.
    const uint32_t handle = cop->getHandle();
    const T_PDU_ERROR r = m->startComPrimitive(hCll, cop);
    if (r != PDU_STATUS_NOERROR) {
        delete cop;
        *phCoP = 0;
        return r;
    }
    *phCoP = handle;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CPduApi::getEventItem(UNUM32 hMod, UNUM32 hCll, PDU_EVENT_ITEM** out) {
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    // Without a module handle the event comes from the system-level queue, the same one that
    // registerEventCallback looks at for its system callback.
    if (hMod == PDU_HANDLE_UNDEF) return getSystemEvent(out);
    AModule* m = findModule(hMod);
    return m ? m->getEventItem(hCll, out) : PDU_ERR_INVALID_HANDLE;
}

T_PDU_ERROR CPduApi::destroyItem(PDU_ITEM* item) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!item) return PDU_ERR_INVALID_PARAMETERS;
    // Only what the library handed out is freed, by the type it had then; anything else is
    // never read.
    uint32_t itemType = 0;
    if (!CHandedItems::instance().take(item, itemType)) {
        CLogger::getInstance().log(
            kLevelError,
            "Invalid parameter: item 0x%lX was not handed out by the library or was "
            "destroyed already",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(item)));
        return PDU_ERR_INVALID_PARAMETERS;
    }
    return freeRecord(itemType, item);
}

T_PDU_ERROR CPduApi::registerEventCallback(UNUM32 hMod, UNUM32 hCll, CALLBACKFNC fn) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    // A null function is not an error. The warning is logged and the null is then stored or passed
    // on like any other value, which removes a system callback.
    if (!fn)
        CLogger::getInstance().logForLink(
            kLevelWarning, hCll,
            "PDURegisterEventCallback was invoked with callback function = NULL "
            "for CLL=0x%02x",
            hCll);
    if (hMod != PDU_HANDLE_UNDEF) {
        AModule* m = findModule(hMod);
        return m ? m->registerEventCallback(hCll, fn) : PDU_ERR_INVALID_HANDLE;
    }
    systemCallback_ = fn;
    // Events may have been queued before the application registered. Without this call it would
    // not hear of them until another event arrived.
    if (fn && !systemEvents_.isEmpty()) notifySystemEvent(PDU_EVT_DATA_AVAILABLE);
    return PDU_STATUS_NOERROR;
}

// For bus types, pin types and parameters an unknown name is still PDU_STATUS_NOERROR, so callers
// have to compare the id with PDU_ID_UNDEF. Asking for the pin type "k" gives 2, and asking for
// "FOO" gives PDU_ID_UNDEF with the same return value.
T_PDU_ERROR CPduApi::getObjectId(T_PDU_OBJT type, const char* name, UNUM32* id) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!name || !id) return PDU_ERR_INVALID_PARAMETERS;
    *id = PDU_ID_UNDEF;
    switch (type) {
    case PDU_OBJT_PROTOCOL:
    case PDU_OBJT_IO_CTRL:
    case PDU_OBJT_RESOURCE:
        // These three depend on what the manager knows about its modules, so they cannot be
        // answered from the constant tables used below.
        return manager_->getObjectId(type, name, id);
    case PDU_OBJT_BUSTYPE:
        *id = idOfName(kBusTypeNames, name);
        return PDU_STATUS_NOERROR;
    case PDU_OBJT_PINTYPE:
        *id = idOfName(kPinTypeNames, name);
        return PDU_STATUS_NOERROR;
    case PDU_OBJT_COMPARAM:
        *id = comParamIdOfName(name);
        return PDU_STATUS_NOERROR;
    default:
        return PDU_ERR_INVALID_PARAMETERS;
    }
}

T_PDU_ERROR CPduApi::getModuleIds(PDU_MODULE_ITEM** out) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    return manager_->getModuleIds(out);
}

// An undefined module handle lets the manager build the answer. For a single module the item is
// put together here, with one data record, and out is set only when it is complete.
T_PDU_ERROR CPduApi::getResourceIds(UNUM32 hMod, PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM** out) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!rsc || !out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    if (rsc->NumPinData > 0 && !rsc->pDLCPinData) {
        CLogger::getInstance().log(kLevelError, "Invalid parameter: Pointer is null: pDLCPinData");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    if (hMod == PDU_HANDLE_UNDEF) return manager_->getResourceIds(rsc, out);
    AModule* m = findModule(hMod);
    if (!m) return PDU_ERR_INVALID_HANDLE;
    // Zeroed memory matters because the module may fail halfway, and freeRecord must then find
    // null pointers and not random ones in the unfilled fields.
    auto* item = static_cast<PDU_RSC_ID_ITEM*>(std::calloc(1, sizeof(PDU_RSC_ID_ITEM)));
    auto* data = static_cast<PDU_RSC_ID_ITEM_DATA*>(std::calloc(1, sizeof(PDU_RSC_ID_ITEM_DATA)));
    if (!item || !data) {
        // Either of the two may have been allocated, and free accepts null, so no further test is
        // needed.
        std::free(item);
        std::free(data);
        return PDU_ERR_FCT_FAILED;
    }
    const T_PDU_ERROR r = m->getResourceIds(rsc, data);
    if (r != PDU_STATUS_NOERROR) {
        // The module may already have attached arrays to the data record, which a plain free would
        // leak. The item still points to nothing, so free is enough for it.
        freeRecord(kRecRscIdData, data);
        std::free(item);
        return r;
    }
    item->ItemType = PDU_IT_RSC_ID;
    item->NumModules = 1;
    item->pResourceIdDataArray = data;
    *out = item;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CPduApi::getConflictingResources(UNUM32 rscId, PDU_MODULE_ITEM* modules,
                                             PDU_RSC_CONFLICT_ITEM** out) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!modules || !out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    // An empty module list may come with a null array; only a count above 0 needs one.
    if (modules->NumEntries > 0 && !modules->pModuleData) {
        CLogger::getInstance().log(kLevelError, "Invalid parameter: Pointer is null: pModuleData");
        return PDU_ERR_INVALID_PARAMETERS;
    }
    return manager_->getConflictingResources(rscId, modules, out);
}

T_PDU_ERROR CPduApi::getUniqueRespIdTable(UNUM32 hMod, UNUM32 hCll,
                                          PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) {
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    PDU_FORWARD(getUniqueRespIdTable(hCll, out));
}

T_PDU_ERROR CPduApi::setUniqueRespIdTable(UNUM32 hMod, UNUM32 hCll,
                                          PDU_UNIQUE_RESP_ID_TABLE_ITEM* t) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!t) return PDU_ERR_INVALID_PARAMETERS;
    AModule* m = findModule(hMod);
    return m ? m->setUniqueRespIdTable(hCll, t) : PDU_ERR_INVALID_HANDLE;
}

// Connects, checks the version and only then prepares the module for use. The first failing step
// decides the return value. constructed_ is not tested, but without a manager findModule returns
// null and the call ends as an invalid handle.
T_PDU_ERROR CPduApi::connectOneModule(UNUM32 hMod) {
    CLogger& log = CLogger::getInstance();
    AModule* m = findModule(hMod);
    if (!m) {
        log.log(kLevelError, "module (hMod=0x%02X) not available", hMod);
        return PDU_ERR_INVALID_HANDLE;
    }
    // States up to 2 may be connected; from 3 on the call is refused before the module is touched.
    if (m->connectionState() > 2) {
        log.log(kLevelError, "previous firmware connection was lost, state=0x%02X",
                m->connectionState());
        return PDU_ERR_INVALID_HANDLE;
    }
    T_PDU_ERROR r = m->moduleConnect();
    if (r != PDU_STATUS_NOERROR) return r;
    r = m->checkVersion();
    if (r != PDU_STATUS_NOERROR) {
        // Nobody else can signal this temporary event, so the wait is simply a pause.
        plat::Event().wait(500); // let the VCI finish its answer before the disconnect
        // Undoes the connect so that a module with an unsuitable version does not stay connected.
        // Its result is ignored, and the caller gets the error from the version check.
        m->moduleDisconnect();
        return r;
    }
    m->updateCableId();
    CSettings& settings = CSettings::getInstance();
    m->initAfterConnect(settings.getEngineLogMask(), settings.isKL15ViaCAN2());
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CPduApi::moduleConnect(UNUM32 hMod) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    // An undefined handle connects the modules through the manager, while a real one takes the
    // path above for a single module.
    if (hMod == PDU_HANDLE_UNDEF) return manager_->connectModules();
    return connectOneModule(hMod);
}

T_PDU_ERROR CPduApi::moduleDisconnect(UNUM32 hMod) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (hMod == PDU_HANDLE_UNDEF) return manager_->disconnectModules();
    AModule* m = findModule(hMod);
    return m ? m->moduleDisconnect() : PDU_ERR_INVALID_HANDLE;
}

T_PDU_ERROR CPduApi::getTimestamp(UNUM32 hMod, UNUM32* out) {
    if (!constructed_) return PDU_ERR_PDUAPI_NOT_CONSTRUCTED;
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    AModule* m = findModule(hMod);
    return m ? m->getTimestamp(out) : PDU_ERR_INVALID_HANDLE;
}

// Does nothing while there is no manager, that is before construct has created it and after
// destruct has released it.
void CPduApi::recreateModules(int32_t kind, const std::string& options) {
    if (manager_) manager_->createModules(kind, options);
}

} // namespace pdu
