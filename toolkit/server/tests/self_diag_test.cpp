/*
 * Tests the parser of self-diagnosis logs and the XML report built from what it parsed. A test
 * feeds a log text to ParseLog, then either checks the split lines and counts or lets CreateXML
 * turn them into a report, with FakeHost supplying the tester's name and devices. ParseLog has to
 * run first, because CreateXML works on the lines the same CSelfDiag holds. Reports go into a
 * temporary folder, where the stylesheet is written beside them, and one test runs xmllint and
 * xsltproc on the pair. The last test reads settings and a description from a package zip.
 */
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "tkserver/self_diag.h"
#include "zip_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Stands in for the program around the diagnosis. A test sets the fields before it builds the
// CSelfDiag that gets the pointer, and declares the host first so that it outlives the diagnosis.
class FakeHost final : public tk::ISelfDiagHost {
  public:
    tk::C_String HostName() override { return name; }
    bool GetDeviceInformation(std::vector<tk::SelfDiagDevice>& out) override {
        // The list is handed over even when running is false, so the return value alone tells the
        // caller whether the program runs.
        out = devices;
        return running;
    }
    tk::C_String name = "bench-pc";
    bool running = false;
    std::vector<tk::SelfDiagDevice> devices;
};

std::string readFile(const std::string& path) {
    // Binary mode keeps the carriage returns, which the comparisons with CRLF texts need. A file
    // that can't be opened gives an empty string, so a missing report shows up as a failed
    // comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    // True for a folder as well as a file, since only the success of stat counts.
    return ::stat(path.c_str(), &st) == 0;
}

// Runs a program to its end; its exit status, its output in `output`.
int run(const testkit::CTempDir& dir, const std::vector<std::string>& argv, std::string& output) {
    testkit::CChildProcess child;
    const std::string log = dir.file("child.log");
    // The program itself is passed apart from its arguments, so argv needs at least one entry:
    // {"/usr/bin/xmllint", "--noout", report} starts xmllint with two arguments.
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    // A program that doesn't start gives -1 and leaves output as it was; the callers compare with
    // 0, so a missing tool fails the test.
    if (!child.start(argv[0], args, {}, log)) return -1;
    const int status = child.wait(30000);
    output = readFile(log);
    return status;
}

// A refused report comes back as an empty string, which the callers test with empty() before they
// search the text. The texts for environment, multicast, ping, DHCP and roaming stay empty here.
std::string xmlOf(tk::CSelfDiag& diag, int logical, const std::string& path,
                  const char* network = "") {
    tk::C_String out;
    if (!diag.CreateXML(logical, path.c_str(), out, "", network, "", "", "", "")) return {};
    return out.GetData();
}

// Three lines that are enough for a report: code 1 carries the software version, code 3 the
// result.
const char* const kMinimalLog = "1 2.3.4\n2 header done\n3 OK\n";

// Each kept line is split into its code and up to two texts, and the split depends on the code: 7
// parts at the blank, 8 at the equals sign, 4051 keeps one text.
TEST(SelfDiagLog, CodedLinesAreSplitByTheirKind) {
    tk::CSelfDiag diag;
    const std::string longLine = "5005 " + std::string(507, 'x');       // 512 characters: dropped
    const std::string log = std::string("\r\n \x01") + "1  V 1.2\r\n" + // leading controls skipped
                            "7 2026-12-17 11:22:33\n"
                            "8 boot = 2.0.1\n"
                            "4001 0815 timeout on line\n"
                            "4001 timeout on line\n"
                            "4051 mode\n"
                            "5 6 failed\n"
                            "5 3 weak\n"
                            "5 1 passed\n"
                            "4003 csd\n"
                            "999 unknown code\n"
                            "12\n"
                            "x5 no digit\n" +
                            longLine + "\n3 17 failed";
    // Fifteen lines go in and four are dropped: the unknown code 999, the bare 12, the one
    // starting with a letter, and the one of 512 characters. The last line counts although no line
    // feed ends it.
    ASSERT_EQ(diag.ParseLog(log.c_str()), 11);
    // The expected split of the first ten kept lines; the eleventh, "3 17 failed", is checked
    // through GetResultCode below. Code 4001 without a leading number gets "Description" as its
    // first text, and for code 5 the digit decides: here 6 is an error, 3 a warning, 1 neither.
    struct Row {
        int code;
        const char* a;
        const char* b;
        int error, warning;
    } rows[] = {{1, "V 1.2", "", 0, 0},
                {7, "2026-12-17", "11:22:33", 0, 0},
                {8, "boot", "2.0.1", 0, 0},
                {4001, "0815", "timeout on line", 0, 0},
                {4001, "Description", "timeout on line", 0, 0},
                {4051, "mode", "", 0, 0},
                {5, "6", "failed", 1, 0},
                {5, "3", "weak", 0, 1},
                {5, "1", "passed", 0, 0},
                {4003, "csd", "", 1, 0}};
    const auto& lines = diag.GetLines();
    for (size_t i = 0; i < std::size(rows) && i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].code, rows[i].code);
        EXPECT_STREQ(lines[i].textA, rows[i].a);
        EXPECT_STREQ(lines[i].textB, rows[i].b);
        EXPECT_EQ(lines[i].error, rows[i].error);
        EXPECT_EQ(lines[i].warning, rows[i].warning);
    }
    // The two errors are "5 6 failed" and "4003 csd"; the failed result line adds none.
    EXPECT_EQ(diag.CountErrors(), 2);
    EXPECT_EQ(diag.CountWarnings(), 1);
    EXPECT_EQ(diag.GetResultCode(), 17);
    tk::C_String original;
    ASSERT_TRUE(diag.GetOriginalText(original));
    // The kept original has CRLF between these lines although the input had a bare line feed
    // there.
    EXPECT_NE(std::string(original).find("11:22:33\r\n8 boot"), std::string::npos);

    ASSERT_EQ(diag.ParseLog("1 abc\n4 1\n3 OK\n"), 2); // "4 1": three characters are too few
    // "OK" carries no number, so the code is 0; the 17 of the log before must not survive a new
    // ParseLog.
    EXPECT_EQ(diag.GetResultCode(), 0);
}

TEST(SelfDiagLog, ShortLogOrNoStartGivesNoReport) {
    testkit::CTempDir dir("h37sd_");
    tk::CSelfDiag diag;
    EXPECT_EQ(diag.ParseLog("1 2.3.4\n3 OK"), 2); // three lines with the added line feed
    EXPECT_EQ(diag.ParseLog("1 2.3.4"), 0);
    // Three lines are counted here, yet none has code 1, so a count above zero doesn't yet mean
    // that a report can be made.
    EXPECT_EQ(diag.ParseLog("4 01\n5 1 ok\n3 OK\n"), 3);
    // The old text shows that a refused CreateXML empties its output instead of leaving a stale
    // report in it.
    tk::C_String out = "old";
    EXPECT_FALSE(diag.CreateXML(1, dir.file("r.xml").c_str(), out, "", "", "", "", "", ""));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(SelfDiagReport, MinimalLog) {
    testkit::CTempDir dir("h37sd_");
    FakeHost host;
    tk::CSelfDiag diag(&host);
    ASSERT_EQ(diag.ParseLog(kMinimalLog), 3);
    const std::string xml = xmlOf(diag, 255, dir.file("r.xml"));
    ASSERT_FALSE(xml.empty());
    // rfind with position 0 matches at the start only, so this compares the head of the report.
    // FileName holds r.xml without the folder, though the full path was passed.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?xml-stylesheet type="
                        "\"text/xsl\" encoding=\"UTF-8\" href=\"selfdiag_logfile.xsl\" ?>\r\n"
                        "<LogFile>\r\n<FileName>r.xml</FileName>\r\n",
                        0),
              0u);
    // The list of devices is empty because the fake host has none and says it isn't running. The
    // sections stay in the report even when they have no content.
    for (const char* part :
         {"<TesterName>bench-pc</TesterName>", "<SoftwareVersion>2.3.4</SoftwareVersion>",
          "<DefectFlag>OFF</DefectFlag>", "<Testcases>\r\n</Testcases>",
          "<Result>OK</Result>\r\n<NumErrors>0</NumErrors>\r\n<NumWarnings>0</NumWarnings>"
          "\r\n<NewDefectFlag>not changed</NewDefectFlag>",
          "<DeviceList>\r\n</DeviceList>", "<FileNetwork>\r\n</FileNetwork>",
          "<OriginalFile>\r\n1 2.3.4\r\n2 header done\r\n3 OK\r\n</OriginalFile>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    EXPECT_EQ(xml.find("<ColorNumber>"), std::string::npos); // 255: no colour
    // The first line feed must directly follow a carriage return.
    EXPECT_EQ(xml.find('\n', 0), xml.find("\r\n", 0) + 1);
    // The colour number is padded to two digits, 7 to 07. The second call also shows that one
    // parsed log can give several reports.
    EXPECT_NE(xmlOf(diag, 7, dir.file("r.xml")).find("<ColorNumber>07</ColorNumber>"),
              std::string::npos);
}

// Lines before the first code 4 line describe the setup; "4 01" opens a test case, and the lines
// after it belong to that case until the next code 4 or the result line.
TEST(SelfDiagReport, TestCasesAndInitialisation) {
    testkit::CTempDir dir("h37sd_");
    FakeHost host;
    tk::CSelfDiag diag(&host);
    ASSERT_GT(diag.ParseLog("1 4.0\n6 123456\n10 Full test\n11 WLAN=on\n9  1\n21 fw.bin\n"
                            "4051 LAN cable\n4010 \n1002 \n8 csd=2.0.1\n2 end\n"
                            "4 01\n5001 WLAN card test\n4001 0815 no card\n5005 retry\n5 6 FAILED\n"
                            "4 02\n4005 csd broken\n4002 \n"
                            "3 FAILED\n4 09\n"),
              0);
    const std::string xml = xmlOf(diag, 3, "");
    // Case 01 has a name from 5001, an error, a message from 5005 and a result from "5 6 FAILED".
    // Case 02 has neither a 5001 nor a code 5 line, so its Name and Result elements are left out
    // rather than written empty.
    for (const char* part :
         {"<SerialNumber>123456</SerialNumber>", "<DefectFlag>ON</DefectFlag>",
          "<Name>Full test</Name>",
          "<Settings>\r\n<Setting>\r\n<Testcase>WLAN</Testcase>\r\n<Value>on</Value>",
          "<Versions>\r\n<Version>\r\n<Type>csd</Type>\r\n<Value>2.0.1</Value>",
          "<UseAdapter>TestAdapter</UseAdapter>", "<FirmwareName>fw.bin</FirmwareName>",
          "<Type>ConnectionMode</Type>\r\n<Text>LAN/cable</Text>",
          "<Type>Interface</Type>\r\n<Text>Couldn't be initialized</Text>",
          "<TestCase>\r\n<Number>01</Number>\r\n<Name>WLAN card test</Name>\r\n<Error>\r\n<Type>"
          "0815</Type>\r\n<Text>no card</Text>\r\n</Error>\r\n<LogMessage>retry</LogMessage>\r\n"
          "<Result>FAILED</Result>\r\n</TestCase>",
          "<TestCase>\r\n<Number>02</Number>\r\n<Error>\r\n<Type>CSD</Type>\r\n<Text>csd broken"
          "</Text>\r\n</Error>\r\n</TestCase>\r\n</Testcases>",
          "<Result>FAILED</Result>\r\n<NumErrors>2</NumErrors>", "<NewDefectFlag>set<"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    EXPECT_EQ(xml.find("<FileName>"), std::string::npos);          // no report path
    EXPECT_EQ(xml.find("<Number>09</Number>"), std::string::npos); // after the result line
}

// Everything from outside reaches the report escaped; xmllint and xsltproc read it.
TEST(SelfDiagReport, ReportBesideItsStylesheetIsReadByXmlToolsAndEscaped) {
    testkit::CTempDir dir("h37sd_");
    FakeHost host;
    host.name = "pc<&>";
    host.running = true;
    tk::SelfDiagDevice device;
    device.serial = "123456";
    device.name = "7";
    device.type = "Podlink";
    device.macLan = "00:11<&>";
    // XML 1.0 forbids this control character even as a character reference, so escaping can't
    // carry it; the report must hold a blank instead.
    device.macWlan = "\x01";
    host.devices = {device};
    tk::CSelfDiag diag(&host);
    ASSERT_GT(
        diag.ParseLog("1 2.3.4 <beta> & more\n10 A&B <test>\n2 end\n4 01\n5001 WLAN card test\n"
                      "5 1 passed\n3 OK\n"),
        0);
    const plat::LocalTime t = ziptest::localTime(2026, 12, 17, 11, 2, 3);
    const tk::C_String name = tk::TkSelfDiagReportName(12345, 7, t);
    // The serial number is padded to six digits and the logical number to two, followed by date
    // and time: 12345 and 7 give 012345_07.
    EXPECT_STREQ(name, "Podlink_012345_07_20261217_110203.xml");
    const std::string report = dir.file(name.GetData());
    tk::C_String xml;
    // Each outside text holds markup characters, a control character or a byte above 127. The
    // single byte E4 must arrive as the UTF-8 pair C3 A4, and the \x02 becomes a blank, which
    // leaves two blanks before "end".
    ASSERT_TRUE(diag.CreateXML(7, report.c_str(), xml, "Hostname: pc<1>\n\nEnvironment \xE4",
                               "net & <eth0>", "MC <LAN>", "Ping Tester:127.0.0.1 <ok> & fast",
                               "DHCP <x>\x02 end", "roam & <y>"));
    ASSERT_TRUE(tk::TkWriteSelfDiagReport(report.c_str(), xml));
    const std::string stylesheet = dir.file("selfdiag_logfile.xsl");
    // The report names its stylesheet by a bare file name, so the stylesheet has to lie in the
    // same folder.
    ASSERT_TRUE(exists(stylesheet));
    EXPECT_EQ(readFile(stylesheet), std::string(tk::TkSelfDiagStylesheet()));

    const std::string text = readFile(report);
    for (const char* part :
         {"<SoftwareVersion>2.3.4 &lt;beta&gt; &amp; more</SoftwareVersion>",
          "<Name>A&amp;B &lt;test&gt;</Name>", "<TesterName>pc&lt;&amp;&gt;</TesterName>",
          "<MacLAN>00:11&lt;&amp;&gt;</MacLAN>", "<MacWLAN> </MacWLAN>", "net &amp; &lt;eth0&gt;",
          "MC &lt;LAN&gt;", "&lt;ok&gt; &amp; fast", "DHCP &lt;x&gt;  end", "roam &amp; &lt;y&gt;",
          "Hostname: pc&lt;1&gt;", "Environment \xC3\xA4"})
        EXPECT_NE(text.find(part), std::string::npos) << part;

    std::string output;
    // xmllint exits with 0 only if the report is well-formed; its messages are shown on failure.
    EXPECT_EQ(run(dir, {"/usr/bin/xmllint", "--noout", report}, output), 0) << output;
    // Asserted rather than expected, because the checks below read the HTML this run writes. The
    // option --nonet keeps xsltproc from fetching anything over the network.
    ASSERT_EQ(
        run(dir,
            {"/usr/bin/xsltproc", "--nonet", "-o", dir.file("report.html"), stylesheet, report},
            output),
        0)
        << output;
    // The texts must still be escaped after the transformation, or the browser would take "<beta>"
    // for a tag.
    const std::string html = readFile(dir.file("report.html"));
    for (const char* part : {"2.3.4 &lt;beta&gt; &amp; more", "00:11&lt;&amp;&gt;",
                             "pc&lt;&amp;&gt;", "<td>WLAN card test</td>", "roam &amp; &lt;y&gt;"})
        EXPECT_NE(html.find(part), std::string::npos) << part;

    // The serial VCI's report through the same stylesheet.
    {
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // xsltproc opens it.
        std::ofstream(dir.file("osprey.xml"))
            << "<?xml version=\"1.0\"?>\n<LogFileOsprey>line 1 &amp; 2\nline 3</LogFileOsprey>\n";
    }
    ASSERT_EQ(run(dir,
                  {"/usr/bin/xsltproc", "--nonet", "-o", dir.file("osprey.html"), stylesheet,
                   dir.file("osprey.xml")},
                  output),
              0)
        << output;
    EXPECT_NE(readFile(dir.file("osprey.html")).find("<pre>line 1 &amp; 2\nline 3</pre>"),
              std::string::npos);
}

TEST(SelfDiagReport, StylesheetWrittenOnceAndNeverOverwritten) {
    testkit::CTempDir dir("h37sd_");
    tk::CSelfDiag diag;
    ASSERT_GT(diag.ParseLog(kMinimalLog), 0);
    ASSERT_FALSE(xmlOf(diag, 1, dir.file("first.xml")).empty());
    // The first report created the stylesheet. Its content is then replaced, so that a second
    // write by the next report would be noticed.
    const std::string stylesheet = dir.file("selfdiag_logfile.xsl");
    ASSERT_EQ(readFile(stylesheet), std::string(tk::TkSelfDiagStylesheet()));
    { std::ofstream(stylesheet, std::ios::trunc) << "the user's own"; }
    ASSERT_FALSE(xmlOf(diag, 1, dir.file("second.xml")).empty());
    EXPECT_EQ(readFile(stylesheet), "the user's own");
    // A folder that doesn't exist is reported as false and not created on the way.
    EXPECT_FALSE(tk::CSelfDiag::WriteStylesheet(dir.file("no/such/folder").c_str()));
}

TEST(SelfDiagPackage, ReadsSettingsAndDescriptionWithinTheCap) {
    testkit::CTempDir dir("h37sd_");
    const std::string pkg = dir.file("selftest.zip"), big = dir.file("big.zip");
    // The member name is in capitals and the key is written "Network", yet both are found; the
    // blanks around the value are cut, while its own capitals stay.
    ASSERT_TRUE(ziptest::writeZip(pkg, {{"SELFTEST.INI", "[general]\nNetwork =  Yes  \n"},
                                        {"description.xml", "<Description/>"}}));
    // The 21 characters of settings plus 1,048,576 blanks make a member of 1,048,597 bytes, which
    // is over the cap; the description beside it is small.
    ASSERT_TRUE(ziptest::writeZip(
        big, {{"selftest.ini", "[general]\nnetwork=no\n" + std::string(1 << 20, ' ')},
              {"description.xml", "<Other/>"}}));
    tk::CSelfDiag diag;
    EXPECT_FALSE(diag.ReadPackage(dir.file("missing.zip").c_str()));
    ASSERT_TRUE(diag.ReadPackage(pkg.c_str()));
    tk::C_String value;
    diag.GetIniValue(value, "general", "network");
    EXPECT_STREQ(value, "Yes");
    EXPECT_STREQ(diag.GetPackageDescription(), "<Description/>");
    // A member past the cap is refused; the texts read before stay.
    EXPECT_FALSE(diag.ReadPackage(big.c_str()));
    diag.GetIniValue(value, "general", "network");
    EXPECT_STREQ(value, "Yes");
    // A false return doesn't mean that nothing changed: the settings are still those of the first
    // package, but the description is already the one of the second.
    EXPECT_STREQ(diag.GetPackageDescription(), "<Other/>");
}

} // namespace
