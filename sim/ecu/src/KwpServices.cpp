/*
 * Answers KWP2000 requests from tables held in memory. The constructor fills them, defaults first
 * and configuration after, and hands the scripted answers to the base class, whose handle() calls
 * builtIn() when no script matches the request. builtIn() picks by the service byte, then looks up
 * a table or passes on to a helper. Requests can change the state in two ways: a session request
 * sets session_, and a clear request empties dtcs_.
 */
#include "simecu/KwpServices.h"

namespace simecu {
namespace {

constexpr uint8_t kSidSession = 0x10;
constexpr uint8_t kSidClearDtc = 0x14;
constexpr uint8_t kSidReadDtc = 0x18;
constexpr uint8_t kSidIdentification = 0x1A;
constexpr uint8_t kSidLocalId = 0x21;
constexpr uint8_t kSidCommonId = 0x22;
constexpr uint8_t kSidStartComm = 0x81;
constexpr uint8_t kSidStopComm = 0x82;
constexpr uint8_t kNoResponseRequired = 0x02;
constexpr uint8_t kIdentPartNumbers = 0x9B;
constexpr uint8_t kIdentVin = 0x90;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

// Each byte holds its own index modulo 256, so a lost or shifted byte shows in what the tester
// receives.
std::vector<uint8_t> CKwpServices::defaultBlock() {
    std::vector<uint8_t> b(kKwpBlockLength);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(i);
    return b;
}

CKwpServices::CKwpServices(const KwpServicesConfig& c)
    : CServiceResponder(c.maxMessage), keyBytes_(c.keyBytes), dtcs_(c.dtcs) {
    // The defaults go in before the loops, so a configured entry under the same id replaces them.
    // An entry that its setter refuses as too long leaves the default standing.
    localIds_[kKwpBlockLocalId] = defaultBlock();
    identifications_[kIdentPartNumbers] = bytesOf(c.partNumber);
    identifications_[kIdentVin] = bytesOf(c.vin);
    for (const auto& [id, data] : c.localIds)
        setLocalId(id, data);
    for (const auto& [id, data] : c.commonIds)
        setCommonId(id, data);
    for (const auto& [option, data] : c.identifications)
        setIdentification(option, data);
    takeScript(c.answers, c.nrcs, c.responseDelayMs, c.answerParts);
}

bool CKwpServices::setLocalId(uint8_t id, const std::vector<uint8_t>& data) {
    // Two bytes of the response come before the data, the service and the id: with a limit of 100,
    // 98 data bytes fit.
    if (data.size() + 2 > maxMessage()) return false;
    localIds_[id] = data;
    return true;
}

bool CKwpServices::setCommonId(uint16_t id, const std::vector<uint8_t>& data) {
    // The id takes two bytes here, so three come before the data.
    if (data.size() + 3 > maxMessage()) return false;
    commonIds_[id] = data;
    return true;
}

bool CKwpServices::setIdentification(uint8_t option, const std::vector<uint8_t>& data) {
    if (data.size() + 2 > maxMessage()) return false;
    identifications_[option] = data;
    return true;
}

CServiceResponder::Reply CKwpServices::withData(const std::vector<uint8_t>& head,
                                                const std::vector<uint8_t>& data) const {
    // VIN, part number and trouble codes get here without a setter's length check, so the whole
    // length is tested again. head must not be empty: its first byte, less the offset, gives back
    // the requested service for the negative answer.
    if (head.size() + data.size() > maxMessage())
        return negative(uint8_t(head[0] - kPositiveResponseOffset), kNrcResponseTooLong);
    std::vector<uint8_t> r = head;
    r.insert(r.end(), data.begin(), data.end());
    return positive(std::move(r));
}

CServiceResponder::Reply CKwpServices::builtIn(const std::vector<uint8_t>& req) {
    const uint8_t sid = req[0];
    const uint8_t pos = uint8_t(sid + kPositiveResponseOffset);
    switch (sid) {
    case kSidStartComm:
        return positive({0xC1, keyBytes_[0], keyBytes_[1]});
    case kSidStopComm:
        return positive({0xC2});
    case kSidSession:
        return sessionControl(req);
    case kSidIdentification:
    case kSidLocalId: {
        if (req.size() != 2) return negative(sid, kNrcSubFunctionNotSupported);
        const auto& table = sid == kSidLocalId ? localIds_ : identifications_;
        const auto it = table.find(req[1]);
        if (it == table.end()) return negative(sid, kNrcRequestOutOfRange);
        return withData({pos, req[1]}, it->second);
    }
    case kSidCommonId: {
        if (req.size() != 3) return negative(sid, kNrcSubFunctionNotSupported);
        // High byte first: 22 01 02 looks up 0x0102.
        const auto it = commonIds_.find(uint16_t(req[1] << 8 | req[2]));
        if (it == commonIds_.end()) return negative(sid, kNrcRequestOutOfRange);
        return withData({pos, req[1], req[2]}, it->second);
    }
    case kSidReadDtc:
        return readTroubleCodes(req);
    case kSidClearDtc:
        return clearTroubleCodes(req);
    case kSidTesterPresent:
        if (req.size() > 2 || (req.size() == 2 && req[1] != 0x01 && req[1] != kNoResponseRequired))
            return negative(sid, kNrcSubFunctionNotSupported);
        // With 02 the answer is built but marked suppressed, not dropped, because handle() still
        // sends it after a response-pending sequence.
        return positive({pos}, req.size() == 2 && req[1] == kNoResponseRequired);
    default:
        return negative(sid, kNrcServiceNotSupported);
    }
}

CServiceResponder::Reply CKwpServices::sessionControl(const std::vector<uint8_t>& req) {
    if (req.size() != 2 || (req[1] != 0x81 && req[1] != 0x85 && req[1] != 0x86 && req[1] != 0x89))
        return negative(req[0], kNrcSubFunctionNotSupported);
    session_ = req[1];
    return positive({uint8_t(req[0] + kPositiveResponseOffset), req[1]});
}

CServiceResponder::Reply CKwpServices::readTroubleCodes(const std::vector<uint8_t>& req) const {
    if (req.size() != 4) return negative(req[0], kNrcSubFunctionNotSupported);
    std::vector<uint8_t> data;
    uint8_t n = 0;
    for (const auto& d : dtcs_) {
        // The count travels in one byte, so the list stops at 255 codes.
        if (n == 0xFF) break;
        data.insert(data.end(), d.begin(), d.end());
        ++n;
    }
    return withData({uint8_t(req[0] + kPositiveResponseOffset), n}, data);
}

CServiceResponder::Reply CKwpServices::clearTroubleCodes(const std::vector<uint8_t>& req) {
    if (req.size() != 3) return negative(req[0], kNrcSubFunctionNotSupported);
    // The group bytes select nothing: all codes go, and the group is echoed.
    dtcs_.clear();
    return positive({uint8_t(req[0] + kPositiveResponseOffset), req[1], req[2]});
}

} // namespace simecu
