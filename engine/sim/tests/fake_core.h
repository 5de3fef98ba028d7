// A stand-in for the engine core's transport indications: records every call and answers the
// way the test sets it up, so that the transport double can be tested without the core.
#pragma once
#include "pdu_engine.h"

#include <cstdint>
#include <string>
#include <vector>

struct CoreCall {
    enum Kind { DataCon, StartOfMsg, Expected, Negative } kind;
    const ProtocolChannel* channel;
    uint32_t timestamp;       // DataCon, StartOfMsg
    uint32_t receiveId;       // Expected: the URID handed over
    std::vector<uint8_t> data; // Expected, Negative
};

struct FakeCore {
    std::vector<CoreCall> calls;
    std::vector<std::string> traces;
    // What the indications do.
    bool expectAnswers = true;     // DataCon sets the channel waiting (3) or idle (0)
    bool matchAnswers = true;      // Expected: the answer matches
    uint32_t acceptanceId = 7;
    bool consumePending = true;    // Negative: 0x7F xx 0x78 is taken
    std::vector<bool> matchQueue;  // when not empty: the results of the next Expected calls

    size_t count(CoreCall::Kind kind) const;
    void clear() { *this = FakeCore{}; }
};

extern FakeCore g_core;
