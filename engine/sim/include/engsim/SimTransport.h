// The scripted ISO 15765 transport of the simulation platform (the TP_ operations of
// pdu_iso15765.h, the simulation's ISO 15765 row), and the API through which tests program it.
//
// Every protocol channel of an ISO 15765 link (links 0 to 199) gets a transport state, made by
// TP_SetURID_TABLE_ENTRY or on first use and freed by TP_vFreeState. It holds the identifiers of
// the channel's URID record, a 4095-byte receive buffer and a queue of reactions: each request
// that TP_ubDataReq accepts takes the next reaction of its channel. Without a queued reaction
// the first matching rule of a rule file answers (SimRules.h; the engine program loads one from
// ENGSIM_SCRIPT); without a rule the request is accepted and confirmed and nothing answers.
//
// A reaction runs on the channel's engine-task runs (its TP_vTask calls), the way a real
// transport runs on its own: the confirmation (PDU_HandleTPDataCon) comes confirmAfterRuns runs
// after the request, 0 meaning the run in which it was sent; each event comes afterRuns runs
// after the step before it. An answer is handed to the core as a transport does it:
//   - optionally the start of the message first (PDU_HandleTPStartOfMsgInd);
//   - an answer beginning with 0x7F goes to PDU_HandleTPNegativeResponse, which may consume it
//     (0x21, 0x23, 0x78 handling);
//   - otherwise PDU_HandleExpectedResponses (channel, URID, length, data, &acceptanceId)
//     decides; a match becomes the channel's complete answer, delivered by TP_ubUdsDataInd
//     (length, protocol error 0, time stamp, the CAN identifier it came on); the channel's
//     uniqueRespId and acceptanceId are set. An answer that matches nothing is dropped.
// Answers are only taken while the channel waits for one (TP_SetUdsState 3, or from the moment
// a request goes out); an answer that comes while the channel is idle is ignored and counted.
// While a delivered answer waits to be collected, the next event waits too. A failure event
// makes TP_ubUdsDataInd report PDU_IND_FAILURE with its protocol error (0 = time-out) and ends
// the reaction. A new request, TP_reset and TP_vClose end the reaction in progress; a request
// that comes while the one before still waits for its confirmation is refused (busy).
//
// A functional request (request mode 2) is seen by every channel of the link: each other
// channel with a queued reaction (or a matching rule) answers with that reaction's events,
// counted from the request's confirmation.
//
// Time stamps come from SimClock. Everything runs on the engine's thread; the API may be called
// from another thread between engine-task runs.
#pragma once
#include "engsim/SimReaction.h"
#include "engsim/SimRules.h"

#include "pdu_iso15765.h"
#include "pdu_link.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engsim {

constexpr uint32_t SIM_TP_BUFFER_SIZE = 4095;
constexpr uint8_t SIM_TP_REQMODE_FUNCTIONAL = 2;

// States of a channel as the core sees them (TP_SetUdsState, TP_ubUdsDataInd).
enum : uint8_t {
    SIM_UDS_IDLE = 0,
    SIM_UDS_READY = 1,   // a complete answer waits to be collected
    SIM_UDS_WAITING = 3, // a request is under way, answers are taken
    SIM_UDS_ERROR = 4,   // a failure waits to be collected
};

// One request handed to the transport.
struct SimRequest {
    uint16_t link;
    const ProtocolChannel* channel;
    std::vector<uint8_t> bytes; // at most 4095 (length tells the size asked for)
    uint32_t length;
    uint8_t requestMode; // 1 physical, 2 functional (0 for unconfirmed frames)
    bool accepted;
    bool unconfirmed; // TP_vTransmitUnconfirmed
    uint32_t timestamp;
};

struct SimChannelInfo {
    bool exists = false;
    uint16_t link = 0;
    uint32_t uridIndex = 0;
    uint32_t uridCount = 0;
    uint32_t urid = 0xFFFFFFFEu;
    uint32_t requestId = 0xFFFFFFFFu;
    uint32_t usdtResponseId = 0xFFFFFFFFu;
    uint32_t uudtResponseId = 0xFFFFFFFFu;
    uint8_t requestFormat = 0, usdtFormat = 0, uudtFormat = 0;
    uint8_t requestExtAddr = 0, usdtExtAddr = 0, uudtExtAddr = 0;
    bool hasTransportSet = false;
    uint8_t transportSet[46] = {};
    uint8_t udsState = SIM_UDS_IDLE;
    bool open = false;
    bool testerPresent = false;
    bool busy = false; // a reaction is in progress
    size_t queuedReactions = 0;
    uint32_t taskRuns = 0;
    uint32_t resets = 0;
    uint32_t answersDelivered = 0; // matched an expected response
    uint32_t answersConsumed = 0;  // taken by the negative-response handling
    uint32_t answersRejected = 0;  // matched no expected response
    uint32_t answersIgnored = 0;   // came while the channel was not waiting
};

class SimTransport {
  public:
    // Queues a reaction for the next request of the channel (first in, first out). Creates the
    // channel's transport state when it has none; false for channels of other protocols.
    static bool script(ProtocolChannel* ch, SimReaction reaction);
    // Shorthands: one answer; several answers runsBetween apart (e.g. 0x78s, then the positive
    // answer); refuse the next count requests; a failure.
    static bool answerNext(ProtocolChannel* ch, std::vector<uint8_t> answer,
                           uint32_t afterRuns = 0);
    static bool answerNextWith(ProtocolChannel* ch, std::vector<std::vector<uint8_t>> answers,
                               uint32_t runsBetween = 0);
    static bool refuseNext(ProtocolChannel* ch, uint32_t count = 1);
    static bool failNext(ProtocolChannel* ch, uint16_t protErr = 0, uint32_t afterRuns = 0);
    static void clearScript(ProtocolChannel* ch);

    // Rules for requests without a queued reaction (replacing the loaded ones).
    static void setRules(std::vector<SimRule> rules);
    // Parses a rule file (SimRules.h) and uses its good rules; false when it cannot be read.
    // Bad lines are reported in errors and ignored.
    static bool loadRulesFile(const char* path, std::vector<std::string>* errors = nullptr);
    static size_t ruleCount();

    // The requests given to the transport (refused ones too), oldest first; the latest 10000.
    static std::vector<SimRequest> requests();
    static void clearRequests();

    static SimChannelInfo info(const ProtocolChannel* ch);
    // The channel the transport knows as URID entry index of a link, or null.
    static ProtocolChannel* channel(uint16_t link, uint32_t index);
    // Clears scripts, reactions in progress, rules, records and counters of every channel.
    static void reset();
};

} // namespace engsim

// The ISO 15765 row of the simulation's protocol table.
extern const PDU_tProtocolOps SIM_stIso15765Ops;
