/*
 * Builds the dialogs' fonts from the system's general font: the family stays, while size, weight
 * and the style flags are set anew for the kind asked for.
 */
#include "tkdialogs/dialog_font.h"

#include "guictl/mapping.h"

#include <QFontDatabase>

namespace tkdlg {

QFont TkCreateDialogFont(int32_t kind) {
    gui::LogFont font = gui::ToLogFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    const int32_t points = kind == kDialogFontButton ? 10 : 12;
    // At 96 dpi 12 points become -16 and 10 points -13 (13.33 rounded); an unknown kind gets the
    // regular 12 points.
    font.height = -gui::MulDiv(points, gui::LogicalDpiY(), 72);
    font.weight = kind == kDialogFontBold ? 700 : 400;
    font.italic = 0;
    font.underline = 0;
    font.strikeOut = 0;
    return gui::ToQFont(font);
}

} // namespace tkdlg
