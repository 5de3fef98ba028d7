#include "write_msgs.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "byte_order.h"
#include "device_state.h"
#include "dpdu_transfer.h"
#include "fault_guard.h"
#include "iso15765_ids.h"
#include "native_doip.h"
#include "profile_compat.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace ptb {

namespace {

constexpr size_t kMaxIsoTpLength = 4095; // the first frame's 12-bit length
constexpr size_t kMaxSentBuffers = 64;

thread_local int t_ownFlowControl = 0;

using Bytes = std::vector<uint8_t>;

bool IsUdsService(uint8_t sid) {
    for (uint8_t s :
         {0x10, 0x11, 0x14, 0x19, 0x22, 0x23, 0x27, 0x28, 0x2E, 0x31, 0x34, 0x36, 0x37, 0x3E, 0x85})
        if (sid == s) return true;
    return false;
}

// Changes to the channel reach the live record under the API lock; the record may be gone.
template <class F> void WithLive(uint32_t channelId, F change) {
    WithLiveChannel(channelId, change);
}

// One write call on one channel: a copy of the record taken under the lock, and what the
// messages teach the live record.
class CWriter {
  public:
    CWriter(const ChannelRecord& ch, uint32_t timeoutMs)
        : s_(Settings()), ch_(ch), timeout_(timeoutMs) {}
    // STATUS_NOERROR when the message was sent.
    uint32_t write(const PASSTHRU_MSG& m);

  private:
    uint32_t softwareIsoTp(Bytes data, bool canIdFlag);
    uint32_t swSend(uint32_t canId, const uint8_t frame[8]);
    uint32_t dpduPath(Bytes data, bool canIdFlag);
    uint32_t qrtLegacy(Bytes data);
    uint32_t payloadOnly(Bytes data);
    uint32_t send(const Bytes& data);
    void trackIds(Bytes& data);
    bool useComParams() const {
        if (!s_.PcmflashProfileActive()) return ch_.useIso15765ComParams;
        return ch_.useIso15765ComParams && !s_.PCMflash.ForceRawCan &&
               (s_.PCMflash.ForceIsoTp || ch_.kwpOnCan);
    }
    bool setIdsOnce(uint32_t tx, uint32_t rx) {
        ch_.comParamIdsTried = true;
        const bool ok = Dpdu_SetIso15765Ids(ch_.linkHandle, tx, rx);
        ch_.comParamIdsSet = ok;
        if (!ok) ch_.useIso15765ComParams = false;
        WithLive(ch_.channelId, [&](ChannelRecord& r) {
            r.comParamIdsTried = true;
            r.comParamIdsSet = ok;
            if (!ok) r.useIso15765ComParams = false;
        });
        return ok;
    }

    const BridgeSettings& s_;
    ChannelRecord ch_;
    const uint32_t timeout_;
};

uint32_t CWriter::write(const PASSTHRU_MSG& m) {
    const uint32_t proto = ch_.protocolId;
    const bool iso = proto == 6 || proto == 9;
    Bytes data(m.Data, m.Data + m.DataSize);
    bool canIdFlag = (m.TxFlags & CAN_ID_IN_DATA) != 0;
    static std::atomic<bool> compatLogged{false};
    if (iso && canIdFlag && !compatLogged.exchange(true))
        WriteLog("[Compat] CAN_ID_IN_DATA detected on ISO15765 channel (no profile switch)");
    if (s_.Host.Qrt && !s_.Host.PcmflashPresetApplied) {
        // Claimed on the live record, so two writers never both wake the channel up.
        bool due = false;
        WithLive(ch_.channelId, [&](ChannelRecord& r) {
            due = QrtWakeupDue(r);
            r.qrtWakeupDone = r.qrtWakeupDone || due;
        });
        if (due) SendQrtWakeup(ch_);
    }
    if (iso && t_ownFlowControl == 0) {
        const bool fc =
            canIdFlag ? data.size() >= 5 && data[4] == 0x30 : !data.empty() && data[0] == 0x30;
        if (fc) {
            ch_.autoFlowControl = false;
            WithLive(ch_.channelId, [](ChannelRecord& r) { r.autoFlowControl = false; });
        }
    }
    if (iso && !canIdFlag && !ch_.swIsoTp && s_.Iso15765.AssumeCanIdPrefix && data.size() >= 4 &&
        data[0] == 0 && data[1] == 0 && data[2] < 0x20)
        canIdFlag = true;
    if (iso && !ch_.rawLink && !ch_.swIsoTp && !canIdFlag && !ch_.useIso15765ComParams &&
        s_.Iso15765.FallbackCanIdInData) {
        Bytes prefixed(4);
        WriteBe32(prefixed.data(), ch_.comParamTxId != 0 ? ch_.comParamTxId : DefaultTxId());
        prefixed.insert(prefixed.end(), data.begin(), data.end());
        data.swap(prefixed);
        canIdFlag = true;
        WriteLog("ISO15765: ComParams unavailable; forcing CAN_ID_IN_DATA prefix");
    }
    if ((proto == 5 && data.size() >= 4) || (proto == 6 && data.size() >= 4 && canIdFlag))
        trackIds(data);
    const bool fdProtocol = proto == 9 || proto == 0xA || proto == 0xF || proto == 0x10;
    if (ch_.swIsoTp && !fdProtocol) return softwareIsoTp(std::move(data), canIdFlag);
    return dpduPath(std::move(data), canIdFlag);
}

void CWriter::trackIds(Bytes& data) {
    uint32_t id = ReadBe32(data.data()) & 0x1FFFFFFF;
    if (s_.Host.Qrt && s_.QRT.RewriteFunctional7DF && ch_.protocolId == 6 && id == 0x7DF) {
        id = DefaultTxId();
        WriteBe32(data.data(), id);
    }
    uint32_t rx = id;
    bool paired = false;
    for (const auto& p : s_.QRT.Pairs)
        if (p.first == id) {
            rx = p.second;
            paired = true;
            break;
        }
    if (!paired) {
        if (id == 0x7DF)
            rx = 0x7E8;
        else if (id >= 0x7E0 && id <= 0x7E7)
            rx = id + 8;
    }
    ch_.flowControlTxId = id;
    ch_.lastRxCanId = rx;
    WithLive(ch_.channelId, [&](ChannelRecord& r) {
        r.flowControlTxId = id;
        r.lastRxCanId = rx;
    });
}

uint32_t CWriter::swSend(uint32_t canId, const uint8_t frame[8]) {
    uint8_t out[12];
    WriteBe32(out, canId);
    std::copy(frame, frame + 8, out + 4);
    std::string error;
    if (Dpdu_Send(ch_.linkHandle, out, sizeof out, timeout_ == 0 ? 1000 : timeout_, error))
        return STATUS_NOERROR;
    LogF("ISO15765: SW-ISO-TP Dpdu_Send failed: %s", error.c_str());
    if (!error.empty()) LastErrorText() = error;
    return ERR_FAILED;
}

uint32_t CWriter::softwareIsoTp(Bytes data, bool canIdFlag) {
    const bool pcmflashStrip = s_.PcmflashProfileActive();
    uint32_t canId = ch_.swIsoTpTxId != 0 ? ch_.swIsoTpTxId : DefaultTxId();
    if (canIdFlag && data.size() >= 4) {
        canId = ReadBe32(data.data());
        data.erase(data.begin(), data.begin() + 4);
    }
    uint8_t frame[8] = {};
    if (data.size() == 8 && (data[0] >> 4) <= 3) {
        std::copy(data.begin(), data.end(), frame);
        const uint8_t kind = data[0] >> 4;
        if (pcmflashStrip && kind <= 1 && data[2] == 0 && data[3] == 0 &&
            (data[4] != 0 || data[5] != 0)) {
            if (kind == 0 && (data[0] & 0x0F) >= 4) {
                const unsigned l = data[0] & 0x0F;
                uint8_t f[8] = {uint8_t(l - 4)};
                for (unsigned i = 0; i < l - 4 && 5 + i < 8; ++i)
                    f[1 + i] = data[5 + i];
                std::copy(f, f + 8, frame);
                LogF("ISO15765: PCMflash SW-ISO-TP stripped embedded CAN-ID in SF (len %u->%u)", l,
                     l - 4);
            } else if (kind == 1) {
                const unsigned total = (data[0] & 0x0F) << 8 | data[1];
                if (total >= 4) {
                    const unsigned t = total - 4;
                    const uint8_t f[8] = {uint8_t(0x10 | (t >> 8)), uint8_t(t), data[6], data[7]};
                    std::copy(f, f + 8, frame);
                    LogF("ISO15765: PCMflash SW-ISO-TP stripped embedded CAN-ID in FF "
                         "(total->%u)",
                         t);
                }
            }
        }
        WriteLog("ISO15765: SW-ISO-TP forwarding framed payload (PCI present)");
        return swSend(canId, frame);
    }
    if (data.size() <= 7) {
        frame[0] = uint8_t(data.size());
        std::copy(data.begin(), data.end(), frame + 1);
        LogF("ISO15765: SW-ISO-TP synthesized SF len=%u", unsigned(data.size()));
        return swSend(canId, frame);
    }
    // A longer payload would wrap the 12-bit length and reach the ECU as another message.
    if (data.size() > kMaxIsoTpLength) {
        LastErrorText() = "Invalid message: ISO-TP payload exceeds 4095 bytes";
        WriteLog("ISO15765: SW-ISO-TP payload of " + std::to_string(data.size()) +
                 " bytes refused (limit 4095)");
        return ERR_INVALID_MSG;
    }
    frame[0] = uint8_t(0x10 | (data.size() >> 8));
    frame[1] = uint8_t(data.size());
    std::copy(data.begin(), data.begin() + 6, frame + 2);
    LogF("ISO15765: SW-ISO-TP FF total=%u", unsigned(data.size()));
    if (const uint32_t rc = swSend(canId, frame); rc != STATUS_NOERROR) return rc;
    uint8_t sn = 1;
    for (size_t pos = 6; pos < data.size(); pos += 7, sn = uint8_t((sn + 1) & 0x0F)) {
        const size_t n = data.size() - pos < 7 ? data.size() - pos : 7;
        uint8_t cf[8] = {uint8_t(0x20 | sn)};
        std::copy(data.begin() + long(pos), data.begin() + long(pos + n), cf + 1);
        LogF("ISO15765: SW-ISO-TP CF sn=%u bytes=%u", unsigned(sn), unsigned(n));
        if (const uint32_t rc = swSend(canId, cf); rc != STATUS_NOERROR) return rc;
        SleepMs(1);
    }
    return STATUS_NOERROR;
}

uint32_t CWriter::dpduPath(Bytes data, bool canIdFlag) {
    const bool isoFrame = ch_.protocolId == 6 && !ch_.rawLink && data.size() >= 4;
    if (isoFrame && canIdFlag && s_.Host.Qrt) return qrtLegacy(std::move(data));
    if (isoFrame && canIdFlag) return payloadOnly(std::move(data));
    if (isoFrame) WriteLog("ISO15765: no CAN_ID_IN_DATA flag; sending full buffer");
    return send(data);
}

uint32_t CWriter::qrtLegacy(Bytes data) {
    const char* keepNoComParams = "ISO15765: QRT legacy keeping full frame (comparams not "
                                  "configured)";
    if (s_.QRT.DisablePayloadOnlyFallback) {
        WriteLog("QRT profile: payload-only fallback disabled; keeping full frame");
        WriteLog("ISO15765: QRT legacy keeping full frame (payload-only disabled)");
        return send(data);
    }
    const size_t len = data.size();
    const bool pci = len >= 5 && (((data[4] >> 4) == 0 && len == size_t(data[4] & 0x0F) + 5) ||
                                  ((data[4] >> 4) == 1 && len >= 7));
    if (!ch_.useIso15765ComParams) {
        WriteLog("ISO15765: QRT legacy ComParams disabled -> keeping full frame (no payload-only)");
    } else {
        uint32_t id = ReadBe32(data.data()), rx = ch_.lastRxCanId;
        CheckZephraTxId(id, rx);
        if (!ch_.comParamIdsSet) {
            if (ch_.comParamIdsTried) {
                WriteLog(keepNoComParams);
                return send(data);
            }
            if (setIdsOnce(id, rx)) {
                ch_.comParamTxId = id;
                ch_.comParamRxId = rx;
                WithLive(ch_.channelId, [&](ChannelRecord& r) {
                    r.comParamTxId = id;
                    r.comParamRxId = rx;
                });
            } else {
                WriteLog("Dpdu_SetIso15765Ids failed (tx=0x" + ToHexUpper(id) + ", rx=0x" +
                         ToHexUpper(rx) + "); disabling comparams");
                if (s_.Backend.Type == BridgeVariant::TRX4410) {
                    WriteLog("ISO15765: ZW/KAIRO comparam failure; keeping full frame (no "
                             "payload-only fallback)");
                    WriteLog(keepNoComParams);
                    return send(data);
                }
            }
        }
    }
    if (len == 4) {
        WriteLog(keepNoComParams);
        return send(data);
    }
    if (pci) {
        WriteLog("ISO15765: QRT legacy keeping full frame (ISO-TP PCI present)");
        return send(data);
    }
    if (!ch_.useIso15765ComParams) {
        WriteLog("ISO15765: QRT legacy ComParams disabled -> forwarding APDU-only (no CAN-ID "
                 "header)");
        return send(Bytes(data.begin() + 4, data.end()));
    }
    const size_t payload = len - 4;
    if (payload <= 7) {
        Bytes sf(12, 0);
        std::copy(data.begin(), data.begin() + 4, sf.begin());
        sf[4] = uint8_t(payload % 16);
        std::copy(data.begin() + 4, data.end(), sf.begin() + 5);
        WriteLog("ISO15765: QRT legacy synthesized ISO-TP SF (with CAN-ID header) from APDU "
                 "(ComParams enabled)");
        return send(sf);
    }
    WriteLog("ISO15765: QRT legacy APDU >7 bytes without ISO-TP PCI; keeping full frame");
    return send(data);
}

uint32_t CWriter::payloadOnly(Bytes data) {
    uint32_t id = ReadBe32(data.data()) & 0x1FFFFFFF;
    uint32_t rx = ch_.lastRxCanId;
    if (rx == 0 && (id & 0x7FF) >= 1 && (id & 0x7FF) <= 0x7F7)
        rx = (id & ~0x7FFu) | ((id & 0x7FF) + 8);
    CheckZephraTxId(id, rx);
    if (id != 0) ch_.comParamTxId = id;
    if (rx != 0) ch_.comParamRxId = ch_.lastRxCanId = rx;
    WithLive(ch_.channelId, [&](ChannelRecord& r) {
        if (id != 0) r.comParamTxId = id;
        if (rx != 0) r.comParamRxId = r.lastRxCanId = rx;
    });
    if (useComParams() && !ch_.comParamIdsSet && !ch_.comParamIdsTried && !setIdsOnce(id, rx))
        WriteLog("Dpdu_SetIso15765Ids failed; continuing with payload-only translation");
    if (s_.Backend.Type == BridgeVariant::TRX4410) {
        WriteLog("ISO15765: ZW/KAIRO backend -> keeping full frame (no payload-only translation)");
        return send(data);
    }
    if (data.size() == 4) return ERR_INVALID_MSG;
    Bytes p(data.begin() + 4, data.end());
    if (s_.PcmflashProfileActive() && p.size() >= 7 && (p[0] >> 4) <= 1 && p[2] == 0 && p[3] == 0 &&
        (p[4] != 0 || p[5] != 0)) {
        if ((p[0] >> 4) == 0 && (p[0] & 0x0F) >= 4) {
            const unsigned l = p[0] & 0x0F;
            p.erase(p.begin() + 1, p.begin() + 5);
            p[0] = uint8_t(l - 4);
            if (p.size() < l - 3) p.resize(l - 3, 0);
            LogF("ISO15765: PCMflash stripped embedded CAN-ID in SF (len %u->%u)", l, l - 4);
        } else if ((p[0] >> 4) == 1) {
            const unsigned total = (p[0] & 0x0F) << 8 | p[1];
            if (total >= 4) {
                p.erase(p.begin() + 2, p.begin() + 6);
                p[0] = uint8_t(0x10 | ((total - 4) >> 8));
                p[1] = uint8_t(total - 4);
                LogF("ISO15765: PCMflash stripped embedded CAN-ID in FF (total->%u)", total - 4);
            }
        }
    }
    const char* mode = "ISO15765 payload-only";
    if (s_.Iso15765.UdsApduOnly && !p.empty()) {
        const unsigned kind = p[0] >> 4, l = p[0] & 0x0F;
        if (kind == 0 && l >= 1 && p.size() >= l + 1) {
            if (IsUdsService(p[1])) {
                LogF("ISO15765: UdsApduOnly enabled but message already contains ISO-TP PCI "
                     "(SID=0x%02X). Keeping PCI. (%s)",
                     p[1], mode);
            } else {
                p = Bytes(p.begin() + 1, p.begin() + 1 + l);
                LogF("ISO15765: UdsApduOnly -> stripped ISO-TP PCI (%s)", mode);
            }
        } else if (kind == 1 && p.size() == 8) {
            p.erase(p.begin(), p.begin() + 2);
            LogF("ISO15765: UdsApduOnly -> stripped ISO-TP FF header (%s)", mode);
        } else if (kind == 1) {
            LogF("ISO15765: UdsApduOnly -> payload-only buffer, no FF stripping (first=0x%02X) "
                 "(%s)",
                 p[0], mode);
        }
    }
    WriteLog("ISO15765: CAN_ID_IN_DATA -> payload-only translation (stripped CAN-ID header)");
    return send(p);
}

uint32_t CWriter::send(const Bytes& data) {
    WriteLog("Dpdu_Send: bytes=" + std::to_string(data.size()) +
             " data=" + HexDumpBytes(data.data(), data.size()));
    auto buffer = std::make_shared<Bytes>(data);
    std::string error;
    if (!Dpdu_Send(ch_.linkHandle, buffer->data(), uint32_t(buffer->size()), timeout_, error)) {
        if (!error.empty()) LastErrorText() = error;
        return ERR_FAILED;
    }
    WithLive(ch_.channelId, [&](ChannelRecord& r) {
        r.sentBuffers.push_back(buffer);
        while (r.sentBuffers.size() > kMaxSentBuffers)
            r.sentBuffers.pop_front();
    });
    return STATUS_NOERROR;
}

} // namespace

OwnFlowControlWrite::OwnFlowControlWrite() {
    ++t_ownFlowControl;
}
OwnFlowControlWrite::~OwnFlowControlWrite() {
    --t_ownFlowControl;
}

bool ReadCountGuarded(const uint32_t* pNumMsgs, uint32_t& count) {
    if (!pNumMsgs) return false;
    uint32_t exc = 0;
    uint32_t value = 0;
    FaultGuarded(
        [&] {
            value = *static_cast<const volatile uint32_t*>(pNumMsgs);
            return 0u;
        },
        &exc);
    if (exc != 0) return false;
    count = value;
    return true;
}

std::string HexDumpBytes(const uint8_t* bytes, size_t length) {
    if (!bytes) return {};
    std::string text;
    const size_t n = length < 32 ? length : 32;
    for (size_t i = 0; i < n; ++i)
        text += (i ? " " : "") + ToHex2Upper(bytes[i]);
    if (length > 32) text += " ...";
    return text;
}

uint32_t WriteMsgs(uint32_t channelId, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeoutMs) {
    if (!pMsg || !pNumMsgs) return ERR_NULL_PARAMETER;
    LogF("WriteMsgs ENTRY: pMsg=%p pNumMsgs=%p Timeout=%lu", static_cast<void*>(pMsg),
         static_cast<void*>(pNumMsgs), static_cast<unsigned long>(timeoutMs));
    if (reinterpret_cast<uintptr_t>(pMsg) < 0x10000) {
        LastErrorText() = "PassThruWriteMsgs: pMsg pointer too small (ABI mismatch)";
        return ERR_NULL_PARAMETER;
    }
    DeviceState& d = Device();
    ChannelRecord ch;
    {
        std::lock_guard<std::recursive_mutex> g(ApiMutex());
        if (const uint32_t rc = CheckDeviceOpen(0, "PassThruWriteMsgs"); rc != STATUS_NOERROR)
            return rc;
    }
    if (d.commLost) {
        LastErrorText() = "VCI communication lost";
        CommLostBackoff("PassThruWriteMsgs");
        return ERR_FAILED;
    }
    {
        std::lock_guard<std::recursive_mutex> g(ApiMutex());
        const ChannelRecord* live = FindChannel(channelId);
        if (!live) return ERR_INVALID_CHANNEL_ID;
        ch = *live; // transfers run on this copy, outside the lock
    }
    const BridgeSettings& s = Settings();
    uint32_t count = 0;
    const bool native = ch.kind == ChannelKind::NativeDoip;
    if (s.Profile.NoEcuMode && !native &&
        (ch.linkHandle == 0 || s.Backend.Type == BridgeVariant::TRX4410)) {
        if (!ReadCountGuarded(pNumMsgs, count)) {
            LastErrorText() = "Invalid message count pointer";
            return ERR_INVALID_MSG;
        }
        *pNumMsgs = count;
        LogF(ch.linkHandle == 0 ? "NoEcuMode: DPDU TX suppressed (no link) count=%lu"
                                : "NoEcuMode: DPDU TX suppressed (ZW/KAIRO) count=%lu",
             static_cast<unsigned long>(count));
        return STATUS_NOERROR;
    }
    if (!ReadCountGuarded(pNumMsgs, count)) {
        LastErrorText() = "Invalid message count pointer";
        return ERR_INVALID_MSG;
    }
    LogF("WriteMsgs COUNT: %lu", static_cast<unsigned long>(count));
    if (count == 0) return ERR_NULL_PARAMETER;
    CWriter writer(ch, timeoutMs);
    uint32_t sent = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PASSTHRU_MSG& m = pMsg[i];
        if (m.DataSize == 0) continue;
        if (m.DataSize > PASSTHRU_MSG_DATA_SIZE) {
            LastErrorText() = "Invalid message: DataSize exceeds buffer";
            *pNumMsgs = sent;
            return ERR_INVALID_MSG;
        }
        WriteLog("PassThruWriteMsgs: proto=0x" + ToHexUpper(m.ProtocolID) + " txFlags=0x" +
                 ToHexUpper(m.TxFlags) + " dataSize=" + std::to_string(m.DataSize) +
                 " data=" + HexDumpBytes(m.Data, m.DataSize));
        if (native) {
            std::string error;
            if (!ch.doipSession) {
                LastErrorText() = "NativeDoIP channel not initialized";
                *pNumMsgs = sent;
                return ERR_FAILED;
            }
            if (!DoipSendDiagnostic(ch.doipSession, m.Data, m.DataSize, error)) {
                if (!error.empty()) LastErrorText() = error;
                *pNumMsgs = sent;
                return ERR_FAILED;
            }
            ++sent;
            continue;
        }
        if (const uint32_t rc = writer.write(m); rc != STATUS_NOERROR) {
            *pNumMsgs = sent;
            return rc;
        }
        ++sent;
    }
    *pNumMsgs = sent;
    return sent > 0 ? STATUS_NOERROR : ERR_FAILED;
}

} // namespace ptb
