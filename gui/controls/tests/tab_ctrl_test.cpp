// The page tabs: the themed painting (pane, hot and selected tabs, mirrored and turned tabs),
// the pages shown over the display area, and the unthemed painting.
#include "guictl/mapping.h"
#include "guictl/tab_ctrl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "qt_printers.h"

namespace {

using gui::CMmiTabCtrl;

int yellowPixels(const QImage& image, const QRect& rect) {
    int count = 0;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += image.pixel(x, y) == CMmiTabCtrl::kSelectedFace;
    return count;
}

QImage flippedRows(const QImage& image) {
    return image.mirrored(false, true);
}

class TabCtrl : public ::testing::Test {
  protected:
    void SetUp() override {
        tabs_ = new CMmiTabCtrl(&dialog_);
        tabs_->setGeometry(10, 10, 500, 300);
        dialog_.resize(520, 320);
    }
    void addPages(uint32_t style = 0) {
        tabs_->SetTabStyle(style);
        for (const char* text : {"Information", "Check-in", "Update"}) {
            auto* page = new QWidget;
            pages_.push_back(page);
            tabs_->AddTab(QString::fromLatin1(text), page);
        }
    }
    void showDialog() {
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    QImage grab() const { return tabs_->grab().toImage(); }
    void hover(const QPoint& point) {
        QMouseEvent move(QEvent::MouseMove, point, tabs_->mapToGlobal(point), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tabs_, &move);
    }
    void TearDown() override { gui::SetThemeActive(true); }

    QWidget dialog_;
    CMmiTabCtrl* tabs_ = nullptr;
    std::vector<QWidget*> pages_;
};

TEST_F(TabCtrl, WithoutTabsOnlyThePaneIsPainted) {
    showDialog();
    const std::vector<CMmiTabCtrl::PaintStep> plan = tabs_->PlanPaint();
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].tab, -1);
    EXPECT_EQ(plan[0].flags, uint32_t(CMmiTabCtrl::kPartPane));
    EXPECT_EQ(plan[0].rect, tabs_->PaneRect());
    const QImage image = grab();
    const QImage pane = tabs_->RenderThemedPart(-1, tabs_->PaneRect(), CMmiTabCtrl::kPartPane);
    EXPECT_EQ(image.copy(tabs_->PaneRect()), pane);
    const QRgb face = gui::SysColor(gui::kColorBtnFace).rgb();
    for (int y = 0; y < tabs_->PaneRect().top(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), face) << x << "," << y;
    EXPECT_EQ(yellowPixels(image, image.rect()), 0);
}

TEST_F(TabCtrl, HotTabFollowsTheMouse) {
    addPages();
    tabs_->SelectTab(0);
    showDialog();
    const auto hotSteps = [&] {
        std::vector<int32_t> hot;
        for (const CMmiTabCtrl::PaintStep& step : tabs_->PlanPaint())
            if (step.flags & CMmiTabCtrl::kPartHot) hot.push_back(step.tab);
        return hot;
    };
    EXPECT_TRUE(hotSteps().empty());
    for (const int32_t tab : {1, 2, 1}) {
        hover(tabs_->ItemRect(tab).center());
        EXPECT_EQ(tabs_->HotTab(), tab);
        EXPECT_EQ(hotSteps(), std::vector<int32_t>{tab}) << tab;
        // Its image is the hot one (inside the edges the selected tab may overlap).
        const QRect r = tabs_->ItemRect(tab);
        const QRect inner(3, 3, r.width() - 6, r.height() - 6);
        EXPECT_EQ(grab().copy(inner.translated(r.topLeft())),
                  tabs_->RenderThemedPart(tab, r, CMmiTabCtrl::kPartHot).copy(inner))
            << tab;
    }
    // Over the selected tab, nothing is hot: it is drawn selected.
    hover(tabs_->ItemRect(0).center());
    EXPECT_EQ(tabs_->HotTab(), 0);
    EXPECT_TRUE(hotSteps().empty());
    hover(QPoint(250, 200)); // over the pane
    EXPECT_EQ(tabs_->HotTab(), -1);
    EXPECT_TRUE(hotSteps().empty());
    hover(tabs_->ItemRect(2).center());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tabs_, &leave);
    EXPECT_EQ(tabs_->HotTab(), -1);
}

TEST_F(TabCtrl, OnlyTheSelectedTabIsYellowAndClicksMoveIt) {
    addPages();
    tabs_->SelectTab(1);
    showDialog();
    // Inside the other tabs' edges, which the selected tab overlaps by 2 pixels.
    const auto inner = [&](int32_t tab) { return tabs_->ItemRect(tab).adjusted(3, 0, -3, 0); };
    QImage image = grab();
    EXPECT_GT(yellowPixels(image, tabs_->ItemRect(1)), 100);
    EXPECT_EQ(yellowPixels(image, inner(0)), 0);
    EXPECT_EQ(yellowPixels(image, inner(2)), 0);
    EXPECT_EQ(yellowPixels(image, tabs_->PaneRect().adjusted(0, 4, 0, 0)), 0);
    // The selected tab stands out 2 pixels on each side, 1 less at its bottom.
    const std::vector<CMmiTabCtrl::PaintStep> plan = tabs_->PlanPaint();
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan.back().tab, 1);
    EXPECT_EQ(plan.back().rect, tabs_->ItemRect(1).adjusted(-2, -2, 2, 1));
    EXPECT_TRUE(plan.back().flags & CMmiTabCtrl::kPartSelected);

    QSignalSpy changed(tabs_, &CMmiTabCtrl::SelChanged);
    QTest::mouseClick(tabs_, Qt::LeftButton, {}, tabs_->ItemRect(2).center());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toInt(), 2);
    EXPECT_EQ(tabs_->GetCurSel(), 2);
    EXPECT_TRUE(pages_[2]->isVisible());
    EXPECT_TRUE(pages_[1]->isHidden());
    image = grab();
    EXPECT_GT(yellowPixels(image, tabs_->ItemRect(2)), 100);
    EXPECT_EQ(yellowPixels(image, inner(1)), 0);
    QTest::mouseClick(tabs_, Qt::LeftButton, {}, tabs_->ItemRect(2).center());
    EXPECT_EQ(changed.count(), 1); // the selected tab again: no change
}

// Tabs wider than the control: the arrows at the strip's end scroll them, every tab can be
// reached by the mouse, the selected tab is scrolled into view; no arrows once they fit.
TEST_F(TabCtrl, TabsWiderThanTheControlScrollWithTheArrows) {
    for (const char* text :
         {"Information", "Check-in", "Self-diagnosis", "Software update", "Remote VCIs"}) {
        pages_.push_back(new QWidget);
        tabs_->AddTab(QString::fromLatin1(text), pages_.back());
    }
    tabs_->setGeometry(10, 10, 260, 200);
    tabs_->SelectTab(0);
    showDialog();
    ASSERT_TRUE(tabs_->TabsOverflow());
    QToolButton* left = tabs_->ScrollArrow(false);
    QToolButton* right = tabs_->ScrollArrow(true);
    EXPECT_TRUE(left->isVisible());
    EXPECT_FALSE(left->isEnabled());
    EXPECT_TRUE(right->isEnabled());
    EXPECT_EQ(tabs_->FirstVisibleTab(), 0);
    EXPECT_EQ(tabs_->ItemRect(0).left(), 2);
    // Scrolled to the end: the last tab ends before the arrows and takes a click.
    for (int i = 0; i < 10 && right->isEnabled(); ++i)
        QTest::mouseClick(right, Qt::LeftButton);
    EXPECT_FALSE(right->isEnabled());
    EXPECT_TRUE(left->isEnabled());
    const QRect last = tabs_->ItemRect(4);
    EXPECT_LE(last.left() + last.width(), left->geometry().left());
    EXPECT_GE(last.left(), 0);
    const int32_t first = tabs_->FirstVisibleTab();
    EXPECT_GT(first, 0);
    QSignalSpy changed(tabs_, &CMmiTabCtrl::SelChanged);
    QTest::mouseClick(tabs_, Qt::LeftButton, {}, last.center());
    EXPECT_EQ(tabs_->GetCurSel(), 4);
    EXPECT_TRUE(pages_[4]->isVisible());
    // The tabs scrolled out take no clicks, nor does the strip under the arrows; the plan paints
    // only the tabs from the first shown on.
    for (const CMmiTabCtrl::PaintStep& step : tabs_->PlanPaint())
        EXPECT_TRUE(step.tab < 0 || step.tab >= first) << step.tab;
    QTest::mouseClick(tabs_, Qt::LeftButton, {}, QPoint(1, last.center().y()));
    EXPECT_EQ(tabs_->GetCurSel(), 4);
    // The keys move the selection and the view with it.
    tabs_->setFocus();
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(tabs_, Qt::Key_Left);
    EXPECT_EQ(tabs_->GetCurSel(), 0);
    EXPECT_EQ(tabs_->FirstVisibleTab(), 0);
    EXPECT_EQ(changed.count(), 5);
    tabs_->SelectTab(4);
    EXPECT_EQ(tabs_->FirstVisibleTab(), first);
    // Wide enough: no arrows, the tabs from the first on.
    tabs_->setGeometry(10, 10, 1000, 200);
    EXPECT_FALSE(tabs_->TabsOverflow());
    EXPECT_FALSE(left->isVisible());
    EXPECT_FALSE(right->isVisible());
    EXPECT_EQ(tabs_->FirstVisibleTab(), 0);
    EXPECT_EQ(tabs_->ItemRect(0).left(), 2);
}

TEST_F(TabCtrl, BottomTabsAreTheTopImagesMirrored) {
    addPages(CMmiTabCtrl::kTabBottom);
    tabs_->AddTab(QString(), new QWidget); // a tab without text has no content over its image
    tabs_->SelectTab(0);
    showDialog();
    EXPECT_EQ(tabs_->GetOrientation(), int32_t(CMmiTabCtrl::kBottom));
    const QRect r = tabs_->ItemRect(3);
    EXPECT_EQ(r.bottom(), tabs_->height() - 3); // two pixels above the control's bottom
    const QImage top = tabs_->RenderThemedPart(3, r, 0);
    const QImage bottom = tabs_->RenderThemedPart(3, r, CMmiTabCtrl::kPartMirrored);
    EXPECT_EQ(bottom, flippedRows(top));
    EXPECT_EQ(grab().copy(r), bottom);
    // The pane: rows 3 onwards, four rows left out, upside down.
    const QRect pane = tabs_->PaneRect();
    EXPECT_EQ(pane.top(), 0);
    EXPECT_EQ(pane.bottom() + 1, tabs_->ItemRect(0).top());
    const QImage paneTop = tabs_->RenderThemedPart(-1, pane, CMmiTabCtrl::kPartPane);
    const QImage paneBottom =
        tabs_->RenderThemedPart(-1, pane, CMmiTabCtrl::kPartPane | CMmiTabCtrl::kPartMirrored);
    const int h = pane.height();
    for (int i = 0; i < h - 4; ++i)
        ASSERT_EQ(paneBottom.copy(0, 3 + i, pane.width(), 1),
                  paneTop.copy(0, h - 2 - i, pane.width(), 1))
            << i;
    for (const int row : {0, 1, 2, h - 1})
        EXPECT_EQ(paneBottom.copy(0, row, pane.width(), 1), paneTop.copy(0, row, pane.width(), 1))
            << row;
    // The selected tab's face is yellow after the mirroring, so its text stands upright.
    EXPECT_GT(yellowPixels(grab(), tabs_->ItemRect(0)), 100);
    // Pages of bottom tabs go over the display area.
    EXPECT_EQ(pages_[0]->geometry(), tabs_->DisplayRect());
}

TEST_F(TabCtrl, SideTabsAreTurnedTopImages) {
    addPages(CMmiTabCtrl::kTabVertical);
    tabs_->AddTab(QString(), new QWidget);
    showDialog();
    EXPECT_EQ(tabs_->GetOrientation(), int32_t(CMmiTabCtrl::kLeft));
    EXPECT_GT(tabs_->ItemRect(0).height(), tabs_->ItemRect(0).width()); // standing
    EXPECT_EQ(tabs_->ItemRect(1).top(), tabs_->ItemRect(0).bottom() + 1);
    const QRect r = tabs_->ItemRect(3);
    const QImage turned = tabs_->RenderThemedPart(3, r, CMmiTabCtrl::kPartVertical);
    const QImage top = tabs_->RenderThemedPart(3, r.transposed(), 0);
    ASSERT_EQ(turned.size(), r.size());
    for (int y = 0; y < turned.height(); y += 3)
        for (int x = 0; x < turned.width(); x += 3)
            ASSERT_EQ(turned.pixel(x, y), top.pixel(y, x)) << x << "," << y;
    // Right tabs: mirrored, then turned.
    tabs_->SetTabStyle(CMmiTabCtrl::kTabVertical | CMmiTabCtrl::kTabBottom);
    EXPECT_EQ(tabs_->GetOrientation(), int32_t(CMmiTabCtrl::kRight));
    const QImage right =
        tabs_->RenderThemedPart(3, r, CMmiTabCtrl::kPartVertical | CMmiTabCtrl::kPartMirrored);
    const QImage mirrored = flippedRows(top);
    for (int y = 0; y < right.height(); y += 3)
        for (int x = 0; x < right.width(); x += 3)
            ASSERT_EQ(right.pixel(x, y), mirrored.pixel(y, x)) << x << "," << y;
    // Left tabs are drawn one pixel wider.
    tabs_->SetTabStyle(CMmiTabCtrl::kTabVertical);
    for (const CMmiTabCtrl::PaintStep& step : tabs_->PlanPaint())
        if (step.tab >= 0 && !(step.flags & CMmiTabCtrl::kPartSelected)) {
            EXPECT_EQ(step.rect.width(), tabs_->ItemRect(step.tab).width() + 1);
        }
}

TEST_F(TabCtrl, PagesStandOnTheDisplayAreaAndAMoveHidesThem) {
    addPages();
    showDialog();
    EXPECT_EQ(tabs_->GetTabCount(), 3);
    for (QWidget* page : pages_)
        EXPECT_EQ(page->parentWidget(), tabs_);
    tabs_->SelectTab(1);
    EXPECT_EQ(tabs_->CurrentPage(), 1);
    EXPECT_TRUE(pages_[1]->isVisible());
    EXPECT_TRUE(pages_[0]->isHidden());
    const QRect first = tabs_->ItemRect(0);
    const int bottom = first.top() + first.height();
    EXPECT_EQ(pages_[1]->geometry(), QRect(1, bottom + 1, 500 - 4, 300 - bottom - 4));
    // Moving the control without the show flag hides the page; showing it again brings it
    // back where it belongs.
    tabs_->move(30, 10);
    EXPECT_TRUE(pages_[1]->isHidden());
    EXPECT_EQ(pages_[1]->geometry(), QRect(1, bottom + 1, 500 - 4, 300 - bottom - 4));
    tabs_->hide();
    tabs_->show();
    EXPECT_TRUE(pages_[1]->isVisible());
    EXPECT_EQ(tabs_->CurrentPage(), 1);
    // ShowTab without show hides the tab's page; out-of-range indexes change nothing.
    tabs_->ShowTab(1, false);
    EXPECT_TRUE(pages_[1]->isHidden());
    tabs_->ShowTab(1, true);
    tabs_->ShowTab(7, true);
    tabs_->ShowTab(-1, true);
    tabs_->SelectTab(3);
    tabs_->SelectTab(-2);
    EXPECT_TRUE(pages_[1]->isVisible());
    EXPECT_EQ(tabs_->GetCurSel(), 1);
    EXPECT_EQ(tabs_->GetTabWindow(3), nullptr);
    EXPECT_EQ(tabs_->GetTabWindow(-1), nullptr);
    EXPECT_EQ(tabs_->GetTabWindow(2), pages_[2]);
    EXPECT_TRUE(tabs_->ItemRect(5).isNull());
    EXPECT_EQ(tabs_->GetTabText(9), QString());
}

TEST_F(TabCtrl, UnthemedTheStylePaintsAPlainTabBar) {
    addPages();
    tabs_->SelectTab(1);
    showDialog();
    EXPECT_TRUE(tabs_->IsThemed());
    gui::SetThemeActive(false);
    EXPECT_FALSE(tabs_->IsThemed());
    QImage image = grab();
    EXPECT_EQ(yellowPixels(image, image.rect()), 0);
    int dark = 0; // the tabs' texts are still there
    const QRect strip(0, 0, 300, tabs_->ItemRect(0).bottom());
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 90;
    EXPECT_GT(dark, 30);
    gui::SetThemeActive(true);
    tabs_->SetThemedPainting(false); // the control's own switch
    EXPECT_FALSE(tabs_->IsThemed());
    EXPECT_EQ(yellowPixels(grab(), tabs_->rect()), 0);
    tabs_->SetThemedPainting(true);
    EXPECT_GT(yellowPixels(grab(), tabs_->rect()), 100);
}

} // namespace
