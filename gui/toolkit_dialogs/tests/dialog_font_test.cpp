// The fonts of the toolkit's windows at the tests' 96 dpi.
#include "tkdialogs/dialog_font.h"

#include <QFontDatabase>
#include <gtest/gtest.h>

namespace {

// 12 points at 96 dpi are exactly 16 pixels, 10 points 13.33 and so 13. The kinds 7 and -1 have no
// font of their own and must fall back to the regular text font.
TEST(DialogFont, EachKindFromTheSystemsGeneralFontAtItsPointSize) {
    struct Case {
        int32_t kind;
        int pixels; // points × 96 / 72
        QFont::Weight weight;
    } cases[] = {{0, 16, QFont::Normal},
                 {1, 16, QFont::Bold},
                 {2, 13, QFont::Normal},
                 {7, 16, QFont::Normal},
                 {-1, 16, QFont::Normal}};
    // Read from the running system, so the test does not depend on which fonts are installed.
    const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const Case& c : cases) {
        // Names the kind in a failure's message, since all cases share the same checks.
        SCOPED_TRACE(c.kind);
        const QFont font = tkdlg::TkCreateDialogFont(c.kind);
        EXPECT_EQ(font.pixelSize(), c.pixels);
        EXPECT_EQ(font.weight(), c.weight);
        EXPECT_FALSE(font.italic());
        EXPECT_FALSE(font.underline());
        EXPECT_FALSE(font.strikeOut());
        EXPECT_EQ(font.family(), family);
    }
}

} // namespace
