// The select-number dialog: the numbers up to MaxDeviceNumber (at most 99) as badges, those in
// use greyed, the preselected entry, and what OK and Cancel leave as the number.
#include "admin_fixture.h"
#include "guiadmin/select_number_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

using gui::CMmiSelectNumberDlg;
using gui::MmiNumberItem;

// Builds the dialog from a generated settings text and reads the badges back from its list. open()
// loads the settings before it constructs the dialog, then hands over the numbers in use, the
// current number and the hardware id before show(), so the tests look at a list filled from these
// values. selectedNumber() turns the selected row back into a number. Rows count from 0 and
// numbers from 1, so row 11 stands for number 12.
class SelectNumber : public ::testing::Test {
  protected:
    std::unique_ptr<CMmiSelectNumberDlg> open(int32_t maxNumber, int32_t current,
                                              std::vector<int32_t> inUse, int32_t hardwareId = 25) {
        // The one colour range covers numbers 1 to 5 with background 0,128,0 and text 255,255,255;
        // number 11 lies outside it and shows the default colours.
        admintest::loadSettings("", "[Toolkit]\nMaxDeviceNumber=" + std::to_string(maxNumber) +
                                        "\nColorRanges=1\nColorRange1=01,05,0,128,0,255,255,255\n");
        auto d = std::make_unique<CMmiSelectNumberDlg>();
        d->SetNumbersInUse(std::move(inUse));
        d->SetNumber(current);
        d->SetHardwareId(hardwareId);
        d->show();
        return d;
    }
    // Gives -1 when the selected row has no item, which cannot be mistaken for a badge since these
    // start at 1.
    static int32_t selectedNumber(const CMmiSelectNumberDlg& d) {
        MmiNumberItem item;
        return d.List()->GetNumberItem(d.List()->GetSelectedRow(), item) ? item.number : -1;
    }
};

TEST_F(SelectNumber, EntriesUpToTheSettingAndAtMost99) {
    struct Case {
        int32_t max;
        int32_t entries;
    };
    // 150 is cut to 99, and -5 gives an empty list just as 0 does.
    for (const Case& c : {Case{150, 99}, Case{40, 40}, Case{1, 1}, Case{0, 0}, Case{-5, 0}}) {
        auto d = open(c.max, 3, {});
        EXPECT_EQ(d->List()->count(), c.entries) << c.max;
        if (c.entries == 0) {
            d->accept(); // nothing selected: the number stays
            EXPECT_EQ(d->GetNumber(), 3);
            continue;
        }
        MmiNumberItem last;
        ASSERT_TRUE(d->List()->GetNumberItem(c.entries - 1, last));
        EXPECT_EQ(last.number, c.entries);
        // Two padded digits and six zeros: 40 reads "40000000", 1 reads "01000000".
        EXPECT_EQ(d->List()->item(c.entries - 1)->text(),
                  QString::asprintf("%02d000000", int(c.entries)));
    }
}

TEST_F(SelectNumber, PreselectionAndBadgeColours) {
    struct Case {
        int32_t current;
        std::vector<int32_t> inUse;
        int32_t preselected;
    };
    // A current number without a badge gives way to the lowest free one: 41 exceeds the 40 entries
    // and 1 is in use, so 2 is selected; -2 with nothing in use selects 1.
    const Case cases[] = {
        {0, {1, 2}, 3}, // no number yet: the first free one
        {41, {1}, 2},   // beyond the last entry
        {2, {1, 2}, 2}, // in use, still the current one
        {7, {}, 7},     {-2, {}, 1},
    };
    for (const Case& c : cases) {
        auto d = open(40, c.current, c.inUse);
        EXPECT_EQ(selectedNumber(*d), c.preselected) << c.current;
    }
    // Number 1 lies in the colour range and is in use, and the grey wins over the range's colour.
    // The 0 in the list has no badge to mark.
    auto d = open(40, 0, {1, 0, 40}, 36);
    MmiNumberItem taken, free, outside;
    ASSERT_TRUE(d->List()->GetNumberItem(0, taken));
    ASSERT_TRUE(d->List()->GetNumberItem(1, free));
    ASSERT_TRUE(d->List()->GetNumberItem(10, outside));
    EXPECT_EQ(taken.taken, 1);
    EXPECT_EQ(taken.textColour, gui::ToColorRef(gui::SysColor(gui::kColorBtnText)));
    EXPECT_EQ(taken.backColour, gui::ToColorRef(gui::SysColor(gui::kColorGrayText)));
    EXPECT_EQ(free.taken, 0);
    EXPECT_EQ(free.textColour, gui::Rgb(255, 255, 255));
    EXPECT_EQ(free.backColour, gui::Rgb(0, 128, 0));
    EXPECT_EQ(outside.textColour, 0u);
    EXPECT_EQ(outside.backColour, gui::Rgb(255, 255, 255));
    EXPECT_EQ(d->List()->GetItemImage(0), 4); // hardware id 36
    for (const auto& [id, picture] : {std::pair{26, 3}, {38, 3}, {36, 4}, {25, 2}, {0, 2}})
        EXPECT_EQ(CMmiSelectNumberDlg::PictureOf(id), picture);
    EXPECT_EQ(d->List()->font().family(), QStringLiteral("Arial"));
    EXPECT_TRUE(d->List()->font().bold());
    EXPECT_EQ(d->List()->font().pixelSize(), 32); // 24 points at 96 dpi
    EXPECT_EQ(gui::ControlText(gui::FindControl(d.get(), CMmiSelectNumberDlg::kIdOk)),
              QStringLiteral("OK"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Select Number"));
}

TEST_F(SelectNumber, OkTakesTheSelectedNumberAndCancelKeepsIt) {
    auto d = open(40, 4, {5});
    d->List()->SetItemSelected(11);
    QTest::mouseClick(gui::FindControl<QPushButton>(d.get(), CMmiSelectNumberDlg::kIdCancel),
                      Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(d->GetNumber(), 4);

    // A fresh dialog, because the cancelled one has already ended.
    d = open(40, 4, {5});
    d->List()->SetItemSelected(11);
    QTest::mouseClick(gui::FindControl<QPushButton>(d.get(), CMmiSelectNumberDlg::kIdOk),
                      Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // Read after the list was emptied, so the number has to be stored before the entries go.
    EXPECT_EQ(d->GetNumber(), 12);
    EXPECT_EQ(d->List()->count(), 0); // the entries went with the dialog's end
}

} // namespace
