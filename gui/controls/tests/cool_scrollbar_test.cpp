// The lists' scroll bars: the sizes the kit takes, the flat hot-tracked drawing, scrolling.
#include "guictl/cool_scrollbar.h"
#include "guictl/list_ctrl.h"
#include "guictl/number_list.h"
#include "guictl/property_list.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "qt_printers.h"

namespace {

using gui::CMmiCoolScrollStyle;

// Shows a 200 by 150 list of 100 rows, far more than fit, so the vertical bar has a range to
// scroll. The dialog owns the list through Qt's parent link, so nothing here deletes it.
class CoolScrollbars : public ::testing::Test {
  protected:
    void SetUp() override {
        list_ = new QListWidget(&dialog_);
        list_->setGeometry(0, 0, 200, 150);
        for (int i = 0; i < 100; ++i)
            list_->addItem(QStringLiteral("row %1").arg(i));
        dialog_.resize(200, 150);
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    QWidget dialog_;
    QListWidget* list_ = nullptr;
};

// The bounds are taken from both sides: 1 and 256 pass while 0 and 257 fail, and -8 and -1 pass
// while -9 fails. A bar value of 2 and the styles 3 and -1 are refused as well.
TEST_F(CoolScrollbars, SizesFromMinusEightTo256ExceptZero) {
    struct Row {
        int32_t bar, style, width, length;
        bool taken;
    } rows[] = {
        {gui::kSbVertical, 2, 34, 21, true},
        {gui::kSbBoth, 2, 256, 256, true},
        {gui::kSbHorizontal, 1, 1, 1, true},
        {gui::kSbVertical, 0, -8, -1, true},
        {gui::kSbVertical, 2, 0, 20, false},
        {gui::kSbVertical, 2, 20, 0, false},
        {gui::kSbVertical, 2, 257, 20, false},
        {gui::kSbVertical, 2, -9, 20, false},
        {2, 2, 20, 20, false},
        {gui::kSbVertical, 3, 20, 20, false},
        {gui::kSbVertical, -1, 20, 20, false},
    };
    for (const Row& row : rows) {
        // Without this reset a row would see the style left by the row before it. Style 0 on both
        // bars also makes sure the vertical bar has a style object to look at.
        gui::EnableCoolScrollbars(list_, gui::kSbBoth, 0, 17, 17); // a known state first
        EXPECT_EQ(gui::EnableCoolScrollbars(list_, row.bar, row.style, row.width, row.length),
                  row.taken)
            << row.bar << " " << row.style << " " << row.width << " " << row.length;
        const CMmiCoolScrollStyle* vertical = gui::CoolScrollStyleOf(list_->verticalScrollBar());
        ASSERT_NE(vertical, nullptr);
        // A refused call must leave the reset state alone, and so must an accepted one that names
        // only the horizontal bar: that row passes style 1, yet the vertical bar still reports 0.
        const bool changed = row.taken && row.bar != gui::kSbHorizontal;
        EXPECT_EQ(vertical->Style(), changed ? row.style : 0);
        if (changed && row.width > 0) {
            EXPECT_EQ(vertical->Thickness(), row.width);
        }
        // A negative width is not a pixel count: -8 gives the application style's own scroll bar
        // extent.
        if (changed && row.width < 0) {
            EXPECT_EQ(vertical->Thickness(),
                      QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        }
    }
    EXPECT_FALSE(gui::EnableCoolScrollbars(nullptr, gui::kSbBoth, 2, 20, 20));
}

TEST_F(CoolScrollbars, BarTakesItsThicknessAndArrowLength) {
    ASSERT_TRUE(gui::EnableCoolScrollbars(list_, gui::kSbVertical, gui::kCsbHotTracked, 34, 21));
    QScrollBar* bar = list_->verticalScrollBar();
    // The scroll area lays out its bars while events are processed, so the new width may arrive
    // only after the call returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->width() == 34; }, 5000));
    // The thicker bar takes its room from the viewport instead of lying over the rows.
    EXPECT_EQ(list_->viewport()->width(), 200 - 2 * list_->frameWidth() - 34);
    // QScrollBar's own initStyleOption is protected, so the option is filled by hand from the
    // bar's public values.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->value();
    option.pageStep = bar->pageStep();
    option.rect = bar->rect();
    const QStyle* style = bar->style();
    EXPECT_EQ(
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, bar),
        QRect(0, 0, 34, 21));
    EXPECT_EQ(
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, bar),
        QRect(0, bar->height() - 21, 34, 21));
    // Its arrows still scroll, and its page area pages.
    const int before = bar->value();
    // Ten pixels above the bottom edge lies within the 21-pixel arrow, and x 17 is the middle of
    // the 34-pixel bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(17, bar->height() - 10));
    EXPECT_EQ(bar->value(), before + bar->singleStep());
    const QRect page =
        style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddPage, bar);
    // Just above the lower arrow is the end of the page area furthest from the thumb, so the small
    // move made by the arrow click does not matter.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(17, page.bottom() - 2));
    EXPECT_GT(bar->value(), before + bar->singleStep());
}

TEST_F(CoolScrollbars, FlatBarsTrackThePartUnderTheMouse) {
    ASSERT_TRUE(gui::EnableCoolScrollbars(list_, gui::kSbVertical, gui::kCsbHotTracked, 30, 24));
    QScrollBar* bar = list_->verticalScrollBar();
    const QStyle* style = bar->style();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.maximum = 100;
    option.pageStep = 10;
    option.rect = QRect(0, 0, 30, 200);
    option.state |= QStyle::State_Enabled;
    // Paints into an image of its own and passes the hover state through the option, so no real
    // mouse is needed. It holds `style` and `option` by reference and therefore uses whatever they
    // hold when it is called.
    const auto draw = [&](QStyle::SubControls active, bool over) {
        QImage image(30, 200, QImage::Format_RGB32);
        QPainter p(&image);
        option.activeSubControls = active;
        option.state.setFlag(QStyle::State_MouseOver, over);
        style->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, bar);
        return image;
    };
    // With 24-pixel arrows in a bar 200 high, the lower arrow covers y 176 to 199. The pixel at
    // (3, 190) is inside it, close to the left edge.
    const QColor idle = draw(QStyle::SC_None, false).pixelColor(3, 190);
    const QColor hot = draw(QStyle::SC_ScrollBarAddLine, true).pixelColor(3, 190);
    EXPECT_NE(idle, hot);
    EXPECT_EQ(hot.rgb(), gui::SysColor(gui::kColorHighlight).lighter(170).rgb());
    EXPECT_EQ(idle.rgb(), gui::SysColor(gui::kColorBtnFace).rgb());
    // Plain flat bars do not track.
    ASSERT_TRUE(gui::EnableCoolScrollbars(list_, gui::kSbVertical, gui::kCsbFlat, 30, 24));
    // Assigning here redirects `draw`, which refers to this variable, to the style now set on the
    // bar.
    style = bar->style();
    EXPECT_EQ(draw(QStyle::SC_ScrollBarAddLine, true).pixelColor(3, 190), idle);
}

TEST(CoolScrollbarLists, AllThreeListsUseTheOneStyle) {
    gui::CMmiPropertyList property;
    gui::CMmiListCtrl report;
    gui::CMmiNumberListCtrl numbers;
    EXPECT_TRUE(property.EnableCoolScrollbars(gui::kSbBoth, 2, 34, 21));
    EXPECT_TRUE(report.EnableCoolScrollbars(gui::kSbVertical, 2, 34, 21));
    EXPECT_TRUE(numbers.EnableCoolScrollbars(gui::kSbBoth, 2, 34, 21));
    // The refused width of 0 must leave the earlier 34 by 21 in force, which the loop below
    // checks.
    EXPECT_FALSE(report.EnableCoolScrollbars(gui::kSbVertical, 2, 0, 21));
    for (const QAbstractScrollArea* area :
         std::initializer_list<const QAbstractScrollArea*>{&property, &report, &numbers}) {
        const CMmiCoolScrollStyle* style = gui::CoolScrollStyleOf(area->verticalScrollBar());
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->Thickness(), 34);
        EXPECT_EQ(style->ArrowLength(), 21);
    }
    // The report list enabled only its vertical bar, so its horizontal one has no such style and
    // the lookup gives null.
    EXPECT_EQ(gui::CoolScrollStyleOf(report.horizontalScrollBar()), nullptr);
}

} // namespace
