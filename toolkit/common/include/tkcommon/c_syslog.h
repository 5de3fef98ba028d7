// The event-log client: short records about the toolkit's life, sent to the system-monitor
// service over TCP (SERVICE) or written into an event log file (FILE). One process-wide state
// behind static functions; the server object derives from the empty class.
#pragma once
#include <cstdint>

namespace tk {

enum SysLogMode : int32_t { kSysLogOff = 0, kSysLogService = 1, kSysLogFile = 2 };

class C_SysLog {
  public:
    C_SysLog() = default;
    virtual ~C_SysLog() = default;

    // 1 on success; 0 when initialised already or an argument is null or empty.
    static int32_t Init(const char* appName, const char* settingsFile, const char* section);
    static void Exit();
    // 1 when the record was delivered.
    static int32_t Event(const char* state, const char* function, const char* text1,
                         const char* text2, bool flag, const char* sourceFile, int32_t line);
    static int32_t Upload();
    static int32_t GetMode();
    // The service port in use.
    static int32_t GetServerPort();
    // Copies the text of the last error when it fits; the last error code.
    static int32_t GetLastErrorText(char* buffer, int32_t size);
};

// A record of the calling code's own file and line.
#define TK_SYSLOG_EVENT(state, function, text1, text2, flag)                                       \
    ::tk::C_SysLog::Event(state, function, text1, text2, flag, __FILE__, __LINE__)

} // namespace tk
