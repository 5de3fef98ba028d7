// The software-update page over the real toolkit's folders: the hardware ids an archive's
// update.ini names (over the whole file), the fit of a package, the list for a VCI and its
// special-update entry, what the page hands out, and its progress.
#include "admin_fixture.h"
#include "guiadmin/software_update_page.h"
#include "zip_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace {

using admintest::folder;
using admintest::kUpdateManual;
using admintest::kUpdateSpecial;
using gui::CMmiSoftwareUpdatePage;
using gui::UpdatePackage;

// Matches compares whole list elements, not substrings, and UpdateHardwareIdList cuts the list out
// of the text that follows the key.
TEST(UpdatePackage, HardwareIdListAndItsFit) {
    struct Case {
        const char* list;
        std::vector<int32_t> fits, fitsNot;
    };
    // For "26,36" the ids 263 and 6 are parts or extensions of an element and must not fit. Empty
    // elements, as in ",,26,", do no harm, and an empty list fits none of the ids tried, not even
    // 0.
    const Case cases[] = {
        {"26,36", {26, 36}, {3, 263, 6, 0, 25}},
        {"99999", {1, 25, 4711}, {}},
        {"99999,26", {1, 61}, {}}, // its value is 99999
        {"", {}, {25, 0, 1}},
        {"25", {25}, {2, 5, 250}},
        {",,26,", {26}, {2}},
    };
    for (const Case& c : cases) {
        UpdatePackage p;
        p.hardwareIds = QString::fromLatin1(c.list);
        for (int32_t id : c.fits)
            EXPECT_TRUE(p.Matches(id)) << c.list << " " << id;
        for (int32_t id : c.fitsNot)
            EXPECT_FALSE(p.Matches(id)) << c.list << " " << id;
    }
    // The list ends at the first character that is neither digit nor comma, here the carriage
    // return, so the later HWID=3 is not reached. A text that starts with another character gives
    // an empty list.
    EXPECT_EQ(gui::UpdateHardwareIdList(QStringLiteral("26,36\r\n[boot]\nHWID=3")),
              QStringLiteral("26,36"));
    EXPECT_EQ(gui::UpdateHardwareIdList(QStringLiteral("x26")), QString());
    // The longest run tried that is still returned whole has 199 characters; with 200 the result
    // is empty, not shortened.
    EXPECT_EQ(gui::UpdateHardwareIdList(QString(199, QLatin1Char('1'))),
              QString(199, QLatin1Char('1')));
    EXPECT_EQ(gui::UpdateHardwareIdList(QString(200, QLatin1Char('1')) + "; more"), QString());
    // U+0663 is a digit to Unicode, and QChar::isDigit accepts it; the list must stop there
    // because only the ASCII digits count.
    EXPECT_EQ(gui::UpdateHardwareIdList(QStringLiteral("2\u0663")), QStringLiteral("2"));
}

// Each test first writes its archives, then calls open(), which reads the folders once; an archive
// written later would not be in the page's list. Both update folders are emptied before each test,
// so the exact package counts hold.
class SoftwareUpdatePage : public ::testing::Test {
  protected:
    void SetUp() override {
        admintest::loadSettings();
        admintest::clearFolder(kUpdateManual);
        admintest::clearFolder(kUpdateSpecial);
        toolkit_.emplace();
        ASSERT_TRUE(toolkit_->held());
    }
    // The page goes first, while the toolkit it works with is still held.
    void TearDown() override {
        page_.reset();
        toolkit_.reset();
    }
    // A failed ASSERT leaves only this helper; the test is marked as failed but runs on.
    static void write(const char* kind, const std::string& name, const ziptest::Members& m) {
        ASSERT_TRUE(ziptest::writeZip(folder(kind) + name, m));
    }
    // The page is really shown because isVisible() of its child widgets is true only when their
    // parent is visible too.
    void open() {
        page_ = std::make_unique<CMmiSoftwareUpdatePage>();
        page_->SetOwner(&owner_);
        page_->LoadPackages();
        page_->show();
    }
    static gui::CMmiDeviceEntry entry(int32_t hardwareId, int32_t serial = 123456,
                                      int32_t special = 0, int32_t partType = 1) {
        gui::CMmiDeviceEntry e;
        e.partType = partType;
        e.hardwareId = hardwareId;
        e.serialNumber = serial;
        e.logicalNumber = 7;
        e.field47 = special;
        e.statusText = QStringLiteral("Available");
        return e;
    }
    // The texts in row order, so a comparison checks the sorting as well as the choice.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (int32_t r = 0; r < page_->List()->count(); ++r)
            out.push_back(page_->List()->item(r)->text().toStdString());
        return out;
    }

    std::optional<admintest::HeldToolkit> toolkit_;
    admintest::OwnerStandIn owner_;
    std::unique_ptr<CMmiSoftwareUpdatePage> page_;
};

// The list falls back by how far the reading gets: no update.ini gives 99999, one without a usable
// HWID gives 25, and a file that is no archive gives 0. UPDATE.INI yields 25 and not 99999, so the
// member is found whatever its case, whereas the key "hwid" in lower case is not taken.
TEST_F(SoftwareUpdatePage, PackagesListedByTheHardwareIdsTheirArchivesName) {
    write(kUpdateManual, "a_26_36.zip",
          {{"update.ini", "[appl]\nPROVIDES=1.0\nHWID=26,36\n[boot]\nHWID=3\n"}});
    write(kUpdateManual, "b_every.zip", {{"readme.txt", "no update.ini"}});
    write(kUpdateManual, "c_no_hwid.zip", {{"UPDATE.INI", "[appl]\nPROVIDES=2.0\n"}});
    write(kUpdateManual, "d_large.zip", {{"update.ini", std::string(size_t(2) << 20, 'a')}});
    { std::ofstream(folder(kUpdateManual) + "e_no_zip.zip") << "not a zip"; }
    // 150 + 1 + 60 makes 211 characters, beyond the 199 still accepted, so the list comes out
    // empty and the package fits no VCI below.
    write(kUpdateManual, "f_long_run.zip",
          {{"update.ini", "HWID=" + std::string(150, '2') + "," + std::string(60, '3')}});
    write(kUpdateManual, "g_lower.zip", {{"update.ini", "hwid=26\n"}});
    open();
    // Packages() holds all seven, also those that no device gets to see; the choice is made only
    // in SetDevice. The assertion also keeps the indexing below within bounds.
    ASSERT_EQ(page_->Packages().size(), 7u);
    const std::pair<const char*, const char*> ids[] = {
        {"a_26_36.zip", "26,36"}, {"b_every.zip", "99999"}, {"c_no_hwid.zip", "25"},
        {"d_large.zip", "25"},    {"e_no_zip.zip", "0"},    {"f_long_run.zip", ""},
        {"g_lower.zip", "25"}};
    for (size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(page_->Packages()[i].name, QLatin1String(ids[i].first));
        EXPECT_EQ(page_->Packages()[i].hardwareIds, QLatin1String(ids[i].second)) << ids[i].first;
        EXPECT_EQ(page_->Packages()[i].folderKind, 0);
    }
    struct Case {
        int32_t hardwareId;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {26, {"a_26_36.zip", "b_every.zip"}},
        {36, {"a_26_36.zip", "b_every.zip"}},
        {3, {"b_every.zip"}}, // a later section's HWID is not the file's
        {263, {"b_every.zip"}},
        {25, {"b_every.zip", "c_no_hwid.zip", "d_large.zip", "g_lower.zip"}},
        {1, {"b_every.zip"}},
        {0, {}}, // the archive that is none is never listed
    };
    // One page serves all cases, so each SetDevice must replace the entries of the one before.
    for (const Case& c : cases) {
        page_->SetDevice(entry(c.hardwareId));
        EXPECT_EQ(entries(), c.entries) << c.hardwareId;
    }
    // The serial-port VCI: filter 0, nothing.
    page_->SetDevice(entry(26, 123456, 0, 0));
    EXPECT_EQ(entries(), std::vector<std::string>{});
    EXPECT_EQ(page_->DeviceButton()->text(), QStringLiteral("Osprey"));
}

// A special value from 1 to 99 replaces the fitting packages by a single entry, and the progress
// range grows with the value. If the serial number or the value is out of bounds, the list stays
// empty and does not fall back to the manual package.
TEST_F(SoftwareUpdatePage, SpecialUpdateEntryForVcisThatNeedIt) {
    write(kUpdateManual, "manual.zip", {{"update.ini", "HWID=26"}});
    write(kUpdateSpecial, "special.zip", {{"update.ini", "HWID=26"}});
    open();
    ASSERT_EQ(page_->Packages().size(), 2u);
    EXPECT_EQ(page_->Packages()[1].folderKind, 1);
    struct Case {
        int32_t hardwareId, serial, special;
        std::vector<std::string> entries;
        int32_t range;
    };
    // The bounds are tried from both sides: serial 1000 passes and 999 does not, value 99 passes
    // and 100 does not. For 99 the range is 180 × 99 = 17820.
    const Case cases[] = {
        {26, 123456, 0, {"manual.zip"}, 180},      // no special update wanted
        {26, 123456, 3, {"Software update"}, 540}, // 180 × 3
        {26, 1000, 1, {"Software update"}, 180},
        {26, 999, 3, {}, 180}, // serial too small: nothing
        {26, 1000000, 3, {}, 180},
        {26, 123456, 100, {}, 180}, // value too large: nothing
        {26, 123456, 99, {"Software update"}, 17820},
        {26, 123456, -1, {"manual.zip"}, 180}, // not yet compared: none wanted
        {36, 123456, 3, {}, 180},              // no package fits at all
    };
    for (const Case& c : cases) {
        // Set back before each case, so that 540 or 17820 from an earlier row cannot carry over
        // into one that expects 180.
        page_->Progress()->setRange(0, 180);
        page_->SetDevice(entry(c.hardwareId, c.serial, c.special));
        EXPECT_EQ(entries(), c.entries) << c.serial << "/" << c.special;
        EXPECT_EQ(page_->Progress()->maximum(), c.range) << c.serial << "/" << c.special;
    }
    QString path;
    int32_t serial = 0;
    page_->SetDevice(entry(26, 123456, 3));
    ASSERT_TRUE(page_->GetSelectedPackage(path, serial));
    // The special entry hands out this marker in place of a path, so whoever takes the result must
    // not treat it as a file name.
    EXPECT_EQ(path, QStringLiteral("9999"));
    EXPECT_EQ(serial, 123456);
    page_->SetDevice(entry(26, 123456, 0));
    ASSERT_TRUE(page_->GetSelectedPackage(path, serial));
    EXPECT_EQ(path, QString::fromStdString(folder(kUpdateManual) + "manual.zip"));
}

// Each refusal is tried with the other conditions met as far as possible, so that the one named is
// the cause.
TEST_F(SoftwareUpdatePage, HandsOutNothingWithoutOwnerEntryOrSerialAndShowsProgress) {
    write(kUpdateManual, "manual.zip", {{"update.ini", "HWID=26"}});
    open();
    QString path;
    int32_t serial = 0;
    page_->SetDevice(entry(26, 0));
    EXPECT_FALSE(page_->GetSelectedPackage(path, serial)); // serial below 1
    page_->SetDevice(entry(61));
    EXPECT_FALSE(page_->GetSelectedPackage(path, serial)); // no entry
    page_->SetDevice(entry(26));
    // The device and its entry stay as they are; giving the owner back is enough for the next call
    // to succeed.
    page_->SetOwner(nullptr);
    EXPECT_FALSE(page_->GetSelectedPackage(path, serial));
    page_->SetOwner(&owner_);
    EXPECT_TRUE(page_->GetSelectedPackage(path, serial));
    page_->ClearDevice();
    EXPECT_EQ(entries(), std::vector<std::string>{});
    EXPECT_EQ(page_->Filter(), 0);
    EXPECT_FALSE(page_->GetSelectedPackage(path, serial));

    EXPECT_EQ(page_->GetProgress(), -1);
    // 0 already counts as a running update and locks the page; only -1 stands for none and unlocks
    // it again.
    page_->SetProgress(0);
    EXPECT_FALSE(page_->isEnabled());
    page_->SetProgress(1000); // the end of the update: the bar's end
    EXPECT_EQ(page_->GetProgress(), CMmiSoftwareUpdatePage::kProgressEnd);
    page_->SetProgress(-1);
    EXPECT_TRUE(page_->isEnabled());
    EXPECT_EQ(page_->GetProgress(), -1);
    page_->EnablePage(false);
    EXPECT_TRUE(page_->Message()->isVisible());
    // No device has been set since ClearDevice, and the device button is expected to be disabled
    // although the page itself is enabled again.
    page_->EnablePage(true);
    EXPECT_FALSE(page_->DeviceButton()->isEnabled());
    EXPECT_TRUE(page_->List()->isVisible());
}

} // namespace
