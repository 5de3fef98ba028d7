// The engine core as the platforms' unit tests see it, in place of the real one: links with
// their controller and channels, a recorder of traces, recorders of the transport indications
// (answering as the test sets them up), and an ISO 15765 row that records the frames the CAN
// layer hands over. Tests of the simulation's transport use g_core, tests of the Linux platform
// the fakecore functions; both share one trace log.
#pragma once
#include "pdu_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- the transport indications ----
struct CoreCall {
    enum Kind { DataCon, StartOfMsg, Expected, Negative } kind;
    const ProtocolChannel* channel;
    uint32_t timestamp;        // DataCon, StartOfMsg
    uint32_t receiveId;        // Expected: the URID handed over
    std::vector<uint8_t> data; // Expected, Negative
};

struct FakeCore {
    std::vector<CoreCall> calls;
    std::vector<std::string> traces;
    // What the indications do.
    bool expectAnswers = true; // DataCon sets the channel waiting (3) or idle (0)
    bool matchAnswers = true;  // Expected: the answer matches
    uint32_t acceptanceId = 7;
    bool consumePending = true;   // Negative: 0x7F xx 0x78 is taken
    std::vector<bool> matchQueue; // when not empty: the results of the next Expected calls

    size_t count(CoreCall::Kind kind) const;
    void clear() { *this = FakeCore{}; }
};

extern FakeCore g_core;

// ---- links, traces and the frames of the ISO 15765 row ----
namespace fakecore {

// A new channel of the link, which uses the controller.
ProtocolChannel* addChannel(uint8_t link, uint8_t controller);
// The channel no longer belongs to its link (its memory stays valid for the test).
void dropChannel(ProtocolChannel* ch);
void setController(uint8_t link, uint8_t controller);

std::vector<std::string> traces();
// Traces that contain part.
int traceCount(const std::string& part);
void clearTraces();

struct TpCall {
    enum Kind { DataInd, DataCon, RemoteInd } kind;
    ProtocolChannel* ch;
    uint8_t dlc;
    uint32_t id; // as handed over (with CAN_ID_29BIT on indications)
    std::vector<uint8_t> data;
    uint32_t timestamp;
};
std::vector<TpCall> tpCalls();
void clearTpCalls();

void setTickRestUs(uint32_t us);
// The masks handed to PDU_vSetTraceLevels, oldest first.
std::vector<uint32_t> traceLevelMasks();
// Every link without channels on controller 0, nothing recorded, and the recording row in
// place of the platform's ISO 15765 row.
void reset();

} // namespace fakecore
