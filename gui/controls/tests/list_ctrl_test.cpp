// The report list: selection backgrounds, badges and images of the row styles, the row colours,
// the cells' tool-tip texts, the owner-drawn header.
#include "guictl/gradient.h"
#include "guictl/list_ctrl.h"
#include "guictl/owner_draw.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include "colour_near.h"
#include "qt_printers.h"

#include <climits>
#include <cstdlib>

namespace {

using gui::CMmiListCtrl;
using gui::MmiRowStyle;

using guitest::near;

// In a picture of one colour any pixel inside identifies it, whatever size the list draws it at.
QPixmap solid(const QColor& colour, int side = 32) {
    QPixmap pixmap(side, side);
    pixmap.fill(colour);
    return pixmap;
}

// The badge and image colours differ from each other and from the row colours, so a single pixel
// tells which of them was painted.
const QColor kBadge(0, 160, 0);
const QColor kImage(0, 0, 255);

// A device list as the dialogs make it: owner-drawn fixed rows, selection always shown.
class ListCtrl : public ::testing::Test {
  protected:
    // Builds the list inside dialog_ with one column per width and empty rows. One test calls it
    // twice, so it must work on a dialog that is already on screen. Its assertion leaves this
    // method only, not the test.
    void make(std::initializer_list<int32_t> widths, int32_t rows = 4) {
        list_ = new CMmiListCtrl(&dialog_);
        list_->setFocusPolicy(Qt::NoFocus); // no focus rectangle over the pixels
        list_->setGeometry(0, 0, 460, 240);
        list_->setHeaderHidden(true);
        list_->SetExtendedStyle(CMmiListCtrl::kExFullRowSelect);
        list_->SetShowSelectionAlways(true);
        // Image 0 is magenta as a trap: the list keeps a space for it but must not draw it, so any
        // magenta pixel would show a mistake.
        list_->SetImageList({solid(Qt::magenta), solid(kImage), solid(kImage)});
        int32_t column = 0;
        for (const int32_t width : widths)
            list_->InsertColumn(column++, QString(), CMmiListCtrl::kFormatLeft, width);
        for (int32_t row = 0; row < rows; ++row)
            list_->InsertItem(row, QString());
        dialog_.resize(460, 240);
        // Qt does not show a child by itself when it is added to a parent that is already visible,
        // which is the case on a second call.
        list_->show();
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    // Column B holds the badge and image 1.
    MmiRowStyle badgeStyle(int32_t columnB) const {
        MmiRowStyle style;
        // Comes before the assignments: the fields not set below keep the defaults written here.
        gui::InitRowStyle(style);
        style.columnB = columnB;
        style.imageB = 1;
        style.badgeTextColour = gui::Rgb(255, 255, 255);
        style.badgeBackColour = gui::ToColorRef(kBadge);
        return style;
    }
    // The viewport is grabbed without the header or the frame, so its pixels have the same
    // coordinates as the rectangles of PlanRow.
    QImage grab() const { return list_->viewport()->grab().toImage(); }
    QRect rowRect(int32_t row) const { return list_->PlanRow(row).bounds; }

    // The switch applies to the whole program, so it is put back for the tests that follow.
    void TearDown() override { gui::SetGradientEntryAvailable(true); }

    QWidget dialog_;
    // Owned by dialog_ as its Qt parent, so the fixture does not delete it.
    CMmiListCtrl* list_ = nullptr;
};

TEST_F(ListCtrl, NarrowListsSelectInTheHighlightColourWithTheBadgeInTheRibbon) {
    // One column, or a column 1 at most one pixel wide.
    for (const bool second : {false, true}) {
        if (second)
            make({300, 1});
        else
            make({300});
        list_->SetRowStyle(1, badgeStyle(0));
        list_->SetItemSelected(1, true);
        // The plan tells how the row will be laid out and painted; the grab below then confirms it
        // in pixels.
        const CMmiListCtrl::RowPlan plan = list_->PlanRow(1);
        EXPECT_TRUE(plan.highlighted) << second;
        EXPECT_TRUE(plan.narrow) << second;
        EXPECT_TRUE(plan.cells[0].badge) << second;
        const QImage image = grab();
        const QRect r = plan.highlight;
        const int32_t mid = r.top() + r.height() / 2;
        const QColor highlight = gui::SysColor(gui::kColorHighlight);
        // The notches at both ends show the highlight; the badge fills the ribbon between.
        EXPECT_EQ(image.pixelColor(r.left() + 1, mid), highlight) << second;
        EXPECT_EQ(image.pixelColor(r.left() + r.width() - 2, mid), highlight) << second;
        EXPECT_EQ(image.pixelColor(150, mid), kBadge) << second;
        // Half the row's height plus 6 pixels in from the right end the ribbon is already solid,
        // so the notch at mid height goes no deeper than that.
        EXPECT_EQ(image.pixelColor(r.left() + r.width() - r.height() / 2 - 6, mid), kBadge)
            << second;
        // Its frame at the top in half the badge's colour, the image blended with the highlight.
        EXPECT_EQ(image.pixelColor(150, r.top()), gui::HalfIntensity(kBadge)) << second;
        const QColor blended =
            image.pixelColor(plan.cells[0].imageSpace.topLeft() + QPoint(12, 12));
        // Checked apart from the blend so that an image drawn without any blending is named as
        // such.
        EXPECT_NE(blended, kImage) << second;
        // Three quarters image and one quarter highlight. The image has no red or green, so those
        // come from the highlight alone; for blue, a highlight of 200 would give 191.25 + 50 =
        // 241. The tolerance takes up the rounding.
        EXPECT_TRUE(near(blended,
                         QColor(0.75 * 0 + 0.25 * highlight.red(), 0.25 * highlight.green(),
                                0.75 * 255 + 0.25 * highlight.blue()),
                         2))
            << second;
        // Unselected rows: their badge on the row colour, the image as it is.
        const QRect other = list_->PlanRow(2).bounds;
        // The style is set after the first grab, so the row has to be grabbed again.
        list_->SetRowStyle(2, badgeStyle(0));
        const QImage again = grab();
        EXPECT_EQ(again.pixelColor(150, other.top() + other.height() / 2), kBadge);
        EXPECT_EQ(again.pixelColor(1, other.top() + other.height() / 2),
                  gui::HalfIntensity(kBadge)); // its frame one pixel in
        EXPECT_EQ(again.pixelColor(list_->PlanRow(2).cells[0].imageSpace.topLeft() + QPoint(5, 5)),
                  kImage);
        // The old list has to go before the next pass makes another in the same dialog. Deleting
        // it takes it off the dialog's children, so the dialog does not delete it again.
        delete list_;
    }
}

TEST_F(ListCtrl, WideListsSelectWithTheYellowGradientAndNoBadge) {
    make({120, 200});
    list_->SetRowStyle(1, badgeStyle(1));
    list_->SetItemSelected(1, true);
    const CMmiListCtrl::RowPlan plan = list_->PlanRow(1);
    EXPECT_FALSE(plan.narrow);
    // The style asks for a badge in column 1, but selection in a wide list suppresses it.
    EXPECT_FALSE(plan.cells[1].badge);
    const QImage image = grab();
    const QRect r = plan.highlight;
    EXPECT_EQ(r.left(), 0);
    // 319 is the last pixel of the two columns (120 + 200). The same two colours at each x show
    // that the gradient runs downwards and covers the full width of the row.
    for (const int32_t x : {0, 60, 200, 319}) {
        EXPECT_TRUE(near(image.pixelColor(x, r.top()), QColor(255, 255, 224), 2)) << x;
        EXPECT_TRUE(near(image.pixelColor(x, r.bottom()), QColor(255, 192, 0), 2)) << x;
    }
    // Each pixel of column 1 is searched. The assertion stops at the first hit instead of
    // reporting thousands.
    for (int32_t y = r.top(); y <= r.bottom(); ++y)
        for (int32_t x = 120; x < 320; ++x)
            ASSERT_NE(image.pixelColor(x, y), kBadge) << x << "," << y;
    // The unselected row shows its badge.
    list_->SetRowStyle(2, badgeStyle(1));
    EXPECT_TRUE(list_->PlanRow(2).cells[1].badge);
    const QRect two = list_->PlanRow(2).bounds;
    EXPECT_EQ(grab().pixelColor(300, two.top() + two.height() / 2), kBadge);
}

TEST_F(ListCtrl, WithoutTheGradientEntrySelectionsTakeTheHighlightColour) {
    gui::SetGradientEntryAvailable(false);
    make({120, 200});
    // Back on before the list is asked, so the next check shows that the list keeps what it found
    // when it was made.
    gui::SetGradientEntryAvailable(true);
    EXPECT_FALSE(list_->UsesGradientEntry());
    list_->SetItemSelected(0, true);
    const QRect r = list_->PlanRow(0).highlight;
    const QImage image = grab();
    // The same colour at the top and the bottom of the row means that no gradient was drawn.
    EXPECT_EQ(image.pixelColor(10, r.top()), gui::SysColor(gui::kColorHighlight));
    EXPECT_EQ(image.pixelColor(10, r.bottom()), gui::SysColor(gui::kColorHighlight));
}

TEST_F(ListCtrl, RowsAlternateTheirColoursAndTheBackgroundIsTheEvenOne) {
    make({200, 100});
    list_->SetRowColors(gui::Rgb(250, 240, 230), gui::Rgb(200, 210, 220));
    const QImage image = grab();
    // x = 250 lies in the second column, which has no text, so the pixel is pure row colour.
    // Counting starts at 0, so the first row takes the even colour.
    for (int32_t row = 0; row < 4; ++row)
        EXPECT_EQ(image.pixelColor(250, rowRect(row).center().y()),
                  row % 2 ? QColor(200, 210, 220) : QColor(250, 240, 230))
            << row;
    EXPECT_EQ(image.pixelColor(100, 230), QColor(250, 240, 230)); // below the rows
    // Defaults.
    CMmiListCtrl fresh;
    // A list that was never shown or coloured already has its default colours.
    EXPECT_EQ(fresh.EvenColour(), QColor(240, 247, 249));
    EXPECT_EQ(fresh.OddColour(), QColor(229, 232, 239));
}

TEST_F(ListCtrl, PlainListColoursRowsAndDrawsBlackText) {
    make({200, 100});
    list_->SetOwnerDraw(false);
    // Text goes into column 0 only, which leaves column 1 free for the colour check at x = 250.
    for (int32_t row = 0; row < 4; ++row)
        list_->SetItemText(row, 0, QStringLiteral("IIIIIIII"));
    const QImage image = grab();
    for (int32_t row = 0; row < 4; ++row) {
        const QRect r = rowRect(row);
        EXPECT_EQ(image.pixelColor(250, r.center().y()),
                  row % 2 ? list_->OddColour() : list_->EvenColour())
            << row;
        // Smoothed strokes need not contain a pure black pixel, so the darkest grey in the row is
        // compared with a limit.
        int darkest = 255;
        for (int32_t x = 0; x < 100; ++x)
            for (int32_t y = r.top(); y <= r.bottom(); ++y)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        EXPECT_LT(darkest, 60) << row;
    }
}

// One image index and what it must lead to. space and drawn are separate because an index can keep
// room for an image without painting one.
struct ImageRow {
    const char* name;
    int32_t image;
    bool withList;
    bool space; // an image's space is kept
    bool drawn; // the image is drawn
};

TEST_F(ListCtrl, ImageIndexesKeepTheirSpaces) {
    make({150, 150, 150});
    const ImageRow rows[] = {
        {"image 1 is drawn", 1, true, true, true},
        {"image 0 keeps its space empty", 0, true, true, false},
        {"-2 keeps the same space", -2, true, true, false},
        {"-2 without an image list too", -2, false, true, false},
        {"-1 keeps none", -1, true, false, false},
        {"beyond the list keeps none", 3, true, false, false},
        {"0 without an image list keeps none", 0, false, false, false},
    };
    // The text starts two space widths after whatever comes before it in the cell.
    const int32_t offset = 2 * QFontMetrics(list_->font()).horizontalAdvance(QLatin1Char(' '));
    for (const ImageRow& row : rows) {
        // This list has only images 0 and 1, so index 3 in the table lies beyond it.
        list_->SetImageList(row.withList ? gui::MmiImageList{solid(Qt::magenta), solid(kImage)}
                                         : gui::MmiImageList{});
        MmiRowStyle style;
        gui::InitRowStyle(style);
        style.columnA = 0;
        // The same index goes to both columns, since column B has to add the inset of its badge.
        style.imageA = row.image;
        style.columnB = 1;
        style.imageB = row.image;
        // A white badge cannot be mistaken for the blue or the magenta that is searched for below.
        style.badgeBackColour = gui::Rgb(255, 255, 255);
        list_->SetRowStyle(0, style);
        const CMmiListCtrl::RowPlan plan = list_->PlanRow(0);
        const int32_t h = plan.bounds.height();
        EXPECT_EQ(h, list_->RowHeight()) << row.name;
        // Column A (0): one pixel and h - 4, or h - 3 for -2: the same h - 3 either way.
        const int32_t space = row.space ? h - 3 : 0;
        // For a row 20 pixels high the space is 17, so the text starts at 17 plus the offset here
        // and at 150 + 2 + 17 = 169 plus the offset in column B.
        EXPECT_EQ(plan.cells[0].text.left(), 0 + space + offset) << row.name;
        // Column B (1) starts 2 pixels in for its badge.
        EXPECT_EQ(plan.cells[1].text.left(), 150 + 2 + space + offset) << row.name;
        EXPECT_EQ(plan.cells[2].text.left(), 300 + offset) << row.name; // no image in C
        const QImage image = grab();
        // The flags collect over the whole row, so an image drawn in the wrong column or place is
        // noticed too.
        bool blue = false, magenta = false;
        for (int32_t y = plan.bounds.top(); y <= plan.bounds.bottom(); ++y)
            for (int32_t x = 0; x < 450; ++x) {
                blue |= image.pixelColor(x, y) == kImage;
                magenta |= image.pixelColor(x, y) == QColor(Qt::magenta);
            }
        EXPECT_EQ(blue, row.drawn) << row.name;
        EXPECT_FALSE(magenta) << row.name; // image 0 is never drawn
        if (row.drawn) {
            // In column A the image begins one pixel in, at the row's top. In column B it begins
            // at 2 + 1 pixels and two rows lower, inside the badge.
            EXPECT_EQ(image.pixelColor(1, plan.bounds.top()), kImage) << row.name;
            EXPECT_EQ(image.pixelColor(150 + 3, plan.bounds.top() + 2), kImage) << row.name;
        }
    }
}

TEST_F(ListCtrl, RowStylesGrowToTheRowsWithZeroedRecords) {
    make({200}, 5);
    // Records are not made along with the rows, only by the first write.
    EXPECT_TRUE(list_->RowStyles().Empty());
    MmiRowStyle given;
    gui::InitRowStyle(given);
    given.userValue = 77;
    given.imageA = 2;
    list_->SetRowStyle(3, given);
    // One write to row 3 makes records for all 5 rows, not just for the first 4.
    ASSERT_EQ(list_->RowStyles().Count(), 5);
    for (int32_t row = 0; row < 5; ++row) {
        const MmiRowStyle* record = list_->RowStyles().Find(row);
        ASSERT_NE(record, nullptr) << row;
        if (row == 3) {
            EXPECT_EQ(record->userValue, 77u);
            EXPECT_EQ(record->imageA, 2);
            EXPECT_EQ(record->textFormat, uint32_t(gui::kDtSingleLine));
        } else {
            // The records filled in between are all zeros, not the defaults of InitRowStyle: their
            // text format is 0, where the written record has the single-line flag.
            EXPECT_EQ(record->userValue, 0u) << row;
            EXPECT_EQ(record->columnA, 0) << row;
            EXPECT_EQ(record->imageA, 0) << row;
            EXPECT_EQ(record->columnB, 0) << row;
            EXPECT_EQ(record->textFormat, 0u) << row;
            EXPECT_EQ(record->badgeBackColour, 0u) << row;
        }
    }
    // A zeroed record maps column 0 to image 0: its space stays empty.
    EXPECT_EQ(list_->PlanRow(0).cells[0].image, 0);
    // Writes past the rows are ignored; rows added later have no record until the next write.
    list_->SetRowStyle(5, given);
    // The limit is the number of rows at the time of the call: with 5 rows, 5 is the first index
    // to be ignored.
    list_->SetRowStyle(-1, given);
    EXPECT_EQ(list_->RowStyles().Count(), 5);
    list_->InsertItem(5, QString());
    list_->InsertItem(6, QString());
    EXPECT_EQ(list_->RowStyles().Find(6), nullptr);
    // A row without a record has no image (-1), unlike a zeroed record, which gives image 0 and
    // its empty space.
    EXPECT_EQ(list_->PlanRow(6).cells[0].image, -1);
    list_->SetRowStyle(0, given);
    // Writing to row 0 grows the records to all 7 rows and keeps those already there, so row 3
    // still has its value.
    EXPECT_EQ(list_->RowStyles().Count(), 7);
    EXPECT_EQ(list_->RowStyles().Find(3)->userValue, 77u);
    list_->ClearRowStyles();
    EXPECT_TRUE(list_->RowStyles().Empty());
}

// A key is row × 100 + column, written as a decimal number. Texts belong to these keys and not to
// the items, so deleting a row removes its own texts but does not renumber the later ones.
TEST_F(ListCtrl, CellTextsKeepTheirKeysWhenRowsGo) {
    make({100, 100}, 5);
    for (int32_t row = 2; row <= 3; ++row)
        for (int32_t column = 0; column < 2; ++column)
            list_->SetCellText(row, column, QStringLiteral("cell %1.%2").arg(row).arg(column));
    EXPECT_TRUE(list_->DeleteItem(2));
    EXPECT_EQ(list_->GetItemCount(), 4);
    EXPECT_EQ(list_->GetCellText(2, 0), QString()); // row 2's texts went
    EXPECT_EQ(list_->GetCellText(2, 1), QString());
    // The item itself has moved up to row 2, but its texts still lie under 300 and 301.
    EXPECT_EQ(list_->GetCellText(3, 0), QStringLiteral("cell 3.0")); // old row 3 keeps its key
    EXPECT_EQ(list_->GetCellText(3, 1), QStringLiteral("cell 3.1"));
    // 100 columns and more share keys.
    EXPECT_EQ(list_->SetCellText(0, 100, QStringLiteral("shared")), 1);
    // Row 0 with column 100 and row 1 with column 0 both give the key 100, so one text answers for
    // both cells.
    EXPECT_EQ(list_->GetCellText(1, 0), QStringLiteral("shared"));
    EXPECT_EQ(gui::MmiCellTexts::Key(0, 100), QStringLiteral("100"));
    // Far rows neither overflow nor crash.
    list_->SetCellText(INT_MAX, 99, QStringLiteral("far"));
    EXPECT_EQ(list_->GetCellText(INT_MAX, 99), QStringLiteral("far"));
    // 2147483647 × 100 + 99 does not fit in 32 bits, so the key has to be computed in a wider
    // type. The text is kept although no such row exists.
    EXPECT_EQ(gui::MmiCellTexts::Key(INT_MAX, 99), QStringLiteral("214748364799"));
    // Four rows are left, so 4 is just past the end.
    EXPECT_FALSE(list_->DeleteItem(4));
    EXPECT_FALSE(list_->DeleteItem(-1));
    EXPECT_EQ(list_->GetItemCount(), 4);
    EXPECT_TRUE(list_->DeleteAllItems());
    EXPECT_EQ(list_->GetItemCount(), 0);
    // Deleting all the items drops every text, also those under keys that never had a row.
    EXPECT_EQ(list_->CellTexts().Count(), 0);
}

TEST_F(ListCtrl, ToolTipTextIsFilledButNeverHandled) {
    make({100, 200}, 3);
    // Longer than the tip's buffer, so that the cut becomes visible.
    list_->SetCellText(1, 1, QString(100, QLatin1Char('x')));
    const QPoint cell(150, rowRect(1).center().y());
    // The point lies in row 1 and column 1, and the hit number is built like a cell key: 1 × 100 +
    // 1.
    EXPECT_EQ(list_->OnToolHitTest(cell), 101);
    QRect tool;
    list_->OnToolHitTest(cell, &tool);
    // The tool's rectangle is the whole viewport, not the cell that was hit.
    EXPECT_EQ(tool, list_->viewport()->rect());
    EXPECT_EQ(list_->OnToolHitTest(QPoint(400, cell.y())), -1); // right of the columns

    CMmiListCtrl::ToolTipRequest request;
    request.cursor = cell;
    // The result is false although the text has been filled in, so a caller must look at the text
    // and not at the result.
    EXPECT_FALSE(list_->OnToolTipText(request));
    // The last of the 80 places goes to the terminating zero, which leaves 79 characters.
    EXPECT_EQ(request.text, QString(79, QLatin1Char('x'))); // an 80-character buffer
    CMmiListCtrl::ToolTipRequest own;
    own.cursor = cell;
    own.fromListWindow = true; // the list's own tool: nothing done
    EXPECT_FALSE(list_->OnToolTipText(own));
    EXPECT_TRUE(own.text.isEmpty());
    CMmiListCtrl::ToolTipRequest empty;
    empty.cursor = QPoint(50, cell.y()); // a cell without text
    EXPECT_FALSE(list_->OnToolTipText(empty));
    EXPECT_TRUE(empty.text.isEmpty());
    // Setting the mask returns the one before it. With a mask of 0 no point hits, and a request
    // gets no text.
    EXPECT_EQ(list_->SetToolTipHitMask(0), CMmiListCtrl::kDefaultHitMask);
    CMmiListCtrl::ToolTipRequest masked;
    masked.cursor = cell;
    EXPECT_FALSE(list_->OnToolTipText(masked));
    EXPECT_TRUE(masked.text.isEmpty());
    EXPECT_EQ(list_->OnToolHitTest(cell), -1);
    // The mask must be back before the event below, or the list would find no cell to show a tip
    // for.
    EXPECT_EQ(list_->SetToolTipHitMask(CMmiListCtrl::kDefaultHitMask), 0);

    // Asked at the cell, the list shows the text.
    QHelpEvent help(QEvent::ToolTip, cell, list_->viewport()->mapToGlobal(cell));
    QApplication::sendEvent(list_->viewport(), &help);
    EXPECT_TRUE(
        QTest::qWaitFor([] { return QToolTip::text().startsWith(QStringLiteral("xxx")); }, 5000));
    // The tip is shared by the whole application, so it is hidden before another test runs.
    QToolTip::hideText();
}

TEST_F(ListCtrl, HeaderIsHalfAsHighAgainWithItsTextAtTheTop) {
    make({120, 200}, 2);
    list_->setHeaderHidden(false);
    list_->headerItem()->setText(0, QStringLiteral("VCI"));
    list_->headerItem()->setText(1, QStringLiteral("State"));
    // Measured before the header is replaced, as the new height is derived from it.
    const int32_t plain = list_->header()->sizeHint().height();
    EXPECT_EQ(list_->Header(), nullptr);
    // Without a font the call only installs the owner-drawn header; Header() is null until then,
    // while header() is Qt's own accessor.
    list_->SubclassHeader(nullptr);
    ASSERT_NE(list_->Header(), nullptr);
    EXPECT_EQ(list_->header(), list_->Header());
    EXPECT_EQ(list_->Header()->DefaultHeight(), plain);
    // A plain height of 20 pixels becomes 30. It is polled because the layout may take up the new
    // height later.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return list_->header()->height() == gui::MulDiv(plain, 3, 2); }, 5000));
    // A new header starts with sections of its own, so the column widths have to be carried over.
    EXPECT_EQ(list_->GetColumnWidth(0), 120); // the widths stay
    EXPECT_EQ(list_->GetColumnWidth(1), 200);
    // A button frame, the text centred at the top.
    const QImage image = list_->header()->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), gui::SysColor(gui::kColorBtnHighlight));
    QRect text;
    // Two pixels are left out on each side so that the frame does not count as text. Column 0 is
    // 120 wide, hence the end at 118.
    for (int32_t y = 2; y < image.height() - 2; ++y)
        for (int32_t x = 2; x < 118; ++x)
            if (qGray(image.pixel(x, y)) < 100) text |= QRect(x, y, 1, 1);
    ASSERT_FALSE(text.isEmpty());
    // The text begins close to the top edge and ends about half way down, so the added height
    // stays empty below it.
    EXPECT_LE(text.top(), 5);
    EXPECT_LT(text.bottom(), image.height() / 2 + 3);
    // Half of the column's 120 pixels is 60; two pixels either way allow for the shapes of the
    // letters.
    EXPECT_LE(std::abs(text.center().x() - 60), 2);
    // A given font goes to the header.
    QFont big(QStringLiteral("Arial"));
    big.setPixelSize(21);
    // A second call is allowed when the header is already in place.
    list_->SubclassHeader(&big);
    EXPECT_EQ(list_->header()->font().pixelSize(), 21);
}

TEST_F(ListCtrl, OutOfRangeRowsAndColumnsChangeNothing) {
    make({100, 100}, 2);
    EXPECT_FALSE(list_->SetItemText(2, 0, QStringLiteral("x")));
    EXPECT_FALSE(list_->SetItemText(0, 2, QStringLiteral("x")));
    EXPECT_FALSE(list_->SetItemText(-1, 0, QStringLiteral("x")));
    EXPECT_EQ(list_->GetItemText(5, 0), QString());
    EXPECT_EQ(list_->GetItemText(0, -1), QString());
    // A negative position is refused, while one past the end is moved to the end: 99 becomes index
    // 2 behind the two rows.
    EXPECT_EQ(list_->InsertItem(-1, QString()), -1);
    EXPECT_EQ(list_->InsertItem(99, QStringLiteral("end")), 2); // at the end
    EXPECT_FALSE(list_->SetColumnWidth(2, 10));
    EXPECT_EQ(list_->GetColumnWidth(7), -1);
    EXPECT_EQ(list_->GetColumnFormat(7), -1);
    EXPECT_FALSE(list_->DeleteColumn(2));
    EXPECT_EQ(list_->InsertColumn(-1, QString(), 0, 10), -1);
    EXPECT_FALSE(list_->SetItemImage(9, 1));
    EXPECT_EQ(list_->GetItemImage(9), -1);
    EXPECT_FALSE(list_->SetItemSelected(9, true));
    // The plan of a row that does not exist has no cells, so a caller must check for that before
    // it takes cells[0].
    EXPECT_TRUE(list_->PlanRow(9).cells.empty());
    EXPECT_TRUE(list_->PlanRow(-1).cells.empty());
    EXPECT_EQ(list_->GetColumnCount(), 2);
    // The two rows of the start and the one added at the end; the refused calls added nothing.
    EXPECT_EQ(list_->GetItemCount(), 3);
    // Columns inserted in between move the texts with them.
    list_->SetItemText(0, 1, QStringLiteral("second"));
    // The old column 1 becomes column 2 and takes its text and its width of 100 along.
    EXPECT_EQ(list_->InsertColumn(1, QStringLiteral("new"), CMmiListCtrl::kFormatRight, 40), 1);
    EXPECT_EQ(list_->GetItemText(0, 2), QStringLiteral("second"));
    EXPECT_EQ(list_->GetColumnFormat(1), int32_t(CMmiListCtrl::kFormatRight));
    EXPECT_EQ(list_->GetColumnWidth(2), 100);
    // Deleting the inserted column moves the later ones back, so the text is found in column 1
    // again.
    EXPECT_TRUE(list_->DeleteColumn(1));
    EXPECT_EQ(list_->GetItemText(0, 1), QStringLiteral("second"));
}

} // namespace
