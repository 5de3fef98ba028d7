// The information cache and the configuration report: freshness on the seconds of the UTC day,
// the chain of nodes, the report's bytes, the XML tools reading it through its stylesheet, the
// stylesheet a user changed kept, and a write the file system cuts short reported as a failure.
#include "admin_fixture.h"
#include "guiadmin/device_info.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using gui::CMmiDeviceInfo;
using gui::CMmiInfoItem;
using gui::MmiInfoItems;

// Directory order is unspecified, so the names are sorted to allow comparison with a fixed list. A
// folder that cannot be opened gives an empty list, just like an empty folder.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        // Skipping names that start with a dot removes the entries for the folder itself and its
        // parent, and hidden files along with them.
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes raw code units so that a test can place half of a surrogate pair, such as 0xD800 alone, in
// a text.
QString utf16(std::initializer_list<char16_t> units) {
    return QString::fromUtf16(units.begin(), qsizetype(units.size()));
}

TEST(DeviceInfo, FreshForThirtySecondsOfTheUtcDayFromItsFill) {
    struct Case {
        uint32_t filled; // 0xFFFFFFFF: never filled
        uint32_t now;
        bool stale;
    };
    // A node is fresh while the current second is not before the fill and less than 30 after it.
    // 1029 is 29 seconds after 1000 and passes, 1030 does not. A clock that reads less than the
    // fill time, as 999 or the 5 after midnight, makes the node stale.
    const Case cases[] = {
        {1000, 1000, false},       {1000, 1029, false},   {1000, 1030, true},
        {1000, 999, true},         {86390, 86399, false}, // the day's last seconds
        {86390, 5, true},                                 // after midnight: stale once
        {0xFFFFFFFF, 10, true}, // a node never filled, just after midnight
        {0xFFFFFFFF, 50000, true},
    };
    for (const Case& c : cases) {
        CMmiDeviceInfo node(7);
        // IsStale(true) stamps the node with the driven second and so stands in for a fill. The
        // block ends the first clock before the second one is created.
        if (c.filled != 0xFFFFFFFF) {
            admintest::DrivenUtc utc(c.filled);
            node.IsStale(true);
            EXPECT_EQ(node.GetFillTime(), c.filled);
        }
        admintest::DrivenUtc utc(c.now);
        // The question without a stamp has to come first, because IsStale(true) renews the fill
        // time. For a fill at 1000 and a clock at 1030 the three answers are true, true, false.
        EXPECT_EQ(node.IsStale(false), c.stale) << c.filled << " at " << c.now;
        EXPECT_EQ(node.IsStale(true), c.stale); // restamping answers for the time before it
        EXPECT_FALSE(node.IsStale(false));      // and makes it fresh
    }
}

TEST(DeviceInfo, ChainOfNodesByTheirSerialNumbers) {
    CMmiDeviceInfo head;
    EXPECT_EQ(head.GetSerial(), CMmiDeviceInfo::kHeadSerial);
    // The search begins with the node it is called on, so -1 finds the head itself.
    EXPECT_EQ(head.Find(-1), &head);
    EXPECT_EQ(head.Find(5), nullptr);
    EXPECT_TRUE(head.Add(5));
    EXPECT_TRUE(head.Add(9));
    CMmiDeviceInfo* five = head.Find(5);
    ASSERT_NE(five, nullptr);
    EXPECT_TRUE(head.Add(5)); // exists: no second node
    EXPECT_EQ(head.Find(5), five);
    // 9 was added through the head but is reachable from 5, so it lies behind 5 in the chain.
    EXPECT_EQ(five->Find(9)->GetSerial(), 9);
    // Item 101 is there twice on purpose. SetItemText changes the first match and leaves the
    // second as it was.
    five->SetItems({{101, "1"}, {102, "2"}, {101, "again"}});
    five->SetItemText(101, QStringLiteral("first"));
    five->SetItemText(999, QStringLiteral("none")); // no such item: nothing
    EXPECT_EQ(five->GetItems(), (MmiInfoItems{{101, "first"}, {102, "2"}, {101, "again"}}));
    EXPECT_EQ(five->ItemText(102), QStringLiteral("2"));
    EXPECT_EQ(five->ItemText(999), QString());
    // Clear drops the items but not the link to the next node: the loop below still reaches 9 from
    // the head.
    five->Clear();
    EXPECT_EQ(five->GetCount(), 0);
    // A long chain goes without recursing node by node.
    for (int32_t s = 10; s < 20010; ++s)
        ASSERT_TRUE(head.Find(9)->Add(s));
}

TEST(DeviceInfo, ReportBytesInSectionOrderEscapedAndInUtf8) {
    // The items are shuffled to show that the report's layout sets the order, not the list. An
    // item with an empty text gives an empty element, an item that is absent gives none, and the
    // unknown 999 is passed over.
    const MmiInfoItems items = {
        {101, "07"},
        {170, "a<&>b"},
        {104, "Ad hoc"},
        {141, "192.168.1.10"},
        {124, utf16({0x00E4})},
        {125, "WPA2"},
        {126, ""},
        {133, utf16({0xD83D, 0xDE00})},
        {134, "WEP128"},
        {135, ""},
        {109, "00:11"},
        {110, ""},
        {108, "OK"},
        {177, utf16({u'r', 0xD800, u'!'})},
        {152, "LAN, WLAN"},
        {999, "not in the report"},
        {123, QString("tab\tbell\x07")},
    };
    // The number decides the section where tag names repeat: 124 is the SSID under Infrastructure,
    // 133 the one under Adhoc. The pair D83D DE00 becomes the four bytes F0 9F 98 80, the lone
    // D800 becomes the replacement character EF BF BD, and the bell becomes a space while the tab
    // stays. No line end follows the last tag.
    EXPECT_EQ(gui::BuildConfigurationXml(items),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<?xml-stylesheet type=\"text/xsl\" encoding=\"UTF-8\" "
              "href=\"toolkit_configuration.xsl\" ?>\r\n"
              "<Configuration>\r\n"
              "<General>\r\n<ColorNumber>07</ColorNumber>\r\n"
              "<Multicast>LAN, WLAN</Multicast>\r\n</General>\r\n"
              "<Lan>\r\n<IpAddress>192.168.1.10</IpAddress>\r\n<MacAddress></MacAddress>\r\n"
              "</Lan>\r\n"
              "<WLan>\r\n"
              "<Base>\r\n<Mode>Ad hoc</Mode>\r\n<MacAddress>00:11</MacAddress>\r\n</Base>\r\n"
              "<Infrastructure>\r\n<SSID>\xC3\xA4</SSID>\r\n<KeyMode>WPA2</KeyMode>\r\n"
              "<Key></Key>\r\n<Gateway>tab\tbell </Gateway>\r\n</Infrastructure>\r\n"
              "<Adhoc>\r\n<SSID>\xF0\x9F\x98\x80</SSID>\r\n<KeyMode>WEP128</KeyMode>\r\n"
              "<Key></Key>\r\n</Adhoc>\r\n"
              "</WLan>\r\n"
              "<Hardware>\r\n<State>OK</State>\r\n</Hardware>\r\n"
              "<Software>\r\n<UBoot>a&lt;&amp;&gt;b</UBoot>\r\n"
              "<Release>r\xEF\xBF\xBD!</Release>\r\n</Software>\r\n"
              "</Configuration>");
    // Without items the sections are still written, so the skeleton of the file does not depend on
    // the data.
    EXPECT_EQ(gui::BuildConfigurationXml({}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<?xml-stylesheet type=\"text/xsl\" encoding=\"UTF-8\" "
              "href=\"toolkit_configuration.xsl\" ?>\r\n<Configuration>\r\n"
              "<General>\r\n</General>\r\n<Lan>\r\n</Lan>\r\n<WLan>\r\n<Base>\r\n</Base>\r\n"
              "<Infrastructure>\r\n</Infrastructure>\r\n<Adhoc>\r\n</Adhoc>\r\n</WLan>\r\n"
              "<Hardware>\r\n</Hardware>\r\n<Software>\r\n</Software>\r\n</Configuration>");
}

// argv[0] is the program and the rest are its arguments. What the tool logged is handed back in
// out for the failure message; when the program cannot be started the result is -1 and out is left
// as it was.
int run(const testkit::CTempDir& dir, const std::vector<std::string>& argv, std::string& out) {
    testkit::CChildProcess child;
    if (!child.start(argv[0], {argv.begin() + 1, argv.end()}, {}, dir.file("tool.log"))) return -1;
    const int status = child.wait(30000);
    out = testkit::readFile(dir.file("tool.log"));
    return status;
}

// A whole node of hostile texts: every item written, the file well-formed, the page rendered.
TEST(DeviceInfo, ReportIsReadByXmllintAndRenderedByXsltprocThroughItsStylesheet) {
    testkit::CTempDir dir("admreport_");
    MmiInfoItems items;
    // Each value contains its own item number, so a text found later in the report or the page
    // tells which item it came from.
    for (int32_t number : gui::kInfoItemNumbers)
        items.push_back({number, QStringLiteral("v%1").arg(number)});
    CMmiDeviceInfo node(123456);
    node.SetItems(items);
    // The space after \x1F also ends the hex escape; without it the e of "end" would be read as
    // another hex digit.
    node.SetItemText(124, QString(300, QLatin1Char('s')) + QStringLiteral("<&>\x01\x1F end"));
    node.SetItemText(101, QStringLiteral("07"));
    node.SetItemText(102, QStringLiteral("123456"));
    // A valid pair, a lone low surrogate and an umlaut side by side. The page must show the pair
    // and the umlaut intact, with EF BF BD between them for the lone half.
    node.SetItemText(170, utf16({0xD83D, 0xDE00, 0xDC00, 0x00E4}));
    const std::string report = dir.file(CMmiDeviceInfo::kReportName);
    ASSERT_TRUE(node.WriteConfigurationXml(QString::fromStdString(report)));
    // The report names its stylesheet without a folder, so both files have to lie side by side.
    ASSERT_TRUE(CMmiDeviceInfo::WriteStylesheet(QString::fromStdString(report)));
    const std::string stylesheet = dir.file(CMmiDeviceInfo::kStylesheetName);
    // This has to run before the tools do, since they add tool.log and page.html to the same
    // folder.
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"configuration.xml", "toolkit_configuration.xsl"}));
    const std::string bytes = testkit::readFile(report);
    // Three spaces are expected: one for each of the two control characters and the one that was
    // already in the text.
    EXPECT_NE(bytes.find("<SSID>" + std::string(300, 's') + "&lt;&amp;&gt;   end</SSID>"),
              std::string::npos);
    for (int32_t number : gui::kInfoItemNumbers) {
        // These four items were overwritten above and no longer hold their numbered text.
        if (number != 124 && number != 101 && number != 102 && number != 170) {
            EXPECT_NE(bytes.find(">v" + std::to_string(number) + "<"), std::string::npos) << number;
        }
    }

    std::string out;
    // With --noout xmllint prints no document, and exit status 0 means that the report is
    // well-formed.
    EXPECT_EQ(run(dir, {"/usr/bin/xmllint", "--noout", report}, out), 0) << out;
    // --nonet keeps xsltproc from fetching anything over the network. A failure ends the test here
    // because the checks below need the page it writes.
    ASSERT_EQ(run(dir,
                  {"/usr/bin/xsltproc", "--nonet", "-o", dir.file("page.html"), stylesheet, report},
                  out),
              0)
        << out;
    const std::string html = testkit::readFile(dir.file("page.html"));
    for (const std::string& part :
         {std::string("Podlink Toolkit - device configuration"),
          std::string("General information:"), std::string("WLAN configuration:"),
          std::string("LAN configuration:"), std::string("Software:"), std::string("123456"),
          std::string("v160"), std::string("v144"), std::string("v134"),
          std::string("\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA4"),
          std::string(300, 's') + "&lt;&amp;&gt;"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    // Written but not shown.
    for (const char* hidden : {"v152", "v153", "v111", "v123", "v140"})
        EXPECT_EQ(html.find(hidden), std::string::npos) << hidden;
}

TEST(DeviceInfo, StylesheetBesideTheReportKeptWhenItIsThere) {
    testkit::CTempDir dir("admsheet_");
    // The temporary stream is closed at the end of the statement, so its text is on disk before
    // WriteStylesheet looks for the file.
    std::ofstream(dir.file("toolkit_configuration.xsl")) << "my own";
    // Keeping an existing stylesheet counts as success, and the report named here does not have to
    // exist.
    EXPECT_TRUE(CMmiDeviceInfo::WriteStylesheet(QString::fromStdString(dir.file("a.xml"))));
    EXPECT_EQ(testkit::readFile(dir.file("toolkit_configuration.xsl")), "my own");
    // A Windows path names the same folder; a path without a folder the current one.
    EXPECT_EQ(CMmiDeviceInfo::StylesheetPath(QStringLiteral("C:\\logs\\configuration.xml")),
              QStringLiteral("C:\\logs/toolkit_configuration.xsl"));
    EXPECT_EQ(CMmiDeviceInfo::StylesheetPath(QStringLiteral("configuration.xml")),
              QStringLiteral("toolkit_configuration.xsl"));
    testkit::CTempDir other("admsheet_");
    std::string windows = other.path() + "\\configuration.xml";
    // All separators are turned round, the leading one included. The stylesheet must nevertheless
    // land in the real folder.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    ASSERT_TRUE(CMmiDeviceInfo::WriteStylesheet(QString::fromStdString(windows)));
    const std::string written = testkit::readFile(other.file("toolkit_configuration.xsl"));
    EXPECT_NE(written.find("<xsl:stylesheet version=\"1.0\""), std::string::npos);
    // An exact list also shows that WriteStylesheet does not create the report it was given the
    // path of.
    EXPECT_EQ(filesIn(other.path()), std::vector<std::string>{"toolkit_configuration.xsl"});
}

// The file-size limit of the process cuts every write short: neither a report that says true
// nor half a stylesheet that later reports would keep.
TEST(DeviceInfo, WritesCutShortAreFailuresAndLeaveNoHalfFile) {
    testkit::CTempDir dir("admshort_");
    CMmiDeviceInfo node(5);
    MmiInfoItems items;
    for (int32_t number : gui::kInfoItemNumbers)
        items.push_back({number, QString(40, QLatin1Char('x'))});
    node.SetItems(items);
    const QString report = QString::fromStdString(dir.file("configuration.xml"));

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write fails
    // with an error instead, and that is the path under test.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowering just the soft limit lets the process raise it again afterwards. 200 bytes are too
    // few for either file.
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so the results are stored now and checked after it is
    // lifted. A failure message written to a file could otherwise be cut short as well.
    const bool reportWritten = node.WriteConfigurationXml(report);
    const bool stylesheetWritten = CMmiDeviceInfo::WriteStylesheet(report);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The signal handler is put back after the limit, so that no write can meet the small limit
    // with the default action in force.
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(reportWritten);
    EXPECT_FALSE(stylesheetWritten);
    // Nothing may remain, not even a partly written file under another visible name.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
    // Without the limit both are written, the stylesheet whole.
    EXPECT_TRUE(node.WriteConfigurationXml(report));
    // An existing stylesheet is kept as it is, so half a file left by the failed attempt would
    // survive this call and show up in the size check below.
    EXPECT_TRUE(CMmiDeviceInfo::WriteStylesheet(report));
    EXPECT_EQ(testkit::readFile(dir.file("configuration.xml")),
              gui::BuildConfigurationXml(node.GetItems()));
    EXPECT_GT(testkit::readFile(dir.file("toolkit_configuration.xsl")).size(), 2000u);
    // A folder that does not exist: no report.
    EXPECT_FALSE(node.WriteConfigurationXml(QString::fromStdString(dir.file("no/such.xml"))));
}

} // namespace
