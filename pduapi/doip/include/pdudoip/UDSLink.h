// The protocol object of one DoIP logical link: runs its ComPrimitives one at a time over its
// DoIP channel with the response timing of UDS on DoIP (P6, P6*, P3), the negative responses
// 0x78, 0x21 and 0x23, expected-response matching, cyclic primitives and tester present. It is
// stepped by the module thread; results and status changes go back through two callbacks.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "pdudoip/DoIPChannel.h"
#include "pdudoip/UsTimer.h"

namespace pdu {

class CCop;
class CComParams;

class CUDSLink {
  public:
    // Status codes given to the status callback.
    enum Code : uint32_t {
        kCodeNoAck = 1,
        kCodeResponseTimeout = 2,
        kCodeCompletionTimeout = 3,
        kCodeP2Expired = 4,
        kCodeCyclicTimeout = 5,
        kCodeResend = 6,
        kCodeTpNoAck = 7,
        kCodeTpNoResponse = 8,
        kCodeTpNegative = 9,
        kCodeTpOther = 10,
        kCodeConnectionClosed = 11,
        kCodeStarted = 12,
        kCodeFinished = 13,
        kCodeCycleDone = 14,
    };
    static constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

    // (CoP handle, message)
    using DataCallback = std::function<uint32_t(uint32_t, CDiagnosticRxMsg&)>;
    // (CoP handle or 0xFFFFFFFF, status code, time in ms)
    using StatusCallback = std::function<void(uint32_t, uint32_t, uint32_t)>;

    CUDSLink(DataCallback data, StatusCallback status, CDoIPChannel::EntityLookup lookup,
             std::function<void()> wake = {});
    ~CUDSLink();
    CUDSLink(const CUDSLink&) = delete;
    CUDSLink& operator=(const CUDSLink&) = delete;

    uint32_t setComParams(std::shared_ptr<CComParams> cp, bool keep);
    uint32_t connect();
    void disconnect();
    void addCop(CCop* cop);
    uint32_t cancelCop(uint32_t hCoP);
    // One step; true when more is waiting (a queued message), so the caller steps again.
    bool process();

    uint32_t communicationState() const { return commState_; }
    CDoIPChannel& channel() { return channel_; }

  private:
    struct CopRecord {
        CCop* cop;
        uint32_t sendCount = 0;
        uint32_t cyclesLeft = 0;
        UsTimer cycleTimer;
    };
    struct ByteField {
        uint32_t length = 0;
        uint8_t bytes[12] = {};
        bool equals(const uint8_t* data, uint32_t n) const;
    };
    enum State : uint32_t {
        kIdle = 0,
        kDone = 1,
        kTesterPresent = 3,
        kRequest = 4,
        kTesterPresentOver = 5,
        kTesterPresentP3 = 6,
    };
    enum Report : uint32_t { kReportNone = 0, kReportStatus = 1, kReportData = 2 };

    void readComParams(const CComParams& cp);
    void testerPresentTick();
    void cyclicTick();
    void startCop(CopRecord& record);
    void finishCop();
    void onDiagAck(CDiagnosticACKRxMsg& ack);
    void onDiagMessage(CDiagnosticRxMsg& message);
    bool handleNegativeResponse(CDiagnosticRxMsg& message);
    void matchExpectedResponse(CDiagnosticRxMsg& message);
    uint32_t checkTesterPresentResponse(const CDiagnosticRxMsg& message) const;
    void reportTesterPresentFailure();
    void reportResult(CDiagnosticRxMsg* message);
    void endExchange(bool clear);
    void updateCommunicationState();
    uint32_t p3Delay() const;
    bool physical() const { return requestAddrMode_ == 1; }
    CopRecord* front() { return queue_.empty() ? nullptr : queue_.front().get(); }
    static uint32_t nowMs();

    DataCallback dataCallback_;
    StatusCallback statusCallback_;
    std::deque<std::unique_ptr<CopRecord>> queue_;
    std::deque<std::unique_ptr<CopRecord>> cyclic_;
    CDoIPChannel channel_;
    uint32_t currentHandle_ = kNoHandle;
    UsTimer p2Timer_, testerPresentTimer_, cyclicRespTimer_, completionTimer_, delayTimer_;
    uint32_t commState_ = 0;
    uint32_t state_ = kIdle;
    uint32_t reportKind_ = kReportNone;
    uint32_t receiveCycles_ = 0, receiveCounter_ = 0;
    bool ackReceived_ = false;
    bool delayRunning_ = false, exchangePending_ = false;
    uint32_t statusCode_ = 0;
    std::map<uint32_t, bool> responded_;
    uint32_t lastExchange_ = 0; // physical with responses: no P3 before the first request
    bool p3Done_ = false;
    bool haveLastAck_ = false;
    std::shared_ptr<CComParams> comParams_;

    uint32_t cyclicRespTimeout_ = 0, p6Max_ = 1000000, p6Star_ = 10000000, p3Func_ = 0, p3Phys_ = 0,
             rc21Completion_ = 0, rc21Handling_ = 0, rc21RequestTime_ = 0, rc23Completion_ = 0,
             rc23Handling_ = 0, rc23RequestTime_ = 0, rc78Completion_ = 0, rc78Handling_ = 0,
             testerPresentAddrMode_ = 0, testerPresentHandling_ = 0, testerPresentReqRsp_ = 0,
             testerPresentSendType_ = 0, testerPresentTime_ = 0, requestAddrMode_ = 1;
    ByteField testerPresentMessage_, testerPresentPos_, testerPresentNeg_;
};

} // namespace pdu
