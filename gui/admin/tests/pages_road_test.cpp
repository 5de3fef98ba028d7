// The device information of a simvci VCI through the real toolkit library: the fill reads the
// VCI's settings and software list once per 30 seconds, and the information page shows what it
// read.
#include "admin_fixture.h"
#include "guiadmin/device_entry.h"
#include "guiadmin/information_page.h"
#include "guiadmin/report_render.h"
#include "guiadmin/selftest_report.h"
#include "zip_fixture.h"

#include <QTextBrowser>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using admintest::ToolkitCalls;
using programtest::Vci;

// The one entry the toolkit lists.
gui::CMmiDeviceEntry onlyEntry() {
    // The entry is filled before the array goes back to the toolkit, which owns the records'
    // release through its own delete call. With no device listed the entry stays as constructed,
    // so callers check its serial number first.
    Vonda_DEVICE** devices = nullptr;
    VondaToolkitGetDeviceList(0, &devices);
    gui::CMmiDeviceEntry e;
    if (devices && devices[0]) e.SetFromRecord(devices[0]);
    VondadeviceDeleteArray(&devices);
    return e;
}

// The last byte is kept out of the call and stays zero: gethostname need not terminate a name that
// it cuts short.
std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

TEST(PagesRoad, FillReadsTheVcisSoftwareListOncePerThirtySeconds) {
    // The replies are chosen so that each value names its source: UBOOT's 2.1.0 must end up as
    // item 170, RELEASE's R15 as 177, and HW7 and CARD9 of the hardware reply as 160 and 174.
    Vci vci(4, 140004, "available",
            {"--conn-state", "on", "--file",
             "/_system/update/VERSION.TXT=>UBOOT:SYS:2.1.0\\nBOOTIMAGE:SYS:5.4\\nCSD:SYS:3.3\\n"
             "KASTOR:SYS:9.1\\nATMEL:SYS:1.7\\nWLANDRV:SYS:0.9\\nPIC2:SYS:4.4\\nSECPIC:SYS:2.2\\n"
             "RELEASE:SYS:R15\\n",
             "--reply", "SYSTEM GETHWINFO=>100 HW7 CPU2 K1 64 32 128 CARD9"});
    ASSERT_FALSE(vci.address().empty());
    admintest::loadSettings();
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    ASSERT_TRUE(programtest::discoverUntilListed(1));
    const gui::CMmiDeviceEntry entry = onlyEntry();
    ASSERT_EQ(entry.serialNumber, 140004);
    ASSERT_EQ(entry.available, 1);
    EXPECT_EQ(entry.medium, gui::kMediumCable);
    EXPECT_EQ(gui::FormatDottedQuad(entry.address), QString::fromStdString(vci.address()));

    // From here the test sets the time: the first fill happens at 1000, and the freshness checks
    // below count from it.
    admintest::DrivenUtc utc(1000);
    // Drops the calls counted during discovery, so that the counts below are those of the fills
    // alone.
    ToolkitCalls::get().clear();
    gui::CMmiDeviceInfo head;
    const int32_t filled = entry.FillInformation(&head);
    // A failed fill lists the commands the VCI received, before the assertion ends the test.
    if (filled != 0)
        for (const auto& c : vci.commands())
            ADD_FAILURE() << c.line;
    ASSERT_EQ(filled, 0);
    EXPECT_EQ(ToolkitCalls::get().deviceInfoCalls(), 1);
    const gui::CMmiDeviceInfo* node = head.Find(140004);
    ASSERT_NE(node, nullptr);
    const std::pair<int32_t, const char*> items[] = {
        {160, "HW7"}, {170, "2.1.0"},       {171, "5.4"},   {172, "3.3"},    {178, "9.1"},
        {179, "1.7"}, {173, "0.9"},         {174, "CARD9"}, {175, "4.4"},    {176, "2.2"},
        {177, "R15"}, {105, "Europe"},      {101, "4"},     {102, "140004"}, {103, "Available"},
        {108, "OK"},  {109, "020000123456"}};
    for (const auto& [item, text] : items)
        EXPECT_EQ(node->ItemText(item), QString::fromLatin1(text)) << item;
    // Only the start is compared, as the rest of the text carries the version.
    EXPECT_TRUE(node->ItemText(150).startsWith(QStringLiteral("Podlink Toolkit V")));
    EXPECT_EQ(node->ItemText(151), QString::fromStdString(hostName()));
    EXPECT_EQ(node->ItemText(141), QString::fromStdString(vci.address()));

    // Within 30 seconds the node is fresh: the toolkit is not asked again.
    utc.set(1029);
    // 1029 - 1000 = 29 seconds: still fresh, and the fill succeeds from the node with the count
    // left at 1. At 1030 the age is 30, which already counts as stale, so the limit itself belongs
    // to the stale side.
    EXPECT_FALSE(entry.NeedsRefresh(&head));
    ASSERT_EQ(entry.FillInformation(&head), 0);
    EXPECT_EQ(ToolkitCalls::get().deviceInfoCalls(), 1);
    utc.set(1030);
    EXPECT_TRUE(entry.NeedsRefresh(&head));
    ASSERT_EQ(entry.FillInformation(&head), 0);
    EXPECT_EQ(ToolkitCalls::get().deviceInfoCalls(), 2);

    // The same items now go through the page. Rows and numbers are paired by position, headings
    // (0) are skipped, and emplace keeps the first row of a number that stands twice.
    gui::CMmiInformationPage page;
    page.SetDeviceInfo(head.Find(140004)->GetItems());
    const std::vector<int32_t> ids = page.RowIds();
    std::map<int32_t, QString> shown;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != 0) shown.emplace(ids[i], page.List()->Items().At(int32_t(i)).value);
    // A number without a row yields an empty string from the map, which fails here because every
    // expected text is non-empty.
    for (const auto& [item, text] : items)
        EXPECT_EQ(shown[item], QString::fromLatin1(text)) << item;

    // A VCI gone: the query fails, the node stays stale and keeps the entry's items.
    vci.stop();
    // The last fill was at 1030, so at 2000 the node is long stale and the fill has to ask the VCI
    // that is gone.
    utc.set(2000);
    EXPECT_NE(entry.FillInformation(&head), 0);
    EXPECT_TRUE(entry.NeedsRefresh(&head));
    // The serial number is known from the entry itself and survives; the software version came
    // from the query and is emptied rather than left at its old value.
    EXPECT_EQ(head.Find(140004)->ItemText(102), QStringLiteral("140004"));
    EXPECT_EQ(head.Find(140004)->ItemText(170), QString());
    VondaToolkitUnInitialiseToolkit();
}

} // namespace

namespace {

// A self-test that the real toolkit runs on a simvci VCI: the log it fetched and the report it
// wrote beside its stylesheet render in the preview, and make the unattended run's report.
TEST(PagesRoad, SelfTestReportOfTheToolkitRendersAndReports) {
    // The scripted steps report progress 40, then 80, then the end. The task name selfDiag is the
    // one that the package's selftest.ini names as its application below.
    Vci vci(5, 140005, "available",
            {"--conn-state", "on", "--selftest-port", "4002", "--selftest", "PS=40,PS=80,END",
             "--selftest-task", "selfDiag"});
    ASSERT_FALSE(vci.address().empty());
    admintest::loadSettings();
    // Logs of earlier runs go first, so that they cannot be taken for this one's.
    admintest::clearFolder(admintest::kSelftestLogs);
    admintest::HeldToolkit toolkit;
    ASSERT_TRUE(toolkit.held());
    ASSERT_TRUE(programtest::discoverUntilListed(1));
    const std::string package = admintest::folder(admintest::kSelftestPackages) + "road.zip";
    ASSERT_TRUE(ziptest::writeZip(
        package, {{"selftest.ini", "[general]\napplication=selfDiag\nnetwork=yes\n"}}));
    // The order matters: the VCI is selected and connected before the self-test starts, and the
    // connection is kept until the log's path has been fetched.
    ASSERT_EQ(VondaToolkitSelectDevice(19, "140005", 1), 0);
    ASSERT_EQ(VondaToolkitConnect(19, "vxadmin"), 0);
    int32_t value = 0, progress = 0;
    ASSERT_EQ(VondaToolkitExecuteSelftest(package.c_str(), &value, 19), 0);
    // Progress above 100 marks the end of the run, so 100 itself still polls on. The steady clock
    // bounds the loop to about 60 seconds, and the assertion after it tells a finished run from
    // one that ran out of time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t result = 0;
    while (progress <= 100 && std::chrono::steady_clock::now() < until)
        result = VondaToolkitGetSelftestProgress(19, &progress);
    ASSERT_GT(progress, 100);
    EXPECT_EQ(result, 1);
    if (result != 1)
        for (const auto& c : vci.commands())
            ADD_FAILURE() << c.line;
    // The toolkit allocates the path and must free it itself; it is copied into a QString first.
    // What is kept is the log's file name, not its content.
    char* path = nullptr;
    ASSERT_EQ(VondaToolkitGetLogfile(19, &path), 0);
    ASSERT_NE(path, nullptr);
    const QString log = QString::fromUtf8(path);
    VondaToolkitDeleteChar(path);
    VondaToolkitDisconnect(19);

    const gui::RenderedReport page = gui::RenderReport(log);
    ASSERT_TRUE(page.ok) << page.error.toStdString();
    // The check is made on the text that a browser widget shows, so markup that Qt cannot lay out
    // would not pass unnoticed.
    QTextBrowser browser;
    browser.setHtml(page.html);
    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("VCI self diagnosis")))
        << browser.toPlainText().toStdString();
    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("140005")));
    std::string report;
    gui::BuildSelftestReport(log, report);
    // rfind with position 0 can match only at the start, so this tests the report's first line.
    EXPECT_EQ(report.rfind("Podlink Toolkit - device diagnostic\n", 0), 0u) << report;
    // The VCI's own log names the serial number of its board.
    EXPECT_NE(report.find("- SerialNumber: 123456\n"), std::string::npos) << report;
    EXPECT_NE(report.find("- WLAN card test: passed\n"), std::string::npos) << report;
}

} // namespace
