// The band across the top of both programs' main dialogs: a light grey area with a gradient
// strip, a large white title on the strip, a smaller black caption under it, and at the right a
// still logo on the strip and an activity animation under it that shows only while the program
// works. Painted double-buffered into an image; owns its two pictures.
#pragma once
#include "guictl/animated_picture.h"
#include "guictl/mapping.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace gui {

class CMmiHeaderStatic : public QWidget {
  public:
    static constexpr int32_t kStripHeight = 44;
    static constexpr int32_t kLogoId = 2001;
    static constexpr int32_t kActivityId = 2002;
    static constexpr int32_t kActivityDelayMs = 200;

    explicit CMmiHeaderStatic(QWidget* parent = nullptr);
    ~CMmiHeaderStatic() override;

    // Makes the two pictures from the "GIF" resources and places them at the band's right end;
    // the activity picture starts disabled (stopped and hidden) with a fixed 200 ms frame delay.
    bool CreatePictures(int32_t logoResource, int32_t animationResource);
    // Nothing before CreatePictures.
    void StartAnimation();
    void StopAnimation();

    void SetTitle(const QString& text);
    void SetCaption(const QString& text);
    QString GetTitle() const { return title_; }
    QString GetCaption() const { return caption_; }
    // Kept for the owner; the band does not draw it. False for a null icon.
    bool SetIcon(const QIcon& icon, uint32_t flags, bool owned);
    QSize GetIconSize() const { return iconSize_; }

    CMmiAnimatedPicture* LogoPicture() const { return logo_; }
    CMmiAnimatedPicture* ActivityPicture() const { return activity_; }
    LogFont TitleFont() const { return titleFont_; }
    LogFont CaptionFont() const { return captionFont_; }
    // Whether the strip is painted by the gradient entry point (else by the column fallback),
    // as it was found at construction.
    bool UsesGradientEntry() const { return gradientEntry_; }

    // The band as paintEvent shows it, without the pictures.
    QImage PaintBand(const QSize& size) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void paintBackground(QPainter& painter, const QRect& rect) const;
    void paintTexts(QPainter& painter, const QRect& rect) const;

    CMmiAnimatedPicture* logo_ = nullptr;
    CMmiAnimatedPicture* activity_ = nullptr;
    int32_t stripHeight_ = kStripHeight;
    QString title_ = QStringLiteral("Title");
    QString caption_ = QStringLiteral("Caption");
    QIcon icon_;
    uint32_t iconFlags_ = 0;
    bool iconOwned_ = false;
    QSize iconSize_;
    bool gradientEntry_;
    QPoint titleOffset_{8, 2};
    QPoint captionOffset_{0, 2};
    LogFont titleFont_;
    LogFont captionFont_;
    QColor stripStart_{130, 137, 147};
    QColor stripEnd_{239, 241, 243};
    QColor titleColour_{Qt::white};
    QColor captionColour_{Qt::black};
};

} // namespace gui
