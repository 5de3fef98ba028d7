/*
 * Turns the XML log of a device self-test into plain text and builds the header that tells how the
 * run ended. BuildSelftestReport loads the file and passes its bytes to SelftestReportText, which
 * parses them and lets one small writer per section append to a single string. The writers walk
 * the tree through helpers that accept absent nodes, so a log with gaps still gives a report, just
 * with less in it. An empty text is the sign that no report could be made.
 */
#include "guiadmin/selftest_report.h"

#include "xml_reading.h"

#include "tkcommon/c_string.h"
#include "tkcommon/tk_trace.h"

#include <QFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace gui {
namespace {

bool named(const xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Searches direct children and returns the first match. A null parent gives null, so calls can be
// nested, as in child(child(d, "Versions"), "Version"), without a check in between.
const xmlNode* child(const xmlNode* parent, const char* name) {
    for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (named(c, name)) return c;
    return nullptr;
}

// Skips the text nodes between elements but does not look at names: a loop begun at the first
// Version goes on through all element siblings after it.
const xmlNode* nextElement(const xmlNode* n) {
    for (n = n ? n->next : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

// The element's own text: its text and CDATA children, as the parser decoded them; references
// to entities the parser did not load contribute nothing.
std::string textOf(const xmlNode* element) {
    std::string out;
    for (const xmlNode* c = element ? element->children : nullptr; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
    return out;
}

// `prefix` and the child's text when the child is there.
void part(std::string& out, const xmlNode* parent, const char* name, const char* prefix) {
    // A child that is there but empty still yields its prefix.
    if (const xmlNode* c = child(parent, name)) out.append(prefix).append(textOf(c));
}

void deviceInformation(std::string& out, const xmlNode* d) {
    // The prefixes below begin with the line break instead of ending with it, so a missing child
    // leaves no blank line behind.
    out += "\nDeviceinformation:\n------------------";
    part(out, d, "SerialNumber", "\n- SerialNumber: ");
    part(out, d, "ColorNumber", "\n- ColorNumber: ");
    part(out, d, "DefectFlag", "\n- DefectFlag: ");
    out += "\n";
    for (const xmlNode* v = child(child(d, "Versions"), "Version"); v; v = nextElement(v)) {
        out += "- ";
        part(out, v, "Type", "");
        out += ": ";
        part(out, v, "Value", "");
        out += "\n";
    }
}

void testInformation(std::string& out, const xmlNode* t) {
    out += "\nTestinformation:\n----------------";
    part(out, t, "TesterName", "\n- Tester: ");
    part(out, t, "Name", "\n- Name of test: ");
    part(out, t, "SoftwareVersion", "\n- Softwareversion: ");
    part(out, t, "Date", "\n- Date/Time: ");
    // The time continues the date's line: "1 May" and "10:30" become "- Date/Time: 1 May - 10:30".
    part(out, t, "Time", " - ");
    out += "\n";
}

void testResult(std::string& out, const xmlNode* r) {
    out += "\nTestresult:\n-----------";
    part(out, r, "Result", "\n- Testresult: ");
    part(out, r, "NumErrors", "\n- Number of errors: ");
    part(out, r, "NumWarnings", "\n- Number of warnings: ");
    part(out, r, "NewDefectFlag", "\n- Defectflag: ");
    out += "\n";
}

void testCases(std::string& out, const xmlNode* cases) {
    out += "\nResults of Tests:\n-----------------\n";
    for (const xmlNode* c = child(cases, "TestCase"); c; c = nextElement(c)) {
        out += "- ";
        part(out, c, "Name", "");
        out += ": ";
        part(out, c, "Result", "");
        out += "\n";
    }
}

void deviceList(std::string& out, const xmlNode* list) {
    out += "\nDevicelist of tester:\n---------------------\n  Serial / Name / Type / Vis. / "
           "Conn. / Medium / IP-Address / LAN / WLAN / Sel. / Auto. / Remote / Dereg.\n";
    // The order must follow the columns of the heading above, 13 names for 13 columns.
    static const char* const kFields[] = {
        "Serial", "Name",    "Type",      "Visible",       "Connected", "Accessmedium", "IpAddress",
        "MacLAN", "MacWLAN", "Selection", "AutoSelection", "Remote",    "Deregister"};
    for (const xmlNode* d = child(list, "Device"); d; d = nextElement(d)) {
        out += "- ";
        for (size_t i = 0; i < std::size(kFields); ++i) {
            // The separator is written even when the field is missing, so later values keep their
            // column: Serial 7 and Type X without a Name start the line as "- 7 /  / X".
            if (i > 0) out += " / ";
            part(out, d, kFields[i], "");
        }
        out += "\n";
    }
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // For "  ab" and a line break, first is 2 and the last non-blank is at 3, so 3 - 2 + 1 = 2
    // characters are kept.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

// The result is empty for blank, oversized or unparsable input, for a LogFile without a Test
// element and for a root of another name.
std::string SelftestReportText(const std::string& raw) {
    static std::once_flag initialised;
    // The setup of libxml2 runs once, even when several threads ask for their first report
    // together.
    std::call_once(initialised, [] { xmlInitParser(); });
    // Leading blanks have to go before parsing, since XML allows its declaration only at the very
    // start of the document.
    const std::string log = trimmed(raw);
    if (log.empty() || log.size() > size_t(kLargestSelftestLog)) return {};
    // The document owns the tree and the node pointers below lead into it, so it has to live until
    // the text is complete.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(log.data(), int(log.size()), nullptr, nullptr, kParseOptions));
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) {
        tk::TkTrace(tk::kTraceError, "The self-test log is no XML document");
        return {};
    }
    std::string out;
    if (named(root, "LogFile")) {
        // Everything else hangs on Test, even the sections that lie beside it under the root.
        if (const xmlNode* test = child(root, "Test")) {
            out = "Podlink Toolkit - device diagnostic\n=====================================\n";
            if (const xmlNode* d = child(test, "DeviceInformation")) deviceInformation(out, d);
            if (const xmlNode* t = child(test, "Testinformation")) testInformation(out, t);
            if (const xmlNode* r = child(test, "TestResult")) testResult(out, r);
            if (const xmlNode* c = child(test, "Testcases")) testCases(out, c);
            if (const xmlNode* l = child(root, "DeviceList")) deviceList(out, l);
            // The order of this table is the order in the report. The elements are looked up under
            // the root, not under Test.
            static const struct {
                const char* element;
                const char* heading;
            } kTexts[] = {{"FileTesterNet",
                           "\nNetwork-Configuration Tester:\n-----------------------------\n"},
                          {"FileNetwork", "\nNetwork-Analysis:\n-----------------\n"},
                          {"FileMultiBroadCast",
                           "\nMulti-/Broadcast-Analysis:\n--------------------------\n"},
                          {"FilePing", "\nPing-Analysis:\n--------------\n"},
                          {"FileDHCP", "\nDHCP-Analysis:\n--------------\n"},
                          {"FileRoaming", "\nRoaming-Analysis:\n-----------------\n"}};
            for (const auto& t : kTexts)
                if (const xmlNode* e = child(root, t.element))
                    out.append(t.heading).append(textOf(e)).append("\n");
        }
    } else if (named(root, "LogFileOsprey")) {
        // Only text directly under the root is taken; text inside nested elements does not appear.
        out = "Podlink Toolkit - device diagnostic - Osprey\n"
              "==============================================\n" +
              textOf(root) + "\n";
    }
    return out;
}

// Each return gives true, also when the log cannot be read or is too large. Callers recognise a
// failure by the empty text.
bool BuildSelftestReport(const QString& logFile, std::string& text) {
    text.clear();
    QString local = logFile;
    // The log's path may come with backslashes, while Qt works with forward slashes.
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly)) {
        tk::TkTrace(tk::kTraceError, "The self-test log '%s' cannot be read",
                    file.fileName().toLocal8Bit().constData());
        return true;
    }
    if (file.size() > kLargestSelftestLog) {
        tk::TkTrace(tk::kTraceError, "The self-test log '%s' is larger than %lld bytes",
                    file.fileName().toLocal8Bit().constData(),
                    static_cast<long long>(kLargestSelftestLog));
        return true;
    }
    // The file can grow after the size check. Reading at most one byte past the limit bounds the
    // memory and still lets SelftestReportText notice the excess.
    const QByteArray bytes = file.read(kLargestSelftestLog + 1);
    text = SelftestReportText(std::string(bytes.constData(), size_t(bytes.size())));
    return true;
}

std::string SelftestReportHeader(int32_t runStatus, int32_t serial, int32_t number, bool networkVci,
                                 int32_t toolkitResult, int32_t testResult, int32_t errors,
                                 int32_t warnings) {
    tk::C_String error;
    // Any other status leaves the error empty, and the %s in the header then adds nothing. For -1,
    // serial 1234 and number 5 give "Device '1234 (5)' isn't in state available".
    switch (runStatus) {
    case 0:
        error = "ERROR: No device selected\n\n";
        break;
    case 2:
        error = "ERROR: Wrong commandline parameter (filename is missing)\n\n";
        break;
    case 3:
        error = "ERROR: Test abortet by user\n\n";
        break;
    case -1:
        error.Format("ERROR: Device '%d (%d)' isn't in state available\n\n", int(serial),
                     int(number));
        break;
    default:
        break;
    }
    tk::C_String header;
    // The test result and the two counts appear only in this variant; the other one ignores these
    // arguments.
    if (networkVci)
        header.Format("Selfdiagnostic\n==============\n\n%sDevice: Podlink/EFLO\n"
                      "Toolkit-Resultcode: %d\nTestresult: %d\nNumber of errors: %d\n"
                      "Number of warnings: %d\n\n",
                      error.GetData(), int(toolkitResult), int(testResult), int(errors),
                      int(warnings));
    else
        header.Format(
            "Selfdiagnostic\n==============\n\n%sDevice: Osprey\nToolkit-Resultcode: %d\n\n",
            error.GetData(), int(toolkitResult));
    // The returned std::string copies the characters before header is destroyed.
    return header.GetData();
}

} // namespace gui
