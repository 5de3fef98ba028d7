// The device button: its tool tip, the font search, the pressed look, the badge and its image.
#include "guictl/device_button.h"
#include "guictl/owner_draw.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include "qt_printers.h"

#include <optional>

namespace {

using gui::CTkDevice;
using gui::Rgb;

// The bounding box of the pixels of one colour, or of those `test` accepts.
template <class Test> QRect boxOf(const QImage& image, Test test) {
    // Starts null, and uniting a null rectangle with another gives the other one. If no pixel
    // matches, the box stays empty, which callers test with isEmpty.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (test(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
    return box;
}

// Matches the exact colour only, so blended edge pixels do not count. Being no template, this
// overload wins when a QColor is passed, while a lambda goes to the one above.
QRect boxOf(const QImage& image, const QColor& colour) {
    return boxOf(image, [&](QRgb p) { return p == colour.rgb(); });
}

// Puts a 200 by 60 button on a shown dialog that owns it. The pixel positions in the tests are
// relative to the button, not the dialog, because grab() renders the button alone.
class DeviceButton : public ::testing::Test {
  protected:
    void SetUp() override {
        button_ = new CTkDevice(&dialog_);
        button_->setGeometry(10, 10, 200, 60);
        button_->setFocusPolicy(Qt::NoFocus); // no focus rectangle unless a test asks for it
        dialog_.resize(240, 100);
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    QImage grab() const { return button_->grab().toImage(); }

    QWidget dialog_;
    CTkDevice* button_ = nullptr;
};

// `given` keeps two cases apart: nullopt means no text was passed, while an empty QString is a
// text that happens to be empty. With number 0 the first leaves the tip alone and the second
// clears it.
struct ToolTipRow {
    const char* name;
    int32_t number;
    std::optional<QString> given;
    QString expected; // the text before the call is "before"
};

// A text that is not empty wins. Otherwise a nonzero number is shown padded with zeros to six
// digits, so 12 becomes 000012 and 417006 stays as it is.
TEST_F(DeviceButton, ToolTipComesFromTheTextOrTheNumber) {
    const ToolTipRow rows[] = {
        {"number without text", 12, std::nullopt, QStringLiteral("000012")},
        {"number with an empty text", 417006, QString(), QStringLiteral("417006")},
        {"text wins over the number", 12, QStringLiteral("Bay 3"), QStringLiteral("Bay 3")},
        {"no number, no text: unchanged", 0, std::nullopt, QStringLiteral("before")},
        {"no number, empty text: emptied", 0, QString(), QString()},
    };
    for (const ToolTipRow& row : rows) {
        // Puts a known text back before the next row, so that "unchanged" can be told from
        // "emptied".
        button_->SetToolTipText(QStringLiteral("before"), true);
        button_->SetDevice(QStringLiteral("07"), row.given, -1, Rgb(0, 0, 0), Rgb(255, 0, 0), 1,
                           row.number);
        EXPECT_EQ(button_->GetToolTipText(), row.expected) << row.name;
        EXPECT_EQ(button_->toolTip(), row.expected) << row.name;
    }
    // The last row left the tip empty, and Qt shows no tip for an empty text, so one is set again.
    button_->SetDevice(QStringLiteral("07"), std::nullopt, -1, Rgb(0, 0, 0), Rgb(255, 0, 0), 1, 12);
    // The tool tip shows when asked for at the button.
    QHelpEvent help(QEvent::ToolTip, QPoint(20, 20), button_->mapToGlobal(QPoint(20, 20)));
    // Sending the event directly avoids the hover delay and the need for a real pointer.
    QApplication::sendEvent(button_, &help);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::text() == QStringLiteral("000012"); }, 5000));
    QToolTip::hideText();
    // No text leaves it; the reset empties it and restores the colours.
    button_->SetToolTipText(std::nullopt, true);
    EXPECT_EQ(button_->GetToolTipText(), QStringLiteral("000012"));
    // With the reset kind the other arguments are ignored: image 3, both colours and number 99 are
    // passed, yet the checks below expect -1, the system colours and 0.
    button_->SetDevice(QString(), std::nullopt, 3, Rgb(1, 2, 3), Rgb(4, 5, 6),
                       CTkDevice::kResetKind, 99);
    EXPECT_EQ(button_->GetToolTipText(), QString());
    EXPECT_EQ(button_->GetKind(), 0);
    EXPECT_EQ(button_->GetNumber(), 0);
    EXPECT_EQ(button_->GetImageIndex(), -1);
    EXPECT_EQ(button_->GetBadgeColor(), gui::ToColorRef(gui::SysColor(gui::kColorBtnFace)));
    EXPECT_EQ(button_->GetTextColor(), gui::ToColorRef(gui::SysColor(gui::kColorWindowText)));
}

// Measures through the same SizedFont and ToQFont calls as the button, so the boxes built from it
// suit whatever font the machine supplies for Arial.
int fontHeight(int32_t points) {
    return QFontMetrics(gui::ToQFont(CTkDevice::SizedFont(points, 96, QStringLiteral("Arial"))))
        .height();
}

// A size fits only while the text stays smaller than the box in both directions; being equal
// already counts as reaching it. A box one pixel higher than the 36-point text thus takes 36, and
// one exactly as wide as the 6-point text falls back to 4. The ends of the range are 4 and 72,
// used even when 4 is too large or 72 leaves room.
TEST(DeviceFontSearch, TakesTheSizeBeforeTheFirstThatReachesTheBox) {
    const QString text = QStringLiteral("07");
    const QString face = QStringLiteral("Arial");
    struct Row {
        const char* name;
        QSize box;
        int32_t points;
    } rows[] = {
        {"fits at 36, not at 48", QSize(1000, fontHeight(36) + 1), 36},
        {"fits at 14, not at 16", QSize(1000, fontHeight(14) + 1), 14},
        {"reaches the box even at 4: the smallest", QSize(1000, fontHeight(4)), 4},
        {"never reaches it: the largest", QSize(5000, 5000), 72},
        {"too narrow at 6",
         QSize(
             QFontMetrics(gui::ToQFont(CTkDevice::SizedFont(6, 96, face))).horizontalAdvance(text),
             1000),
         4},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CTkDevice::FitFontPoints(text, row.box, 96, face), row.points) << row.name;
    // The weight depends on the size: 14 points is still regular, 16 is bold.
    EXPECT_EQ(CTkDevice::SizedFont(14, 96, face).weight, 400);
    EXPECT_EQ(CTkDevice::SizedFont(16, 96, face).weight, 700);
    // 36 points at 96 dots per inch are 36 x 96 / 72 = 48 pixels. The negative sign follows the
    // Windows font convention, where it means character height and not cell height.
    EXPECT_EQ(CTkDevice::SizedFont(36, 96, face).height, -48);
}

TEST_F(DeviceButton, CaptionThatFitsAt36PointsIsDrawnAt36PointsBold) {
    button_->resize(300, fontHeight(36) + 1); // the text rectangle is the button's height
    button_->SetDevice(QStringLiteral("07"), std::nullopt, -1, Rgb(255, 0, 0), Rgb(0, 0, 160), 1,
                       7);
    // SetDevice only clears the cached size; the search waits for a paint, when the button's size
    // is known.
    EXPECT_EQ(button_->CachedFontPoints(), 0); // sized by the first paint
    const QImage image = grab();
    EXPECT_EQ(button_->CachedFontPoints(), 36);
    EXPECT_EQ(button_->CachedFont().weight, 700);
    EXPECT_EQ(button_->CachedFont().height, -48);
    EXPECT_EQ(button_->CachedFont().faceName, QStringLiteral("Arial"));
    // Digits of a 48-pixel font stand about 34 pixels high.
    const QRect digits = boxOf(image, [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 80; });
    EXPECT_GE(digits.height(), 30);
    EXPECT_LE(digits.height(), 38);
    // Another size keeps the font until the next SetDevice.
    button_->resize(300, 30);
    grab();
    EXPECT_EQ(button_->CachedFontPoints(), 36);
    // The same caption with kept colours is enough to drop the cached font, so the next paint
    // searches with the new height.
    button_->SetDevice(QStringLiteral("07"), std::nullopt, -1, CTkDevice::kKeepColour,
                       CTkDevice::kKeepColour, 1, 7);
    grab();
    EXPECT_LT(button_->CachedFontPoints(), 36);
}

TEST_F(DeviceButton, PressedMovesBadgeAndTextInwards) {
    const QColor badge(0, 0, 160);
    button_->SetDevice(QStringLiteral("07"), std::nullopt, -1, Rgb(255, 0, 0), Rgb(0, 0, 160), 1,
                       7);
    const QImage up = grab();
    // Sets the pressed look without a mouse press, so no click is triggered.
    button_->setDown(true);
    const QImage down = grab();
    // The frame is the badge's outer line in half its colour, here (0, 0, 80), so the box around
    // that colour gives the badge's outline.
    const QColor frame = gui::HalfIntensity(badge);
    const QRect frameUp = boxOf(up, frame), frameDown = boxOf(down, frame);
    ASSERT_FALSE(frameUp.isEmpty());
    // Column 0 stays outside the badge, so its frame begins at x 1; pressed, it begins at (3, 2).
    EXPECT_EQ(frameUp.topLeft(), QPoint(1, 0));
    EXPECT_EQ(frameDown.topLeft(), frameUp.topLeft() + QPoint(2, 2));
    EXPECT_EQ(frameDown.bottomRight(), frameUp.bottomRight()); // right and bottom stay
    // Tolerant limits let most of the smoothed digit edges count as red, while the blue badge and
    // its frame do not.
    const auto red = [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 80; };
    const QRect textUp = boxOf(up, red), textDown = boxOf(down, red);
    ASSERT_FALSE(textUp.isEmpty());
    EXPECT_EQ(textDown.left(), textUp.left() + 2);
    // Centred in a rectangle whose top moved 2 pixels down: 1 pixel lower.
    EXPECT_EQ(textDown.top(), textUp.top() + 1);
    // The text rectangle itself moves by 2 both ways; only the centred drawing inside it moves by
    // 1 vertically.
    EXPECT_EQ(button_->ComputeLayout(true).text.topLeft(),
              button_->ComputeLayout(false).text.topLeft() + QPoint(2, 2));
}

// Halving rounds down per channel: 51 gives 25, 255 gives 127 and 1 gives 0.
TEST_F(DeviceButton, BadgeFrameIsHalfTheBadgeColour) {
    struct Row {
        QColor badge, frame;
    } rows[] = {{QColor(200, 100, 51), QColor(100, 50, 25)},
                {QColor(255, 255, 255), QColor(127, 127, 127)},
                {QColor(1, 0, 3), QColor(0, 0, 1)}};
    for (const Row& row : rows) {
        // An empty caption and no image leave the middle of the badge bare, so the pixel at (100,
        // 30) shows its plain colour.
        button_->SetDevice(QString(), std::nullopt, -1, Rgb(0, 0, 0), gui::ToColorRef(row.badge), 1,
                           1);
        const QImage image = grab();
        EXPECT_EQ(image.pixelColor(100, 0), row.frame) << row.badge.name().toStdString();
        EXPECT_EQ(image.pixelColor(1, 30), row.frame) << row.badge.name().toStdString();
        EXPECT_EQ(image.pixelColor(199, 30), row.frame) << row.badge.name().toStdString();
        EXPECT_EQ(image.pixelColor(100, 59), row.frame) << row.badge.name().toStdString();
        EXPECT_EQ(image.pixelColor(100, 30), row.badge) << row.badge.name().toStdString();
        // Column 0 lies left of the badge and keeps the button face colour.
        EXPECT_EQ(image.pixelColor(0, 30), gui::SysColor(gui::kColorBtnFace));
    }
}

TEST_F(DeviceButton, KeepColourArgumentsKeepThePreviousColours) {
    button_->SetDevice(QString(), std::nullopt, -1, Rgb(10, 20, 30), Rgb(200, 0, 0), 1, 1);
    // Only the colours are kept; the other arguments still take effect, as the kind changing from
    // 1 to 3 shows.
    button_->SetDevice(QString(), std::nullopt, -1, CTkDevice::kKeepColour, CTkDevice::kKeepColour,
                       3, 2);
    EXPECT_EQ(button_->GetBadgeColor(), Rgb(200, 0, 0));
    EXPECT_EQ(button_->GetTextColor(), Rgb(10, 20, 30));
    EXPECT_EQ(button_->GetKind(), 3);
    EXPECT_EQ(grab().pixelColor(100, 30), QColor(200, 0, 0));
}

TEST_F(DeviceButton, ImageZeroKeepsItsSpaceEmpty) {
    QPixmap blue(20, 20);
    blue.fill(QColor(0, 0, 255));
    // Two images make 0 and 1 valid indexes. Index 1 is drawn, index 0 draws nothing but still
    // indents the text to 28, and -1 and 2 are out of range and keep no space, so the text starts
    // at 3.
    button_->SetImageList({blue, blue});
    struct Row {
        int32_t image;
        bool drawn;
        int32_t textLeft; // image x 2, then 1 + width 20 + 4, then 1 more
    } rows[] = {{1, true, 28}, {0, false, 28}, {-1, false, 3}, {2, false, 3}};
    for (const Row& row : rows) {
        button_->SetDevice(QStringLiteral("Name"), std::nullopt, row.image, Rgb(0, 0, 0),
                           Rgb(255, 255, 0), 1, 1);
        const CTkDevice::Layout layout = button_->ComputeLayout(false);
        EXPECT_EQ(layout.text.left(), row.textLeft) << row.image;
        const QImage image = grab();
        const QRect drawn = boxOf(image, QColor(0, 0, 255));
        if (row.drawn) {
            EXPECT_EQ(drawn, QRect(2, 20, 20, 20)) << row.image; // centred: (60 - 20) / 2
        } else {
            EXPECT_TRUE(drawn.isEmpty()) << row.image;
        }
        // The caption is black on yellow. All three channels must be dark, which leaves out the
        // blue image (blue 255) and the frame (127, 127, 0).
        const QRect text =
            boxOf(image, [](QRgb p) { return qRed(p) < 90 && qGreen(p) < 90 && qBlue(p) < 90; });
        ASSERT_FALSE(text.isEmpty()) << row.image;
        EXPECT_GE(text.left(), row.textLeft) << row.image;
        // The first letter may start a little inside its rectangle because of its side bearing and
        // smoothed edge, so up to 4 pixels are allowed.
        EXPECT_LE(text.left(), row.textLeft + 4) << row.image;
    }
    // Without an image list no space is kept.
    button_->SetImageList({});
    button_->SetDevice(QStringLiteral("Name"), std::nullopt, 1, Rgb(0, 0, 0), Rgb(255, 255, 0), 1,
                       1);
    EXPECT_EQ(button_->ComputeLayout(false).text.left(), 3);
}

TEST_F(DeviceButton, FocusRectangleTwoPixelsInsideTheBadge) {
    button_->SetDevice(QString(), std::nullopt, -1, Rgb(0, 0, 0), Rgb(255, 255, 0), 1, 1);
    // The fixture turned focus off so that no dotted frame disturbs the other pixel checks; this
    // test needs it back.
    button_->setFocusPolicy(Qt::StrongFocus);
    button_->setFocus();
    // Focus arrives only once the window system has made the dialog active, which can take some
    // time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button_->hasFocus(); }, 5000));
    const QImage image = grab();
    const QColor dot = gui::SysColor(gui::kColorWindowText), badge(255, 255, 0);
    // The badge spans x 1 to 199, y 0 to 59: the dotted frame runs from (3, 2) to (196, 56).
    EXPECT_EQ(image.pixelColor(3, 2), dot);
    // The gap beside the corner dot shows that the line is dotted and not solid.
    EXPECT_EQ(image.pixelColor(4, 2), badge);
    EXPECT_EQ(image.pixelColor(3, 4), dot);
    EXPECT_EQ(image.pixelColor(196, 56), dot);
    // This pixel and the next lie just outside the lower right corner, so they prove that the
    // frame ends there.
    EXPECT_EQ(image.pixelColor(197, 56), badge);
    EXPECT_EQ(image.pixelColor(196, 57), badge);
    button_->clearFocus();
    // Losing focus must remove the frame, so the former corner dot shows the badge again.
    EXPECT_EQ(grab().pixelColor(3, 2), badge);
}

TEST_F(DeviceButton, HoverFollowsEnterAndLeave) {
    EXPECT_FALSE(button_->IsHovered());
    // Enter and leave are sent by hand, so the real pointer's position does not matter. sendEvent
    // returns after the button has handled the event, so the state can be read at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), button_->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(button_, &enter);
    EXPECT_TRUE(button_->IsHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button_, &leave);
    EXPECT_FALSE(button_->IsHovered());
}

} // namespace
