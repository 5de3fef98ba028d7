// The numbered badges of the select-number dialog: colours of used and free numbers, the
// selection, the entries' layout and records.
#include "guictl/number_list.h"
#include "guictl/owner_draw.h"

#include <QTest>
#include <gtest/gtest.h>

#include "colour_near.h"
#include "qt_printers.h"

#include <cstdlib>

namespace {

using gui::CMmiNumberListCtrl;
using gui::MmiNumberItem;

using guitest::near;

class NumberList : public ::testing::Test {
  protected:
    void SetUp() override {
        list_ = new CMmiNumberListCtrl(&dialog_);
        list_->setFocusPolicy(Qt::NoFocus);
        list_->setGeometry(0, 0, 420, 260);
        QPixmap blank(32, 32), mark(32, 32);
        blank.fill(Qt::transparent);
        mark.fill(QColor(0, 0, 255));
        list_->SetImageList({blank, blank, mark});
        // Numbers 1 and 3 are used: button text on grey text; 2 and 4 free in their range's
        // colours (black on amber).
        for (int32_t number = 1; number <= 4; ++number) {
            MmiNumberItem item;
            item.number = number;
            item.taken = number % 2;
            item.textColour =
                item.taken ? gui::ToColorRef(gui::SysColor(gui::kColorBtnText)) : gui::Rgb(0, 0, 0);
            item.backColour = item.taken ? gui::ToColorRef(gui::SysColor(gui::kColorGrayText))
                                         : gui::Rgb(255, 199, 59);
            list_->InsertNumberItem(number - 1,
                                    QStringLiteral("%1000000").arg(number, 2, 10, QLatin1Char('0')),
                                    number == 4 ? 2 : 1, &item);
        }
        list_->InsertNumberItem(4, QStringLiteral("plain"), 1, nullptr);
        dialog_.resize(420, 260);
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    QRect bounds(int32_t row) const { return list_->visualItemRect(list_->item(row)); }
    QImage grab() const { return list_->viewport()->grab().toImage(); }
    // A point inside the badge, away from the image and the text.
    QPoint inside(int32_t row) const {
        const QRect b = bounds(row);
        return QPoint(b.right() - 4, b.top() + 4);
    }

    QWidget dialog_;
    CMmiNumberListCtrl* list_ = nullptr;
};

TEST_F(NumberList, UsedNumbersAreGreyedAndFreeOnesTakeTheirRangeColours) {
    const QImage image = grab();
    const QColor grey = gui::SysColor(gui::kColorGrayText), amber(255, 199, 59);
    for (int32_t row = 0; row < 4; ++row) {
        const QColor badge = row % 2 == 0 ? grey : amber;
        const QRect b = bounds(row);
        EXPECT_EQ(image.pixelColor(inside(row)), badge) << row;
        EXPECT_EQ(image.pixelColor(b.center().x(), b.top()), gui::HalfIntensity(badge)) << row;
        EXPECT_EQ(image.pixelColor(b.center().x(), b.bottom() - 1), gui::HalfIntensity(badge))
            << row;
        EXPECT_EQ(image.pixelColor(b.center().x(), b.bottom()), gui::SysColor(gui::kColorWindow))
            << row; // the badge ends one pixel above the entry
        // The number's digits in the entry's text colour.
        const CMmiNumberListCtrl::EntryPlan plan = list_->PlanEntry(row, b, false);
        EXPECT_EQ(plan.content, QStringLiteral("0%1").arg(row + 1)) << row;
        int darkest = 255;
        for (int32_t x = plan.text.left(); x < plan.text.left() + 40; ++x)
            for (int32_t y = b.top() + 2; y < b.bottom() - 2; ++y)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        EXPECT_LT(darkest, 70) << row;
    }
    // An entry without a record: its own text, button text on the window colour.
    const CMmiNumberListCtrl::EntryPlan plain = list_->PlanEntry(4, bounds(4), false);
    EXPECT_EQ(plain.content, QStringLiteral("plain"));
    EXPECT_EQ(plain.badgeColour, gui::SysColor(gui::kColorWindow));
    EXPECT_EQ(plain.textColour, gui::SysColor(gui::kColorBtnText));
}

TEST_F(NumberList, SelectionIsTheYellowGradient) {
    ASSERT_TRUE(list_->SetItemSelected(1));
    EXPECT_EQ(list_->GetSelectedRow(), 1);
    const QImage image = grab();
    const QRect b = bounds(1);
    EXPECT_TRUE(near(image.pixelColor(b.right() - 4, b.top()), QColor(255, 255, 224), 2));
    EXPECT_TRUE(near(image.pixelColor(b.right() - 4, b.bottom()), QColor(255, 192, 0), 2));
    EXPECT_EQ(list_->PlanEntry(1, b, true).textColour, gui::SysColor(gui::kColorBtnText));
    // The others keep their badges.
    EXPECT_EQ(image.pixelColor(inside(3)), QColor(255, 199, 59));
}

TEST_F(NumberList, ImageThenNumberFromTheLeft) {
    const QRect b = bounds(3);
    const CMmiNumberListCtrl::EntryPlan plan = list_->PlanEntry(3, b, false);
    // Image 1's size sets the image's place: 2 pixels in, centred; the text 2 + 3 after it.
    EXPECT_EQ(plan.image, QRect(b.left() + 2, (b.top() + b.top() + b.height() - 32) / 2, 32, 32));
    EXPECT_EQ(plan.text.left(), b.left() + 32 + 2 + 3);
    const QImage image = grab();
    EXPECT_EQ(image.pixelColor(plan.image.center()), QColor(0, 0, 255)); // row 3 shows image 2
    EXPECT_NE(image.pixelColor(bounds(0).left() + 2 + 16, plan.image.center().y()),
              QColor(0, 0, 255));
    // Without an image list no image space.
    list_->SetImageList({});
    EXPECT_TRUE(list_->PlanEntry(3, b, false).image.isEmpty());
    EXPECT_EQ(list_->PlanEntry(3, b, false).text.left(), b.left() + 3);
}

TEST_F(NumberList, RecordsGoWithTheirEntries) {
    MmiNumberItem record;
    ASSERT_TRUE(list_->GetNumberItem(2, record));
    EXPECT_EQ(record.number, 3);
    EXPECT_EQ(record.taken, 1);
    EXPECT_FALSE(list_->HasNumberItem(4)); // inserted without one
    EXPECT_TRUE(list_->DeleteItem(2));
    ASSERT_TRUE(list_->GetNumberItem(2, record));
    EXPECT_EQ(record.number, 4);
    EXPECT_FALSE(list_->DeleteItem(9));
    EXPECT_FALSE(list_->GetNumberItem(9, record));
    EXPECT_FALSE(list_->GetNumberItem(-1, record));
    EXPECT_FALSE(list_->SetItemSelected(9));
    EXPECT_EQ(list_->InsertNumberItem(-1, QString(), 0, nullptr), -1);
    list_->DeleteAllItems();
    EXPECT_EQ(list_->count(), 0);
}

} // namespace
