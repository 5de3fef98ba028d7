// The self-diagnosis page over the real toolkit's folders: the packages read from their
// archives in memory (settings, description, damaged and hostile archives), the list by
// hardware id, what the page hands out, the unattended choice, progress, log and report.
#include "admin_fixture.h"
#include "guiadmin/self_diagnosis_page.h"
#include "testkit/LogWait.h"
#include "testkit/TempDir.h"
#include "zip_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using admintest::folder;
using admintest::kSelftestPackages;
using gui::CMmiSelfDiagnosisPage;

std::string descriptionXml(const char* name, const char* text, const char* language = "en") {
    return std::string(
               "<?xml version=\"1.0\"?><Translation><Descriptions><Description><Language>") +
           language + "</Language><Text>" + text +
           "</Text></Description></Descriptions><Names><Name><Language>" + language +
           "</Language><Text>" + name + "</Text></Name></Names></Translation>";
}

class SelfDiagnosisPage : public ::testing::Test {
  protected:
    // The folder is emptied before the toolkit is taken, so packages left by an earlier test
    // cannot shift the indexes compared below.
    void SetUp() override {
        admintest::loadSettings();
        admintest::clearFolder(kSelftestPackages);
        toolkit_.emplace();
        ASSERT_TRUE(toolkit_->held());
    }
    void TearDown() override {
        // The page goes first, while the toolkit it works with is still held.
        page_.reset();
        toolkit_.reset();
    }
    // An ASSERT leaves just this helper, not the calling test; the failure is still recorded
    // against the test.
    static void write(const std::string& name, const ziptest::Members& members) {
        ASSERT_TRUE(ziptest::writeZip(folder(kSelftestPackages) + name, members));
    }
    // Bypasses the zip writer to place arbitrary bytes; with an empty string it still creates a
    // file of length zero.
    static void writeRaw(const std::string& name, const std::string& bytes) {
        std::ofstream(folder(kSelftestPackages) + name, std::ios::binary) << bytes;
    }
    // LoadPackages() reads the archives here, so a test writes them beforehand. The page must also
    // be shown for the later isVisible() checks to hold.
    void open() {
        page_ = std::make_unique<CMmiSelfDiagnosisPage>();
        page_->SetOwner(&owner_);
        page_->LoadPackages();
        page_->show();
    }
    // The defaults describe a VCI with a number and a serial; a test passes -1 and 0 for one
    // without them. Number 7 appears on the name button as "07".
    void showDevice(int32_t partType, int32_t hardwareId, int32_t number = 7,
                    int32_t serial = 123456) {
        page_->SetDevice(partType, hardwareId, number, serial, QStringLiteral("Available"), 0,
                         0xFFFFFF, 2);
    }
    // Keeps the order of the list, so a comparison checks the sorting as well as the filter.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (int32_t r = 0; r < page_->List()->count(); ++r)
            out.push_back(page_->List()->item(r)->text().toStdString());
        return out;
    }
    const gui::SelftestPackage& package(const char* file) const {
        for (const gui::SelftestPackage& p : page_->Packages())
            if (p.fileName == QLatin1String(file)) return p;
        static const gui::SelftestPackage none;
        ADD_FAILURE() << "no package " << file;
        return none;
    }
    // Empty parts are dropped, so a trailing line break adds no entry.
    QStringList logLines() const {
        return page_->Log()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Members are destroyed in reverse order, so the page also goes before the owner it points to
    // and the toolkit.
    std::optional<admintest::HeldToolkit> toolkit_;
    admintest::OwnerStandIn owner_;
    std::unique_ptr<CMmiSelfDiagnosisPage> page_;
};

TEST_F(SelfDiagnosisPage, PackagesReadFromTheirArchivesInMemory) {
    // The leading letters fix the order of the packages, which are compared with the table below
    // index by index.
    write("a_description_only.zip",
          {{"description.xml", descriptionXml("Adapter test", "Tests the adapter")}});
    // Settings without a hwid count as hardware id 25, while a package with no readable settings
    // gets 0. The description "LAN" yields medium 1.
    write("b_no_hwid.zip", {{"selftest.ini", "[general]\ndescription=LAN\n"}});
    // The upper-case member name is still found. defaulttest=2 directs the scan to [test_2], where
    // PELcd set to Short calls for interaction although the test is automatic.
    write("c_auto_lcd.zip",
          {{"SELFTEST.INI", "[general]\nhwid=26\ndefaulttest=2\n[test_2]\nautomatic=Auto\n"
                            "name1=PEFan\nvalue1=On\nname2=PELcd\nvalue2=Short\n"}});
    // The counterpart: PELcd is present but Off, and PEBuzzer has no value, so no interaction is
    // needed.
    write("d_auto_off.zip", {{"selftest.ini", "[general]\nhwid=26\n[test_1]\nname1=PELcd\n"
                                              "value1=Off\nname2=PEBuzzer\n"}});
    // name2 is absent, so the PELcd under name3 is not reached and its On has no effect.
    write("e_gap.zip", {{"selftest.ini", "[general]\nhwid=26\n[test_1]\nname1=PEFan\n"
                                         "name3=PELcd\nvalue3=On\n"}});
    // automatic=0 by itself asks for interaction; the next package differs just in the 1 and does
    // not.
    write("f_manual0.zip", {{"selftest.ini", "[general]\nhwid=26\n[test_1]\nautomatic=0\n"}});
    write("g_manual1.zip", {{"selftest.ini", "[general]\nhwid=26\n[test_1]\nautomatic=1\n"}});
    // Values are compared without regard to case: YES sets network, TestAdapter sets adapter, and
    // the lower-case wlan gives medium 2.
    write("h_wlan.zip", {{"selftest.ini", "[general]\nhwid=36\nnetwork=YES\ndescription=wlan\n"
                                          "[test_1]\nconnectmode=TestAdapter\n"}});
    // Where both members carry a description, the one from description.xml wins; the hardware id
    // still comes from the settings.
    write("i_both.zip", {{"selftest.ini", "[general]\nhwid=25\ndescription=from the ini\n"},
                         {"description.xml", descriptionXml("Both", "from the xml")}});
    // A file that is no archive, or is empty, stays in the result with its file name as name and
    // hardware id 0.
    writeRaw("j_no_zip.zip", "not a zip archive");
    writeRaw("k_empty.zip", "");
    // 2 << 20 is 2 MiB of comment characters. The hwid stands at the very start, yet the result is
    // 0, so an oversized member is dropped whole and not read up to the limit.
    write("l_large.zip", {{"selftest.ini", "[general]\nhwid=26\n" + std::string(2 << 20, ';')}});
    // A member whose path climbs out of the archive does not count as selftest.ini or
    // description.xml: the id stays 0, not 26, and the name is the file name.
    write("m_climbing.zip", {{"../selftest.ini", "[general]\nhwid=26\n"},
                             {"../../description.xml", descriptionXml("Out", "out")}});
    // The 5000-character description comes out empty, but network=yes after it is still read, so
    // one overlong value does not end the parsing.
    write("n_long_value.zip", {{"selftest.ini", "[general]\nhwid=36\ndescription=" +
                                                    std::string(5000, 'x') + "\nnetwork=yes\n"}});
    // With a text in French alone, name and description fall back as if the XML were absent.
    write("o_other_language.zip", {{"description.xml", descriptionXml("Autre", "texte", "fr")}});

    // Nothing of a package reaches the temporary folder.
    testkit::CTempDir temporary("admtmp_");
    const char* before = std::getenv("TMPDIR");
    // Copied before setenv(), which may invalidate the pointer from getenv(); afterwards the
    // pointer serves merely to tell whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("TMPDIR", temporary.path().c_str(), 1);
    // Loading happens while TMPDIR points at the watched folder, so a file unpacked there would
    // show up in the check below.
    open();
    // A variable that was unset is removed again, since an empty TMPDIR is not the same as none.
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(admintest::filesIn(temporary.path()), std::vector<std::string>{});

    struct Expected {
        const char* file;
        int32_t hardwareId;
        const char* name;
        const char* description;
        bool adapter, interaction, network;
        int32_t medium;
    };
    const Expected expected[] = {
        {"a_description_only.zip", 0, "Adapter test", "Tests the adapter", false, false, false, 0},
        {"b_no_hwid.zip", 25, "b_no_hwid.zip", "LAN", false, false, false, 1},
        {"c_auto_lcd.zip", 26, "c_auto_lcd.zip", "", false, true, false, 0},
        {"d_auto_off.zip", 26, "d_auto_off.zip", "", false, false, false, 0},
        {"e_gap.zip", 26, "e_gap.zip", "", false, false, false, 0}, // the scan ends at input 2
        {"f_manual0.zip", 26, "f_manual0.zip", "", false, true, false, 0},
        {"g_manual1.zip", 26, "g_manual1.zip", "", false, false, false, 0},
        {"h_wlan.zip", 36, "h_wlan.zip", "wlan", true, false, true, 2},
        {"i_both.zip", 25, "Both", "from the xml", false, false, false, 0},
        {"j_no_zip.zip", 0, "j_no_zip.zip", "", false, false, false, 0},
        {"k_empty.zip", 0, "k_empty.zip", "", false, false, false, 0},
        {"l_large.zip", 0, "l_large.zip", "", false, false, false, 0}, // refused: over 1 MiB
        {"m_climbing.zip", 0, "m_climbing.zip", "", false, false, false, 0},
        {"n_long_value.zip", 36, "n_long_value.zip", "", false, false, true, 0},
        {"o_other_language.zip", 0, "o_other_language.zip", "", false, false, false, 0},
    };
    // ASSERT, because the loop indexes the packages by the table's length and would run past the
    // end of a shorter result.
    ASSERT_EQ(page_->Packages().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const gui::SelftestPackage& p = page_->Packages()[i];
        EXPECT_EQ(p.fileName, QLatin1String(e.file));
        EXPECT_EQ(p.hardwareId, e.hardwareId) << e.file;
        EXPECT_EQ(p.name, QLatin1String(e.name)) << e.file;
        EXPECT_EQ(p.description, QLatin1String(e.description)) << e.file;
        EXPECT_EQ(p.adapter, e.adapter) << e.file;
        EXPECT_EQ(p.interaction, e.interaction) << e.file;
        EXPECT_EQ(p.network, e.network) << e.file;
        EXPECT_EQ(p.medium, e.medium) << e.file;
    }
    EXPECT_EQ(page_->PackageFolder(), QString::fromStdString(folder(kSelftestPackages)));
}

TEST_F(SelfDiagnosisPage, ListedByHardwareIdWithTheSerialPortVcisTool) {
    // The four packages get hardware ids 0, 25, 36 and 26: no settings, settings without a hwid,
    // and two given ones.
    write("a.zip", {{"description.xml", descriptionXml("Without settings", "d")}});
    write("b.zip", {{"selftest.ini", "[general]\n"}});
    write("c.zip", {{"selftest.ini", "[general]\nhwid=36\n"}});
    write("d.zip", {{"selftest.ini", "[general]\nhwid=26\n"}});
    open();
    struct Case {
        int32_t partType, hardwareId;
        std::vector<std::string> entries;
    };
    // Id 36 also lists the packages for 25, so b.zip appears there beside c.zip; id 26 lists just
    // its own. Part type 0 ignores the hardware id passed and puts the built-in Vetra+ entry ahead
    // of the package without settings.
    const Case cases[] = {
        {0, 25, {"Vetra+", "Without settings"}}, // the serial-port VCI: filter 0
        {1, 25, {"b.zip"}},
        {1, 36, {"b.zip", "c.zip"}},
        {1, 26, {"d.zip"}},
        {1, 61, {}},
        {3, 36, {"b.zip", "c.zip"}},
    };
    for (const Case& c : cases) {
        showDevice(c.partType, c.hardwareId);
        EXPECT_EQ(entries(), c.entries) << c.partType << "/" << c.hardwareId;
        EXPECT_EQ(page_->Filter(), c.partType == 0 ? 0 : c.hardwareId);
        // A filled list has its first row selected here, an empty one has no current row.
        EXPECT_EQ(page_->List()->currentRow(), c.entries.empty() ? -1 : 0);
    }
    // The entry shown stays selected when the list is filled again.
    showDevice(1, 36);
    // Row 1 is c.zip, which the list for id 25 lacks, so the selection moves to b.zip. Going back
    // to 36 keeps b.zip and does not return to c.zip.
    page_->List()->setCurrentRow(1);
    showDevice(1, 25);
    showDevice(1, 36);
    EXPECT_EQ(page_->List()->currentItem()->text(), QStringLiteral("b.zip"));
    EXPECT_EQ(page_->NameButton()->text(), QStringLiteral("07"));
    EXPECT_EQ(page_->NameButton()->GetImageIndex(), 4); // hardware id 36
    EXPECT_EQ(page_->PowerButton()->text(), QStringLiteral("Vehicle"));
    EXPECT_EQ(page_->PowerButton()->GetImageIndex(), 2);
    // Without a number the list is still filled but disabled, and the name button shows a fixed
    // text.
    showDevice(0, 0, -1, 0);
    EXPECT_EQ(page_->NameButton()->text(), QStringLiteral("Osprey"));
    EXPECT_EQ(page_->Description()->toPlainText(), QStringLiteral("Vetra+"));
    EXPECT_FALSE(page_->List()->isEnabled()); // no number
}

TEST_F(SelfDiagnosisPage, SelectedPackageHandedOutAndStartedByADoubleClick) {
    // Two packages share one display name, and their differing descriptions and settings reveal
    // which of them the page picks.
    write("x1.zip", {{"selftest.ini", "[general]\nhwid=27\ndescription=first\n[test_1]\n"
                                      "connectmode=testadapter\nautomatic=0\n"},
                     {"description.xml", descriptionXml("Same", "first of two")}});
    write("x2.zip", {{"selftest.ini", "[general]\nhwid=27\n"},
                     {"description.xml", descriptionXml("Same", "second of two")}});
    open();
    showDevice(1, 27);
    ASSERT_EQ(entries(), (std::vector<std::string>{"Same", "Same"}));
    // The list index is found by display name, so the second package also gets 0 and row 1 belongs
    // to no package.
    EXPECT_EQ(page_->Packages()[0].listIndex, 0);
    EXPECT_EQ(page_->Packages()[1].listIndex, 0); // both take the first entry

    QString path;
    int32_t serial = 0, medium = -1, hardwareId = -1;
    // adapter starts as true so that the failed call below is seen to reset it to false.
    bool adapter = true, interaction = true;
    // The page asks its owner for the serial at the time of the call, so changing this field takes
    // effect without telling the page.
    owner_.selectedSerial = 123456;
    page_->List()->setCurrentRow(1);
    // No package has list index 1, so the call fails although a row is selected.
    EXPECT_FALSE(page_->GetSelectedPackage(path, serial, adapter, interaction, medium, hardwareId));
    EXPECT_FALSE(adapter);
    page_->List()->setCurrentRow(0);
    EXPECT_EQ(page_->Description()->toPlainText(), QStringLiteral("first of two"));
    // Both packages claim row 0 and the first in package order is taken, hence x1.zip with its
    // adapter and interaction flags.
    ASSERT_TRUE(page_->GetSelectedPackage(path, serial, adapter, interaction, medium, hardwareId));
    EXPECT_EQ(path, QString::fromStdString(folder(kSelftestPackages) + "x1.zip"));
    EXPECT_EQ(serial, 123456);
    EXPECT_TRUE(adapter);
    EXPECT_TRUE(interaction);
    EXPECT_EQ(hardwareId, 27);
    // The call still succeeds, with "." in place of a package path and -1 as serial, even though a
    // row is selected.
    owner_.selectedSerial = 0; // no device: the toolkit's own choice
    ASSERT_TRUE(page_->GetSelectedPackage(path, serial, adapter, interaction, medium, hardwareId));
    EXPECT_EQ(path, QStringLiteral("."));
    EXPECT_EQ(serial, -1);
    page_->SetOwner(nullptr);
    EXPECT_FALSE(page_->GetSelectedPackage(path, serial, adapter, interaction, medium, hardwareId));
    // The owner is set again because the double click below is posted through it.
    page_->SetOwner(&owner_);

    // The signal is emitted directly, so the test needs no mouse timing. The page does not start
    // the run itself; it posts the start command to its owner.
    emit page_->List()->itemDoubleClicked(page_->List()->item(0));
    EXPECT_EQ(owner_.posted, std::vector<int32_t>{CMmiSelfDiagnosisPage::kIdStart});
}

TEST_F(SelfDiagnosisPage, UnattendedRunTakesTheFirstListedNetworkPackage) {
    // None of the three names a hwid, so they count as 25 and are listed for 36 too. Local is no
    // network package, and Net A differs from Net B in needing the adapter.
    write("local.zip",
          {{"selftest.ini", "[general]\n"}, {"description.xml", descriptionXml("Local", "l")}});
    write("net_a.zip",
          {{"selftest.ini", "[general]\nnetwork=yes\n[test_1]\nconnectmode=TESTADAPTER\n"},
           {"description.xml", descriptionXml("Net A", "a")}});
    write("net_b.zip", {{"selftest.ini", "[general]\nnetwork=yes\n"},
                        {"description.xml", descriptionXml("Net B", "b")}});
    open();
    struct Case {
        int32_t hardwareId;
        bool adapter;
        int32_t status;
        int32_t startRow;
        const char* chosen;
    };
    // For id 36 the request without adapter still gets Net A, as the flags are not compared. For
    // 25 they are: adapter=false passes over Net A and takes Net B, adapter=true takes Net A.
    const Case cases[] = {
        {36, false, 1, 0, "Net A"}, // network packages first, the smallest index
        {25, false, 1, 0, "Net B"}, // with hardware id 25 the flags must match
        {25, true, 1, 0, "Net A"},
        {25, false, -1, 2, "Net B"}, // a VCI not available: nothing chosen
        {25, false, 0, 1, "Net A"},  // only armed: nothing chosen
    };
    for (const Case& c : cases) {
        showDevice(1, c.hardwareId);
        ASSERT_EQ(entries(), (std::vector<std::string>{"Local", "Net A", "Net B"}));
        // Where a choice is expected the start is Local, so the move shows. Where none is expected
        // the start is already a network package, and a wrong choice would move away from it.
        page_->List()->setCurrentRow(c.startRow);
        page_->SetUnattended(QStringLiteral("/tmp/r.txt"), c.adapter, false, c.status);
        EXPECT_EQ(page_->List()->currentItem()->text(), QLatin1String(c.chosen))
            << c.hardwareId << " " << c.adapter << " " << c.status;
        EXPECT_TRUE(page_->HasReportFile());
    }
    // Here the list holds just the built-in entry, so with no network package to find the
    // selection stays on it.
    showDevice(0, 0, -1, 0);
    page_->SetUnattended(QStringLiteral("/tmp/r.txt"), false, false, 1);
    EXPECT_EQ(page_->List()->currentItem()->text(), QStringLiteral("Vetra+"));
}

TEST_F(SelfDiagnosisPage, ProgressLogAndReportOfARun) {
    open();
    showDevice(1, 26);
    EXPECT_EQ(page_->GetProgress(), -1);
    // Progress 0 begins a run and locks the page, -1 ends it, unlocks the page and resets the bar;
    // -1 is also the idle value before a run.
    page_->SetProgress(0);
    EXPECT_FALSE(page_->isEnabled());
    page_->SetProgress(50);
    EXPECT_EQ(page_->GetProgress(), 50);
    page_->SetProgress(500); // beyond the bar's end
    EXPECT_EQ(page_->GetProgress(), CMmiSelfDiagnosisPage::kProgressEnd);
    page_->SetProgress(-1);
    EXPECT_TRUE(page_->isEnabled());
    EXPECT_EQ(page_->Progress()->value(), 0);

    testkit::CTempDir dir("admrun_");
    // The temporary stream closes at the end of the statement, so the log is complete on disk
    // before the page reads it.
    std::ofstream(dir.file("Podlink_123456_07_20261217_120000.xml"))
        << "<LogFile><Test><TestResult><Result>OK</Result></TestResult></Test></LogFile>";
    const QString log = QString::fromStdString(dir.file("Podlink_123456_07_20261217_120000.xml"));
    // The arguments after the log path are the toolkit's result code, the test result, the errors
    // and the warnings. Result 1 logs that no errors were found, result 2 logs the counts.
    page_->ReportResult(true, log, 0, 1, 0, 0);
    page_->ReportResult(true, QString(), 0, 2, 2, 1);
    // With false as first argument nothing is added to the log, whatever the counts say.
    page_->ReportResult(false, QString(), 5, 0, 9, 9);
    // The start and finish lines stem from the progress calls above. The log file is named without
    // its folder.
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("Self-test started"),
                                       QStringLiteral("Self-test finished"),
                                       QStringLiteral("The self-test found no errors."),
                                       QStringLiteral("The log file is "
                                                      "Podlink_123456_07_20261217_120000.xml"),
                                       QStringLiteral("The self-test found 2 errors and 1 "
                                                      "warnings.")}));
    QString last;
    page_->TakeLastLogFile(last);
    EXPECT_EQ(last, QString()); // the last report named none
    page_->ReportResult(true, log, 0, 1, 0, 0);
    // Taking the path also clears it, so the second call returns an empty string and the same log
    // is not handed out twice.
    page_->TakeLastLogFile(last);
    EXPECT_EQ(last, log);
    page_->TakeLastLogFile(last);
    EXPECT_EQ(last, QString());
    QString logs;
    EXPECT_TRUE(page_->GetLogFolder(logs));
    EXPECT_EQ(logs, QString::fromStdString(folder(admintest::kSelftestLogs)));

    // Unattended: the report file with the header and the log's text.
    const std::string report = dir.file("My Reports r.txt");
    // SetUnattended() just stores the path and status; the file is written by the next
    // ReportResult().
    page_->SetUnattended(QString::fromStdString(report), false, false, 1);
    page_->ReportResult(true, log, 0, 1, 0, 0);
    // Compared byte for byte, blank lines included. The last part is the log's XML turned into
    // plain text, its Result element becoming the "- Testresult: OK" line.
    EXPECT_EQ(testkit::readFile(report),
              "Selfdiagnostic\n==============\n\nDevice: Podlink/EFLO\nToolkit-Resultcode: 0\n"
              "Testresult: 1\nNumber of errors: 0\nNumber of warnings: 0\n\n"
              "Podlink Toolkit - device diagnostic\n=====================================\n"
              "\nTestresult:\n-----------\n- Testresult: OK\n");
    // A log that cannot be read: the header alone; a report that cannot be written: skipped.
    page_->SetUnattended(QString::fromStdString(report), false, false, 3);
    page_->ReportResult(true, QString::fromStdString(dir.file("none.xml")), 0, 0, 0, 0);
    EXPECT_EQ(testkit::readFile(report),
              "Selfdiagnostic\n==============\n\nERROR: Test abortet by user\n\n"
              "Device: Podlink/EFLO\nToolkit-Resultcode: 0\nTestresult: 0\nNumber of errors: 0\n"
              "Number of warnings: 0\n\n");
    page_->SetUnattended(QString::fromStdString(dir.file("no/such/folder/r.txt")), false, false, 1);
    page_->ReportResult(true, log, 0, 1, 0, 0);
    // 4000 characters exceed the length a file name may have, so opening the report fails in
    // another way than with the missing folder above.
    page_->SetUnattended(QString(4000, QLatin1Char('n')), false, false, 1);
    page_->ReportResult(true, log, 0, 1, 0, 0);
    // After both failed reports the folder still holds just the log and the one report.
    EXPECT_EQ(
        admintest::filesIn(dir.path()),
        (std::vector<std::string>{"My Reports r.txt", "Podlink_123456_07_20261217_120000.xml"}));
}

TEST_F(SelfDiagnosisPage, TranslatedErrorCountsCannotRunAsAFormat) {
    // A language folder of its own whose text carries further conversions.
    testkit::CTempDir module("admlang_");
    // LoadConfiguration() gets a module folder and finds the texts in its language subfolder, so
    // the copy needs the same layout.
    ASSERT_EQ(::mkdir(module.file("language").c_str(), 0700), 0);
    std::string language = testkit::readFile(gui::ToolkitModuleFolder() + "/language/mmien.xml");
    const std::string from = "The self-test found %d errors and %d warnings.";
    // Must hold before the replacement: find() would otherwise give npos, and replace() would
    // throw.
    ASSERT_NE(language.find(from), std::string::npos);
    // The first two placeholders take the counts 12 and 3, the rest has to stay as literal text.
    // Run through printf, the spare %s and %n would read and write through arguments that were not
    // passed.
    language.replace(language.find(from), from.size(), "%s errors, %s warnings, %s %n %x");
    std::ofstream(module.file("language/mmien.xml")) << language;
    // The altered file is already closed here, and the page is built afterwards so that it works
    // with the new text.
    gui::LoadConfiguration(module.path().c_str());
    open();
    page_->ReportResult(true, QString(), 0, 2, 12, 3);
    EXPECT_EQ(logLines().value(0), QStringLiteral("12 errors, 3 warnings, %s %n %x"));
}

TEST_F(SelfDiagnosisPage, EnabledPageAndItsNoDeviceText) {
    open();
    // Disabling the page swaps its contents for a message: the list is hidden, not just greyed.
    page_->EnablePage(false);
    EXPECT_TRUE(page_->Message()->isVisible());
    EXPECT_EQ(page_->Message()->text(), QStringLiteral("No VCI can be reached."));
    EXPECT_FALSE(page_->List()->isVisible());
    // A VCI with a number is set first, as the list stays disabled without one even on an enabled
    // page.
    showDevice(1, 26);
    page_->EnablePage(true);
    EXPECT_FALSE(page_->Message()->isVisible());
    EXPECT_TRUE(page_->List()->isEnabled());
    // The two buttons serve as display fields and stay disabled on an enabled page.
    EXPECT_FALSE(page_->NameButton()->isEnabled());
    EXPECT_FALSE(page_->PowerButton()->isEnabled());
    EXPECT_EQ(gui::ControlText(gui::FindControl(page_.get(), CMmiSelfDiagnosisPage::kIdLogGroup)),
              QStringLiteral("Log"));
    EXPECT_EQ(page_->Progress()->maximum(), CMmiSelfDiagnosisPage::kProgressEnd);
}

} // namespace
