/*
 * Stands in for the engine core so that platform and transport code can run in tests without it.
 * Tests build links and channels through the fakecore functions. The core entry points below then
 * either answer from that setup or return fixed values, and several also append what they were
 * called with to g_core or to file-level lists for later inspection. All of this state is global,
 * so fakecore::reset() has to run before a test that needs a clean start and the recording row
 * installed.
 */
#include "FakeCore.h"

#include "engine_main.h"
#include "pdu_iso15765.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>

FakeCore g_core;

size_t FakeCore::count(CoreCall::Kind kind) const {
    size_t n = 0;
    for (const CoreCall& c : calls)
        n += c.kind == kind;
    return n;
}

namespace fakecore {
namespace {

struct Link {
    uint8_t controller = 0;
    std::vector<ProtocolChannel*> channels;
};

Link links[PDU_NUM_LINKS];
// Owns the channels, while a link's list holds plain pointers to them. Growing the deque moves
// only the unique_ptrs, so a pointer handed out by addChannel stays valid until reset().
std::deque<std::unique_ptr<ProtocolChannel>> owned;
std::vector<TpCall> calls;
uint32_t tickRestUs = 0;
std::vector<uint32_t> levelMasks;

constexpr uint32_t CAN_ID_29BIT = 0x80000000u; // as the Linux CAN layer marks a 29-bit key

// Folds the identifier width into the key, so equal numbers of different width stay distinct:
// 11-bit 0x123 stays 0x123, 29-bit 0x123 becomes 0x80000123.
uint32_t keyOf(const PDU_tCanFrame& f) {
    return f.is29Bit ? (f.id | CAN_ID_29BIT) : f.id;
}

void recordDataInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    calls.push_back(TpCall{TpCall::DataInd, ch, f.length, keyOf(f),
                           std::vector<uint8_t>(f.data, f.data + f.length), f.timestamp});
}

// Unlike an indication, a confirmation is recorded with a fixed length of 8 and key 0, whatever
// the frame's length and identifier, so tests can't check those two here.
void recordDataCon(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    calls.push_back(
        TpCall{TpCall::DataCon, ch, 8, 0, std::vector<uint8_t>(f.data, f.data + 8), f.timestamp});
}

void recordRemoteInd(ProtocolChannel* ch, const PDU_tCanFrame& f) {
    calls.push_back(TpCall{TpCall::RemoteInd, ch, f.length, keyOf(f), {}, f.timestamp});
}

const PDU_tProtocolOps recordingRow = {
    .vCanDataInd = recordDataInd,
    .vCanDataCon = recordDataCon,
    .vCanRemoteFrameInd = recordRemoteInd,
};

} // namespace

// The controller belongs to the link, so adding a second channel with another controller changes
// it for the first one too.
ProtocolChannel* addChannel(uint8_t link, uint8_t controller) {
    owned.push_back(std::make_unique<ProtocolChannel>());
    ProtocolChannel* ch = owned.back().get();
    ch->link = link;
    links[link].controller = controller;
    links[link].channels.push_back(ch);
    return ch;
}

// Only unlists the channel. The object stays in owned, so recorded calls that point to it can
// still be compared.
void dropChannel(ProtocolChannel* ch) {
    auto& v = links[ch->link].channels;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (*it == ch) {
            v.erase(it);
            return;
        }
}

void setController(uint8_t link, uint8_t controller) {
    links[link].controller = controller;
}

std::vector<std::string> traces() {
    return g_core.traces;
}

// Counts matching traces, not occurrences: a trace containing the part twice adds one.
int traceCount(const std::string& part) {
    int n = 0;
    for (const std::string& t : g_core.traces)
        if (t.find(part) != std::string::npos) ++n;
    return n;
}

void clearTraces() {
    g_core.traces.clear();
}
std::vector<TpCall> tpCalls() {
    return calls;
}
void clearTpCalls() {
    calls.clear();
}
void setTickRestUs(uint32_t us) {
    tickRestUs = us;
}
std::vector<uint32_t> traceLevelMasks() {
    return levelMasks;
}

// Links are emptied before the channels are freed, so no list is left with dangling pointers.
void reset() {
    for (Link& l : links)
        l = Link{};
    owned.clear();
    g_core.clear();
    calls.clear();
    tickRestUs = 0;
    levelMasks.clear();
    PDU_apstProtocolOps[VCI_PROT_ISO15765] = &recordingRow;
}

} // namespace fakecore

// ---- the core's functions the platforms call ----

void PDU_vSetTraceLevels(uint32_t mask) {
    fakecore::levelMasks.push_back(mask);
}

// Text beyond 511 characters is cut off, because vsnprintf keeps one byte for the terminator.
bool PDU_PutUserMsg_INFO(int /*level*/, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    g_core.traces.emplace_back(text);
    return false;
}

uint8_t getControlerNumber(uint8_t link) {
    return fakecore::links[link].controller;
}

int32_t PDU_iNumChannels(uint8_t link) {
    return int32_t(fakecore::links[link].channels.size());
}

ProtocolChannel* PDU_pstChannel(uint8_t link, int32_t index) {
    auto& v = fakecore::links[link].channels;
    // The sign is tested before the cast, since -1 as size_t would be a huge index.
    return index >= 0 && size_t(index) < v.size() ? v[size_t(index)] : nullptr;
}

uint32_t ENG_uiTickRestUs() {
    return fakecore::tickRestUs;
}

// The link records the K-Line channel reads (the primitive's receive cycles).
PduLink pdu_links[PDU_NUM_LINKS];
uint32_t PDU_getP2Max(uint8_t) {
    return 0;
}

uint32_t gethCop(uint8_t) {
    return PDU_NO_HCOP;
}
uint32_t PDU_GetStatus(uint8_t) {
    return PDU_LINK_OPEN;
}
uint8_t* PDU_GetTransportParams(uint8_t) {
    return nullptr;
}
bool PDU_ApplyIdFilter(uint8_t, uint32_t) {
    return true;
}
bool PDU_isRawMode(uint8_t) {
    return false;
}
bool PDU_bRawCanSequence(uint8_t) {
    return false;
}
// TP20_vRowTask passes this on as its advance flag, so timers run by default.
bool timerValid = true;
void PDU_HandleRemoteFrameInd(uint8_t, uint8_t, uint32_t) {}

void PDU_HandleTPDataCon(ProtocolChannel* ch, uint32_t timestamp) {
    g_core.calls.push_back({CoreCall::DataCon, ch, timestamp, 0, {}});
    // Only an ISO 15765 channel carries the transport state this answers.
    if (ch && VCI_ubLinkProtocol(uint8_t(ch->link)) == VCI_PROT_ISO15765)
        TP_SetUdsState(ch, g_core.expectAnswers ? PDU_APP_WAITING : PDU_APP_IDLE);
}

void PDU_HandleTPStartOfMsgInd(ProtocolChannel* ch, uint32_t timestamp) {
    g_core.calls.push_back({CoreCall::StartOfMsg, ch, timestamp, 0, {}});
}

// Queued results are used up first, then matchAnswers applies: with {false, true} queued and
// matchAnswers false, three calls return false, true, false. acceptanceId is written only on a
// match.
bool PDU_HandleExpectedResponses(ProtocolChannel* ch, uint32_t receiveId, uint16_t length,
                                 const uint8_t* data, uint32_t* acceptanceId) {
    g_core.calls.push_back({CoreCall::Expected, ch, 0, receiveId, {data, data + length}});
    bool match = g_core.matchAnswers;
    if (!g_core.matchQueue.empty()) {
        match = g_core.matchQueue.front();
        g_core.matchQueue.erase(g_core.matchQueue.begin());
    }
    if (match) *acceptanceId = g_core.acceptanceId;
    return match;
}

bool PDU_HandleTPNegativeResponse(ProtocolChannel* ch, uint16_t length, const uint8_t* answer) {
    g_core.calls.push_back({CoreCall::Negative, ch, 0, 0, {answer, answer + length}});
    // The length test comes first, so answer[2] is not read from a shorter answer. With
    // consumePending set, 7F 22 78 gives true and 7F 22 31 gives false.
    return g_core.consumePending && length == 3 && answer[2] == 0x78;
}

// The TP 2.0 row's further calls into the core; its behaviour is tested on its own port.
void PDU_FinalizeCops(uint8_t) {}
bool PDU_HandleTP20orTP16NegativeResponse(ProtocolChannel*, uint16_t) {
    return false;
}
void PDU_ResetP2MaxTimer(uint8_t) {}
// The TP 1.6 row's KWP2000 helpers; the module is tested on its own port.
uint8_t GetKW2000HeaderLength(uint8_t) {
    return 1;
}
uint8_t CheckZWKeyBytes(uint8_t, uint8_t) {
    return 1;
}
