#include "simecu/UdsResponder.h"

#include "Hex.h"

namespace simecu {
namespace {

constexpr uint8_t kSidSessionControl = 0x10;
constexpr uint8_t kSidReadDataByIdentifier = 0x22;
constexpr uint8_t kSidTesterPresent = 0x3E;
constexpr uint8_t kPositiveOffset = 0x40;
constexpr uint8_t kSuppressPositive = 0x80;
// P2 server 50 ms, P2* server 500 x 10 ms, as 10 xx answers carry them.
constexpr uint8_t kSessionTiming[] = {0x00, 0x32, 0x01, 0xF4};

// NRCs that ECUs keep to themselves when the request was functional.
bool quietWhenFunctional(uint8_t nrc) {
    return nrc == kNrcServiceNotSupported || nrc == kNrcSubFunctionNotSupported ||
           nrc == kNrcRequestOutOfRange || nrc == 0x7E || nrc == 0x7F;
}

} // namespace

bool parseNrcSequence(std::string_view text, NrcSequence& out, std::string& why) {
    NrcSequence s;
    const size_t at = text.find('@');
    uint32_t v = 0;
    if (at != std::string_view::npos) {
        if (!parseDecimal(text.substr(at + 1), 65535, v)) {
            why = "rounds after @ must be 0..65535";
            return false;
        }
        s.rounds = uint16_t(v);
        text = text.substr(0, at);
    }
    std::vector<std::string_view> p;
    for (size_t start = 0;;) {
        const size_t c = text.find(':', start);
        p.push_back(text.substr(start, c == std::string_view::npos ? c : c - start));
        if (c == std::string_view::npos) break;
        start = c + 1;
    }
    if (p.size() < 3 || p.size() > 4) {
        why = "an NRC sequence is NRC:COUNT:SPACING_MS[:SERVICE]";
        return false;
    }
    if (!parseHexU32(p[0], v) || v == 0 || v > 0xFF) {
        why = "NRC must be a hex byte 01..FF";
        return false;
    }
    s.nrc = uint8_t(v);
    if (!parseDecimal(p[1], 65535, v) || v == 0) {
        why = "NRC count must be 1..65535";
        return false;
    }
    s.count = uint16_t(v);
    if (!parseDecimal(p[2], 600000, v)) {
        why = "NRC spacing must be 0..600000 ms";
        return false;
    }
    s.spacingMs = v;
    if (p.size() == 4) {
        if (!parseHexU32(p[3], v) || v > 0xFF) {
            why = "service must be a hex byte";
            return false;
        }
        s.service = uint8_t(v);
    }
    out = s;
    return true;
}

std::vector<uint8_t> CUdsResponder::defaultRecord() {
    std::vector<uint8_t> r(kRecordLength);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t(i);
    return r;
}

CUdsResponder::CUdsResponder(const UdsResponderConfig& config) {
    dids_[kDidVin] = std::vector<uint8_t>(config.vin.begin(), config.vin.end());
    dids_[kDidRecord] = defaultRecord();
    for (const auto& [did, data] : config.dids)
        setDid(did, data);
    for (const auto& [req, answer] : config.answers) {
        if (answer.empty())
            setNoAnswer(req);
        else
            setAnswer(req, answer);
    }
    for (const NrcSequence& s : config.nrcs)
        queueNrc(s);
    setResponseDelayMs(config.responseDelayMs);
}

bool CUdsResponder::setAnswer(const std::vector<uint8_t>& request,
                              const std::vector<uint8_t>& answer) {
    if (request.empty() || request.size() > kUdsMaxMessage || answer.empty() ||
        answer.size() > kUdsMaxMessage)
        return false;
    answers_[request] = answer;
    return true;
}

bool CUdsResponder::setNoAnswer(const std::vector<uint8_t>& request) {
    if (request.empty() || request.size() > kUdsMaxMessage) return false;
    answers_[request] = std::nullopt;
    return true;
}

bool CUdsResponder::removeAnswer(const std::vector<uint8_t>& request) {
    return answers_.erase(request) > 0;
}

bool CUdsResponder::setDid(uint16_t did, const std::vector<uint8_t>& data) {
    if (data.size() > kUdsMaxMessage - 3) return false;
    dids_[did] = data;
    return true;
}

CUdsResponder::Reply CUdsResponder::negative(uint8_t sid, uint8_t nrc) {
    return Reply{std::vector<uint8_t>{kUdsNegativeResponse, sid, nrc}, false};
}

CUdsResponder::Reply CUdsResponder::builtIn(const std::vector<uint8_t>& req) {
    switch (req[0]) {
    case kSidSessionControl:
        return sessionControl(req);
    case kSidReadDataByIdentifier:
        return readDataByIdentifier(req);
    case kSidTesterPresent:
        return testerPresent(req);
    default:
        return negative(req[0], kNrcServiceNotSupported);
    }
}

CUdsResponder::Reply CUdsResponder::sessionControl(const std::vector<uint8_t>& req) {
    if (req.size() != 2) return negative(req[0], kNrcIncorrectLength);
    const uint8_t session = req[1] & uint8_t(~kSuppressPositive);
    if (session != 0x01 && session != 0x03) return negative(req[0], kNrcSubFunctionNotSupported);
    session_ = session;
    std::vector<uint8_t> r{uint8_t(req[0] + kPositiveOffset), session};
    r.insert(r.end(), std::begin(kSessionTiming), std::end(kSessionTiming));
    return Reply{r, (req[1] & kSuppressPositive) != 0};
}

CUdsResponder::Reply CUdsResponder::readDataByIdentifier(const std::vector<uint8_t>& req) {
    if (req.size() < 3 || (req.size() - 1) % 2 != 0) return negative(req[0], kNrcIncorrectLength);
    std::vector<uint8_t> r{uint8_t(req[0] + kPositiveOffset)};
    for (size_t i = 1; i + 1 < req.size(); i += 2) {
        const uint16_t did = uint16_t(req[i] << 8 | req[i + 1]);
        const auto it = dids_.find(did);
        if (it == dids_.end()) return negative(req[0], kNrcRequestOutOfRange);
        if (r.size() + 2 + it->second.size() > kUdsMaxMessage)
            return negative(req[0], kNrcResponseTooLong);
        r.push_back(req[i]);
        r.push_back(req[i + 1]);
        r.insert(r.end(), it->second.begin(), it->second.end());
    }
    return Reply{r, false};
}

CUdsResponder::Reply CUdsResponder::testerPresent(const std::vector<uint8_t>& req) {
    if (req.size() != 2) return negative(req[0], kNrcIncorrectLength);
    if ((req[1] & uint8_t(~kSuppressPositive)) != 0)
        return negative(req[0], kNrcSubFunctionNotSupported);
    return Reply{std::vector<uint8_t>{uint8_t(req[0] + kPositiveOffset), 0x00},
                 (req[1] & kSuppressPositive) != 0};
}

void CUdsResponder::finishRound(size_t index) {
    ActiveNrc& a = nrcs_[index];
    a.given = 0;
    if (a.seq.rounds == 1)
        nrcs_.erase(nrcs_.begin() + std::ptrdiff_t(index));
    else if (a.seq.rounds > 1)
        --a.seq.rounds;
}

std::vector<UdsAnswer> CUdsResponder::handle(const std::vector<uint8_t>& request, bool functional) {
    std::vector<UdsAnswer> out;
    if (request.empty()) return out;
    Reply reply;
    if (const auto it = answers_.find(request); it != answers_.end())
        reply = Reply{it->second, false};
    else
        reply = builtIn(request);
    const bool negativeReply =
        reply.data && reply.data->size() >= 3 && (*reply.data)[0] == kUdsNegativeResponse;
    if (functional && negativeReply && quietWhenFunctional((*reply.data)[2])) reply.data.reset();
    const bool answered = reply.data && !reply.suppressed;

    const uint8_t sid = request[0];
    size_t which = nrcs_.size();
    for (size_t i = 0; i < nrcs_.size(); ++i) {
        const NrcSequence& s = nrcs_[i].seq;
        if (s.service ? *s.service == sid : answered) {
            which = i;
            break;
        }
    }
    if (which == nrcs_.size()) {
        if (answered) out.push_back({delayUs_, *reply.data});
        return out;
    }

    ActiveNrc& a = nrcs_[which];
    const uint64_t spacingUs = uint64_t(a.seq.spacingMs) * 1000u;
    const std::vector<uint8_t> nrc{kUdsNegativeResponse, sid, a.seq.nrc};
    if (a.seq.nrc == kNrcResponsePending) {
        for (uint16_t i = 0; i < a.seq.count; ++i)
            out.push_back({i == 0 ? delayUs_ : spacingUs, nrc});
        // After a pending answer the final one is owed even when it was suppressed.
        if (reply.data) out.push_back({spacingUs, *reply.data});
        finishRound(which);
        return out;
    }
    if (a.given < a.seq.count) {
        ++a.given;
        out.push_back({delayUs_ + spacingUs, nrc});
        return out;
    }
    finishRound(which);
    if (answered) out.push_back({delayUs_, *reply.data});
    return out;
}

} // namespace simecu
