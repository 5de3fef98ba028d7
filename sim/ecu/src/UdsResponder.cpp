/*
 * Answers UDS requests for session control, reading data by identifier and tester present. builtIn
 * picks a handler by the first request byte; the handler checks the length before it looks at the
 * contents and returns a negative answer or a positive one starting with the request's service id
 * plus an offset. Reads are served from dids_, which the constructor and setDid fill. The flag in
 * a Reply tells whether the tester asked for the positive answer to be suppressed.
 */
#include "simecu/UdsResponder.h"

#include "Hex.h"

namespace simecu {
namespace {

constexpr uint8_t kSidSessionControl = 0x10;
constexpr uint8_t kSidReadDataByIdentifier = 0x22;
constexpr uint8_t kSuppressPositive = 0x80;
// P2 server 50 ms, P2* server 500 x 10 ms, as 10 xx answers carry them.
constexpr uint8_t kSessionTiming[] = {0x00, 0x32, 0x01, 0xF4};

} // namespace

std::vector<uint8_t> CUdsResponder::defaultRecord() {
    std::vector<uint8_t> r(kRecordLength);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint8_t(i);
    return r;
}

CUdsResponder::CUdsResponder(const UdsResponderConfig& config) : CServiceResponder(kUdsMaxMessage) {
    dids_[kDidVin] = std::vector<uint8_t>(config.vin.begin(), config.vin.end());
    dids_[kDidRecord] = defaultRecord();
    // Applied after the two built-in entries, so a configured DID with the same number replaces
    // the VIN or the record.
    for (const auto& [did, data] : config.dids)
        setDid(did, data);
    takeScript(config.answers, config.nrcs, config.responseDelayMs);
}

bool CUdsResponder::setDid(uint16_t did, const std::vector<uint8_t>& data) {
    // The 3 bytes are the response id and the two DID bytes that precede the data, so a read of
    // this DID alone still fits one message.
    if (data.size() > kUdsMaxMessage - 3) return false;
    dids_[did] = data;
    return true;
}

CUdsResponder::Reply CUdsResponder::builtIn(const std::vector<uint8_t>& req) {
    // The request must hold at least one byte.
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
    // The suppress bit is masked off before the check: 0x83 selects session 0x03 and asks for no
    // positive answer.
    const uint8_t session = req[1] & uint8_t(~kSuppressPositive);
    if (session != 0x01 && session != 0x03) return negative(req[0], kNrcSubFunctionNotSupported);
    session_ = session;
    std::vector<uint8_t> r{uint8_t(req[0] + kPositiveResponseOffset), session};
    r.insert(r.end(), std::begin(kSessionTiming), std::end(kSessionTiming));
    return Reply{r, (req[1] & kSuppressPositive) != 0};
}

CUdsResponder::Reply CUdsResponder::readDataByIdentifier(const std::vector<uint8_t>& req) {
    // One service byte plus two per DID gives valid lengths 3, 5, 7 and so on.
    if (req.size() < 3 || (req.size() - 1) % 2 != 0) return negative(req[0], kNrcIncorrectLength);
    std::vector<uint8_t> r{uint8_t(req[0] + kPositiveResponseOffset)};
    for (size_t i = 1; i + 1 < req.size(); i += 2) {
        const uint16_t did = uint16_t(req[i] << 8 | req[i + 1]);
        const auto it = dids_.find(did);
        // One unknown DID refuses the whole request; data gathered for earlier DIDs is dropped.
        if (it == dids_.end()) return negative(req[0], kNrcRequestOutOfRange);
        // Checked before appending, so r never grows past the limit.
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
    // Only 0x00 and 0x80 pass.
    if ((req[1] & uint8_t(~kSuppressPositive)) != 0)
        return negative(req[0], kNrcSubFunctionNotSupported);
    return Reply{std::vector<uint8_t>{uint8_t(req[0] + kPositiveResponseOffset), 0x00},
                 (req[1] & kSuppressPositive) != 0};
}

} // namespace simecu
