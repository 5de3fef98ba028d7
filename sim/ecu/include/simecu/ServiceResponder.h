// What a simulated ECU answers to a complete request, and when, whatever its service set: the
// set's own services (builtIn of a derived class) under fixed answers to exact request bytes,
// negative-response sequences and a response delay. Pure: no transport, no clock. The UDS
// responder and the KWP2000 service set are the two sets; every simulated ECU (ISO 15765,
// TP 2.0, TP 1.6, K-Line) drives one of them.
//
// Negative-response sequences: 0x78 (response pending) sends `count` 7F SID 78, `spacingMs`
// apart, then the answer `spacingMs` after the last one (each gap counted from the end of the
// previous answer on the bus, so that it is a lower bound); once a 78 went out the positive
// answer is sent even when suppressed. Any other NRC (0x21 busy, 0x23 routine not complete:
// the tester repeats) answers `count` requests in a row with 7F SID NRC, each `spacingMs` after
// the request, and the next one normally. A sequence without a service skips requests that get
// no answer (a suppressed tester present); `rounds` is how often it runs (0: always). A
// functional request gets no negative response 11, 12, 31, 7E or 7F, so that ECUs that lack a
// service stay quiet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simecu {

// What both service sets answer with: a positive answer's SID is the request's plus 0x40.
constexpr uint8_t kPositiveResponseOffset = 0x40;
constexpr uint8_t kSidTesterPresent = 0x3E;
constexpr uint8_t kUdsNegativeResponse = 0x7F;
constexpr uint8_t kNrcServiceNotSupported = 0x11;
constexpr uint8_t kNrcSubFunctionNotSupported = 0x12;
constexpr uint8_t kNrcIncorrectLength = 0x13;
constexpr uint8_t kNrcResponseTooLong = 0x14;
constexpr uint8_t kNrcBusyRepeatRequest = 0x21;
constexpr uint8_t kNrcRoutineNotComplete = 0x23;
constexpr uint8_t kNrcRequestOutOfRange = 0x31;
constexpr uint8_t kNrcResponsePending = 0x78;

struct NrcSequence {
    uint8_t nrc = kNrcResponsePending;
    uint16_t count = 1;
    uint32_t spacingMs = 0;
    std::optional<uint8_t> service; // only requests of this service
    uint16_t rounds = 1;            // 0: every matching request
};

// Text form: NRC:COUNT:SPACING_MS[:SERVICE][@ROUNDS], NRC and SERVICE hex ("78:3:100").
bool parseNrcSequence(std::string_view text, NrcSequence& out, std::string& why);

// One answer, `afterUs` after the request completed (the first) or after the previous answer
// was sent (the others).
struct UdsAnswer {
    uint64_t afterUs = 0;
    std::vector<uint8_t> data;
    bool continued = false; // a part of a longer answer: more parts follow (TP 2.0 marks it)
};

// An answer in parts: each but the last announces a continuation, `gapMs` after the previous.
struct AnswerParts {
    std::vector<uint8_t> request;
    std::vector<std::vector<uint8_t>> parts;
    uint32_t gapMs = 0;
};

// Text form: REQ=PART+PART[+PART...][@GAP_MS], the bytes in hex ("2101=6101AA+6101BB@50").
bool parseAnswerParts(std::string_view text, size_t maxMessage, AnswerParts& out, std::string& why);

class CServiceResponder {
  public:
    virtual ~CServiceResponder() = default;

    // What goes out for a complete request, in order (may be nothing).
    std::vector<UdsAnswer> handle(const std::vector<uint8_t>& request, bool functional);

    // A fixed answer to exactly these request bytes (1..maxMessage() each); false when out of
    // range.
    bool setAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer);
    // No answer at all to exactly these request bytes.
    bool setNoAnswer(const std::vector<uint8_t>& request);
    bool removeAnswer(const std::vector<uint8_t>& request);
    void clearAnswers() {
        answers_.clear();
        parts_.clear();
    }
    // The answer to exactly these request bytes in parts (1..maxMessage() bytes each); the
    // negative-response sequences and the delay apply to the first part as to any answer.
    bool setAnswerParts(const AnswerParts& p);

    void queueNrc(const NrcSequence& s) { nrcs_.push_back({s, 0}); }
    void clearNrcs() { nrcs_.clear(); }
    void setResponseDelayMs(uint32_t ms) { delayUs_ = uint64_t(ms) * 1000u; }

    // The longest message the set's transport carries.
    size_t maxMessage() const { return maxMessage_; }

  protected:
    struct Reply {
        std::optional<std::vector<uint8_t>> data; // none: no answer at all
        bool suppressed = false; // a positive answer the tester asked us not to send
    };

    explicit CServiceResponder(size_t maxMessage) : maxMessage_(maxMessage) {}
    CServiceResponder(const CServiceResponder&) = default;
    CServiceResponder& operator=(const CServiceResponder&) = default;

    // The answer of the set's own services to a non-empty request.
    virtual Reply builtIn(const std::vector<uint8_t>& req) = 0;
    static Reply negative(uint8_t sid, uint8_t nrc);
    static Reply positive(std::vector<uint8_t> data, bool suppressed = false) {
        return Reply{std::move(data), suppressed};
    }
    // The scripting part of a configuration: answers (an empty answer: none at all), NRC
    // sequences and the delay.
    void takeScript(const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& a,
                    const std::vector<NrcSequence>& nrcs, uint32_t responseDelayMs,
                    const std::vector<AnswerParts>& parts = {});

  private:
    struct ActiveNrc {
        NrcSequence seq;
        uint16_t given = 0; // NRC answers of the current round (repeat NRCs)
    };
    void finishRound(size_t index);

    size_t maxMessage_;
    std::map<std::vector<uint8_t>, std::optional<std::vector<uint8_t>>> answers_;
    std::map<std::vector<uint8_t>, AnswerParts> parts_;
    std::vector<ActiveNrc> nrcs_;
    uint64_t delayUs_ = 0;
};

} // namespace simecu
