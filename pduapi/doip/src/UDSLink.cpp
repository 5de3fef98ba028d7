/*
 * Runs diagnostic communication primitives over a DoIP channel as a state machine that process
 * advances one step at a time. addCop queues a primitive, process starts the front one, and
 * acknowledgements, responses and timers move it to kDone, after which finishCop removes it or
 * parks it until its next cycle. Tester present messages use the same state and timers, so they go
 * out between exchanges. Results leave through the data and status callbacks, partly by way of
 * reportKind_ and reportResult.
 */
#include "pdudoip/UDSLink.h"

#include "ComParamIds.h"

#include <algorithm>
#include <cstring>

#include <platform/clock.h>
#include <pducore/Cop.h>
#include <pducore/Logger.h>
#include <pdusets/ComParams.h>

namespace pdu {

namespace {

// A cycle count with this value is not counted down, for sending as well as for receiving.
constexpr uint32_t kEndless = 0xFFFFFFFFu;
constexpr uint32_t kCollect = 0xFFFFFFFEu; // functional: collect until P2 expires
constexpr uint32_t kResponseTypeDropped = 2;

// Last-exchange kinds for the P3 rule.
enum : uint32_t { kPhysWith = 0, kPhysWithout = 1, kFuncWith = 2, kFuncWithout = 3 };

// Missing control data counts as zero cycles, here and in sendCyclesOf, so startCop ends such a
// primitive without sending anything.
uint32_t receiveCyclesOf(const CCop& cop) {
    const PDU_COP_CTRL_DATA* c = cop.getCopCtrlData();
    return c ? uint32_t(c->NumReceiveCycles) : 0;
}

uint32_t sendCyclesOf(const CCop& cop) {
    const PDU_COP_CTRL_DATA* c = cop.getCopCtrlData();
    return c ? uint32_t(c->NumSendCycles) : 0;
}

uint32_t timeOf(const CCop& cop) {
    const PDU_COP_CTRL_DATA* c = cop.getCopCtrlData();
    return c ? c->Time : 0;
}

bool isTempParamUpdate(const CCop& cop) {
    const PDU_COP_CTRL_DATA* c = cop.getCopCtrlData();
    return c && c->TempParamUpdate == 1;
}

// The cast is unchecked, so the primitive must carry a CComParams object or a null pointer.
std::shared_ptr<CComParams> comParamsOf(const CCop& cop) {
    return std::static_pointer_cast<CComParams>(cop.comParams());
}

} // namespace

bool CUDSLink::ByteField::equals(const uint8_t* data, uint32_t n) const {
    // Two empty fields are equal; the length test keeps memcmp away from a pointer that may be
    // null when there is no data.
    return n == length && (n == 0 || std::memcmp(data, bytes, n) == 0);
}

CUDSLink::CUDSLink(DataCallback data, StatusCallback status, CDoIPChannel::EntityLookup lookup,
                   std::function<void()> wake)
    : dataCallback_(std::move(data)), statusCallback_(std::move(status)) {
    // The callbacks capture this, so the link must stay at its address as long as the channel may
    // call them.
    channel_.setAckCallback([this](CDiagnosticACKRxMsg& a) { onDiagAck(a); });
    channel_.setDiagCallback([this](CDiagnosticRxMsg& m) { onDiagMessage(m); });
    channel_.setEntityLookup(std::move(lookup));
    channel_.setWakeCallback(std::move(wake));
    testerPresentTimer_.setExpired(); // the first tester present is due at once
}

CUDSLink::~CUDSLink() {
    // Done before the members are destroyed, since the channel's callbacks use them.
    channel_.disconnect();
}

uint32_t CUDSLink::nowMs() {
    // The cast wraps to 0 after 4294967296 ms, about 49.7 days, so time stamps are fit for
    // differences rather than for ordering over long periods.
    return uint32_t(plat::monoMs());
}

// Copies the parameters into members, so changes to cp take effect only after another call. The
// times go to the timers unscaled and P3 is compared with elapsedUs, so they are in microseconds.
void CUDSLink::readComParams(const CComParams& cp) {
    cyclicRespTimeout_ = cp.getUNUM32(kCpCyclicRespTimeout);
    p6Max_ = cp.getUNUM32(kCpP6Max);
    p6Star_ = cp.getUNUM32(kCpP6Star);
    p3Func_ = cp.getUNUM32(kCpP3Func);
    p3Phys_ = cp.getUNUM32(kCpP3Phys);
    rc21Completion_ = cp.getUNUM32(kCpRC21CompletionTimeout);
    rc21Handling_ = cp.getUNUM32(kCpRC21Handling);
    rc21RequestTime_ = cp.getUNUM32(kCpRC21RequestTime);
    rc23Completion_ = cp.getUNUM32(kCpRC23CompletionTimeout);
    rc23Handling_ = cp.getUNUM32(kCpRC23Handling);
    rc23RequestTime_ = cp.getUNUM32(kCpRC23RequestTime);
    rc78Completion_ = cp.getUNUM32(kCpRC78CompletionTimeout);
    rc78Handling_ = cp.getUNUM32(kCpRC78Handling);
    testerPresentAddrMode_ = cp.getUNUM32(kCpTesterPresentAddrMode);
    testerPresentHandling_ = cp.getUNUM32(kCpTesterPresentHandling);
    testerPresentReqRsp_ = cp.getUNUM32(kCpTesterPresentReqRsp);
    testerPresentSendType_ = cp.getUNUM32(kCpTesterPresentSendType);
    testerPresentTime_ = cp.getUNUM32(kCpTesterPresentTime);
    requestAddrMode_ = cp.getUNUM32(kCpRequestAddrMode);
    auto field = [&](uint32_t id, ByteField& f) {
        // The length goes in as the buffer's capacity and comes back as the field's size. A failed
        // read gives an empty field, and the clamp below keeps later reads within the buffer.
        f.length = sizeof f.bytes;
        if (cp.getByteField(id, f.bytes, &f.length) != PDU_STATUS_NOERROR) f.length = 0;
        f.length = std::min<uint32_t>(f.length, sizeof f.bytes);
    };
    field(kCpTesterPresentMessage, testerPresentMessage_);
    field(kCpTesterPresentExpPosResp, testerPresentPos_);
    field(kCpTesterPresentExpNegResp, testerPresentNeg_);
}

uint32_t CUDSLink::setComParams(std::shared_ptr<CComParams> cp, bool keep) {
    if (!cp) return 0;
    readComParams(*cp);
    if (cp->isTesterPresentChanged()) testerPresentTimer_.setExpired();
    channel_.setComParams(*cp);
    // With keep false the values take effect but comParams_ still holds the earlier set, which
    // finishCop needs to undo a temporary update.
    if (keep) comParams_ = std::move(cp);
    return 0;
}

uint32_t CUDSLink::connect() {
    const uint32_t r = channel_.connect();
    // commState_ is 0 when offline, 1 when connected and 2 once communication has been started;
    // tester present messages need 2.
    if (r == 0) commState_ = 1;
    return r;
}

void CUDSLink::disconnect() {
    commState_ = 0;
    channel_.disconnect();
}

void CUDSLink::addCop(CCop* cop) {
    if (!cop) return;
    auto r = std::make_unique<CopRecord>();
    r->cop = cop;
    r->cyclesLeft = sendCyclesOf(*cop);
    // Zero or one send cycle goes straight to the queue. A larger count, kEndless included, starts
    // in the cyclic list with an expired timer, so cyclicTick can move it at the next step.
    if (r->cyclesLeft <= 1) {
        queue_.push_back(std::move(r));
    } else {
        r->cycleTimer.setExpired();
        cyclic_.push_back(std::move(r));
    }
}

// Returns 0 if the handle was found and 1 if not. No status callback is made from here, so the
// caller has to report the cancellation.
uint32_t CUDSLink::cancelCop(uint32_t hCoP) {
    CopRecord* f = front();
    if (f && f->cop->getHandle() == hCoP && hCoP == currentHandle_ && state_ == kRequest) {
        queue_.pop_front();
        endExchange(true);
        // endExchange has just left kDone, which process would otherwise apply to the record that
        // is now at the front.
        state_ = kIdle;
        return 0;
    }
    for (auto* list : {&queue_, &cyclic_}) {
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const auto& r) { return r->cop->getHandle() == hCoP; });
        if (it != list->end()) {
            // Covers a current front record that is not in kRequest, such as a running delay
            // primitive.
            if (list == &queue_ && it == list->begin() && currentHandle_ == hCoP) {
                currentHandle_ = kNoHandle;
                state_ = kIdle;
            }
            list->erase(it);
            return 0;
        }
    }
    return 1;
}

// Gives the pause required after the last acknowledged exchange. A physical request waits only
// after a physical one without responses; a functional request waits only if it expects responses
// and the last exchange had none. receiveCycles_ must already describe the new request, which is
// why startCop sets it first.
uint32_t CUDSLink::p3Delay() const {
    if (physical()) return lastExchange_ == kPhysWithout ? p3Phys_ : 0;
    const bool currentWith = receiveCycles_ != 0;
    const bool lastWithout = lastExchange_ == kPhysWithout || lastExchange_ == kFuncWithout;
    return currentWith && lastWithout ? p3Func_ : 0;
}

// Has an effect only while a start or stop primitive is at the front, so it must run before
// finishCop pops that record.
void CUDSLink::updateCommunicationState() {
    CopRecord* f = front();
    if (!f) return;
    if (f->cop->getType() == PDU_COPT_STARTCOMM && commState_ == 1) commState_ = 2;
    if (f->cop->getType() == PDU_COPT_STOPCOMM && commState_ == 2) commState_ = 1;
}

// One step: due tester present and cyclic work, the delay timer, a new start, channel input, one
// event, the time-outs and finally the clean-up of a finished primitive. True means that the
// channel still has queued messages, so another step is worthwhile.
bool CUDSLink::process() {
    // Comes before the start of a primitive, so a due tester present message is not held off by a
    // queue that stays full.
    testerPresentTick();
    cyclicTick();
    CopRecord* f = front();

    // This timer serves the delay primitive, the P3 pause and the pause before a repeated request.
    // While it runs, nothing new is started from the queue.
    if (delayTimer_.state() == UsTimer::kRunning || delayTimer_.state() == UsTimer::kExpired) {
        delayRunning_ = true;
        if (delayTimer_.isExpired()) {
            if (f && f->cop->getType() == PDU_COPT_DELAY) {
                state_ = kDone;
                f->sendCount = 1;
            } else {
                // A P3 or repeat pause is over: going back to idle lets startCop take the same
                // front record again, now with p3Done_ set.
                state_ = kIdle;
            }
            delayRunning_ = false;
            delayTimer_.stop();
        }
    }
    if (state_ == kIdle && !delayRunning_ && f) startCop(*f);
    // Fetched again because startCop may have finished and removed the record.
    f = front();

    channel_.processTcp();

    uint32_t event = 0, responseId = 0;
    std::unique_ptr<CDiagnosticRxMsg> message;
    if (channel_.getEvent(event, responseId)) {
        // responded_ remembers per responder whether something was reported. In functional
        // addressing a responder's first answer or error is passed on and later ones are not.
        if (!responded_.count(responseId)) responded_[responseId] = false;
        if (event == CDoIPChannel::kEventResponse && channel_.takeResponse(message)) {
            if (state_ == kRequest) {
                // With send type 1 the traffic itself puts off the tester present message, which
                // then goes out after testerPresentTime_ without any.
                if (testerPresentSendType_ == 1) testerPresentTimer_.start(testerPresentTime_);
                if (physical()) {
                    reportKind_ = kReportData;
                } else if (!responded_[responseId]) {
                    reportKind_ = kReportData;
                    responded_[responseId] = true;
                }
                if (receiveCycles_ == kEndless && cyclicRespTimer_.isIdle() &&
                    cyclicRespTimeout_ != 0)
                    cyclicRespTimer_.start(cyclicRespTimeout_);
                if (physical()) {
                    // With two receive cycles the first answer lowers the counter to 1 and
                    // restarts P2, and the second lowers it to 0 and ends the exchange. The two
                    // special values are not counted down.
                    if (receiveCounter_ != kEndless && receiveCounter_ != kCollect &&
                        receiveCounter_ > 0)
                        --receiveCounter_;
                    if (receiveCounter_ == 0) {
                        state_ = kDone;
                        // The final block finishes a record only if its send count is above 0, and
                        // a primitive that just receives has not sent anything.
                        if (f) f->sendCount = std::max<uint32_t>(f->sendCount, 1);
                    } else {
                        p2Timer_.start(p6Max_);
                        channel_.setEventState(CDoIPChannel::kStateInFlight);
                    }
                } else {
                    // Functional answers are not counted, since the number of responders is open;
                    // the exchange goes on until a timer ends it.
                    p2Timer_.start(p6Max_);
                    channel_.setEventState(CDoIPChannel::kStateInFlight);
                }
            } else if (state_ == kTesterPresent) {
                if (receiveCounter_ == 1) {
                    const uint32_t r = checkTesterPresentResponse(*message);
                    if (r != 0) statusCallback_(kNoHandle, r, nowMs());
                }
                // The expired timer makes the time-out block below run in this same step, where
                // endExchange takes kTesterPresentOver back to idle without a report.
                p2Timer_.setExpired();
                state_ = kTesterPresentOver;
            }
        } else if (event == CDoIPChannel::kEventConnectionLost) {
            CLogger::getInstance().log(kLevelDebug, "DoIP connection was closed");
            // The primitive cut off by the close ends with an error of its own before the
            // link goes offline.
            if (state_ == kRequest && f && currentHandle_ == f->cop->getHandle())
                statusCallback_(currentHandle_, ackReceived_ ? kCodeResponseTimeout : kCodeNoAck,
                                nowMs());
            // Without a handle the report below concerns the link as a whole and not one
            // primitive.
            currentHandle_ = kNoHandle;
            statusCode_ = kCodeConnectionClosed;
            reportKind_ = kReportStatus;
        } else if (event != CDoIPChannel::kEventResponse && state_ == kRequest) {
            // A missing acknowledgement ends the request in either addressing mode. After an
            // acknowledgement, a functional request stays active because other responders may
            // still answer.
            if (!ackReceived_) {
                statusCode_ = kCodeNoAck;
                state_ = kDone;
            } else {
                CLogger::getInstance().log(kLevelDebug, "UDS_ERR_RESPONSE_TIMEOUT");
                statusCode_ = kCodeResponseTimeout;
            }
            if (physical()) {
                reportKind_ = kReportStatus;
                state_ = kDone;
            } else {
                if (!responded_[responseId]) {
                    reportKind_ = kReportStatus;
                    responded_[responseId] = true;
                }
                channel_.setEventState(CDoIPChannel::kStateInFlight);
            }
            if (f) f->sendCount = std::max<uint32_t>(f->sendCount, 1);
        } else if (event != CDoIPChannel::kEventResponse && state_ == kTesterPresent) {
            reportTesterPresentFailure();
            p2Timer_.setExpired();
        }
        // message is null unless a response was taken, so an error goes out as a status.
        reportResult(message.get());
        if (event == CDoIPChannel::kEventConnectionLost) {
            // The report took the link offline: every record is gone or going.
            return false;
        }
        // The callbacks may have changed the queue.
        f = front();
    }

    if (state_ != kIdle) {
        uint32_t code = 0;
        // One time-out is handled per step, the completion limit first, since it bounds the whole
        // exchange including repeats.
        if (completionTimer_.isExpired()) {
            code = kCodeCompletionTimeout;
            // A repeat that is still waiting for its pause must not be sent after the limit has
            // passed.
            delayTimer_.stop();
            delayRunning_ = false;
            // A pending repeat has reset the count to 0; raising it lets the time-out be reported
            // below and the record be finished.
            if (f) f->sendCount = std::max<uint32_t>(f->sendCount, 1);
            completionTimer_.stop();
        } else if (p2Timer_.isExpired()) {
            code = kCodeP2Expired;
            p2Timer_.stop();
        } else if (cyclicRespTimer_.isExpired()) {
            code = kCodeCyclicTimeout;
            cyclicRespTimer_.stop();
        }
        if (code != 0) {
            if (state_ == kRequest && f && f->sendCount > 0) {
                statusCallback_(f->cop->getHandle(), code, nowMs());
                statusCode_ = 0;
            } else if (state_ == kTesterPresent) {
                reportTesterPresentFailure();
            }
            if (physical()) {
                endExchange(false);
            } else {
                // A functional exchange ends here for good, so the responder table is cleared and
                // the record is made ready for finishCop.
                endExchange(true);
                if (f) f->sendCount = std::max<uint32_t>(f->sendCount, 1);
            }
        }
    }

    if (state_ == kDone) {
        f = front();
        if (f && f->sendCount > 0) {
            finishCop();
            exchangePending_ = false;
        } else {
            // The record has not been sent yet, so it stays at the front to be started again.
            // exchangePending_ keeps a tester present message from slipping in before it.
            exchangePending_ = true;
            state_ = kIdle;
        }
        p3Done_ = false;
        completionTimer_.stop();
        p2Timer_.stop();
        cyclicRespTimer_.stop();
    }
    return channel_.hasQueuedMessages();
}

// Moves at most one due record per step, because the erase invalidates the iterator and the loop
// must be left at once. The send count goes back to 0, or startCop would take the record for a
// failed send.
void CUDSLink::cyclicTick() {
    for (auto it = cyclic_.begin(); it != cyclic_.end(); ++it) {
        if (!(*it)->cycleTimer.isExpired()) continue;
        (*it)->cycleTimer.stop();
        (*it)->sendCount = 0;
        queue_.push_back(std::move(*it));
        cyclic_.erase(it);
        return;
    }
}

void CUDSLink::startCop(CopRecord& r) {
    CCop& cop = *r.cop;
    switch (cop.getType()) {
    case PDU_COPT_STARTCOMM:
    case PDU_COPT_STOPCOMM:
    case PDU_COPT_SENDRECV: {
        currentHandle_ = cop.getHandle();
        receiveCycles_ = receiveCounter_ = receiveCyclesOf(cop);
        // A record whose send failed comes back with a count above 0. It is ended with kCodeResend
        // and not sent a second time.
        if (r.sendCount > 0) {
            statusCode_ = kCodeResend;
            reportKind_ = kReportStatus;
            state_ = kDone;
            reportResult(nullptr);
            return;
        }
        // The pause runs from the last acknowledgement if there was one: with a P3 of 50000 us and
        // an acknowledgement 20000 us ago, 30000 us remain. p3Done_ lets the second pass go
        // straight on.
        if (!p3Done_) {
            const uint32_t delay = p3Delay();
            if (delay != 0) {
                // Otherwise an old P2 time could run out during the pause and end a request that
                // has not been sent.
                p2Timer_.stop();
                if (haveLastAck_)
                    delayTimer_.startFrom(delayTimer_.startUs(), delay);
                else
                    delayTimer_.start(delay);
                p3Done_ = true;
                state_ = kRequest;
                return;
            }
        }
        if (isTempParamUpdate(cop))
            if (auto cp = comParamsOf(cop)) setComParams(cp, false);
        const uint32_t sendCycles = sendCyclesOf(cop);
        bool sent = false;
        if (sendCycles != 0) {
            const auto& data = cop.getData();
            // If no response is expected, the acknowledgement itself ends the exchange.
            channel_.setAckWakes(receiveCycles_ == 0);
            sent = channel_.sendDiagMsg(uint32_t(data.size()), data.data());
            // Counted even when the send failed, which is how the next step recognises the
            // failure.
            ++r.sendCount;
            if (!sent) return; // the next step finds it sent and ends it
            channel_.setEventState(CDoIPChannel::kStateInFlight);
            if (testerPresentSendType_ == 1) testerPresentTimer_.start(testerPresentTime_);
        } else if ((receiveCycles_ >= 1 && receiveCycles_ != kCollect) ||
                   (receiveCycles_ == kEndless && physical()) ||
                   (receiveCycles_ == kCollect && !physical())) {
            // Nothing is sent, but incoming messages are wanted. kCollect is accepted for
            // functional addressing only.
            channel_.setEventState(CDoIPChannel::kStateInFlight);
        }
        state_ = kRequest;
        // A primitive that sends nothing has no acknowledgement to wait for, so a later time-out
        // is reported as a missing response. For the same reason P2 starts here and not in
        // onDiagAck.
        ackReceived_ = !sent;
        if (!sent && physical()) p2Timer_.start(p6Max_);
        statusCallback_(currentHandle_, kCodeStarted, nowMs());
        if (sendCycles == 0 && receiveCycles_ == 0) {
            updateCommunicationState();
            state_ = kDone;
            r.sendCount = 1;
        }
        return;
    }
    case PDU_COPT_UPDATEPARAM:
        statusCode_ = 0;
        if (!cop.isInternal())
            if (auto cp = comParamsOf(cop)) setComParams(cp, true);
        // Must be set before finishCop, which returns at once while the state is idle.
        state_ = kDone;
        r.sendCount = 1;
        finishCop();
        return;
    case PDU_COPT_DELAY:
        currentHandle_ = cop.getHandle();
        receiveCycles_ = 0;
        // Time is in milliseconds and the timer counts microseconds, so 250 becomes 250000. The
        // state stays idle; the running timer is what holds back the next primitive.
        delayTimer_.start(timeOf(cop) * 1000);
        state_ = kIdle;
        statusCallback_(currentHandle_, kCodeStarted, nowMs());
        return;
    default:
        // A restore (or any other primitive without an exchange) is done at once; the core
        // applies what it means when it is acknowledged.
        currentHandle_ = cop.getHandle();
        state_ = kDone;
        r.sendCount = 1;
        finishCop();
        return;
    }
}

// Ends one cycle of the front record. With three send cycles the count goes 3, 2, 1, 0: the first
// two rounds report kCodeCycleDone and park the record, the third reports kCodeFinished. The
// record leaves the queue before the callback, so the callback finds the queue without it.
void CUDSLink::finishCop() {
    if (state_ == kIdle) return;
    state_ = kIdle;
    CopRecord* f = front();
    if (!f) return;
    std::unique_ptr<CopRecord> r = std::move(queue_.front());
    queue_.pop_front();
    if (r->cyclesLeft != 0 && r->cyclesLeft != kEndless) --r->cyclesLeft;
    const uint32_t handle = r->cop->getHandle();
    if (r->cyclesLeft == 0) {
        // Puts the kept parameters back after a primitive that used temporary ones.
        if (isTempParamUpdate(*r->cop) && comParams_) setComParams(comParams_, false);
        currentHandle_ = kNoHandle;
        statusCallback_(handle, kCodeFinished, nowMs());
        return;
    }
    statusCallback_(handle, kCodeCycleDone, nowMs());
    r->cycleTimer.start(timeOf(*r->cop) * 1000);
    cyclic_.push_back(std::move(r));
}

void CUDSLink::onDiagAck(CDiagnosticACKRxMsg&) {
    // P2 counts from the acknowledgement, not from the send. The stopwatch marks the same moment
    // as the origin of the next P3 pause.
    p2Timer_.start(p6Max_);
    delayTimer_.startStopwatch();
    haveLastAck_ = true;
    // Stored for p3Delay, which compares this exchange with the one that follows.
    lastExchange_ = physical() ? (receiveCycles_ != 0 ? kPhysWith : kPhysWithout)
                               : (receiveCycles_ != 0 ? kFuncWith : kFuncWithout);
    ackReceived_ = true;
    if (receiveCycles_ != 0) {
        channel_.setEventState(CDoIPChannel::kStateInFlight);
    } else if (state_ == kRequest) {
        updateCommunicationState();
        state_ = kDone;
        if (CopRecord* f = front()) f->sendCount = std::max<uint32_t>(f->sendCount, 1);
        channel_.setEventState(CDoIPChannel::kStateNone);
    } else if (state_ == kTesterPresent) {
        state_ = kTesterPresentOver;
        p2Timer_.setExpired();
        channel_.setEventState(CDoIPChannel::kStateNone);
    }
}

void CUDSLink::onDiagMessage(CDiagnosticRxMsg& m) {
    // The default for a message that nothing below claims. A negative response handled by the link
    // itself keeps this mark too.
    m.responseType = kResponseTypeDropped;
    if (state_ == kTesterPresent) {
        m.responseType = 0;
    } else if (state_ == kRequest && front()) {
        if (!handleNegativeResponse(m)) matchExpectedResponse(m);
    }
}

// True means the link has dealt with the message by waiting on or repeating the request; false
// lets it be matched like an ordinary response.
bool CUDSLink::handleNegativeResponse(CDiagnosticRxMsg& m) {
    if (state_ != kTesterPresent && state_ != kRequest) return false;
    // A UDS negative response has three bytes: 0x7F, the service and the code, as in 7F 22 78.
    if (m.getDataLength() != 3 || m.data[0] != 0x7F) return false;
    const uint8_t nrc = m.data[2];
    if (nrc == 0x78) {
        // 0x78 says that the answer is still to come. Handling 0 treats it as a normal response, 1
        // waits within the completion limit, and other values wait without that limit.
        if (rc78Handling_ == 0) return false;
        // The idle test keeps a second pending answer from extending the overall limit.
        if (rc78Handling_ == 1 && completionTimer_.isIdle())
            completionTimer_.start(rc78Completion_);
        p2Timer_.start(p6Star_);
        if (state_ == kTesterPresent && testerPresentSendType_ == 1)
            testerPresentTimer_.start(testerPresentTime_);
        return true;
    }
    if ((nrc == 0x21 || nrc == 0x23) && state_ != kTesterPresent) {
        const uint32_t handling = nrc == 0x21 ? rc21Handling_ : rc23Handling_;
        const uint32_t completion = nrc == 0x21 ? rc21Completion_ : rc23Completion_;
        const uint32_t requestTime = nrc == 0x21 ? rc21RequestTime_ : rc23RequestTime_;
        if (handling == 0) return false;
        if (handling == 1 && completionTimer_.isIdle()) completionTimer_.start(completion);
        const uint32_t repeat = physical() ? p3Phys_ : p3Func_;
        p2Timer_.stop();
        // The repeat waits for the longer of the two times: with a P3 of 50000 us and a request
        // time of 10000 us it goes out after 50000 us.
        if (delayTimer_.isIdle()) delayTimer_.start(std::max(repeat, requestTime));
        // A count of 0 makes startCop send the same data again after the pause, and p3Done_ spares
        // it a second wait.
        if (CopRecord* f = front()) f->sendCount = 0;
        p3Done_ = true;
        return true;
    }
    return false;
}

// The first entry that fits decides, so the order of the array matters. An entry without mask
// bytes fits any message, and one without responder ids accepts any responder. Callers must make
// sure that a front record exists.
void CUDSLink::matchExpectedResponse(CDiagnosticRxMsg& m) {
    const PDU_COP_CTRL_DATA* c = front()->cop->getCopCtrlData();
    if (!c || !c->pExpectedResponseArray) return;
    for (uint32_t i = 0; i < c->NumPossibleExpectedResponses; ++i) {
        const PDU_EXP_RESP_DATA& e = c->pExpectedResponseArray[i];
        if (m.getDataLength() < e.NumMaskPatternBytes) continue;
        if (e.NumUniqueRespIds > 0 && e.pUniqueRespIds) {
            bool listed = false;
            for (uint32_t k = 0; k < e.NumUniqueRespIds; ++k)
                listed = listed || e.pUniqueRespIds[k] == m.responseId;
            if (!listed) continue;
        }
        bool match = true;
        // The mask is applied to the message alone: with mask F0 and pattern 60 the byte 62
        // matches, while pattern 62 could not match at all.
        for (uint32_t b = 0; b < e.NumMaskPatternBytes && match; ++b)
            match = (m.data[b] & e.pMaskData[b]) == e.pPatternData[b];
        if (!match) continue;
        m.acceptanceId = e.AcceptanceId;
        m.responseType = e.ResponseType;
        return;
    }
}

uint32_t CUDSLink::checkTesterPresentResponse(const CDiagnosticRxMsg& m) const {
    const uint8_t* d = m.getData();
    const uint32_t n = m.getDataLength();
    if (testerPresentPos_.equals(d, n)) return 0;
    // Tested first because an empty message would otherwise equal the empty field and be reported
    // as negative.
    if (testerPresentNeg_.length == 0) return kCodeTpOther;
    return testerPresentNeg_.equals(d, n) ? kCodeTpNegative : kCodeTpOther;
}

void CUDSLink::reportTesterPresentFailure() {
    const uint32_t code = !ackReceived_ ? kCodeTpNoAck : kCodeTpNoResponse;
    // Acknowledged and no response asked for, so there is nothing to report.
    if (ackReceived_ && receiveCounter_ != 1) {
        state_ = kTesterPresentOver;
        return;
    }
    testerPresentTimer_.start(testerPresentTime_);
    statusCallback_(kNoHandle, code, 0xFFFFFFFFu);
    state_ = kTesterPresentOver;
}

void CUDSLink::testerPresentTick() {
    if (!testerPresentTimer_.isExpired() || commState_ != 2 || testerPresentHandling_ != 1) return;
    uint32_t mode = requestAddrMode_;
    // Mode 1 is physical and 2 functional; tester present messages may go out functionally
    // although requests are physical.
    if (mode == 1 && testerPresentAddrMode_ == 1) mode = 2;
    if ((state_ != kIdle && state_ != kTesterPresentP3) || exchangePending_) return;
    if (state_ == kIdle) {
        const uint32_t delay = p3Delay();
        // With a P3 of 50000 us and 20000 us gone since the last acknowledgement, the message
        // becomes due in 30000 us. Until then kTesterPresentP3 keeps queued primitives from
        // starting, and the next pass skips this test because the state is no longer idle.
        if (delay != 0 && haveLastAck_ && delayTimer_.elapsedUs() < delay) {
            testerPresentTimer_.startFrom(delayTimer_.startUs(), delay);
            state_ = kTesterPresentP3;
            return;
        }
    }
    state_ = kIdle;
    channel_.setAckWakes(true);
    if (!channel_.sendDiagMsg(testerPresentMessage_.length, testerPresentMessage_.bytes, mode))
        return; // tried again at the next step
    if (mode == 2) channel_.setEventState(CDoIPChannel::kStateInFlight);
    // With zero cycles the acknowledgement completes the message in onDiagAck; the one cycle set
    // below makes it wait for a response.
    receiveCycles_ = receiveCounter_ = 0;
    testerPresentTimer_.start(testerPresentTime_);
    if (testerPresentReqRsp_ == 1) {
        if (mode == 1) {
            receiveCycles_ = receiveCounter_ = 1;
            channel_.setEventState(CDoIPChannel::kStateInFlight);
        } else {
            CLogger::getInstance().log(
                kLevelWarning,
                "WARNING: Tester-Present ResponseRequired not supported for functional "
                "addressing! Please check COM-PARAM settings.");
        }
    }
    ackReceived_ = false;
    state_ = kTesterPresent;
}

void CUDSLink::reportResult(CDiagnosticRxMsg* message) {
    if (reportKind_ == kReportStatus) {
        statusCallback_(currentHandle_, statusCode_, nowMs());
    } else if (reportKind_ == kReportData && message) {
        dataCallback_(currentHandle_, *message);
    } else {
        return;
    }
    // Cleared after the callback, so one result is reported once. A physical exchange with no
    // responses left then gives up its handle, which the callback still needed.
    reportKind_ = kReportNone;
    statusCode_ = 0;
    if (physical() && receiveCounter_ == 0) endExchange(false);
}

// Tester present states go straight to idle, but a request goes to kDone so that process can still
// finish its record. clear also forgets who has responded and stops the channel's event tracking.
void CUDSLink::endExchange(bool clear) {
    if (state_ == kTesterPresent || state_ == kTesterPresentOver || state_ == kTesterPresentP3)
        state_ = kIdle;
    else if (state_ == kRequest)
        state_ = kDone;
    if (clear) {
        responded_.clear();
        channel_.setEventState(CDoIPChannel::kStateNone);
    }
    ackReceived_ = false;
    currentHandle_ = kNoHandle;
}

} // namespace pdu
