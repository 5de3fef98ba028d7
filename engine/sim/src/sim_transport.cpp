// The scripted ISO 15765 transport: one state per protocol channel, reactions that run on the
// channel's engine-task runs, and the indications a real transport gives the core.
//
// The lock is never held while the core is called: the core calls back into the transport
// (TP_SetUdsState from the confirmation), and tests may inspect it from its callbacks. Every
// change of a channel's reaction takes a new generation number, so that a step that called the
// core goes on only when nothing replaced the reaction meanwhile.
#include "engsim/SimClock.h"
#include "engsim/SimTransport.h"

#include "pdu_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace engsim {
namespace {

constexpr uint16_t SIM_TP_LINKS = 200; // ISO 15765 links 0 to 199
// Marks an identifier that is not set.
constexpr uint32_t SIM_NO_ID = 0xFFFFFFFFu;
// The most data an ISO 15765 single frame carries on classic CAN; longer answers need a first
// frame.
constexpr size_t SIM_SINGLE_FRAME_MAX = 7;
constexpr size_t SIM_REQUEST_LOG_MAX = 10000; // a long-running engine keeps the latest only
// Tied to the copy in SimChannelInfo, so that describe() can copy the whole set.
constexpr size_t SIM_TL_SIZE = sizeof(SimChannelInfo::transportSet);

// The reaction being played on a channel. It waits for its confirmation, then works through
// r.events; waited starts again from 0 at each step.
struct ActiveReaction {
    SimReaction r;
    bool confirming = true; // the confirmation is still to come
    bool armed = true;      // answers to a functional request wait for its confirmation
    // Links the reactions of sibling channels to the functional request that started them.
    uint64_t triggerSeq = 0;
    size_t next = 0;     // the next event
    uint32_t waited = 0; // runs waited for the current step
    // Keeps the start-of-message indication to one per event, although the event is looked at
    // again on later runs.
    bool startReported = false;
};

// Everything kept for one channel. It is reachable from both g_states and the channel's
// protocolState, and the two must agree for it to count as valid.
struct TpState {
    ProtocolChannel* owner = nullptr;
    uint64_t created = 0;
    uint16_t link = 0;
    uint32_t uridIndex = 0, uridCount = 0;
    uint32_t urid = VCI_URID_NONE;
    uint32_t requestId = SIM_NO_ID, usdtId = SIM_NO_ID, uudtId = SIM_NO_ID;
    uint8_t requestFormat = 0, usdtFormat = 0, uudtFormat = 0;
    uint8_t requestExtAddr = 0, usdtExtAddr = 0, uudtExtAddr = 0;
    bool hasTl = false;
    uint8_t tl[SIM_TL_SIZE] = {};
    // TP_ubDataReq sets waiting, runReaction turns that into ready or error, and TP_ubUdsDataInd
    // collects the result and returns to idle. The core can also set it through TP_SetUdsState.
    uint8_t uds = SIM_UDS_IDLE;
    uint16_t err = 0;
    uint16_t rxLength = 0;
    uint32_t rxTimestamp = VCI_TIMESTAMP_NONE;
    uint32_t rxId = SIM_NO_ID;
    uint8_t rx[SIM_TP_BUFFER_SIZE] = {};
    // Reactions prepared for the coming requests, one per request, oldest first.
    std::deque<SimReaction> script;
    std::optional<ActiveReaction> active;
    // Changed by renew() whenever the reaction is replaced or ended; callCore compares it.
    uint64_t gen = 0;
    bool open = false;
    bool testerPresent = false;
    uint32_t taskRuns = 0, resets = 0;
    uint32_t delivered = 0, consumed = 0, rejected = 0, ignored = 0;
};

// Guards all the globals below and the contents of every TpState. It is not recursive, so code
// that holds it must not call a public function of this file.
std::mutex g_transportMutex;
std::unordered_map<const ProtocolChannel*, TpState*> g_states;
std::vector<SimRule> g_rules;
std::deque<SimRequest> g_requests;
// One counter for all channels: a state freed and made again at the same address still gets a
// different generation.
uint64_t g_nextGen = 1;
uint64_t g_nextSeq = 1;
uint64_t g_created = 0;

uint32_t now32() {
    return uint32_t(SimClock::nowUs());
}

void renew(TpState* s) {
    s->gen = g_nextGen++;
}

// The channel's state; with create, made for a channel of an ISO 15765 link that has none.
// A channel holding another protocol's state gets none.
TpState* stateOf(ProtocolChannel* ch, bool create) {
    if (!ch) return nullptr;
    auto it = g_states.find(ch);
    if (it != g_states.end()) {
        // Both links must agree. The map alone could hand the old state to a new channel that
        // happens to have the same address.
        if (ch->protocolState == it->second) return it->second;
        // The channel's memory was reused without TP_vFreeState: the old state is nobody's.
        delete it->second;
        g_states.erase(it);
    }
    // A non-null protocolState here belongs to another protocol and must not be overwritten.
    if (!create || ch->protocolState || ch->link >= SIM_TP_LINKS) return nullptr;
    TpState* s = new TpState;
    s->owner = ch;
    s->link = ch->link;
    s->created = ++g_created;
    renew(s);
    ch->protocolState = s;
    g_states[ch] = s;
    return s;
}

// Read access for inspection. It creates nothing, but like the other overload it drops a stale
// state.
const TpState* stateOf(const ProtocolChannel* ch) {
    return stateOf(const_cast<ProtocolChannel*>(ch), false);
}

// Logs refused requests as well. length keeps the size asked for, while bytes holds at most the
// buffer size; a null channel is logged with link 0xFFFF.
void record(const ProtocolChannel* ch, const uint8_t* data, uint32_t length, uint8_t mode,
            bool accepted, bool unconfirmed) {
    SimRequest r{
        ch ? ch->link : uint16_t(0xFFFF), ch, {}, length, mode, accepted, unconfirmed, now32()};
    if (data) r.bytes.assign(data, data + std::min<uint32_t>(length, SIM_TP_BUFFER_SIZE));
    if (g_requests.size() >= SIM_REQUEST_LOG_MAX) g_requests.pop_front();
    g_requests.push_back(std::move(r));
}

// The reaction of a channel to a request: its script first, then the rules.
std::optional<SimReaction> takeReaction(TpState* s, const uint8_t* data, uint32_t length) {
    // A scripted reaction is used up by one request. Rules stay and can match again, and the first
    // match in file order wins.
    if (!s->script.empty()) {
        SimReaction r = std::move(s->script.front());
        s->script.pop_front();
        return r;
    }
    for (const SimRule& rule : g_rules)
        if (ruleMatches(rule, data, length, s->usdtId)) return rule.reaction;
    return std::nullopt;
}

// A functional request reaches every ECU of the link: the other channels answer too, once
// the request is confirmed.
void startSiblings(TpState* sender, const uint8_t* data, uint32_t length, uint64_t seq) {
    // Each sibling takes its reaction now, which uses up a script entry even if it turns out to be
    // a refusal or has no events. A reaction that is kept replaces the one the sibling was
    // running.
    for (auto& entry : g_states) {
        TpState* s = entry.second;
        if (s == sender || s->link != sender->link) continue;
        std::optional<SimReaction> r = takeReaction(s, data, length);
        if (!r || !r->accepted || r->events.empty()) continue;
        ActiveReaction a;
        a.r = std::move(*r);
        // A sibling sent nothing itself, so the core gets no confirmation on its channel. Its
        // state is left alone: unless the core has set it to waiting, its answers are ignored.
        a.confirming = false;
        a.armed = false;
        a.triggerSeq = seq;
        s->active = std::move(a);
        renew(s);
    }
}

// Releases the reactions that startSiblings parked for this request. Their delays count from here
// and not from the request.
void armSiblings(uint64_t seq) {
    for (auto& entry : g_states) {
        TpState* s = entry.second;
        if (s->active && !s->active->armed && s->active->triggerSeq == seq) {
            s->active->armed = true;
            s->active->waited = 0;
        }
    }
}

// Decides whether an event is announced with a start-of-message indication. Unless the event says
// otherwise, size decides: 7 bytes are not announced, 8 are.
bool wantsStart(const SimEvent& ev) {
    if (ev.kind != SimEvent::Kind::Answer) return false;
    switch (ev.startOfMsg) {
    case SimStartOfMsg::Always:
        return true;
    case SimStartOfMsg::Never:
        return false;
    default:
        return ev.bytes.size() > SIM_SINGLE_FRAME_MAX;
    }
}

uint32_t defaultReceiveId(const TpState* s) {
    return s->usdtId != SIM_NO_ID ? s->usdtId : s->uudtId;
}

// Delays run from the previous event, so the wait count is cleared with each step.
void advance(ActiveReaction& a) {
    ++a.next;
    a.waited = 0;
    a.startReported = false;
}

// Calls into the core without the lock; true when the channel's reaction is still the one that
// made the call.
template <class F>
bool callCore(std::unique_lock<std::mutex>& lock, ProtocolChannel* ch, TpState*& s, F call) {
    // Noted before the lock is released; from then on a callback may send, reset, close or free
    // the channel.
    uint64_t gen = s->gen;
    lock.unlock();
    call();
    lock.lock();
    // Looked up again by channel because s may have been deleted. After a false result the caller
    // must touch neither s nor references into its reaction.
    TpState* now = stateOf(ch, false);
    if (now != s || now->gen != gen) return false;
    s = now;
    return true;
}

// One engine-task run of a channel's reaction.
void runReaction(std::unique_lock<std::mutex>& lock, ProtocolChannel* ch, TpState* s) {
    // Each pass takes one step. A return ends this run, while continue goes straight on, so steps
    // without a delay can happen in the same run.
    for (;;) {
        if (!s->active || !s->active->armed) return;
        ActiveReaction& a = *s->active;
        if (a.confirming) {
            // With confirmAfterRuns 2, two runs only count and the third confirms.
            if (a.r.confirm && a.waited < a.r.confirmAfterRuns) {
                ++a.waited;
                return;
            }
            // Cleared before the call, since TP_ubDataReq refuses a request as busy while it is
            // set, and the core may send the next one from the confirmation.
            a.confirming = false;
            a.waited = 0;
            // Done even when the reaction suppresses the confirmation, as the siblings would
            // otherwise stay parked.
            armSiblings(a.triggerSeq);
            if (!a.r.confirm) continue;
            uint32_t ts = now32();
            if (!callCore(lock, ch, s, [&] { PDU_HandleTPDataCon(ch, ts); })) return;
            continue;
        }
        // All events are played. The state is left as it is, so an answer that is ready can still
        // be collected and an unanswered request stays waiting.
        if (a.next >= a.r.events.size()) {
            s->active.reset();
            renew(s);
            return;
        }
        const SimEvent& ev = a.r.events[a.next];
        bool start = wantsStart(ev);
        // Announces a long answer ahead of its data. With afterRuns 5 and startLeadRuns 2 this
        // holds from waited 3 on, two runs early. A lead longer than the delay is cut to it, which
        // also keeps the sum from wrapping.
        if (start && !a.startReported && s->uds == SIM_UDS_WAITING &&
            a.waited + std::min(ev.startLeadRuns, ev.afterRuns) >= ev.afterRuns) {
            a.startReported = true;
            uint32_t ts = now32();
            if (!callCore(lock, ch, s, [&] { PDU_HandleTPStartOfMsgInd(ch, ts); })) return;
            continue;
        }
        if (a.waited < ev.afterRuns) {
            ++a.waited;
            return;
        }
        // The answer before this one waits to be collected; so does this step.
        if (s->uds == SIM_UDS_READY) return;
        // The failure is left for TP_ubUdsDataInd to report. The error code must be copied before
        // the reset, which destroys ev.
        if (ev.kind == SimEvent::Kind::Failure) {
            s->uds = SIM_UDS_ERROR;
            s->err = ev.protErr;
            s->active.reset();
            renew(s);
            return;
        }
        uint16_t len = uint16_t(std::min<size_t>(ev.bytes.size(), SIM_TP_BUFFER_SIZE));
        // An answer counts only while the channel waits for one; an empty answer is ignored as
        // well.
        if (s->uds != SIM_UDS_WAITING || len == 0) {
            ++s->ignored;
            // Copied for the message, which is written without the lock, when s may no longer be
            // read.
            uint16_t link = s->link;
            int uds = s->uds;
            advance(a);
            lock.unlock();
            PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                                "%d answer ignored, channel %p not waiting (state %d)", link,
                                static_cast<void*>(ch), uds);
            lock.lock();
            // This step is already finished, so no generation check is needed: the loop goes on
            // with whatever reaction the channel has now.
            s = stateOf(ch, false);
            if (!s) return;
            continue;
        }
        // An event may name its own identifier; otherwise the configured response identifier is
        // used.
        uint32_t receiveId = ev.receiveId.value_or(defaultReceiveId(s));
        std::memcpy(s->rx, ev.bytes.data(), len);
        if (start && !a.startReported) {
            a.startReported = true;
            uint32_t ts = now32();
            if (!callCore(lock, ch, s, [&] { PDU_HandleTPStartOfMsgInd(ch, ts); })) return;
        }
        const uint8_t* rx = s->rx;
        // 0x7F opens a UDS negative response. The core sees it first and may deal with it itself;
        // the channel then keeps waiting for the next event. If it does not take it, the answer is
        // matched like any other.
        if (rx[0] == 0x7F) {
            bool taken = false;
            if (!callCore(lock, ch, s, [&] { taken = PDU_HandleTPNegativeResponse(ch, len, rx); }))
                return;
            if (taken) {
                ++s->consumed;
                advance(*s->active);
                continue;
            }
        }
        uint32_t acceptanceId = 0;
        bool matched = false;
        // Copied because the call below runs without the lock.
        uint32_t urid = s->urid;
        if (!callCore(lock, ch, s, [&] {
                matched = PDU_HandleExpectedResponses(ch, urid, len, rx, &acceptanceId);
            }))
            return;
        // A matched answer is held until TP_ubUdsDataInd collects it, and later events wait for
        // that. An unmatched one is only counted, and the channel keeps waiting, so the next event
        // can still be delivered.
        if (matched) {
            s->rxLength = len;
            s->rxTimestamp = now32();
            s->rxId = receiveId;
            s->uds = SIM_UDS_READY;
            ch->uniqueRespId = s->urid;
            ch->acceptanceId = acceptanceId;
            ++s->delivered;
        } else {
            ++s->rejected;
        }
        advance(*s->active);
    }
}

// Drops the running reaction and any uncollected result, but keeps the queued script. The new
// generation makes a step that is inside a core call give up when it returns.
void stopReaction(TpState* s) {
    s->active.reset();
    s->uds = SIM_UDS_IDLE;
    s->err = 0;
    s->rxLength = 0;
    renew(s);
}

SimChannelInfo describe(const TpState* s) {
    SimChannelInfo i;
    i.exists = true;
    i.link = s->link;
    i.uridIndex = s->uridIndex;
    i.uridCount = s->uridCount;
    i.urid = s->urid;
    i.requestId = s->requestId;
    i.usdtResponseId = s->usdtId;
    i.uudtResponseId = s->uudtId;
    i.requestFormat = s->requestFormat;
    i.usdtFormat = s->usdtFormat;
    i.uudtFormat = s->uudtFormat;
    i.requestExtAddr = s->requestExtAddr;
    i.usdtExtAddr = s->usdtExtAddr;
    i.uudtExtAddr = s->uudtExtAddr;
    i.hasTransportSet = s->hasTl;
    std::memcpy(i.transportSet, s->tl, sizeof(i.transportSet));
    i.udsState = s->uds;
    i.open = s->open;
    i.testerPresent = s->testerPresent;
    i.busy = s->active.has_value();
    i.queuedReactions = s->script.size();
    i.taskRuns = s->taskRuns;
    i.resets = s->resets;
    i.answersDelivered = s->delivered;
    i.answersConsumed = s->consumed;
    i.answersRejected = s->rejected;
    i.answersIgnored = s->ignored;
    return i;
}

} // namespace

// Creates the state if needed, so a test can queue reactions before the channel is opened. False
// means that the channel cannot have an ISO 15765 state.
bool SimTransport::script(ProtocolChannel* ch, SimReaction reaction) {
    std::lock_guard lock(g_transportMutex);
    TpState* s = stateOf(ch, true);
    if (!s) return false;
    s->script.push_back(std::move(reaction));
    return true;
}

bool SimTransport::answerNext(ProtocolChannel* ch, std::vector<uint8_t> answer,
                              uint32_t afterRuns) {
    return script(ch, SimReaction::accept().answer(std::move(answer), afterRuns));
}

// The first answer comes without delay and the others runsBetween runs after the one before: three
// answers with 2 get the delays 0, 2 and 2.
bool SimTransport::answerNextWith(ProtocolChannel* ch, std::vector<std::vector<uint8_t>> answers,
                                  uint32_t runsBetween) {
    SimReaction r = SimReaction::accept();
    for (size_t i = 0; i < answers.size(); ++i)
        r.answer(std::move(answers[i]), i == 0 ? 0 : runsBetween);
    return script(ch, std::move(r));
}

bool SimTransport::refuseNext(ProtocolChannel* ch, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (!script(ch, SimReaction::refusal())) return false;
    return true;
}

bool SimTransport::failNext(ProtocolChannel* ch, uint16_t protErr, uint32_t afterRuns) {
    return script(ch, SimReaction::accept().fail(protErr, afterRuns));
}

void SimTransport::clearScript(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, false)) s->script.clear();
}

// Replaces the whole set. Reactions already running hold their own copy and are not affected.
void SimTransport::setRules(std::vector<SimRule> rules) {
    std::lock_guard lock(g_transportMutex);
    g_rules = std::move(rules);
}

// All or nothing: a read error, an oversized file or a single bad line leaves the current rules in
// force. The file is read and parsed before the lock is taken.
bool SimTransport::loadRulesFile(const char* path, std::vector<std::string>* errors) {
    auto fail = [&](const std::string& why) {
        if (errors) errors->push_back(why);
        return false;
    };
    if (!path) return fail("no file name");
    FILE* f = fopen(path, "rb");
    if (!f) return fail(std::string("cannot open: ") + strerror(errno));
    std::string text;
    char buf[65536];
    size_t n;
    bool tooLarge = false;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        // Tested before appending, so the text in memory never exceeds the limit.
        if (text.size() + n > SIM_RULE_MAX_FILE) {
            tooLarge = true;
            break;
        }
        text.append(buf, n);
    }
    // Must be asked before fclose, which ends the life of the stream.
    bool readError = ferror(f) != 0;
    fclose(f);
    if (tooLarge) return fail("file larger than 4 MiB");
    if (readError) return fail("cannot read the file");
    SimRuleSet set = parseRules(text);
    if (!set.errors.empty()) {
        if (errors) errors->insert(errors->end(), set.errors.begin(), set.errors.end());
        return false;
    }
    setRules(std::move(set.rules));
    return true;
}

size_t SimTransport::ruleCount() {
    std::lock_guard lock(g_transportMutex);
    return g_rules.size();
}

std::vector<SimRequest> SimTransport::requests() {
    std::lock_guard lock(g_transportMutex);
    return {g_requests.begin(), g_requests.end()};
}

void SimTransport::clearRequests() {
    std::lock_guard lock(g_transportMutex);
    g_requests.clear();
}

SimChannelInfo SimTransport::info(const ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    const TpState* s = stateOf(ch);
    return s ? describe(s) : SimChannelInfo{};
}

// Several channels can hold the same link and index; the one whose state was created last wins.
// Null when there is none.
ProtocolChannel* SimTransport::channel(uint16_t link, uint32_t index) {
    std::lock_guard lock(g_transportMutex);
    const TpState* best = nullptr;
    for (auto& entry : g_states) {
        const TpState* s = entry.second;
        if (s->link == link && s->uridIndex == index && (!best || s->created > best->created))
            best = s;
    }
    return best ? best->owner : nullptr;
}

// Clears scripts, reactions, counters, rules and the log, but keeps the states with their
// identifiers, parameters and open flag. The generation counter runs on, so a step caught inside a
// core call still notices the change.
void SimTransport::reset() {
    std::lock_guard lock(g_transportMutex);
    for (auto& entry : g_states) {
        TpState* s = entry.second;
        s->script.clear();
        stopReaction(s);
        s->testerPresent = false;
        s->taskRuns = s->resets = 0;
        s->delivered = s->consumed = s->rejected = s->ignored = 0;
    }
    g_rules.clear();
    g_requests.clear();
}

} // namespace engsim

using engsim::g_transportMutex;
using engsim::stateOf;
using engsim::TpState;

void TP_vOpen(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, true)) s->open = true;
}

// The state itself survives with its identifiers and script; TP_vFreeState deletes it.
void TP_vClose(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, false)) {
        s->open = false;
        s->testerPresent = false;
        engsim::stopReaction(s);
    }
}

// Copies SIM_TL_SIZE bytes, so tl must point to at least that many. A null set keeps the old one.
void TP_SetComParams(ProtocolChannel* ch, const uint8_t* tl) {
    if (!tl) return;
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, true)) {
        std::memcpy(s->tl, tl, sizeof(s->tl));
        s->hasTl = true;
    }
}

void TP_SetURID_TABLE_ENTRY(ProtocolChannel* ch, uint32_t index, uint32_t count,
                            const uint8_t* entry) {
    bool created = false;
    uint16_t link = 0;
    {
        std::lock_guard lock(g_transportMutex);
        // Looked up first without creating, to learn whether this call makes the state. The
        // message about it is written after the lock is released.
        TpState* s = stateOf(ch, false);
        if (!s) {
            s = stateOf(ch, true);
            created = s != nullptr;
        }
        if (!s) return;
        link = s->link;
        s->uridIndex = index;
        s->uridCount = count;
        // Without a record only index and count change; the identifiers stay.
        if (entry) {
            // The 22-byte record in wire order: URID, then address, format and identifier of
            // the request, the USDT response and the UUDT response.
            s->urid = VCI_uiGetBe32(entry + 0);
            s->requestExtAddr = entry[4];
            s->requestFormat = entry[5];
            s->requestId = VCI_uiGetBe32(entry + 6);
            s->usdtExtAddr = entry[10];
            s->usdtFormat = entry[11];
            s->usdtId = VCI_uiGetBe32(entry + 12);
            s->uudtExtAddr = entry[16];
            s->uudtFormat = entry[17];
            s->uudtId = VCI_uiGetBe32(entry + 18);
        }
    }
    if (created) PDU_PutUserMsg_INFO(0, "%d creating new TP_Channel", link);
}

// Starts a request. It returns once the reaction is set up, and the confirmation and answers
// follow from TP_vTask. Refusals are logged with record() and return false.
bool TP_ubDataReq(const uint8_t* data, ProtocolChannel* ch, uint32_t length, uint8_t requestMode) {
    enum class Refusal { None, NoChannel, TooLong, Busy, Scripted };
    std::unique_lock lock(g_transportMutex);
    TpState* s = stateOf(ch, true);
    Refusal why = Refusal::None;
    std::optional<engsim::SimReaction> r;
    // The order matters: the reaction is taken last, so a request refused as invalid, too long or
    // busy does not use up a script entry. An empty request takes none either.
    if (!s || (length > 0 && !data))
        why = Refusal::NoChannel;
    else if (length > engsim::SIM_TP_BUFFER_SIZE)
        why = Refusal::TooLong;
    // A request still waiting for its confirmation keeps the transport busy.
    else if (s->active && s->active->confirming && s->active->r.confirm)
        why = Refusal::Busy;
    else if (length > 0 && (r = engsim::takeReaction(s, data, length)) && !r->accepted)
        why = Refusal::Scripted;
    engsim::record(ch, data, length, requestMode, why == Refusal::None, false);
    if (why != Refusal::None) {
        lock.unlock();
        int link = ch ? ch->link : 0;
        if (why == Refusal::NoChannel)
            PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d warning: protocolChannel == NULL", link);
        else if (why == Refusal::TooLong)
            PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR, "%d request rejected , buffer %d > %d", link,
                                int(length), int(engsim::SIM_TP_BUFFER_SIZE));
        else
            PDU_PutUserMsg_INFO(PDU_TRACE_TP_ERROR,
                                "%d TP layer rejected request, TP_ubDataReq %d, requestmode %d ",
                                link, why == Refusal::Busy ? 1 : 0, int(requestMode));
        return false;
    }
    if (length == 0) return true; // nothing to send
    engsim::ActiveReaction a;
    // When neither script nor rule applies, the request is accepted with the default reaction.
    a.r = r ? std::move(*r) : engsim::SimReaction::accept();
    a.triggerSeq = engsim::g_nextSeq++;
    uint64_t seq = a.triggerSeq;
    // Replaces a reaction that is past its confirmation, dropping the answers it had left.
    s->active = std::move(a);
    s->uds = engsim::SIM_UDS_WAITING; // the request is on its way; answers may come
    s->err = 0;
    engsim::renew(s);
    if (requestMode == engsim::SIM_TP_REQMODE_FUNCTIONAL)
        engsim::startSiblings(s, data, length, seq);
    return true;
}

// Only logged: it starts no reaction and changes no state. It counts as accepted when there is
// data that fits a single frame.
void TP_vTransmitUnconfirmed(ProtocolChannel* ch, const uint8_t* data, uint8_t length) {
    std::lock_guard lock(g_transportMutex);
    engsim::record(ch, data, length, 0, data && length <= engsim::SIM_SINGLE_FRAME_MAX, true);
}

// Drives the simulation: every delay in a reaction is counted in calls of this function for the
// channel.
void TP_vTask(ProtocolChannel* ch, uint8_t /*flag*/) {
    std::unique_lock lock(g_transportMutex);
    TpState* s = stateOf(ch, false);
    if (!s) return;
    ++s->taskRuns;
    engsim::runReaction(lock, ch, s);
}

// Hands over a result once and returns the channel to idle. An answer returns its length, a
// failure returns PDU_IND_FAILURE in both the result and length, and 0 means nothing is ready.
// Each output pointer may be null.
uint16_t TP_ubUdsDataInd(uint16_t* length, ProtocolChannel* ch, uint16_t* protErr,
                         uint32_t* timestamp, uint32_t* receiveId) {
    uint16_t len = 0, err = 0;
    uint32_t ts = VCI_TIMESTAMP_NONE, id = engsim::SIM_NO_ID;
    uint16_t result = 0;
    {
        std::lock_guard lock(g_transportMutex);
        TpState* s = stateOf(ch, false);
        if (s && s->uds == engsim::SIM_UDS_READY) {
            len = s->rxLength;
            ts = s->rxTimestamp;
            id = s->rxId;
            result = len;
            // Going idle also lets runReaction move on to the next event. The bytes stay in rx for
            // TP_pubRxData.
            s->uds = engsim::SIM_UDS_IDLE;
        } else if (s && s->uds == engsim::SIM_UDS_ERROR) {
            len = PDU_IND_FAILURE;
            err = s->err;
            result = PDU_IND_FAILURE;
            s->uds = engsim::SIM_UDS_IDLE;
            s->err = 0;
        }
    }
    if (length) *length = len;
    if (protErr) *protErr = err;
    if (timestamp) *timestamp = ts;
    if (receiveId) *receiveId = id;
    return result;
}

// Changes the state only. The reaction and its generation stay, so the core can call this from a
// confirmation without cancelling the answers.
void TP_SetUdsState(ProtocolChannel* ch, uint8_t state) {
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, true)) s->uds = state;
}

void TP_reset(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, false)) {
        engsim::stopReaction(s);
        ++s->resets;
    }
}

void TP_StartTesterPresent(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, true)) s->testerPresent = true;
}

void TP_StopTesterPresent(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    if (TpState* s = stateOf(ch, false)) s->testerPresent = false;
}

// The pointer leads into the channel's state and is valid until that is freed. The next answer
// accepted for a waiting channel overwrites the bytes.
const uint8_t* TP_pubRxData(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    TpState* s = stateOf(ch, false);
    return s ? s->rx : nullptr;
}

// Gives the configured response identifier, USDT before UUDT, and not the one of the last answer,
// which TP_ubUdsDataInd reports.
uint32_t TP_uiRxId(ProtocolChannel* ch) {
    std::lock_guard lock(g_transportMutex);
    TpState* s = stateOf(ch, false);
    if (!s) return PDU_RXID_NONE_MARK;
    uint32_t id = engsim::defaultReceiveId(s);
    return id == engsim::SIM_NO_ID ? PDU_RXID_NONE_MARK : id;
}

void TP_vFreeState(ProtocolChannel* ch) {
    if (!ch) return;
    std::lock_guard lock(g_transportMutex);
    auto it = engsim::g_states.find(ch);
    if (it == engsim::g_states.end()) return;
    // Cleared only if it is still ours; the channel may meanwhile hold another protocol's state.
    if (ch->protocolState == it->second) ch->protocolState = nullptr;
    delete it->second;
    engsim::g_states.erase(it);
}

const PDU_tProtocolOps SIM_stIso15765Ops = {PDU_ISO15765_CORE_OPS};
