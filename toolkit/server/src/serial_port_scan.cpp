/*
 * A worker thread looks for a device on the serial ports and reports what it finds. Init starts
 * the thread, which runs updateVciTable once at its start, then at each interval, and also when
 * DoPerform asks for it; Stop ends the thread. A pass stays with the active port while it answers,
 * else tries the preferred port and then the list of available ports. updateMutex_ covers one
 * pass, and LockUpdate lets others hold passes off; performMutex_ lets one DoPerform caller in at
 * a time.
 */
#include "tkserver/serial_port_scan.h"

#include "platform/clock.h"
#include "tkcommon/c_string.h"
#include "tkcommon/configuration_base.h"
#include "tkcommon/tk_trace.h"
#include "tkcommon/user_thread.h"
#include "tkserver/serial_port_osprey.h"

namespace tk {

CStatePort::CStatePort()
    : performMutex_("CStatePort", true), updateMutex_("CStatePortUpdate", true) {
    updateMutex_.SetTimeout(10000);
}

CStatePort::~CStatePort() {
    // The thread has to end before the list that its passes walk is freed.
    Stop();
    delete[] portList_;
}

bool CStatePort::IsSwitchedOff(const char* skipList) {
    return skipList && C_String(skipList).FindNoCase("ALL") >= 0;
}

void CStatePort::Init() {
    Stop();
    thread_ = std::make_unique<CUserThread>(&CStatePort::threadFunction, "CStatePort::Init",
                                            kFirstIntervalMs, 2, 1);
    // With thread_ empty after a failed start, DoPerform returns without a pass and WaitFirstPass
    // ends with false.
    if (!thread_->ThreadStart(this, nullptr)) {
        thread_.reset();
        return;
    }
    plat::sleepMs(50);
    thread_->SetInterval(kIntervalMs);
}

void CStatePort::Stop() {
    if (thread_) thread_->ThreadStop();
    thread_.reset();
    firstPassDone_ = false;
}

// Polls for about two seconds at most (10 times 200 ms); the last return catches a pass that ended
// during the final sleep.
bool CStatePort::WaitFirstPass() {
    for (int step = 0; step < 10; ++step) {
        if (firstPassDone_) return true;
        plat::sleepMs(200);
    }
    return firstPassDone_;
}

bool CStatePort::threadFunction(void* self, void*, int32_t reason) {
    auto* me = static_cast<CStatePort*>(self);
    switch (reason) {
    case kReasonStart:
        if (TkTraceControl().setModule) TkTraceControl().setModule("ToolkitServer");
        me->updateVciTable(0);
        // Set even if no port was found: the flag says that the pass is over, not that it
        // succeeded.
        me->firstPassDone_ = true;
        break;
    case kReasonInterval:
        me->updateVciTable(0);
        break;
    case 0:
        TkTrace(kTraceDebug1, "StatePort Thread receive perform");
        me->updateVciTable(me->requestedArgument_);
        TkTrace(kTraceDebug1, "StatePort Thread receive perform executed");
        if (me->thread_) me->thread_->SetUserEvent(1);
        break;
    default:
        break;
    }
    return true;
}

void CStatePort::DoPerform(int32_t argument) {
    if (!performMutex_.Lock(30000, "CStatePort::DoPerform")) return;
    requestedArgument_ = argument;
    if (thread_) {
        // Clears a completion left by an earlier request whose wait had timed out, which would
        // otherwise end this wait too early.
        thread_->ResetUserEvent(1);
        thread_->SetUserEvent(0);
        thread_->WaitUserEvent(1, 10000);
    }
    performMutex_.UnLock();
    TkTrace(kTraceDebug1, "StatePort Perform Exit");
}

bool CStatePort::LockUpdate(const char* requester) {
    return !updateMutex_.IsValid() || updateMutex_.Lock(requester);
}

bool CStatePort::UnlockUpdate() {
    return !updateMutex_.IsValid() || updateMutex_.UnLock();
}

const char* CStatePort::setting(bool skipList) const {
    if (!configuration_) return "";
    return skipList ? configuration_->skipComPorts.GetData()
                    : configuration_->comPortsToUse.GetData();
}

int32_t CStatePort::probe(int32_t port) {
    CSerialPortOsprey osprey;
    osprey.SetDisablePowerCheck(configuration_ && configuration_->values.disablePowerCheckD);
    return osprey.CheckPortForOsprey(port);
}

int32_t CStatePort::updateVciTable(int32_t argument) {
    if (disabled_) {
        TkTrace(kTraceDebug4, "CStatePort::updateVciTable is disabled, because there is an "
                              "existing connection to Osprey");
        return 0;
    }
    if (!updateMutex_.Lock("CStatePort::updateVciTable")) return 0;
    if (argument != 0) {
        updateMutex_.UnLock();
        return 0;
    }
    int32_t state = kPortNothing;
    if (activePort_ == 0) {
        if (preferredPort_ != 0) {
            state = probe(preferredPort_);
            if (state != kPortNothing && state != kPortInUse) {
                activePort_ = preferredPort_;
                TkTrace(kTraceDebug1, "CStatePort::updateVciTable preferred Port %d, State: %d",
                        activePort_, state);
            }
        }
    } else {
        state = probe(activePort_);
        // Only kPortNothing gives the port up; the search below then follows in the same pass.
        if (state == kPortNothing)
            activePort_ = 0;
        else
            TkTrace(kTraceDebug1, "CStatePort::updateVciTable active Port %d, State: %d",
                    activePort_, state);
    }
    if (activePort_ == 0) {
        // The ports are listed anew at a count of 10; the counter then goes to 1, so the next nine
        // searches reuse the list.
        if (passCounter_ % 10 == 0) {
            passCounter_ = 0;
            delete[] portList_;
            portList_ = CSerialPort().GetAvailablePorts(setting(false), setting(true));
        }
        ++passCounter_;
        for (const int32_t* p = portList_; p && *p; ++p) {
            if (*p == preferredPort_) continue;
            state = probe(*p);
            // Stricter than for the preferred port, which is taken in any state but kPortNothing
            // and kPortInUse.
            if (state == kPortCableOnly || state == kPortActive) {
                activePort_ = preferredPort_ = *p;
                TkTrace(kTraceDebug1, "CStatePort::updateVciTable new entry Port %d, State: %d", *p,
                        state);
                break;
            }
        }
    }
    // Called with updateMutex_ still held. Port 4 gives (4, true, false) for kPortCableOnly and
    // (4, true, true) for kPortActive.
    if (report_)
        report_(activePort_, state == kPortCableOnly || state == kPortActive, state == kPortActive);
    updateMutex_.UnLock();
    return 0;
}

} // namespace tk
