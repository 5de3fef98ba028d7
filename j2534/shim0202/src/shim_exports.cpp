// The twelve J2534 02.02 exports. Each takes the shim's one lock, makes sure the bridge is
// loaded and carries the call over; the device that 02.02 never opens is opened here on first
// need and closed after the last channel goes. The lock is held across the bridge's call, and
// is always taken before the bridge's own.
#include "sibling_bridge.h"

#include "j2534/j2534_0202.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#define PTSHIM_EXPORT extern "C" __attribute__((visibility("default")))

using shim::Sibling;

namespace {

constexpr size_t kTextBufferBytes = 80;
// The shim's own answer to a null channel pointer, not the bridge's null-parameter code.
constexpr uint32_t kNullChannelPointer = 1;

struct ShimState {
    std::mutex lock;
    uint32_t deviceId = 0; // 0: no device open
    std::set<uint32_t> channels;
    char errorText[256] = "Legacy wrapper not initialized";
};

// Never destroyed: the unload step runs while the process tears its statics down. It lives in
// the library's own storage, not on the heap, so an unloaded shim leaves no block behind (the
// unload step empties the channel set).
ShimState& State() {
    alignas(ShimState) static unsigned char storage[sizeof(ShimState)];
    static ShimState* s = new (storage) ShimState;
    return *s;
}

void SetError(const std::string& text) {
    ShimState& s = State();
    std::strncpy(s.errorText, text.c_str(), sizeof s.errorText - 1);
    s.errorText[sizeof s.errorText - 1] = '\0';
}

void CopyText(char* out, const char* text) {
    std::strncpy(out, text, kTextBufferBytes - 1);
    out[kTextBufferBytes - 1] = '\0';
}

// The frame of every export but PassThruGetLastError: lock, load, work. Nothing thrown inside
// reaches the application.
template <typename Work> uint32_t Framed(Work work) noexcept {
    try {
        std::lock_guard<std::mutex> g(State().lock);
        std::string error;
        if (!shim::EnsureSiblingLoaded(error)) {
            SetError(error);
            return ERR_FAILED;
        }
        return work();
    } catch (...) {
        return ERR_FAILED;
    }
}

// 0 when the device is open (opened now if needed), else the bridge's result.
uint32_t EnsureDeviceOpen() {
    ShimState& s = State();
    if (s.deviceId != 0) return STATUS_NOERROR;
    uint32_t id = 0;
    const uint32_t rc = Sibling().open(nullptr, &id);
    if (rc == STATUS_NOERROR) s.deviceId = id;
    return rc;
}

uint32_t DefaultBaudRate(uint32_t protocolId) {
    switch (protocolId) {
    case 1:
    case 3:
    case 4:
        return 10400;
    case 2:
        return 41600;
    case 5:
    case 6:
    case 13:
        return 500000;
    default:
        return 0;
    }
}

__attribute__((destructor)) void ShimDetach() {
    try {
        ShimState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        if (!shim::SiblingLoaded()) return;
        if (s.deviceId != 0) Sibling().close(s.deviceId);
        shim::UnloadSibling();
        s.deviceId = 0;
        s.channels.clear();
    } catch (...) {
    }
}

} // namespace

PTSHIM_EXPORT uint32_t PassThruConnect(uint32_t ProtocolID, uint32_t Flags,
                                       uint32_t* pChannelID) noexcept {
    if (!pChannelID) {
        try {
            std::lock_guard<std::mutex> g(State().lock);
            SetError("PassThruConnect: pChannelID is null");
        } catch (...) {
        }
        return kNullChannelPointer;
    }
    return Framed([&] {
        if (const uint32_t rc = EnsureDeviceOpen(); rc != STATUS_NOERROR) return rc;
        uint32_t channel = 0;
        const uint32_t rc = Sibling().connect(State().deviceId, ProtocolID, Flags,
                                              DefaultBaudRate(ProtocolID), &channel);
        if (rc == STATUS_NOERROR) {
            State().channels.insert(channel);
            *pChannelID = channel;
        }
        return rc;
    });
}

PTSHIM_EXPORT uint32_t PassThruDisconnect(uint32_t ChannelID) noexcept {
    return Framed([&] {
        ShimState& s = State();
        if (const uint32_t rc = Sibling().disconnect(ChannelID); rc != STATUS_NOERROR) return rc;
        s.channels.erase(ChannelID);
        if (s.deviceId != 0 && s.channels.empty()) {
            Sibling().close(s.deviceId);
            s.deviceId = 0;
        }
        return uint32_t(STATUS_NOERROR);
    });
}

PTSHIM_EXPORT uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                        uint32_t Timeout) noexcept {
    return Framed([&] { return Sibling().readMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

PTSHIM_EXPORT uint32_t PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                         uint32_t Timeout) noexcept {
    return Framed([&] { return Sibling().writeMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
}

PTSHIM_EXPORT uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                uint32_t* pMsgID, uint32_t TimeInterval) noexcept {
    return Framed(
        [&] { return Sibling().startPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); });
}

PTSHIM_EXPORT uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) noexcept {
    return Framed([&] { return Sibling().stopPeriodicMsg(ChannelID, MsgID); });
}

PTSHIM_EXPORT uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                              PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                              PASSTHRU_MSG* pFlowControlMsg,
                                              uint32_t* pFilterID) noexcept {
    return Framed([&] {
        return Sibling().startMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg,
                                        pFlowControlMsg, pFilterID);
    });
}

PTSHIM_EXPORT uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) noexcept {
    return Framed([&] { return Sibling().stopMsgFilter(ChannelID, FilterID); });
}

PTSHIM_EXPORT uint32_t PassThruSetProgrammingVoltage(uint32_t PinNumber,
                                                     uint32_t Voltage) noexcept {
    return Framed([&] {
        if (const uint32_t rc = EnsureDeviceOpen(); rc != STATUS_NOERROR) return rc;
        return Sibling().setProgrammingVoltage(State().deviceId, PinNumber, Voltage);
    });
}

PTSHIM_EXPORT uint32_t PassThruReadVersion(char* pFirmwareVersion, char* pDllVersion,
                                           char* pApiVersion) noexcept {
    return Framed([&] {
        if (const uint32_t rc = EnsureDeviceOpen(); rc != STATUS_NOERROR) return rc;
        const uint32_t rc =
            Sibling().readVersion(State().deviceId, pFirmwareVersion, pDllVersion, pApiVersion);
        if (rc == STATUS_NOERROR && pApiVersion) CopyText(pApiVersion, "02.02");
        return rc;
    });
}

PTSHIM_EXPORT uint32_t PassThruGetLastError(char* pErrorDescription) noexcept {
    try {
        ShimState& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        if (shim::SiblingLoaded() && Sibling().getLastError)
            return Sibling().getLastError(pErrorDescription);
        if (pErrorDescription) CopyText(pErrorDescription, s.errorText);
        return STATUS_NOERROR;
    } catch (...) {
        return ERR_FAILED;
    }
}

PTSHIM_EXPORT uint32_t PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                     void* pOutput) noexcept {
    return Framed([&] { return Sibling().ioctl(ChannelID, IoctlID, pInput, pOutput); });
}
