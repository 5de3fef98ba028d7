// The diagnostic services of the simulated ECU: what it answers to a complete request, and when
// (relative to the request). Pure: no transport, no clock.
//
// Built in: DiagnosticSessionControl 10 01 / 10 03 -> 50 xx 00 32 01 F4 (P2 50 ms, P2* 5 s),
// ReadDataByIdentifier 22 (one or more DIDs; F190 the VIN, 0100 a 300-byte record by default),
// TesterPresent 3E 00 -> 7E 00. Bit 0x80 of the sub-function suppresses the positive response.
// Anything else: 7F SID 11. Wrong lengths: 7F SID 13; unknown sub-functions 7F SID 12; unknown
// DIDs 7F 22 31; answers above 4095 bytes 7F 22 14. Scripted answers (exact request bytes)
// take precedence over all of it. A functional request gets no negative response 11, 12, 31,
// 7E or 7F, so that ECUs that lack a service stay quiet.
//
// Negative-response sequences: 0x78 (response pending) sends `count` 7F SID 78, `spacingMs`
// apart, then the answer `spacingMs` after the last one (each gap counted from the end of the
// previous answer on the bus, so that it is a lower bound); once a 78 went out the positive
// answer is sent even when suppressed. Any other NRC (0x21 busy, 0x23 routine not complete:
// the tester repeats) answers `count` requests in a row with 7F SID NRC, each `spacingMs` after
// the request, and the next one normally. A sequence without a service skips requests that get
// no answer (a suppressed tester present); `rounds` is how often it runs (0: always).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simecu {

constexpr uint8_t kUdsNegativeResponse = 0x7F;
constexpr uint8_t kNrcServiceNotSupported = 0x11;
constexpr uint8_t kNrcSubFunctionNotSupported = 0x12;
constexpr uint8_t kNrcIncorrectLength = 0x13;
constexpr uint8_t kNrcResponseTooLong = 0x14;
constexpr uint8_t kNrcBusyRepeatRequest = 0x21;
constexpr uint8_t kNrcRoutineNotComplete = 0x23;
constexpr uint8_t kNrcRequestOutOfRange = 0x31;
constexpr uint8_t kNrcResponsePending = 0x78;

constexpr uint16_t kDidVin = 0xF190;
constexpr uint16_t kDidRecord = 0x0100;
constexpr size_t kRecordLength = 300;
constexpr size_t kUdsMaxMessage = 4095;
constexpr const char* kDefaultVin = "SMECUTEST12345678";

struct NrcSequence {
    uint8_t nrc = kNrcResponsePending;
    uint16_t count = 1;
    uint32_t spacingMs = 0;
    std::optional<uint8_t> service; // only requests of this service
    uint16_t rounds = 1;            // 0: every matching request
};

// Text form: NRC:COUNT:SPACING_MS[:SERVICE][@ROUNDS], NRC and SERVICE hex ("78:3:100").
bool parseNrcSequence(std::string_view text, NrcSequence& out, std::string& why);

struct UdsResponderConfig {
    std::string vin = kDefaultVin; // 17 characters
    uint32_t responseDelayMs = 0;  // before the first answer to a request
    std::vector<NrcSequence> nrcs;
    std::map<uint16_t, std::vector<uint8_t>> dids; // beside (or in place of) F190 and 0100
    // Fixed answers to exact request bytes; an empty answer means no answer at all.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> answers;
};

// One answer, `afterUs` after the request completed (the first) or after the previous answer
// was sent (the others).
struct UdsAnswer {
    uint64_t afterUs = 0;
    std::vector<uint8_t> data;
};

class CUdsResponder {
  public:
    explicit CUdsResponder(const UdsResponderConfig& config = {});

    // What goes out for a complete request, in order (may be nothing).
    std::vector<UdsAnswer> handle(const std::vector<uint8_t>& request, bool functional);

    // A fixed answer to exactly these request bytes (1..4095 each); false when out of range.
    bool setAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer);
    // No answer at all to exactly these request bytes.
    bool setNoAnswer(const std::vector<uint8_t>& request);
    bool removeAnswer(const std::vector<uint8_t>& request);
    void clearAnswers() { answers_.clear(); }

    // The data of a DID for ReadDataByIdentifier (up to 4092 bytes).
    bool setDid(uint16_t did, const std::vector<uint8_t>& data);
    bool removeDid(uint16_t did) { return dids_.erase(did) > 0; }
    const std::map<uint16_t, std::vector<uint8_t>>& dids() const { return dids_; }

    void queueNrc(const NrcSequence& s) { nrcs_.push_back({s, 0}); }
    void clearNrcs() { nrcs_.clear(); }
    void setResponseDelayMs(uint32_t ms) { delayUs_ = uint64_t(ms) * 1000u; }

    uint8_t session() const { return session_; }

    // The 300-byte record served at DID 0100 by default: byte i is i & 0xFF.
    static std::vector<uint8_t> defaultRecord();

  private:
    struct Reply {
        std::optional<std::vector<uint8_t>> data; // none: no answer at all
        bool suppressed = false; // a positive answer the tester asked us not to send
    };
    struct ActiveNrc {
        NrcSequence seq;
        uint16_t given = 0; // NRC answers of the current round (repeat NRCs)
    };

    Reply builtIn(const std::vector<uint8_t>& req);
    Reply sessionControl(const std::vector<uint8_t>& req);
    Reply readDataByIdentifier(const std::vector<uint8_t>& req);
    Reply testerPresent(const std::vector<uint8_t>& req);
    static Reply negative(uint8_t sid, uint8_t nrc);
    void finishRound(size_t index);

    std::map<std::vector<uint8_t>, std::optional<std::vector<uint8_t>>> answers_;
    std::map<uint16_t, std::vector<uint8_t>> dids_;
    std::vector<ActiveNrc> nrcs_;
    uint64_t delayUs_ = 0;
    uint8_t session_ = 0x01;
};

} // namespace simecu
