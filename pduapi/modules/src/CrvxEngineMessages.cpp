// The engine link of the Podlink module: the messages built for links and primitives, the
// send pass of the module thread and the receive pass of the receive thread.
#include <chrono>
#include <cstring>
#include <thread>

#include "pducore/Cop.h"
#include "pducore/Logger.h"
#include "pducore/PduApi.h"
#include "pducore/Settings.h"
#include "pdumodules/Module_CRVX.h"

namespace pdu {

namespace {

// Turns the primitives queued on links into engine messages, and engine messages back into
// results, status changes, errors and answers to synchronous sends. On the way out, sendPass locks
// one link after another, takes its next primitives and hands each to the builder for its type. On
// the way in, receivePass passes each chunk to handleMessage, which first offers it to a waiting
// synchronous send and then handles it by type under the link's lock. Both directions take
// messageLock_, so an acknowledge is not worked on while a send pass is still busy with its
// primitive.
constexpr uint32_t kRawRecordSize = 21;
// Slot sizes inside a response message: the header bytes begin at offset 24 and the footer length
// sits at 28, which leaves four bytes for the header.
constexpr uint32_t kMaxHeaderLength = 4;
constexpr uint32_t kMaxFooterLength = 1;

// The cast is unchecked, so the primitive's set must really be a CComParams. A primitive without a
// set gives a null pointer, which callers have to test.
ComParamsPtr paramsOf(const CCop& cop) {
    return std::static_pointer_cast<CComParams>(cop.comParams());
}

// The buffer is sized for the whole layer and then cut to the length the mapping reports. An empty
// layer skips the mapping and gives an empty vector.
std::vector<uint8_t> layerBytes(const CComParams& cp, uint32_t layer) {
    std::vector<uint8_t> b(cp.getByteSetSize(layer));
    if (!b.empty()) b.resize(cp.mapComParamsToArray(layer, b.data(), uint32_t(b.size())));
    return b;
}

// The URID records of the table (every entry).
std::vector<uint8_t> uridBytes(const CComParams& cp, uint32_t* entries) {
    *entries = cp.getURIDTableSize();
    // The product below is taken in size_t so that a large table cannot wrap at 32 bits. The entry
    // count is reported through the pointer even when no record bytes come out.
    const uint32_t recordSize = cp.getURIDRecordSize();
    std::vector<uint8_t> b(size_t(*entries) * recordSize);
    if (!b.empty()) b.resize(cp.mapURIDTable(b.data(), uint32_t(b.size())));
    return b;
}

// The fields every primitive message has: handle, type, timing, cycles and request bytes.
VCI_tCop copFields(uint8_t link, const CCop& cop) {
    // Zero-initialised, so a primitive without control data goes out with delay 0 and both cycle
    // counts 0, and the flag, temporary ComParam and expected response fields stay empty until a
    // caller fills them.
    VCI_tCop m{};
    m.link = link;
    m.hCoP = cop.getHandle();
    m.copType = uint8_t(cop.getType());
    if (const PDU_COP_CTRL_DATA* ctrl = cop.getCopCtrlData()) {
        // The message counts in units ten times finer than the control data: a Time of 25 goes out
        // as a delay of 250.
        m.delay = ctrl->Time * 10;
        m.numSendCycles = ctrl->NumSendCycles;
        m.numRecvCycles = ctrl->NumReceiveCycles;
    }
    // Only a pointer to the request bytes is stored, so the message must be encoded while the
    // primitive and its data are still there.
    m.request = cop.getData().data();
    m.requestLen = uint32_t(cop.getData().size());
    return m;
}

// Sorts an engine code into one of the API's event errors; the ranges include both ends and the
// first match wins. For example 311 becomes a transmit error, 312 a protocol error and 515 a
// receive error. Codes in no range, such as 400 or 603, fall through to the init error. So does 0,
// which means the caller has to recognise a plain acknowledge itself.
uint16_t eventErrorOf(uint16_t code) {
    auto in = [code](uint16_t a, uint16_t b) { return code >= a && code <= b; };
    if (code == 302 || code == 312 || in(350, 352) || in(505, 513) || in(528, 600) ||
        in(607, 613) || code > 626)
        return PDU_ERR_EVT_PROT_ERR;
    if (code == 305 || in(514, 519) || in(622, 625)) return PDU_ERR_EVT_RX_ERROR;
    if (in(307, 309) || in(520, 521) || in(614, 619)) return PDU_ERR_EVT_RX_TIMEOUT;
    if (in(310, 311) || in(522, 524) || in(620, 621)) return PDU_ERR_EVT_TX_ERROR;
    if (in(370, 373) || in(525, 527) || code == 626) return PDU_ERR_EVT_TESTER_PRESENT_ERROR;
    return PDU_ERR_EVT_INIT_ERROR;
}

} // namespace

// ---- link commands ----

T_PDU_ERROR CModule_CRVX::sendOpen(CComLogicalLink& link, uint8_t pin1, uint8_t pin2) {
    // A resource that is not in the table is still sent, with controller id 0xFF.
    const ResourceRow* row = resource(link.getResourceId());
    // The engine addresses a link by the low byte of its handle: a handle ending in 0x03 is engine
    // link 3. handleMessage uses the same number to find the link again.
    const uint8_t n = uint8_t(link.getHandle() & 0xFF);
    VCI_tOpen o{n, pin1, pin2, setOpenFlags(link), row ? row->controllerId : uint8_t(0xFF)};
    uint8_t msg[VCI_LEN_OPEN];
    const size_t len = VCI_uiEncodeOpen(msg, sizeof msg, o);
    CLogger::getInstance().log(kLevelDebug, "%d 0x%02x sync open", int(n), link.getHandle());
    return sendSync(uint32_t(len), msg);
}

T_PDU_ERROR CModule_CRVX::sendClose(uint8_t link) {
    uint8_t msg[VCI_LEN_CLOSE];
    const size_t len = VCI_uiEncodeClose(msg, sizeof msg, VCI_tClose{link});
    CLogger::getInstance().log(kLevelDebug, "%d 0x%02x sync close", int(link), unsigned(link));
    return sendSync(uint32_t(len), msg);
}

// True means only that the message was handed to the channel. The engine's answer arrives later on
// the receive thread, in handleAcknowledge or, for a restore, in handleParamReadback.
bool CModule_CRVX::sendParam(uint8_t link, uint32_t hCoP, uint8_t type,
                             const std::vector<uint8_t>& data, uint32_t numUrid) {
    VCI_tParam p{link, hCoP, type, uint32_t(data.size()), numUrid, data.data()};
    std::vector<uint8_t> msg(VCI_LEN_PARAM_HEADER + data.size() + 1);
    const size_t len = VCI_uiEncodeParam(msg.data(), msg.size(), p);
    // A length of 0 means the encoder could not build the message; nothing is sent then.
    return len > 0 && sendAsync(uint32_t(len), msg.data());
}

// ---- primitives ----

bool CModule_CRVX::sendCopRequest(CComLogicalLink& link, CCop& cop) {
    // The encoded message is assembled from local buffers (temp, pairs, ids, exp) that m and exp
    // only point into, so these must keep their place until VCI_uiEncodeCop has run. Both the
    // control data and the ComParam set may be absent.
    const PDU_COP_CTRL_DATA* ctrl = cop.getCopCtrlData();
    const ComParamsPtr cp = paramsOf(cop);
    const uint32_t protocol = link.getProtocolId();
    VCI_tCop m = copFields(uint8_t(link.getHandle() & 0xFF), cop);
    const uint32_t tx = cop.txFlagWord();
    // For protocols 100, 101 and 102 the request to suppress positive responses is dropped without
    // an error, and the primitive is sent as usual.
    if ((tx & 0x40000000u) && protocol != 100 && protocol != 101 && protocol != 102)
        m.txFlags |= VCI_TXFLAG_SUPPRESS_POS_RESP;
    if (tx & 0x100u) m.txFlags |= VCI_TXFLAG_CAN29BIT;

    std::vector<uint8_t> temp;
    // Temporary ComParams travel only when the control data ask for them and the application,
    // transport or URID layer has changed. A change in the physical layer alone does not count,
    // and the primitive then goes without the flag and the block.
    const bool tempUpdate = ctrl && ctrl->TempParamUpdate == 1 && cp &&
                            (cp->isLayerChanged(kCpLayerApp) || cp->isLayerChanged(kCpLayerTrans) ||
                             cp->isLayerChanged(kCpLayerUrid));
    if (tempUpdate) {
        m.txFlags |= VCI_TXFLAG_TEMP_PARAM_UPDATE;
        // The block holds the application bytes, then the transport bytes, both in full even if
        // only one layer changed. A changed URID table adds a four-byte count and its record. With
        // 40 application bytes, 60 transport bytes and one 20-byte record it is 124 bytes long.
        temp = layerBytes(*cp, kCpLayerApp);
        const std::vector<uint8_t> tl = layerBytes(*cp, kCpLayerTrans);
        temp.insert(temp.end(), tl.begin(), tl.end());
        if (cp->isLayerChanged(kCpLayerUrid)) {
            // The block has room for the count and one record, and the engine takes one.
            uint32_t entries = 0;
            std::vector<uint8_t> records = uridBytes(*cp, &entries);
            if (entries > 1) {
                CLogger::getInstance().log(
                    kLevelError, "Temporary URID table with %u entries; the engine takes one",
                    unsigned(entries));
                // Refusing here makes sendPass report an init error for the primitive and finish
                // it. An empty table passes and adds just a count of 0.
                return false;
            }
            uint8_t count[4];
            VCI_vPutBe32(count, entries);
            temp.insert(temp.end(), count, count + 4);
            temp.insert(temp.end(), records.begin(), records.end());
        }
    }
    // The pointer is taken only now because every insert above may move the vector's storage.
    m.tempParams = temp.data();
    m.tempParamsLen = uint32_t(temp.size());

    std::vector<VCI_tExpResp> exp;
    std::vector<std::vector<uint8_t>> pairs, ids;
    const uint32_t numExp = ctrl ? ctrl->NumPossibleExpectedResponses : 0;
    // The count travels in a single byte; 256 would be cast to 0 and the message would claim to
    // have no expected responses.
    if (numExp > 255) return false;
    for (uint32_t i = 0; i < numExp; ++i) {
        const PDU_EXP_RESP_DATA& e = ctrl->pExpectedResponseArray[i];
        // Mask and pattern bytes are interleaved: mask FF F0 with pattern 62 10 becomes FF 62 F0
        // 10.
        std::vector<uint8_t> p(2 * size_t(e.NumMaskPatternBytes));
        for (uint32_t k = 0; k < e.NumMaskPatternBytes; ++k) {
            p[2 * k] = e.pMaskData[k];
            p[2 * k + 1] = e.pPatternData[k];
        }
        // Each unique response id takes four bytes, highest byte first.
        std::vector<uint8_t> u(4 * size_t(e.NumUniqueRespIds));
        for (uint32_t k = 0; k < e.NumUniqueRespIds; ++k)
            VCI_vPutBe32(u.data() + 4 * k, e.pUniqueRespIds[k]);
        pairs.push_back(std::move(p));
        ids.push_back(std::move(u));
    }
    // A second loop, run once pairs and ids have stopped growing, so that the pointers stored in
    // exp stay valid. Index i names the same expected response in all three lists.
    for (uint32_t i = 0; i < numExp; ++i) {
        const PDU_EXP_RESP_DATA& e = ctrl->pExpectedResponseArray[i];
        exp.push_back(VCI_tExpResp{uint8_t(e.ResponseType), e.AcceptanceId, e.NumMaskPatternBytes,
                                   e.NumUniqueRespIds, pairs[i].data(), ids[i].data()});
    }
    m.numExpResp = uint8_t(numExp);
    // The size is worked out from the same m and exp that are encoded next, so every field,
    // numExpResp included, must be set before this line.
    std::vector<uint8_t> msg(VCI_uiSizeCop(m, exp.data()));
    const size_t len = VCI_uiEncodeCop(msg.data(), msg.size(), m, exp.data());
    if (len == 0) return false;
    CLogger::getInstance().log(kLevelTrace, "Send Request (hCop=0x%02X)", cop.getHandle());
    // Success means sent, not accepted: the engine may still answer that its queue is full, and
    // handleAcknowledge then sends the same primitive again through repeatCop.
    return sendAsync(uint32_t(len), msg.data());
}

T_PDU_ERROR CModule_CRVX::sendShortCop(uint8_t link, const CCop& cop) {
    // copFields leaves the number of expected responses at 0, which is why the size and encode
    // calls can be given a null list.
    const VCI_tCop m = copFields(link, cop);
    std::vector<uint8_t> msg(VCI_uiSizeCop(m, nullptr));
    const size_t len = VCI_uiEncodeCop(msg.data(), msg.size(), m, nullptr);
    // A message that cannot be encoded fails here at once, without starting the wait for the
    // engine.
    if (len == 0) return PDU_ERR_FCT_FAILED;
    CLogger::getInstance().log(kLevelTrace, "Send Request (hCop=0x%02X)", cop.getHandle());
    return sendSync(uint32_t(len), msg.data());
}

// All records go in one message and get one answer. The buffer holds a header plus the records, so
// an empty list still asks for a message that is a header alone.
T_PDU_ERROR CModule_CRVX::sendFilters(uint8_t link, const std::vector<VCI_tFilterRecord>& records) {
    std::vector<uint8_t> msg(VCI_LEN_FILTER_HEADER + records.size() * VCI_LEN_FILTER_RECORD);
    const size_t len =
        VCI_uiEncodeFilter(msg.data(), msg.size(), link, records.data(), uint32_t(records.size()));
    if (len == 0) return PDU_ERR_FCT_FAILED;
    return sendSync(uint32_t(len), msg.data());
}

// Sends up to three messages, one per changed part: physical layer, URID table, and application
// with transport layer. Each one that goes out raises the primitive's acknowledge counter by one,
// so changes in the physical and transport layers give two messages and a counter of 2. False
// means nothing was sent and no acknowledge will come, so the caller has to finish the primitive.
bool CModule_CRVX::sendUpdate(CComLogicalLink& link, CCop& cop) {
    const ComParamsPtr cp = paramsOf(cop);
    const uint8_t n = uint8_t(link.getHandle() & 0xFF);
    bool sent = false;
    // The reset comes before the check for a set, so it also happens for an update that turns out
    // to have nothing to send.
    link.resetUpdateEvent();
    if (!cp) return false;
    if (cp->isLayerChanged(kCpLayerPhys)) {
        cp->clearLayerChanged(kCpLayerPhys);
        if (sendParam(n, cop.getHandle(), VCI_TYP_PARAM_PL, layerBytes(*cp, kCpLayerPhys), 0)) {
            cop.addAck();
            sent = true;
            CLogger::getInstance().log(kLevelDebug,
                                       "ComParams (physical layer) sent (AckCounter=%d)",
                                       int(cop.ackCounter()));
        }
    } else {
        CLogger::getInstance().log(kLevelDebug, "No Update of physical ComParams");
    }
    if (cp->isLayerChanged(kCpLayerUrid)) {
        cp->clearLayerChanged(kCpLayerUrid);
        uint32_t entries = 0;
        const std::vector<uint8_t> records = uridBytes(*cp, &entries);
        // An empty table sends nothing and counts no acknowledge. If it was the only change, the
        // update ends as one without action.
        if (!records.empty() &&
            sendParam(n, cop.getHandle(), VCI_TYP_PARAM_URID, records, entries)) {
            cop.addAck();
            sent = true;
            CLogger::getInstance().log(kLevelDebug, "ComParams (URID table) sent (AckCounter=%d)",
                                       int(cop.ackCounter()));
        }
    } else {
        CLogger::getInstance().log(kLevelDebug, "No Update of URID table");
    }
    // The two layers share one message, so a change in either sends both and clears both marks.
    if (cp->isLayerChanged(kCpLayerApp) || cp->isLayerChanged(kCpLayerTrans)) {
        cp->clearLayerChanged(kCpLayerApp);
        cp->clearLayerChanged(kCpLayerTrans);
        // Application bytes come first and transport bytes follow, the order in which
        // handleParamReadback splits them again.
        std::vector<uint8_t> b = layerBytes(*cp, kCpLayerApp);
        const std::vector<uint8_t> tl = layerBytes(*cp, kCpLayerTrans);
        b.insert(b.end(), tl.begin(), tl.end());
        if (sendParam(n, cop.getHandle(), VCI_TYP_PARAM_ALTL, b, 0)) {
            cop.addAck();
            sent = true;
            CLogger::getInstance().log(
                kLevelDebug, "ComParams (application + transport layer) sent (AckCounter=%d)",
                int(cop.ackCounter()));
        }
    } else {
        CLogger::getInstance().log(kLevelDebug, "No Update of application and transport ComParams");
    }
    return sent;
}

void CModule_CRVX::onCopQueued(uint32_t) {
    // The caller sends at once when nothing else is under way, saving every primitive a turn of
    // the module thread. Physical-ComParam notices go first, on the module thread; a send pass
    // or a received message in hand there takes the new primitive along afterwards.
    if (hasPhysicalChanges() || std::this_thread::get_id() == receiveThreadId_.load()) {
        // The receive thread must not go on to the lock attempt below: messageLock_ is recursive
        // and that thread may already hold it in handleMessage, so the attempt would succeed and
        // start a send pass in the middle of a received message.
        wakeSendThread();
        return;
    }
    std::unique_lock<std::recursive_mutex> g(messageLock_, std::try_to_lock);
    // A false result from sendPass means that a busy link was left out; waking the module thread
    // gets that link another turn.
    if (!g.owns_lock() || !sendPass()) wakeSendThread();
}

bool CModule_CRVX::sendPass() {
    // Held for the whole pass, so the acknowledge of a primitive sent early in it waits in
    // handleMessage until the pass is over.
    std::lock_guard<std::recursive_mutex> g(messageLock_);
    bool complete = true;
    // Only the links there are: one look at the table instead of a lock for every number.
    for (const uint32_t n : linkNumbers()) {
        if (!moduleThreadRunning()) break;
        CComLogicalLink* link = nullptr;
        // A busy link is not waited for. PDU_ERR_FCT_FAILED marks that case and makes the pass
        // incomplete; other errors just skip the number, without asking for a further pass.
        const T_PDU_ERROR r = tryGetLink(n, &link);
        complete = complete && r != PDU_ERR_FCT_FAILED;
        if (r != PDU_STATUS_NOERROR) continue;
        CCop* cop = nullptr;
        // Takes primitives until the link has no more to give. The status is read again on every
        // turn, because handling one primitive can change whether the next may be sent.
        while (link->getStatus() > PDU_CLLST_OFFLINE &&
               link->getStatus() != CComLogicalLink::kStatusDisconnecting &&
               link->executeNextCop(&cop)) {
            switch (cop->getType()) {
            case PDU_COPT_UPDATEPARAM:
                if (sendUpdate(*link, *cop)) {
                    CLogger::getInstance().log(kLevelTrace,
                                               "update necessary, update complete handle=%x",
                                               cop->getHandle());
                } else {
                    CLogger::getInstance().log(
                        kLevelTrace, "no update necessary, finish UPDATE Cop without action");
                    // With no message sent there will be no engine answer, so the primitive is
                    // finished here; otherwise it would stay in the executing queue.
                    link->onCopAcknowledged(cop);
                }
                break;
            case PDU_COPT_RESTORE_PARAM: {
                // A restore request carries no data. The engine sends its application and
                // transport ComParams back, and handleParamReadback stores them and finishes the
                // primitive.
                const std::vector<uint8_t> none;
                if (sendParam(uint8_t(n), cop->getHandle(), VCI_TYP_PARAM_RESTORE_ALTL, none, 0))
                    CLogger::getInstance().log(kLevelDebug, "Parameter restore request sent");
                else
                    link->onCopAcknowledged(cop);
                break;
            }
            default:
                if (sendCopRequest(*link, *cop)) {
                    CLogger::getInstance().log(kLevelProfile,
                                               "PROFILE> SendThread: ComPrimitive was sent");
                } else {
                    CLogger::getInstance().log(kLevelError,
                                               "SendThread: ComPrimitive was NOT sent");
                    // The error is queued and the mark set before the primitive is finished, so
                    // that the event still refers to a live primitive. The engine never saw it,
                    // hence the extra code of 0 and the module's own time.
                    link->queueError(PDU_ERR_EVT_INIT_ERROR, 0, getCurrentTimeUs(), cop);
                    cop->setErrorMark();
                    link->onCopAcknowledged(cop);
                }
                break;
            }
        }
        // tryGetLink handed the link over locked; every path through the loop above ends here.
        link->unlock();
    }
    return complete;
}

// ---- the receive side ----

bool CModule_CRVX::isSyncReply(const uint8_t* msg, size_t length) {
    // Decides whether a message is the answer a synchronous send waits for and, if so, sets the
    // sync state before returning true. False leaves the sender waiting and lets handleMessage
    // treat the message as an asynchronous one.
    if (length < 2) return false;
    switch (msg[0]) {
    case VCI_CMD_ERR: {
        // The length must match exactly because the code is read at offsets 10 and 11. The log
        // line reads the handle only if at least six bytes arrived.
        if (length != VCI_LEN_ERR) {
            CLogger::getInstance().log(kLevelError,
                                       "VCI message type VCI_CMD_ERR received with invalid length "
                                       "(hCop=0x%02x, len=%ld)",
                                       length >= 6 ? VCI_uiGetBe32(msg + 2) : 0u, long(length));
            return false;
        }
        const uint32_t hCoP = VCI_uiGetBe32(msg + 2);
        const uint16_t code = VCI_uwGetBe16(msg + 10);
        // An answer without a primitive handle belongs to the waiting send itself: code 0 is
        // success, any other code an error.
        if (hCoP == VCI_HCOP_NONE) {
            setSyncState(code != 0 ? kSyncError : kSyncOk);
            CLogger::getInstance().log(kLevelTrace, "Acknowledge received (ErrorCode=%d)",
                                       int(code));
            return true;
        }
        // The monitoring stop waits for its acknowledge or for the code that refuses it; the
        // events of its run (executing, ...) are no reply.
        const bool event = code >= VCI_EVT_EXECUTING && code <= VCI_EVT_REMOTE_FRAME;
        if (hCoP == monitorHandle_.load() && (code == 0 || (monitorStopping_.load() && !event))) {
            // Forgetting the handle stops later messages with it from being taken for another
            // reply to the stop.
            monitorHandle_ = kMonitorNone;
            monitorStopping_ = false;
            setSyncState(code != 0 ? kSyncError : kSyncOk);
            if (code == 0)
                CLogger::getInstance().log(kLevelTrace,
                                           "Acknowledge for Monitor StopComm received");
            else
                CLogger::getInstance().log(kLevelError, "Monitor StopComm refused (ErrorCode=%d)",
                                           int(code));
            return true;
        }
        CLogger::getInstance().log(kLevelTrace, "async Acknowledge received (ErrorCode=%d)",
                                   int(code));
        return false;
    }
    case VCI_CMD_IOR:
        if (length != VCI_LEN_IOR) {
            CLogger::getInstance().log(
                kLevelError, "VCI message type VCI_CMD_IOR received with invalid length (len=%ld)",
                long(length));
            return false;
        }
        // The result of a cancel is not what the waiting sender asked for; taking it would
        // overwrite the IOCTL results and wake the sender too early.
        if (msg[2] == QCL_IOCTL_CANCEL_COP) return false;
        // Both result words are stored before the sync state changes and the event is set, so the
        // woken sender reads the values of this answer.
        ioctl_.result1 = VCI_uiGetBe32(msg + 3);
        ioctl_.result2 = VCI_uiGetBe32(msg + 7);
        CLogger::getInstance().log(kLevelTrace, "IOCTL result received, 0x%x, 0x%x ",
                                   ioctl_.result1.load(), ioctl_.result2.load());
        setSyncState(kSyncOk);
        return true;
    case VCI_CMD_INFO:
        return false;
    default:
        CLogger::getInstance().log(kLevelTrace, "async message (%d) received", int(msg[0]));
        return false;
    }
}

bool CModule_CRVX::receivePass() {
    for (;;) {
        uint8_t* buffer = nullptr;
        int r = qclRecvDataChunk(&channel_, &buffer, QCL_MODE_WAIT);
        if (r > 0) {
            // Messages that came together are all handled before the callback thread is woken
            // for them: it would take the processor from the rest (a result from its acknowledge).
            CPduApi::CHeldCallbackWake hold;
            while (r > 0) {
                handleMessage(buffer, size_t(r));
                qclReleaseDataChunk(buffer);
                // Cleared after the release so that the release after the loop cannot free the
                // same chunk twice when the next receive fails.
                buffer = nullptr;
                if (receiveThreadState_.load() != kThreadRunning) return true;
                // What came together is in the read-ahead buffer; asking the socket once more
                // would only put a call between the last message and the wake.
                if (channel_.recvHead == channel_.recvTail) {
                    r = 0;
                    break;
                }
                r = qclRecvDataChunk(&channel_, &buffer, QCL_MODE_POLL);
            }
            // Leaving this block destroys hold, so the callback thread can be woken before this
            // thread blocks in the next waiting receive.
            if (r == 0) continue;
        }
        if (buffer) qclReleaseDataChunk(buffer);
        // Zero from the waiting receive is no failure; the caller may simply start another pass.
        if (r == 0) return true;
        const int32_t state = connectionState();
        // A receive also fails when the channel is closed on purpose or the loss is already known.
        // Checking the state keeps such an end from being reported as a new loss.
        if (state != kConnLost && state != kConnClosed) {
            CLogger::getInstance().log(kLevelError, "Communication FAILURE (%d)", r);
            onConnectionLost();
        }
        return false;
    }
}

void CModule_CRVX::handleMessage(const uint8_t* msg, size_t length) {
    if (length < 2) {
        CLogger::getInstance().log(kLevelWarning, "Invalid VCI Message (Length=%d)", int(length));
        return;
    }
    const uint8_t type = msg[0], n = msg[1];
    // Done before messageLock_ is taken, so that a synchronous send that waits with this lock held
    // can still get its answer.
    if (getSyncState() > kSyncIdle && isSyncReply(msg, length)) {
        CLogger::getInstance().log(kLevelDebug, "%d (0x2%07x) sync Message assigned", int(n),
                                   unsigned(n));
        signalSyncReply();
        return;
    }
    VCI_tEngineMsg m{};
    // Nothing from m is used unless decoding succeeds; a message that is too short or of an
    // unknown type ends here with a warning.
    const VCI_eDecode d = VCI_eDecodeEngineMsg(msg, length, &m);
    if (d != VCI_DEC_OK) {
        CLogger::getInstance().log(kLevelWarning, "Invalid VCI Message type %d (%s, Length=%d)",
                                   int(type), VCI_szDecodeResult(d), int(length));
        return;
    }
    // Info texts belong to no link, so they are logged without looking one up and without
    // messageLock_.
    if (type == VCI_CMD_INFO) {
        CLogger::getInstance().log(kLevelFirmware, "%s", m.info.text);
        return;
    }
    std::lock_guard<std::recursive_mutex> g(messageLock_);
    CLogger::getInstance().log(kLevelDebug, "%d received async Message type: %d", int(n),
                               int(type));
    // While a synchronous send to this link waits, its other messages are dropped. If the waiting
    // caller holds the link's lock, getLockedLink would block the receive thread, and with it the
    // very reply the caller needs.
    if (getSyncState() > kSyncIdle && getSyncLink() == n) {
        CLogger::getInstance().log(kLevelDebug, "%d discard async Message type=%d", int(n),
                                   int(type));
        return;
    }
    CComLogicalLink* link = nullptr;
    if (getLockedLink(n, &link) != PDU_STATUS_NOERROR) {
        CLogger::getInstance().log(kLevelDebug, "%d CLL Lock failed", int(n));
        CLogger::getInstance().log(kLevelDebug, "%d discard async Message type=%d", int(n),
                                   int(type));
        return;
    }
    const uint32_t status = link->getStatus();
    // A link that is offline or going offline takes no more results. It came back locked, so it is
    // unlocked before leaving.
    if (status == PDU_CLLST_OFFLINE || status == CComLogicalLink::kStatusDisconnecting) {
        CLogger::getInstance().log(kLevelDebug, "%d discard async Message type=%d, cll state=%d",
                                   int(n), int(type), int(status));
        link->unlock();
        return;
    }
    switch (type) {
    case VCI_CMD_RSP:
        // The module's own monitoring link feeds the bus trace (with either trace switch on).
        if (busTrace_.ownsLink(link->getHandle()))
            busTrace_.onMonitorData(m.rsp.data, m.rsp.dataLen);
        else
            handleResponse(*link, msg, length, m.rsp);
        break;
    case VCI_CMD_ERR:
        if (length == VCI_LEN_ERR)
            handleAcknowledge(*link, m.err);
        else
            CLogger::getInstance().log(
                kLevelWarning, "Received VCI Message of type VCI_CMD_ERR with invalid length %ld",
                long(length));
        break;
    case VCI_CMD_PARAM:
        handleParamReadback(*link, m.param);
        break;
    // IOCTL results get here when isSyncReply turned them down, as for a cancel, or when no send
    // was waiting. They are only logged.
    case VCI_CMD_IOR:
        if (length == VCI_LEN_IOR)
            CLogger::getInstance().log(kLevelTrace, "Async IOCTL result received, 0x%x, 0x%x ",
                                       m.ior.result1, m.ior.result2);
        else
            CLogger::getInstance().log(
                kLevelWarning, "Received VCI Message of type VCI_CMD_IOR with invalid length %ld",
                long(length));
        break;
    default:
        break;
    }
    link->unlock();
}

// Looks up the primitive an engine message refers to among those the link is executing. Null
// covers both a handle that is no longer there (a warning) and a queue failure (an error); callers
// drop the message in either case.
CCop* CModule_CRVX::findCop(CComLogicalLink& link, uint32_t hCoP, const char* what) {
    CCop* cop = nullptr;
    const uint8_t r = link.findExecutingCop(hCoP, &cop);
    if (r == kQueueOk && cop) return cop;
    if (r == kQueueNotFound)
        CLogger::getInstance().log(
            kLevelWarning, "received VCI %s for hCop=0x%02X invalid , Cop not found for Cll 0x%02X",
            what, hCoP, link.getHandle());
    else
        CLogger::getInstance().log(kLevelError, "unknown executing queue error (%d) (hCop=0x%02X) ",
                                   int(r), hCoP);
    return nullptr;
}

void CModule_CRVX::handleResponse(CComLogicalLink& link, const uint8_t* msg, size_t,
                                  const VCI_tRsp& rsp) {
    uint32_t hCoP = rsp.hCoP;
    // Monitoring data can arrive without a primitive handle. They are credited to the StartComm
    // primitive whose handle was kept when the engine acknowledged it.
    if (link.getProtocolId() == 200 && hCoP == VCI_HCOP_NONE && monitorHandle_ != kMonitorNone)
        hCoP = monitorHandle_;
    CCop* cop = findCop(link, hCoP, "response");
    if (!cop) return;
    if (link.getProtocolId() == 17) {
        // Check every record before any becomes a result: a record longer than its slot would
        // be read past the message.
        for (uint32_t at = 0; at < rsp.dataLen; at += kRawRecordSize) {
            // Records lie 21 bytes apart, so the data must be a whole number of slots: 42 bytes
            // pass as two records, while 30 bytes fail at the second, since 21 + 21 is beyond 30.
            // One bad record drops the entire message.
            if (rsp.data[at] > kRawRecordSize || at + kRawRecordSize > rsp.dataLen) {
                CLogger::getInstance().log(kLevelWarning,
                                           "raw CAN record of length %d dropped (hCop=0x%02X)",
                                           int(rsp.data[at]), hCoP);
                return;
            }
        }
        for (uint32_t at = 0; at < rsp.dataLen; at += kRawRecordSize) {
            // Slot layout: byte 0 is the record's length including itself, then four bytes each
            // for timestamp, acceptance id and CAN id, then up to eight data bytes.
            const uint8_t* r = rsp.data + at;
            const uint32_t length = r[0];
            const uint32_t ts = VCI_uiGetBe32(r + 1);
            const uint32_t acc = VCI_uiGetBe32(r + 5);
            const uint32_t id = VCI_uiGetBe32(r + 9);
            setTimeBase(ts);
            cop->setLastAcceptanceId(acc);
            // The 13 leading bytes are taken off: length 21 gives 8 data bytes and 15 gives 2. A
            // length below 13 counts as no data instead of wrapping around.
            uint32_t dataLen = length >= 13 ? length - 13 : 0;
            uint8_t bytes[12];
            uint32_t rxFlag = 0, urid = id;
            const uint8_t* data = r + 13;
            if (link.getCreateFlags() & 0x80000000u) {
                // Links created with this flag get the CAN id in front of the data. The id's top
                // bit is turned into the receive flag 0x100 and removed: 98 DA F1 10 is delivered
                // as 18 DA F1 10. The 12-byte buffer is enough because the check above limits data
                // to 8 bytes.
                std::memcpy(bytes, r + 9, 4 + dataLen);
                if (bytes[0] & 0x80) {
                    bytes[0] &= 0x7F;
                    rxFlag |= 0x100;
                }
                data = bytes;
                dataLen += 4;
                urid = VCI_URID_NONE;
            }
            link.queueResult(cop, rxFlag, urid, acc, VCI_TIMESTAMP_NONE, ts, 0, nullptr, 0, nullptr,
                             dataLen, data);
        }
        return;
    }
    // Header and footer lengths come from the engine: beyond their slots they are refused.
    const uint32_t headerLength = msg[23], footerLength = msg[28];
    if (headerLength > kMaxHeaderLength || footerLength > kMaxFooterLength) {
        CLogger::getInstance().log(
            kLevelWarning,
            "VCI response with header length %d, footer length %d dropped (hCop=0x%02X)",
            int(headerLength), int(footerLength), hCoP);
        return;
    }
    uint32_t rxFlag = 0;
    // Translates the engine's three flag bits into the API's receive flags; a value of 5, for
    // example, gives 0x80000100.
    if (msg[22] & 1) rxFlag |= 0x100;
    if (msg[22] & 2) rxFlag |= 0x20000;
    if (msg[22] & 4) rxFlag |= 0x80000000u;
    cop->setLastAcceptanceId(rsp.acceptanceId);
    setTimeBase(rsp.rxTimestamp);
    link.queueResult(cop, rxFlag, rsp.uniqueRespId, rsp.acceptanceId, rsp.txTimestamp,
                     rsp.rxTimestamp, headerLength, msg + 24, footerLength, msg + 29, rsp.dataLen,
                     rsp.data);
}

// Called from handleAcknowledge, so the pause runs on the receive thread with messageLock_ and the
// link's lock held, and no send pass adds to the full queue meanwhile. If the engine is still
// full, its next answer leads here again. A repeat that cannot be sent finishes the primitive, as
// no answer would follow.
void CModule_CRVX::repeatCop(CComLogicalLink& link, CCop& cop) {
    CLogger::getInstance().log(kLevelWarning, "Firmware Cop-Queue full. (hCop=0x%02X)",
                               cop.getHandle());
    std::this_thread::sleep_for(std::chrono::milliseconds(kQueueFullRetryMs));
    CLogger::getInstance().log(kLevelTrace, "Repeat request (hCop=0x%02X)", cop.getHandle());
    if (sendCopRequest(link, cop)) {
        CLogger::getInstance().log(kLevelTrace, "Repeat request successfull. (hCop=0x%02X)",
                                   cop.getHandle());
    } else {
        CLogger::getInstance().log(kLevelError, "Repeat request (hCop=0x%02X) failed",
                                   cop.getHandle());
        link.onCopAcknowledged(&cop);
    }
}

void CModule_CRVX::handleAcknowledge(CComLogicalLink& link, const VCI_tErr& err) {
    setTimeBase(err.timestamp);
    CLogger::getInstance().log(kLevelTrace, "recvError %d (hCop=0x%02X)", int(err.code), err.hCoP);
    // Worked out for every code, plain acknowledges included, but used only where an error event
    // is queued.
    const uint16_t evt = eventErrorOf(err.code);
    // A remote frame belongs to no primitive: it becomes an empty result that carries just a flag
    // and a time.
    if (err.code == VCI_EVT_REMOTE_FRAME) {
        link.queueResult(nullptr, 0x80000000u, 0, 0, err.timestamp, VCI_TIMESTAMP_NONE, 0, nullptr,
                         0, nullptr, 0, nullptr);
        return;
    }
    if (err.hCoP == VCI_HCOP_NOT_A_COP) {
        // This handle marks news about the link itself. A lost connection takes the link back to
        // online only if communication was started, and codes 370 to 373 become an error event
        // without a primitive. Other codes are dropped.
        if (err.code == VCI_ERR_CONNECTION_LOST)
            link.changeStatusIf(PDU_CLLST_COMM_STARTED, PDU_CLLST_ONLINE);
        else if (err.code >= 370 && err.code <= 373)
            link.queueError(evt, err.code, err.timestamp, nullptr);
        return;
    }
    CCop* cop = findCop(link, err.hCoP, "error");
    if (!cop) return;
    const T_PDU_COPT type = cop->getType();
    if (link.getProtocolId() == 200 && (type == PDU_COPT_STARTCOMM || type == PDU_COPT_STOPCOMM)) {
        if (err.code == 0) {
            if (type == PDU_COPT_STARTCOMM) {
                // The handle is kept so that handleResponse can assign monitoring data to this
                // primitive. The acknowledge does not finish it, so it can still be found while
                // data come in.
                monitorHandle_ = cop->getHandle();
                CLogger::getInstance().log(kLevelTrace,
                                           "Acknowledge for Monitor StartComm received");
            }
        } else if (err.code == ERR_COP_CMD_QUEUE_FULL) {
            repeatCop(link, *cop);
        } else if (err.code == VCI_EVT_EXECUTING) {
            if (cop->setStatus(PDU_COPST_EXECUTING)) link.queueCopStatus(cop, PDU_COPST_EXECUTING);
        } else {
            CLogger::getInstance().log(
                kLevelError, "Unexpected error/acknowledge received during monitoring (ErrorId=%d)",
                int(err.code));
        }
        return;
    }
    switch (err.code) {
    case VCI_ACK:
        CLogger::getInstance().log(kLevelTrace,
                                   "Acknowledge received (hCop=0x%02X), num of leaved responses %d",
                                   err.hCoP, 0);
        link.onCopAcknowledged(cop);
        break;
    case ERR_COP_CMD_QUEUE_FULL:
        CLogger::getInstance().log(kLevelTrace, "ERR_COP_CMD_QUEUE_FULL received (hCop=0x%02X)",
                                   err.hCoP);
        repeatCop(link, *cop);
        break;
    case VCI_EVT_EXECUTING:
        CLogger::getInstance().log(
            kLevelTrace, "Acknowledge of type 'EXECUTING' received (hCop=0x%02X)", err.hCoP);
        // The status event goes out only when setStatus reports that it took the new status.
        if (cop->setStatus(PDU_COPST_EXECUTING)) link.queueCopStatus(cop, PDU_COPST_EXECUTING);
        break;
    case VCI_EVT_WAITING:
        CLogger::getInstance().log(
            kLevelTrace, "Acknowledge of type 'WAITING' received (hCop=0x%02X)", err.hCoP);
        if (cop->setStatus(PDU_COPST_WAITING)) link.queueCopStatus(cop, PDU_COPST_WAITING);
        break;
    case VCI_EVT_START_OF_MSG:
        CLogger::getInstance().log(kLevelTrace,
                                   "Start of Message Acknowledge received (hCop=0x%02X)", err.hCoP);
        // Result without data: flag 2 marks the start of a message, and the engine's time goes
        // into the receive timestamp, with the transmit timestamp left empty.
        link.queueResult(cop, 2, 0, 0, VCI_TIMESTAMP_NONE, err.timestamp, 0, nullptr, 0, nullptr, 0,
                         nullptr);
        break;
    case VCI_EVT_TRANSMIT_DONE:
        CLogger::getInstance().log(kLevelTrace, "TX Done Acknowledge received (hCop=0x%02X)",
                                   err.hCoP);
        // The counterpart for a finished transmission: flag 8, with the time in the transmit
        // timestamp.
        link.queueResult(cop, 8, 0, 0, err.timestamp, VCI_TIMESTAMP_NONE, 0, nullptr, 0, nullptr, 0,
                         nullptr);
        break;
    case VCI_EVT_TIMING_CHANGE:
        CLogger::getInstance().log(
            kLevelTrace, "ECU_TIMING_CHANGE Acknowledge received (hCop=0x%02X)", err.hCoP);
        // Uses the same flag, 0x20000, that handleResponse sets for bit 2 of a response's flag
        // byte.
        link.queueResult(cop, 0x20000, 0, 0, err.timestamp, VCI_TIMESTAMP_NONE, 0, nullptr, 0,
                         nullptr, 0, nullptr);
        break;
    case VCI_ERR_REPETITIONS_EXHAUSTED:
        CLogger::getInstance().log(
            kLevelError, "Max Number of TP layer requests reached (hCop=0x%02X)", err.hCoP);
        link.queueError(evt, err.code, err.timestamp, cop);
        break;
    default:
        CLogger::getInstance().log(
            kLevelError,
            "Error acknowledge received (hCop=0x%02X, ErrorId=0x%02X, ExtraInfo=0x%02X)", err.hCoP,
            unsigned(evt), unsigned(err.code));
        // The event carries both the sorted error and the engine's own code: 515 arrives as a
        // receive error with 515 as extra information. The primitive is not finished here.
        link.queueError(evt, err.code, err.timestamp, cop);
        break;
    }
}

void CModule_CRVX::handleParamReadback(CComLogicalLink& link, const VCI_tParamReadback& p) {
    CLogger::getInstance().log(kLevelDebug, "recvParam entered");
    ComParamsPtr cp = link.getComParams();
    if (!cp)
        CLogger::getInstance().log(kLevelWarning, "No Active ComParamSet for Cop 0x%02X", p.hCoP);
    CCop* cop = findCop(link, p.hCoP, "params");
    if (!cop) return;
    if (cp && p.paramType == VCI_TYP_PARAM_RESTORE_ALTL) {
        const uint32_t al = cp->getByteSetSize(kCpLayerApp), tl = cp->getByteSetSize(kCpLayerTrans);
        // The split works by offset alone, so the size has to match exactly: with 40 application
        // and 60 transport bytes, the first 40 of 100 go to one layer and the rest to the other.
        // Any other size leaves the set untouched.
        if (p.setSize == al + tl) {
            cp->mapArrayToComParams(kCpLayerApp, p.data, al);
            cp->mapArrayToComParams(kCpLayerTrans, p.data + al, tl);
        } else {
            CLogger::getInstance().log(kLevelError, "Invalid length of comparam set");
        }
    } else if (cp && p.paramType == VCI_TYP_PARAM_RESTORE_PL) {
        if (p.setSize == cp->getByteSetSize(kCpLayerPhys))
            cp->mapArrayToComParams(kCpLayerPhys, p.data, p.setSize);
        else
            CLogger::getInstance().log(kLevelError, "Invalid length of physical comparam set");
    } else if (cp) {
        CLogger::getInstance().log(kLevelError, "Invalid parameter command type: %d",
                                   int(p.paramType));
    }
    // Finished even when the set is absent or the size or type did not fit; otherwise the
    // primitive would stay in the executing queue.
    link.onCopAcknowledged(cop);
}

} // namespace pdu
