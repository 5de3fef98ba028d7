// The preview: report names parsed and listed newest first, the file or the list shown, a
// report rendered through its stylesheet into the text browser (and nothing loaded that the
// report or its stylesheet reach for outside), printing to PDF, and a dialog that only Exit
// ends.
#include "admin_fixture.h"
#include "guiadmin/device_info.h"
#include "guiadmin/preview_dialog.h"
#include "guiadmin/report_render.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using gui::CMmiPreviewDlg;

// The key orders the logs: a count of seconds with every month taken as 31 days and every year as
// 372, plus 0x80000000 for the names that carry a serial number. It is no calendar time, yet it
// keeps the order: 31 December gives 12 × 31 + 31 = 403 days, 1 January of the next year 372 + 31
// + 1 = 404.
TEST(PreviewReportNames, KeysAndFields) {
    // Key 0 means that the name is no report's; all four fields are then empty. The Osprey names
    // have neither number nor serial number, so those two are empty in a valid result as well.
    struct Case {
        const char* name;
        uint32_t key;
        const char* device;
        const char* number;
        const char* serial;
        const char* dateTime;
    };
    // (26 × 372 + 12 × 31 + 17) × 86400 + 12 × 3600 = 869270400 + 43200
    const Case cases[] = {
        {"Podlink_123456_07_20261217_120000.xml", 0x80000000u + 869313600u, "Podlink", "07",
         "123456", "20261217_120000"},
        {"podlink_123456_07_20261217_120001.xml", 0x80000000u + 869313601u, "podlink", "07",
         "123456", "20261217_120001"},
        {"Osprey_20261217_120000.xml", 869313600u, "Osprey", "", "", "20261217_120000"},
        {"OSPREY_20261217_120000.xml", 869313600u, "Osprey", "", "", "20261217_120000"},
        {"Podlink_12345_07_20261217_120000.xml", 0, "", "", "", ""},   // 36 characters
        {"Podlink_1234567_07_20261217_120000.xml", 0, "", "", "", ""}, // 38 characters
        {"configuration.xml", 0, "", "", "", ""},
        {"Devices_123456_07_20261217_120000.xml", 0, "", "", "", ""},
        {"", 0, "", "", "", ""},
    };
    for (const Case& c : cases) {
        // The fields start out filled, so a refused name passes only if the parser clears them.
        QString device = "x", number = "x", serial = "x", dateTime = "x";
        EXPECT_EQ(CMmiPreviewDlg::ParseReportFileName(QLatin1String(c.name), device, number, serial,
                                                      dateTime),
                  c.key)
            << c.name;
        EXPECT_EQ(device, QLatin1String(c.device)) << c.name;
        EXPECT_EQ(number, QLatin1String(c.number));
        EXPECT_EQ(serial, QLatin1String(c.serial));
        EXPECT_EQ(dateTime, QLatin1String(c.dateTime));
    }
    // Network logs before serial-port logs of nearly any date (the serial-port key passes
    // 0x80000000 only from the year 66 of a century); within each, later first.
    QString d, n, s, t;
    // The Osprey key is (65 × 372 + 403) × 86400 + 86399 = 2124057599, just under 0x80000000 =
    // 2147483648. The Podlink key adds 32 × 86400 to that bound and gives 2150248448, so even the
    // earliest network log sorts first.
    EXPECT_GT(
        CMmiPreviewDlg::ParseReportFileName("Podlink_000001_01_20000101_000000.xml", d, n, s, t),
        CMmiPreviewDlg::ParseReportFileName("Osprey_20651231_235959.xml", d, n, s, t));
    // One second apart gives keys one apart, the smallest step the order has to tell.
    EXPECT_GT(
        CMmiPreviewDlg::ParseReportFileName("Podlink_000001_01_20261217_120001.xml", d, n, s, t),
        CMmiPreviewDlg::ParseReportFileName("Podlink_000001_01_20261217_120000.xml", d, n, s, t));
}

class PreviewDialog : public ::testing::Test {
  protected:
    void SetUp() override { admintest::loadSettings(); }
    // A configuration report with its stylesheet in the folder.
    static std::string configurationReport(const testkit::CTempDir& dir) {
        // Every known item gets an entry, empty at first; then three receive the values that the
        // tests look for in the rendered page.
        gui::CMmiDeviceInfo node(123456);
        gui::MmiInfoItems items;
        for (int32_t number : gui::kInfoItemNumbers)
            items.push_back({number, QString()});
        node.SetItems(items);
        node.SetItemText(101, QStringLiteral("7"));
        node.SetItemText(102, QStringLiteral("123456"));
        node.SetItemText(141, QStringLiteral("192.168.1.10"));
        const std::string report = dir.file("configuration.xml");
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a string does not allow.
        EXPECT_TRUE(node.WriteConfigurationXml(QString::fromStdString(report)));
        EXPECT_TRUE(gui::CMmiDeviceInfo::WriteStylesheet(QString::fromStdString(report)));
        return report;
    }
    // One string a row, its five columns joined by bars, so that an empty column shows as two bars
    // in a row.
    static std::vector<std::string> rows(const CMmiPreviewDlg& d) {
        std::vector<std::string> out;
        for (int32_t r = 0; r < d.List()->GetItemCount(); ++r) {
            std::string row;
            for (int32_t c = 0; c < 5; ++c)
                row += (c ? "|" : "") + d.List()->GetItemText(r, c).toStdString();
            out.push_back(row);
        }
        return out;
    }
};

TEST_F(PreviewDialog, ListOfLogsNewestFirstAndThePickedOneShown) {
    testkit::CTempDir dir("admprev_");
    // Three of the seven must not be listed: the serial number of five digits, other.xml, and the
    // .txt, which the folder's pattern leaves out. The Osprey log has the latest date and must
    // still come last.
    const char* names[] = {
        "Podlink_123456_07_20261217_120000.xml", "Podlink_123456_07_20261218_080000.xml",
        "podlink_234567_08_20261217_120001.xml", "Osprey_20271231_235959.xml",
        "Podlink_12345_07_20261217_120000.xml",  "other.xml",
        "Podlink_123456_07_20261219_080000.txt"};
    // Listing goes by the names alone, so the content can be a bare element.
    for (const char* name : names)
        std::ofstream(dir.file(name)) << "<LogFile/>";
    CMmiPreviewDlg dialog;
    // The folder is given as a path with a pattern, before the dialog is shown.
    dialog.SetFolder(QString::fromStdString(dir.file("*.xml")));
    dialog.show();
    EXPECT_EQ(rows(dialog),
              (std::vector<std::string>{
                  "Podlink_123456_07_20261218_080000.xml|Podlink|07|123456|20261218_080000",
                  "podlink_234567_08_20261217_120001.xml|podlink|08|234567|20261217_120001",
                  "Podlink_123456_07_20261217_120000.xml|Podlink|07|123456|20261217_120000",
                  "Osprey_20271231_235959.xml|Osprey|||20271231_235959"}));
    EXPECT_TRUE(dialog.List()->isVisible());
    EXPECT_FALSE(dialog.ShowsBrowser());
    // The newest log is selected from the start, without a click.
    EXPECT_EQ(dialog.List()->GetSelectedRow(), 0);
    // The pick names the file; Print then shows it.
    dialog.List()->setCurrentItem(dialog.List()->topLevelItem(1));
    EXPECT_EQ(dialog.FileName()->text(), QStringLiteral("podlink_234567_08_20261217_120001.xml"));
    EXPECT_TRUE(dialog.PrintButton()->isEnabled());
    // While the list shows, the Print button opens the picked log in the browser instead of
    // printing it.
    QTest::mouseClick(dialog.PrintButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.ShowsBrowser());
    EXPECT_FALSE(dialog.List()->isVisible());
    EXPECT_EQ(dialog.File(),
              QString::fromStdString(dir.file("podlink_234567_08_20261217_120001.xml")));
    // Columns titled from the language file, else their defaults.
    EXPECT_EQ(dialog.List()->headerItem()->text(0), QStringLiteral("File"));
    EXPECT_EQ(dialog.List()->headerItem()->text(1), QStringLiteral("Multiplexer"));
    EXPECT_EQ(dialog.List()->headerItem()->text(3), QStringLiteral("Serial number"));
}

TEST_F(PreviewDialog, FileAtOnceEmptyAreaWithoutEitherAndOnlyExitCloses) {
    testkit::CTempDir dir("admprev_");
    const std::string report = configurationReport(dir);
    {
        CMmiPreviewDlg dialog;
        // With both a file and a folder set, the file wins: it shows at once and the list stays
        // hidden.
        dialog.SetFile(QString::fromStdString(report));
        dialog.SetFolder(QString::fromStdString(dir.file("*.xml")));
        dialog.show();
        EXPECT_TRUE(dialog.ShowsBrowser());
        EXPECT_FALSE(dialog.List()->isVisible());
        EXPECT_EQ(dialog.FileName()->text(), QStringLiteral("configuration.xml"));
        const QString shown = dialog.Browser()->toPlainText();
        EXPECT_TRUE(shown.contains(QStringLiteral("Podlink Toolkit - device configuration")))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("123456")));
        EXPECT_TRUE(shown.contains(QStringLiteral("192.168.1.10")));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Podlink Toolkit Preview"));
        // Enter, Escape and the close box leave it open; the right button does nothing.
        QTest::keyClick(&dialog, Qt::Key_Return);
        // The three attempts to close come one after another; a single check after the last covers
        // them all, since a dialog closed by any of them would no longer be visible.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
        EXPECT_TRUE(dialog.isVisible());
        QTest::mouseClick(dialog.Browser()->viewport(), Qt::RightButton);
        // A context menu would be the active popup, so none may have opened.
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        QTest::mouseClick(gui::FindControl<QPushButton>(&dialog, CMmiPreviewDlg::kIdExit),
                          Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        // Exit ends the dialog as accepted, not as rejected.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // Neither file nor folder is set here, so the browser, the name field and the list all have
    // nothing to show.
    CMmiPreviewDlg empty;
    empty.show();
    EXPECT_FALSE(empty.List()->isVisible());
    EXPECT_EQ(empty.Browser()->toPlainText(), QString());
    EXPECT_EQ(empty.FileName()->text(), QString());
}

TEST_F(PreviewDialog, NothingLoadedThatTheReportOrItsStylesheetReachesFor) {
    testkit::CTempDir dir("admprev_");
    // The bait for the file entity below: its content must not turn up in any page.
    std::ofstream(dir.file("secret.txt")) << "SECRET-CONTENT";
    // A listener on loopback that no one may reach.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port is left at 0, so the system picks a free one; getsockname then reads it back for
    // the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // From here on the kernel completes connections by itself and queues them, so an attempt
    // during either render would still be found by the accept further down.
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    // The report's entities are neither loaded nor expanded: it renders without them.
    std::ofstream(dir.file("sheet.xsl"))
        << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:template match=\"/\"><html><body><p>Heading</p>"
           "<p>[<xsl:value-of select=\"/r/e\"/>]</p></body></html></xsl:template>"
           "</xsl:stylesheet>";
    // The document names both baits as external entities, one by file and one by the listener's
    // URL, and uses them between the letters a, b and c.
    std::ofstream(dir.file("report.xml"))
        << "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"sheet.xsl\"?>\n"
           "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://"
        << dir.file("secret.txt")
        << "\">"
           "<!ENTITY n SYSTEM \""
        << url << "\">]>\n<r><e>a&x;b&n;c</e></r>";
    const gui::RenderedReport page =
        gui::RenderReport(QString::fromStdString(dir.file("report.xml")));
    // An entity that is not loaded does not make the report fail.
    ASSERT_TRUE(page.ok) << page.error.toStdString();
    EXPECT_TRUE(page.html.contains(QStringLiteral("Heading")));
    // The letters close up to [abc]: both references vanish and only the report's own text is
    // left.
    EXPECT_TRUE(page.html.contains(QStringLiteral("[abc]"))) << page.html.toStdString();
    EXPECT_FALSE(page.html.contains(QStringLiteral("SECRET")));
    // A stylesheet that reads a URL: refused, the page is not made, nothing reached the URL.
    std::ofstream(dir.file("reaching.xsl"))
        << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:template match=\"/\"><html><body><p>Heading</p>"
           "<p>[<xsl:value-of select=\"document('"
        << url
        << "')\"/>]</p>"
           "</body></html></xsl:template></xsl:stylesheet>";
    // Here the report is harmless and its stylesheet does the reaching, through document() with
    // the listener's URL.
    std::ofstream(dir.file("reaching.xml"))
        << "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"reaching.xsl\"?>"
           "\n<r/>";
    const gui::RenderedReport refused =
        gui::RenderReport(QString::fromStdString(dir.file("reaching.xml")));
    EXPECT_FALSE(refused.html.contains(QStringLiteral("SECRET")));
    // Without O_NONBLOCK the accept would wait for ever in the good case, when no connection is
    // queued. With it the call fails at once, and the check covers both renders above.
    const int flags = ::fcntl(listener, F_GETFL);
    ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0); // nobody came
    ::close(listener);

    // Stylesheets named outside the report's folder, or by URL, are not read.
    for (const char* href : {"../sheet.xsl", "/etc/sheet.xsl", "http://127.0.0.1:9/s.xsl",
                             "file:///tmp/s.xsl", "C:\\sheet.xsl"})
        EXPECT_EQ(gui::StylesheetFileOf(QString::fromStdString(dir.path()), QLatin1String(href)),
                  QString())
            << href;
    // The path is judged after it has been resolved: sub/.. cancels out and the file lies in the
    // folder, so two dots alone are no ground for refusal.
    EXPECT_EQ(gui::StylesheetFileOf(QStringLiteral("/r"), QStringLiteral("sub/../s.xsl")),
              QStringLiteral("/r/s.xsl"));
    // No stylesheet, no XML, no file: the reason is shown instead.
    std::ofstream(dir.file("plain.xml")) << "<r/>";
    std::ofstream(dir.file("broken.xml")) << "<r>";
    // plain.xml names no stylesheet, broken.xml leaves its element open, and none.xml was never
    // written.
    for (const char* name : {"plain.xml", "broken.xml", "none.xml"}) {
        const gui::RenderedReport failed =
            gui::RenderReport(QString::fromStdString(dir.file(name)));
        EXPECT_FALSE(failed.ok) << name;
        EXPECT_FALSE(failed.error.isEmpty());
    }
}

TEST_F(PreviewDialog, PrintedToPdf) {
    testkit::CTempDir dir("admprev_");
    const std::string report = configurationReport(dir);
    CMmiPreviewDlg dialog;
    dialog.SetFile(QString::fromStdString(report));
    dialog.show();
    // Print asks its print dialog; cancelled, nothing is printed.
    const std::string pdf = dir.file("printed.pdf");
    {
        // Set up before the click, because the click does not return until the print dialog is
        // closed. The answer's timer fires inside that dialog's own event loop and rejects it.
        admintest::ModalAnswer<QPrintDialog> cancel([](QPrintDialog& d) { d.reject(); });
        QTest::mouseClick(dialog.PrintButton(), Qt::LeftButton);
        // Shows that the print dialog really came up; without this a Print button that did nothing
        // would pass as well.
        EXPECT_TRUE(cancel.answered());
    }
    // The file must not exist yet, so that the text read below can only come from PrintTo.
    EXPECT_EQ(::access(pdf.c_str(), F_OK), -1);
    // Printed through the same path to a PDF file, pdftotext reads the report back.
    QPrinter printer(QPrinter::HighResolution);
    // The printer is set up by hand for a PDF file, which lets PrintTo run without the print
    // dialog.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    ASSERT_TRUE(dialog.PrintTo(printer));
    // The dash sends the extracted text to standard output, where it is captured. Finding the
    // heading and the serial number shows that the PDF holds real text and not merely a picture of
    // the page.
    const std::string text = testkit::runForOutput({"/usr/bin/pdftotext", pdf, "-"});
    EXPECT_NE(text.find("Podlink Toolkit - device configuration"), std::string::npos) << text;
    EXPECT_NE(text.find("123456"), std::string::npos);
}

} // namespace
