/*
 * Finds open channels by id with a scan of the device's table and settles which software ISO-TP
 * identifiers a read uses.
 */
#include "channel_record.h"

#include "bridge_settings.h"
#include "device_state.h"

namespace ptb {

ChannelRecord* FindChannel(uint32_t channelId) {
    for (auto& ch : Device().channels)
        if (ch.channelId == channelId) return &ch;
    return nullptr;
}

SwIsoTpIds GetSwIsoTpIds(const ChannelRecord& record) {
    const auto& pairs = Settings().QRT.Pairs;
    SwIsoTpIds ids{record.swIsoTpTxId, record.swIsoTpRxId};
    if (ids.tx == 0) ids.tx = pairs.empty() ? 0x7E0 : pairs.front().first;
    if (ids.rx == 0) ids.rx = pairs.empty() ? 0x7E8 : pairs.front().second;
    // The live record may have learnt better ids since the caller copied it.
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    if (const ChannelRecord* live = FindChannel(record.channelId)) {
        if (live->swIsoTpTxId != 0) ids.tx = live->swIsoTpTxId;
        if (live->swIsoTpRxId != 0) ids.rx = live->swIsoTpRxId;
        // Checked last, so the identifier last received outranks the others: with a configured rx
        // of 0x7E8 and lastRxCanId 0x7E9, the result is 0x7E9.
        if (live->lastRxCanId != 0) ids.rx = live->lastRxCanId;
    }
    return ids;
}

} // namespace ptb
