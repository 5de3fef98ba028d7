/*
 * Turns one request into a timed list of answers, and parses the texts that script them. handle()
 * takes the reply from the multi-part answers, then the fixed ones, then builtIn(), and lets the
 * first matching negative-response sequence in nrcs_ speak before it or in its place. Those
 * sequences count across calls, so the same request can get different answers in turn.
 */
#include "simecu/ServiceResponder.h"

#include "Hex.h"

namespace simecu {
namespace {

// NRCs that ECUs keep to themselves when the request was functional.
bool quietWhenFunctional(uint8_t nrc) {
    // Codes outside this list, response pending among them, go out to a functional request too.
    return nrc == kNrcServiceNotSupported || nrc == kNrcSubFunctionNotSupported ||
           nrc == kNrcRequestOutOfRange || nrc == 0x7E || nrc == 0x7F;
}

} // namespace

// "21:2:50:22@3" gives NRC 21, count 2, spacing 50 ms, service 22 and 3 rounds. The result is
// built in a local, so out keeps its old value when the text is refused.
bool parseNrcSequence(std::string_view text, NrcSequence& out, std::string& why) {
    NrcSequence s;
    const size_t at = text.find('@');
    uint32_t v = 0;
    if (at != std::string_view::npos) {
        if (!parseDecimal(text.substr(at + 1), 65535, v)) {
            why = "rounds after @ must be 0..65535";
            return false;
        }
        // 0 is allowed and means no end: finishRound() then neither counts the sequence down nor
        // erases it.
        s.rounds = uint16_t(v);
        text = text.substr(0, at);
    }
    // Split at colons. The @ tail is cut off by now, otherwise it would stick to the last field.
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

bool parseAnswerParts(std::string_view text, size_t maxMessage, AnswerParts& out,
                      std::string& why) {
    AnswerParts p;
    // Set before parsing, so that the plain false returns below share one message; success clears
    // it at the end.
    why = "answer parts are REQ=PART+PART[+PART...][@GAP_MS], hex bytes, 1.." +
          std::to_string(maxMessage) + " each";
    const size_t at = text.find('@');
    if (at != std::string_view::npos) {
        uint32_t ms = 0;
        if (!parseDecimal(text.substr(at + 1), 600000, ms)) return false;
        p.gapMs = ms;
        text = text.substr(0, at);
    }
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || !parseHexBytes(text.substr(0, eq), p.request) ||
        p.request.empty() || p.request.size() > maxMessage)
        return false;
    // From "2101=6101AA+BB@20" the request is 21 01, the parts are 61 01 AA and BB, and the gap is
    // 20 ms.
    std::string_view rest = text.substr(eq + 1);
    for (size_t start = 0;;) {
        const size_t plus = rest.find('+', start);
        std::vector<uint8_t> part;
        if (!parseHexBytes(rest.substr(start, plus == std::string_view::npos ? plus : plus - start),
                           part) ||
            part.empty() || part.size() > maxMessage)
            return false;
        p.parts.push_back(std::move(part));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (p.parts.size() < 2) return false;
    out = std::move(p);
    why.clear();
    return true;
}

bool CServiceResponder::setAnswerParts(const AnswerParts& p) {
    // The length limit holds for each part alone, not for their sum.
    if (p.request.empty() || p.request.size() > maxMessage_ || p.parts.empty()) return false;
    for (const auto& part : p.parts)
        if (part.empty() || part.size() > maxMessage_) return false;
    parts_[p.request] = p;
    return true;
}

void CServiceResponder::takeScript(
    const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& a,
    const std::vector<NrcSequence>& nrcs, uint32_t responseDelayMs,
    const std::vector<AnswerParts>& parts) {
    // When a request is listed twice in one list, the later entry replaces the earlier. An empty
    // answer stands for silence. Sequences keep their list order, which is the order handle()
    // searches.
    for (const AnswerParts& p : parts)
        setAnswerParts(p);
    for (const auto& [req, answer] : a) {
        if (answer.empty())
            setNoAnswer(req);
        else
            setAnswer(req, answer);
    }
    for (const NrcSequence& s : nrcs)
        queueNrc(s);
    setResponseDelayMs(responseDelayMs);
}

bool CServiceResponder::setAnswer(const std::vector<uint8_t>& request,
                                  const std::vector<uint8_t>& answer) {
    if (request.empty() || request.size() > maxMessage_ || answer.empty() ||
        answer.size() > maxMessage_)
        return false;
    answers_[request] = answer;
    return true;
}

bool CServiceResponder::setNoAnswer(const std::vector<uint8_t>& request) {
    if (request.empty() || request.size() > maxMessage_) return false;
    // An entry without a value keeps the ECU silent, whereas a missing entry would let builtIn()
    // answer.
    answers_[request] = std::nullopt;
    return true;
}

bool CServiceResponder::removeAnswer(const std::vector<uint8_t>& request) {
    // Both erases have to run. The first result is kept in had, and the second stands left of the
    // ||, so neither is skipped.
    const bool had = answers_.erase(request) > 0;
    return parts_.erase(request) > 0 || had;
}

CServiceResponder::Reply CServiceResponder::negative(uint8_t sid, uint8_t nrc) {
    return Reply{std::vector<uint8_t>{kUdsNegativeResponse, sid, nrc}, false};
}

void CServiceResponder::finishRound(size_t index) {
    ActiveNrc& a = nrcs_[index];
    // The next round starts its count from zero. Erasing ends the life of references into nrcs_,
    // so handle() takes what it needs from its entry before calling this.
    a.given = 0;
    if (a.seq.rounds == 1)
        nrcs_.erase(nrcs_.begin() + std::ptrdiff_t(index));
    else if (a.seq.rounds > 1)
        --a.seq.rounds;
}

std::vector<UdsAnswer> CServiceResponder::handle(const std::vector<uint8_t>& request,
                                                 bool functional) {
    std::vector<UdsAnswer> out;
    if (request.empty()) return out;
    Reply reply;
    const auto parted = parts_.find(request);
    // The first part stands in for the whole reply in the checks below; pushAnswer sends the full
    // set.
    if (parted != parts_.end())
        reply = Reply{parted->second.parts.front(), false};
    else if (const auto it = answers_.find(request); it != answers_.end())
        reply = Reply{it->second, false};
    else
        reply = builtIn(request);
    // The positive answer, whole or in its parts.
    auto pushAnswer = [&](uint64_t afterUs) {
        if (parted == parts_.end()) {
            out.push_back({afterUs, *reply.data});
            return;
        }
        const AnswerParts& p = parted->second;
        // All parts but the last carry the flag that more follows. Times in the list are gaps, not
        // sums: the first part takes afterUs, the later ones the gap alone.
        for (size_t i = 0; i < p.parts.size(); ++i)
            out.push_back(
                {i == 0 ? afterUs : uint64_t(p.gapMs) * 1000u, p.parts[i], i + 1 < p.parts.size()});
    };
    const bool negativeReply =
        reply.data && reply.data->size() >= 3 && (*reply.data)[0] == kUdsNegativeResponse;
    // Dropping the data, unlike suppressing it, means that nothing is owed after a pending
    // sequence either.
    if (functional && negativeReply && quietWhenFunctional((*reply.data)[2])) reply.data.reset();
    const bool answered = reply.data && !reply.suppressed;

    const uint8_t sid = request[0];
    size_t which = nrcs_.size();
    for (size_t i = 0; i < nrcs_.size(); ++i) {
        const NrcSequence& s = nrcs_[i].seq;
        // A sequence bound to a service matches even when no answer would go out; an unbound one
        // needs an answer to stand before. The first match wins and the others wait.
        if (s.service ? *s.service == sid : answered) {
            which = i;
            break;
        }
    }
    if (which == nrcs_.size()) {
        if (answered) pushAnswer(delayUs_);
        return out;
    }

    ActiveNrc& a = nrcs_[which];
    const uint64_t spacingUs = uint64_t(a.seq.spacingMs) * 1000u;
    const std::vector<uint8_t> nrc{kUdsNegativeResponse, sid, a.seq.nrc};
    // Pending codes are all spent on this one request. With delay 10 ms, count 3 and spacing 50 ms
    // the gaps are 10, 50 and 50, then 50 to the answer, which comes at 160 ms.
    if (a.seq.nrc == kNrcResponsePending) {
        for (uint16_t i = 0; i < a.seq.count; ++i)
            out.push_back({i == 0 ? delayUs_ : spacingUs, nrc});
        // After a pending answer the final one is owed even when it was suppressed.
        if (reply.data) pushAnswer(spacingUs);
        finishRound(which);
        return out;
    }
    // Other codes take the place of the answer, one for each request. With count 2 the first two
    // matching requests are refused, and the third gets the normal reply and closes the round.
    if (a.given < a.seq.count) {
        ++a.given;
        out.push_back({delayUs_ + spacingUs, nrc});
        return out;
    }
    finishRound(which);
    if (answered) pushAnswer(delayUs_);
    return out;
}

} // namespace simecu
