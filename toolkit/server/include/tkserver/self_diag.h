// CSelfDiag: turns the coded log of a VCI self-test into an XML report that a web browser shows
// through the stylesheet selfdiag_logfile.xsl, written beside the first report of a folder.
// It also reads the self-test package (selftest.ini, description.xml) the test was started with.
//
// Every text that goes into the report is escaped, whether it came from the VCI's log, from the
// network analysis or from the device list, so the report stays well-formed.
#pragma once
#include "platform/local_time.h"
#include "tkcommon/c_string.h"
#include "tkcommon/xml_escape.h" // TkXmlEscape, for the report and its callers

#include <cstdint>
#include <string_view>
#include <vector>

namespace tk {

// One coded line of a self-test log.
struct SelfTestLogLine {
    int32_t code = 0;
    int32_t kind = 0; // 0 no text, 1 one text, 2 split at a blank, 12 split at '='
    int32_t error = 0;
    int32_t warning = 0;
    C_String textA, textB;
};

// One device of the server's device list, as the report shows it; the texts as they are.
struct SelfDiagDevice {
    C_String serial, name, type, codeOrPort, visible, connected, accessMedium, ipAddress;
    C_String macLan, macWlan, selection, autoSelection, remote, deregister;
};

// What the report needs of the world around it.
class ISelfDiagHost {
  public:
    virtual ~ISelfDiagHost() = default;
    // This computer's name.
    virtual C_String HostName() = 0;
    // The devices of the running server; false when no server runs.
    virtual bool GetDeviceInformation(std::vector<SelfDiagDevice>& out) = 0;
};
// The host name of the system, no device list.
ISelfDiagHost& TkDefaultSelfDiagHost();

// The stylesheet's bytes, compiled into the library.
std::string_view TkSelfDiagStylesheet();
constexpr const char* kSelfDiagStylesheetName = "selfdiag_logfile.xsl";

class CSelfDiag {
  public:
    explicit CSelfDiag(ISelfDiagHost* host = nullptr);
    CSelfDiag(const CSelfDiag&) = delete;
    CSelfDiag& operator=(const CSelfDiag&) = delete;

    // Reads selftest.ini (the result) and description.xml of a self-test package.
    bool ReadPackage(const char* path);
    // The trimmed value of key in [section] of selftest.ini; empty when absent.
    void GetIniValue(C_String& out, const char* section, const char* key) const;
    // The number of coded lines kept; 0 when the log has fewer than three lines.
    int32_t ParseLog(const char* text);
    // Builds the report of the parsed log (lines end in CR LF); false and an empty text when the
    // log has no test start. Writes the stylesheet into the folder of reportPath first.
    bool CreateXML(int32_t logicalNumber, const char* reportPath, C_String& out,
                   const char* testerNet, const char* network, const char* multiBroadcast,
                   const char* ping, const char* dhcp, const char* roaming);
    int32_t CountErrors() const;
    int32_t CountWarnings() const;
    // The number at the start of the last result line; 0 when there is none.
    int32_t GetResultCode() const;
    // The escaped log with CR LF line ends; false when no log was parsed.
    bool GetOriginalText(C_String& out) const;
    // Writes the stylesheet into the folder unless a file of its name is there; false when it
    // is missing and cannot be written.
    static bool WriteStylesheet(const char* folder);
    void Clear();

    const std::vector<SelfTestLogLine>& GetLines() const { return lines_; }
    const C_String& GetPackageSettings() const { return settingsText_; }
    const C_String& GetPackageDescription() const { return descriptionText_; }

  private:
    ISelfDiagHost& host_;
    C_String logCopy_; // escaped, empty when none
    bool haveLog_ = false;
    std::vector<SelfTestLogLine> lines_;
    C_String settingsText_;
    C_String descriptionText_;
};

// "Podlink_<serial>_<logical>_<date>_<time>.xml" of a self-diagnosis report.
C_String TkSelfDiagReportName(int32_t serial, int32_t logicalNumber, const plat::LocalTime& t);
// Writes the report (Windows-1252 text) as UTF-8, created anew; false when it cannot.
bool TkWriteSelfDiagReport(const char* path, const C_String& xml);

} // namespace tk
