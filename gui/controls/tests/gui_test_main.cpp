// The main of the GUI test programs: one QApplication on the offscreen platform at 96 dpi with
// the project's fonts file, set up as the programs set themselves up.
#include "guictl/application.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_FONT_DPI", "96", 1);
    setenv("FONTCONFIG_FILE", GUI_FONTS_CONF, 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    return RUN_ALL_TESTS();
}
