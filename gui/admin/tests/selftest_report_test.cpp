// The unattended run's report: the header by run status, the text made of a self-test log
// section by section (entities decoded, UTF-8 kept), the serial-port VCI's log, and logs that
// are none, are damaged, are large or reach for outside files.
#include "admin_fixture.h"
#include "guiadmin/selftest_report.h"
#include "testkit/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// The log is deliberately untidy: blanks and a byte order mark stand before the XML declaration,
// blanks follow the root, one Extra element has a Type but no Value, one section is CDATA and the
// second device has two fields only. The accented letter is written as its two UTF-8 bytes. A hex
// escape takes in every hex digit after it, so a name with a letter such as "a" right behind those
// bytes would need the literal split there.
const char* const kLog =
    "  \n\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<LogFile>\n"
    " <Test>\n"
    "  <DeviceInformation>\n"
    "   <SerialNumber>123456</SerialNumber><ColorNumber>07</ColorNumber>"
    "<DefectFlag>no</DefectFlag>\n"
    "   <Versions><Version><Type>CSD</Type><Value>3.3</Value></Version>\n"
    "    <Version><Type>UBoot</Type><Value>2.1 &amp; more</Value></Version>"
    "<Extra><Type>Odd</Type></Extra></Versions>\n"
    "  </DeviceInformation>\n"
    "  <Testinformation><TesterName>PC &lt;3&gt;</TesterName><Name>WLAN card test</Name>"
    "<SoftwareVersion>1.0</SoftwareVersion><Date>17.12.2026</Date><Time>12:00:00</Time>"
    "</Testinformation>\n"
    "  <TestResult><Result>FAILED</Result><NumErrors>2</NumErrors><NumWarnings>1</NumWarnings>"
    "<NewDefectFlag>set</NewDefectFlag></TestResult>\n"
    "  <Testcases><TestCase><Name>Supply</Name><Result>OK</Result></TestCase>\n"
    "   <TestCase><Name>Caf\xC3\xA9</Name><Result>FAILED</Result></TestCase></Testcases>\n"
    " </Test>\n"
    " <DeviceList><Device><Serial>123456</Serial><Name>7</Name><Type>Podlink</Type>"
    "<Visible>1</Visible><Connected>1</Connected><Accessmedium>LAN</Accessmedium>"
    "<IpAddress>10.0.0.7</IpAddress><MacLAN>00:11</MacLAN><MacWLAN></MacWLAN>"
    "<Selection>1</Selection><AutoSelection>0</AutoSelection><Remote>0</Remote>"
    "<Deregister>0</Deregister></Device>\n"
    "  <Device><Serial>234567</Serial><Name>8</Name></Device></DeviceList>\n"
    " <FileTesterNet>eth0 up</FileTesterNet>\n"
    " <FileNetwork><![CDATA[a < b]]></FileNetwork>\n"
    " <FileMultiBroadCast>MC</FileMultiBroadCast>\n"
    " <FilePing>ping ok</FilePing>\n"
    " <FileDHCP>no offer</FileDHCP>\n"
    " <FileRoaming>off</FileRoaming>\n"
    "</LogFile>\n  \n";

// What kLog must become, byte for byte. A missing value leaves its label, as in "- Odd: ", and a
// missing device field leaves its separators, so the columns of 234567 still line up with the
// heading. An empty element such as MacWLAN prints the same as an absent one.
const char* const kReport =
    "Podlink Toolkit - device diagnostic\n=====================================\n"
    "\nDeviceinformation:\n------------------"
    "\n- SerialNumber: 123456\n- ColorNumber: 07\n- DefectFlag: no\n"
    "- CSD: 3.3\n- UBoot: 2.1 & more\n- Odd: \n"
    "\nTestinformation:\n----------------"
    "\n- Tester: PC <3>\n- Name of test: WLAN card test\n- Softwareversion: 1.0"
    "\n- Date/Time: 17.12.2026 - 12:00:00\n"
    "\nTestresult:\n-----------"
    "\n- Testresult: FAILED\n- Number of errors: 2\n- Number of warnings: 1\n- Defectflag: set\n"
    "\nResults of Tests:\n-----------------\n- Supply: OK\n- Caf\xC3\xA9: FAILED\n"
    "\nDevicelist of tester:\n---------------------\n  Serial / Name / Type / Vis. / Conn. / "
    "Medium / IP-Address / LAN / WLAN / Sel. / Auto. / Remote / Dereg.\n"
    "- 123456 / 7 / Podlink / 1 / 1 / LAN / 10.0.0.7 / 00:11 /  / 1 / 0 / 0 / 0\n"
    "- 234567 / 8 /  /  /  /  /  /  /  /  /  /  / \n"
    "\nNetwork-Configuration Tester:\n-----------------------------\neth0 up\n"
    "\nNetwork-Analysis:\n-----------------\na < b\n"
    "\nMulti-/Broadcast-Analysis:\n--------------------------\nMC\n"
    "\nPing-Analysis:\n--------------\nping ok\n"
    "\nDHCP-Analysis:\n--------------\nno offer\n"
    "\nRoaming-Analysis:\n-----------------\noff\n";

// Comparing the whole text fixes the order of the sections, the blank lines and the trailing
// blanks too, so a change to any label or heading needs the same change in kReport.
TEST(SelftestReport, EverySectionOfALogInOrder) {
    EXPECT_EQ(gui::SelftestReportText(kLog), kReport);
}

// A report needs a well-formed document whose root has a Test child; the rejected documents here
// give an empty string, not a lone heading. The serial-port log has a root of its own and a longer
// title.
TEST(SelftestReport, SerialPortLogAndPartialOrForeignDocuments) {
    struct Case {
        const char* name;
        std::string log;
        std::string report;
    };
    // A std::string, so that the table below can append section text to it with +.
    const std::string heading =
        "Podlink Toolkit - device diagnostic\n=====================================\n";
    // In "empty sections" Testcases comes before TestResult, yet the report prints the result
    // first: the order is the report's, not the log's. An empty section still gets its heading, an
    // absent one gets nothing. "truncated" takes the first 400 bytes of kLog, which end long
    // before the root is closed.
    const Case cases[] = {
        {"serial-port log", "<LogFileOsprey>line 1 &amp; 2\nline 3</LogFileOsprey>",
         "Podlink Toolkit - device diagnostic - Osprey\n"
         "==============================================\nline 1 & 2\nline 3\n"},
        {"no Test child", "<LogFile><DeviceList/><FilePing>x</FilePing></LogFile>", ""},
        {"only a Test", "<LogFile><Test/></LogFile>", heading},
        {"empty sections", "<LogFile><Test><Testcases/><TestResult/></Test></LogFile>",
         heading + "\nTestresult:\n-----------\n\nResults of Tests:\n-----------------\n"},
        {"another root", "<Report><Test/></Report>", ""},
        {"no XML", "just text", ""},
        {"truncated", std::string(kLog).substr(0, 400), ""},
        {"empty", "", ""},
        {"blanks only", " \n\t ", ""},
        {"two roots", "<LogFile><Test/></LogFile><LogFile/>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::SelftestReportText(c.log), c.report) << c.name;
}

// Both ways an entity can do harm are tried: one that names a file or an address, and a chain of
// entities that multiplies itself.
TEST(SelftestReport, EntitiesOfTheLogAreNeitherLoadedNorExpanded) {
    testkit::CTempDir dir("admlog_");
    // The file really exists with this content, otherwise the search for SECRET below would prove
    // nothing. The temporary stream closes at the end of the statement, so the text is on disk
    // before the report is made.
    std::ofstream(dir.file("secret.txt")) << "SECRET-CONTENT";
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE LogFile [<!ENTITY x SYSTEM \"file://" +
        dir.file("secret.txt") +
        "\"><!ENTITY net SYSTEM \"http://127.0.0.1:9/x\">]>\n"
        "<LogFile><Test><Testinformation><Name>a&x;b&net;c</Name></Testinformation></Test>"
        "</LogFile>";
    const std::string report = gui::SelftestReportText(external);
    // The log is not rejected: the two references drop out of "a&x;b&net;c" and the letters around
    // them stay, which gives "abc".
    EXPECT_NE(report.find("- Name of test: abc\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("SECRET"), std::string::npos);
    // Entities of entities: nothing is expanded, so nothing grows.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE LogFile [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity is ten references to the one before: b is ten times "&a;", j ten times "&i;".
    // With ten letters in a, b would expand to 100 characters and j to 10 to the power of 10.
    for (char e = 'b'; e <= 'j'; ++e) {
        std::string value;
        for (int i = 0; i < 10; ++i)
            value += std::string("&") + char(e - 1) + ";";
        laughs += std::string("<!ENTITY ") + e + " \"" + value + "\">";
    }
    laughs += "]>\n<LogFile><Test><Testcases><TestCase><Name>&j;</Name></TestCase></Testcases>"
              "</Test></LogFile>";
    const std::string small = gui::SelftestReportText(laughs);
    // Any real expansion would pass this bound by far, while heading, section title and one line
    // stay well below it.
    EXPECT_LT(small.size(), 1000u);
}

// The first and the last case are looked for, so a limit on the number of cases or on the length
// of the text would show.
TEST(SelftestReport, TenThousandTestCasesAndFilesThatCannotBeRead) {
    std::string log = "<LogFile><Test><Testcases>";
    for (int i = 0; i < 10000; ++i)
        log += "<TestCase><Name>T" + std::to_string(i) + "</Name><Result>OK</Result></TestCase>";
    log += "</Testcases></Test></LogFile>";
    const std::string report = gui::SelftestReportText(log);
    EXPECT_NE(report.find("- T0: OK\n"), std::string::npos);
    EXPECT_NE(report.find("- T9999: OK\n"), std::string::npos);

    testkit::CTempDir dir("admlog_");
    // Written by a temporary stream, which has flushed and closed the file before the next
    // statement reads it.
    std::ofstream(dir.file("log.xml")) << kLog;
    std::string text = "old";
    EXPECT_TRUE(gui::BuildSelftestReport(QString::fromStdString(dir.file("log.xml")), text));
    EXPECT_EQ(text, kReport);
    // A missing file, a folder and an empty name all count as success with an empty report. Text
    // starts as "old" each time, to show that the call clears it and does not just leave it alone.
    for (const std::string& missing : {dir.file("none.xml"), dir.path(), std::string()}) {
        text = "old";
        EXPECT_TRUE(gui::BuildSelftestReport(QString::fromStdString(missing), text));
        EXPECT_EQ(text, "") << missing;
    }
}

TEST(SelftestReport, HeaderByRunStatus) {
    // The last four arguments in order: 0 is the result code, 1 the test result, 2 the errors and
    // 3 the warnings. They differ, so a mix-up of two of them would show.
    const std::string network = "Device: Podlink/EFLO\nToolkit-Resultcode: 0\nTestresult: 1\n"
                                "Number of errors: 2\nNumber of warnings: 3\n\n";
    const std::string title = "Selfdiagnostic\n==============\n\n";
    struct Case {
        int32_t status;
        std::string error;
    };
    // Statuses 1 and 4 add no error line, and the block of results follows in every case. Only -1
    // names the device, as serial number and, in brackets, logical number.
    const Case cases[] = {
        {0, "ERROR: No device selected\n\n"},
        {1, ""},
        {2, "ERROR: Wrong commandline parameter (filename is missing)\n\n"},
        {3, "ERROR: Test abortet by user\n\n"},
        {-1, "ERROR: Device '123456 (7)' isn't in state available\n\n"},
        {4, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::SelftestReportHeader(c.status, 123456, 7, true, 0, 1, 2, 3),
                  title + c.error + network)
            << c.status;
    // With the flag false the device line changes and only the result code is printed: the 1, 2
    // and 3 passed here do not appear, nor do the serial 0 and the number -1.
    EXPECT_EQ(gui::SelftestReportHeader(3, 0, -1, false, 912, 1, 2, 3),
              title + "ERROR: Test abortet by user\n\nDevice: Osprey\nToolkit-Resultcode: 912\n\n");
}

} // namespace
