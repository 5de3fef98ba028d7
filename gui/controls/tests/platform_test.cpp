// What every GUI test stands on: the offscreen platform at 96 dpi, Qt's GIF reader, the
// project's fonts file and the programs' look.
#include "guictl/mapping.h"

#include <QApplication>
#include <QFontInfo>
#include <QImageReader>
#include <QScreen>
#include <QStyle>
#include <gtest/gtest.h>

#include "qt_printers.h"

namespace {

TEST(GuiPlatform, OffscreenPluginAt96DpiWithTheGifReader) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(gui::LogicalDpiY(), 96);
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("gif"));
}

TEST(GuiPlatform, DialogFacesResolveToLiberationSans) {
    for (const char* face : {"Arial", "ARIAL", "MS Shell Dlg", "Tahoma", "Verdana"}) {
        QFont font(QString::fromLatin1(face));
        font.setPixelSize(13);
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Sans")) << face;
    }
}

TEST(GuiPlatform, FusionStyleAndTheDialogFont) {
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("MS Shell Dlg"));
    EXPECT_EQ(QApplication::font().pixelSize(), 11); // 8 points at 96 dpi
}

} // namespace
