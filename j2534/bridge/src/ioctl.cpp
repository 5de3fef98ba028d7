#include "ioctl.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "dpdu_transfer.h"
#include "host_profile.h"
#include "ignition_state.h"
#include "settings_loader.h"

#include "j2534/j2534.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ptb {

namespace {

constexpr uint32_t kMaxListEntries = 256;
constexpr uintptr_t kLowestPointer = 0x10000;

// Whether the input is one SCONFIG rather than the SCONFIG_LIST the standard declares. The
// guess reads only the 8 bytes both records hold. A first word above 256 is no count. On 32
// bits the second word is a list's pointer: below 0x10000 (0 included) it is none. On 64 bits
// it is the padding after a list's count, which a zero-initialising caller leaves 0, and a
// record's value otherwise: a word there is a record, 0 the list (whose own pointer follows).
bool IsSingleConfig(const void* input) {
    uint32_t words[2];
    std::memcpy(words, input, sizeof words);
    if (words[0] > kMaxListEntries) return true;
    if constexpr (sizeof(void*) == 4)
        return words[1] < kLowestPointer;
    else
        return words[1] != 0;
}

// 1 when the ignition is on, else the value the ignition state holds; the on flag follows it.
uint32_t IgnitionValue() {
    ReadIgnitionState();
    BridgeSettings& s = Settings();
    const uint32_t value = s.Ignition.IgnitionState ? 1 : s.ReportedIgnitionValue;
    s.Ignition.IgnitionState = value != 0;
    return value;
}

void StoreConfig(ChannelRecord* ch, uint32_t parameter, uint32_t value) {
    if (!ch) return;
    ch->configValues[parameter] = value;
    switch (parameter) {
    case DATA_RATE:
        ch->baudRate = value;
        break;
    case ISO15765_BS:
        ch->blockSize = uint8_t(value);
        break;
    case ISO15765_STMIN:
        ch->stMin = uint8_t(value);
        break;
    default:
        break;
    }
}

// GET_CONFIG of one parameter; `stored` consults the channel's stored values for the others.
uint32_t ReadConfig(const ChannelRecord* ch, uint32_t parameter, bool stored) {
    switch (parameter) {
    case DATA_RATE:
        return ch ? ch->baudRate : 0;
    case LOOPBACK:
        return 0;
    case IGNITION_SENSE:
        return IgnitionValue();
    default:
        break;
    }
    if (!stored || !ch) return 0;
    auto it = ch->configValues.find(parameter);
    return it == ch->configValues.end() ? 0 : it->second;
}

uint32_t Config(ChannelRecord* ch, uint32_t ioctlId, void* pInput, void* pOutput) {
    if (!pInput) return ERR_NULL_PARAMETER;
    const bool set = ioctlId == SET_CONFIG;
    if (IsSingleConfig(pInput)) {
        const SCONFIG in = *static_cast<const SCONFIG*>(pInput);
        if (set) {
            StoreConfig(ch, in.Parameter, in.Value);
            if (pOutput) *static_cast<SCONFIG*>(pOutput) = in;
        } else if (pOutput) {
            *static_cast<uint32_t*>(pOutput) = ReadConfig(ch, in.Parameter, false);
        }
        LastErrorText() = "OK";
        return STATUS_NOERROR;
    }
    const auto* in = static_cast<const SCONFIG_LIST*>(pInput);
    if (in->NumOfParams == 0 || !in->ConfigPtr) return ERR_NULL_PARAMETER;
    auto* out = pOutput ? static_cast<SCONFIG_LIST*>(pOutput) : const_cast<SCONFIG_LIST*>(in);
    uint32_t room = in->NumOfParams;
    if (out != in) {
        // A separate list with entries of its own is written no further than it declares.
        if (!out->ConfigPtr) {
            out->ConfigPtr = in->ConfigPtr;
            if (out->NumOfParams == 0) out->NumOfParams = in->NumOfParams;
        } else {
            room = std::min(room, out->NumOfParams);
        }
    }
    for (uint32_t i = 0; i < in->NumOfParams; ++i) {
        const SCONFIG entry = in->ConfigPtr[i];
        uint32_t value = entry.Value;
        if (set)
            StoreConfig(ch, entry.Parameter, value);
        else
            value = ReadConfig(ch, entry.Parameter, true);
        if (i < room) out->ConfigPtr[i] = SCONFIG{entry.Parameter, value};
    }
    LastErrorText() = "OK";
    return STATUS_NOERROR;
}

uint32_t IgnitionSense(void* pOutput) {
    static uint32_t lastLogged = 0xFFFFFFFF;
    static uint32_t lastLogTick = 0;
    LoadConfigOnce();
    const uint32_t value = IgnitionValue();
    const uint32_t now = TickCount();
    if (value != lastLogged || now - lastLogTick > 1000) {
        WriteLog(std::string("PassThruIoctl IGNITION_SENSE -> ") + (value ? "1" : "0"));
        lastLogged = value;
        lastLogTick = now;
    }
    if (pOutput) *static_cast<uint32_t*>(pOutput) = value;
    LastErrorText() = "OK";
    return STATUS_NOERROR;
}

uint32_t ReadVBatt(void* pOutput) {
    if (!pOutput) return ERR_NULL_PARAMETER;
    const BridgeSettings& s = Settings();
    DeviceState& d = Device();
    auto& out = *static_cast<uint32_t*>(pOutput);
    const int32_t lo = s.BatteryConfig.MinValid, hi = s.BatteryConfig.MaxValid;
    auto valid = [&](uint32_t mv) { return int64_t(mv) >= lo && int64_t(mv) <= hi; };
    uint32_t fallback = d.lastBatteryValue;
    if (!valid(fallback)) {
        int64_t v = s.BatteryConfig.DefaultMilliVolts;
        v = std::min<int64_t>(std::max<int64_t>(v, lo), hi);
        fallback = uint32_t(std::max<int64_t>(v, 0));
    }
    auto answer = [&](uint32_t mv) {
        d.lastBatteryValue = out = mv;
        return STATUS_NOERROR;
    };
    if (s.Profile.NoEcuMode || s.Bench.BenchEnabled || s.BatteryConfig.AlwaysOverride)
        return answer(fallback);
    std::string error;
    if (!EnsureDpduInit(error) || d.moduleHandle == 0) {
        LastErrorText() = "Device not connected (VBATT fallback)";
        return answer(fallback);
    }
    uint32_t measured = 0;
    if (!Dpdu_ReadVBatt(d.moduleHandle, measured, error)) {
        LastErrorText() = error.empty() ? "READ_VBATT failed (fallback used)" : error;
        return answer(fallback);
    }
    return answer(valid(measured) ? measured : fallback);
}

bool IsKLine(const ChannelRecord* ch) {
    return ch && (ch->protocolId == ISO9141 || ch->protocolId == ISO14230);
}

uint32_t FastInit(const ChannelRecord* ch, void* pOutput) {
    if (!IsKLine(ch)) {
        WriteLog("PassThruIoctl FAST_INIT on non-K-Line channel -> ERR_INVALID_IOCTL_ID");
        return ERR_INVALID_IOCTL_ID;
    }
    DetectProfile();
    if (Settings().Host.PcmflashHost) {
        WriteLog("[Compat] PCMflash FAST_INIT on K-Line -> ERR_INVALID_IOCTL_ID");
        return ERR_INVALID_IOCTL_ID;
    }
    WriteLog("PassThruIoctl FAST_INIT (K-Line) -> NO-OP (STATUS_NOERROR)");
    if (pOutput) *static_cast<uint32_t*>(pOutput) = 1;
    return STATUS_NOERROR;
}

uint32_t FiveBaudInit(const ChannelRecord* ch, const void* pInput, void* pOutput) {
    if (!IsKLine(ch)) {
        WriteLog("PassThruIoctl FIVE_BAUD_INIT on non-K-Line channel -> ERR_INVALID_IOCTL_ID");
        return ERR_INVALID_IOCTL_ID;
    }
    if (pOutput) *static_cast<uint32_t*>(pOutput) = 1;
    uint8_t address = pInput ? *static_cast<const uint8_t*>(pInput) : 0;
    if (address == 0) address = 0x33;
    LogF("PassThruIoctl FIVE_BAUD_INIT (K-Line) -> NO-OP (STATUS_NOERROR) addr=0x%02X", address);
    LastErrorText() = "OK";
    return STATUS_NOERROR;
}

} // namespace

uint32_t Ioctl(uint32_t channelId, uint32_t ioctlId, void* pInput, void* pOutput) {
    char line[128];
    std::snprintf(line, sizeof line, "PassThruIoctl(Channel=%lu, IoctlID=%lu)",
                  static_cast<unsigned long>(channelId), static_cast<unsigned long>(ioctlId));
    WriteLog(line);
    // Held to the end: the channel cannot go meanwhile, and the D-PDU start of READ_VBATT does
    // not overlap a connect.
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    if (const uint32_t rc = CheckDeviceOpen(0, "PassThruIoctl"); rc != STATUS_NOERROR) return rc;
    ChannelRecord* ch = FindChannel(channelId);
    switch (ioctlId) {
    case GET_CONFIG:
    case SET_CONFIG:
        return Config(ch, ioctlId, pInput, pOutput);
    case IGNITION_SENSE:
        return IgnitionSense(pOutput);
    case READ_VBATT:
        return ReadVBatt(pOutput);
    case FAST_INIT:
        return FastInit(ch, pOutput);
    case FIVE_BAUD_INIT:
        return FiveBaudInit(ch, pInput, pOutput);
    case READ_PROG_VOLTAGE:
        if (!pOutput) return ERR_NULL_PARAMETER;
        *static_cast<uint32_t*>(pOutput) = Device().programmingVoltage;
        LastErrorText() = "OK";
        return STATUS_NOERROR;
    default:
        // The clear requests among them: nothing is cleared.
        LastErrorText() = "OK";
        return STATUS_NOERROR;
    }
}

} // namespace ptb
