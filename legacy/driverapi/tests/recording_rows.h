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
#include <vector>

namespace legacytest {

class CallLog {
  public:
    static CallLog& instance() {
        static CallLog log;
        return log;
    }
    template <class... A> void add(const char* slot, const A&... args) {
        std::ostringstream line;
        line << slot << "(";
        const char* sep = "";
        ((line << sep << text(args), sep = ","), ...);
        line << ")";
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(line.str());
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    // The result a slot gives: the next scripted one, else the one set (0 unless set).
    int result(const char* slot) {
        std::lock_guard<std::mutex> g(m_);
        auto q = scripted_.find(slot);
        if (q != scripted_.end() && !q->second.empty()) {
            const int r = q->second.front();
            q->second.pop_front();
            return r;
        }
        auto it = results_.find(slot);
        return it == results_.end() ? 0 : it->second;
    }
    void setResult(const std::string& slot, int result) {
        std::lock_guard<std::mutex> g(m_);
        results_[slot] = result;
    }
    // Results the slot gives one by one before the one set.
    void script(const std::string& slot, std::initializer_list<int> results) {
        std::lock_guard<std::mutex> g(m_);
        scripted_[slot].insert(scripted_[slot].end(), results);
    }
    // The calls of one slot.
    std::vector<std::string> callsOf(const std::string& slot) {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::string> of;
        for (const std::string& c : calls_)
            if (c.compare(0, slot.size() + 1, slot + "(") == 0) of.push_back(c);
        return of;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
        results_.clear();
        scripted_.clear();
    }
    // How a pointer argument is written: "p" and its value in hex, null as "0".
    static std::string text(const void* p) {
        if (!p) return "0";
        std::ostringstream s;
        s << "p" << std::hex << reinterpret_cast<uintptr_t>(p);
        return s.str();
    }
    static std::string text(unsigned long long v) { return std::to_string(v); }
    static std::string text(uint32_t v) { return std::to_string(v); }
    static std::string text(uint16_t v) { return std::to_string(v); }
    static std::string text(int v) { return std::to_string(v); }

  private:
    std::mutex m_;
    std::vector<std::string> calls_;
    std::map<std::string, int> results_;
    std::map<std::string, std::deque<int>> scripted_;
};

namespace rec {

template <class R, class... A> R call(const char* slot, const A&... args) {
    CallLog::instance().add(slot, args...);
    return R(CallLog::instance().result(slot));
}

inline uint16_t TLACTransmit(TLChannelContext* ch, uint16_t n, const uint8_t* cc, const uint8_t* d,
                             uint16_t l, const uint8_t* d2, uint16_t l2, uint16_t mode) {
    return call<uint16_t>("TLACTransmit", ch, n, cc, d, l, d2, l2, mode);
}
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
inline void reportRings(TLDprRingDesc rings[TL_MONS]) {
    for (int m = 0; m < TL_MONS; ++m)
        rings[m] = TLDprRingDesc{nullptr, g_ringSizes[m]};
}
inline uint16_t TLACInitDprRings(uint8_t* window, uint16_t channels, uint8_t** area,
                                 uint8_t** transferAreas, TLDprRingDesc rings[TL_MONS]) {
    reportRings(rings);
    *area = window;
    *transferAreas = window;
    return call<uint16_t>("TLACInitDprRings", window, channels);
}
inline uint16_t DPRBuildChannelMap(uint8_t* window, uint8_t** area, TLDprRingDesc rings[TL_MONS]) {
    reportRings(rings);
    *area = window;
    return call<uint16_t>("DPRBuildChannelMap", window);
}
inline int TLVCIStartResponseThread(TLCardContext* card) {
    return call<int>("TLVCIStartResponseThread", card);
}
inline void TLVCIStopResponseThread(TLCardContext* card) {
    call<int>("TLVCIStopResponseThread", card);
}
inline void TLVCIFreeChannelBuffers(TLCardContext* card) {
    call<int>("TLVCIFreeChannelBuffers", card);
}
inline int TLACCardCommand(TLCardContext* card, uint16_t command, uint32_t selector, void* record,
                           uint32_t value) {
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
    return call<uint32_t>("TLACFlashChannelPoll", channel, number, wanted);
}
inline void TLACClearEvent(TLChannelContext* channel, uint16_t number, uint32_t bit) {
    call<int>("TLACClearEvent", channel, number, bit);
}
inline uint32_t TLVCIFlashChannelPoll(TLChannelContext* channel, uint32_t wanted) {
    return call<uint32_t>("TLVCIFlashChannelPoll", channel, wanted);
}
inline void TLVCIClearEvent(uint32_t bit, uint16_t zero, TLChannelContext* channel) {
    call<int>("TLVCIClearEvent", bit, zero, channel);
}
inline uint16_t FlashChannelPoll(uint16_t number, uint32_t wanted, TLChannelContext* channel) {
    return call<uint16_t>("FlashChannelPoll", number, wanted, channel);
}
inline void SIFSWakeTransfer(TLDeviceContext* device) {
    call<int>("SIFSWakeTransfer", device);
}
inline int16_t SIFSWaitTransferDone(TLEventArea* area) {
    return call<int16_t>("SIFSWaitTransferDone", area);
}

} // namespace rec

// The recording rows, installed while the object lives.
class RecordingRows {
  public:
    RecordingRows() {
        CallLog::instance().clear();
        dpr_.TLACTransmit = rec::TLACTransmit;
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
        install();
    }
    ~RecordingRows() {
        TLSetDprRow(nullptr);
        TLSetQuasarRow(nullptr);
        TLSetOspreyRow(nullptr);
        TLSetSlaveLinkRow(nullptr);
        TLSetLocalSlaveRow(nullptr);
        CallLog::instance().clear();
    }
    RecordingRows(const RecordingRows&) = delete;
    RecordingRows& operator=(const RecordingRows&) = delete;

    // The rows as filled now; a test empties a slot and installs them again.
    TLDprRow& dpr() { return dpr_; }
    TLQuasarRow& quasar() { return quasar_; }
    TLOspreyRow& osprey() { return osprey_; }
    TLSlaveLinkRow& link() { return link_; }
    TLLocalSlaveRow& slave() { return slave_; }
    void install() {
        TLSetDprRow(&dpr_);
        TLSetQuasarRow(&quasar_);
        TLSetOspreyRow(&osprey_);
        TLSetSlaveLinkRow(&link_);
        TLSetLocalSlaveRow(&slave_);
    }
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

  private:
    TLDprRow dpr_{};
    TLQuasarRow quasar_{};
    TLOspreyRow osprey_{};
    TLSlaveLinkRow link_{};
    TLLocalSlaveRow slave_{};
};

} // namespace legacytest
