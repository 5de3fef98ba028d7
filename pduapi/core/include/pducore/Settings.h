// The settings of the library: an INI-form file named after the library (its path with ".INI"
// in place of ".so", else "<library base name>.INI" in the data folder), read one value at a
// time on demand with a reader of its own; on/off switches are read once and cached.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace pdu {

class CSettings {
  public:
    // The process-wide instance, created on first use from the library's own path.
    static CSettings& getInstance();
    static void destroyInstance();

    explicit CSettings(const std::string& libraryPath);

    bool isValid() const { return valid_; }
    const std::string& getPath() const { return path_; }
    // The folder of the settings file with its trailing separator; empty without one.
    std::string getFolder() const;
    // The value of section/key, else the default; trimmed of spaces.
    std::string getValue(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;

    std::string getLogLevel() const;
    std::string getLogFilename() const;
    std::string getLogFilesMax() const;
    std::string getLogFlush() const;
    int getToolkitChannel() const;
    bool isRemoteLogging();
    bool isLogOverwrite();
    bool isCanTraceDelta();
    bool isKL15ViaCAN2();
    bool isURIDTableTempParamUpdate();
    bool isDiscretizeVBatt();
    // Bit 0 RemoteLogging; bits 2i and 2i+1 the level of protocol i = 1..8.
    uint32_t getEngineLogMask();
    bool isCanTraceOn();
    bool isKlineTraceOn();
    // The trace file paths; empty while the trace is off.
    std::string getCanTraceFile();
    std::string getKlineTraceFile();

    void setLogOverwrite(const std::string& value);
    void setDiscretizeVBatt(const std::string& value);
    // Both trace files beside the active API log ("..._1.log" -> ".asc" and ".trc").
    void setTraceFileNames(const std::string& activeLogPath);

    // appData/"Corvid Marrow GmbH"/"QLX D PDU API <version>", created when missing.
    static std::string getDataFolder();
    // Data folder + "/logs/PDU_API.log"; the logs folder is created when missing.
    static std::string getDefaultLogFile();
    // 0 usable, 2 empty, 3 no "." among its last four characters, 4 contains "%", 5 cannot be
    // opened for reading.
    static int checkFilePath(const std::string& path);
    static bool createFolderPath(const std::string& path);

  private:
    bool cachedSwitch(std::atomic<int>& cache, const char* section, const char* key,
                      const char* defaultValue);
    std::string tracePath(std::atomic<int>& cache, const char* key, std::string& path,
                          const char* fileName);

    std::string path_;
    bool valid_ = true;
    std::mutex traceMutex_; // guards the two trace paths
    std::string canTracePath_;
    std::string klineTracePath_;
    std::atomic<int> discretizeVBatt_{-1};
    std::atomic<int64_t> engineLogMask_{-1};
    std::atomic<int> remoteLogging_{-1};
    std::atomic<int> logOverwrite_{-1};
    std::atomic<int> kl15ViaCan2_{-1};
    std::atomic<int> uridTableTempParamUpdate_{-1};
    std::atomic<int> canTrace_{-1};
    std::atomic<int> canTraceDelta_{-1};
    std::atomic<int> klineTrace_{-1};
};

// "on" in any case.
bool isOn(const std::string& value);

} // namespace pdu
