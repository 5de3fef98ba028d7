/*
 * Implements the life of a logical link: connecting, running primitives through three queues, and
 * reporting status, errors and results as events. A primitive gets its ComParams attached when it
 * is started, so later edits of the working set do not reach it. The module does the actual
 * transmission; calls that connect to it go out directly, while disconnecting and cancelling
 * release the link mutex first. Whoever removes a primitive from a queue must pass it to finish,
 * which either stores it or deletes it. Statuses are reported through queueEvent, and reading a
 * final status event is what deletes a finished primitive.
 */
#include "pdulink/ComLogicalLink.h"

#include "pducore/EventQueueOwner.h"
#include "pducore/Logger.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Records.h"
#include "pducore/Settings.h"

namespace pdu {
namespace {

// As the flag bytes are read most significant first, this is bit 0x20 of the first byte.
constexpr uint32_t kTxFlagExtraInfo = 1u << 29;
constexpr uint32_t kRequestAddrMode = 105;
constexpr uint32_t kFunctional = 2;

// Anything but exactly four bytes counts as no flags set. The bytes 20 00 00 01 give 0x20000001.
uint32_t flagWord(const PDU_FLAG_DATA* f) {
    if (!f || f->NumFlagBytes != 4 || !f->pFlagData) return 0;
    const uint8_t* b = f->pFlagData;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

} // namespace

CComLogicalLink::CComLogicalLink(ILinkModule* module, uint32_t resourceId, uint32_t linkIndex,
                                 void* cllTag, const PDU_FLAG_DATA* flags, ComParamsPtr comParams)
    : module_(module), resourceId_(resourceId), tag_(cllTag) {
    // The handle packs the low 8 bits of the module handle and the low 16 bits of the link index:
    // module 1 and index 3 give 0x20010003. Larger values are cut, so two links differ only if
    // these low bits differ.
    hCll_ = 0x20000000u | ((module ? module->getModuleHandle() : 0) & 0xFFu) << 16 |
            (linkIndex & 0xFFFFu);
    copyRecordT(kRecFlagData, flags, &flags_);
    createFlags_ = flagWord(flags_);
    events_ = std::make_unique<CItemQueue<CEvent>>(0, PDU_QUE_UNLIMITED);
    // The idle and execute queues get dispose functions with this link as owner, because a
    // primitive leaving them that way has to be reported as cancelled and, when executing, stopped
    // in the module first.
    idle_ = std::make_unique<CItemQueue<CCop>>(0, PDU_QUE_UNLIMITED, this, disposeIdle);
    execute_ = std::make_unique<CItemQueue<CCop>>(module ? module->getMaxExecutingCops() : 1,
                                                  PDU_QUE_LIMITED, this, disposeExecuting);
    finish_ = std::make_unique<CItemQueue<CCop>>(0, PDU_QUE_UNLIMITED);
    // Without a module the link exists but has no ComParams, and connect refuses it.
    if (!module) {
        CLogger::getInstance().log(kLevelFatal, "Error on creating ComLogicalLink.");
        return;
    }
    if (comParams) setActiveComParams(std::move(comParams));
    // Another link may already hold the transmit lock of this resource. Primitives may then be
    // queued, but none is taken for execution until resumeTransmission.
    if (!module->mayTransmit(resourceId, *this)) idle_->closeForReading();
}

// finish_ has to outlive idle_ and execute_, since their dispose functions end in finish, which
// uses it.
CComLogicalLink::~CComLogicalLink() {
    events_.reset();
    idle_.reset();
    execute_.reset();
    finish_.reset();
    freeRecord(kRecFlagData, flags_);
}

// The owner and depth are written only after the mutex is held, so unlock can trust a match with
// its own thread id.
void CComLogicalLink::lock() {
    mutex_.lock();
    owner_ = std::this_thread::get_id();
    ++depth_;
}

// Succeeds again for a thread that already holds the mutex, and then counts one level deeper.
bool CComLogicalLink::tryLock() {
    if (!mutex_.try_lock()) return false;
    owner_ = std::this_thread::get_id();
    ++depth_;
    return true;
}

// Unlocking a recursive_mutex from a thread that does not hold it is undefined behaviour, so the
// owner is compared first. This also lets unlocked call it until it returns false.
bool CComLogicalLink::unlock() {
    if (owner_ != std::this_thread::get_id() || depth_ == 0) return false;
    // The owner is cleared before the mutex is released; afterwards the write could wipe the id of
    // the next holder.
    if (--depth_ == 0) owner_ = std::thread::id();
    mutex_.unlock();
    return true;
}

// Releases every level this thread holds and takes the same number again: at depth 2, unlock
// succeeds twice, f runs, and lock is called twice. With no level held, f simply runs. Other
// threads may change the link while f runs, so state read before the call has to be checked again.
// f must return a value.
template <class F> auto CComLogicalLink::unlocked(F f) {
    uint32_t held = 0;
    while (unlock())
        ++held;
    auto r = f();
    while (held--)
        lock();
    return r;
}

// An unchanged status queues nothing and gives false. The field is set before the event, so
// whoever reacts to the event already reads the new status.
bool CComLogicalLink::changeStatus(uint32_t s) {
    if (s == status_) return false;
    status_ = s;
    queueEvent(new CEvent(PDU_IT_STATUS, kNoCop, nullptr, now(), newU32(s)));
    CLogger::getInstance().logForLink(kLevelTrace, hCll_, "cll status switched to 0x%02X", s);
    return true;
}

bool CComLogicalLink::changeStatusIf(uint32_t expected, uint32_t s) {
    return status_ == expected && changeStatus(s);
}

uint32_t CComLogicalLink::getProtocolId() const {
    return module_ ? module_->getProtocolId(resourceId_) : 0xFFFFFFFEu;
}

uint32_t CComLogicalLink::getBusTypeId() const {
    return module_ ? module_->getBusTypeId(resourceId_) : 0xFFFFFFFEu;
}

T_PDU_ERROR CComLogicalLink::setEventQueueProperties(uint32_t size, uint32_t mode) {
    if (status_ != PDU_CLLST_OFFLINE) return PDU_ERR_CLL_CONNECTED;
    // A bounded queue of no room could never hold an item (a circular one would drop an item
    // that is not there), and modes above circular do not exist.
    if (mode > PDU_QUE_CIRCULAR || (mode != PDU_QUE_UNLIMITED && size == 0))
        return PDU_ERR_INVALID_PARAMETERS;
    // The old queue is replaced, and events still waiting in it are not carried over.
    events_ = std::make_unique<CItemQueue<CEvent>>(size, mode);
    eventQueueSize_ = size;
    eventQueueMode_ = mode;
    return PDU_STATUS_NOERROR;
}

void CComLogicalLink::setActiveComParams(ComParamsPtr cp) {
    active_ = std::move(cp);
    // The working set is a separate copy, so edits do not reach the active set before makeActive.
    // A null argument clears both.
    working_ = active_ ? std::make_shared<CComParams>(*active_) : nullptr;
}

// Publishes the edited ComParams. Problems are reported as error events, not as a result, and the
// new active set stays in place regardless. With a primitive given, the error also marks it, so
// its acknowledgement will not count as a completed update.
void CComLogicalLink::makeActive(CCop* cop) {
    if (!working_) return;
    // Copied before the change marks are cleared below: the active set keeps the marks, which the
    // physical layer test further down relies on.
    active_ = std::make_shared<CComParams>(*working_);
    if (!working_->checkConsistency()) {
        CLogger::getInstance().logForLink(kLevelError, hCll_,
                                          "ComParam integrity check for link 0x%02X failed", hCll_);
        queueError(PDU_ERR_EVT_INIT_ERROR, 0, now(), cop);
    }
    CLogger::getInstance().logForLink(kLevelTrace, hCll_, "New ActiveBuffer created");
    working_->clearAllChanged();
    // The controller is touched only when the physical layer was changed; a refusal means its
    // settings stay with whoever locked them.
    if (active_->isLayerChanged(kCpLayerPhys) && module_ &&
        !module_->applyPhysicalComParams(*this, *active_))
        queueError(PDU_ERR_EVT_RSC_LOCKED, 0, now(), cop);
}

T_PDU_ERROR CComLogicalLink::connect() {
    if (status_ != PDU_CLLST_OFFLINE) return PDU_ERR_CLL_CONNECTED;
    if (!module_) return PDU_ERR_FCT_FAILED;
    // The module comes first, so that a refusal leaves the link offline with no event queued.
    const T_PDU_ERROR r = module_->onConnectCll(*this);
    if (r != PDU_STATUS_NOERROR) return r;
    changeStatus(PDU_CLLST_ONLINE);
    // Marking all layers as changed makes makeActive write the physical ComParams to the
    // controller even if the application edited none.
    if (working_) working_->setAllLayersChanged();
    makeActive(nullptr);
    auto* update = new CCop(PDU_COPT_UPDATEPARAM);
    update->setComParams(active_);
    // Codes above kQueueOldestDropped mean the queue did not take the primitive, so it is still
    // owned here and must be deleted.
    if (idle_->push(update) > kQueueOldestDropped) delete update;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CComLogicalLink::disconnect() {
    if (status_ <= PDU_CLLST_OFFLINE) return PDU_ERR_CLL_NOT_CONNECTED;
    // Set directly so that the application sees no event for this intermediate status; the offline
    // event follows at the end.
    status_ = kStatusDisconnecting;
    if (clearCopQueues() != kQueueOk)
        CLogger::getInstance().logForLink(kLevelError, hCll_, "Cop queue clearing failed");
    // The mutex is released so that module threads needing this link can go on while the module
    // disconnects it.
    const T_PDU_ERROR r = unlocked([&] { return module_->onDisconnectCll(*this); });
    // The link goes offline even when the module reports a failure, which is still returned.
    changeStatus(PDU_CLLST_OFFLINE);
    return r;
}

// Chooses the ComParams for the primitive, checks it against them and queues it. The order
// matters: the checks use the set that will really be attached, and the primitive is released to
// the send side only at the very end.
T_PDU_ERROR CComLogicalLink::startCop(CCop* cop) {
    if (!cop) return PDU_ERR_INVALID_PARAMETERS;
    if (status_ <= PDU_CLLST_OFFLINE) return PDU_ERR_CLL_NOT_CONNECTED;
    if (!working_ || !active_) return PDU_ERR_FCT_FAILED;
    const PDU_COP_CTRL_DATA* ctrl = cop->getCopCtrlData();
    // An application's update makes the working set active before the remaining checks, so the
    // primitive gets the new set. A later refusal does not take this back.
    if (cop->getType() == PDU_COPT_UPDATEPARAM && !cop->isInternal()) makeActive(cop);
    // A temporary update runs this one primitive with the edited working set and leaves the active
    // set as it was.
    const bool temp = ctrl && ctrl->TempParamUpdate == 1;
    if (temp) {
        // Physical ComParams reach the controller only through makeActive, which a temporary
        // update does not use, so such a change could not take effect for one primitive.
        if (working_->isLayerChanged(kCpLayerPhys)) {
            CLogger::getInstance().logForLink(
                kLevelError, hCll_,
                "Change in physical ComParams not allowed for TempParamUpdate "
                "ComPrimitives");
            return PDU_ERR_TEMPPARAM_NOT_ALLOWED;
        }
        if (working_->isLayerChanged(kCpLayerUrid)) {
            if (!CSettings::getInstance().isURIDTableTempParamUpdate()) {
                CLogger::getInstance().logForLink(
                    kLevelError, hCll_,
                    "Change in URID table not allowed for TempParamUpdate "
                    "ComPrimitives");
                return PDU_ERR_TEMPPARAM_NOT_ALLOWED;
            }
            CLogger::getInstance().logForLink(
                kLevelWarning, hCll_,
                "Change in URID table allowed for TempParamUpdate ComPrimitives");
        }
        if (working_->isTesterPresentChanged()) {
            CLogger::getInstance().logForLink(kLevelError, hCll_,
                                              "Change in TesterPresent ComParams not allowed for "
                                              "TempParamUpdate ComPrimitives");
            return PDU_ERR_TEMPPARAM_NOT_ALLOWED;
        }
    }
    // The limits below are read from the set the primitive will run with, not always from the
    // active one.
    const ComParamsPtr attached = temp ? working_ : active_;
    const T_PDU_COPT type = cop->getType();
    if (type == PDU_COPT_SENDRECV || type == PDU_COPT_STARTCOMM || type == PDU_COPT_STOPCOMM) {
        // A length equal to the limit passes: with a limit of 8, 8 bytes are accepted and 9 are
        // refused.
        if (cop->getData().size() > attached->getMaxDataLength()) {
            CLogger::getInstance().logForLink(kLevelError, hCll_,
                                              "Maximum data length exceeded (%d bytes)",
                                              int(attached->getMaxDataLength()));
            return PDU_ERR_INVALID_PARAMETERS;
        }
        // Stays 0 when the ComParam cannot be read, and the functional addressing rule is then
        // skipped.
        uint32_t mode = 0;
        if (attached->getUNUM32(kRequestAddrMode, &mode) == PDU_STATUS_NOERROR &&
            mode == kFunctional && ctrl && ctrl->NumReceiveCycles == -1) {
            CLogger::getInstance().logForLink(
                kLevelError, hCll_,
                "NumReceiveCycles must be set to -2 or bigger than -1 if using "
                "functional addressing");
            return PDU_ERR_INVALID_PARAMETERS;
        }
    }
    cop->setComParams(attached);
    // The primitive keeps the edited set, and the link goes on with a fresh copy of the active
    // one. Later primitives therefore do not inherit the temporary values, and later edits do not
    // alter this primitive.
    if (temp) working_ = std::make_shared<CComParams>(*active_);
    switch (idle_->push(cop)) {
    case kQueueOk:
    case kQueueOldestDropped:
        break;
    // On each refusal the ComParams are detached, because the caller keeps the primitive.
    case kQueueFull:
        cop->setComParams(nullptr);
        return PDU_ERR_TX_QUEUE_FULL;
    case kQueueNotWritable:
        cop->setComParams(nullptr);
        return PDU_ERR_RSC_LOCKED_BY_OTHER_CLL;
    default:
        cop->setComParams(nullptr);
        return PDU_ERR_FCT_FAILED;
    }
    // executeNextCop cancels a primitive whose status is not idle, so the status has to be set
    // before setReady. Queuing the idle event here also puts it ahead of the executing event.
    cop->setStatus(PDU_COPST_IDLE);
    queueCopStatus(cop, PDU_COPST_IDLE);
    cop->setReady(); // only now may the send side take it
    return PDU_STATUS_NOERROR;
}

// The execute queue keeps owning the primitive returned in *out. On false, *out is null, also when
// a primitive was taken and cancelled.
bool CComLogicalLink::executeNextCop(CCop** out) {
    if (out) *out = nullptr;
    CCop* cop = nullptr;
    // Room is checked before the pop; the other way round, a primitive could be taken with no
    // place to put it.
    if (execute_->isFull() || idle_->pop(&cop) != kQueueOk) return false;
    if (cop->getStatus() != PDU_COPST_IDLE) {
        CLogger::getInstance().logForLink(
            kLevelWarning, hCll_, "Invalid ComPrimitive status found in idle-queue (0x%02X)",
            cop->getStatus());
        cancelAndFinish(cop);
        return false;
    }
    if (execute_->push(cop) != kQueueOk) {
        CLogger::getInstance().logForLink(kLevelError, hCll_,
                                          "Error on execute next Cop: invalid execute queue");
        cancelAndFinish(cop);
        return false;
    }
    CLogger::getInstance().logForLink(
        kLevelProfile, hCll_,
        "Execute hCop=0x%02X, Link: 0x%02X, Queued Cops (idle/executing): %d/%d", cop->getHandle(),
        hCll_, int(idle_->size()), int(execute_->size()));
    if (out) *out = cop;
    return true;
}

// True means that this call made the primitive finished, even if it was no longer in the execute
// queue; a second call gives false, so the finished event is queued once. The reference becomes
// null when the primitive was deleted.
bool CComLogicalLink::removeFromExecute(CCop*& cop) {
    if (cop->getStatus() == PDU_COPST_FINISHED) return false;
    cop->setStatus(PDU_COPST_FINISHED);
    // Saved because finish may delete the primitive, and the log below still needs the handle.
    const uint32_t h = cop->getHandle();
    CLogger::getInstance().logForLink(
        kLevelDebug, hCll_, "Remove COP: 0x%02X from ExecuteQueue, Link: 0x%02X", h, hCll_);
    CCop* found = nullptr;
    if (execute_->removeByHandle(h, &found) == kQueueOk) {
        CLogger::getInstance().logForLink(
            kLevelDebug, hCll_, "COP: 0x%02X removed, Link: 0x%02X, FinishQueue contains: %d", h,
            hCll_, int(finish_->size()));
        finish(cop);
        if (cop)
            CLogger::getInstance().logForLink(
                kLevelDebug, hCll_,
                "COP: 0x%02X pushed to FinishQueue, Link: 0x%02X, FinishQueue "
                "contains %d",
                h, hCll_, int(finish_->size()));
    } else {
        CLogger::getInstance().logForLink(
            kLevelError, hCll_,
            "COP: 0x%02X not found in Execute Queue, Link: 0x%02X, FinishQueue "
            "contains: %d",
            h, hCll_, int(finish_->size()));
    }
    return true;
}

void CComLogicalLink::onCopAcknowledged(CCop* cop) {
    if (!cop) return;
    if (cop->setStatus(PDU_COPST_EXECUTING)) queueCopStatus(cop, PDU_COPST_EXECUTING);
    // A primitive may need several acknowledgements: with a counter of 2 the first call lowers it
    // to 1 and returns, and the second lowers it to 0 and goes on to finish. A counter that starts
    // at 0 finishes at once.
    if (cop->ackCounter() > 0) {
        cop->takeAck();
        CLogger::getInstance().logForLink(kLevelDebug, hCll_,
                                          "Acknowledge counter decreased to %d for Cop (0x%02X)",
                                          int(cop->ackCounter()), cop->getHandle());
        if (cop->ackCounter() > 0) return;
    }
    // Everything needed later is read now, because removeFromExecute may delete the primitive.
    const bool internal = cop->isInternal();
    const T_PDU_COPT type = cop->getType();
    const bool effective = !cop->hasErrorMark() && !cop->matchedNegativeResponse();
    const uint32_t hCoP = cop->getHandle();
    void* tag = cop->getCopTag();
    CCop* ref = cop;
    const bool changed = removeFromExecute(ref);
    if (internal) return; // deleted when it left the execute queue
    // The primitive has already been moved to the finish queue, where getEventItem looks for it
    // when this event is read.
    if (changed)
        queueEvent(new CEvent(PDU_IT_STATUS, hCoP, tag, now(), newU32(PDU_COPST_FINISHED)));
    // After an error or a negative response the primitive is finished, but the link status and
    // ComParams stay as they are.
    if (!effective) return;
    switch (type) {
    case PDU_COPT_STARTCOMM:
        changeStatus(PDU_CLLST_COMM_STARTED);
        break;
    case PDU_COPT_STOPCOMM:
        // Stopping counts only if communication was started; then the primitives still idle or
        // executing are cancelled as well.
        if (changeStatusIf(PDU_CLLST_COMM_STARTED, PDU_CLLST_ONLINE)) clearCopQueues();
        break;
    case PDU_COPT_UPDATEPARAM:
        updateDone_ = true;
        break;
    case PDU_COPT_RESTORE_PARAM:
        if (working_ && active_) {
            // Drops the edits made since the last activation and returns the working set to the
            // active values.
            working_->assignFrom(*active_, true);
            working_->clearAllChanged();
        }
        break;
    default:
        break;
    }
}

// Does nothing for null. A primitive that is already finished or cancelled gets no second final
// event, for instance when it was acknowledged while cancelCop had released the mutex.
void CComLogicalLink::cancelAndFinish(CCop*& cop) {
    if (!cop) return;
    if (cop->getStatus() != PDU_COPST_FINISHED && cop->getStatus() != PDU_COPST_CANCELLED) {
        cop->setStatus(PDU_COPST_CANCELLED);
        // Queued before finish, which may delete the primitive.
        queueCopStatus(cop, PDU_COPST_CANCELLED);
    }
    finish(cop);
}

// Afterwards the primitive is either in the finish queue or deleted with the pointer set to null,
// so callers must test the pointer before using it again. Internal primitives are deleted at once,
// since no application event would ever collect them.
void CComLogicalLink::finish(CCop*& cop) {
    if (!cop) return;
    CCop* there = nullptr;
    if (!cop->isInternal()) {
        // The same object may arrive twice; a second entry would lead to a double delete.
        if (finish_->findByHandle(cop->getHandle(), &there) == kQueueOk && there == cop) return;
        if (finish_->push(cop) == kQueueOk) return;
    }
    CLogger::getInstance().logForLink(kLevelDebug, hCll_, "Deleting (internal) hCop=0x%02X",
                                      cop->getHandle());
    delete cop;
    cop = nullptr;
}

// The pointer is a copy, so the queue does not learn whether the primitive was deleted and must
// not use it afterwards.
void CComLogicalLink::disposeIdle(void* owner, CCop* cop) {
    static_cast<CComLogicalLink*>(owner)->cancelAndFinish(cop);
}

void CComLogicalLink::disposeExecuting(void* owner, CCop* cop) {
    auto* link = static_cast<CComLogicalLink*>(owner);
    // The module has to stop using the primitive before it may be deleted below; its result does
    // not change the outcome.
    if (link->module_) link->unlocked([&] { return link->module_->cancelCop(*link, cop); });
    link->cancelAndFinish(cop);
}

T_PDU_ERROR CComLogicalLink::cancelCop(uint32_t hCoP) {
    if (status_ < PDU_CLLST_ONLINE) return PDU_ERR_CLL_NOT_CONNECTED;
    CCop* cop = nullptr;
    // An idle primitive is unknown to the executing side, so it is cancelled without asking the
    // module.
    if (idle_->removeByHandle(hCoP, &cop) == kQueueOk) {
        cancelAndFinish(cop);
        return PDU_STATUS_NOERROR;
    }
    // Removed before the mutex is released, so that no other thread finds the primitive in the
    // queue while the module stops it.
    if (execute_->removeByHandle(hCoP, &cop) != kQueueOk) return PDU_ERR_INVALID_HANDLE;
    const T_PDU_ERROR r = unlocked([&] { return module_->cancelCop(*this, cop); });
    // The primitive ends as cancelled even if the module failed; the caller still gets the
    // module's result.
    cancelAndFinish(cop);
    return r;
}

bool CComLogicalLink::queueEvent(CEvent* event) {
    return putEventItem(events_.get(), event, kLinkEventLines, hCll_,
                        [this](T_PDU_EVT_DATA e) { notify(e); });
}

// The link does not call the callback itself but hands it to the module, together with the handle
// and tag that identify the link.
void CComLogicalLink::notify(T_PDU_EVT_DATA event) {
    if (module_) module_->pushCallback(callback_, 2, event, hCll_, tag_);
}

// Gives 0 when the event was queued and 1 otherwise, the reverse of queueEvent. Internal
// primitives report nothing and give 1 without a log entry.
uint32_t CComLogicalLink::queueCopStatus(CCop* cop, uint32_t status) {
    if (!cop || cop->isInternal()) return 1;
    if (queueEvent(
            new CEvent(PDU_IT_STATUS, cop->getHandle(), cop->getCopTag(), now(), newU32(status))))
        return 0;
    CLogger::getInstance().logForLink(
        kLevelError, hCll_, "CoP status could not be queued (CoP 0x%02X)", cop->getHandle());
    return 1;
}

void CComLogicalLink::queueError(uint32_t code, uint32_t extra, uint32_t timestamp, CCop* cop) {
    // Set for internal primitives too; it keeps onCopAcknowledged from applying the effect of a
    // failed primitive.
    if (cop) cop->setErrorMark();
    const bool app = cop && !cop->isInternal();
    // The application never received the handle of an internal primitive, so its errors are
    // reported as errors of the link.
    const uint32_t hCoP = app ? cop->getHandle() : kNoCop;
    // Recorded before queuing, so the last error is available even when the event queue takes no
    // more.
    setLastError(code, hCoP, extra);
    if (!queueEvent(new CEvent(PDU_IT_ERROR, hCoP, app ? cop->getCopTag() : nullptr, timestamp,
                               newErrorData(code, extra))))
        CLogger::getInstance().logForLink(kLevelError, hCll_,
                                          "Error on queuing error data (ErrorCode=%d)", int(code));
}

void CComLogicalLink::queueResult(CCop* cop, uint32_t rxFlag, uint32_t uniqueRespId,
                                  uint32_t acceptanceId, uint32_t txMsgDone, uint32_t startMsg,
                                  uint32_t headerLength, const uint8_t* header,
                                  uint32_t footerLength, const uint8_t* footer, uint32_t dataLength,
                                  const uint8_t* data) {
    PDU_EXTRA_INFO* extra = nullptr;
    // Header and footer are copied only if the primitive's flags ask for them; the result then
    // owns the extra record.
    if (cop && (cop->txFlagWord() & kTxFlagExtraInfo))
        extra = newExtraInfo(headerLength, header, footerLength, footer);
    PDU_RESULT_DATA* result = newResultData(rxFlag, uniqueRespId, acceptanceId, txMsgDone, startMsg,
                                            extra, dataLength, data);
    // Prefers the start of the message, then the end of transmission, then the current time: with
    // no start time and txMsgDone 500 the event is stamped 500.
    const uint32_t ts = startMsg != 0xFFFFFFFFu    ? startMsg
                        : txMsgDone != 0xFFFFFFFFu ? txMsgDone
                                                   : now();
    if (!queueEvent(new CEvent(PDU_IT_RESULT, cop ? cop->getHandle() : kNoCop,
                               cop ? cop->getCopTag() : nullptr, ts, result)))
        CLogger::getInstance().logForLink(kLevelError, hCll_, "Error on queuing result data");
}

// Passes ownership of the item to the caller. On an empty queue *out is left untouched.
T_PDU_ERROR CComLogicalLink::getEventItem(PDU_EVENT_ITEM** out) {
    CEvent* event = nullptr;
    if (!out || events_->pop(&event) != kQueueOk || !event) return PDU_ERR_EVENT_QUEUE_EMPTY;
    // The queued item goes to the application as it is: nothing else refers to it, so a copy
    // would only cost every result its allocations twice.
    PDU_EVENT_ITEM* item = event->release();
    // Deletes only the wrapper; release has already detached the item.
    delete event;
    if (!item) return PDU_ERR_EVENT_QUEUE_EMPTY;
    *out = item;
    if (item->ItemType == PDU_IT_STATUS && item->hCop != kNoCop && item->pData) {
        const uint32_t s = *static_cast<const uint32_t*>(item->pData);
        if (s == PDU_COPST_FINISHED || s == PDU_COPST_CANCELLED) {
            const uint32_t h = item->hCop;
            CLogger::getInstance().logForLink(
                kLevelTrace, hCll_,
                s == PDU_COPST_FINISHED ? "ComPrimitive (hCop=0x%02X) was finished (FinishQueue "
                                          "contains %d)"
                                        : "ComPrimitive (hCop=0x%02X) was cancelled (FinishQueue "
                                          "contains %d)",
                h, int(finish_->size()));
            // The application has now seen the final status, so the primitive is deleted. Until
            // this point getStatusOf still finds it; afterwards its handle is invalid.
            if (finish_->deleteByHandle(h) == kQueueOk)
                CLogger::getInstance().logForLink(
                    kLevelDebug, hCll_,
                    "ComPrimitive (hCop=0x%02X) removed from finishQueue "
                    "(FinishQueue contains %d)",
                    h, int(finish_->size()));
            else
                CLogger::getInstance().logForLink(
                    kLevelError, hCll_,
                    "ComPrimitive (hCop=0x%02X) not found in finishQueue "
                    "(FinishQueue contains %d)",
                    h, int(finish_->size()));
        }
    }
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CComLogicalLink::registerEventCallback(CALLBACKFNC fn) {
    if (status_ != PDU_CLLST_OFFLINE) return PDU_ERR_CLL_CONNECTED;
    callback_ = fn;
    // Events queued before the registration triggered no call of this function, so one
    // notification is sent for them now.
    if (fn && !events_->isEmpty()) notify(PDU_EVT_DATA_AVAILABLE);
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR CComLogicalLink::getStatusOf(uint32_t hCoP, T_PDU_STATUS* status, uint32_t* timestamp,
                                         uint32_t* extraInfo) {
    // This is the time of the query, not of the last status change.
    if (timestamp) *timestamp = now();
    if (extraInfo) *extraInfo = 0;
    if (hCoP == kNoCop) {
        if (status) *status = T_PDU_STATUS(status_);
        return PDU_STATUS_NOERROR;
    }
    // Follows the path of a primitive, so a finished one is still found as long as its final event
    // is unread.
    for (CItemQueue<CCop>* q : {idle_.get(), execute_.get(), finish_.get()}) {
        CCop* cop = nullptr;
        const uint8_t r = q->findByHandle(hCoP, &cop);
        if (r == kQueueOk) {
            if (status) *status = T_PDU_STATUS(cop->getStatus());
            return PDU_STATUS_NOERROR;
        }
        // Not found and empty only mean that the next queue is searched; any other code ends the
        // search as a failure.
        if (r != kQueueNotFound && r != kQueueEmpty) {
            CLogger::getInstance().logForLink(
                kLevelError, hCll_, "Queue search failed with unknown error (ErrorId=%d)", int(r));
            return PDU_ERR_FCT_FAILED;
        }
    }
    CLogger::getInstance().logForLink(kLevelDebug, hCll_, "ComPrimitive wasn't found (hCop=0x%02X)",
                                      hCoP);
    return PDU_ERR_INVALID_HANDLE;
}

void CComLogicalLink::setLastError(uint32_t code, uint32_t hCoP, uint32_t extra) {
    lastError_ = code;
    lastErrorCop_ = hCoP;
    lastErrorExtra_ = extra;
    // Code 0 clears the error, and the time then becomes 0xFFFFFFFF, as it is before the first
    // error.
    lastErrorTime_ = code ? now() : 0xFFFFFFFFu;
}

void CComLogicalLink::getLastError(uint32_t* code, uint32_t* hCoP, uint32_t* timestamp,
                                   uint32_t* extra) const {
    if (code) *code = lastError_;
    if (hCoP) *hCoP = lastErrorCop_;
    if (timestamp) *timestamp = lastErrorTime_;
    if (extra) *extra = lastErrorExtra_;
}

// Reads the working set, so edits that are not active yet are visible.
T_PDU_ERROR CComLogicalLink::getComParam(uint32_t id, PDU_PARAM_ITEM** out) const {
    return working_ ? working_->getComParam(id, out, true) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR CComLogicalLink::setComParam(const PDU_PARAM_ITEM* item) {
    // Changes the working set only; the value takes effect with a parameter update or for a
    // primitive with TempParamUpdate.
    return working_ ? working_->setComParam(item, nullptr) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR CComLogicalLink::getUniqueRespIdTable(PDU_UNIQUE_RESP_ID_TABLE_ITEM** out) const {
    return working_ ? working_->getUniqueRespIdTable(out) : PDU_ERR_FCT_FAILED;
}

T_PDU_ERROR CComLogicalLink::setUniqueRespIdTable(const PDU_UNIQUE_RESP_ID_TABLE_ITEM* table) {
    return working_ ? working_->setUniqueRespIdTable(table) : PDU_ERR_FCT_FAILED;
}

// Reads the values now in force, unlike getComParam.
T_PDU_ERROR CComLogicalLink::getActiveUNUM32(uint32_t id, uint32_t* value) const {
    return active_ ? active_->getUNUM32(id, value) : PDU_ERR_FCT_FAILED;
}

void CComLogicalLink::resumeTransmission() {
    idle_->openForReading();
    // The send thread is woken only if something waits, since primitives queued during the
    // suspension could not be taken.
    if (!idle_->isEmpty() && module_) module_->wakeSendThread();
}

uint8_t CComLogicalLink::clearCopQueues() {
    CLogger::getInstance().logForLink(kLevelProfile, hCll_, "clearing ... CopQueue");
    // The idle queue goes first: disposing of executing primitives releases the mutex, and waiting
    // ones could otherwise move up into the freed room.
    const uint8_t a = idle_->clear();
    CLogger::getInstance().logForLink(kLevelProfile, hCll_, "clearing ... ExecuteQueue");
    const uint8_t b = execute_->clear();
    // A bitwise mix of two codes, so it is useful only for comparison with kQueueOk, as disconnect
    // does.
    return uint8_t(a | b);
}

// Stops new events and primitives from entering; what is already queued stays until it is read,
// cleared or destroyed.
void CComLogicalLink::closeForDestroy() {
    events_->closeForWriting();
    idle_->closeForWriting();
}

} // namespace pdu
