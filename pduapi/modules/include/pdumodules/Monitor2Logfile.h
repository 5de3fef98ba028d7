// The bus trace of an engine-link module: while CanTrace or KlineTrace is on, the module runs a
// monitoring link of its own on the engine and this writer renders every monitored CAN frame
// into PDU_API_1.asc (ASC text) and every monitored K-Line event into PDU_API_1.trc. Each run
// (start .. stop) begins new files; the files of earlier runs move to _2 and on.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace pdu {

class AModuleBase;

class CMonitor2Logfile {
  public:
    static constexpr uint32_t kMonitorProtocolId = 200;
    static constexpr uint32_t kMonitoredChannelsId = 165; // CP_MonitoredChannels
    static constexpr uint32_t kMonitoredChannels = 7;
    static constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

    CMonitor2Logfile() = default;
    ~CMonitor2Logfile();
    CMonitor2Logfile(const CMonitor2Logfile&) = delete;
    CMonitor2Logfile& operator=(const CMonitor2Logfile&) = delete;

    // Opens and starts the monitoring link on the module; nothing when both switches are off.
    void start(AModuleBase& module);
    // The data bytes of one monitoring response: CAN and K-Line records.
    void onMonitorData(const uint8_t* data, uint32_t length);
    // Ends the monitoring link and closes both files.
    void stop();
    // Whether the link is this writer's own monitoring link (its data belong to the trace).
    bool ownsLink(uint32_t hCll) const;

  private:
    // The size of the record at data, 0 when it is no whole record of a known kind.
    static uint32_t recordSize(const uint8_t* data, uint32_t remaining);
    void writeCanRecord(const uint8_t* r);
    void writeKlineRecord(const uint8_t* r, uint32_t size);
    // File 1 of the numbered files of path, opened after the older ones moved on; null when it
    // cannot be opened.
    static std::FILE* openRotated(const std::string& path);
    void writeCanHeader();
    void writeKlineHeader();
    void flushIfAsked(std::FILE* f);

    mutable std::mutex mutex_;
    AModuleBase* module_ = nullptr;
    uint32_t hCll_ = kNoHandle;
    uint32_t hCoP_ = kNoHandle;
    std::FILE* canFile_ = nullptr;
    std::FILE* klineFile_ = nullptr;
    uint32_t lastCanUs_ = 0;
    uint32_t klineState_ = 0;
    uint32_t klineCount_ = 0;
    uint32_t lineFormat_ = 6;
};

} // namespace pdu
