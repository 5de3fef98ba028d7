/*
 * Holds the state behind the engine and transport functions that the code under test links
 * against. Tests fill the links through addChannel, and getControlerNumber, PDU_iNumChannels and
 * PDU_pstChannel answer from them. In the other direction, traces and transport calls are appended
 * to recorders, which tests read as copies. All of it is global, so a test has to call reset
 * before it starts, and channel pointers from before a reset are no longer valid.
 */
#include "FakeCore.h"

#include "can_ifc.h"
#include "engine_main.h"
#include "pdu_engine.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>

namespace fakecore {
namespace {

struct Link {
    uint8_t controller = 0;
    std::vector<ProtocolChannel*> channels;
};

Link links[PDU_NUM_LINKS];
// Owns the channels while the links hold plain pointers, so dropping a channel from its link does
// not free it.
std::deque<std::unique_ptr<ProtocolChannel>> owned;
std::vector<std::string> traceLog;
std::vector<TpCall> calls;
uint32_t tickRestUs = 0;

} // namespace

ProtocolChannel* addChannel(uint8_t link, uint8_t controller) {
    owned.push_back(std::make_unique<ProtocolChannel>());
    ProtocolChannel* ch = owned.back().get();
    ch->link = link;
    // The controller belongs to the link, so this also changes it for channels added earlier.
    links[link].controller = controller;
    links[link].channels.push_back(ch);
    return ch;
}

void dropChannel(ProtocolChannel* ch) {
    auto& v = links[ch->link].channels;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == ch) {
            // Erasing invalidates the iterator, so the search has to end here.
            v.erase(it);
            return;
        }
}

void setController(uint8_t link, uint8_t controller) { links[link].controller = controller; }

std::vector<std::string> traces() { return traceLog; }

int traceCount(const std::string& part) {
    int n = 0;
    for (const std::string& t : traceLog)
        if (t.find(part) != std::string::npos)
            ++n;
    return n;
}

void clearTraces() { traceLog.clear(); }
std::vector<TpCall> tpCalls() { return calls; }
void clearTpCalls() { calls.clear(); }
void setTickRestUs(uint32_t us) { tickRestUs = us; }

void reset() {
    for (Link& l : links)
        l = Link{};
    owned.clear();
    traceLog.clear();
    calls.clear();
    tickRestUs = 0;
}

} // namespace fakecore

using fakecore::TpCall;

uint8_t getControlerNumber(uint8_t link) { return fakecore::links[link].controller; }

int32_t PDU_iNumChannels(uint8_t link) {
    return int32_t(fakecore::links[link].channels.size());
}

ProtocolChannel* PDU_pstChannel(uint8_t link, int32_t index) {
    auto& v = fakecore::links[link].channels;
    // The negative case is tested before the conversion to size_t, which would turn -1 into a huge
    // index.
    return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : nullptr;
}

bool PDU_PutUserMsg_INFO(int, const char* fmt, ...) {
    // Longer traces are cut to 511 characters.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fakecore::traceLog.emplace_back(text);
    return false;
}

uint32_t ENG_uiTickRestUs() { return fakecore::tickRestUs; }

uint8_t TP_vCanDataInd(const uint8_t* data, ProtocolChannel* ch, uint8_t dlc, uint32_t id,
                       uint32_t timestamp) {
    // The bytes are copied, so the record stays valid after the caller reuses its buffer; data
    // must hold at least dlc bytes.
    fakecore::calls.push_back(
        TpCall{TpCall::DataInd, ch, dlc, id, std::vector<uint8_t>(data, data + dlc), timestamp});
    return 0;
}

void TP_vCanDataCon(const uint8_t* data, ProtocolChannel* ch, uint32_t timestamp) {
    // No length or identifier is passed in, so 8 bytes are copied and the id is recorded as 0.
    fakecore::calls.push_back(
        TpCall{TpCall::DataCon, ch, 8, 0, std::vector<uint8_t>(data, data + 8), timestamp});
}

void TP_vCanRemoteFrameInd(ProtocolChannel* ch, uint8_t dlc, uint32_t id, uint32_t timestamp) {
    fakecore::calls.push_back(TpCall{TpCall::RemoteInd, ch, dlc, id, {}, timestamp});
}
