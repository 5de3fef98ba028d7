// The language font faces, the font styles and the colour scheme.
#include "guictl/language_font.h"

#include <QImage>
#include <gtest/gtest.h>

#include "qt_printers.h"

namespace {

using gui::CMmiLanguageFont;
using gui::Rgb;

// The index is the table entry that the code leads to. face is the normal name of that entry,
// alternative the one returned when GetFaceName is called with true.
struct LanguageRow {
    const char* code;
    int32_t index;
    const char* face;
    const char* alternative;
};

class LanguageFaces : public ::testing::TestWithParam<LanguageRow> {};

// The code is streamed into each message because one test body serves all the rows.
TEST_P(LanguageFaces, FollowTheLanguageCode) {
    const LanguageRow r = GetParam();
    CMmiLanguageFont font;
    font.SetLanguage(QString::fromLatin1(r.code));
    EXPECT_EQ(font.GetLanguageIndex(), r.index) << r.code;
    EXPECT_EQ(font.GetFaceName(), QString::fromLatin1(r.face)) << r.code;
    EXPECT_EQ(font.GetFaceName(true), QString::fromLatin1(r.alternative)) << r.code;
}

// Codes without a match, here "EN", "english" and the empty one, fall back to index 1 and not to
// index 0, which belongs to "da". Among these rows only "ja" has an alternative other than Tahoma.
INSTANTIATE_TEST_SUITE_P(
    Codes, LanguageFaces,
    ::testing::Values(
        LanguageRow{"EN", 1, "Arial", "Tahoma"}, // exact, case-sensitive match
        LanguageRow{"english", 1, "Arial", "Tahoma"}, LanguageRow{"", 1, "Arial", "Tahoma"},
        LanguageRow{"en", 2, "Arial", "Tahoma"}, // the first "en", never 11
        LanguageRow{"da", 0, "Arial", "Tahoma"}, LanguageRow{"ja", 6, "MS Gothic", "MS Gothic"},
        LanguageRow{"zh", 13, "Sim Sun", "Tahoma"}, LanguageRow{"tr", 10, "Arial 162", "Tahoma"},
        LanguageRow{"ko", 12, "Gulim", "Tahoma"}, LanguageRow{"el", 14, "Arial 161", "Tahoma"},
        LanguageRow{"pl", 16, "Arial 238", "Tahoma"}));

// These calls pass an index directly and need no font object. 17 is one past index 16 of "pl".
// Index 11 can be read this way although looking up "en" stops at 2.
TEST(LanguageFont, FaceOutsideTheTableIsEmpty) {
    EXPECT_TRUE(CMmiLanguageFont::GetFaceName(-1).isEmpty());
    EXPECT_TRUE(CMmiLanguageFont::GetFaceName(17, true).isEmpty());
    EXPECT_EQ(CMmiLanguageFont::GetFaceName(11), QStringLiteral("Arial"));
}

// Heights are negative pixel counts, as LogFont holds them. The scheme is part of the row because
// the same style can have a different size in each scheme.
struct StyleRow {
    int32_t style;
    uint8_t scheme;
    int32_t height; // at 96 dpi
    int32_t weight;
    uint8_t underline;
    gui::COLORREF colour;
};

class FontStyles : public ::testing::TestWithParam<StyleRow> {};

TEST_P(FontStyles, GiveHeightWeightUnderlineAndColour) {
    const StyleRow r = GetParam();
    CMmiLanguageFont font;
    // With Japanese the expected face differs from the Arial of the fallback entry, so the face is
    // seen to come from the language that was set.
    font.SetLanguage(QStringLiteral("ja"));
    font.SetScheme(r.scheme);
    gui::LogFont lf;
    lf.width = 99; // every field is set anew
    // A start value that no row expects. It shows that the colour is really written, also for
    // styles 10 and 19, whose colour is 0.
    gui::COLORREF colour = 0x12345678;
    ASSERT_TRUE(font.GetFontStyle(r.style, &lf, &colour));
    EXPECT_EQ(lf.height, r.height) << r.style;
    EXPECT_EQ(lf.width, 0);
    EXPECT_EQ(lf.weight, r.weight) << r.style;
    EXPECT_EQ(lf.underline, r.underline) << r.style;
    EXPECT_EQ(lf.italic, 0);
    EXPECT_EQ(lf.charSet, 1);
    EXPECT_EQ(lf.pitchAndFamily, 0x20);
    EXPECT_EQ(lf.faceName, QStringLiteral("MS Gothic"));
    EXPECT_EQ(colour, r.colour) << r.style;
}

// The heights are points × 96 / 72, rounded to the nearest pixel: 13 points give 17.33 and so 17,
// 14 points give 18.67 and so 19. Style 6 goes from 12 points in scheme 0 to 18 in scheme 1, style
// 10 from 14 to 20.
INSTANTIATE_TEST_SUITE_P(Table, FontStyles,
                         ::testing::Values(StyleRow{0, 1, -17, 400, 0, Rgb(0x00, 0x24, 0x7E)},
                                           StyleRow{2, 1, -17, 400, 0, Rgb(0xA7, 0x83, 0x24)},
                                           StyleRow{6, 0, -16, 400, 1, Rgb(0x00, 0x24, 0x7E)},
                                           StyleRow{6, 1, -24, 400, 1, Rgb(0x00, 0x24, 0x7E)},
                                           StyleRow{10, 0, -19, 700, 0, 0},
                                           StyleRow{10, 1, -27, 700, 0, 0},
                                           StyleRow{19, 1, -13, 400, 0, 0},
                                           StyleRow{20, 1, -16, 700, 0, Rgb(255, 255, 255)}));

TEST(LanguageFont, StylesOutsideTheTableFail) {
    const CMmiLanguageFont font;
    gui::LogFont lf;
    // 20 is the last style, so 21 is the first to fail.
    EXPECT_FALSE(font.GetFontStyle(21, &lf, nullptr));
    EXPECT_FALSE(font.GetFontStyle(-1, nullptr, nullptr));
    // Both outputs may be null: the call then only tells whether the style exists.
    EXPECT_TRUE(font.GetFontStyle(20, nullptr, nullptr));
}

TEST(LanguageFont, CreateFontKindsAt96Dpi) {
    const CMmiLanguageFont font; // language 1, scheme 1
    struct Kind {
        int32_t kind, height;
        bool bold;
    };
    // Kinds 0, 1 and 7 are 16 points, 21.33 cut to 21 by rounding; kind 2 is 14 points, 18.67
    // rounded up to 19.
    for (const Kind k :
         {Kind{0, -21, false}, Kind{1, -21, true}, Kind{2, -19, false}, Kind{7, -21, false}}) {
        QFont made;
        gui::LogFont used;
        ASSERT_TRUE(font.CreateFont(made, nullptr, k.kind, &used));
        EXPECT_EQ(used.height, k.height) << k.kind;
        // Qt takes the size as a positive pixel count, so the sign of the LogFont height is turned
        // round.
        EXPECT_EQ(made.pixelSize(), -k.height) << k.kind;
        EXPECT_EQ(made.bold(), k.bold) << k.kind;
        EXPECT_EQ(made.family(), QStringLiteral("Arial"));
    }
    // The dpi of a given device counts: 16 points at 192 dpi.
    QImage device(1, 1, QImage::Format_RGB32);
    // 7559 dots per metre × 0.0254 = 192.0 dots per inch. Only the vertical resolution is set, as
    // the height depends on it. Then 16 × 192 / 72 = 42.67 rounds to 43.
    device.setDotsPerMeterY(7559); // 192 dpi
    gui::LogFont used;
    QFont made;
    ASSERT_TRUE(font.CreateFont(made, &device, 0, &used));
    EXPECT_EQ(used.height, -43);
}

TEST(ColourScheme, BrightnessColumnsAndStandardColours) {
    // The first argument picks the colour, the second its brightness column.
    EXPECT_EQ(CMmiLanguageFont::GetColor(0, 100), Rgb(0, 36, 126));
    EXPECT_EQ(CMmiLanguageFont::GetColor(0, 70), Rgb(79, 102, 160));
    EXPECT_EQ(CMmiLanguageFont::GetColor(0, 30), Rgb(175, 191, 210));
    EXPECT_EQ(CMmiLanguageFont::GetColor(7, 50), Rgb(137, 162, 179)); // any other: 100
    EXPECT_EQ(CMmiLanguageFont::GetColor(11, 30), Rgb(51, 51, 51));
    // 11 is the last colour. Outside the table the result is 0, which is also the value of black,
    // so a caller cannot tell the two apart.
    EXPECT_EQ(CMmiLanguageFont::GetColor(12, 100), 0u);
    EXPECT_EQ(CMmiLanguageFont::GetColor(-1, 100), 0u);
    EXPECT_EQ(CMmiLanguageFont::GetStandardColor(100), Rgb(255, 255, 255));
    EXPECT_EQ(CMmiLanguageFont::GetStandardColor(101), Rgb(224, 232, 239));
    // The same blue as colour 0 at brightness 100. The standard colours have their own numbers,
    // here 100 to 102, and 103 gives 0 again.
    EXPECT_EQ(CMmiLanguageFont::GetStandardColor(102), Rgb(0, 36, 126));
    EXPECT_EQ(CMmiLanguageFont::GetStandardColor(103), 0u);
}

} // namespace
