// Back-end rows that record each call (the slot's name and its arguments) and give a result
// the test chose per slot. Every slot that a test fills here stands for its back-end.
#pragma once
#include "legacydrv/tl_backend_rows.h"

#include <cstdint>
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
    // The result a slot gives (0 unless set).
    int result(const char* slot) {
        std::lock_guard<std::mutex> g(m_);
        auto it = results_.find(slot);
        return it == results_.end() ? 0 : it->second;
    }
    void setResult(const std::string& slot, int result) {
        std::lock_guard<std::mutex> g(m_);
        results_[slot] = result;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
        results_.clear();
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

  private:
    std::mutex m_;
    std::vector<std::string> calls_;
    std::map<std::string, int> results_;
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
        install();
    }
    ~RecordingRows() {
        TLSetDprRow(nullptr);
        TLSetQuasarRow(nullptr);
        TLSetOspreyRow(nullptr);
        TLSetSlaveLinkRow(nullptr);
        CallLog::instance().clear();
    }
    RecordingRows(const RecordingRows&) = delete;
    RecordingRows& operator=(const RecordingRows&) = delete;

    // The rows as filled now; a test empties a slot and installs them again.
    TLDprRow& dpr() { return dpr_; }
    TLQuasarRow& quasar() { return quasar_; }
    TLOspreyRow& osprey() { return osprey_; }
    TLSlaveLinkRow& link() { return link_; }
    void install() {
        TLSetDprRow(&dpr_);
        TLSetQuasarRow(&quasar_);
        TLSetOspreyRow(&osprey_);
        TLSetSlaveLinkRow(&link_);
    }
    static std::vector<std::string> calls() { return CallLog::instance().calls(); }
    static void setResult(const std::string& slot, int result) {
        CallLog::instance().setResult(slot, result);
    }

  private:
    TLDprRow dpr_{};
    TLQuasarRow quasar_{};
    TLOspreyRow osprey_{};
    TLSlaveLinkRow link_{};
};

} // namespace legacytest
