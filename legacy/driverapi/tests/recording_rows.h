// Back-end rows that record each call (the slot's name and its arguments) and give a result
// the test chose per slot. Every slot that a test fills here stands for its back-end.
#pragma once
#include "legacydrv/tl_backend_rows.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace legacytest {

// Holds both directions of a recorded slot: the calls that came in and the results and bytes to
// hand back, each looked up by the slot's name. One mutex guards all of it, because driver threads
// call the slots while the test reads the log.
class CallLog {
  public:
    // The recorders are plain functions without an object, so they reach the log through this one
    // instance. It outlives each test, which is why `RecordingRows` clears it at both ends of its
    // life.
    static CallLog& instance() {
        static CallLog log;
        return log;
    }
    // Builds one line such as `TLVCIStopResponseThread(p7f10)` or `name(1,2,0)`, with each
    // argument written by the matching `text` overload. The line is finished before the lock is
    // taken, so the mutex is held only for the append.
    template <class... A> void add(const char* slot, const A&... args) {
        std::ostringstream line;
        line << slot << "(";
        // Empty for the first argument and a comma from then on, so the list has no leading or
        // trailing comma.
        const char* sep = "";
        ((line << sep << text(args), sep = ","), ...);
        (void)sep; // a slot without arguments
        line << ")";
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(line.str());
    }
    // Returns a copy, since another thread may append and reallocate the vector at the same
    // moment.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    // The result a slot gives: the next scripted one, else the one set, else the default (0
    // unless set).
    int result(const char* slot) {
        std::lock_guard<std::mutex> g(m_);
        auto q = scripted_.find(slot);
        // A used-up queue stays in the map, so it has to be tested for being empty as well as for
        // being present. With `script` {3, -1} and `setResult` 1, the calls get 3, -1, 1, 1 and so
        // on.
        if (q != scripted_.end() && !q->second.empty()) {
            const int r = q->second.front();
            q->second.pop_front();
            return r;
        }
        auto it = results_.find(slot);
        return it == results_.end() ? defaultResult_ : it->second;
    }
    // Reaches only slots without a result of their own. The two ring set-ups keep the 1 that the
    // `RecordingRows` constructor gives them.
    void setDefaultResult(int result) {
        std::lock_guard<std::mutex> g(m_);
        defaultResult_ = result;
    }
    // Bytes a reading slot hands out, one scripted block per call (none: it hands out nothing).
    void scriptBytes(const std::string& slot, std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> g(m_);
        bytes_[slot].push_back(std::move(bytes));
    }
    std::vector<uint8_t> nextBytes(const std::string& slot) {
        std::lock_guard<std::mutex> g(m_);
        auto q = bytes_.find(slot);
        // An empty vector stands for nothing scripted; the reading slots then leave the caller's
        // buffer as it was.
        if (q == bytes_.end() || q->second.empty()) return {};
        std::vector<uint8_t> b = std::move(q->second.front());
        q->second.pop_front();
        return b;
    }
    // Replaces an earlier value and holds for all later calls, once the results queued by `script`
    // are used up.
    void setResult(const std::string& slot, int result) {
        std::lock_guard<std::mutex> g(m_);
        results_[slot] = result;
    }
    // Results the slot gives one by one before the one set.
    void script(const std::string& slot, std::initializer_list<int> results) {
        std::lock_guard<std::mutex> g(m_);
        // Appends, so a second `script` call for the same slot continues the first instead of
        // replacing it.
        scripted_[slot].insert(scripted_[slot].end(), results);
    }
    // The calls of one slot.
    std::vector<std::string> callsOf(const std::string& slot) {
        std::lock_guard<std::mutex> g(m_);
        // The opening bracket is part of the comparison, so asking for `SIACSlaveRunning` does not
        // also return the calls of `SIACSlaveRunning2`.
        std::vector<std::string> of;
        for (const std::string& c : calls_)
            if (c.compare(0, slot.size() + 1, slot + "(") == 0) of.push_back(c);
        return of;
    }
    // Forgets the calls made so far, keeps the results.
    void clearCalls() {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
    }
    // Drops scripted results and the default too, so results have to be set after it. The
    // `RecordingRows` constructor clears first and only then sets the ring set-ups to 1.
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
        results_.clear();
        scripted_.clear();
        bytes_.clear();
        defaultResult_ = 0;
    }
    // How a pointer argument is written: "p" and its value in hex, null as "0".
    static std::string text(const void* p) {
        // Pointers to objects of other types arrive here by conversion to `const void*`. That
        // includes `const char*`, which prefers this overload to the string one and is logged as
        // an address, so text has to be passed as a `std::string`.
        if (!p) return "0";
        std::ostringstream s;
        s << "p" << std::hex << reinterpret_cast<uintptr_t>(p);
        return s.str();
    }
    static std::string text(unsigned long long v) { return std::to_string(v); }
    static std::string text(uint32_t v) { return std::to_string(v); }
    static std::string text(uint16_t v) { return std::to_string(v); }
    // Narrower integers such as `uint8_t` and `int16_t` are promoted to `int` and land here, so a
    // byte is logged as a number and not as a character.
    static std::string text(int v) { return std::to_string(v); }
    // Lets a recorder pass text it has already formatted, such as the output of `bytes`, into the
    // line unchanged.
    static std::string text(const std::string& s) { return s; }
    // Bytes as "[0a 01 ff]".
    static std::string bytes(const void* data, size_t n) {
        static const char* hex = "0123456789abcdef";
        std::string out = "[";
        const auto* b = static_cast<const uint8_t*>(data);
        // A length of 0 gives "[]" without touching `data`, so a null pointer is fine in that
        // case.
        for (size_t i = 0; i < n; ++i) {
            if (i) out += ' ';
            // High half first: 0x1f becomes '1' from 0x1f >> 4 and 'f' from 0x1f & 15 = 15.
            out += hex[b[i] >> 4];
            out += hex[b[i] & 15];
        }
        return out + "]";
    }

  private:
    // Guards all the fields below. The public methods lock it themselves and it is not recursive,
    // so a method holding it must not call another one that locks.
    std::mutex m_;
    std::vector<std::string> calls_;
    std::map<std::string, int> results_;
    // The front is the next result to give; `result` removes it, so each one is used once.
    std::map<std::string, std::deque<int>> scripted_;
    std::map<std::string, std::deque<std::vector<uint8_t>>> bytes_;
    int defaultResult_ = 0;
};

namespace rec {

// Logs the call first and then fetches the result, which is converted to the slot's type: a result
// of -1 set for a `uint16_t` slot comes back as 65535.
template <class R, class... A> R call(const char* slot, const A&... args) {
    CallLog::instance().add(slot, args...);
    return R(CallLog::instance().result(slot));
}

// Written out by hand because this slot takes a `mode` that the transmit slots of the macro below
// don't have. The data pointers are logged as addresses, so a test can check which buffer was
// passed but not what it held.
inline uint16_t TLACTransmit(TLChannelContext* ch, uint16_t n, const uint8_t* cc, const uint8_t* d,
                             uint16_t l, const uint8_t* d2, uint16_t l2, uint16_t mode) {
    return call<uint16_t>("TLACTransmit", ch, n, cc, d, l, d2, l2, mode);
}
// Makes one function per transmit slot of this shared signature; `#name` gives the log the same
// spelling as the function, so the two cannot drift apart.
#define LEGACYTEST_TRANSMIT(name)                                                                  \
    inline uint16_t name(TLChannelContext* ch, uint16_t n, const uint8_t* cc, const uint8_t* d,    \
                         uint16_t l, const uint8_t* d2, uint16_t l2) {                             \
        return call<uint16_t>(#name, ch, n, cc, d, l, d2, l2);                                     \
    }
LEGACYTEST_TRANSMIT(TLVCITransmitFrame)
LEGACYTEST_TRANSMIT(TLVCITransmitMessage)
LEGACYTEST_TRANSMIT(TLDTransmitFrame)
LEGACYTEST_TRANSMIT(TLDTransmitMessage)
LEGACYTEST_TRANSMIT(TLFSTransmitFrame)
LEGACYTEST_TRANSMIT(TLFSTransmitMessage)
#undef LEGACYTEST_TRANSMIT

#define LEGACYTEST_VOLTAGE(name)                                                                   \
    inline int name(TLDeviceContext* device, uint16_t* mv) {                                       \
        *mv = 12000;                                                                               \
        return call<int>(#name, device);                                                           \
    }
LEGACYTEST_VOLTAGE(SIACGetBatteryVoltage)
LEGACYTEST_VOLTAGE(SIQuasarGetBatteryVoltage)
LEGACYTEST_VOLTAGE(SIDGetBatteryVoltage)
LEGACYTEST_VOLTAGE(SIFSGetBatteryVoltage)
#undef LEGACYTEST_VOLTAGE

// ---- resources ----

// The ring sizes in bytes that the ring set-ups report (CAN1, CAN2, UART1, UART2).
inline uint32_t g_ringSizes[TL_MONS] = {1800, 900, 800, 400};
// Reports null as the base address with each size, so code using these rings can rely on the sizes
// only. `g_ringSizes` is read at every set-up, so a test that changes it has to do so before the
// set-up and put it back afterwards.
inline void reportRings(TLDprRingDesc rings[TL_MONS]) {
    for (int m = 0; m < TL_MONS; ++m)
        rings[m] = TLDprRingDesc{nullptr, g_ringSizes[m]};
}
inline uint16_t TLACInitDprRings(uint8_t* window, uint16_t channels, uint8_t** area,
                                 uint8_t** transferAreas, TLDprRingDesc rings[TL_MONS]) {
    // The outputs are filled whatever result the test chose, and both areas are the window itself.
    // Only the window and the channel count reach the log.
    reportRings(rings);
    *area = window;
    *transferAreas = window;
    return call<uint16_t>("TLACInitDprRings", window, channels);
}
// Works like the DPR set-up above but has no transfer areas to report.
inline uint16_t DPRBuildChannelMap(uint8_t* window, uint8_t** area, TLDprRingDesc rings[TL_MONS]) {
    reportRings(rings);
    *area = window;
    return call<uint16_t>("DPRBuildChannelMap", window);
}
inline int TLVCIStartResponseThread(TLCardContext* card) {
    return call<int>("TLVCIStartResponseThread", card);
}
inline void TLVCIStopResponseThread(TLCardContext* card) {
    // The slot returns nothing, but the call still takes a scripted result from the queue, as do
    // the other void slots written this way.
    call<int>("TLVCIStopResponseThread", card);
}
inline void TLVCIFreeChannelBuffers(TLCardContext* card) {
    call<int>("TLVCIFreeChannelBuffers", card);
}
inline int TLACCardCommand(TLCardContext* card, uint16_t command, uint32_t selector, void* record,
                           uint32_t value) {
    // `record` is logged as an address; what it points to is neither read nor filled.
    return call<int>("TLACCardCommand", card, command, selector, record, value);
}
inline void TLSlaveFreeWorkBuffers(TLChannelContext* channel) {
    call<int>("TLSlaveFreeWorkBuffers", channel);
}
inline void TLSlaveUnwind(TLChannelContext* channel) {
    call<int>("TLSlaveUnwind", channel);
}

// ---- the back-end polls of the channel wait ----

inline uint32_t TLACFlashChannelPoll(TLChannelContext* channel, uint16_t number, uint32_t wanted) {
    // The result serves as a bit mask here. It is stored as an `int`, so a mask with the top bit
    // set has to be given as a negative number; -1 sets all 32 bits.
    return call<uint32_t>("TLACFlashChannelPoll", channel, number, wanted);
}
inline void TLACClearEvent(TLChannelContext* channel, uint16_t number, uint32_t bit) {
    call<int>("TLACClearEvent", channel, number, bit);
}
inline uint32_t TLVCIFlashChannelPoll(TLChannelContext* channel, uint32_t wanted) {
    return call<uint32_t>("TLVCIFlashChannelPoll", channel, wanted);
}
// The log keeps the order of the slot's own parameters, so here the bit comes first and the
// channel last, the reverse of `TLACClearEvent`.
inline void TLVCIClearEvent(uint32_t bit, uint16_t zero, TLChannelContext* channel) {
    call<int>("TLVCIClearEvent", bit, zero, channel);
}
inline uint16_t FlashChannelPoll(uint16_t number, uint32_t wanted, TLChannelContext* channel) {
    return call<uint16_t>("FlashChannelPoll", number, wanted, channel);
}
inline void SIFSWakeTransfer(TLDeviceContext* device) {
    call<int>("SIFSWakeTransfer", device);
}
// Returns at once with the chosen result; it does not wait for a transfer.
inline int16_t SIFSWaitTransferDone(TLEventArea* area) {
    return call<int16_t>("SIFSWaitTransferDone", area);
}

// ---- every other slot ----

// A slot's name as a template argument.
template <size_t N> struct SlotName {
    // Has to be public: a class can be the type of a template argument only if its members are.
    // The array includes the closing zero, so `text` serves as a C string; for "SioOpen" N is 8.
    char text[N];
    // Not explicit, so that a plain string literal can stand as the template argument, as in
    // `rec::dialog<"SIDSlaveRead">`.
    constexpr SlotName(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};

// Records the call with its arguments as they came and gives the slot's result (a pointer
// result is null).
template <SlotName Name, class F> struct Recorder;
// Takes the slot's function pointer type apart to get a `call` with exactly that signature. With
// the name in the type, two slots of equal signature still get separate functions. The general
// template has no body, so a slot that is not a function pointer fails to compile.
template <SlotName Name, class R, class... P> struct Recorder<Name, R (*)(P...)> {
    static R call(P... args) {
        CallLog::instance().add(Name.text, args...);
        // Fetched even where the value is not used, so scripted results advance by one with each
        // call whatever the slot's return type.
        const int r = CallLog::instance().result(Name.text);
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else if constexpr (!std::is_void_v<R>)
            return R(r);
        else
            (void)r;
    }
};

// The slave dialogs: the pieces a write sends as bytes, the lengths a read asks for; a read fills
// its pieces, in order, from the slot's next scripted bytes.
inline bool writeMode(uint16_t mode) {
    // Only the low byte decides: 0x0100 counts as a write because its low byte is 0, and 0x0101 as
    // a read.
    return (mode & 0xFF) == 0 || (mode & 0xFF) == 2;
}
// Replaces the plain recorder for dialogs, which would log just the address of the piece array.
// Two written pieces appear as "[01 02][03]", while a read of 2 and 4 bytes appears as "[2][4]".
template <SlotName Name>
int16_t dialog(TLDeviceContext* device, uint16_t channel, uint32_t timeout, uint16_t mode,
               uint16_t count, const TLDataPiece* pieces) {
    std::string text;
    for (uint16_t i = 0; i < count; ++i)
        text += writeMode(mode) ? CallLog::bytes(pieces[i].data, pieces[i].length)
                                : "[" + std::to_string(pieces[i].length) + "]";
    CallLog::instance().add(Name.text, device, channel, timeout, mode, count, text);
    // Writes leave the scripted bytes alone; a read takes one block, even if its pieces cannot
    // hold all of it, and the rest is lost.
    if (!writeMode(mode)) {
        const std::vector<uint8_t> bytes = CallLog::instance().nextBytes(Name.text);
        // Runs on across the pieces. Three scripted bytes read into pieces of 2 and 4 fill the
        // first piece and one byte of the second; the other three bytes keep what they had.
        size_t at = 0;
        for (uint16_t i = 0; i < count && at < bytes.size(); ++i)
            for (uint16_t k = 0; k < pieces[i].length && at < bytes.size(); ++k)
                static_cast<uint8_t*>(pieces[i].data)[k] = bytes[at++];
    }
    return int16_t(CallLog::instance().result(Name.text));
}
// Slave data read: the buffer filled from the slot's next scripted bytes.
template <SlotName Name>
int readData(TLDeviceContext* device, uint16_t channel, uint16_t mode, uint8_t* buffer,
             uint16_t length) {
    // The log has the buffer's address and the requested length, not the data handed out.
    CallLog::instance().add(Name.text, device, channel, mode, buffer, length);
    const std::vector<uint8_t> bytes = CallLog::instance().nextBytes(Name.text);
    // Copies the shorter of the two lengths. Extra scripted bytes are dropped, and with too few
    // the end of the buffer stays untouched.
    for (size_t i = 0; i < bytes.size() && i < length; ++i)
        buffer[i] = bytes[i];
    return CallLog::instance().result(Name.text);
}
// The parameter commands with their words.
template <SlotName Name>
uint16_t parameterCommand(TLCardContext* card, uint8_t flag, uint16_t sub, const uint16_t* words,
                          uint16_t count) {
    // The words are copied into the line at the time of the call, so later changes to the array
    // don't matter. The words 31 and 2 give "[0x1f 0x2]", in hex without leading zeros, while
    // `count` is logged in decimal.
    std::ostringstream text;
    text << "[" << std::hex;
    for (uint16_t i = 0; i < count; ++i)
        text << (i ? " " : "") << "0x" << words[i];
    text << "]";
    CallLog::instance().add(Name.text, card, flag, sub, text.str(), count);
    return uint16_t(CallLog::instance().result(Name.text));
}
// The slave commands with their block.
template <SlotName Name>
uint16_t slaveCommand(TLChannelContext* channel, uint16_t command, const uint8_t* block,
                      uint16_t length) {
    // Writes out the block's content instead of its address, so `length` must not exceed what
    // `block` holds.
    CallLog::instance().add(Name.text, channel, command, CallLog::bytes(block, length), length);
    return uint16_t(CallLog::instance().result(Name.text));
}
// An ordinary function because a single slot has this signature. There is no mode here, so the
// items are logged as bytes and nothing is written back to them.
inline int SIFSCommand(TLDeviceContext* device, uint16_t count, const TLDataPiece* items) {
    std::string text;
    for (uint16_t i = 0; i < count; ++i)
        text += CallLog::bytes(items[i].data, items[i].length);
    CallLog::instance().add("SIFSCommand", device, count, text);
    return CallLog::instance().result("SIFSCommand");
}
// The control services with their 4-byte block (0 for none).
inline std::string block4(const uint8_t* block) {
    // Reads exactly four bytes of a block that is not null; the services below take no size that
    // could limit it.
    return block ? CallLog::bytes(block, 4) : "0";
}
// The service number is the second argument in the log, which is what a search for ",8," relies
// on. `length` is logged as a pointer and its target is not written.
inline uint16_t SIQuasarControlService(TLDeviceContext* device, uint16_t service, uint16_t value,
                                       uint16_t zero, const uint8_t* block, uint16_t* length) {
    CallLog::instance().add("SIQuasarControlService", device, service, value, zero, block4(block),
                            length);
    return uint16_t(CallLog::instance().result("SIQuasarControlService"));
}
// Like the Quasar service but without the `zero` argument, so the block is the fourth argument in
// the log instead of the fifth.
inline uint16_t SIVCIService(TLDeviceContext* device, uint16_t service, uint16_t value,
                             const uint8_t* block, uint16_t* length) {
    CallLog::instance().add("SIVCIService", device, service, value, block4(block), length);
    return uint16_t(CallLog::instance().result("SIVCIService"));
}

} // namespace rec

// Fills a slot only if it is null, so functions that the constructor or a test has put there stay.
// `decltype` gives the slot's function pointer type, from which `Recorder` takes the signature.
#define LEGACYTEST_RECORD(row, slot)                                                               \
    if (!(row).slot) (row).slot = rec::Recorder<#slot, decltype((row).slot)>::call
// For slots whose arguments need to be read or filled: `fn` replaces the general recorder, which
// would log pointers as bare addresses. An `fn` of the wrong signature does not compile.
#define LEGACYTEST_RECORD_AS(row, slot, fn)                                                        \
    if (!(row).slot) (row).slot = fn

// The recording rows, installed while the object lives.
class RecordingRows {
  public:
    // Fills a basic set of slots and leaves the others null until `recordAll`. The log is cleared
    // first because clearing also removes results, and would undo the two set below.
    RecordingRows() {
        CallLog::instance().clear();
        dpr_.TLACTransmit = rec::TLACTransmit;
        // The voltage slots write 12000 to the caller's variable on each call, even when the test
        // has chosen a failing result.
        dpr_.SIACGetBatteryVoltage = rec::SIACGetBatteryVoltage;
        quasar_.TLVCITransmitFrame = rec::TLVCITransmitFrame;
        quasar_.TLVCITransmitMessage = rec::TLVCITransmitMessage;
        quasar_.SIQuasarGetBatteryVoltage = rec::SIQuasarGetBatteryVoltage;
        osprey_.TLDTransmitFrame = rec::TLDTransmitFrame;
        osprey_.TLDTransmitMessage = rec::TLDTransmitMessage;
        osprey_.SIDGetBatteryVoltage = rec::SIDGetBatteryVoltage;
        link_.TLFSTransmitFrame = rec::TLFSTransmitFrame;
        link_.TLFSTransmitMessage = rec::TLFSTransmitMessage;
        link_.SIFSGetBatteryVoltage = rec::SIFSGetBatteryVoltage;
        dpr_.TLACInitDprRings = rec::TLACInitDprRings;
        dpr_.TLACCardCommand = rec::TLACCardCommand;
        dpr_.TLACFlashChannelPoll = rec::TLACFlashChannelPoll;
        dpr_.TLACClearEvent = rec::TLACClearEvent;
        quasar_.DPRBuildChannelMap = rec::DPRBuildChannelMap;
        quasar_.TLVCIStartResponseThread = rec::TLVCIStartResponseThread;
        quasar_.TLVCIStopResponseThread = rec::TLVCIStopResponseThread;
        quasar_.TLVCIFreeChannelBuffers = rec::TLVCIFreeChannelBuffers;
        quasar_.TLVCIFlashChannelPoll = rec::TLVCIFlashChannelPoll;
        quasar_.TLVCIClearEvent = rec::TLVCIClearEvent;
        osprey_.FlashChannelPoll = rec::FlashChannelPoll;
        link_.SIFSWakeTransfer = rec::SIFSWakeTransfer;
        link_.SIFSWaitTransferDone = rec::SIFSWaitTransferDone;
        slave_.TLSlaveFreeWorkBuffers = rec::TLSlaveFreeWorkBuffers;
        slave_.TLSlaveUnwind = rec::TLSlaveUnwind;
        // The ring set-ups succeed unless a test says otherwise.
        setResult("TLACInitDprRings", 1);
        setResult("DPRBuildChannelMap", 1);
        // Comes last, so the rows are complete when they are handed over.
        install();
    }
    // The rows are members of this object and were installed by address, so they are taken out
    // before the members go. Clearing the log keeps calls and results out of the next test.
    ~RecordingRows() {
        TLSetDprRow(nullptr);
        TLSetQuasarRow(nullptr);
        TLSetOspreyRow(nullptr);
        TLSetSlaveLinkRow(nullptr);
        TLSetLocalSlaveRow(nullptr);
        CallLog::instance().clear();
    }
    // A copy's destructor would take out the rows that the original had installed and empty the
    // shared log.
    RecordingRows(const RecordingRows&) = delete;
    RecordingRows& operator=(const RecordingRows&) = delete;

    // The rows as filled now; a test empties a slot and installs them again.
    TLDprRow& dpr() { return dpr_; }
    TLQuasarRow& quasar() { return quasar_; }
    TLOspreyRow& osprey() { return osprey_; }
    TLSlaveLinkRow& link() { return link_; }
    TLLocalSlaveRow& slave() { return slave_; }
    // Sets all five rows together, so a test that changed slots in several of them needs one call.
    void install() {
        TLSetDprRow(&dpr_);
        TLSetQuasarRow(&quasar_);
        TLSetOspreyRow(&osprey_);
        TLSetSlaveLinkRow(&link_);
        TLSetLocalSlaveRow(&slave_);
    }

    // Every slot that is still empty records its calls (the ring set-ups, the poll cycle and the
    // trace thread keep what they have). The rows are installed again.
    void recordAll() {
        // A test puts its own functions into the rows before calling this; they are kept because
        // only null slots are filled. The local names keep the macro lines short and refer to the
        // members themselves.
        TLDprRow& a = dpr_;
        LEGACYTEST_RECORD(a, TLACOpenChannel);
        LEGACYTEST_RECORD(a, TLACCloseChannel);
        LEGACYTEST_RECORD(a, TLACTransmitWithControlCode);
        LEGACYTEST_RECORD(a, TLACReceive);
        LEGACYTEST_RECORD(a, TLACSetCanBaudrate);
        LEGACYTEST_RECORD(a, TLACSetCanParameters);
        LEGACYTEST_RECORD(a, TLACSetUartParameters);
        LEGACYTEST_RECORD(a, TLACUartDriverCommand);
        LEGACYTEST_RECORD(a, TLACGetRecordList);
        // The command's block and the words of the parameter command further down are logged by
        // content, so these slots need the special recorders.
        LEGACYTEST_RECORD_AS(a, TLACMailboxCommand, rec::slaveCommand<"TLACMailboxCommand">);
        LEGACYTEST_RECORD(a, TLACTestOption);
        LEGACYTEST_RECORD_AS(a, TLACParameterCommand,
                             rec::parameterCommand<"TLACParameterCommand">);
        LEGACYTEST_RECORD(a, TLACTesterPresentStart);
        LEGACYTEST_RECORD(a, TLACTesterPresentStop);
        LEGACYTEST_RECORD(a, TLACTesterPresentStatus);
        LEGACYTEST_RECORD(a, TLACTransferBlock);
        LEGACYTEST_RECORD(a, TLACSelectMuxPin);
        // A read that gets no scripted bytes still returns the slot's result, 0 by default, with
        // the pieces unchanged.
        LEGACYTEST_RECORD_AS(a, SIACSlaveWrite, rec::dialog<"SIACSlaveWrite">);
        LEGACYTEST_RECORD_AS(a, SIACSlaveRead, rec::dialog<"SIACSlaveRead">);
        LEGACYTEST_RECORD(a, SIACSlaveResponseCount);
        LEGACYTEST_RECORD(a, SIACWriteSlaveData);
        LEGACYTEST_RECORD_AS(a, SIACReadSlaveData, rec::readData<"SIACReadSlaveData">);
        LEGACYTEST_RECORD(a, SIACSlaveRunning);
        LEGACYTEST_RECORD(a, SIACSlaveRunning2);
        LEGACYTEST_RECORD(a, SIACSetSlaveFlag);
        LEGACYTEST_RECORD(a, SIACSlaveControl);
        LEGACYTEST_RECORD(a, SIACSetSlaveValue);
        LEGACYTEST_RECORD(a, SIACGetSlaveValue);
        LEGACYTEST_RECORD(a, SIACGetRecordList);
        LEGACYTEST_RECORD(a, SIACGetPinVoltage);
        LEGACYTEST_RECORD(a, SIACGetPinLevel);
        LEGACYTEST_RECORD(a, SIACReadCounterDelta);
        LEGACYTEST_RECORD(a, SIAGetCableType);
        LEGACYTEST_RECORD(a, SIASelectMuxPin);
        LEGACYTEST_RECORD(a, SIACSelectMuxPin);
        LEGACYTEST_RECORD(a, SIACSlaveService);
        LEGACYTEST_RECORD(a, SIACReadCanMonitor);
        LEGACYTEST_RECORD(a, SIACReadUartMonitor);
        LEGACYTEST_RECORD(a, SIACResetCanMonitor);
        LEGACYTEST_RECORD(a, SIACResetUartMonitor);
        LEGACYTEST_RECORD(a, SICSelectMux);
        LEGACYTEST_RECORD(a, SICMuxPinService);
        LEGACYTEST_RECORD(a, SICGetCableType);

        TLQuasarRow& v = quasar_;
        LEGACYTEST_RECORD(v, TLVCIOpenChannel);
        LEGACYTEST_RECORD(v, TLVCICloseChannel);
        LEGACYTEST_RECORD(v, TLVCITransmitFunctional);
        LEGACYTEST_RECORD(v, TLQuasarReceive);
        LEGACYTEST_RECORD(v, TLVCIReceiveFunctional);
        LEGACYTEST_RECORD(v, TLVCIGetTimestamp);
        LEGACYTEST_RECORD(v, SIQuasarGetPinVoltage);
        LEGACYTEST_RECORD(v, SIQuasarReadCounterDelta);
        LEGACYTEST_RECORD(v, SIQuasarSelectMuxPin);
        LEGACYTEST_RECORD(v, SIQuasarSelectMux);
        LEGACYTEST_RECORD(v, SIQuasarSlaveService);
        LEGACYTEST_RECORD(v, SIQuasarGetCableType);
        // The block is the interesting part of this call, so it is logged as four bytes instead of
        // an address.
        LEGACYTEST_RECORD_AS(v, SIQuasarControlService, rec::SIQuasarControlService);
        LEGACYTEST_RECORD(v, SIQuasarLoadProtocol);

        TLOspreyRow& d = osprey_;
        LEGACYTEST_RECORD(d, TLDOpenChannel);
        LEGACYTEST_RECORD(d, TLDCloseChannel);
        LEGACYTEST_RECORD(d, TLDTransmitWithControlCode);
        LEGACYTEST_RECORD(d, TLDReceive);
        LEGACYTEST_RECORD(d, TLDSetCanBaudrate);
        LEGACYTEST_RECORD(d, TLDSetUartParameters);
        LEGACYTEST_RECORD_AS(d, TLDParameterCommand, rec::parameterCommand<"TLDParameterCommand">);
        LEGACYTEST_RECORD(d, TLDGetRecordList);
        LEGACYTEST_RECORD_AS(d, TLDSlaveCommand, rec::slaveCommand<"TLDSlaveCommand">);
        LEGACYTEST_RECORD(d, TLDTesterPresentStart);
        LEGACYTEST_RECORD(d, TLDTesterPresentStop);
        LEGACYTEST_RECORD(d, TLDTesterPresentStatus);
        LEGACYTEST_RECORD(d, TLDWaitSlaveTicks);
        LEGACYTEST_RECORD(d, TLDSlaveControl);
        // Shares the code of the DPR dialogs but has its own name, so results and bytes scripted
        // for `SIACSlaveRead` do not reach `SIDSlaveRead`.
        LEGACYTEST_RECORD_AS(d, SIDSlaveWrite, rec::dialog<"SIDSlaveWrite">);
        LEGACYTEST_RECORD_AS(d, SIDSlaveRead, rec::dialog<"SIDSlaveRead">);
        LEGACYTEST_RECORD(d, SIDSlaveResponseCount);
        LEGACYTEST_RECORD(d, SIDWriteSlaveData);
        LEGACYTEST_RECORD_AS(d, SIDReadSlaveData, rec::readData<"SIDReadSlaveData">);
        LEGACYTEST_RECORD(d, SIDWaitSlaveState);
        LEGACYTEST_RECORD(d, SIDSetSlaveFlag);
        LEGACYTEST_RECORD(d, SIDSlaveControl);
        LEGACYTEST_RECORD(d, SIDSetSlaveValue);
        LEGACYTEST_RECORD(d, SIDGetSlaveValue);
        LEGACYTEST_RECORD(d, SIDGetRecordList);
        LEGACYTEST_RECORD(d, SIDGetPinVoltage);
        LEGACYTEST_RECORD(d, SIDGetPinLevel);
        LEGACYTEST_RECORD(d, SIDReadCounterDelta);
        LEGACYTEST_RECORD(d, SIDSelectMuxPin);
        LEGACYTEST_RECORD(d, SIDSlaveService);
        LEGACYTEST_RECORD(d, SIDCableType);
        LEGACYTEST_RECORD(d, SIDReadCanMonitor);
        LEGACYTEST_RECORD(d, SIDReadUartMonitor);
        LEGACYTEST_RECORD(d, SIDResetCanMonitor);
        LEGACYTEST_RECORD(d, SIDResetUartMonitor);
        LEGACYTEST_RECORD(d, SIDRestartFirmware);
        LEGACYTEST_RECORD(d, SioOpen);
        LEGACYTEST_RECORD(d, SioClose);
        LEGACYTEST_RECORD(d, SIDLoadGPD);

        TLSlaveLinkRow& w = link_;
        LEGACYTEST_RECORD(w, TLFSOpenChannel);
        LEGACYTEST_RECORD(w, TLFSCloseChannel);
        LEGACYTEST_RECORD(w, TLFSTransmitWithControlCode);
        LEGACYTEST_RECORD(w, TLFSReceive);
        LEGACYTEST_RECORD(w, TLFSSetCanBaudrate);
        LEGACYTEST_RECORD(w, TLFSSetUartParameters);
        LEGACYTEST_RECORD(w, TLFSUartDriverCommand);
        LEGACYTEST_RECORD_AS(w, TLFSParameterCommand,
                             rec::parameterCommand<"TLFSParameterCommand">);
        LEGACYTEST_RECORD(w, TLFSGetRecordList);
        LEGACYTEST_RECORD_AS(w, TLFSSlaveCommand, rec::slaveCommand<"TLFSSlaveCommand">);
        LEGACYTEST_RECORD(w, TLFSTesterPresentStart);
        LEGACYTEST_RECORD(w, TLFSTesterPresentStop);
        LEGACYTEST_RECORD(w, TLFSTesterPresentStatus);
        LEGACYTEST_RECORD(w, TLFSWaitSlaveTicks);
        LEGACYTEST_RECORD(w, TLFSAddCanEntry);
        LEGACYTEST_RECORD(w, TLFSAddUartEntry);
        LEGACYTEST_RECORD(w, TLFSRemoveCanEntry);
        LEGACYTEST_RECORD(w, TLFSRemoveUartEntry);
        LEGACYTEST_RECORD(w, TLFSTransferBlock);
        LEGACYTEST_RECORD(w, TLFSSlaveControl);
        LEGACYTEST_RECORD_AS(w, SIFSSlaveWrite, rec::dialog<"SIFSSlaveWrite">);
        LEGACYTEST_RECORD_AS(w, SIFSSlaveRead, rec::dialog<"SIFSSlaveRead">);
        LEGACYTEST_RECORD(w, SIFSSlaveResponseCount);
        LEGACYTEST_RECORD(w, SIFSWriteSlaveData);
        LEGACYTEST_RECORD_AS(w, SIFSReadSlaveData, rec::readData<"SIFSReadSlaveData">);
        LEGACYTEST_RECORD(w, SIFSSetSlaveValue);
        LEGACYTEST_RECORD(w, SIFSGetSlaveValue);
        LEGACYTEST_RECORD(w, SIFSGetRecordList);
        LEGACYTEST_RECORD_AS(w, SIFSCommand, rec::SIFSCommand);
        LEGACYTEST_RECORD(w, SIFSGetPinVoltage);
        LEGACYTEST_RECORD(w, SIFSGetPinLevel);
        LEGACYTEST_RECORD(w, SIFSReadCounterDelta);
        LEGACYTEST_RECORD(w, SIFSSelectMuxPin);
        LEGACYTEST_RECORD(w, SIFSSelectMux);
        LEGACYTEST_RECORD(w, SIFSSlaveService);
        LEGACYTEST_RECORD(w, SIFSCableType);
        LEGACYTEST_RECORD(w, SIFSReadCanMonitor);
        LEGACYTEST_RECORD(w, SIFSReadUartMonitor);
        LEGACYTEST_RECORD(w, SIFSResetCanMonitor);
        LEGACYTEST_RECORD(w, SIFSResetUartMonitor);
        LEGACYTEST_RECORD(w, SIFSMonitorControl);
        // This slot belongs to the slave link row although its name resembles those of the Quasar
        // row, so a test replaces it through `link()`.
        LEGACYTEST_RECORD_AS(w, SIVCIService, rec::SIVCIService);
        LEGACYTEST_RECORD(w, SIVCIRestartFirmware);
        LEGACYTEST_RECORD(w, SIFSUpdate);

        // The other two slots of this row, for freeing the work buffers and for the unwind, were
        // already filled by the constructor.
        TLLocalSlaveRow& l = slave_;
        LEGACYTEST_RECORD(l, GpdReceiveMessage);
        LEGACYTEST_RECORD(l, GpdCommitMessage);
        install();
    }
    // This and the forwarders below are static because they use the shared log, not the rows. A
    // test can call them without having the object at hand.
    static std::vector<std::string> calls() { return CallLog::instance().calls(); }
    static std::vector<std::string> callsOf(const std::string& slot) {
        return CallLog::instance().callsOf(slot);
    }
    static void setResult(const std::string& slot, int result) {
        CallLog::instance().setResult(slot, result);
    }
    static void script(const std::string& slot, std::initializer_list<int> results) {
        CallLog::instance().script(slot, results);
    }
    static void setDefaultResult(int result) { CallLog::instance().setDefaultResult(result); }
    static void scriptBytes(const std::string& slot, std::vector<uint8_t> bytes) {
        CallLog::instance().scriptBytes(slot, std::move(bytes));
    }
    static void clearCalls() { CallLog::instance().clearCalls(); }

  private:
    // The braces set every slot to null, which the macros test before they fill one; without them
    // a slot would hold an undefined value.
    TLDprRow dpr_{};
    TLQuasarRow quasar_{};
    TLOspreyRow osprey_{};
    TLSlaveLinkRow link_{};
    TLLocalSlaveRow slave_{};
};

} // namespace legacytest
