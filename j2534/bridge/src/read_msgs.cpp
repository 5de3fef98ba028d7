/*
 * Serves a read call by picking the channel's source and turning what arrives into at most one
 * message. ReadMsgs checks arguments and device, copies the channel record and lets a CReader work
 * on the copy with ApiMutex released, since the transfer may block for the whole timeout. What
 * must outlast the call, such as a partly reassembled message or the last received id, goes to the
 * live record through WithLiveChannel. On the D-PDU path a message is first given its CAN id where
 * needed, then answered with flow control, and last checked against the filters.
 */
#include "read_msgs.h"

#include "bridge_clock.h"
#include "bridge_log.h"
#include "bridge_settings.h"
#include "byte_order.h"
#include "device_state.h"
#include "dpdu_transfer.h"
#include "native_doip.h"
#include "periodic_msgs.h"
#include "profile_compat.h"
#include "settings_values.h"
#include "write_msgs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ptb {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFlowControlQuietMs = 50;
constexpr uint32_t kBenchIntervalMs = 500;
constexpr uint32_t kSwFlowControlTimeoutMs = 1000;
// 4128 - 4 = 4124: the CAN id takes the first four data bytes.
constexpr size_t kMaxPayloadBehindId = PASSTHRU_MSG_DATA_SIZE - 4;

void KeepError(const std::string& error) {
    // An empty text leaves the earlier error in place.
    if (!error.empty()) LastErrorText() = error;
}

bool IsCanProtocol(uint32_t protocolId) {
    return protocolId == 5 || protocolId == 6;
}

// The caller's record: cleared, then filled with at most 4128 data bytes.
void Fill(PASSTHRU_MSG& m, uint32_t protocolId, uint32_t timestamp, const uint8_t* data,
          size_t length) {
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocolId;
    m.Timestamp = timestamp;
    const size_t n = std::min<size_t>(length, PASSTHRU_MSG_DATA_SIZE);
    if (n != 0) std::memcpy(m.Data, data, n);
    m.DataSize = uint32_t(n);
}

void FillBehindId(PASSTHRU_MSG& m, uint32_t protocolId, uint32_t timestamp, uint32_t canId,
                  const uint8_t* data, size_t length) {
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocolId;
    m.Timestamp = timestamp;
    WriteBe32(m.Data, canId);
    const size_t n = std::min(length, kMaxPayloadBehindId);
    if (n != 0) std::memcpy(m.Data + 4, data, n);
    m.DataSize = uint32_t(n + 4);
}

uint32_t NoEcuRead(uint32_t channelId, uint32_t* pNumMsgs, uint32_t timeoutMs) {
    const BridgeSettings& s = Settings();
    // The configured limit caps the caller's wait: 1000 ms asked with NoEcuTimeoutMs 200 waits 200
    // ms.
    const uint32_t wait = timeoutMs == 0 ? 0 : std::min(timeoutMs, s.Bench.NoEcuTimeoutMs);
    bool native = false;
    uint32_t link = 0;
    {
        std::lock_guard<std::recursive_mutex> g(ApiMutex());
        const ChannelRecord* live = FindChannel(channelId);
        if (!live) return ERR_INVALID_CHANNEL_ID;
        native = live->kind == ChannelKind::NativeDoip;
        link = live->linkHandle;
    }
    if (!native && link != 0 && s.Backend.Type != BridgeVariant::TRX4410) {
        Bytes ignored;
        std::string error;
        // The receive serves as the wait; whatever it returns is discarded, and the call succeeds
        // with zero messages.
        Dpdu_Receive(link, ignored, wait, error);
    } else if (wait != 0) {
        SleepMs(wait);
    }
    *pNumMsgs = 0;
    return STATUS_NOERROR;
}

// One read call on one channel: a copy of the record taken under the lock; what the call learns
// and the reassembly go to the live record.
class CReader {
  public:
    CReader(const ChannelRecord& ch, PASSTHRU_MSG* msg, uint32_t* pNumMsgs, uint32_t timeoutMs)
        : ch_(ch), msg_(*msg), count_(*pNumMsgs), timeout_(timeoutMs) {}

    uint32_t nativeDoip();
    uint32_t softwareIsoTp();
    uint32_t dpduLink();

  private:
    uint32_t noMessage() {
        count_ = 0;
        return timeout_ == 0 ? ERR_BUFFER_EMPTY : ERR_TIMEOUT;
    }
    uint32_t delivered() {
        count_ = 1;
        return STATUS_NOERROR;
    }
    uint32_t benchFrame();
    void autoFlowControl();
    bool passesFilters() const;
    uint32_t remainingMs(uint32_t start) const {
        // Unsigned subtraction survives a tick wrap; the comparison below keeps an overrun from
        // turning into a huge wait. Timeout 100 leaves 70 after 30 ms and 0 after 120.
        const uint32_t elapsed = TickCount() - start;
        return timeout_ == 0 || elapsed >= timeout_ ? 0 : timeout_ - elapsed;
    }

    const ChannelRecord& ch_;
    PASSTHRU_MSG& msg_;
    uint32_t& count_;
    const uint32_t timeout_;
};

uint32_t CReader::nativeDoip() {
    if (!ch_.doipSession) {
        LastErrorText() = "NativeDoIP channel not initialized";
        return ERR_FAILED;
    }
    Bytes data;
    std::string error;
    if (!DoipReceive(ch_.doipSession, data, timeout_, error)) {
        count_ = 0;
        KeepError(error);
        // A text containing "timeout" on a call with a nonzero timeout yields ERR_TIMEOUT; other
        // failures read as an empty buffer, with any error text kept in LastErrorText.
        return timeout_ != 0 && error.find("timeout") != std::string::npos ? ERR_TIMEOUT
                                                                           : ERR_BUFFER_EMPTY;
    }
    // DoIP data goes out without a CAN id and without passing the filters.
    Fill(msg_, ch_.protocolId, TickCount(), data.data(), data.size());
    return delivered();
}

// Receives raw CAN frames until an ISO-TP message is complete or the time is up. The partial
// message stays in the live record, so a later read call can finish it.
uint32_t CReader::softwareIsoTp() {
    const uint32_t start = TickCount();
    const SwIsoTpIds ids = GetSwIsoTpIds(ch_);
    // The first pass skips the time check, so a call with timeout 0 still polls the link once.
    for (bool first = true;; first = false) {
        // Frames of other senders may keep coming: the call still ends with its time.
        if (!first && TickCount() - start > timeout_) return noMessage();
        Bytes r;
        std::string error;
        if (!Dpdu_Receive(ch_.linkHandle, r, remainingMs(start), error) || r.empty()) {
            KeepError(error);
            return noMessage();
        }
        uint32_t id = ids.rx;
        const uint8_t* f = r.data();
        size_t n = r.size();
        // Five bytes or more start with the CAN id: 00 00 07 E8 02 50 03 gives id 0x7E8 and the
        // frame 02 50 03. A shorter frame is taken as coming from ids.rx.
        if (n >= 5) {
            id = ReadBe32(f);
            f += 4;
            n -= 4;
        }
        // The high nibble is the frame type: 0 single, 1 first, 2 consecutive. Flow control, type
        // 3, is skipped.
        const uint8_t kind = f[0] >> 4;
        if (id != ids.rx || kind > 2) continue;
        if (kind == 0) {
            const size_t length = f[0] & 0x0F;
            // A frame that announces more bytes than it holds is skipped; bytes past the announced
            // length are padding and stay out.
            if (n < length + 1) continue;
            FillBehindId(msg_, ch_.protocolId, TickCount(), ids.rx, f + 1, length);
            return delivered();
        }
        if (kind == 1) {
            // 12-bit length: 10 14 gives 0x014, 20 bytes in total.
            const uint32_t total = n >= 2 ? uint32_t(f[0] & 0x0F) << 8 | f[1] : 0;
            // The escape form (a 32-bit length behind a zero) is not carried: dropped whole.
            if (total == 0) continue;
            uint8_t fc[12] = {};
            const bool live = WithLiveChannel(ch_.channelId, [&](ChannelRecord& c) {
                c.reassemblyTotal = total;
                c.reassembling = true;
                c.reassembly.assign(f + 2, f + n);
                c.nextSequence = 1;
                WriteBe32(fc, ids.tx);
                // 0x30 tells the sender to continue; block size and separation time come from the
                // channel, and padding fills the eight-byte frame behind the id.
                fc[4] = 0x30;
                fc[5] = c.blockSize;
                fc[6] = c.stMin;
                std::fill(fc + 7, fc + 12, c.padByte);
            });
            if (!live) return ERR_INVALID_CHANNEL_ID;
            std::string ignored;
            Dpdu_Send(ch_.linkHandle, fc, sizeof fc, kSwFlowControlTimeoutMs, ignored);
            continue;
        }
        bool complete = false;
        WithLiveChannel(ch_.channelId, [&](ChannelRecord& c) {
            if (!c.reassembling) return;
            // A gap in the sequence discards the whole message, and further consecutive frames are
            // ignored until the next first frame.
            if ((f[0] & 0x0F) != c.nextSequence) {
                c.reassembling = false;
                c.reassembly.clear();
                return;
            }
            // The number is four bits wide, so 15 is followed by 0.
            c.nextSequence = uint8_t((c.nextSequence + 1) % 16);
            c.reassembly.insert(c.reassembly.end(), f + 1, f + n);
            if (c.reassembly.size() < c.reassemblyTotal) return;
            // Passing reassemblyTotal cuts the padding of the last frame. For 20 bytes the frames
            // bring 6, 7 and 7. The copy must precede the clear below.
            FillBehindId(msg_, ch_.protocolId, TickCount(), ids.rx, c.reassembly.data(),
                         c.reassemblyTotal);
            c.reassembling = false;
            c.reassembly.clear();
            complete = true;
        });
        if (complete) return delivered();
    }
}

uint32_t CReader::dpduLink() {
    const BridgeSettings& s = Settings();
    const uint32_t proto = ch_.protocolId;
    Bytes r;
    std::string error;
    if (!Dpdu_Receive(ch_.linkHandle, r, timeout_, error)) {
        count_ = 0;
        KeepError(error);
        const std::string upper = ToUpperAscii(error);
        // The words are searched in the upper-cased error; a hit is treated as a lost link and
        // reported as a failure, not as a timeout.
        for (const char* lost : {"COMM", "NOT_AVAIL", "NOT CONNECT"})
            if (upper.find(lost) != std::string::npos) {
                CommLostBackoff("PassThruReadMsgs");
                return ERR_FAILED;
            }
        if (s.Bench.BenchEnabled && !s.Profile.NoEcuMode && IsCanProtocol(proto))
            return benchFrame();
        return noMessage();
    }
    // The record may have changed during the receive, so both values are read again; if the
    // channel is gone, the copy's values stay.
    bool rawLink = ch_.rawLink;
    uint32_t lastRx = ch_.lastRxCanId;
    WithLiveChannel(ch_.channelId, [&](ChannelRecord& live) {
        rawLink = live.rawLink;
        lastRx = live.lastRxCanId;
    });
    const size_t n = r.size();
    const uint32_t id = n >= 4 ? ReadBe32(r.data()) & 0x1FFFFFFF : 0;
    // Looks like a CAN id followed by data: 00 00 07 E8 03 does, while 50 03 00 32 01 is plain
    // payload.
    const bool headerShape = n >= 5 && r[0] == 0 && r[1] == 0 && r[2] < 0x20 && id != 0;
    if (rawLink) {
        Fill(msg_, proto, 0, r.data(), n);
    } else if (IsCanProtocol(proto) && n >= 5 && (headerShape || (lastRx != 0 && id == lastRx))) {
        // Just 11-bit ids are remembered here; later results that arrive without an id borrow this
        // one.
        if (proto == 6 && headerShape && id <= 0x7FF)
            WithLiveChannel(ch_.channelId, [&](ChannelRecord& live) { live.lastRxCanId = id; });
        WriteLog("PassThruReadMsgs: backend returned CAN header in non-raw mode; forwarding as-is");
        Fill(msg_, proto, 0, r.data(), n);
    } else if (IsCanProtocol(proto) && n <= kMaxPayloadBehindId) {
        // Payload without an id gets one: 62 F1 90 after id 0x7E8 becomes 00 00 07 E8 62 F1 90.
        uint32_t headerId = lastRx;
        if (headerId == 0 && s.Host.Qrt) headerId = DefaultRxId();
        const auto& pairs = s.QRT.Pairs;
        if (s.Host.Qrt && s.QRT.DropOtherIsoTpRx && !pairs.empty() &&
            std::none_of(pairs.begin(), pairs.end(),
                         [&](const IdPair& p) { return p.second == headerId; }))
            return noMessage();
        FillBehindId(msg_, proto, 0, headerId, r.data(), n);
    } else {
        Fill(msg_, proto, 0, r.data(), n);
    }
    // Seven bytes are the id, the two length bytes of a first frame and one data byte. The answer
    // comes before the filters, so even a first frame they drop can be answered.
    if ((proto == 6 || proto == 9) && msg_.DataSize >= 7) autoFlowControl();
    if (!passesFilters()) return noMessage();
    return delivered();
}

void CReader::autoFlowControl() {
    const uint32_t id = ReadBe32(msg_.Data) & 0x1FFFFFFF;
    if ((msg_.Data[4] >> 4) != 1) return;
    bool answer = false;
    uint32_t fcId = 0;
    WithLiveChannel(ch_.channelId, [&](ChannelRecord& live) {
        if (!live.autoFlowControl) return;
        const uint32_t now = TickCount();
        // The same first frame repeated within 50 ms is not answered twice; the window runs from
        // the last one accepted.
        if (live.lastFirstFrameId == id &&
            uint32_t(now - uint32_t(live.lastFlowControlTick)) < kFlowControlQuietMs)
            return;
        live.lastFirstFrameId = id;
        live.lastFlowControlTick = now;
        fcId = live.flowControlTxId;
        answer = true;
    });
    if (!answer) return;
    // Without a configured id, the usual distance of 8 applies: response 0x7E8 is answered on
    // 0x7E0.
    if (fcId == 0) fcId = id >= 8 && id <= 0x7FF ? id - 8 : id;
    PASSTHRU_MSG fc{};
    fc.ProtocolID = ch_.protocolId;
    fc.TxFlags = CAN_ID_IN_DATA;
    // Id plus 30 00 00: send everything, no pause. fc{} has zeroed the last two bytes.
    fc.DataSize = 7;
    WriteBe32(fc.Data, fcId);
    fc.Data[4] = 0x30;
    uint32_t one = 1;
    uint32_t rc;
    {
        OwnFlowControlWrite own;
        rc = WriteMsgs(ch_.channelId, &fc, &one, 0);
    }
    if (rc == STATUS_NOERROR)
        WriteLog("ISO15765: Auto-FC sent (txId=" + ToHexUpper(fcId) + ", rxId=" + ToHexUpper(id) +
                 ")");
    else
        WriteLog("ISO15765: Auto-FC failed wrc=" + ToHexUpper(rc));
}

bool CReader::passesFilters() const {
    std::vector<MsgFilterEntry> filters = ch_.filters;
    // The live list counts, so a filter added or removed during the receive already applies.
    WithLiveChannel(ch_.channelId, [&](ChannelRecord& live) { filters = live.filters; });
    return PassesFilters(filters, msg_);
}

uint32_t CReader::benchFrame() {
    const uint32_t now = TickCount();
    bool due = false;
    WithLiveChannel(ch_.channelId, [&](ChannelRecord& live) {
        // At most one frame per 500 ms and channel; the tick is spent even if the filters drop the
        // frame.
        if (now - live.benchTick < kBenchIntervalMs) return;
        live.benchTick = now;
        due = true;
    });
    if (!due) return noMessage();
    const uint8_t frame[12] = {0x00, 0x00, 0x01, 0x00};
    Fill(msg_, ch_.protocolId, now, frame, sizeof frame);
    if (!passesFilters()) return noMessage();
    return delivered();
}

} // namespace

uint32_t ReadMsgs(uint32_t channelId, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeoutMs) {
    uint32_t capacity = 0;
    if (!pMsg || !ReadCountGuarded(pNumMsgs, capacity) || capacity == 0) return ERR_NULL_PARAMETER;
    {
        std::lock_guard<std::recursive_mutex> g(ApiMutex());
        if (const uint32_t rc = CheckDeviceOpen(0, "PassThruReadMsgs"); rc != STATUS_NOERROR)
            return rc;
    }
    // This mode is handled before the lost-link check and so does not report a lost link.
    if (Settings().Profile.NoEcuMode) return NoEcuRead(channelId, pNumMsgs, timeoutMs);
    ChannelRecord ch;
    bool lost = false;
    {
        std::lock_guard<std::recursive_mutex> g(ApiMutex());
        lost = Device().commLost;
        if (!lost) {
            const ChannelRecord* live = FindChannel(channelId);
            if (!live) return ERR_INVALID_CHANNEL_ID;
            ch = *live; // the transfer runs on this copy, outside the lock
        }
    }
    if (lost) {
        LastErrorText() = "VCI communication lost";
        CommLostBackoff("PassThruReadMsgs");
        return ERR_FAILED;
    }
    CReader reader(ch, pMsg, pNumMsgs, timeoutMs);
    if (ch.kind == ChannelKind::NativeDoip) return reader.nativeDoip();
    if (ch.protocolId == 6 && ch.swIsoTp) return reader.softwareIsoTp();
    return reader.dpduLink();
}

} // namespace ptb
