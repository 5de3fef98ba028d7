// The header band of the main dialogs at the size of its template item (490 x 45 dialog units).
#include "guictl/gradient.h"
#include "guictl/header_static.h"
#include "guictl/mapping.h"

#include <QTest>
#include <gtest/gtest.h>

#include "qt_printers.h"
#include <cstdlib>

namespace {

using gui::CMmiHeaderStatic;

// The tolerance is inclusive and applies to each channel by itself: with 130 and a tolerance of 2,
// red may be 128 to 132. Alpha is not compared.
bool near(QRgb pixel, int r, int g, int b, int tolerance) {
    return std::abs(qRed(pixel) - r) <= tolerance && std::abs(qGreen(pixel) - g) <= tolerance &&
           std::abs(qBlue(pixel) - b) <= tolerance;
}

// The limit lies above the brightest end of the strip: (239, 241, 243) fails on its red of 239, so
// only title pixels count as white and the gradient itself never does.
bool white(QRgb p) {
    return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
}

// The greys of the lower area (236, 241, 212) are far above this limit, and so are the paler
// pixels at the edges of smoothed letters.
bool dark(QRgb p) {
    return qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) < 80;
}

// The band of a dialog, titled before it is shown.
class Header : public ::testing::Test {
  protected:
    // The switch is off only while the band is constructed and goes back on at once, so a band
    // made with false shows that the choice is taken in the constructor and kept. The assertion at
    // the end leaves this method only; the calling test would go on.
    void make(bool gradientEntry) {
        gui::SetGradientEntryAvailable(gradientEntry);
        header_ = std::make_unique<CMmiHeaderStatic>(&dialog_);
        gui::SetGradientEntryAvailable(true);
        header_->setGeometry(gui::DialogRect(0, 0, 490, 45));
        header_->SetTitle(QStringLiteral("VCI Toolkit"));
        header_->SetCaption(QStringLiteral("Administration"));
        dialog_.resize(header_->size());
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    // The band is also a Qt child of dialog_. Deleting it here takes it off the dialog's list of
    // children, so the dialog's destructor does not delete it a second time.
    void TearDown() override { header_.reset(); }
    // The grab renders the child pictures along with the band; PaintBand, used further down, gives
    // the ground alone.
    QImage band() const { return header_->grab().toImage(); }

    QWidget dialog_;
    std::unique_ptr<CMmiHeaderStatic> header_;
};

TEST_F(Header, StripEdgesAndGreyArea) {
    make(true);
    ASSERT_EQ(header_->size(), QSize(735, 73));
    EXPECT_TRUE(header_->UsesGradientEntry());
    const QImage image = band();
    // Only the first and last columns are checked, on every row of the strip, which shows that the
    // gradient runs from left to right and not downwards. The tolerance of 2 leaves room for the
    // rounding of the gradient entry.
    for (int y = 0; y < CMmiHeaderStatic::kStripHeight; ++y) {
        EXPECT_TRUE(near(image.pixel(0, y), 130, 137, 147, 2)) << y;
        EXPECT_TRUE(near(image.pixel(734, y), 239, 241, 243, 2)) << y;
    }
    // Row 44 is the first below the strip, and rows 71 and 72 are the last two of the 73, so the
    // grey area is pinned at both its edges over the full width.
    for (int x = 0; x < 735; ++x) {
        EXPECT_EQ(image.pixel(x, 44), qRgb(236, 236, 236)) << x;
        EXPECT_EQ(image.pixel(x, 72), qRgb(212, 212, 212)) << x;
        EXPECT_EQ(image.pixel(x, 71), qRgb(241, 241, 241)) << x;
    }
}

TEST_F(Header, ColumnFallbackIsExact) {
    make(false);
    EXPECT_FALSE(header_->UsesGradientEntry());
    const QImage image = band();
    // Column i of 735: start × (734 - i) / 734 + end × i / 734 per channel, cut off.
    for (const int x : {0, 1, 367, 733, 734}) {
        // The middle column 367 gives red (130 × 367 + 239 × 367) / 734 = 184.5, cut off to 184,
        // with green 189 and blue 195. Integer division is part of the expectation, so the
        // comparison has no tolerance.
        const auto channel = [x](int from, int to) { return (from * (734 - x) + to * x) / 734; };
        EXPECT_EQ(image.pixel(x, 43), qRgb(channel(130, 239), channel(137, 241), channel(147, 243)))
            << x;
    }
    EXPECT_EQ(image.pixel(0, 0), qRgb(130, 137, 147));
    EXPECT_EQ(image.pixel(734, 0), qRgb(239, 241, 243));
    EXPECT_EQ(image.pixel(300, 44), qRgb(236, 236, 236)); // the fallback stays on the strip
}

TEST_F(Header, WhiteTitleOnTheStripBlackCaptionBelowIt) {
    make(true);
    // Heights are negative pixel counts: 26 × 96 / 72 = 34.67 rounds to 35, and the caption's 24
    // corresponds to 18 points.
    EXPECT_EQ(header_->TitleFont().height, -35); // 26 points at 96 dpi
    EXPECT_EQ(header_->CaptionFont().height, -24);
    EXPECT_EQ(header_->TitleFont().weight, 400);
    EXPECT_EQ(header_->TitleFont().faceName, QStringLiteral("ARIAL"));
    const QImage image = band();
    // Both start as null rectangles. Uniting a null rectangle with a pixel gives that pixel, so
    // each ends as the bounding box of the matching pixels.
    QRect title, caption;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 600; ++x) { // left of the pictures
            const QRgb p = image.pixel(x, y);
            if (y < CMmiHeaderStatic::kStripHeight && white(p)) title |= QRect(x, y, 1, 1);
            if (y >= CMmiHeaderStatic::kStripHeight && dark(p)) caption |= QRect(x, y, 1, 1);
        }
    // Without a single hit the box stays null and the position checks below would say nothing
    // useful, so the test stops here.
    ASSERT_FALSE(title.isEmpty());
    EXPECT_GE(title.left(), 8);
    EXPECT_LE(title.left(), 12);
    EXPECT_GE(title.top(), 2);
    EXPECT_GE(title.height(), 20); // capitals of a 35-pixel font
    EXPECT_LE(title.height(), 35);
    ASSERT_FALSE(caption.isEmpty());
    EXPECT_GE(caption.top(), 46);
    EXPECT_GE(caption.left(), 8);
    EXPECT_GE(caption.height(), 12);
}

TEST_F(Header, PicturesAtTheRightEnd) {
    make(true);
    header_->StartAnimation(); // no pictures yet: nothing
    header_->StopAnimation();
    EXPECT_EQ(header_->ActivityPicture(), nullptr);
    // The band has no child widgets until CreatePictures makes them.
    EXPECT_TRUE(header_->findChildren<QWidget*>().isEmpty());

    ASSERT_TRUE(header_->CreatePictures(152, 153));
    gui::CMmiAnimatedPicture* logo = header_->LogoPicture();
    gui::CMmiAnimatedPicture* activity = header_->ActivityPicture();
    ASSERT_NE(logo, nullptr);
    ASSERT_NE(activity, nullptr);
    EXPECT_EQ(gui::FindControl(header_.get(), CMmiHeaderStatic::kLogoId), logo);
    EXPECT_EQ(gui::FindControl(header_.get(), CMmiHeaderStatic::kActivityId), activity);
    EXPECT_TRUE(logo->HasSinglePicture());
    EXPECT_TRUE(activity->IsAnimated());
    const QSize l = logo->GetSize(), a = activity->GetSize();
    // Both pictures end 14 pixels before the right edge. The logo is centred in the 44 rows of the
    // strip, the activity picture in the 29 rows below it.
    EXPECT_EQ(logo->geometry(),
              QRect(735 - l.width() - 14, (44 - l.height()) / 2, l.width(), l.height()));
    EXPECT_EQ(activity->geometry(),
              QRect(735 - a.width() - 14, 44 + (73 - 44 - a.height()) / 2, a.width(), a.height()));
    EXPECT_TRUE(activity->isHidden());
    EXPECT_FALSE(activity->isEnabled());
    EXPECT_FALSE(activity->IsRunning());

    // The logo takes the strip under it as its ground: its corner shows the strip's colour.
    const QPoint corner = logo->geometry().topLeft();
    // The colour comes from a band painted without its children, at the pixel the logo's corner
    // covers. It is polled for up to 5 seconds so that the moment of the logo's repaint does not
    // matter.
    const QRgb strip = header_->PaintBand(header_->size()).pixel(corner);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logo->grab().toImage().pixel(0, 0) == strip; }, 5000));

    header_->StartAnimation();
    EXPECT_TRUE(activity->isVisible());
    EXPECT_TRUE(activity->IsRunning());
    header_->StopAnimation();
    EXPECT_TRUE(activity->isHidden());
    EXPECT_FALSE(activity->IsRunning());
}

TEST_F(Header, IconIsKeptNotDrawn) {
    make(true);
    // Taken before the icon is set, so that the whole image can be compared afterwards.
    const QImage before = band();
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::red);
    EXPECT_TRUE(header_->SetIcon(QIcon(pixmap), 9, true));
    EXPECT_EQ(header_->GetIconSize(), QSize(32, 32));
    EXPECT_EQ(band(), before);
    // An icon without any picture is refused.
    EXPECT_FALSE(header_->SetIcon(QIcon(), 9, true));
}

} // namespace
