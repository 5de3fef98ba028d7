// The property list: rows of categories and items, the gutter and category boxes, value
// controls placed over their cells, check boxes, keyboard and commands.
#include "guictl/device_button.h"
#include "guictl/property_list.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <vector>

namespace {

using gui::CMmiPropertyList;

// Three categories with a text item and value controls under them.
class PropertyList : public ::testing::Test {
  protected:
    // The items are added in row order, so their indexes run from 0 to 8 and equal the row numbers
    // as long as everything is expanded. Several tests write these numbers out, so a new item here
    // changes them.
    void SetUp() override {
        list_ = new CMmiPropertyList(&dialog_);
        list_->setGeometry(0, 0, 480, 300);
        dialog_.resize(480, 300);
        // The value controls are children of the viewport, not of the list, because row rectangles
        // and control targets are in viewport coordinates.
        QWidget* host = list_->viewport();
        edit1_ = new QLineEdit(QStringLiteral("192.168.0.1"), host);
        edit2_ = new QLineEdit(QStringLiteral("workshop"), host);
        combo_ = new QComboBox(host);
        combo_->addItems({QStringLiteral("WPA2"), QStringLiteral("WEP")});
        edit3_ = new QLineEdit(QStringLiteral("10.0.0.1"), host);
        button_ = new QPushButton(QStringLiteral(".."), host);
        // Only these two controls get ids; the command test recognises their signals by them.
        gui::SetControlId(edit1_, 1015);
        gui::SetControlId(button_, 1012);
        cat0_ = list_->AddCategory(QStringLiteral("General"), true);
        name_ = list_->AddTextItem(QStringLiteral("Name"), QStringLiteral("07"));
        address_ = list_->AddControlItem(QStringLiteral("Address"), edit1_);
        cat1_ = list_->AddCategory(QStringLiteral("WLAN"), true);
        ssid_ = list_->AddControlItem(QStringLiteral("SSID"), edit2_);
        mode_ = list_->AddControlItem(QStringLiteral("Mode"), combo_);
        cat2_ = list_->AddCategory(QStringLiteral("LAN"), true);
        gateway_ = list_->AddControlItem(QStringLiteral("Gateway"), edit3_);
        number_ = list_->AddControlItem(QStringLiteral("Number"), button_);
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    // The picture includes the value controls, since they are the viewport's children, and its
    // pixel positions are viewport positions.
    QImage grab() const { return list_->viewport()->grab().toImage(); }
    // The item index of each row from top to bottom. Items of a collapsed category are missing
    // from it, so comparing this list checks the whole expand state at once.
    std::vector<int32_t> rows() const {
        std::vector<int32_t> items;
        for (int32_t row = 0; row < list_->count(); ++row)
            items.push_back(list_->ItemOfRow(row));
        return items;
    }
    // The controls stand on their rows' targets (waits for the placement after a layout).
    bool placed() const {
        // Only items that have a row are looked at, so controls of collapsed items need a separate
        // check that they are hidden.
        for (int32_t row = 0; row < list_->count(); ++row) {
            const int32_t index = list_->ItemOfRow(row);
            QWidget* control = list_->Items().At(index).control;
            // isHidden asks about the control's own state, so a control counts as placed even when
            // scrolled out of view.
            if (control &&
                (control->geometry() != list_->ControlTarget(row) || control->isHidden()))
                return false;
        }
        // Items without a control do not count against it, and a list without rows is placed as
        // well.
        return true;
    }
    void send(QEvent::Type type, const QPoint& pos, quint64 timestamp) {
        // Qt reports the buttons held after the event, so a release carries none while a press and
        // a double click carry the left one.
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, list_->viewport()->mapToGlobal(pos), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        // The timestamp is set by hand so that the gap between presses does not depend on how fast
        // the test runs.
        event.setTimestamp(timestamp);
        QApplication::sendEvent(list_->viewport(), &event);
    }
    void doubleClick(const QPoint& pos) {
        // Timestamps are milliseconds, so two calls are at least ten seconds apart and the presses
        // of one call cannot pair up with those of the last.
        clock_ += 10000; // far from any earlier press
        send(QEvent::MouseButtonPress, pos, clock_);
        send(QEvent::MouseButtonRelease, pos, clock_ + 20);
        send(QEvent::MouseButtonPress, pos, clock_ + 120);
        // The second press and the double click share one timestamp, as they come from one
        // physical press. The list therefore sees two presses and a double click in all.
        send(QEvent::MouseButtonDblClick, pos, clock_ + 120);
        send(QEvent::MouseButtonRelease, pos, clock_ + 140);
    }
    // Keyboard focus only counts in the active window, so tests that check hasFocus call this
    // first. The ASSERT leaves only this helper, not the calling test.
    void activate() {
        QApplication::setActiveWindow(&dialog_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
    }

    // Owns the list and, through the viewport, all the value controls; the raw pointers below are
    // valid as long as it lives.
    QWidget dialog_;
    CMmiPropertyList* list_ = nullptr;
    QLineEdit *edit1_ = nullptr, *edit2_ = nullptr, *edit3_ = nullptr;
    QComboBox* combo_ = nullptr;
    QPushButton* button_ = nullptr;
    quint64 clock_ = 1u << 30;
    // Item indexes as returned by the Add calls, not rows. After a collapse the two differ, so
    // tests go through RowOfItem and ItemOfRow.
    int32_t cat0_ = -1, name_ = -1, address_ = -1, cat1_ = -1, ssid_ = -1, mode_ = -1;
    int32_t cat2_ = -1, gateway_ = -1, number_ = -1;
};

TEST_F(PropertyList, RowsFollowTheCategoriesAndControlsStandOnThem) {
    EXPECT_EQ(rows(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Controls are moved some time after a layout change, not within the Add call, so the test has
    // to wait before it reads geometry.
    EXPECT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
    // A value control fills its value cell: from the value edge to the row's end, one pixel
    // short of the row's bottom.
    const int32_t row = list_->RowOfItem(address_);
    const QRect r = list_->RowRect(row);
    // Both corners are inclusive. The pixel at the value edge stays free for the vertical grid
    // line and the row's last pixel line for the horizontal one.
    EXPECT_EQ(edit1_->geometry(),
              QRect(QPoint(list_->ValueEdge(r) + 1, r.top()), QPoint(r.right(), r.bottom() - 1)));
    // The 20 pixels of the gutter come first, then six tenths of the row's width: for a row 478
    // wide that is 286.8, rounded to 287, so the edge is at 307.
    EXPECT_EQ(list_->ValueEdge(r), 20 + gui::MulDiv(r.width(), 6, 10)); // rounded: 286.8
    // Items before the first category have no row.
    CMmiPropertyList early;
    // The orphan is still stored and takes index 0, which is why the two rows below show items 1
    // and 2.
    early.AddTextItem(QStringLiteral("orphan"), QString());
    early.AddCategory(QStringLiteral("C"), true);
    early.AddTextItem(QStringLiteral("child"), QString());
    EXPECT_EQ(early.count(), 2);
    EXPECT_EQ(early.ItemOfRow(0), 1);
    EXPECT_EQ(early.ItemOfRow(1), 2);
}

TEST_F(PropertyList, GutterCollapsesAboveTheMiddleAndExpandsBelowIt) {
    const int32_t height = list_->viewport()->height();
    // The middle line itself still collapses; expanding starts one pixel below it.
    struct Row {
        int32_t y;
        bool expand;
    } cases[] = {{height / 4, false},
                 {height / 2, false},
                 {height / 2 + 1, true},
                 {height - 3, true},
                 {2, false}};
    for (const Row& c : cases) {
        // Without this reset a click that did nothing would pass whenever the previous case had
        // left the expected state.
        list_->ExpandAll(!c.expand); // start from the other state
        // An x of 10 lies in the gutter, the leftmost 20 pixels, where only the height of the
        // click decides.
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, QPoint(10, c.y));
        if (c.expand) {
            EXPECT_EQ(rows(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << c.y;
        } else {
            // All but the first category collapse; theirs items lose their rows.
            EXPECT_EQ(rows(), (std::vector<int32_t>{cat0_, name_, address_, cat1_, cat2_})) << c.y;
            // On a category, shown tells whether it is expanded, not whether it has a row: cat1_
            // is still listed above. On an item it tells that the item is shown.
            EXPECT_FALSE(list_->Items().At(cat1_).shown);
            EXPECT_FALSE(list_->Items().At(ssid_).shown);
        }
        // A click in the gutter selects the first row, wherever in the gutter it lands.
        EXPECT_EQ(list_->currentRow(), 0) << c.y;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
    list_->ExpandAll(false);
    // Hiding happens within the call, unlike placing, so no wait is needed here.
    EXPECT_TRUE(edit2_->isHidden());
    EXPECT_TRUE(button_->isHidden());
    EXPECT_TRUE(edit1_->isVisible());
}

TEST_F(PropertyList, CollapsedCategoryKeepsItsRowAndItsBoxExpandsIt) {
    // The category's index comes back on success; a bad index or an item that is no category gives
    // -1.
    EXPECT_EQ(list_->SetCategoryExpanded(cat1_, false), cat1_);
    const int32_t row = list_->RowOfItem(cat1_);
    ASSERT_GE(row, 0);
    EXPECT_EQ(list_->RowOfItem(ssid_), -1);
    EXPECT_EQ(list_->RowOfItem(mode_), -1);
    EXPECT_TRUE(edit2_->isHidden());
    EXPECT_TRUE(combo_->isHidden());

    // The category's box: a plus while collapsed.
    const QRect r = list_->RowRect(row);
    // The box is centred in the 20 pixel column right of the gutter. In a row 13 high its side is
    // 9, so it starts at x = 20 + 5 and 2 pixels below the row's top, and the centre is 4 pixels
    // further on each way.
    const int32_t side = std::min(r.height(), 20) - 4;
    const QPoint box(r.left() + 20 + (20 - side) / 2, r.top() + (r.height() - side) / 2);
    const QPoint centre = box + QPoint(side / 2, side / 2);
    QImage image = grab();
    EXPECT_EQ(image.pixel(box), qRgb(0, 0, 0));                    // frame
    EXPECT_EQ(image.pixel(centre + QPoint(-2, 0)), qRgb(0, 0, 0)); // horizontal bar
    EXPECT_EQ(image.pixel(centre + QPoint(0, -2)), qRgb(0, 0, 0)); // vertical bar
    // A point off both bars proves that the centre is not simply filled.
    EXPECT_EQ(image.pixel(centre + QPoint(-2, -2)), qRgb(255, 255, 255));

    // An x of 30 falls in the boxes' column. Expanding adds rows only below this one, so r and
    // centre stay valid for the next picture.
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, QPoint(30, r.center().y()));
    EXPECT_TRUE(list_->Items().At(cat1_).shown);
    EXPECT_GE(list_->RowOfItem(ssid_), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
    EXPECT_TRUE(edit2_->isVisible());
    image = grab();
    EXPECT_EQ(image.pixel(centre + QPoint(0, -2)), qRgb(255, 255, 255)); // a minus now
    EXPECT_EQ(image.pixel(centre + QPoint(-2, 0)), qRgb(0, 0, 0));

    // A double click as the platform delivers it: press, release, press and double click,
    // release. On the label the double click toggles; at the box the first press alone does.
    for (const int32_t x : {200, 30}) {
        // The category is expanded here, collapsed after the pass at 200 and expanded again after
        // the pass at 30. The last click of the test relies on that, since mode_ needs a row to be
        // clicked on.
        const bool before = list_->Items().At(cat1_).shown;
        // If the box reacted to both presses, or to a press and the double click, it would toggle
        // twice and end where it began.
        doubleClick(QPoint(x, r.center().y()));
        EXPECT_NE(list_->Items().At(cat1_).shown, before) << x;
    }
    // A press at the boxes' column on an item climbs to its category.
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {},
                      QPoint(30, list_->RowRect(list_->RowOfItem(mode_)).center().y()));
    EXPECT_FALSE(list_->Items().At(cat1_).shown);
}

TEST_F(PropertyList, PushButtonValueIsFortyPixelsWithTheRecordLeftOfIt) {
    const QColor back(0, 0, 160), text(255, 255, 0);
    // The record hangs on the button, but the list paints it in the part of the value cell that
    // the button leaves free.
    gui::SetButtonValue(button_,
                        {QStringLiteral("07"), gui::ToColorRef(text), gui::ToColorRef(back)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
    const int32_t row = list_->RowOfItem(number_);
    const QRect r = list_->RowRect(row);
    // right() is the last pixel inside the row, so 1 is added before the 40 are taken off. The
    // height is one less than the row's to leave the grid line visible.
    EXPECT_EQ(button_->geometry(), QRect(r.right() + 1 - 40, r.top(), 40, r.height() - 1));
    list_->viewport()->update();
    const QImage image = grab();
    const int32_t valueEdge = list_->ValueEdge(r);
    // The cell left of the button: the record's back colour, its text in the text colour.
    EXPECT_EQ(image.pixelColor(r.right() - 42, r.top() + 1), back);
    EXPECT_EQ(image.pixelColor(valueEdge + 1, r.bottom() - 1), back);
    // Glyph edges are blended with the background, so the search accepts any clearly yellow pixel.
    // The blue background itself has no red or green and cannot match.
    bool textSeen = false;
    for (int32_t x = valueEdge + 3; x < valueEdge + 30; ++x)
        for (int32_t y = r.top(); y < r.bottom(); ++y) {
            const QColor p = image.pixelColor(x, y);
            textSeen |= p.red() > 200 && p.green() > 200 && p.blue() < 80;
        }
    EXPECT_TRUE(textSeen);

    // Without colours (a back colour of 0 counts as none) the cell is white.
    gui::SetButtonValue(button_, {QStringLiteral("07"), gui::ToColorRef(text), 0});
    EXPECT_EQ(list_->viewport()->grab().toImage().pixelColor(r.right() - 42, r.top() + 1),
              QColor(Qt::white));
    gui::MmiButtonValue kept;
    gui::SetButtonValue(button_, {QStringLiteral("123456789012345"), 1, 2});
    ASSERT_TRUE(gui::GetButtonValue(button_, kept));
    EXPECT_EQ(kept.text, QStringLiteral("12345678901")); // 11 characters kept
}

TEST_F(PropertyList, UncheckedCategoryGreysItsLabelsAndDisablesItsControls) {
    // The darkest pixel of a row's label.
    const auto labelDarkness = [&](int32_t index) {
        // Smoothed glyphs have many shades, so the darkest pixel is taken as the text's colour.
        // The margins of 3 pixels and the open end at the bottom keep the grid lines out of the
        // measurement.
        const QRect r = list_->RowRect(list_->RowOfItem(index));
        const QImage image = grab();
        int darkest = 255;
        for (int32_t x = list_->TextEdge(r) + 3; x < list_->ValueEdge(r) - 3; ++x)
            for (int32_t y = r.top(); y < r.bottom(); ++y)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        return darkest;
    };
    // Giving one category a box also switches the whole list into check box mode.
    EXPECT_TRUE(list_->SetCategoryCheck(cat2_, false));
    EXPECT_TRUE(list_->IsCheckBoxMode());
    EXPECT_FALSE(list_->IsItemOn(cat2_));
    EXPECT_TRUE(list_->IsItemOn(gateway_)); // an item without a box is on
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
    EXPECT_FALSE(edit3_->isEnabled());
    EXPECT_FALSE(button_->isEnabled());
    // Only the unticked category's controls are disabled; those of a category without a box stay
    // usable.
    EXPECT_TRUE(edit2_->isEnabled());
    const int grey = qGray(gui::SysColor(gui::kColorGrayText).rgb());
    // Greyed text may not be more than 30 levels darker than the system's grey, while normal text
    // has to go below 80.
    EXPECT_GE(labelDarkness(gateway_), grey - 30);
    EXPECT_LT(labelDarkness(ssid_), 80);

    // The box stands left of the category's label and is ticked by a click.
    QCheckBox* box = list_->CheckBox(cat2_);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::ControlId(box), CMmiPropertyList::kCheckBoxId);
    const int32_t row = list_->RowOfItem(cat2_);
    // The box is placed like a value control, so this holds only after the wait above.
    EXPECT_EQ(box->geometry(), list_->CheckBoxTarget(row));
    const QRect r = list_->RowRect(row);
    EXPECT_EQ(box->geometry().left(), list_->LabelEdge(r) + 1);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(list_->IsItemOn(cat2_));
    // Clicking the box also selects its category's row.
    EXPECT_EQ(list_->currentRow(), row);
    // The controls are enabled a little after the click, so the test waits before measuring the
    // label.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit3_->isEnabled() && button_->isEnabled(); }, 5000));
    EXPECT_LT(labelDarkness(gateway_), 80);
    // Unticked again by the user: the same.
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit3_->isEnabled(); }, 5000));
    // A rebuild keeps the states: the items under an unticked box stay off.
    list_->SetCategoryExpanded(cat1_, false);
    // Collapsing another category renumbers the rows below it, so gateway_ gets a new row and must
    // still carry its disabled state there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
    EXPECT_FALSE(edit3_->isEnabled());
    EXPECT_FALSE(list_->Items().At(gateway_).enabled);
    EXPECT_TRUE(list_->Items().At(address_).enabled);
    // A category keeps its expanded state when it gets its box.
    list_->SetCategoryCheck(cat1_, true);
    // cat1_ was collapsed a few lines above, and giving it a ticked box must not expand it.
    EXPECT_FALSE(list_->Items().At(cat1_).shown);
}

// The ring in row order is edit1_, edit2_, combo_, edit3_, button_. The Name item has no control
// and is not a stop.
TEST_F(PropertyList, TabWrapsRoundTheShownControls) {
    activate();
    struct Row {
        const char* name;
        QWidget* from;
        bool back;
        QWidget* to;
    } cases[] = {{"last to first", button_, false, edit1_},
                 {"first back to last", edit1_, true, button_},
                 {"on to the next", edit2_, false, combo_},
                 {"back to the previous", edit3_, true, combo_}};
    for (const Row& c : cases) {
        // Each case sets its own starting point, so the cases do not depend on their order.
        c.from->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.from->hasFocus(); }, 5000)) << c.name;
        const int32_t fromRow = list_->currentRow();
        // Focus and selection go together: focusing a control makes its row the current one, and
        // Tab below has to move both.
        EXPECT_EQ(list_->Items().At(list_->ItemOfRow(fromRow)).control, c.from) << c.name;
        if (c.back)
            QTest::keyClick(c.from, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(c.from, Qt::Key_Tab);
        EXPECT_TRUE(c.to->hasFocus()) << c.name;
        EXPECT_EQ(list_->Items().At(list_->ItemOfRow(list_->currentRow())).control, c.to) << c.name;
    }
    // Collapsed items are passed over.
    list_->SetCategoryExpanded(cat1_, false);
    edit1_->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit1_->hasFocus(); }, 5000));
    QTest::keyClick(edit1_, Qt::Key_Tab);
    EXPECT_TRUE(edit3_->hasFocus());
}

TEST_F(PropertyList, KeysOnACategoryRowToggleIt) {
    activate();
    list_->setFocus();
    const int32_t row = list_->RowOfItem(cat1_);
    list_->setCurrentRow(row);
    // Return toggles, while keypad minus and plus each set one state and change nothing when it is
    // already reached.
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_FALSE(list_->Items().At(cat1_).shown);
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_TRUE(list_->Items().At(cat1_).shown);
    QTest::keyClick(list_, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_FALSE(list_->Items().At(cat1_).shown);
    QTest::keyClick(list_, Qt::Key_Minus, Qt::KeypadModifier); // already collapsed: stays
    EXPECT_FALSE(list_->Items().At(cat1_).shown);
    // Only the keypad modifier tells the two plus keys apart, as the key code is the same.
    QTest::keyClick(list_, Qt::Key_Plus); // not the keypad's: not the list's business
    EXPECT_FALSE(list_->Items().At(cat1_).shown);
    QTest::keyClick(list_, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_TRUE(list_->Items().At(cat1_).shown);
    // The selection survives the rebuilding of the rows by each toggle.
    EXPECT_EQ(list_->currentRow(), row);
}

TEST_F(PropertyList, RowHeightsFollowTheirControls) {
    auto* device = new gui::CTkDevice(list_->viewport());
    const int32_t deviceItem = list_->AddControlItem(QStringLiteral("Device"), device);
    // The list font's height is the base every other row height here is derived from.
    const int32_t proposed = QFontMetrics(list_->font()).height();
    const auto height = [&](int32_t index) {
        return list_->RowRect(list_->RowOfItem(index)).height();
    };
    EXPECT_EQ(height(name_), proposed);
    EXPECT_EQ(height(cat0_), proposed);
    // The extra pixel is the one a control leaves free at the row's bottom, so the control itself
    // gets the full base height.
    EXPECT_EQ(height(address_), proposed + 1);
    EXPECT_EQ(height(number_), proposed + 1);
    // A combo box decides its row's height by its own size hint, whereas line edits and push
    // buttons take the base height.
    EXPECT_EQ(height(mode_), combo_->sizeHint().height() + 1);
    // Seven quarters of the base height, rounded: 13 gives 22.75 and so 23.
    EXPECT_EQ(height(deviceItem), gui::MulDiv(proposed, 7, 4));
    EXPECT_EQ(list_->BaseRowHeight(), proposed);
    // With fixed heights the controls no longer count, and even the extra pixel goes.
    list_->SetFixedRowHeights(true);
    for (const int32_t index : {name_, address_, mode_, deviceItem})
        EXPECT_EQ(height(index), proposed) << index;
}

TEST_F(PropertyList, GutterBoxesAndGridLines) {
    const QImage image = grab();
    const int32_t height = list_->viewport()->height(), half = height / 2;
    // Each box is 12 pixels from edge to edge and centred in its half of the gutter. For a
    // viewport 298 high, half is 149, upper is 137 / 2 = 68 and lower is 298 - 161 / 2 = 218.
    const int32_t upper = (half - 12) / 2, lower = height - (half + 12) / 2;
    for (const int32_t top : {upper, lower}) {
        EXPECT_EQ(image.pixel(4, top), qRgb(0, 0, 0)) << top;
        EXPECT_EQ(image.pixel(16, top + 12), qRgb(0, 0, 0)) << top;
        EXPECT_EQ(image.pixel(8, top + 6), qRgb(0, 0, 0)) << top; // the bar from 8 to 12
        EXPECT_EQ(image.pixel(12, top + 6), qRgb(0, 0, 0)) << top;
        EXPECT_EQ(image.pixel(13, top + 6), qRgb(255, 255, 255)) << top;
        EXPECT_EQ(image.pixel(6, top + 3), qRgb(255, 255, 255)) << top;
    }
    // The horizontal bar is the same in both boxes, so the sign is told by a point above the
    // centre, where only the plus has ink.
    EXPECT_EQ(image.pixel(10, upper + 4), qRgb(255, 255, 255)); // minus above
    EXPECT_EQ(image.pixel(10, lower + 4), qRgb(0, 0, 0));       // plus below
    EXPECT_EQ(image.pixel(2, 2), gui::SysColor(gui::kColorBtnFace).rgb());
    // The gutter's right edge and, on the next line, the divider between its two halves. The
    // divider is at the height where a click changes from collapsing to expanding.
    EXPECT_EQ(image.pixel(20, 3), qRgb(198, 198, 198));
    EXPECT_EQ(image.pixel(5, half), qRgb(198, 198, 198));
    const QRect r = list_->RowRect(list_->RowOfItem(name_));
    // The vertical lines right of the boxes' column and at the value edge, then the horizontal one
    // on the row's last pixel line.
    EXPECT_EQ(image.pixel(40, r.top() + 1), qRgb(198, 198, 198));
    EXPECT_EQ(image.pixel(list_->ValueEdge(r), r.top() + 1), qRgb(198, 198, 198));
    EXPECT_EQ(image.pixel(300, r.bottom()), qRgb(198, 198, 198));
}

TEST_F(PropertyList, ValueTextOnlyForPlainItemsAndBadIndexesChangeNothing) {
    EXPECT_EQ(list_->SetValueText(name_, QStringLiteral("08")), name_);
    EXPECT_EQ(list_->Items().At(name_).value, QStringLiteral("08"));
    // Categories, items with a control and indexes out of range are all refused with -1, and the
    // stored value stays empty.
    for (const int32_t index : {cat0_, cat1_, address_, number_, -1, 99}) {
        EXPECT_EQ(list_->SetValueText(index, QStringLiteral("x")), -1) << index;
        // The list also holds -1 and 99, which must not reach At.
        if (index >= 0 && index < list_->Items().Count()) {
            EXPECT_TRUE(list_->Items().At(index).value.isEmpty()) << index;
        }
    }
    const std::vector<int32_t> before = rows();
    EXPECT_EQ(list_->SetCategoryExpanded(name_, false), -1);
    EXPECT_EQ(list_->SetCategoryExpanded(-1, false), -1);
    EXPECT_EQ(list_->SetCategoryExpanded(99, false), -1);
    EXPECT_FALSE(list_->SetCategoryCheck(99, true));
    EXPECT_FALSE(list_->SetCategoryCheck(-5, true));
    // An index that does not exist is off, although an existing item without a box is on.
    EXPECT_FALSE(list_->IsItemOn(99));
    EXPECT_FALSE(list_->IsItemOn(-1));
    EXPECT_EQ(list_->CheckBox(99), nullptr);
    // The toggles have no result that is checked here, so the comparison of the rows afterwards
    // shows that they did nothing.
    list_->ToggleCategory(99, true);
    list_->ToggleCategory(-1, false);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(list_->ItemOfRow(99), -1);
    EXPECT_EQ(list_->RowOfItem(99), -1);
    EXPECT_TRUE(list_->ControlTarget(99).isNull());
    // Index 9 is the next free one after 0 to 8, so none of the refused calls above added an item.
    EXPECT_EQ(list_->AddControlItem(QStringLiteral("none"), nullptr), 9); // a row without control
}

// A control item without a control stands as an empty text row does: no taller row, no value
// target, the controls below it where they would be, the same pixels, and Tab passes it over.
TEST(PropertyListNullControl, ReservesNoSpaceAndStandsAsAnEmptyTextRow) {
    // The members are initialised in the order they are declared, and each needs the ones before
    // it: the list its dialog, the edits the list's viewport. Reordering them would use a pointer
    // before it is set.
    struct Page {
        QWidget dialog;
        CMmiPropertyList* list = new CMmiPropertyList(&dialog);
        QLineEdit* before = new QLineEdit(QStringLiteral("before"), list->viewport());
        QLineEdit* after = new QLineEdit(QStringLiteral("after"), list->viewport());
        int32_t row = -1;
        explicit Page(bool nullControl) {
            list->setGeometry(0, 0, 480, 300);
            dialog.resize(480, 300);
            list->AddCategory(QStringLiteral("General"), true);
            list->AddControlItem(QStringLiteral("Before"), before);
            // The only difference between the two pages; everything else must match, so any
            // difference in geometry or pixels comes from this row.
            const int32_t index = nullControl
                                      ? list->AddControlItem(QStringLiteral("None"), nullptr)
                                      : list->AddTextItem(QStringLiteral("None"), QString());
            // Read before the last item is added, which is harmless because that item goes below
            // and does not move this row.
            row = list->RowOfItem(index);
            list->AddControlItem(QStringLiteral("After"), after);
            dialog.show();
        }
    };
    Page null(true), text(false);
    for (Page* p : {&null, &text})
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&p->dialog));
    ASSERT_EQ(null.list->count(), 4);
    EXPECT_EQ(null.list->Items().At(null.list->ItemOfRow(null.row)).control, nullptr);
    EXPECT_EQ(null.list->RowRect(null.row), text.list->RowRect(text.row));
    // Just the font's height, without the extra pixel that a row with a control gets.
    EXPECT_EQ(null.list->RowRect(null.row).height(), QFontMetrics(null.list->font()).height());
    EXPECT_TRUE(null.list->ControlTarget(null.row).isNull());
    // An equal number of children shows that no placeholder widget was made for the missing
    // control.
    EXPECT_EQ(null.list->viewport()->children().size(), text.list->viewport()->children().size());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !null.after->isHidden() && !text.after->isHidden(); }, 5000));
    EXPECT_EQ(null.after->geometry(), text.after->geometry());
    // The row directly below the empty one, which shifts if the empty row reserves any height.
    EXPECT_EQ(null.after->geometry(), null.list->ControlTarget(null.row + 1));
    EXPECT_EQ(null.list->viewport()->grab().toImage(), text.list->viewport()->grab().toImage());
    // Tab from the control above goes to the one below.
    QApplication::setActiveWindow(&null.dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&null.dialog));
    null.before->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return null.before->hasFocus(); }, 5000));
    QTest::keyClick(null.before, Qt::Key_Tab);
    EXPECT_TRUE(null.after->hasFocus());
}

TEST_F(PropertyList, ControlCommandsGoToThePageAndSelectTheirRow) {
    // Each recorded signal holds the control's id, the command and the control itself, in that
    // order.
    QSignalSpy commands(list_, &CMmiPropertyList::ControlCommand);
    list_->setCurrentRow(0);
    QTest::mouseClick(button_, Qt::LeftButton, {}, button_->rect().center());
    ASSERT_FALSE(commands.isEmpty());
    // The last signal is taken because one click may send more than one command.
    const QList<QVariant> clicked = commands.takeLast();
    EXPECT_EQ(clicked.at(0).toInt(), 1012);
    EXPECT_EQ(clicked.at(1).toInt(), int(CMmiPropertyList::kCmdClicked));
    EXPECT_EQ(clicked.at(2).value<QWidget*>(), button_);
    EXPECT_EQ(list_->currentRow(), list_->RowOfItem(number_));
    activate();
    commands.clear();
    edit1_->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit1_->hasFocus(); }, 5000));
    QTest::keyClicks(edit1_, QStringLiteral("9"));
    bool changed = false;
    // Any matching signal will do; the test does not fix how many commands focusing and typing
    // send.
    for (const QList<QVariant>& c : commands)
        changed |= c.at(0).toInt() == 1015 && c.at(1).toInt() == CMmiPropertyList::kCmdChanged;
    EXPECT_TRUE(changed);
    EXPECT_EQ(list_->currentRow(), list_->RowOfItem(address_));
    // Releasing the button on a row gives its control the focus.
    const QRect r = list_->RowRect(list_->RowOfItem(ssid_));
    // An x of 100 is on the label, right of the boxes' column and left of the value cell, so the
    // list itself gets the click and hands the focus on.
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, QPoint(100, r.center().y()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit2_->hasFocus(); }, 5000));
}

TEST_F(PropertyList, ControlsFollowTheRowsWhenScrolled) {
    for (int32_t i = 0; i < 30; ++i)
        list_->AddTextItem(QStringLiteral("filler %1").arg(i), QString());
    auto* last = new QLineEdit(list_->viewport());
    const int32_t lastItem = list_->AddControlItem(QStringLiteral("Last"), last);
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
    QScrollBar* bar = list_->verticalScrollBar();
    // Without a scroll range the rest of the test would scroll nothing and prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    EXPECT_GT(list_->TopRowCache(), 0);
    // No wait here: scrolling moves the controls at once, unlike a change of layout.
    EXPECT_TRUE(placed());
    const QRect target = list_->ControlTarget(list_->RowOfItem(lastItem));
    EXPECT_TRUE(list_->viewport()->rect().contains(target.center()));
    EXPECT_EQ(last->geometry(), target);
    // A negative bottom in viewport coordinates means that the control lies wholly above the
    // visible part. It is moved out, not hidden, which is why placed() still holds.
    EXPECT_LT(edit1_->geometry().bottom(), 0); // scrolled out with its row
    bar->setValue(0);
    EXPECT_EQ(list_->TopRowCache(), 0);
    EXPECT_TRUE(placed());
}

TEST_F(PropertyList, ResetContentEmptiesEverything) {
    list_->SetCategoryCheck(cat1_, true);
    // QPointer turns null when its object is destroyed. No events run before the check below, so
    // ResetContent has to delete the box at once and not later.
    QPointer<QCheckBox> box = list_->CheckBox(cat1_);
    ASSERT_TRUE(box);
    list_->ResetContent();
    EXPECT_EQ(list_->count(), 0);
    EXPECT_EQ(list_->Items().Count(), 0);
    EXPECT_FALSE(list_->IsCheckBoxMode());
    // An empty list has no top row, which the cache shows as -1, while 0 would mean the first row.
    EXPECT_EQ(list_->TopRowCache(), -1);
    EXPECT_TRUE(box.isNull());
    // The page's own controls are only hidden, not deleted, so the page may add the same edit1_
    // again.
    EXPECT_TRUE(edit1_->isHidden());
    // The page adds its controls again.
    EXPECT_EQ(list_->AddCategory(QStringLiteral("again"), true), 0);
    // Indexes start over from 0 after a reset, so those kept from before must not be used any
    // more.
    EXPECT_EQ(list_->AddControlItem(QStringLiteral("Address"), edit1_), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return placed(); }, 5000));
}

} // namespace
