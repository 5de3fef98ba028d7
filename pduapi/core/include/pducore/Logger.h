// The API log: one process-wide logger writing "date time.ms LEVEL [thread] mark message"
// lines to PDU_API_1.log, rotated by size over a number of files. Lines carry a mark for the
// logical link they concern or for the receive, send and callback threads. The dumps write
// D-PDU API records field by field.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <pduapi/pdu_api.h>

namespace pdu {

enum LogLevel : uint32_t {
    kLevelInvalid = 0,
    kLevelOff = 1,
    kLevelFatal = 2,
    kLevelError = 3,
    kLevelProfile = 4,
    kLevelWarning = 5,
    kLevelInfo = 6,
    kLevelDebug = 7,
    kLevelTrace = 8,
    kLevelAll = 9,
    kLevelFirmware = 10, // engine texts: written whenever a file is open
};

class CLogger {
  public:
    static constexpr uint32_t kRotationKiB = 8192;
    static constexpr size_t kLineBuffer = 8192;

    static CLogger& getInstance();
    static void destroyInstance();

    CLogger();
    ~CLogger();

    void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logForLink(uint32_t level, uint32_t linkKey, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void vlogForLink(uint32_t level, uint32_t linkKey, const char* format, va_list args);
    bool isEnabled(uint32_t level) const { return level == kLevelFirmware || level <= level_; }

    bool start(const std::string& fileName, const std::string& levelName,
               const std::string& filesMax, const std::string& flush);
    bool stop();

    static bool isValidLevelName(const std::string& name) { return levelFromName(name) != 0; }
    // Index 1..9 of the first level whose name starts with `name` (ignoring case); 0 for none.
    static uint32_t levelFromName(const std::string& name);
    static const char* levelName(uint32_t level); // padded to seven characters
    // 0 usable; 2 empty; 3 no "." among the last four characters; 4 contains "%"; 5 the file
    // cannot be created. A file that the check itself created is removed again.
    static int checkFileName(const std::string& name);
    static bool isValidFilesMax(const std::string& value);
    static bool isValidFlush(const std::string&) { return true; }
    // The absolute form of a configured log file name: a bare or relative name lies in the
    // folder of the settings file.
    static std::string resolveFileName(const std::string& name);

    bool setLevel(const std::string& name);
    uint32_t getLevel() const { return level_; }
    bool setFileName(const std::string& name);
    bool setFilesMax(const std::string& value);
    uint32_t getFilesMax() const { return filesMax_; }
    bool setFlush(const std::string& value);
    bool getFlush() const { return flush_; }
    std::string getActiveFile();
    // File n of the rotation (1 is the active file).
    std::string rotatedFile(uint32_t n);

    void setRxThreadId(long tid) { rxThread_ = tid; }
    void setTxThreadId(long tid) { txThread_ = tid; }
    void setCallbackThreadId(long tid) { cbThread_ = tid; }

    // Dumps of D-PDU API records (a null record writes the dump's null line).
    void dumpBytes(uint32_t level, const char* prefix, uint32_t count, const uint8_t* bytes);
    void dumpLongs(uint32_t level, const char* prefix, uint32_t count, const uint32_t* values);
    void dumpBool(uint32_t level, const char* prefix, bool flag);
    void dumpResult(uint32_t level, const char* prefix, uint32_t result);
    void dumpFlagData(uint32_t level, const char* prefix, const PDU_FLAG_DATA* flags);
    void dumpParamItem(uint32_t level, const char* prefix, const PDU_PARAM_ITEM* item);
    void dumpExpectedResponse(uint32_t level, const char* prefix, const PDU_EXP_RESP_DATA* r);
    void dumpCopCtrlData(uint32_t level, const char* prefix, const PDU_COP_CTRL_DATA* c);
    void dumpUniqueRespData(uint32_t level, const char* prefix, const PDU_ECU_UNIQUE_RESP_DATA* d);
    void dumpUniqueRespIdTable(uint32_t level, const char* prefix,
                               const PDU_UNIQUE_RESP_ID_TABLE_ITEM* t);
    void dumpStatusData(uint32_t level, const char* prefix, const UNUM32* status);
    void dumpInfoData(uint32_t level, const char* prefix, const PDU_INFO_DATA* info);
    void dumpErrorData(uint32_t level, const char* prefix, const PDU_ERROR_DATA* error);
    void dumpResultData(uint32_t level, const char* prefix, const PDU_RESULT_DATA* result);
    void dumpEventItem(uint32_t level, const char* prefix, const PDU_EVENT_ITEM* item);
    void dumpVersionData(uint32_t level, const char* prefix, const PDU_VERSION_DATA* v);
    void dumpStatus(uint32_t level, const char* prefix, const T_PDU_STATUS* status,
                    const UNUM32* timestamp, const UNUM32* extra);
    void dumpLastError(uint32_t level, const char* prefix, const T_PDU_ERR_EVT* code,
                       const UNUM32* hCoP, const UNUM32* timestamp, const UNUM32* extra);
    void dumpResourceStatus(uint32_t level, const char* prefix, const PDU_RSC_STATUS_ITEM* s);
    void dumpResourceData(uint32_t level, const char* prefix, const PDU_RSC_DATA* d);
    void dumpResourceIdList(uint32_t level, const char* prefix, const PDU_RSC_ID_ITEM* l);
    void dumpConflictList(uint32_t level, const char* prefix, const PDU_RSC_CONFLICT_ITEM* l);
    void dumpModuleIdList(uint32_t level, const char* prefix, const PDU_MODULE_ITEM* l);
    void dumpIoCtlData(uint32_t level, const char* prefix, const PDU_DATA_ITEM* item);
    void dumpCllCreateFlag(const PDU_FLAG_DATA* flags);
    void logCallback(const char* levelName, uint32_t hMod, uint32_t hCll, const void* cllTag,
                     const void* apiTag);

  private:
    std::string buildMark(uint32_t linkKey);
    bool rotateLocked();
    bool openActiveLocked(const char* mode);
    void dumpVersionNumber(uint32_t level, const char* prefix, const char* field, uint32_t v);
    void dumpDate(uint32_t level, const char* prefix, const char* field, uint32_t d);

    std::FILE* file_ = nullptr;
    std::atomic<uint32_t> level_{kLevelError};
    std::string startName_; // the file name as passed to start
    std::string baseFile_;  // .../logs/PDU_API.log
    std::string folder_;    // .../logs/ (with its separator)
    std::string stem_;      // PDU_API
    std::string extension_; // .log
    uint32_t rotationKiB_ = kRotationKiB;
    uint16_t filesMax_ = 3;
    bool flush_ = false;

    uint32_t lastLinkKey_ = 0;
    uint32_t currentNumber_ = 0;
    uint32_t nextNumber_ = 1;
    std::map<uint32_t, uint32_t> linkNumbers_;
    std::map<long, uint32_t> threadNumbers_;
    long lastNumberedThread_ = 0;
    std::atomic<long> rxThread_{0};
    std::atomic<long> txThread_{0};
    std::atomic<long> cbThread_{0};

    std::recursive_mutex fileLock_;
    std::recursive_mutex numberingLock_;
};

// The calling thread's id as the log prints it.
long currentThreadId();

} // namespace pdu
