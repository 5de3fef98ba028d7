// The one mapping of Windows terms to Qt: multiply-divide rounding, dialog units, controls by
// id, COLORREF, system colours from the palette and font descriptions.
#include "guictl/mapping.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "qt_printers.h"

namespace {

using gui::MulDiv;

// One case: MulDiv(number, numerator, denominator) must give expected. All four fields are 32 bits
// wide, so a product such as 0x7FFFFFFF * 4 only fits in a wider intermediate.
struct MulDivRow {
    int32_t number, numerator, denominator, expected;
};

class MulDivRounding : public ::testing::TestWithParam<MulDivRow> {};

// Runs once per row of the table below. The message prints the three operands, because the two
// sides of the comparison alone would not tell which row failed.
TEST_P(MulDivRounding, RoundsHalfAwayFromZero) {
    const MulDivRow r = GetParam();
    EXPECT_EQ(MulDiv(r.number, r.numerator, r.denominator), r.expected)
        << r.number << " * " << r.numerator << " / " << r.denominator;
}

// The result -1 stands for both a zero denominator and a quotient that does not fit: 0x7FFFFFFF *
// 4 / 2 is 4294967294. The last row shows that only the quotient has to fit, since its product
// needs 62 bits while its result is 0x7FFFFFFF again.
INSTANTIATE_TEST_SUITE_P(
    Cases, MulDivRounding,
    ::testing::Values(MulDivRow{16, 96, 72, 21},                     // 21.33
                      MulDivRow{14, 96, 72, 19},                     // 18.67
                      MulDivRow{26, 96, 72, 35},                     // 34.67
                      MulDivRow{3, 1, 2, 2},                         // 1.5 up
                      MulDivRow{-3, 1, 2, -2},                       // -1.5 away from zero
                      MulDivRow{3, -1, 2, -2},                       // sign from the numerator
                      MulDivRow{5, 1, -2, -3},                       // and from the denominator
                      MulDivRow{7, 0, 3, 0}, MulDivRow{7, 3, 0, -1}, // no denominator
                      MulDivRow{0x7FFFFFFF, 4, 2, -1},               // past 32 bits
                      MulDivRow{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}));

// Across, a unit is 6/4 pixel; down, it is 13/8. Each value is converted with rounding to the
// nearest pixel: 45 * 13 / 8 is 73.125 and gives 73, 295 * 13 / 8 is 479.375 and gives 479, and 20
// * 13 / 8 is 32.5 and gives 33.
TEST(DialogUnits, MapWithBaseUnitsSixByThirteen) {
    // The header band of the main dialog: 490 x 45 dialog units.
    EXPECT_EQ(gui::DialogRect(0, 0, 490, 45), QRect(0, 0, 735, 73));
    // The Close button: 394, 295, 90, 20.
    EXPECT_EQ(gui::DialogRect(394, 295, 90, 20), QRect(591, 479, 135, 33));
    EXPECT_EQ(gui::DialogUnitsToPixelsX(1), 2); // 1.5 rounds up
    EXPECT_EQ(gui::DialogUnitsToPixelsY(1), 2); // 1.625
    EXPECT_EQ(gui::DialogUnitsToPixelsY(3), 5); // 4.875
}

TEST(ControlIds, FindDirectChildrenByResourceId) {
    QWidget dialog;
    auto* button = new QPushButton(QStringLiteral("Start"), &dialog);
    // The id is kept as the widget's object name in decimal digits, so code that renames a control
    // also takes its id away.
    gui::SetControlId(button, 1011);
    auto* page = new QWidget(&dialog);
    auto* nested = new QLabel(QStringLiteral("deep"), page);
    gui::SetControlId(nested, 1012);
    EXPECT_EQ(button->objectName(), QStringLiteral("1011"));
    EXPECT_EQ(gui::ControlId(button), 1011);
    // A widget that was given no id reports 0, which therefore cannot serve as a real id.
    EXPECT_EQ(gui::ControlId(page), 0);
    EXPECT_EQ(gui::FindControl(&dialog, 1011), button);
    EXPECT_EQ(gui::FindControl<QPushButton>(&dialog, 1011), button);
    // The template argument filters by type: the id matches here but the widget is no label, so
    // the search gives null.
    EXPECT_EQ(gui::FindControl<QLabel>(&dialog, 1011), nullptr);
    EXPECT_EQ(gui::FindControl(&dialog, 1012), nullptr); // a page's child is the page's
    EXPECT_EQ(gui::FindControl(page, 1012), nested);
    gui::SetControlText(button, QStringLiteral("Go"));
    EXPECT_EQ(gui::ControlText(button), QStringLiteral("Go"));
    // The same call sets a button's caption but a plain widget's window title, depending on what
    // kind of widget it gets.
    gui::SetControlText(&dialog, QStringLiteral("Title"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Title"));
}

// Red is the lowest byte and blue the third: 224, 232, 239 are E0, E8, EF and give 0x00EFE8E0.
// This is the reverse of Qt's own QRgb order, so the two kinds of value must not be mixed.
TEST(ColorRef, RedInTheLowByte) {
    EXPECT_EQ(gui::Rgb(224, 232, 239), 0x00EFE8E0u);
    EXPECT_EQ(gui::FromColorRef(0x00EFE8E0u), QColor(224, 232, 239));
    EXPECT_EQ(gui::ToColorRef(QColor(0x12, 0x34, 0x56)), 0x00563412u);
    EXPECT_EQ(gui::FromColorRef(0xFF0000FFu), QColor(255, 0, 0)); // the top byte is ignored
}

TEST(SystemColours, ComeFromThePalette) {
    // Every role gets a colour of its own, so a system colour read from the wrong role cannot pass
    // by chance.
    QPalette p;
    p.setColor(QPalette::Active, QPalette::Button, QColor(1, 2, 3));
    p.setColor(QPalette::Active, QPalette::Base, QColor(4, 5, 6));
    p.setColor(QPalette::Active, QPalette::Text, QColor(7, 8, 9));
    p.setColor(QPalette::Active, QPalette::Highlight, QColor(10, 11, 12));
    p.setColor(QPalette::Active, QPalette::HighlightedText, QColor(13, 14, 15));
    p.setColor(QPalette::Active, QPalette::Dark, QColor(16, 17, 18));
    // Grey text is the one colour here taken from the Disabled group; the others come from Active.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(19, 20, 21));
    p.setColor(QPalette::Active, QPalette::ButtonText, QColor(22, 23, 24));
    p.setColor(QPalette::Active, QPalette::Light, QColor(25, 26, 27));
    EXPECT_EQ(gui::SysColor(gui::kColorBtnFace, p), QColor(1, 2, 3));
    EXPECT_EQ(gui::SysColor(gui::kColorWindow, p), QColor(4, 5, 6));
    EXPECT_EQ(gui::SysColor(gui::kColorWindowText, p), QColor(7, 8, 9));
    EXPECT_EQ(gui::SysColor(gui::kColorHighlight, p), QColor(10, 11, 12));
    EXPECT_EQ(gui::SysColor(gui::kColorHighlightText, p), QColor(13, 14, 15));
    EXPECT_EQ(gui::SysColor(gui::kColorBtnShadow, p), QColor(16, 17, 18));
    EXPECT_EQ(gui::SysColor(gui::kColorGrayText, p), QColor(19, 20, 21));
    EXPECT_EQ(gui::SysColor(gui::kColorBtnText, p), QColor(22, 23, 24));
    EXPECT_EQ(gui::SysColor(gui::kColorBtnHighlight, p), QColor(25, 26, 27));

    // The application palette is shared by all tests in the process, so it is put back at the end.
    // The check in between is an EXPECT, which does not leave the test before the palette is
    // restored.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(p);
    // Without a palette argument the lookup uses the application's palette.
    EXPECT_EQ(gui::SysColor(gui::kColorBtnFace), QColor(1, 2, 3));
    QApplication::setPalette(saved);
}

TEST(LogFonts, NegativeHeightIsThePixelSize) {
    gui::LogFont lf;
    lf.height = -21;
    lf.weight = 700;
    lf.underline = 1;
    lf.faceName = QStringLiteral("Arial");
    const QFont font = gui::ToQFont(lf);
    EXPECT_EQ(font.pixelSize(), 21);
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_TRUE(font.underline());
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.family(), QStringLiteral("Arial"));

    // The way back must give the same record, with the pixel size negated again: 21 becomes -21.
    const gui::LogFont back = gui::ToLogFont(font);
    EXPECT_EQ(back.height, -21);
    EXPECT_EQ(back.weight, 700);
    EXPECT_EQ(back.underline, 1);
    EXPECT_EQ(back.faceName, QStringLiteral("Arial"));

    QFont points(QStringLiteral("Tahoma"));
    points.setPointSize(12);
    // A font sized in points is turned into pixels with the given dpi: 12 * 96 / 72 is 16, stored
    // as -16.
    EXPECT_EQ(gui::ToLogFont(points, 96).height, -16);
    // A face name longer than the limit is cut to kFaceNameChars, not refused.
    lf.faceName = QString(40, QLatin1Char('x'));
    EXPECT_EQ(gui::ToQFont(lf).family().size(), gui::kFaceNameChars);
}

} // namespace
