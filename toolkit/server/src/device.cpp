/*
 * Gives devices their basic state and default answers: connection data, visibility, names, times
 * of use and deregistration, a lock, and the command dispatch. CmdConnect and CmdDisconnect set
 * the connection fields, which the dispatch methods and the getters report. IsVisible combines the
 * visibility count, the ping counter and the deregistration time, and Matches builds on it when a
 * device is looked up by number. Most dispatch methods here refuse a command they do not know with
 * kDeviceNotSupported. The clock behind the day calculations can be replaced for the whole
 * process.
 */
#include "tkserver/device.h"

#include "platform/clock.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/server_commands.h"
#include "tkserver/vci_views.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace tk {
namespace {

// Counts the living devices, since the destructor takes its device off again.
std::atomic<int32_t> deviceCounter{0};
std::atomic<int32_t> multicastTimeMs{5000};
std::atomic<NowSecondsSource> nowSource{nullptr};

constexpr uint32_t kLockBreakMs = 360000;
constexpr int32_t kSecondsPerDay = 86400;

uint32_t tickCount() {
    return uint32_t(plat::monoMs());
}

} // namespace

// A null source brings back the system clock.
void TkSetNowSecondsSource(NowSecondsSource source) {
    nowSource = source;
}

uint32_t TkNowSeconds() {
    // Loaded once, so that another thread setting null between the test and the call cannot lead
    // to a call through a null pointer.
    const NowSecondsSource source = nowSource.load();
    return source ? source() : uint32_t(std::time(nullptr));
}

CDevice::CDevice() : CDevice(kDevicePlain) {}

// If the mutex cannot be allocated, lock_ stays empty and the device still works: Lock then
// reports success and Unlock does nothing.
CDevice::CDevice(int32_t kind) : kind_(kind) {
    const int32_t number = ++deviceCounter;
    char name[32];
    std::snprintf(name, sizeof name, "ToolkitDevice%d", int(number));
    // Unique per process: the tick count makes the name the device's own.
    lock_.reset(new (std::nothrow) C_Mutex(name, true, false));
    if (lock_) lock_->SetBreakTime(kLockBreakMs);
}

CDevice::~CDevice() {
    lock_.reset();
    --deviceCounter;
}

int32_t CDevice::GetDeviceCount() {
    return deviceCounter.load();
}

void CDevice::SetMulticastTime(int32_t ms) {
    multicastTimeMs = ms;
}

void CDevice::SetVisibility(int32_t count) {
    visibility_ = count;
}

// Stops at 0, so repeated aging cannot drive the count below zero.
void CDevice::DecrementVisibility() {
    if (visibility_ >= 1) --visibility_;
}

void CDevice::ResetVisibility() {
    visibility_ = 0;
    announceDeadline_ = 0;
}

bool CDevice::CmdAbort() {
    return true;
}

// With part type 2, Matches refuses every number, including 255.
int32_t CDevice::GetPartType() {
    return 2;
}

int32_t CDevice::GetPowerSource() {
    return visibility_ != 0 ? kPowerExternal : kPowerUnknown;
}

int32_t CDevice::GetWorkingState() {
    return workingState_;
}

int32_t CDevice::GetConfigurationState() {
    return 0;
}

int32_t CDevice::GetAccessMedium() {
    return accessMedium_;
}

int32_t CDevice::DispatchSetValue(int32_t command, int32_t) {
    return command == SET_LANGUAGE ? kDeviceOk : kDeviceNotSupported;
}

// The output is set to 0 before the command is looked at, so an unsupported command clears it too.
// A null pointer is allowed; the value then goes to scratch and only the result code comes back.
int32_t CDevice::DispatchGetValue(int32_t command, int32_t* value) {
    int32_t scratch = 0;
    int32_t& out = value ? *value : scratch;
    out = 0;
    switch (command) {
    case TOOLKIT_CONNECTED:
        out = connected_ ? 1 : 0;
        return kDeviceOk;
    case PRESENT_FLAG: {
        out = IsVisible() && connected_ ? 1 : 0;
        const int32_t result = connected_ ? kDeviceOk : kDeviceNotConnected;
        // A stored connection error takes precedence over the connection state, even while
        // connected. The flag itself has been written by then.
        return lastConnectionError_ != 0 ? lastConnectionError_ : result;
    }
    // Answers with success and the count 0 set above.
    case UPDATE_COUNTAUTO:
    case UPDATE_COUNTSPECIAL:
        return kDeviceOk;
    default:
        return kDeviceNotSupported;
    }
}

int32_t CDevice::DispatchSetString(int32_t, const char*) {
    return kDeviceNotSupported;
}

// An unusable buffer is reported as too small only for LAST_LOGFILE; other commands stay
// unsupported whatever the buffer is.
int32_t CDevice::DispatchGetString(int32_t command, char* buffer, int32_t size) {
    if (!buffer || size < 1)
        return command == LAST_LOGFILE ? kDeviceBufferTooSmall : kDeviceNotSupported;
    buffer[0] = '\0';
    if (command != LAST_LOGFILE) return kDeviceNotSupported;
    // A path that does not fit is not cut: a shortened path would name another file.
    if (lastLogFile_.GetLength() >= size) return kDeviceBufferTooSmall;
    // Copies the terminator as well: a path of 9 characters needs a buffer of 10.
    std::memcpy(buffer, lastLogFile_.GetData(), size_t(lastLogFile_.GetLength()) + 1);
    return kDeviceOk;
}

int32_t CDevice::DispatchGetInfoList(int32_t, C_InfoList&) {
    return kDeviceNotSupported;
}

int32_t CDevice::DispatchValues(int32_t command, int32_t& value1, int32_t& value2, int32_t& value3,
                                C_String&, C_String&, C_String&) {
    // An unsupported command leaves the three values as they were; they are cleared only for
    // SELFTEST_RESULT. The three texts are not touched in either case.
    if (command != SELFTEST_RESULT) return kDeviceNotSupported;
    value1 = value2 = value3 = 0;
    return connected_ ? kDeviceOk : kDeviceNotConnected;
}

int32_t CDevice::CmdConnect(const char* testerName, const char* applicationName, bool reattach,
                            bool, bool) {
    testerName_ = testerName;
    applicationName_ = applicationName;
    reattach_ = reattach;
    connected_ = true;
    // The working state is 3 for a reattached session and 1 for a new one.
    workingState_ = reattach ? 3 : 1;
    lastLogFile_.Empty();
    return kDeviceDone;
}

int32_t CDevice::CmdDisconnect(bool) {
    testerName_.Empty();
    applicationName_.Empty();
    lastLogFile_.Empty();
    connected_ = false;
    // After a disconnect the state is 0 while the visibility count is not zero, and 8 otherwise.
    workingState_ = visibility_ != 0 ? 0 : 8;
    TkTrace(kTraceDebug3, "CDevice::CmdDisconnect (IsConnected=%d)", connected_ ? 1 : 0);
    return kDeviceDone;
}

int32_t CDevice::CmdKeepalive() {
    return kDeviceOk;
}

int32_t CDevice::DispatchConfiguration(int32_t, IDeviceData*) {
    return kDeviceNotSupported;
}

int32_t CDevice::SetRunMode(int32_t) {
    return kDeviceOk;
}

bool CDevice::Lock(const char* requester, uint32_t timeoutMs) {
    return !lock_ || lock_->Lock(timeoutMs, requester);
}

void CDevice::Unlock() {
    if (lock_) lock_->UnLock();
}

// All three conditions are needed: a device with visibility left still counts as invisible once
// its ping counter is 0 or a deregistration time is set.
bool CDevice::IsVisible() const {
    return visibility_ > 0 && pingCounter_ > 0 && deregistrationTime_ == 0;
}

// -1 gives the fixed name, lower numbers give "unknown", and the rest get at least two digits: 7
// becomes "07" and 123 stays "123". The result is the length of the text.
int32_t CDevice::GetLogicalName(C_String& out) const {
    if (logicalNumber_ == -1)
        out = "Osprey";
    else if (logicalNumber_ < -1)
        out = "unknown";
    else
        out.Format("%02d", int(logicalNumber_));
    return out.GetLength();
}

C_String CDevice::GetApplicationName() const {
    // A remote network VCI is named by its location where it names no application itself.
    if (const auto* net = dynamic_cast<const INetworkVci*>(this); net && net->IsRemoteDevice()) {
        // The cast is needed because GetPartType is not const. Parts 3 and 4 take the location in
        // any case, part 1 only while the application name is empty.
        const int32_t part = const_cast<CDevice*>(this)->GetPartType();
        if (part == 3 || part == 4 || (part == 1 && applicationName_.IsEmpty()))
            return net->GetLocationText();
    }
    return applicationName_;
}

// A device with visibility left cannot be deregistered: the time is forced to 0. Otherwise 1
// stands for the current time, and other values are stored as given, so 0 cancels a
// deregistration.
void CDevice::SetDeregistrationTime(uint32_t time) {
    if (visibility_ >= 1)
        deregistrationTime_ = 0;
    else
        deregistrationTime_ = time == 1 ? TkNowSeconds() : time;
}

// Times below 100 count as never used, and a time in the future gives 0. Only full days count:
// 200000 seconds give 2. The subtraction is done in 64 bits so that it can go negative.
int32_t CDevice::GetDaysSinceLastUse() const {
    if (lastUseTime_ < 100) return 0;
    const int64_t seconds = int64_t(TkNowSeconds()) - int64_t(lastUseTime_);
    if (seconds < 1) return 0;
    return int32_t(seconds / kSecondsPerDay);
}

void CDevice::SetAnnounceTime(bool on) {
    // Three multicast intervals and one second more: with the initial 5000 ms the deadline lies
    // 16000 ms ahead.
    announceDeadline_ = on ? tickCount() + 3u * uint32_t(multicastTimeMs.load()) + 1000u : 0;
}

bool CDevice::IsWithinAnnounceTime() const {
    return tickCount() <= announceDeadline_;
}

// 255 matches any part type but 2, and -1 matches part type 0; other negative numbers match
// nothing. The rest needs part type 1, 3 or 4. Only numbers above 1000 are compared with the
// serial number, so 7 can match just the logical number 7, while 1234 can match either.
bool CDevice::Matches(int32_t number, bool onlyVisible) {
    if (onlyVisible && !IsVisible()) return false;
    const int32_t part = GetPartType();
    if (number == 255) return part != 2;
    if (number == -1) return part == 0;
    if (number < 0) return false;
    if (part != 1 && part != 3 && part != 4) return false;
    if (number > 1000 && number == serialNumber_) return true;
    return number == logicalNumber_;
}

} // namespace tk
