/*
 * Looks up fonts and colours in constant tables by language, style number and colour number.
 * SetLanguage stores the language index, CreateFont chooses a style, GetFontStyle turns that style
 * into a LogFont, and ToQFont makes the Qt font from it. The colour lookups depend on neither the
 * language nor the scheme. An index outside its table gives an empty name, false or colour 0, so
 * the tables are not read past their ends.
 */
#include "guictl/language_font.h"

namespace gui {
namespace {

// Index 11 repeats "en" and is never found: the lookup stops at the first.
constexpr const char* kCodes[CMmiLanguageFont::kLanguageCount] = {
    "da", "de", "en", "fi", "fr", "it", "ja", "pt", "sw",
    "es", "tr", "en", "ko", "zh", "el", "cs", "pl"};

struct Faces {
    const char* primary;
    const char* alternative;
};

// Rows stand in the order of kCodes, since one language index serves both tables. A language has
// to be added at the same place in each.
constexpr Faces kFaces[CMmiLanguageFont::kLanguageCount] = {
    {"Arial", "Tahoma"},        {"Arial", "Tahoma"},     {"Arial", "Tahoma"},
    {"Arial", "Tahoma"},        {"Arial", "Tahoma"},     {"Arial", "Tahoma"},
    {"MS Gothic", "MS Gothic"}, {"Arial", "Tahoma"},     {"Arial", "Tahoma"},
    {"Arial", "Tahoma"},        {"Arial 162", "Tahoma"}, {"Arial", "Tahoma"},
    {"Gulim", "Tahoma"},        {"Sim Sun", "Tahoma"},   {"Arial 161", "Tahoma"},
    {"Arial 238", "Tahoma"},    {"Arial 238", "Tahoma"}};

struct Style {
    int32_t size[2]; // points for scheme 0 and scheme 1
    uint32_t rgb;    // 0xRRGGBB
    bool bold;
    bool underline;
};

constexpr Style kStyles[CMmiLanguageFont::kStyleCount] = {
    {{13, 13}, 0x00247E, false, false}, {{13, 13}, 0x000000, true, false},
    {{13, 13}, 0xA78324, false, false}, {{12, 12}, 0x00247E, false, true},
    {{12, 12}, 0x000000, true, false},  {{12, 12}, 0xA78324, false, true},
    {{12, 18}, 0x00247E, false, true},  {{12, 18}, 0x000000, true, false},
    {{8, 8}, 0x00247E, false, false},   {{8, 8}, 0x000000, true, false},
    {{14, 20}, 0x000000, true, false},  {{12, 18}, 0x00247E, true, false},
    {{12, 18}, 0x000000, true, false},  {{12, 16}, 0x000000, false, false},
    {{12, 16}, 0x000000, true, false},  {{10, 14}, 0x000000, false, false},
    {{12, 18}, 0x000000, false, true},  {{12, 18}, 0xFFFFFF, false, false},
    {{10, 14}, 0x000000, false, false}, {{8, 10}, 0x000000, false, false},
    {{12, 12}, 0xFFFFFF, true, false}};

// Three columns of red, green and blue bytes. Colours that look the same at any brightness repeat
// one triple.
struct SchemeColour {
    uint8_t rgb[3][3]; // brightness 100, 70, 30
};

constexpr SchemeColour kScheme[CMmiLanguageFont::kColourCount] = {
    {{{0, 36, 126}, {79, 102, 160}, {175, 191, 210}}},
    {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}}},
    {{{255, 199, 59}, {255, 216, 118}, {255, 238, 196}}},
    {{{67, 199, 0}, {123, 216, 76}, {199, 238, 178}}},
    {{{255, 57, 50}, {255, 57, 50}, {255, 57, 50}}},
    {{{142, 134, 134}, {142, 134, 134}, {142, 134, 134}}},
    {{{102, 103, 106}, {142, 143, 148}, {205, 205, 207}}},
    {{{137, 162, 179}, {172, 190, 202}, {219, 227, 200}}},
    {{{162, 161, 128}, {190, 189, 166}, {226, 227, 217}}},
    {{{128, 0, 128}, {128, 0, 128}, {128, 0, 128}}},
    {{{224, 232, 239}, {224, 232, 239}, {224, 232, 239}}},
    {{{51, 51, 51}, {51, 51, 51}, {51, 51, 51}}}};

} // namespace

// Index 1, "de", is set before the search, so an unknown or empty code ends up there. The
// comparison is case-sensitive: "en" gives 2, but "EN" gives 1.
void CMmiLanguageFont::SetLanguage(const QString& code) {
    language_ = 1;
    for (int32_t i = 0; i < kLanguageCount; ++i)
        if (code == QLatin1String(kCodes[i])) {
            language_ = i;
            return;
        }
}

QString CMmiLanguageFont::GetFaceName(int32_t languageIndex, bool alternative) {
    if (languageIndex < 0 || languageIndex >= kLanguageCount) return {};
    const Faces& f = kFaces[languageIndex];
    return QString::fromLatin1(alternative ? f.alternative : f.primary);
}

// Both outputs are optional and are left untouched when the style is out of range.
bool CMmiLanguageFont::GetFontStyle(int32_t style, LogFont* font, COLORREF* colour,
                                    const QPaintDevice* device) const {
    if (style < 0 || style >= kStyleCount) return false;
    const Style& s = kStyles[style];
    if (font) {
        *font = LogFont{};
        const int32_t points = s.size[scheme_ == 0 ? 0 : 1];
        // A negative height means the height of the characters in pixels, not of the whole cell.
        // 12 points at 96 dpi give 12 * 96 / 72 = 16, stored as -16.
        font->height = -MulDiv(points, LogicalDpiY(device), 72);
        font->weight = s.bold ? 700 : 400;
        font->underline = s.underline ? 1 : 0;
        font->charSet = 1;           // DEFAULT_CHARSET
        font->pitchAndFamily = 0x20; // FF_SWISS, default pitch
        font->faceName = GetFaceName(false);
    }
    // The table has red in the high byte while a COLORREF has it in the low one, so the parts are
    // taken out singly: 0x00247E becomes Rgb(0, 36, 126).
    if (colour) *colour = Rgb(int(s.rgb >> 16), int((s.rgb >> 8) & 0xFF), int(s.rgb & 0xFF));
    return true;
}

bool CMmiLanguageFont::CreateFont(QFont& font, const QPaintDevice* device, int32_t kind,
                                  LogFont* used) const {
    // Kind 1 is 12 or 16 points bold, kind 2 is 10 or 14 points regular, and other kinds are 12 or
    // 16 points regular, depending on the scheme.
    const int32_t style = kind == 1 ? 14 : (kind == 2 ? 18 : 13);
    LogFont lf;
    if (!GetFontStyle(style, &lf, nullptr, device)) return false;
    font = ToQFont(lf);
    if (used) *used = lf;
    return true;
}

COLORREF CMmiLanguageFont::GetColor(int32_t index, int32_t brightness) {
    if (index < 0 || index >= kColourCount) return 0;
    // Only 30 and 70 select the lighter columns; another value, such as 50, gets the full colour.
    const int column = brightness == 30 ? 2 : (brightness == 70 ? 1 : 0);
    const uint8_t* c = kScheme[index].rgb[column];
    return Rgb(c[0], c[1], c[2]);
}

// Resolves to white for 100, (224, 232, 239) for 101 and (0, 36, 126) for 102. An unknown id gives
// 0, which is also black.
COLORREF CMmiLanguageFont::GetStandardColor(int32_t id) {
    switch (id) {
    case 100:
        return GetColor(1, 100);
    case 101:
        return GetColor(10, 100);
    case 102:
        return GetColor(0, 100);
    default:
        return 0;
    }
}

} // namespace gui
