/*
 * Adapts a channel to the configured host profile: it supplies default CAN ids, replaces
 * implausible ones, sends wake-up frames and installs response filters. The decisions come from
 * the shared Settings(). RunQrtWakeup chains the check, the sending and the marking of the
 * channel, whereas the filter functions append to the channel's list and take no lock themselves.
 */
#include "profile_compat.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "byte_order.h"
#include "device_state.h"
#include "dpdu_transfer.h"

#include <string>

namespace ptb {

namespace {

constexpr uint32_t kWakeupSendTimeoutMs = 2000;

void InjectQrtWakeup(uint32_t txIdForLog, const ChannelRecord& ch, uint8_t service,
                     uint8_t subFunction) {
    // 0x02 is the ISO-TP single-frame byte for two payload bytes. The frame holds no CAN id;
    // txIdForLog only appears in the log.
    const uint8_t frame[3] = {0x02, service, subFunction};
    WriteLog("[QRT] Injecting wake-up TX=0x" + ToHexUpper(txIdForLog) + " data=" +
             ToHex2Upper(frame[0]) + " " + ToHex2Upper(frame[1]) + " " + ToHex2Upper(frame[2]));
    std::string ignored;
    Dpdu_Send(ch.linkHandle, frame, sizeof frame, kWakeupSendTimeoutMs, ignored);
    if (const uint32_t pause = Settings().QRT.InjectDelayMs; pause != 0) SleepMs(pause);
}

} // namespace

bool IsPcmflashCompat() {
    return Settings().PcmflashProfileActive();
}

uint32_t DefaultTxId() {
    const auto& pairs = Settings().QRT.Pairs;
    return pairs.empty() ? 0x7E0 : pairs.front().first;
}

uint32_t DefaultRxId() {
    const auto& pairs = Settings().QRT.Pairs;
    return pairs.empty() ? 0x7E8 : pairs.front().second;
}

void CheckZephraTxId(uint32_t& txId, uint32_t& rxId) {
    if (!Settings().Host.Zephra) return;
    // TX 0x123 becomes 0x7E0 when no pairs are configured. The two ids are judged separately.
    if (txId < 0x600) {
        WriteLog("ZEPHRA: suspicious ISO15765 TX ID 0x" + ToHexUpper(txId) + "; using default 0x" +
                 ToHexUpper(DefaultTxId()));
        txId = DefaultTxId();
    }
    if (rxId == 0 || rxId < 0x600) rxId = DefaultRxId();
}

bool QrtWakeupDue(const ChannelRecord& ch) {
    const BridgeSettings& s = Settings();
    const DeviceState& d = Device();
    return s.Host.Qrt && !s.Host.PcmflashHost && !s.Host.PcmflashPresetApplied &&
           !ch.qrtWakeupDone && ch.protocolId == 6 && ch.linkHandle != 0 && d.moduleConnected &&
           d.moduleHandle != 0;
}

void SendQrtWakeup(const ChannelRecord& ch) {
    const BridgeSettings& s = Settings();
    const uint32_t txId = DefaultTxId();
    if (s.QRT.InjectSessionStart) InjectQrtWakeup(txId, ch, 0x10, 0x03);
    if (s.QRT.InjectTesterPresent) InjectQrtWakeup(txId, ch, 0x3E, 0x00);
}

void RunQrtWakeup(ChannelRecord& ch) {
    if (!QrtWakeupDue(ch)) return;
    SendQrtWakeup(ch);
    // Set whatever the sends returned, so a failed wake-up is not repeated.
    ch.qrtWakeupDone = true;
}

void AddResponsePassFilter(ChannelRecord& ch, uint32_t responseId, uint32_t mask) {
    MsgFilterEntry f;
    // The counter shared with StartMsgFilter keeps filter ids distinct within the channel.
    f.filterId = ch.nextFilterId++;
    f.filterType = PASS_FILTER;
    f.mask.ProtocolID = f.pattern.ProtocolID = 6;
    // Four bytes limit the comparison to the CAN id.
    f.mask.DataSize = f.pattern.DataSize = 4;
    WriteBe32(f.mask.Data, mask);
    WriteBe32(f.pattern.Data, responseId);
    ch.filters.push_back(f);
}

void InstallResponsePassFilters(ChannelRecord& ch) {
    const auto& pairs = Settings().QRT.Pairs;
    if (!pairs.empty()) {
        for (const auto& p : pairs)
            AddResponsePassFilter(ch, p.second, 0x1FFFFFFF);
        return;
    }
    AddResponsePassFilter(ch, 0x7E8, 0x7FF);
    // 0x7F8 ignores the low three bits, so 0x7E8 to 0x7EF pass: 0x7EC & 0x7F8 is 0x7E8.
    AddResponsePassFilter(ch, 0x7E8, 0x7F8);
}

} // namespace ptb
