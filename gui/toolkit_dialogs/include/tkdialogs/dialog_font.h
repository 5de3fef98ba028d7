// The fonts of the toolkit's own windows: the system's general font, upright, without
// underline, at a fixed point size for the screen's vertical resolution.
#pragma once
#include <QFont>

#include <cstdint>

namespace tkdlg {

enum DialogFontKind : int32_t {
    kDialogFontText = 0,   // 12 points, normal: the windows' lines
    kDialogFontBold = 1,   // 12 points, weight 700
    kDialogFontButton = 2, // 10 points, normal: the question's buttons
};

// A new font of that kind; any other kind is a text font. Its pixel size is points × the
// screen's logical dots per inch / 72, rounded as the multiply-divide rounds.
QFont TkCreateDialogFont(int32_t kind);

} // namespace tkdlg
