// What the transport double does with one request: accept or refuse it, confirm it, and the
// answers and failures that follow. Used by SimTransport's scripts and by the rules of a
// scripted ECU (SimRules.h).
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace engsim {

enum class SimStartOfMsg : uint8_t {
    Auto, // for answers longer than one single frame (7 bytes), as a first frame announces them
    Always,
    Never,
};

struct SimEvent {
    enum class Kind : uint8_t { Answer, Failure };
    Kind kind = Kind::Answer;
    std::vector<uint8_t> bytes; // the answer (1 to 4095 bytes)
    uint32_t afterRuns = 0;     // engine-task runs after the previous step
    SimStartOfMsg startOfMsg = SimStartOfMsg::Auto;
    uint32_t startLeadRuns = 0;        // the start of the message comes this many runs earlier
    std::optional<uint32_t> receiveId; // default: the channel's USDT response identifier
    uint16_t protErr = 0;              // Failure: the protocol error, 0 = time-out
};

// What one request gets. Built fluently: SimReaction::accept().confirmAfter(2).answer({0x50,
// 0x01}).
struct SimReaction {
    bool accepted = true; // false: TP_ubDataReq refuses the request
    bool confirm = true;  // false: the request is never confirmed
    uint32_t confirmAfterRuns = 0;
    std::vector<SimEvent> events;

    static SimReaction accept() { return {}; }
    static SimReaction refusal() {
        SimReaction r;
        r.accepted = false;
        return r;
    }
    SimReaction& confirmAfter(uint32_t runs) {
        confirm = true;
        confirmAfterRuns = runs;
        return *this;
    }
    SimReaction& unconfirmed() {
        confirm = false;
        return *this;
    }
    SimReaction& answer(std::vector<uint8_t> bytes, uint32_t afterRuns = 0) {
        SimEvent e;
        e.bytes = std::move(bytes);
        e.afterRuns = afterRuns;
        events.push_back(std::move(e));
        return *this;
    }
    SimReaction& answer(SimEvent e) {
        e.kind = SimEvent::Kind::Answer;
        events.push_back(std::move(e));
        return *this;
    }
    SimReaction& fail(uint16_t protErr = 0, uint32_t afterRuns = 0) {
        SimEvent e;
        e.kind = SimEvent::Kind::Failure;
        e.protErr = protErr;
        e.afterRuns = afterRuns;
        events.push_back(std::move(e));
        return *this;
    }
};

} // namespace engsim
