/*
 * Turns the text log of a self-test into an XML report and a stylesheet to show it with. ParseLog
 * escapes the whole log and cuts it into records, the counting methods add up their flags, and
 * CreateXML writes out the block from the first code-1 record to the next code-3 record. Record
 * texts are thus escaped already and go into the XML as they are, while texts from the host or the
 * caller are escaped on the way in. ParseLog also clears what ReadPackage stored, so a package has
 * to be read after the log.
 */
#include "tkserver/self_diag.h"

#include "tkcommon/c_syslog.h"
#include "tkcommon/zip_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tk {
namespace {

constexpr int32_t kMaxLine = 512;

// The kind tells ParseLog how to read the text after the code: 1 is a single text, 2 two texts
// parted by a blank, 12 a pair parted by '=', and 0 a bare marker whose text is dropped.
struct CodeKind {
    int32_t code, kind;
};
constexpr CodeKind kCodeTable[] = {
    {1, 1},    {2, 0},    {3, 1},    {4, 1},    {5, 2},    {6, 1},    {7, 2},
    {8, 12},   {9, 1},    {10, 1},   {11, 12},  {20, 1},   {21, 1},   {1001, 12},
    {1002, 0}, {1003, 0}, {4001, 2}, {4002, 0}, {4003, 1}, {4005, 1}, {4007, 1},
    {4008, 1}, {4010, 0}, {4051, 2}, {4052, 1}, {5001, 1}, {5005, 1}, {5555, 1}};

int32_t kindOf(int32_t code) {
    for (const CodeKind& c : kCodeTable)
        if (c.code == code) return c.kind;
    // No table entry has a negative kind, so -1 marks an unknown code, and ParseLog skips that
    // line.
    return -1;
}

class SystemHost final : public ISelfDiagHost {
  public:
    C_String HostName() override {
        char name[256] = {};
        // One byte less than the buffer is offered, so a cut name still ends in a zero.
        if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
        return name;
    }
    // With false, CreateXML writes an empty DeviceList.
    bool GetDeviceInformation(std::vector<SelfDiagDevice>&) override { return false; }
};

// Splits `rest` at the first `separator` into a and b, both trimmed.
void split(const std::string& rest, char separator, SelfTestLogLine& line) {
    // Only the first separator counts: "a=b=c" at '=' gives "a" and "b=c". Without a separator the
    // whole text goes to textA and textB is empty.
    const size_t at = rest.find(separator);
    line.textA = rest.substr(0, at).c_str();
    line.textB = at == std::string::npos ? "" : rest.substr(at + 1).c_str();
    line.textA.Trim();
    line.textB.Trim();
}

// The XML text under construction: each element starts a new line.
class XmlText {
  public:
    void open(const char* name) { out_.Append("\n<").Append(name).Append(">"); }
    void close(const char* name) { out_.Append("\n</").Append(name).Append(">"); }
    // An element with a text that is escaped here.
    void element(const char* name, const char* text) { escaped(name, TkXmlEscape(text)); }
    // An element with a text escaped already.
    void escaped(const char* name, const char* text) {
        out_.Append("\n<").Append(name).Append(">").Append(text).Append("</").Append(name).Append(
            ">");
    }
    // An element holding a block of text between line feeds; nothing when it is empty.
    void block(const char* name, const C_String& escapedText) {
        C_String t = escapedText;
        t.Trim();
        open(name);
        if (!t.IsEmpty()) out_.Append("\n").Append(t);
        close(name);
    }
    void raw(const char* text) { out_.Append(text); }
    C_String& text() { return out_; }

  private:
    C_String out_;
};

} // namespace

// One host serves the whole process; it is created at the first call.
ISelfDiagHost& TkDefaultSelfDiagHost() {
    static SystemHost host;
    return host;
}

CSelfDiag::CSelfDiag(ISelfDiagHost* host) : host_(host ? *host : TkDefaultSelfDiagHost()) {}

void CSelfDiag::Clear() {
    logCopy_.Empty();
    haveLog_ = false;
    lines_.clear();
    settingsText_.Empty();
    descriptionText_.Empty();
}

// Only selftest.ini decides the result, as the description is optional. A member that can't be
// read leaves the text stored earlier in place.
bool CSelfDiag::ReadPackage(const char* path) {
    C_String text;
    const bool ok = TkReadZipMember(path, "selftest.ini", text).status == ZipMemberStatus::kOk;
    if (ok) settingsText_ = text;
    C_String description;
    if (TkReadZipMember(path, "description.xml", description).status == ZipMemberStatus::kOk)
        descriptionText_ = description;
    return ok;
}

void CSelfDiag::GetIniValue(C_String& out, const char* section, const char* key) const {
    char value[256] = {};
    settingsText_.GetIniValue(section, key, "", value, sizeof value);
    out = value;
    out.Trim();
}

// Returns the number of records kept, which can be 0 even though the log copy is stored.
int32_t CSelfDiag::ParseLog(const char* text) {
    Clear();
    C_String raw = text ? text : "";
    raw.Append('\n');
    // Escaping comes before the split, so the texts of the records need no further care, but line
    // lengths and separators are judged on the escaped text.
    logCopy_ = TkXmlEscape(raw);
    haveLog_ = true;
    // A line feed was added above, so a single line without one of its own counts 1 + 1 = 2 and
    // yields no records. Two lines count 3 and are parsed.
    if (logCopy_.Count("\n") + 1 < 3) return 0;

    const std::string log = logCopy_.GetData();
    size_t at = 0;
    auto skipBlank = [&]() {
        // Skips blanks, line ends and other control characters, which also removes empty lines and
        // indents. The cast keeps bytes from 0x80 up from looking negative and being skipped.
        while (at < log.size() && static_cast<unsigned char>(log[at]) < '!')
            ++at;
    };
    skipBlank();
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end;
        skipBlank();
        // A record line has 4 to 511 characters, a carriage return included, and starts with a
        // digit.
        if (line.size() >= size_t(kMaxLine) || line.size() <= 3 ||
            !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        const size_t blank = line.find(' ');
        // Without a blank, substr takes the whole line, and atol stops at the first character that
        // is not a digit.
        const int32_t code = int32_t(std::atol(line.substr(0, blank).c_str()));
        const int32_t kind = kindOf(code);
        if (kind < 0) continue;
        SelfTestLogLine rec;
        rec.code = code;
        rec.kind = kind;
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (kind == 1) {
            rec.textA = rest.c_str();
            rec.textA.Trim();
        } else if (kind == 2) {
            C_String r = rest.c_str();
            r.TrimLeft();
            // "4001 12 short circuit" gives the texts "12" and "short circuit". "4001 Pin open"
            // has no number in front, so "Description" becomes the first text and "Pin open" the
            // second.
            if (code == 4001 && !std::isdigit(static_cast<unsigned char>(r.GetData()[0]))) {
                rec.textA = "Description";
                rec.textB = r;
                rec.textB.Trim();
            } else {
                split(r.GetData(), ' ', rec);
            }
        } else if (kind == 12) {
            split(rest, '=', rec);
        }
        // Code 5 carries its level as its first text: 2 to 4 is a warning, 5 to 9 an error,
        // anything else neither. So "5 3 late" counts as a warning. Codes 4003 and 4005 have no
        // level and are given 8, which makes them errors.
        int32_t level = 0;
        if (code == 5)
            level = rec.textA.ToInt();
        else if (code == 4003 || code == 4005)
            level = 8;
        rec.error = level >= 5 && level <= 9;
        rec.warning = level >= 2 && level <= 4;
        // Bare markers are stored too, because CreateXML looks for codes such as 2, 1002 and 4002.
        lines_.push_back(rec);
    }
    return int32_t(lines_.size());
}

// Counts over all records of the log, not just the block that CreateXML writes out.
int32_t CSelfDiag::CountErrors() const {
    int32_t n = 0;
    for (const SelfTestLogLine& l : lines_)
        n += l.error;
    return n;
}

int32_t CSelfDiag::CountWarnings() const {
    int32_t n = 0;
    for (const SelfTestLogLine& l : lines_)
        n += l.warning;
    return n;
}

// Searches from the end, so the last code-3 record wins; without one the result is 0. CreateXML
// instead takes the first code-3 record after the start and falls back to "8".
int32_t CSelfDiag::GetResultCode() const {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->code == 3) return int32_t(std::atol(it->textA));
    return 0;
}

// Hands out the escaped copy, with the line feed that ParseLog added, and fails until a log has
// been parsed.
bool CSelfDiag::GetOriginalText(C_String& out) const {
    if (!haveLog_) return false;
    out = logCopy_;
    out.Replace("\n", "\r\n");
    return true;
}

// An empty folder places the file by its bare name. True means that a stylesheet is there, whether
// written now or found.
bool CSelfDiag::WriteStylesheet(const char* folder) {
    C_String path = folder ? folder : "";
    if (!path.IsEmpty()) {
        const char last = path.GetData()[path.GetLength() - 1];
        if (last != '/' && last != '\\') path.Append('/');
    }
    path.Append(kSelfDiagStylesheetName);
    path = TkLocalPath(path);
    // Created only when absent: an existing file, maybe the user's own, is kept.
    const int fd = ::open(path.GetData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes the open fail with EEXIST if the file is there, which counts as success.
    if (fd < 0) return errno == EEXIST;
    const std::string_view xsl = TkSelfDiagStylesheet();
    size_t done = 0;
    while (done < xsl.size()) {
        const ssize_t n = ::write(fd, xsl.data() + done, xsl.size() - done);
        // A write may be interrupted or take just part of the data; the loop goes on from the
        // bytes done so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // A partly written file is removed below, because the next call would find it and keep it as
    // if it were whole.
    if (done == xsl.size()) return true;
    ::unlink(path.GetData());
    return false;
}

// Builds the report in out and does not write it to disk; reportPath only supplies the names in
// the XML and the folder for the stylesheet. Without a code-1 record it returns false and empties
// out, but the stylesheet may have been placed by then.
bool CSelfDiag::CreateXML(int32_t logicalNumber, const char* reportPath, C_String& out,
                          const char* testerNet, const char* network, const char* multiBroadcast,
                          const char* ping, const char* dhcp, const char* roaming) {
    const C_String path = reportPath ? reportPath : "";
    // Without a report path there is no folder to place the stylesheet in.
    if (!path.IsEmpty()) WriteStylesheet(path.GetPath());

    const size_t n = lines_.size();
    size_t start = n;
    for (size_t i = 0; i < n && start == n; ++i)
        if (lines_[i].code == 1) start = i;
    // An empty record list ends here as well, so n - 1 below can't wrap around.
    if (start == n) {
        out.Empty();
        return false;
    }
    // Without a code-3 record the block runs to the last record, which then still belongs to the
    // test cases.
    size_t last = n - 1; // the block's end line
    bool endIsResult = false;
    for (size_t i = start + 1; i < n; ++i)
        if (lines_[i].code == 3) {
            last = i;
            endIsResult = true;
            break;
        }
    size_t header = last + 1; // first code-2 line of the block
    for (size_t i = start; i <= last; ++i)
        if (lines_[i].code == 2) {
            header = i;
            break;
        }
    const bool haveHeader = header <= last;
    // Records with the codes 1, 7, 11, 2, 4, 5, 3 give start 0, header 3 and last 6. The header
    // part is then 0 to 2 and the cases are 4 and 5. With no code-2 record both parts span the
    // block, and each picks out its own codes.
    const size_t headerEnd = haveHeader ? header : last + 1;
    const size_t casesFrom = haveHeader ? header + 1 : start;
    const size_t casesEnd = endIsResult ? last : last + 1;
    const SelfTestLogLine& startLine = lines_[start];

    XmlText x;
    x.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    x.raw("\n<?xml-stylesheet type=\"text/xsl\" encoding=\"UTF-8\" href=\"selfdiag_logfile.xsl\" "
          "?>");
    x.open("LogFile");
    if (!path.IsEmpty()) {
        x.element("FileName", path.GetFileName());
        x.element("FilePath", path.GetPath());
    }
    // The copy is escaped already, and block() adds no escaping of its own.
    if (haveLog_) x.block("OriginalFile", logCopy_);
    x.open("DeviceList");
    std::vector<SelfDiagDevice> devices;
    if (host_.GetDeviceInformation(devices)) {
        for (const SelfDiagDevice& d : devices) {
            x.open("Device");
            x.element("Serial", d.serial);
            x.element("Name", d.name);
            x.element("Type", d.type);
            x.element("CodeOrPort", d.codeOrPort);
            x.element("Visible", d.visible);
            x.element("Connected", d.connected);
            x.element("Accessmedium", d.accessMedium);
            x.element("IpAddress", d.ipAddress);
            x.element("MacLAN", d.macLan);
            x.element("MacWLAN", d.macWlan);
            x.element("Selection", d.selection);
            x.element("AutoSelection", d.autoSelection);
            x.element("Remote", d.remote);
            x.element("Deregister", d.deregister);
            x.close("Device");
        }
    }
    x.close("DeviceList");
    // These texts come from the caller, so they are escaped before block() takes them.
    x.block("FileTesterNet", TkXmlEscape(testerNet));
    x.block("FileNetwork", TkXmlEscape(network));
    x.block("FileMultiBroadCast", TkXmlEscape(multiBroadcast));
    x.block("FilePing", TkXmlEscape(ping));
    x.block("FileDHCP", TkXmlEscape(dhcp));
    x.block("FileRoaming", TkXmlEscape(roaming));

    // Record texts come from the escaped log copy: they go in as they are.
    x.open("Test");
    x.open("TestInformation");
    C_String tester = host_.HostName().Left(80);
    x.element("TesterName", tester);
    x.escaped("SoftwareVersion", startLine.textA);
    bool haveSettings = false;
    for (size_t i = start; i < headerEnd; ++i) {
        const SelfTestLogLine& l = lines_[i];
        if (l.code == 7) {
            x.escaped("Date", l.textA);
            x.escaped("Time", l.textB);
        } else if (l.code == 10) {
            x.escaped("Name", l.textA);
        } else if (l.code == 11) {
            // Only noted here, so that all the pairs end up in one Settings element after the
            // loop.
            haveSettings = true;
        }
    }
    // The key=value lines of one code as a list of pairs.
    auto pairs = [&](int32_t code, const char* list, const char* item, const char* key) {
        x.open(list);
        // Scans the header part again for each list, so the pairs keep the order of the log.
        for (size_t i = start; i < headerEnd; ++i)
            if (lines_[i].code == code) {
                x.open(item);
                x.escaped(key, lines_[i].textA);
                x.escaped("Value", lines_[i].textB);
                x.close(item);
            }
        x.close(list);
    };
    if (haveSettings) pairs(11, "Settings", "Setting", "Testcase");
    x.close("TestInformation");

    x.open("DeviceInformation");
    bool defect = false, haveVersions = false;
    for (size_t i = start; i < headerEnd; ++i) {
        if (lines_[i].code == 6) x.escaped("SerialNumber", lines_[i].textA);
        defect = defect || lines_[i].code == 1002;
        haveVersions = haveVersions || lines_[i].code == 8;
    }
    // A number outside 0 to 254, such as kAllVcis, gets no ColorNumber element. The number 7 is
    // written as "07".
    if (logicalNumber >= 0 && logicalNumber <= 254) {
        C_String color;
        color.Format("%02d", int(logicalNumber));
        x.escaped("ColorNumber", color);
    }
    x.escaped("DefectFlag", defect ? "ON" : "OFF");
    if (haveVersions) pairs(8, "Versions", "Version", "Type");
    x.close("DeviceInformation");

    // Does not escape: it may be given only record texts or fixed words.
    auto error = [&](const char* type, const char* text) {
        x.open("Error");
        x.escaped("Type", type);
        x.escaped("Text", text);
        x.close("Error");
    };
    x.open("Initialisation");
    for (size_t i = start; i < headerEnd; ++i) {
        const SelfTestLogLine& l = lines_[i];
        switch (l.code) {
        case 9: {
            // Stays "None" for any text other than "0", "1" or "2".
            const char* adapter = "None";
            if (l.textA == "0")
                adapter = "InternalLoopback";
            else if (l.textA == "1")
                adapter = "TestAdapter";
            else if (l.textA == "2")
                adapter = "Responder";
            x.escaped("UseAdapter", adapter);
            break;
        }
        case 21:
            x.escaped("FirmwareName", l.textA);
            break;
        case 20:
            x.escaped("FirmwareInformation", l.textA);
            break;
        case 4007:
        case 4008:
            x.escaped("FirmwareError", l.textA);
            break;
        case 4010:
            error("Interface", "Couldn't be initialized");
            break;
        case 4051: {
            // Two texts are joined with a slash: "4051 1 2" gives "1/2".
            C_String text = l.textA;
            if (!l.textB.IsEmpty()) text.Append("/").Append(l.textB);
            error("ConnectionMode", text);
            break;
        }
        case 4052:
            error("CableID", l.textA);
            break;
        default:
            break;
        }
    }
    x.close("Initialisation");

    x.open("Testcases");
    // Tracks whether a TestCase element is open: code 4 opens one and code 5 closes it.
    bool open = false;
    for (size_t i = casesFrom; i < casesEnd; ++i) {
        const SelfTestLogLine& l = lines_[i];
        if (l.code == 4) {
            // A case that never got its code-5 line is closed before the next one starts, so that
            // the elements don't nest.
            if (open) x.close("TestCase");
            x.open("TestCase");
            open = true;
        }
        // Records outside a case, before the first or between two, are left out of this section.
        if (!open) continue;
        switch (l.code) {
        case 4:
            x.escaped("Number", l.textA);
            break;
        case 5:
            // The second text is the result shown; the first is the level that ParseLog has
            // already judged.
            x.escaped("Result", l.textB);
            x.close("TestCase");
            open = false;
            break;
        case 4001:
            error(l.textA, l.textB);
            break;
        case 4005:
            error("CSD", l.textA);
            break;
        case 5001:
            x.escaped("Name", l.textA);
            break;
        case 5005:
            x.escaped("LogMessage", l.textA);
            break;
        default:
            break;
        }
    }
    // A log that breaks off within a case still gives well-formed XML.
    if (open) x.close("TestCase");
    x.close("Testcases");

    // Stands when the block has no code-3 record, as after a test that broke off.
    C_String result = "8";
    bool newDefect = false;
    // Runs up to and including last, since the code-3 record with the result lies just outside the
    // case range.
    for (size_t i = casesFrom; i <= last; ++i) {
        if (lines_[i].code == 3) result = lines_[i].textA;
        // Code 4002 among the cases reports a new defect; code 1002 in the header part sets
        // DefectFlag instead.
        newDefect = newDefect || lines_[i].code == 4002;
    }
    C_String errors, warnings;
    errors.Format("%d", int(CountErrors()));
    warnings.Format("%d", int(CountWarnings()));
    x.open("TestResult");
    x.escaped("Result", result);
    x.escaped("NumErrors", errors);
    x.escaped("NumWarnings", warnings);
    x.escaped("NewDefectFlag", newDefect ? "set" : "not changed");
    x.close("TestResult");
    x.close("Test");
    x.close("LogFile");
    x.raw("\n");

    C_String summary;
    summary.Format("RESULT:%s ERRORS:%s WARNINGS:%s", result.GetData(), errors.GetData(),
                   warnings.GetData());
    TK_SYSLOG_EVENT("running", "CSelfDiag::CreateXML", "SelftestResult", summary, false);
    out = x.text();
    // The text is built with plain line feeds and converted once here, the embedded log included.
    out.Replace("\n", "\r\n");
    return true;
}

C_String TkSelfDiagReportName(int32_t serial, int32_t logicalNumber, const plat::LocalTime& t) {
    C_String name;
    // Serial 1234 with logical number 7 gives a name that starts with "Podlink_001234_07_",
    // followed by the date and time.
    name.Format("Podlink_%06d_%02d_%04d%02d%02d_%02d%02d%02d.xml", int(serial), int(logicalNumber),
                t.year, t.month, t.day, t.hour, t.minute, t.second);
    return name;
}

bool TkWriteSelfDiagReport(const char* path, const C_String& xml) {
    // The conversion works on a copy, as the caller's text must stay unchanged.
    C_String utf8 = xml;
    utf8.AnsiToUtf8();
    // Opening with "wb" replaces a file of the same name and keeps the line ends as they are.
    std::FILE* f = std::fopen(TkLocalPath(path).GetData(), "wb");
    if (!f) return false;
    const size_t n = size_t(utf8.GetLength());
    bool ok = std::fwrite(utf8.GetData(), 1, n, f) == n;
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace tk
