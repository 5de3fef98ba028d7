/*
 * Plays the part of the core for the transport: the four indications and the trace output append
 * to the global g_core and take their return values from its settings. A test sets the fields
 * first, runs the transport, then reads calls and traces, which keep growing until clear()
 * replaces the whole object.
 */
#include "fake_core.h"

#include <cstdarg>
#include <cstdio>

FakeCore g_core;

size_t FakeCore::count(CoreCall::Kind kind) const {
    size_t n = 0;
    for (const CoreCall& c : calls)
        n += c.kind == kind;
    return n;
}

void PDU_HandleTPDataCon(ProtocolChannel* ch, uint32_t timestamp) {
    g_core.calls.push_back({CoreCall::DataCon, ch, timestamp, 0, {}});
    TP_SetUdsState(ch, g_core.expectAnswers ? 3 : 0);
}

void PDU_HandleTPStartOfMsgInd(ProtocolChannel* ch, uint32_t timestamp) {
    g_core.calls.push_back({CoreCall::StartOfMsg, ch, timestamp, 0, {}});
}

bool PDU_HandleExpectedResponses(ProtocolChannel* ch, uint32_t receiveId, uint16_t length,
                                 const uint8_t* data, uint32_t* acceptanceId) {
    g_core.calls.push_back({CoreCall::Expected, ch, 0, receiveId, {data, data + length}});
    bool match = g_core.matchAnswers;
    // A queued result replaces matchAnswers for this call and is used up: {false, true} rejects
    // one answer, accepts the next, then matchAnswers applies again.
    if (!g_core.matchQueue.empty()) {
        match = g_core.matchQueue.front();
        g_core.matchQueue.erase(g_core.matchQueue.begin());
    }
    // On a mismatch the caller's *acceptanceId stays untouched.
    if (match)
        *acceptanceId = g_core.acceptanceId;
    return match;
}

bool PDU_HandleTPNegativeResponse(ProtocolChannel* ch, uint16_t length, const uint8_t* answer) {
    g_core.calls.push_back({CoreCall::Negative, ch, 0, 0, {answer, answer + length}});
    // The length is tested before answer[2] is read, so shorter answers are never read past their
    // end; 7F 22 78 is taken, 7F 22 31 is not.
    return g_core.consumePending && length == 3 && answer[2] == 0x78;
}

bool PDU_PutUserMsg_INFO(int /*level*/, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 characters is cut off, so a test can only compare that much of a trace.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_core.traces.emplace_back(buf);
    return true;
}
