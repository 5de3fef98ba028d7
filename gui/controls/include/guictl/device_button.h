// The button that stands for the selected VCI on the check-in, self-diagnosis and update pages:
// a rounded coloured badge with an optional image and the device's name in the largest font
// that fits, a tool tip (by default the device's serial number with six digits) and hover
// tracking that redraws it when the mouse enters or leaves.
#pragma once
#include "guictl/mapping.h"
#include "guictl/resources.h"

#include <QPushButton>
#include <QString>

#include <cstdint>
#include <optional>

namespace gui {

class CTkDevice : public QPushButton {
    Q_OBJECT

  public:
    static constexpr int32_t kResetKind = -2;
    static constexpr COLORREF kKeepColour = 0xFFFFFFFF; // a colour argument that changes nothing
    static constexpr const char* kFontFace = "Arial";

    explicit CTkDevice(QWidget* parent = nullptr);

    // Kind -2 resets kind, number, colours and image and empties the tool tip. Any other kind
    // stores kind, number and image index, the colours unless 0xFFFFFFFF. The tool tip: a
    // non-empty text; else the number as "%06d" when it is 1 or more; else an empty text
    // empties it and none leaves it. Then the caption, and the font is sized again.
    void SetDevice(const QString& caption, const std::optional<QString>& toolTip,
                   int32_t imageIndex, COLORREF textColour, COLORREF badgeColour, int32_t kind,
                   int32_t number);
    void SetImageList(const MmiImageList& images);
    const MmiImageList& GetImageList() const { return images_; }
    // No text: ignored. Activating shows the text as the button's tool tip.
    void SetToolTipText(const std::optional<QString>& text, bool activate);

    QString GetToolTipText() const { return toolTip_; }
    bool IsToolTipActive() const { return toolTipActive_; }
    int32_t GetKind() const { return kind_; }
    int32_t GetNumber() const { return number_; }
    int32_t GetImageIndex() const { return image_; }
    COLORREF GetTextColor() const { return textColour_; }
    COLORREF GetBadgeColor() const { return badgeColour_; }
    bool IsHovered() const { return hover_; }

    // Where one paint puts its parts (pressed or not): the badge rectangle, the image's place
    // (empty without one) and the text rectangle.
    struct Layout {
        QRect badge;
        QRect image;
        QRect text;
    };
    Layout ComputeLayout(bool pressed) const;
    // The size search: 4, 6 ... 36, then 48, 60 and 72 points of `face`; the first size whose
    // extent reaches the box's width or height ends it and the size before it is taken. The
    // smallest size when even 4 points reach it, the largest when none does.
    static int32_t FitFontPoints(const QString& text, const QSize& box, int32_t dpi,
                                 const QString& face);
    static LogFont SizedFont(int32_t points, int32_t dpi, const QString& face);
    // The cached font's size in points (0 before the first paint with text or after SetDevice).
    int32_t CachedFontPoints() const { return fontPoints_; }
    LogFont CachedFont() const { return font_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void applyToolTip();

    MmiImageList images_;
    bool hover_ = false;
    COLORREF textColour_;
    COLORREF badgeColour_;
    int32_t kind_ = 0;
    int32_t number_ = 0;
    int32_t image_ = -1;
    QString toolTip_;
    bool toolTipActive_ = false; // the tool tip is created inactive
    int32_t fontPoints_ = 0;
    LogFont font_;
};

} // namespace gui
